// SPDX-License-Identifier: Apache-2.0

// The node's JSON Schema validator against Ajv (draft 2020-12): both must
// reach the same verdict on every shipped schema with every shipped example,
// on thousands of seeded mutations of the examples, and on the keyword table
// of testdata/keywords.json. The validator runs as the test program
// jsonschema_verdicts, named by QARV_JSONSCHEMA_VERDICTS (CTest sets it).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

import Ajv2020 from 'ajv/dist/2020.js';
import { fullFormats } from 'ajv-formats/dist/formats.js';

const here = dirname(fileURLToPath(import.meta.url));
const catalogDir = join(here, '..', 'catalog');
const schemaDir = join(catalogDir, 'schema', '1.3.0');
const inputDir = join(catalogDir, 'input');
const kExampleName = /^(.+?)\[(example[^\]]*)\]\.txt$/;
const kSeed = 20261103;
const kMutationsPerExample = 60;

const verdictsProgram = process.env.QARV_JSONSCHEMA_VERDICTS;

// ajv-formats' RFC 3339 checks, held to the RFC where it is lenient: the
// offset needs its colon ("+01:00", not "+0100" or "+01") and date and time
// are joined by "T", not a space.
const kOffset = /(?:[zZ]|[+-]\d\d:\d\d)$/;
const formats = {
  date: fullFormats.date,
  time: (text) => kOffset.test(text) && fullFormats.time.validate(text),
  'date-time': (text) => /^[^ ]*[tT][^ ]*$/.test(text) && kOffset.test(text) && fullFormats['date-time'].validate(text),
};

function newAjv() {
  // Other formats are annotations for the node, so Ajv must not assert them.
  const ajv = new Ajv2020({ strict: false, allErrors: false, logger: false, validateFormats: true });
  for (const [name, check] of Object.entries(formats)) ajv.addFormat(name, check);
  return ajv;
}

function walkFiles(dir) {
  return readdirSync(dir)
    .sort()
    .flatMap((name) => (statSync(join(dir, name)).isDirectory() ? walkFiles(join(dir, name)) : [join(dir, name)]));
}

const schemas = Object.fromEntries(
  readdirSync(schemaDir)
    .filter((name) => name.endsWith('.json'))
    .map((name) => [name.slice(0, -5), JSON.parse(readFileSync(join(schemaDir, name), 'utf8'))]),
);
const examples = walkFiles(inputDir).flatMap((path) => {
  const match = kExampleName.exec(path.split('/').pop());
  return match ? [{ file: relative(inputDir, path), schema: match[1], message: JSON.parse(readFileSync(path, 'utf8')) }] : [];
});

// --- seeded mutations ---------------------------------------------------------

function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pick = (next, list) => list[Math.floor(next() * list.length)];

// Values a mutation puts in place of another. Numbers stay where doubles
// and exact decimals agree (below 1e21, which Ajv's multipleOf misreads),
// so that the verdicts compare the validators, not JavaScript's arithmetic.
const kReplacements = [
  '', 'x', 'CSU', 'csu', 'ping', 'request', 'Are you there?', 'äöü', '😀', 'a\nb', 'A'.repeat(121), 'x'.repeat(251),
  'E:DE*PID*E10001', 'ROLE.CONTRACT', 'lower.case', '//system/a', '000000', 'FFFFFF', '#00ff00', '0000000', 'G:1',
  '2026-11-03T10:00:00+01:00', '2026-11-03T10:00:00', '2026-11-03T10:00:00+0100', '2026-11-03 10:00:00Z',
  '2026-02-29T10:00:00Z', '2024-02-29T10:00:00Z', '2016-12-31T23:59:60Z', '2026-11-03T10:00:60Z', '2026-11-03',
  '2026-13-03', '10:52:30+01:00', '1.3.0', '1.3', 'https://qarv.example/schema/1.3.0/', 'ftp://x',
  0, 1, -1, 2, 3, 7, 100, 101, 1500, 45330, 0.5, 2.5, -0.25, 99.99, 1e20, -180, 181, 90.5,
  true, false, null, [], {}, ['read'], ['read', 'read'], [1, 2], { a: 1 },
];
const kNewKeys = ['extra', 'x-qarv', 'LIMIT.AC.KW.MAX', 'limit.ac', '//system/hardware/x', 'record/ping', '/record', 'modbus.tcp', 'A', ''];

// Every place in `value` as a path of keys, with its parent.
function places(value, path = [], out = []) {
  out.push(path);
  if (Array.isArray(value)) value.forEach((item, index) => places(item, [...path, index], out));
  else if (value && typeof value === 'object') for (const key of Object.keys(value)) places(value[key], [...path, key], out);
  return out;
}

function at(value, path) {
  return path.reduce((node, key) => node[key], value);
}

function mutateOnce(message, next) {
  const all = places(message);
  const path = pick(next, all);
  const target = at(message, path);
  const parentPath = path.slice(0, -1);
  const key = path[path.length - 1];
  const parent = path.length > 0 ? at(message, parentPath) : null;
  const choice = Math.floor(next() * 6);
  if (choice === 0 && parent !== null) {
    // Remove the member, or the item.
    if (Array.isArray(parent)) parent.splice(key, 1);
    else delete parent[key];
  } else if (choice === 1 && target && typeof target === 'object' && !Array.isArray(target)) {
    target[pick(next, kNewKeys)] = structuredClone(pick(next, kReplacements));
  } else if (choice === 2 && Array.isArray(target)) {
    if (target.length > 0 && next() < 0.7) target.push(structuredClone(target[Math.floor(next() * target.length)]));
    else target.length = 0;
  } else if (choice === 3 && typeof target === 'string' && parent !== null) {
    parent[key] = next() < 0.5 ? target + target : target.slice(0, Math.floor(next() * target.length));
  } else if (choice === 4 && typeof target === 'number' && parent !== null) {
    parent[key] = pick(next, [target + 1, target - 1, -target, target + 0.5, target * 1000, 0]);
  } else if (parent !== null) {
    parent[key] = structuredClone(pick(next, kReplacements));
  }
}

function mutations(message, next, count) {
  const out = [];
  for (let i = 0; i < count; ++i) {
    const copy = structuredClone(message);
    const steps = 1 + Math.floor(next() * 3);
    for (let s = 0; s < steps; ++s) mutateOnce(copy, next);
    out.push(copy);
  }
  return out;
}

// --- the comparison -------------------------------------------------------------

function nodeVerdicts(schemaMap, cases) {
  const output = execFileSync(verdictsProgram, {
    input: JSON.stringify({ schemas: schemaMap, cases: cases.map(({ schema, instance }) => [schema, instance]) }),
    maxBuffer: 256 * 1024 * 1024,
  }).toString();
  return output.trimEnd().split('\n');
}

function compare(schemaMap, cases) {
  const ajv = newAjv();
  const validators = new Map();
  const verdicts = nodeVerdicts(schemaMap, cases);
  assert.equal(verdicts.length, cases.length);
  const disagreements = [];
  const tally = { valid: 0, invalid: 0 };
  cases.forEach((entry, index) => {
    if (!validators.has(entry.schema)) validators.set(entry.schema, ajv.compile(schemaMap[entry.schema]));
    const ajvVerdict = validators.get(entry.schema)(entry.instance) ? 'valid' : 'invalid';
    tally[ajvVerdict] += 1;
    if (verdicts[index] !== ajvVerdict) {
      disagreements.push(`${entry.label}: node ${verdicts[index]}, Ajv ${ajvVerdict}: ${JSON.stringify(entry.instance).slice(0, 300)}`);
    }
  });
  return { disagreements, tally };
}

test('the program under test is built', () => {
  assert.ok(verdictsProgram, 'QARV_JSONSCHEMA_VERDICTS names the jsonschema_verdicts program');
});

test('every shipped schema with every shipped example', { skip: !verdictsProgram }, () => {
  const cases = Object.keys(schemas).flatMap((schema) =>
    examples.map((example) => ({ schema, instance: example.message, label: `${schema} / ${example.file}` })));
  const { disagreements } = compare(schemas, cases);
  assert.deepEqual(disagreements, []);
  // Each example is valid against its own schema, for both.
  const own = examples.map((example) => ({ schema: example.schema, instance: example.message, label: example.file }));
  assert.deepEqual(nodeVerdicts(schemas, own).map((verdict, index) => `${own[index].label}: ${verdict}`),
    own.map((entry) => `${entry.label}: valid`));
});

test('seeded mutations of every example', { skip: !verdictsProgram }, () => {
  const next = random(kSeed);
  const cases = examples.flatMap((example) =>
    mutations(example.message, next, kMutationsPerExample).map((instance, index) => ({
      schema: example.schema, instance, label: `${example.file} mutation ${index} (seed ${kSeed})`,
    })));
  const { disagreements, tally } = compare(schemas, cases);
  assert.deepEqual(disagreements.slice(0, 20), []);
  // The mutations reach both verdicts, so the agreement means something.
  assert.ok(tally.valid > cases.length / 20 && tally.invalid > cases.length / 20, JSON.stringify(tally));
});

test('the keyword table, where doubles hold the numbers exactly', { skip: !verdictsProgram }, () => {
  const groups = JSON.parse(readFileSync(join(here, 'testdata', 'keywords.json'), 'utf8'));
  const schemaMap = {};
  const cases = [];
  const expected = [];
  groups.forEach((group, index) => {
    schemaMap[`table ${index}`] = group.schema;
    group.tests.forEach((entry, row) => {
      if (entry.skipAjv) return;
      cases.push({ schema: `table ${index}`, instance: entry.data, label: `${group.description}, case ${row}` });
      expected.push(entry.valid ? 'valid' : 'invalid');
    });
  });
  const { disagreements } = compare(schemaMap, cases);
  assert.deepEqual(disagreements, []);
  // And both agree with the table itself.
  const ajv = newAjv();
  const wrong = cases.filter((entry, index) => (ajv.validate(schemaMap[entry.schema], entry.instance) ? 'valid' : 'invalid') !== expected[index]);
  assert.deepEqual(wrong.map((entry) => entry.label), []);
});

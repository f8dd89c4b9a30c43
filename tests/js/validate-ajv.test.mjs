// SPDX-License-Identifier: Apache-2.0

// validate.js against Ajv (draft 2020-12 with formats) on the shipped data:
// both must find every example valid, and both must reject copies of the
// examples broken on purpose, one keyword at a time, for every keyword that
// validate.js implements, with validate.js reporting the broken path.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';

import { resolveRef } from '../../web/js/schema-loader.js';
import { validate } from '../../web/js/validate.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const schemaDir = join(root, 'internal', 'catalog', 'schema', '1.3.0');
const inputDir = join(root, 'internal', 'catalog', 'input');
const kExampleName = /^(.+?)\[(example[^\]]*)\]\.txt$/;

const schemas = new Map(
  readdirSync(schemaDir)
    .filter((name) => name.endsWith('.json'))
    .map((name) => [name.slice(0, -5), JSON.parse(readFileSync(join(schemaDir, name), 'utf8'))]),
);

function walkFiles(dir) {
  return readdirSync(dir)
    .sort()
    .flatMap((name) => (statSync(join(dir, name)).isDirectory() ? walkFiles(join(dir, name)) : [join(dir, name)]));
}

const examples = walkFiles(inputDir).flatMap((path) => {
  const match = kExampleName.exec(path.split('/').pop());
  return match ? [{ file: relative(inputDir, path), schema: match[1], message: JSON.parse(readFileSync(path, 'utf8')) }] : [];
});

const ajv = new Ajv2020({ strict: false, allErrors: true });
addFormats(ajv);
const ajvValidators = new Map([...schemas].map(([name, schema]) => [name, ajv.compile(schema)]));

const ajvValid = (schema, message) => ajvValidators.get(schema)(message);

/**
 * Breaks of `message` against `schema`, one per implemented keyword that a
 * node of the schema applies to a member of the message: {keyword, path, apply}.
 */
function mutations(rootSchema, message) {
  const found = [];
  const visit = (schema, value, path) => {
    const node = resolveRef(rootSchema, schema);
    if (typeof node !== 'object' || node === null) return;
    const at = (keyword, apply) => found.push({ keyword, path, apply });
    const types = node.type === undefined ? null : [].concat(node.type);
    if (types) {
      const wrong = !types.includes('string') ? 'wrong kind' : !types.includes('number') ? 12345 : !types.includes('boolean') ? true : undefined;
      if (wrong !== undefined) at('type', () => wrong);
    }
    if (typeof value === 'string') {
      if (node.minLength > 0) at('minLength', () => '');
      if (typeof node.maxLength === 'number') at('maxLength', () => 'A'.repeat(node.maxLength + 1));
      if (typeof node.pattern === 'string') {
        const re = new RegExp(node.pattern);
        const breaking = ['a\nb', '~~ ~~', 'A', '1', '', 'zz'].find((candidate) => !re.test(candidate));
        if (breaking !== undefined) at('pattern', () => breaking);
      }
      if (node.format === 'date-time') at('format', () => '2018-07-27 14:30');
      if (node.format === 'date') at('format', () => '27.07.2018');
      if (Array.isArray(node.enum)) at('enum', () => '~not listed~');
    }
    if (typeof value === 'number') {
      if (typeof node.minimum === 'number') at('minimum', () => node.minimum - 1);
      if (typeof node.maximum === 'number') at('maximum', () => node.maximum + 1);
      if (node.multipleOf > 0) at('multipleOf', () => value + node.multipleOf / 2);
    }
    if (Array.isArray(value)) {
      if (node.minItems > 0) at('minItems', () => value.slice(0, node.minItems - 1));
      if (node.items) value.forEach((item, i) => visit(node.items, item, [...path, i]));
    }
    if (typeof value === 'object' && value !== null && !Array.isArray(value)) {
      for (const name of node.required || []) {
        if (name in value) found.push({ keyword: 'required', path: [...path, name], apply: () => undefined, remove: true });
      }
      const props = node.properties || {};
      const patterns = Object.entries(node.patternProperties || {}).map(([p, s]) => [new RegExp(p, 'u'), s]);
      for (const [name, member] of Object.entries(value)) {
        let matched = name in props;
        if (matched) visit(props[name], member, [...path, name]);
        for (const [re, sub] of patterns) {
          if (re.test(name)) {
            matched = true;
            visit(sub, member, [...path, name]);
          }
        }
        if (!matched && typeof node.additionalProperties === 'object') visit(node.additionalProperties, member, [...path, name]);
      }
      if (node.additionalProperties === false) {
        at('additionalProperties', () => ({ ...value, zz_not_allowed: 1 }));
      }
      if (node.propertyNames?.pattern) {
        const re = new RegExp(node.propertyNames.pattern, 'u');
        const badName = ['a\nb', '~ bad ~', 'Ä', ' '].find((n) => !re.test(n));
        if (badName !== undefined) at('propertyNames', () => ({ ...value, [badName]: '000000' }));
      }
    }
  };
  visit(rootSchema, message, []);
  return found;
}

function applyMutation(message, { path, apply, remove }) {
  const copy = structuredClone(message);
  if (path.length === 0) return apply(copy);
  let parent = copy;
  for (const key of path.slice(0, -1)) parent = parent[key];
  const last = path[path.length - 1];
  if (remove) delete parent[last];
  else parent[last] = apply(parent[last]);
  return copy;
}

test('the shipped data is there to check', () => {
  assert.equal(schemas.size, 57);
  assert.ok(examples.length >= 56, `${examples.length} examples`);
});

test('every shipped example is valid for validate.js and for Ajv', () => {
  for (const { file, schema, message } of examples) {
    assert.ok(ajvValid(schema, message), `Ajv: ${file}`);
    assert.deepEqual(validate(schemas.get(schema), message), [], `validate.js: ${file}`);
  }
});

test('examples broken one keyword at a time are rejected by both, at the broken path', () => {
  const perKeyword = new Map();
  for (const { file, schema, message } of examples) {
    const rootSchema = schemas.get(schema);
    for (const mutation of mutations(rootSchema, message)) {
      const broken = applyMutation(message, mutation);
      const where = `${file} ${mutation.keyword} at /${mutation.path.join('/')}`;
      const ours = validate(rootSchema, broken);
      assert.equal(ajvValid(schema, broken), false, `Ajv accepts ${where}`);
      assert.notDeepEqual(ours, [], `validate.js accepts ${where}`);
      const pointer = mutation.path.map((p) => '/' + p).join('');
      assert.ok(
        ours.some((e) => e.path === pointer || e.path.startsWith(pointer + '/')),
        `validate.js reports ${where} elsewhere: ${JSON.stringify(ours.slice(0, 3))}`,
      );
      perKeyword.set(mutation.keyword, (perKeyword.get(mutation.keyword) || 0) + 1);
    }
  }
  const keywords = ['type', 'required', 'minLength', 'maxLength', 'pattern', 'format', 'enum', 'minimum', 'multipleOf', 'minItems', 'additionalProperties', 'propertyNames'];
  for (const keyword of keywords) assert.ok(perKeyword.get(keyword) > 0, `no example exercises ${keyword}`);
});

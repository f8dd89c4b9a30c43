#!/usr/bin/env node
// Writes the catalogue's data trees from their one description:
//   ../schema/1.3.0/*.json   all.json and a request and a response schema per
//                            family (vocabulary.mjs, families.mjs)
//   ../input/*.txt           the example messages (examples.mjs)
//
//   node generate.mjs           rewrite the files
//   node generate.mjs --check   change nothing; exit 1 and name every file
//                               that differs from what would be written
//
// Only Node's standard library is used, so the check runs wherever Node does.

import { readFileSync, readdirSync, writeFileSync, mkdirSync, existsSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

import { VERSION, allFile, schemaFile } from './vocabulary.mjs';
import { families } from './families.mjs';
import { exampleFiles } from './examples.mjs';

const catalogDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const schemaDir = join(catalogDir, 'schema', VERSION);
const inputDir = join(catalogDir, 'input');
const EXAMPLE_NAME = /^(.+?)\[(example[^\]]*)\]\.txt$/;

// JSON with two spaces of indentation, except that a list of plain values
// stays on one line: ["string", "null"] reads better than four lines.
function pretty(value) {
  const layout = (item, indent) => {
    if (Array.isArray(item)) {
      if (item.every((element) => element === null || typeof element !== 'object')) {
        return `[${item.map((element) => JSON.stringify(element)).join(', ')}]`;
      }
      const inner = `${indent}  `;
      return `[\n${item.map((element) => inner + layout(element, inner)).join(',\n')}\n${indent}]`;
    }
    if (item !== null && typeof item === 'object') {
      const entries = Object.entries(item);
      if (entries.length === 0) return '{}';
      const inner = `${indent}  `;
      return `{\n${entries.map(([key, element]) => `${inner}${JSON.stringify(key)}: ${layout(element, inner)}`).join(',\n')}\n${indent}}`;
    }
    return JSON.stringify(item);
  };
  return `${layout(value, '')}\n`;
}

function recordSchema(name, direction, body) {
  const record = {
    type: body.nullable ? ['object', 'null'] : 'object',
    description: `'record_type':'${name}', 'record_direction':'${direction}'`,
    properties: body.properties,
    required: body.required,
  };
  if (Object.keys(body.properties).length === 0) {
    record.$comment = 'The body is empty: the outcome of each element of the request is in parsed.';
  }
  return record;
}

function schemaFiles() {
  const files = new Map([['all.json', pretty(allFile())]]);
  for (const family of families) {
    for (const direction of ['request', 'response']) {
      const body = family[direction];
      const name = `${family.name}_${direction}`;
      files.set(`${name}.json`, pretty(schemaFile(name, {
        record: recordSchema(family.name, direction, body),
        isResponse: direction === 'response',
        defs: ['definition_head', 'definition_participant', ...(body.defs ?? [])],
      })));
    }
  }
  return files;
}

// Every path below `dir`, relative to it.
function walk(dir, base = dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path, base) : [relative(base, path)];
  });
}

// The files this generator owns below `dir` and their wanted content;
// `owns(path)` tells which existing files must be among them.
function compare(dir, wanted, owns) {
  const problems = [];
  for (const [path, content] of wanted) {
    const full = join(dir, path);
    if (!existsSync(full)) problems.push(`missing: ${relative(catalogDir, full)}`);
    else if (readFileSync(full, 'utf8') !== content) problems.push(`differs: ${relative(catalogDir, full)}`);
  }
  for (const path of walk(dir)) {
    if (owns(path) && !wanted.has(path)) problems.push(`not generated: ${relative(catalogDir, join(dir, path))}`);
  }
  return problems;
}

function write(dir, wanted) {
  for (const [path, content] of wanted) {
    const full = join(dir, path);
    mkdirSync(dirname(full), { recursive: true });
    if (!existsSync(full) || readFileSync(full, 'utf8') !== content) writeFileSync(full, content);
  }
}

const schemas = schemaFiles();
const examples = new Map([...exampleFiles()].map(([path, message]) => [path, pretty(message)]));
const trees = [
  [schemaDir, schemas, () => true],
  // input/ also holds notes by hand; only example messages are generated.
  [inputDir, examples, (path) => EXAMPLE_NAME.test(path.split('/').pop())],
];

if (process.argv.includes('--check')) {
  const problems = trees.flatMap(([dir, wanted, owns]) => compare(dir, wanted, owns));
  if (problems.length > 0) {
    console.error(`${problems.join('\n')}\nrun: node ${relative(process.cwd(), fileURLToPath(import.meta.url))}`);
    process.exit(1);
  }
  console.log(`${schemas.size} schema files and ${examples.size} examples are up to date`);
} else {
  for (const [dir, wanted] of trees) write(dir, wanted);
  console.log(`wrote ${schemas.size} schema files and ${examples.size} examples`);
}

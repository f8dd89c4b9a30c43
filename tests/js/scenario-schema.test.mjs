// SPDX-License-Identifier: Apache-2.0

// The scenario schema the node ships (internal/scenario/schema/scenario.json)
// under Ajv: it compiles as draft 2020-12, it judges the shared cases as the
// node's own reader does (internal/scenario/testdata/cases.json), and the
// example scenarios the README shows are valid under it and shown as they are.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import Ajv2020 from 'ajv/dist/2020.js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const read = (...parts) => JSON.parse(readFileSync(join(root, ...parts), 'utf8'));

const schema = read('internal', 'scenario', 'schema', 'scenario.json');
// strictRequired would refuse the "exactly one of" form: a oneOf of
// subschemas that each require one member defined beside them.
const validate = new Ajv2020({ strict: true, strictRequired: false, allErrors: true }).compile(schema);

test('the shared cases are judged as the node reads them', () => {
  const { cases } = read('internal', 'scenario', 'testdata', 'cases.json');
  assert.ok(cases.length > 0);
  for (const c of cases) {
    assert.equal(validate(c.scenario), c.schema_valid, `${c.name}: ${JSON.stringify(validate.errors)}`);
    if (c.fault === null) assert.ok(c.schema_valid, `${c.name}: a file the node reads must be valid`);
  }
});

test('the example scenarios are valid', () => {
  const dir = join(root, 'examples', 'scenarios');
  const files = readdirSync(dir).filter((name) => name.endsWith('.json'));
  assert.ok(files.length > 0);
  for (const name of files) {
    assert.ok(validate(read('examples', 'scenarios', name)), `${name}: ${JSON.stringify(validate.errors)}`);
  }
});

test('the README shows the example scenarios as they are', () => {
  const readme = readFileSync(join(root, 'README.md'), 'utf8');
  for (const name of ['ping-caller.json', 'ping-responder.json']) {
    const link = `(examples/scenarios/${name}))`;
    const at = readme.indexOf(link);
    assert.ok(at >= 0, `the README links ${name}`);
    const block = readme.slice(at).match(/```json\n([\s\S]*?)```/);
    assert.ok(block, `a JSON block follows the link to ${name}`);
    assert.deepEqual(JSON.parse(block[1]), read('examples', 'scenarios', name), name);
  }
});

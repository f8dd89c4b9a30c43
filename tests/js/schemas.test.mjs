// SPDX-License-Identifier: Apache-2.0

// The shipped QARV schemas and examples, checked with an independent,
// complete JSON Schema implementation (Ajv's draft 2020-12 build with its
// formats): every schema against the 2020-12 meta-schema, every example
// against its own schema, and the envelope's limits on the ping family.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const schemaDir = join(root, 'internal', 'catalog', 'schema', '1.3.0');
const inputDir = join(root, 'internal', 'catalog', 'input');
const EXAMPLE_NAME = /^(.+?)\[(example[^\]]*)\]\.txt$/;

function newAjv() {
  // Strict, so that a misspelt keyword fails instead of being ignored; the
  // protocol's own keywords are declared. Reference items carry no type by
  // design, hence no strict typing.
  const ajv = new Ajv2020({ strict: true, strictTypes: false, allowUnionTypes: true, allErrors: true });
  addFormats(ajv);
  ajv.addVocabulary(['x-qarv-version', 'media']);
  return ajv;
}

const schemas = new Map(readdirSync(schemaDir)
  .filter((name) => name.endsWith('.json'))
  .map((name) => [name.slice(0, -'.json'.length), JSON.parse(readFileSync(join(schemaDir, name), 'utf8'))]));

function walk(dir) {
  return readdirSync(dir).sort().flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

const examples = walk(inputDir).flatMap((path) => {
  const match = EXAMPLE_NAME.exec(path.split('/').pop());
  if (!match) return [];
  return [{ path: relative(inputDir, path), schema: match[1], variant: match[2], message: JSON.parse(readFileSync(path, 'utf8')) }];
});

const ajv = newAjv();
const validators = new Map([...schemas].map(([name, schema]) => [name, ajv.compile(schema)]));

function errorsOf(name, message) {
  const validate = validators.get(name);
  return validate(message) ? [] : validate.errors.map((e) => `${e.instancePath} ${e.message}`);
}

test('there are 57 schema files: all and a request and response for 28 families', () => {
  assert.equal(schemas.size, 57);
  assert.ok(schemas.has('all'));
  const requests = [...schemas.keys()].filter((name) => name.endsWith('_request'));
  assert.equal(requests.length, 28);
  for (const request of requests) {
    assert.ok(schemas.has(request.replace(/_request$/, '_response')), `${request} has its response`);
  }
});

test('every schema is valid draft 2020-12 and self-contained', () => {
  const meta = newAjv();
  for (const [name, schema] of schemas) {
    assert.ok(meta.validateSchema(schema), `${name}: ${meta.errorsText(meta.errors)}`);
    assert.equal(schema.$schema, 'https://json-schema.org/draft/2020-12/schema', name);
    assert.match(schema.$id, new RegExp(`^https://[^/]+/schema/1\\.3\\.0/${name}\\.json$`), name);
    assert.equal(schema.title, `qarv ${name} schema`);
    assert.equal(schema.description, schema.title);
    assert.equal(schema['x-qarv-version'], '1.3.0');
    assert.deepEqual(schema.required, ['qarv', 'head', 'record', 'references'], name);
    const refs = JSON.stringify(schema).match(/"\$ref":"[^"]*"/g) ?? [];
    for (const ref of refs) {
      const target = ref.slice('"$ref":"#/$defs/'.length, -1);
      assert.ok(ref.startsWith('"$ref":"#/$defs/') && schema.$defs[target], `${name}: ${ref} is local and defined`);
    }
  }
});

test('responses carry parsed and need a reference; requests do neither', () => {
  for (const [name, schema] of schemas) {
    if (name === 'all') continue;
    const isResponse = name.endsWith('_response');
    assert.equal('parsed' in schema.properties, isResponse, name);
    assert.equal(schema.properties.references.minItems, isResponse ? 1 : undefined, name);
    const family = name.replace(/_(request|response)$/, '');
    const direction = isResponse ? 'response' : 'request';
    assert.equal(schema.properties.record.description, `'record_type':'${family}', 'record_direction':'${direction}'`);
  }
});

test('every field a person fills in has a description', () => {
  const missing = [];
  const visit = (node, path) => {
    if (!node || typeof node !== 'object') return;
    if (Array.isArray(node)) return node.forEach((item, i) => visit(item, `${path}/${i}`));
    for (const [key, value] of Object.entries(node.properties ?? {})) {
      if (!value.$ref && !value.description) missing.push(`${path}/${key}`);
      visit(value, `${path}/${key}`);
    }
    for (const key of ['items', 'additionalProperties']) {
      if (node[key] && typeof node[key] === 'object') visit(node[key], `${path}/${key}`);
    }
    for (const [pattern, value] of Object.entries(node.patternProperties ?? {})) {
      if (!value.description) missing.push(`${path}/${pattern}`);
      visit(value, `${path}/${pattern}`);
    }
  };
  for (const [name, schema] of schemas) {
    visit(schema, name);
    visit(schema.$defs, `${name}/$defs`);
  }
  assert.deepEqual(missing, []);
});

test('every shipped example is valid against its own schema', () => {
  assert.ok(examples.length >= 56);
  for (const example of examples) {
    assert.ok(schemas.has(example.schema), `${example.path} names a schema`);
    assert.deepEqual(errorsOf(example.schema, example.message), [], example.path);
  }
});

test('every family has both examples, and every response answers its request example', () => {
  const byKey = new Map(examples.filter((e) => !e.path.includes('/')).map((e) => [`${e.schema}[${e.variant}]`, e.message]));
  for (const name of schemas.keys()) {
    if (name === 'all') continue;
    assert.ok(byKey.has(`${name}[example]`), `${name} has an example`);
  }
  for (const example of examples) {
    const { message, schema } = example;
    if (schema.endsWith('_request')) {
      assert.equal(message.parsed, undefined, `${example.path} carries no parsed`);
      continue;
    }
    assert.ok(message.parsed && Object.keys(message.parsed).length > 0, `${example.path} carries parsed`);
    const request = byKey.get(`${schema.replace(/_response$/, '_request')}[example]`);
    assert.deepEqual(message.references[0].head, request.head, `${example.path} refers to its request example`);
    assert.equal(message.head.record_type, request.head.record_type);
  }
});

test('the envelope keeps its limits', () => {
  const request = examples.find((e) => e.path === 'ping_request[example].txt').message;
  const response = examples.find((e) => e.path === 'ping_response[example].txt').message;
  const withHead = (message, change) => {
    const copy = structuredClone(message);
    change(copy.head);
    return copy;
  };
  const cases = [
    ['head without error_text', withHead(request, (h) => delete h.error_text), true],
    ['head without context_type', withHead(request, (h) => delete h.context_type), false],
    ['head without context_id', withHead(request, (h) => delete h.context_id), false],
    ['null context', withHead(request, (h) => { h.context_type = null; h.context_id = null; }), true],
    ['empty context', withHead(request, (h) => { h.context_type = ''; h.context_id = ''; }), true],
    ['pagination 0', withHead(request, (h) => { h.record_pagination = 0; }), false],
    ['pagination 2.5', withHead(request, (h) => { h.record_pagination = 2.5; }), false],
    ['origin_type of two letters', withHead(request, (h) => { h.origin_type = 'CS'; }), false],
    ['origin_type of four letters', withHead(request, (h) => { h.origin_type = 'CSUX'; }), false],
    ['lower-case origin_type', withHead(request, (h) => { h.origin_type = 'csu'; }), false],
    ['error_code in lower case', withHead(request, (h) => { h.error_code = '00000a'; }), false],
    ['record_version not semantic', withHead(request, (h) => { h.record_version = '1.3'; }), false],
    ['origin_id with a character outside id text', withHead(request, (h) => { h.origin_id = 'E:DE|PID'; }), false],
    ['request with no references', { ...request, references: [] }, true],
    ['ping longer than 250', { ...request, record: { ping: 'x'.repeat(251) } }, false],
    ['qarv of another scheme', { ...request, qarv: 'ftp://qarv.example/schema/1.3.0/' }, false],
  ];
  for (const [label, message, valid] of cases) {
    assert.equal(errorsOf('ping_request', message).length === 0, valid, label);
  }
  const responseCases = [
    ['response with no references', { ...response, references: [] }, false],
    ['parsed "#" and upper-case digits', { ...response, parsed: { record: '#00FF0A' } }, true],
    ['parsed "#" and lower-case digits', { ...response, parsed: { '/record/ping': '#00ff0a' } }, true],
    ['parsed of seven digits', { ...response, parsed: { record: '0000000' } }, false],
    ['reference without head', { ...response, references: [{ reference_id: null }] }, false],
  ];
  for (const [label, message, valid] of responseCases) {
    assert.equal(errorsOf('ping_response', message).length === 0, valid, label);
  }
});

test('measurement responses allow a null record; protocols take only dotted lower-case names', () => {
  for (const family of ['measurement_change', 'measurement_configuration', 'measurement_create']) {
    const response = examples.find((e) => e.path === `${family}_response[example].txt`).message;
    assert.deepEqual(errorsOf(`${family}_response`, { ...response, record: null }), [], family);
  }
  const request = examples.find((e) => e.path === 'measurement_configuration_request[example].txt').message;
  const withProtocols = (protocols) => ({ ...request, record: { ...request.record, protocols } });
  assert.deepEqual(errorsOf('measurement_configuration_request', withProtocols({ 'modbus.rtu': true })), []);
  for (const protocols of [{ SML: true }, { s: true }, { 'modbus..tcp': true }, { sml: 'yes' }]) {
    assert.notDeepEqual(errorsOf('measurement_configuration_request', withProtocols(protocols)), [], JSON.stringify(protocols));
  }
  const create = examples.find((e) => e.path === 'measurement_create_request[example].txt').message;
  assert.deepEqual(schemas.get('measurement_create_request').properties.record.required,
    ['mcr_sign', 'identification', 'documentation', 'equipment', 'software', 'certificates', 'protocols']);
  assert.equal(create.record.mcr_id, undefined, 'ids of a create request are left to the device');
});

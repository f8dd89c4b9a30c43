// SPDX-License-Identifier: Apache-2.0

// The validator's keywords, messages, paths and order, on small schemas that
// copy the envelope's shapes.
import { test } from 'node:test';
import { readFileSync, readdirSync } from 'node:fs';
import assert from 'node:assert/strict';

import { byPath, explain, validate } from '../../web/js/validate.js';

const idText = '^[0-9A-Za-z.,;:%&$#*_/\\-+ !?(){}\\[\\]@~=]*$';
const typeCode = '^[A-Z]*$';

const envelope = {
  type: 'object',
  required: ['qarv', 'head', 'record', 'references'],
  properties: {
    qarv: { type: ['string', 'null'], maxLength: 120 },
    head: { $ref: '#/$defs/definition_head' },
    record: { type: ['object', 'null'] },
    parsed: {
      type: ['object', 'null'],
      propertyNames: { pattern: '^\\/?.*$' },
      patternProperties: { '^\\/?.*$': { type: 'string', pattern: '^#?[0-9a-fA-F]{6}$' } },
    },
    participants: { type: ['array', 'null'], items: { $ref: '#/$defs/definition_participant' } },
    references: {
      type: ['array', 'null'],
      minItems: 1,
      items: { required: ['reference_id', 'head'], properties: { head: { $ref: '#/$defs/definition_head' } } },
    },
  },
  $defs: {
    definition_head: {
      type: 'object',
      required: ['record_type', 'record_udt', 'record_pagination', 'origin_type', 'target_id', 'context_type'],
      properties: {
        record_type: { type: 'string', minLength: 3, maxLength: 50, pattern: idText },
        record_udt: { type: 'string', format: 'date-time' },
        record_pagination: { type: 'number', minimum: 1, multipleOf: 1 },
        origin_type: { type: 'string', minLength: 3, maxLength: 3, pattern: typeCode },
        target_id: { type: 'string', minLength: 3, maxLength: 120, pattern: idText },
        context_type: { type: ['string', 'null'], minLength: 0, maxLength: 3, pattern: typeCode },
      },
    },
    definition_participant: {
      type: 'object',
      required: ['participant_type'],
      properties: {
        participant_type: { type: 'string', enum: ['CSU', 'TMH'] },
        participant_perms: { type: ['array', 'null'], items: { type: 'string', pattern: '^[a-z]*$' } },
      },
    },
  },
};

const goodHead = () => ({
  record_type: 'ping',
  record_udt: '2018-07-27T14:30:07+01:00',
  record_pagination: 1,
  origin_type: 'CSU',
  target_id: 'E:DE*PID*E10001',
  context_type: 'INF',
});

const goodMessage = () => ({
  qarv: 'https://qarv.test/schema/1.3.0/',
  head: goodHead(),
  record: { ping: 'x' },
  parsed: { record: '000000', '/record/ping': '#00ff00' },
  participants: [{ participant_type: 'CSU', participant_perms: ['read'] }],
  references: [{ reference_id: null, head: goodHead() }],
});

/** The message with `change` applied; `change` edits the copy in place. */
function variant(change) {
  const message = goodMessage();
  change(message);
  return message;
}

const msgs = (message) => validate(envelope, message).map((e) => `${e.path}: ${e.message}`);

test('the good message is valid', () => {
  assert.deepEqual(validate(envelope, goodMessage()), []);
});

test('each broken field gives exactly its own messages at its own path', () => {
  const rows = [
    {
      name: 'pagination given as a string: the type message only, no minimum test',
      change: (m) => (m.head.record_pagination = '0'),
      want: ['/head/record_pagination: expected "number", got string'],
    },
    {
      name: 'head lacking target_id',
      change: (m) => delete m.head.target_id,
      want: ['/head/target_id: required property missing'],
    },
    {
      name: 'context_type null against ["string","null"] is not checked further',
      change: (m) => (m.head.context_type = null),
      want: [],
    },
    {
      name: 'context_type of the wrong kind names the whole type list',
      change: (m) => (m.head.context_type = 5),
      want: ['/head/context_type: expected ["string","null"], got number'],
    },
    { name: 'record_udt without seconds', change: (m) => (m.head.record_udt = '2018-07-27T14:30+01:00'), want: ['/head/record_udt: not a valid date-time'] },
    { name: 'record_udt without zone', change: (m) => (m.head.record_udt = '2018-07-27T14:30:07'), want: ['/head/record_udt: not a valid date-time'] },
    { name: 'record_udt with fractions and Z', change: (m) => (m.head.record_udt = '2018-07-27T14:30:07.123Z'), want: [] },
    { name: 'record_udt in lower case t and z', change: (m) => (m.head.record_udt = '2018-07-27t14:30:07z'), want: [] },
    {
      name: '121 characters that also break the pattern: both messages at one path',
      change: (m) => (m.head.target_id = 'é'.repeat(121)),
      want: ['/head/target_id: longer than maxLength 120', `/head/target_id: does not match pattern ${idText}`],
    },
    { name: '120 characters are fine', change: (m) => (m.head.target_id = 'E'.repeat(120)), want: [] },
    {
      name: 'two-letter origin type',
      change: (m) => (m.head.origin_type = 'CS'),
      want: ['/head/origin_type: shorter than minLength 3'],
    },
    {
      name: 'lower-case origin type',
      change: (m) => (m.head.origin_type = 'csu'),
      want: [`/head/origin_type: does not match pattern ${typeCode}`],
    },
    { name: 'pagination 0', change: (m) => (m.head.record_pagination = 0), want: ['/head/record_pagination: less than minimum 1'] },
    { name: 'pagination 2.5', change: (m) => (m.head.record_pagination = 2.5), want: ['/head/record_pagination: not a multiple of 1'] },
    { name: 'pagination 3 passes multipleOf', change: (m) => (m.head.record_pagination = 3), want: [] },
    {
      name: 'empty references break minItems at the list itself',
      change: (m) => (m.references = []),
      want: ['/references: fewer than minItems 1'],
    },
    {
      name: 'a reference head is checked at its index',
      change: (m) => m.references.push({ reference_id: 'r', head: { ...goodHead(), origin_type: 'toolong' } }),
      want: ['/references/1/head/origin_type: longer than maxLength 3', `/references/1/head/origin_type: does not match pattern ${typeCode}`],
    },
    {
      name: 'parsed with seven hex digits',
      change: (m) => (m.parsed.record = '0000000'),
      want: ['/parsed/record: does not match pattern ^#?[0-9a-fA-F]{6}$'],
    },
    { name: 'parsed with # and mixed case', change: (m) => (m.parsed.record = '#aBc123'), want: [] },
    {
      name: 'participant enum',
      change: (m) => (m.participants[0].participant_type = 'XYZ'),
      want: ['/participants/0/participant_type: not one of ["CSU","TMH"]'],
    },
    {
      name: 'participant perms item',
      change: (m) => (m.participants[0].participant_perms = ['read', 'Push']),
      want: ['/participants/0/participant_perms/1: does not match pattern ^[a-z]*$'],
    },
    {
      name: 'missing top-level members are reported at their own paths',
      change: (m) => {
        delete m.qarv;
        delete m.record;
      },
      want: ['/qarv: required property missing', '/record: required property missing'],
    },
    { name: 'the root of the wrong kind', change: () => {}, value: [], want: [': expected "object", got array'] },
  ];
  for (const row of rows) {
    const message = 'value' in row ? row.value : variant(row.change);
    assert.deepEqual(msgs(message), row.want, row.name);
  }
});

test('object members: names, pattern properties and additional properties', () => {
  const schema = {
    type: 'object',
    properties: { known: { type: 'string' } },
    propertyNames: { pattern: '^[a-z_0-9]+$' },
    patternProperties: { '^x_': { type: 'number' }, '(': { type: 'boolean' } },
    additionalProperties: false,
  };
  assert.deepEqual(validate(schema, { known: 'k', x_1: 1 }), []);
  assert.deepEqual(
    validate(schema, { 'Bad-Name': 1, x_2: 'two', other: true }).map((e) => `${e.path}: ${e.message}`),
    [
      '/Bad-Name: name does not match pattern ^[a-z_0-9]+$',
      '/Bad-Name: property not allowed',
      '/x_2: expected "number", got string',
      '/other: property not allowed',
    ],
  );
  const open = { type: 'object', additionalProperties: { type: 'string', maxLength: 2 } };
  assert.deepEqual(
    validate(open, { a: 'ok', b: 'long' }).map((e) => `${e.path}: ${e.message}`),
    ['/b: longer than maxLength 2'],
  );
  assert.deepEqual(validate({ type: 'object', additionalProperties: true }, { any: 1 }), []);
});

test('unknown keywords and broken patterns never fail a value', () => {
  const schema = {
    type: 'array',
    maxItems: 1,
    uniqueItems: true,
    items: { type: ['number', 'string'], const: 3, oneOf: [false], pattern: '(' },
  };
  assert.deepEqual(validate(schema, [1, 1, 'x']), []);
  assert.deepEqual(validate(true, 5), []);
  assert.deepEqual(validate({ type: 'integer' }, 2.5), [], 'whole-ness is not tested');
  assert.deepEqual(validate({ type: 'string', enum: ['a'] }, 'a'), []);
  assert.deepEqual(validate({ type: 'number', enum: [1] }, 2), [], 'enum is tested for strings only');
  assert.deepEqual(validate({ type: 'number', multipleOf: 0 }, 2.5), []);
  assert.deepEqual(validate({ type: 'number', multipleOf: 0.1 }, 0.3), [], 'float steps within 1e-9');
  assert.deepEqual(
    validate({ type: 'string', format: 'date' }, '2018-7-27').map((e) => e.message),
    ['not a valid date (YYYY-MM-DD)'],
  );
  assert.deepEqual(validate({ type: 'string', format: 'email' }, 'no'), []);
});

test('lengths count UTF-16 code units and patterns search unanchored', () => {
  assert.deepEqual(validate({ type: 'string', maxLength: 1 }, '😀').map((e) => e.message), ['longer than maxLength 1']);
  assert.deepEqual(validate({ type: 'string', pattern: 'b' }, 'abc'), []);
});

test('byPath groups messages by path in the order found', () => {
  const grouped = byPath([
    { path: '/a', message: 'one' },
    { path: '', message: 'root' },
    { path: '/a', message: 'two' },
  ]);
  assert.deepEqual([...grouped], [
    ['/a', ['one', 'two']],
    ['', ['root']],
  ]);
});

test('a failed pattern reads in words, from the known patterns or the field description', () => {
  const message = (pattern) => 'does not match pattern ' + pattern;
  const version = '^\\d+\\.\\d+\\.\\d+$';
  const rows = [
    [message(version), {}, 'must be major.minor.patch, e.g. 1.3.0'],
    [message('^[A-Z]*$'), { pattern: '^[A-Z]*$' }, 'must be upper-case letters A–Z only'],
    [message('^x+$'), { pattern: '^x+$', description: 'Crosses, e.g. "xxx"' }, 'expected: Crosses, e.g. "xxx"'],
    [message('^x+$'), { pattern: '^x+$', description: 'Crosses' }, message('^x+$')],
    [message('^x+$'), { pattern: '^y+$', description: 'Another field, e.g. "yy"' }, message('^x+$')],
    [message('^x+$'), undefined, message('^x+$')],
    ['shorter than minLength 3', { pattern: '^[A-Z]*$' }, 'shorter than minLength 3'],
    ['name does not match pattern ^[a-z]+$', {}, 'name does not match pattern ^[a-z]+$'],
  ];
  for (const [text, node, want] of rows) assert.equal(explain(text, node), want, text);
});

test('every pattern a shipped schema puts on a value reads in words', () => {
  const dir = new URL('../../internal/catalog/schema/1.3.0/', import.meta.url);
  const patterns = new Set();
  const walk = (node, key) => {
    if (Array.isArray(node)) node.forEach((item) => walk(item));
    else if (node && typeof node === 'object') {
      // propertyNames patterns judge names, with messages of their own.
      if (typeof node.pattern === 'string' && key !== 'propertyNames') patterns.add(node.pattern);
      for (const [name, sub] of Object.entries(node)) walk(sub, name);
    }
  };
  for (const file of readdirSync(dir)) walk(JSON.parse(readFileSync(new URL(file, dir), 'utf8')));
  const unexplained = [...patterns].filter((p) => explain('does not match pattern ' + p, {}).startsWith('does not match'));
  assert.deepEqual(unexplained, []);
});

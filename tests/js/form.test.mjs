// SPDX-License-Identifier: Apache-2.0

// The page-free rules of the form: which kind of field a schema node gets,
// what empty controls read, and the date-time round trip.
process.env.TZ = 'Europe/Berlin';

import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  addLabel,
  dateTimeReading,
  emptyReading,
  enumChoices,
  fieldKind,
  labelMeta,
  localDateTimeText,
  numberFromText,
  parseEntry,
} from '../../web/js/form.js';

test('fieldKind picks the field by primary type, properties, items and value', () => {
  const root = { $defs: { head: { type: 'object', properties: { a: { type: 'string' } } } } };
  const rows = [
    { schema: { type: 'string' }, kind: 'text', nullable: false },
    { schema: { type: ['string', 'null'] }, kind: 'text', nullable: true },
    { schema: { type: ['null', 'number'] }, kind: 'number', nullable: true },
    { schema: { type: ['number', 'string', 'boolean', 'null'] }, kind: 'number', nullable: true },
    { schema: { type: ['string', 'number', 'boolean', 'null'] }, kind: 'text', nullable: true },
    { schema: { type: 'integer' }, kind: 'text', nullable: false },
    { schema: { type: 'boolean' }, kind: 'bool', nullable: false },
    { schema: { type: ['object', 'null'], properties: { a: {} } }, kind: 'object', nullable: true },
    { schema: { type: 'object' }, kind: 'raw', nullable: false },
    { schema: { type: 'array', items: { type: 'string' } }, kind: 'array', nullable: false },
    { schema: { type: ['array', 'null'] }, kind: 'list', nullable: true },
    { schema: { properties: { a: {} } }, kind: 'object', nullable: false },
    { schema: { items: {} }, kind: 'array', nullable: false },
    { schema: {}, value: [1], kind: 'list', nullable: false },
    { schema: {}, value: { a: 1 }, kind: 'raw', nullable: false },
    { schema: {}, value: 3, kind: 'number', nullable: false },
    { schema: {}, value: false, kind: 'bool', nullable: false },
    { schema: {}, value: null, kind: 'text', nullable: false },
    { schema: { $ref: '#/$defs/head' }, kind: 'object', nullable: false },
    { schema: { $ref: '#/$defs/missing' }, kind: 'text', nullable: false },
  ];
  for (const row of rows) {
    const got = fieldKind(root, row.schema, row.value);
    assert.deepEqual(
      { kind: got.kind, nullable: got.nullable },
      { kind: row.kind, nullable: row.nullable },
      `schema ${JSON.stringify(row.schema)} value ${JSON.stringify(row.value)}`,
    );
  }
});

test('empty controls read null when nullable, the zero when required, else nothing', () => {
  assert.equal(emptyReading('text', { nullable: true, required: true }), null);
  assert.equal(emptyReading('text', { nullable: false, required: true }), '');
  assert.equal(emptyReading('text', { nullable: false, required: false }), undefined);
  assert.equal(emptyReading('number', { nullable: false, required: true }), 0);
  assert.equal(emptyReading('number', { nullable: true, required: false }), null);
  assert.equal(emptyReading('number', { nullable: false, required: false }), undefined);
});

test('number controls read numbers, and text that is none as it stands', () => {
  assert.equal(numberFromText('45330'), 45330);
  assert.equal(numberFromText('-2.5e1'), -25);
  assert.equal(numberFromText('12abc'), '12abc');
  assert.equal(numberFromText('Infinity'), 'Infinity');
});

test('free-list entries are parsed as JSON where they can be', () => {
  assert.deepEqual([parseEntry('42'), parseEntry('"q"'), parseEntry('read'), parseEntry('{"a":1}'), parseEntry('')], [
    42,
    'q',
    'read',
    { a: 1 },
    '',
  ]);
});

test('label meta and add-button texts', () => {
  assert.equal(labelMeta({ pattern: '^x$', maxLength: 120, minLength: 3, minimum: 1 }), 'pattern, max 120, min 3, >= 1');
  assert.equal(labelMeta({ minLength: 0, maxLength: 3 }), 'max 3');
  assert.equal(labelMeta({}), '');
  assert.equal(addLabel('participants'), '+ Add participant');
  assert.equal(addLabel('class'), '+ Add clas');
  assert.equal(addLabel('items'), '+ Add item');
  assert.equal(addLabel(''), '+ Add item');
});

test('a date-time is shown in local time', () => {
  assert.equal(localDateTimeText('2018-07-27T14:30:07+01:00'), '2018-07-27T15:30:07');
  assert.equal(localDateTimeText('2018-01-05T23:59:59.250Z'), '2018-01-06T00:59:59.250');
  assert.equal(localDateTimeText('not a date'), '');
  assert.equal(localDateTimeText(1234), '');
  assert.equal(localDateTimeText(''), '');
});

test('an untouched date-time reads back exactly the text it was given', () => {
  const rows = ['2018-07-27T14:30:07+01:00', '2018-07-27t14:30:07.5z', 'not a date', ''];
  for (const original of rows) {
    const pickerText = localDateTimeText(original);
    assert.equal(dateTimeReading({ pickerText, original, edited: false }), original, original);
  }
});

test('an edited date-time reads back as UTC with milliseconds and Z', () => {
  const original = '2018-07-27T14:30:07+01:00';
  const pickerText = localDateTimeText(original);
  assert.equal(dateTimeReading({ pickerText, original, edited: true }), '2018-07-27T13:30:07.000Z');
  assert.equal(dateTimeReading({ pickerText: '2019-01-01T01:00:00', original, edited: true }), '2019-01-01T00:00:00.000Z');
  assert.equal(dateTimeReading({ pickerText: '', original, edited: true }), undefined, 'cleared: the empty rule applies');
  assert.equal(dateTimeReading({ pickerText: '', original: undefined, edited: false }), undefined);
});

test('null in an enum is the empty entry, never a value called "null"', () => {
  const rows = [
    [['A', 'B', null], undefined, { required: true, nullable: true }, { empty: true, choices: ['A', 'B'] }],
    [['A', 'B', null], undefined, { required: true, nullable: false }, { empty: true, choices: ['A', 'B'] }],
    [['A', 'B'], undefined, { required: true, nullable: false }, { empty: false, choices: ['A', 'B'] }],
    [['A', 'B'], undefined, { required: false, nullable: false }, { empty: true, choices: ['A', 'B'] }],
    [['A', 'B'], 'LEGACY', { required: true, nullable: false }, { empty: false, choices: ['A', 'B', 'LEGACY'] }],
    [['A', null], null, { required: true, nullable: true }, { empty: true, choices: ['A'] }],
    [[1, 'B'], undefined, { required: true, nullable: false }, { empty: false, choices: ['1', 'B'] }],
  ];
  for (const [values, current, flags, want] of rows) {
    assert.deepEqual(enumChoices(values, current, flags), want, JSON.stringify([values, current, flags]));
  }
});

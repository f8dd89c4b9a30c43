import { test } from 'node:test';
import assert from 'node:assert/strict';

import { checkRecordName } from '../../web/js/records.js';

const rule = 'letters, digits, space, dot, underscore and dash only';
const listing = [
  { name: 'example', shipped: true },
  { name: 'tuned', shipped: false },
];

test('record names follow the node rule before any request is made', () => {
  const rows = [
    { typed: 'my-record', ok: true, text: '' },
    { typed: '  padded name  ', ok: true, text: '', name: 'padded name' },
    { typed: 'A' + 'b'.repeat(63), ok: true, text: '' },
    { typed: 'A' + 'b'.repeat(64), ok: false, text: rule },
    { typed: '.hidden', ok: false, text: rule },
    { typed: 'a/b', ok: false, text: rule },
    { typed: '', ok: false, text: rule },
    { typed: 'ümlaut', ok: false, text: rule },
    { typed: 'example', ok: true, text: 'overwrites the shipped example', tone: 'warn' },
    { typed: 'tuned', ok: true, text: 'overwrites tuned', tone: 'warn' },
  ];
  for (const row of rows) {
    const verdict = checkRecordName(row.typed, listing);
    assert.equal(verdict.ok, row.ok, `ok for ${JSON.stringify(row.typed)}`);
    assert.equal(verdict.text, row.text, `text for ${JSON.stringify(row.typed)}`);
    if (row.name) assert.equal(verdict.name, row.name);
    if (row.tone) assert.equal(verdict.tone, row.tone);
    if (!row.ok) assert.equal(verdict.tone, 'bad');
  }
});

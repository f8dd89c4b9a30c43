// SPDX-License-Identifier: Apache-2.0

// The saved-records bar: the node's rule for names, what the Load panel
// lists, and the bar's logic on a fake page and node.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { RecordBar } from '../../web/js/records-controller.js';
import { checkRecordName, recordRows } from '../../web/js/records-model.js';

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

test('the Load panel marks shipped and saved records and leaves out times the node did not give', () => {
  const rows = recordRows([
    { name: 'example', schema: 'ping_request', shipped: true, modified: '0001-01-01T00:00:00Z', size: 10 },
    { name: 'tuned', schema: 'ping_request', shipped: false, modified: '2026-12-16T10:15:08Z', size: 10 },
    { name: 'odd', schema: 'ping_request', shipped: false, modified: 'yesterday', size: 10 },
    { name: 'bare', schema: 'ping_request', shipped: false, modified: '', size: 10 },
  ]);
  assert.deepEqual(rows, [
    { name: 'example', badge: { text: 'shipped', tone: '' }, modified: null },
    { name: 'tuned', badge: { text: 'saved', tone: 'warn' }, modified: '2026-12-16T10:15:08Z' },
    { name: 'odd', badge: { text: 'saved', tone: 'warn' }, modified: null },
    { name: 'bare', badge: { text: 'saved', tone: 'warn' }, modified: null },
  ]);
});

/** A bar on a fake page and node; `seen` records what the page was told. */
function bar({ listing = [], failListing = false, confirm = true } = {}) {
  const seen = { panels: [], rows: [], errors: [], names: [], toasts: [], loaded: [] };
  const handlers = {};
  let typed = '';
  const view = {
    el: null,
    bindLoad: (h) => (handlers.load = h),
    bindSave: (h) => (handlers.save = h),
    bindDismiss: (h) => (handlers.dismiss = h),
    showPanel: (name) => seen.panels.push(name),
    closePanel: () => seen.panels.push('closed'),
    showLoadPanel() {},
    showRows: (rows, h) => {
      seen.rows.push(rows.map((r) => r.name));
      handlers.row = h;
    },
    showListError: (message) => seen.errors.push(message),
    showSavePanel: (schema, name, h) => {
      typed = name;
      seen.names.push(name);
      handlers.savePanel = h;
    },
    typedName: () => typed,
    showNameCheck() {},
    focusName() {},
    confirm: () => confirm,
  };
  let records = [...listing];
  const api = {
    records: async () => {
      if (failListing) throw new Error('503 Service Unavailable');
      return { records };
    },
    record: async (schema, name) => ({ schema, name }),
    deleteRecord: async (schema, name) => {
      records = records.filter((r) => r.name !== name);
    },
    saveRecord: async () => null,
  };
  const recordBar = new RecordBar('ping_request', view, {
    api,
    toast: (text) => seen.toasts.push(text),
    getValue: () => '{"qarv":"x"}',
    onLoad: (value) => seen.loaded.push(value),
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { recordBar, handlers, seen, settle, type: (text) => (typed = text) };
}

test('Save offers the record last loaded, and my-record once that record is deleted', async () => {
  const { handlers, seen, settle } = bar({ listing: [{ name: 'tuned', shipped: false, modified: '' }] });
  handlers.load();
  await settle();
  assert.deepEqual(seen.rows, [['tuned']]);
  await handlers.row.pick('tuned');
  assert.deepEqual(seen.loaded, [{ schema: 'ping_request', name: 'tuned' }]);
  assert.equal(seen.toasts.at(-1), 'loaded ping_request/tuned');
  handlers.save();
  assert.equal(seen.names.at(-1), 'tuned');

  handlers.load();
  await settle();
  await handlers.row.remove('tuned');
  assert.deepEqual(seen.rows.at(-1), [], 'the listing is read again and drawn');
  assert.equal(seen.toasts.at(-1), 'deleted tuned');
  handlers.save();
  assert.equal(seen.names.at(-1), 'my-record');
});

test('another schema forgets the remembered name and closes the panel; a second click closes it too', async () => {
  const { recordBar, handlers, seen, settle, type } = bar();
  handlers.save();
  type('lab ping');
  await handlers.savePanel.submit();
  assert.equal(seen.toasts.at(-1), 'saved ping_request/lab ping');
  handlers.save();
  assert.equal(seen.names.at(-1), 'lab ping');
  recordBar.setSchema('status_request');
  assert.equal(seen.panels.at(-1), 'closed');
  handlers.save();
  assert.equal(seen.names.at(-1), 'my-record');
  handlers.save();
  assert.equal(seen.panels.at(-1), 'closed', 'the same button again');
  await settle();
});

test('a listing that cannot be read shows in the Load panel; a refused delete changes nothing', async () => {
  const failing = bar({ failListing: true });
  failing.handlers.load();
  await failing.settle();
  assert.deepEqual(failing.seen.errors, ['503 Service Unavailable']);
  assert.deepEqual(failing.seen.toasts, []);

  const kept = bar({ listing: [{ name: 'tuned', shipped: false, modified: '' }], confirm: false });
  kept.handlers.load();
  await kept.settle();
  await kept.handlers.row.remove('tuned');
  assert.deepEqual(kept.seen.rows, [['tuned']]);
  assert.deepEqual(kept.seen.toasts, []);
});

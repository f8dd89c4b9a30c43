// SPDX-License-Identifier: Apache-2.0

// The page-free wording of the Inbox and Sent views and of the reply form.
process.env.TZ = 'Europe/Berlin';

import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  detailTitle,
  filterBadgeText,
  frameEntry,
  frameLinks,
  isOverdue,
  metaLine,
  nextOverdueAt,
  payloadView,
  peerEntries,
  responseNote,
  schemaErrors,
  totalText,
  transportView,
} from '../../web/js/frames-model.js';
import { replyNote, returnAddressText } from '../../web/js/reply-model.js';
import { sendOutcome } from '../../web/js/send-bar.js';

const received = {
  id: 'f-20261216T091508-001-bd0a',
  ts: '2026-12-16T09:15:08.123+01:00',
  direction: 'received',
  peer: { address: '127.0.0.1:43305', address_source: 'advertised', node_id: 'CSU / P:NODE-1' },
  record_type: 'ping',
  record_direction: 'request',
  origin: 'CSU E:DE*PID*E10001',
  target: 'TMH D:tmh.example',
  verification: 'no-key',
  unread: true,
};

const sent = {
  id: 'f-20261216T091600-002-aa01',
  ts: '2026-12-16T08:16:00Z',
  direction: 'sent',
  peer: { address: 'peer-b:8443', name: 'bench B' },
  record_type: 'ping',
  record_direction: 'request',
  origin: 'TMH D:tmh.example',
  target: '',
  verification: 'self',
  transport: { status: 202 },
  unread: false,
};

test('the peer filter lists "any" with the peer and frame sums, then each peer', () => {
  const stats = [
    { address: 'peer-b:8443', name: 'bench B', count: 3, unread: 0 },
    { address: '10.0.0.7:8443', node_id: 'CSU / P:NODE-7', count: 2, unread: 2 },
    { address: '10.0.0.9:8443', count: 1, unread: 0 },
  ];
  assert.deepEqual(peerEntries(stats, '10.0.0.7:8443'), [
    { address: '', label: 'any', sub: '3 peers', count: '6', selected: false },
    { address: 'peer-b:8443', label: 'bench B', sub: 'peer-b:8443', count: '3', selected: false },
    { address: '10.0.0.7:8443', label: '10.0.0.7:8443', sub: 'CSU / P:NODE-7', count: '2 · 2 new', selected: true },
    { address: '10.0.0.9:8443', label: '10.0.0.9:8443', sub: 'unknown node', count: '1', selected: false },
  ]);
  assert.deepEqual(peerEntries(stats.slice(0, 1), '')[0], { address: '', label: 'any', sub: '1 peer', count: '3', selected: true });

  for (const [filter, want] of [['', 'any'], ['peer-b:8443', 'bench B'], ['10.0.0.9:8443', '10.0.0.9:8443'], ['gone:1', 'gone:1']]) {
    assert.equal(filterBadgeText(stats, filter), want, filter);
  }
});

test('the total badge counts frames and says when a filter narrows them', () => {
  assert.equal(totalText(0, false), '0 frames');
  assert.equal(totalText(1, false), '1 frame');
  assert.equal(totalText(2, true), '2 frames (filtered)');
});

test('frame entries: dot, type, peer, badges and link lines', () => {
  // A minute after the sent request, so it is not yet overdue.
  const now = new Date(sent.ts).getTime() + 20000;
  const rows = [
    {
      name: 'unread received request without key',
      frame: received,
      want: { id: received.id, unread: true, type: 'ping', direction: 'request', ts: received.ts, who: 'from 127.0.0.1:43305', badges: [{ text: 'no key', tone: '' }], links: [] },
    },
    {
      name: 'received request answered: a badge, no link line',
      frame: { ...received, answered_by: 'f-r' },
      want: { badges: [{ text: 'no key', tone: '' }, { text: 'answered', tone: 'ok' }], links: [] },
    },
    {
      name: 'sent request still open',
      frame: sent,
      want: { unread: null, type: 'ping', direction: 'request', who: 'to bench B', badges: [{ text: 'signed by us', tone: 'ok' }, { text: '202', tone: 'ok' }], links: ['↳ awaiting response'] },
    },
    {
      name: 'sent request open past the overdue time',
      frame: sent,
      options: { overdueMs: 10000 },
      want: { badges: [{ text: 'signed by us', tone: 'ok' }, { text: '202', tone: 'ok' }, { text: 'overdue', tone: 'warn' }], links: ['↳ awaiting response'] },
    },
    {
      name: 'sent request answered',
      frame: { ...sent, answered_by: 'f-x' },
      options: { overdueMs: 10000 },
      want: { links: ['↳ answered'], badges: [{ text: 'signed by us', tone: 'ok' }, { text: '202', tone: 'ok' }] },
    },
    {
      name: 'sent response that answers an earlier request',
      frame: { ...sent, record_direction: 'response', in_reply_to: 'f-y' },
      want: { links: ['↳ answers an earlier request'] },
    },
    {
      name: 'failed send',
      frame: { ...sent, transport: { status: 0, error: 'connection refused' } },
      want: { badges: [{ text: 'signed by us', tone: 'ok' }, { text: 'send failed', tone: 'bad' }] },
    },
    {
      name: 'a peer that refused with 400 shows no status badge',
      frame: { ...sent, transport: { status: 400, error: 'peer answered 400' } },
      want: { badges: [{ text: 'signed by us', tone: 'ok' }, { text: 'send failed', tone: 'bad' }] },
    },
    {
      name: 'a row names a schema verdict only when it needs looking into',
      frame: { ...received, conformance: 'conformant' },
      want: { badges: [{ text: 'no key', tone: '' }] },
    },
    {
      name: 'a message without a schema is no alarm in the list',
      frame: { ...received, conformance: 'unknown-schema' },
      want: { badges: [{ text: 'no key', tone: '' }] },
    },
    {
      name: 'a nonconformant answered request',
      frame: { ...received, conformance: 'nonconformant', answered_by: 'f-r' },
      want: {
        badges: [
          { text: 'no key', tone: '' },
          { text: 'schema ✗', tone: 'bad', title: 'the message breaks its protocol schema' },
          { text: 'answered', tone: 'ok' },
        ],
      },
    },
    {
      name: 'a sent body that is no JSON',
      frame: { ...sent, conformance: 'not-json' },
      want: { badges: [{ text: 'signed by us', tone: 'ok' }, { text: 'not JSON', tone: 'bad', title: 'the message is not JSON' }, { text: '202', tone: 'ok' }] },
    },
    {
      name: 'unreadable, read, with a valid signature',
      frame: { ...received, record_type: '', record_direction: '', unread: false, verification: 'valid', peer: {} },
      want: { unread: false, type: '(unreadable)', direction: '', who: 'from unknown', badges: [{ text: 'signature ✓', tone: 'ok' }] },
    },
  ];
  for (const { name, frame, want, options } of rows) {
    const entry = frameEntry(frame, { now, ...options });
    for (const [key, value] of Object.entries(want)) assert.deepEqual(entry[key], value, `${name}: ${key}`);
  }
});

test('the detail title and meta line', () => {
  assert.equal(detailTitle(received), 'ping_request');
  assert.equal(detailTitle({ ...received, record_type: '', record_direction: '' }), 'unreadable frame');
  assert.equal(detailTitle({ ...received, record_direction: '' }), 'ping');

  assert.deepEqual(metaLine(received), [
    'from CSU E:DE*PID*E10001',
    '· via 127.0.0.1:43305',
    { time: received.ts },
    { text: 'no key', tone: '' },
  ]);
  const inferred = { ...received, origin: '', peer: { address: '10.0.0.7:8443', address_source: 'inferred' } };
  assert.deepEqual(metaLine(inferred).slice(0, 1), ['from 10.0.0.7:8443'], 'the peer label stands in for an empty origin');
  assert.equal(metaLine(inferred)[4], 'address inferred from the connection — the sender advertised none');
  assert.deepEqual(metaLine(sent), ['to bench B', '· via peer-b:8443', { time: sent.ts }, { text: 'signed by us', tone: 'ok' }, { text: '202 accepted', tone: 'ok' }]);
  assert.deepEqual(metaLine({ ...sent, transport: { status: 0, error: 'timeout' } }).at(-1), { text: 'timeout', tone: 'bad' });

  // Both verdicts stand side by side; the signature's says on hover why.
  const judged = { ...received, verification: 'invalid', verification_reason: 'der-signature', conformance: 'conformant' };
  assert.deepEqual(metaLine(judged).slice(3), [
    { text: 'signature ✗', tone: 'bad', title: 'the signature is DER-encoded instead of the 96-byte r‖s of ES384' },
    { text: 'schema ✓', tone: 'ok', title: 'the message conforms to its protocol schema' },
  ]);
});

test('a nonconformant frame lists its schema errors, the root shown as /', () => {
  const error = (i) => ({ path: `/record/list/${i}`, keyword: 'type', message: 'must be string' });
  const frame = { ...received, conformance: 'nonconformant', conformance_errors: [{ path: '', keyword: 'required', message: "must have required property 'qarv'" }, error(0)] };
  assert.deepEqual(schemaErrors(frame), {
    heading: '2 schema errors',
    rows: [
      { pointer: '', path: '/', keyword: 'required', message: "must have required property 'qarv'" },
      { pointer: '/record/list/0', path: '/record/list/0', keyword: 'type', message: 'must be string' },
    ],
  });
  const full = { ...frame, conformance_errors: Array.from({ length: 20 }, (_, i) => error(i)) };
  assert.equal(schemaErrors(full).heading, '20 schema errors (the node keeps the first 20)');
  assert.equal(schemaErrors({ ...received, conformance: 'conformant' }), null);
  assert.equal(schemaErrors(received), null, 'a frame from an earlier build has no verdict');
});

test('the Transport tab names every link, null when absent', () => {
  assert.deepEqual(Object.entries(transportView(received)), [
    ['id', received.id],
    ['direction', 'received'],
    ['peer', received.peer],
    ['verification', 'no-key'],
    ['transport', null],
    ['in_reply_to', null],
    ['answered_by', null],
  ]);
  assert.equal(transportView({ ...sent, answered_by: 'f-z' }).answered_by, 'f-z');
});

test('the Payload tab shows JSON indented, and a body that was no JSON as it came, uncoloured', () => {
  assert.deepEqual(payloadView({ payload: { head: { n: 1 } } }), { text: '{\n  "head": {\n    "n": 1\n  }\n}', json: true });
  assert.deepEqual(payloadView({ payload: null, payload_raw: 'not a token' }), { text: 'not a token', json: false });
  assert.deepEqual(payloadView({ payload: null }), { text: 'null', json: true });
});

test('notes and send texts of replies', () => {
  assert.equal(responseNote({ in_reply_to: 'f-1' }), 'This response answers a request you sent — see the Sent view for the pair.');
  assert.equal(responseNote({}), 'Unmatched response: no sent request carries this reference.');
  assert.match(replyNote(false), /^Prefilled from the request: origin and target swapped, record_udt now, record_pagination \+1, parsed seeded per record key, references\[0\] holding the request head\.$/);
  assert.equal(replyNote(true), 'Your unsent draft for this frame, restored as you left it. Reset reply seeds it from the request again.');
  assert.equal(returnAddressText('advertised'), 'return address advertised by the sender — editable');
  for (const source of ['inferred', 'configured', undefined]) {
    assert.equal(returnAddressText(source), 'return address inferred from the connection — check it', String(source));
  }
  assert.deepEqual(sendOutcome({ ok: true, transport: { status: 202 }, frame: { id: 'f-9' } }), { text: '✓ 202 accepted · frame f-9', ok: true });
  assert.deepEqual(sendOutcome({ ok: false, error: 'peer refused' }), { text: '✗ peer refused', ok: false });
  assert.deepEqual(sendOutcome({ ok: false }), { text: '✗ not delivered', ok: false });
});

test('a sent request turns overdue after the time set, unless answered or refused', () => {
  const ts = new Date(sent.ts).getTime();
  const rows = [
    [sent, 29999, false],
    [sent, 30000, true],
    [{ ...sent, answered_by: 'f-x' }, 60000, false],
    [{ ...sent, transport: { status: 0, error: 'refused' } }, 60000, false],
    [{ ...sent, record_direction: 'response' }, 60000, false],
    [received, 60000, false],
  ];
  for (const [frame, after, want] of rows) assert.equal(isOverdue(frame, ts + after, 30000), want, `${frame.direction} ${after}`);
  const later = { ...sent, id: 'f-later', ts: new Date(ts + 5000).toISOString() };
  assert.equal(nextOverdueAt([sent, later], ts + 1000, 30000), ts + 30000);
  assert.equal(nextOverdueAt([sent, later], ts + 31000, 30000), ts + 35000, 'the first one is overdue already');
  assert.equal(nextOverdueAt([received], ts, 30000), null);
});

test('a frame links to its request and its response, with the round trip once the other is known', () => {
  const request = { ...sent, id: 'f-req', answered_by: 'f-resp' };
  const response = { ...received, id: 'f-resp', ts: '2026-12-16T09:16:01.25+01:00', record_direction: 'response', in_reply_to: 'f-req' };
  assert.deepEqual(frameLinks(request), [{ label: 'response', id: 'f-resp', roundTrip: undefined }]);
  assert.deepEqual(frameLinks(request, new Map([['f-resp', response]])), [{ label: 'response', id: 'f-resp', roundTrip: '1.3 s' }]);
  assert.deepEqual(frameLinks(response, new Map([['f-req', request]])), [{ label: 'request', id: 'f-req', roundTrip: '1.3 s' }]);
  assert.deepEqual(frameLinks(received), []);
});

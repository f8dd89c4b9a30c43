// SPDX-License-Identifier: Apache-2.0

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';

import { generateResponse } from '../../web/js/response.js';
import { decode, summary } from '../../web/js/jwt.js';

// Replies draw their reference ids from the browser's Web Crypto, which
// Node 18 keeps off the global object.
globalThis.crypto ??= webcrypto;

const request = {
  qarv: 'https://qarv.test/schema/1.3.0/',
  head: {
    record_type: 'ping',
    record_direction: 'request',
    record_udt: '2018-07-27T14:30:07+01:00',
    record_pagination: 45330,
    record_version: '1.3.0',
    origin_type: 'CSU',
    origin_id: 'E:DE*PID*E10001',
    target_type: 'TMH',
    target_id: 'D:tmh.example',
    context_type: 'INF',
    context_id: null,
    error_code: '000000',
  },
  record: { ping: 'hello', extra: 1 },
  participants: null,
  references: [],
};

const example = {
  qarv: 'https://example.invalid/',
  head: { record_type: 'ping', record_direction: 'response', error_code: 'FFFFFF', error_text: 'kept', origin_type: 'XXX' },
  record: { pong: 'example body' },
  parsed: { record: 'FFFFFF' },
  participants: [{ participant_type: 'CSU' }],
  references: [{ reference_id: 'old', head: {} }],
};

const fixedNow = () => new Date('2026-12-16T08:00:00.000Z');

test('a reply answers the request: swapped parties, next pagination, request head as reference', () => {
  const reply = generateResponse(request, example, fixedNow);
  assert.equal(reply.qarv, request.qarv);
  assert.deepEqual(reply.head, {
    record_type: 'ping',
    record_direction: 'response',
    error_code: '000000',
    error_text: 'kept',
    origin_type: 'TMH',
    record_udt: '2026-12-16T08:00:00.000Z',
    record_pagination: 45331,
    record_version: '1.3.0',
    origin_id: 'D:tmh.example',
    target_type: 'CSU',
    target_id: 'E:DE*PID*E10001',
    context_type: 'INF',
    context_id: null,
  });
  assert.deepEqual(reply.record, example.record, 'the body stays the example');
  assert.deepEqual(reply.participants, example.participants);
  assert.equal(reply.references.length, 1);
  assert.match(reply.references[0].reference_id, /^G:[0-9a-f-]{36}$/);
  assert.deepEqual(reply.references[0].head, request.head);
  assert.notEqual(reply.references[0].head, request.head, 'a copy, not the request object');
  assert.deepEqual(example.references, [{ reference_id: 'old', head: {} }], 'the example is not changed');
});

test('parsed is seeded per record key in the request order', () => {
  const reply = generateResponse(request, example, fixedNow);
  assert.deepEqual(Object.entries(reply.parsed), [
    ['record', '000000'],
    ['record/ping', '000000'],
    ['record/extra', '000000'],
    ['participants', '000000'],
    ['references', '000000'],
  ]);
});

test('without an example or a pagination number the reply still gets a full head', () => {
  const bare = { head: { record_type: 'status', record_pagination: '7', origin_type: 'CSU', origin_id: 'I:1' } };
  const reply = generateResponse(bare, undefined, fixedNow);
  assert.equal(reply.head.record_pagination, 1);
  assert.equal(reply.head.record_version, '1.3.0');
  assert.deepEqual([reply.head.target_type, reply.head.target_id, reply.head.origin_type, reply.head.origin_id], ['CSU', 'I:1', '', '']);
  assert.deepEqual([reply.head.context_type, reply.head.context_id], [null, null]);
  assert.match(reply.qarv, /^https:\/\/.+\/schema\/1\.3\.0\/$/);
  assert.deepEqual(reply.participants, []);
  assert.deepEqual(reply.record, {});
});

test('the pagination counts on from a number and restarts at 1 from anything else', () => {
  const rows = [
    [45330, 45331],
    [0, 1],
    [undefined, 1],
    [null, 1],
    ['45330', 1],
  ];
  for (const [given, want] of rows) {
    const head = { ...request.head, record_pagination: given };
    if (given === undefined) delete head.record_pagination;
    assert.equal(generateResponse({ ...request, head }, example, fixedNow).head.record_pagination, want, String(given));
  }
});

test('the request head travels into the reference as written, date-time text included', () => {
  const reply = generateResponse(request, example, fixedNow);
  assert.equal(reply.references[0].head.record_udt, '2018-07-27T14:30:07+01:00');
  assert.deepEqual(Object.keys(reply.references[0].head), Object.keys(request.head));
  const again = generateResponse(request, example, fixedNow);
  assert.notEqual(again.references[0].reference_id, reply.references[0].reference_id, 'a new id each time');
});

const b64url = (text) => Buffer.from(text).toString('base64url');

test('decode splits a compact JWS and summary describes it', () => {
  const token = [b64url('{"alg":"ES384","typ":"JWT","kid":"0123456789abcdef"}'), b64url('{"a":"ü"}'), b64url('x'.repeat(96))].join('.');
  const decoded = decode(token);
  assert.deepEqual(decoded.payload, { a: 'ü' });
  assert.equal(decoded.signatureBytes, 96);
  assert.equal(summary(token), 'alg ES384 · typ JWT · kid 0123456789abcdef · 96-byte signature');
  const noKid = [b64url('{"alg":"ES384"}'), b64url('{}'), ''].join('.');
  assert.equal(summary(noKid), 'alg ES384 · typ ? · 0-byte signature');
});

test('tokens that are not compact JWS decode to null', () => {
  const head = b64url('{"alg":"ES384"}');
  const rows = ['', 'a.b', `${head}.${b64url('{}')}.sig.extra`, `${head}.%%%.sig`, `${head}.${b64url('not json')}.sig`, `${head}.${Buffer.from([0xff, 0xfe]).toString('base64url')}.sig`];
  for (const token of rows) {
    assert.equal(decode(token), null, token);
    assert.equal(summary(token), 'not a compact JWS', token);
  }
});

// The node's scenario runner seeds replies by the same rule; both pass these
// cases, member order included, since the order is what gets signed.
test('replies seed as the shared cases say', async () => {
  const { readFile } = await import('node:fs/promises');
  const shared = JSON.parse(
    await readFile(new URL('../../internal/catalog/testdata/reply_seed_cases.json', import.meta.url), 'utf8'),
  );
  for (const c of shared.cases) {
    const reply = generateResponse(c.request, c.example, () => new Date(shared.now));
    assert.match(reply.references[0].reference_id, /^G:[0-9a-f-]{36}$/, c.name);
    reply.references[0].reference_id = shared.reference_id;
    assert.equal(JSON.stringify(reply), JSON.stringify(c.expected), c.name);
  }
});

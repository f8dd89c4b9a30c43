// SPDX-License-Identifier: Apache-2.0

// The page-free rules of the Compose view: the schema filter, reading raw
// text, and Fill head.
process.env.TZ = 'Europe/Berlin';

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { checkText, filterEndpoints } from '../../web/js/compose-model.js';
import { fillHead, nextPagination, recordTime, splitLabel } from '../../web/js/head.js';

test('the schema filter matches bases in any case and keeps the catalogue order', () => {
  const endpoints = ['archive_get', 'ping', 'parameters_get', 'status'].map((base) => ({ base }));
  assert.deepEqual(filterEndpoints(endpoints, '  GET ').map((e) => e.base), ['archive_get', 'parameters_get']);
  assert.deepEqual(filterEndpoints(endpoints, ''), endpoints);
  assert.deepEqual(filterEndpoints(endpoints, 'nothing'), []);
});

test('raw text that does not parse is one issue at the root; text that parses is validated', () => {
  const schema = { type: 'object', required: ['head'], properties: { head: { type: 'object' } } };
  const broken = checkText(schema, '{"head": {}');
  assert.equal(broken.issues.length, 1);
  assert.equal(broken.issues[0].path, '');
  assert.match(broken.issues[0].message, /^invalid JSON: /);
  assert.equal(typeof broken.parseError, 'string');
  assert.equal(broken.value, undefined);
  assert.deepEqual(checkText(schema, '{}'), { value: {}, issues: [{ path: '/head', message: 'required property missing' }] });
  assert.deepEqual(checkText(schema, ' {"head": {"a": 1}} '), { value: { head: { a: 1 } }, issues: [] });
});

test('record times carry the local offset, summer and winter', () => {
  assert.equal(recordTime(new Date('2026-12-16T09:15:08.900Z')), '2026-12-16T10:15:08+01:00');
  assert.equal(recordTime(new Date('2026-07-01T23:30:00Z')), '2026-07-02T01:30:00+02:00');
});

test('node labels split into type and id; the next pagination follows the last one sent', () => {
  assert.deepEqual(splitLabel('CSU / E:DE*PID*E10001'), { type: 'CSU', id: 'E:DE*PID*E10001' });
  assert.deepEqual(splitLabel('TMH / a / b'), { type: 'TMH', id: 'a / b' });
  for (const label of ['', undefined, 'CSU', ' / x', 'CSU / ']) assert.equal(splitLabel(label), null, String(label));
  const rows = [
    [{ head: { record_pagination: 45330 } }, 45331],
    [{ head: { record_pagination: 7.6 } }, 8],
    [{ head: { record_pagination: '12' } }, 1],
    [{ head: {} }, 1],
    [null, 1],
    [undefined, 1],
  ];
  for (const [last, want] of rows) assert.equal(nextPagination(last), want, JSON.stringify(last));
});

test('Fill head fills the head from the node, the schema and the peer, and leaves the rest', () => {
  const identity = { node_type: 'CSU', node_id: 'E:DE*PID*E10001' };
  const now = new Date('2026-12-16T09:15:08Z');
  const message = {
    qarv: 'https://qarv.example/schema/1.3.0/',
    head: { record_type: 'old', context_type: 'MNT', target_type: 'XXX', target_id: 'kept without a label' },
    record: { ping: 'hello' },
  };
  const filled = fillHead(message, { recordType: 'ping', identity, targetLabel: 'TMH / D:tmh.example', pagination: 7, now });
  assert.deepEqual(filled, {
    qarv: 'https://qarv.example/schema/1.3.0/',
    head: {
      record_type: 'ping',
      context_type: 'MNT',
      target_type: 'TMH',
      target_id: 'D:tmh.example',
      record_direction: 'request',
      record_udt: '2026-12-16T10:15:08+01:00',
      record_pagination: 7,
      record_version: '1.3.0',
      origin_type: 'CSU',
      origin_id: 'E:DE*PID*E10001',
    },
    record: { ping: 'hello' },
  });
  assert.equal(message.head.record_type, 'old', 'the message given is not changed');

  const unknownPeer = fillHead(message, { recordType: 'ping', identity, pagination: 1, now });
  assert.deepEqual([unknownPeer.head.target_type, unknownPeer.head.target_id], ['XXX', 'kept without a label']);
  assert.deepEqual(Object.keys(fillHead(undefined, { recordType: 'status', identity, pagination: 1, now })), ['head']);
});

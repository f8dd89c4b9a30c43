// SPDX-License-Identifier: Apache-2.0

// The page-free rules of the Log, Peers and Identity views.
process.env.TZ = 'Europe/Berlin';

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { fileRows, identityRows } from '../../web/js/identity-model.js';
import { logCountText, logLine, logPathText, logPeers } from '../../web/js/log-model.js';
import { historyRows, isDirty, keyCell, keyChange, keyChangeText, peerUpdate, sameAddress } from '../../web/js/peers-model.js';

const frame = (id, direction, address, extra = {}) => ({
  id,
  ts: '2026-12-16T09:15:08.5+01:00',
  direction,
  peer: { address },
  record_type: 'ping',
  record_direction: 'request',
  origin: 'CSU E:DE*PID*E10001',
  target: 'TMH D:tmh.example',
  verification: direction === 'sent' ? 'self' : 'no-key',
  unread: false,
  ...extra,
});

const frames = [
  frame('f-1', 'received', 'b:8443'),
  frame('f-2', 'sent', 'a:8443', { record_type: 'status', transport: { status: 202 } }),
  frame('f-3', 'sent', 'b:8443', { transport: { status: 0, error: 'refused' } }),
  frame('f-4', 'received', 'c:8443', { record_type: 'charge_start', origin: 'MGT I:ops', verification: 'valid' }),
];

test('the log offers the peers of the statistics, and keeps offering the one chosen', () => {
  const stats = [{ address: 'b:8443' }, { address: '' }, { address: 'a:8443' }];
  assert.deepEqual(logPeers(stats, ''), ['b:8443', 'a:8443'], 'frames without an address are no choice');
  assert.deepEqual(logPeers(stats, 'a:8443'), ['b:8443', 'a:8443']);
  assert.deepEqual(logPeers(stats.slice(0, 1), 'c:8443'), ['b:8443', 'c:8443'], 'chosen, with no frame of the direction');
  assert.deepEqual(logPeers([], ''), []);
});

test('log lines carry stamp, direction, peer, type and state', () => {
  const when = '2026-12-16 09:15:08 +01:00';
  assert.deepEqual(logLine(frames[0]), { id: 'f-1', direction: 'received', ts: frames[0].ts, when, dir: 'RECV', peer: 'b:8443', what: 'ping request', state: 'no key', tone: '' });
  assert.deepEqual(logLine(frames[1]), { id: 'f-2', direction: 'sent', ts: frames[1].ts, when, dir: 'SENT', peer: 'a:8443', what: 'status request', state: '202', tone: 'ok' });
  assert.equal(logLine(frames[2]).state, 'ERR');
  assert.equal(logLine(frames[3]).state, 'signature ✓');
  const bare = logLine(frame('f-5', 'sent', 'a:8443', { record_type: '', record_direction: '' }));
  assert.deepEqual([bare.what, bare.state], ['?', ''], 'an unreadable frame without transport');
  assert.equal(logCountText(2, 4), '2 of 4 frames');
  assert.equal(logPathText('/d/qarv-frames.jsonl'), 'appended to /d/qarv-frames.jsonl — one JSON object per line, tailed here');
});

test('the peer table shows the key id start', () => {
  assert.deepEqual(keyCell({ has_key: true, kid: '0123456789abcdef' }), { text: '✓ 01234567', tone: 'ok' });
  assert.deepEqual(keyCell({ has_key: true, kid: '' }), { text: '✓ ES384', tone: 'ok' });
  assert.equal(keyCell({ has_key: false, kid: '' }), null);
});

const benchB = { name: 'bench B', address: 'peer-b:8443', node_id: 'TMH / D:tmh.example', public_key_pem: 'PEM', has_key: false, kid: '' };

test('a save or fetch that replaced a key is a key change naming both kids; a first key or the same one is not', () => {
  const answer = (previous, kid) => ({ peer: { name: 'bench A', kid, has_key: Boolean(kid) }, previous_kid: previous });
  const rows = [
    [answer('', 'aaaa111122223333'), null],
    [answer('aaaa111122223333', 'aaaa111122223333'), null],
    [answer('', ''), null],
    [answer('aaaa111122223333', 'bbbb444455556666'), { name: 'bench A', previous: 'aaaa111122223333', current: 'bbbb444455556666' }],
    [answer('aaaa111122223333', ''), { name: 'bench A', previous: 'aaaa111122223333', current: '' }],
  ];
  for (const [given, want] of rows) assert.deepEqual(keyChange(given), want, JSON.stringify(given));
  assert.equal(
    keyChangeText({ name: 'bench A', previous: 'aaaa111122223333', current: 'bbbb444455556666' }),
    'The key of bench A changed from aaaa111122223333 to bbbb444455556666. ' +
      'Frames signed with the old key no longer verify: make sure the peer really has a new key.',
  );
  assert.equal(
    keyChangeText({ name: 'bench A', previous: 'aaaa111122223333', current: '' }),
    'The key of bench A was removed; it was aaaa111122223333. Its frames now show as "no key".',
  );
});

test('the key history lists every key, oldest first, and marks the one the peer has now', () => {
  const entry = (kid, source, day) => ({ kid, source, first_seen: `2026-12-${day}T09:00:00Z`, last_seen: `2026-12-${day}T10:00:00Z` });
  const peer = {
    name: 'bench A',
    has_key: true,
    kid: 'bbbb444455556666',
    key_history: [entry('aaaa111122223333', 'stored', '01'), entry('bbbb444455556666', 'fetched', '02'), entry('cccc777788889999', 'saved', '03')],
  };
  assert.deepEqual(
    historyRows(peer).map((row) => [row.kid, row.how, row.firstSeen, row.current]),
    [
      ['aaaa111122223333', 'stored by an earlier build', '2026-12-01T09:00:00Z', false],
      ['bbbb444455556666', 'fetched from the peer', '2026-12-02T09:00:00Z', true],
      ['cccc777788889999', 'saved here', '2026-12-03T09:00:00Z', false],
    ],
  );
  assert.ok(historyRows({ ...peer, has_key: false, kid: '' }).every((row) => !row.current), 'a peer without key has no current one');
  assert.deepEqual(historyRows({ name: 'x', has_key: false, kid: '' }), []);
});

test('a save sends trimmed fields, the loaded name as rename, and keeps the node label while the address stays', () => {
  const typed = { name: ' bench B2 ', address: ' peer-b:8443 ', key: '\n-----BEGIN PUBLIC KEY-----\nx\n-----END PUBLIC KEY-----\n' };
  assert.deepEqual(peerUpdate(typed, benchB), {
    name: 'bench B2',
    address: 'peer-b:8443',
    public_key_pem: '-----BEGIN PUBLIC KEY-----\nx\n-----END PUBLIC KEY-----',
    node_id: 'TMH / D:tmh.example',
    rename: 'bench B',
  });
  assert.equal(peerUpdate({ ...typed, address: 'peer-c:8443' }, benchB).node_id, '', 'another address is another node');
  assert.deepEqual([peerUpdate(typed, null).rename, peerUpdate(typed, null).node_id], ['', ''], 'a new peer renames nothing');
});

test('a card is dirty when its fields differ from the peer it was loaded with', () => {
  const loaded = { name: 'bench B', address: 'peer-b:8443', key: 'PEM' };
  const rows = [
    [loaded, benchB, false],
    [{ ...loaded, name: ' bench B ', key: 'PEM\n' }, benchB, false],
    [{ ...loaded, name: 'bench B2' }, benchB, true],
    [{ ...loaded, address: 'peer-c:8443' }, benchB, true],
    [{ ...loaded, key: '' }, benchB, true],
    [{ name: '', address: ' ', key: '' }, null, false],
    [{ name: 'x', address: '', key: '' }, null, true],
  ];
  for (const [typed, peer, want] of rows) assert.equal(isDirty(typed, peer), want, JSON.stringify([typed, peer?.name]));
});

test('another peer at the address typed is found, the one being edited is not', () => {
  const peers = [benchB, { ...benchB, name: 'bench C', address: 'peer-c:8443' }];
  assert.equal(sameAddress(peers, ' PEER-C:8443 ', null)?.name, 'bench C');
  assert.equal(sameAddress(peers, 'peer-b:8443', benchB), undefined);
  assert.equal(sameAddress(peers, 'peer-b:8443', peers[1])?.name, 'bench B');
  assert.equal(sameAddress(peers, '', null), undefined);
});

test('the identity lists the node and its files in their order', () => {
  const identity = {
    label: 'CSU / P:NODE-1',
    advertise: '10.0.0.5:8443',
    alg: 'ES384',
    kid: '0123456789abcdef',
    fingerprint: 'ab:cd',
    cert_not_after: '2036-12-13T08:00:00+01:00',
    started: '2026-12-16T10:00:01.25+01:00',
  };
  assert.deepEqual(identityRows(identity), [
    ['Node', 'CSU / P:NODE-1'],
    ['Advertised', '10.0.0.5:8443  — sent as X-QARV-From so peers can reply'],
    ['Algorithm', 'ES384 (ECDSA P-384 / SHA-384)'],
    ['Key id', '0123456789abcdef'],
    ['Fingerprint', 'ab:cd'],
    ['Certificate', 'self-signed, valid to 2036-12-13'],
    ['Started', '2026-12-16 10:00:01 +01:00'],
  ]);
  const files = { cert: 'c', frames: 'f', key: 'k', node: 'n', peers: 'p', records: 'r' };
  assert.deepEqual(fileRows(files), [
    ['Private key', 'k'],
    ['Certificate', 'c'],
    ['Node name', 'n'],
    ['Frame log', 'f'],
    ['Peers', 'p'],
    ['Records', 'r'],
  ]);
});

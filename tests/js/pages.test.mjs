// The page-free rules of the Log, Peers and Identity views.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { filterLog, logCountText, logLine, logPathText, logPeers } from '../../web/js/log-view.js';
import { keyCell, keyState, lastSeenText, peerUpdate } from '../../web/js/peers-view.js';
import { fileRows, identityRows } from '../../web/js/identity-view.js';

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

test('the log offers each peer once, in the order first met', () => {
  assert.deepEqual(logPeers(frames), ['b:8443', 'a:8443', 'c:8443']);
  assert.deepEqual(logPeers([]), []);
});

test('the log filters by direction, peer and a search text in any case', () => {
  const rows = [
    [{ direction: '', peer: '', search: '' }, ['f-1', 'f-2', 'f-3', 'f-4']],
    [{ direction: 'sent', peer: '', search: '' }, ['f-2', 'f-3']],
    [{ direction: 'received', peer: 'b:8443', search: '' }, ['f-1']],
    [{ direction: '', peer: '', search: '  STATUS ' }, ['f-2']],
    [{ direction: '', peer: '', search: 'i:ops' }, ['f-4'], 'the origin'],
    [{ direction: '', peer: '', search: 'tmh d:tmh' }, ['f-1', 'f-2', 'f-3', 'f-4'], 'the target'],
    [{ direction: '', peer: '', search: 'F-3' }, ['f-3'], 'the id'],
    [{ direction: '', peer: '', search: 'example ping' }, [], 'target then type is not the joined order'],
    [{ direction: 'sent', peer: 'c:8443', search: '' }, []],
    [{ direction: 'Sent', peer: '', search: '' }, [], 'the direction compares exactly'],
  ];
  for (const [filters, want, why] of rows) {
    assert.deepEqual(filterLog(frames, filters).map((f) => f.id), want, why || JSON.stringify(filters));
  }
});

test('log lines carry stamp, direction, peer, type and state', () => {
  assert.deepEqual(logLine(frames[0]), { when: '2026-12-16 08:15:08', dir: 'RECV', peer: 'b:8443', what: 'ping request', state: 'no key', tone: '' });
  assert.deepEqual(logLine(frames[1]), { when: '2026-12-16 08:15:08', dir: 'SENT', peer: 'a:8443', what: 'status request', state: '202', tone: 'ok' });
  assert.equal(logLine(frames[2]).state, 'ERR');
  assert.equal(logLine(frames[3]).state, 'signature ✓');
  const bare = logLine(frame('f-5', 'sent', 'a:8443', { record_type: '', record_direction: '' }));
  assert.deepEqual([bare.what, bare.state], ['?', ''], 'an unreadable frame without transport');
  assert.equal(logCountText(2, 4), '2 of 4 frames');
  assert.equal(logPathText('/d/qarv-frames.jsonl'), 'appended to /d/qarv-frames.jsonl — one JSON object per line, tailed here');
});

test('the key box state follows the text typed', () => {
  const present = { text: 'key present — frames from this peer are verified', tone: 'ok' };
  const rows = [
    ['', { text: 'no key — frames stay unverified', tone: '' }],
    ['  \n ', { text: 'no key — frames stay unverified', tone: '' }],
    ['-----BEGIN PUBLIC KEY-----\nMHYw…', present],
    ['-----BEGIN CERTIFICATE-----', present],
    ['-----BEGIN PUB', { text: 'not a PEM public key', tone: 'bad' }],
    ['-----BEGIN PRIVATE KEY-----', { text: 'not a PEM public key', tone: 'bad' }],
    ['BEGINPUBLIC KEY', { text: 'not a PEM public key', tone: 'bad' }],
  ];
  for (const [text, want] of rows) assert.deepEqual(keyState(text), want, JSON.stringify(text));
});

test('the peer table shows the key id start and no date for the zero time', () => {
  assert.deepEqual(keyCell({ has_key: true, kid: '0123456789abcdef' }), { text: '✓ 01234567', tone: 'ok' });
  assert.deepEqual(keyCell({ has_key: true, kid: '' }), { text: '✓ ES384', tone: 'ok' });
  assert.equal(keyCell({ has_key: false, kid: '' }), null);
  assert.equal(lastSeenText('0001-01-01T00:00:00Z'), '—');
  assert.equal(lastSeenText(''), '—');
  assert.equal(lastSeenText(undefined), '—');
  assert.equal(lastSeenText('2026-12-16T10:15:08+01:00'), '2026-12-16 09:15:08');
});

test('a save sends trimmed fields and the loaded name as rename', () => {
  const typed = { name: ' bench B2 ', address: ' peer-b:8443 ', key: '\n-----BEGIN PUBLIC KEY-----\nx\n-----END PUBLIC KEY-----\n' };
  assert.deepEqual(peerUpdate(typed, 'bench B'), {
    name: 'bench B2',
    address: 'peer-b:8443',
    public_key_pem: '-----BEGIN PUBLIC KEY-----\nx\n-----END PUBLIC KEY-----',
    rename: 'bench B',
  });
  assert.equal(peerUpdate(typed, '').rename, '', 'a new peer renames nothing');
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
    ['Started', '2026-12-16 09:00:01'],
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

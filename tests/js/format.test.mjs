// SPDX-License-Identifier: Apache-2.0

// The wording that several views share: badges, labels, counts and the
// console's one time format.
process.env.TZ = 'Europe/Berlin';

import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  conformanceBadge,
  counted,
  isNever,
  listStamp,
  localStamp,
  peerLabel,
  refusalText,
  roundTrip,
  scenarioStepText,
  signatureNote,
  utcStamp,
  validityBadge,
  verificationBadge,
} from '../../web/js/format.js';
import { headerPort, liveText } from '../../web/js/shell-model.js';

test('the validity badge counts every issue and lists the first 20 in its tooltip', () => {
  const errors = Array.from({ length: 25 }, (_, i) => ({ path: i ? `/head/f${i}` : '', message: `m${i}` }));
  const badge = validityBadge(errors);
  assert.equal(badge.text, '25 issues');
  assert.equal(badge.tone, 'bad');
  const lines = badge.title.split('\n');
  assert.equal(lines.length, 22);
  assert.equal(lines[0], '/: m0', 'the root path shows as /');
  assert.equal(lines[19], '/head/f19: m19');
  assert.deepEqual(lines.slice(20), ['', 'click to jump to the first']);
  assert.equal(validityBadge(errors.slice(0, 1)).text, '1 issue');
  assert.deepEqual(validityBadge([]), { text: 'valid', tone: 'ok', title: '' });
});

test('verification values map to their badges, unknown ones to "no key"', () => {
  const rows = [
    ['valid', 'signature ✓', 'ok'],
    ['invalid', 'signature ✗', 'bad'],
    ['unverified', 'unverified', 'warn'],
    ['no-key', 'no key', ''],
    ['self', 'signed by us', 'ok'],
    ['something-new', 'no key', ''],
    [undefined, 'no key', ''],
  ];
  for (const [value, text, tone] of rows) assert.deepEqual(verificationBadge(value), { text, tone }, String(value));
});

test('conformance verdicts map to badges; a frame without one, or an unknown one, shows none', () => {
  const rows = [
    ['conformant', 'schema ✓', 'ok'],
    ['nonconformant', 'schema ✗', 'bad'],
    ['unknown-schema', 'no schema', 'warn'],
    ['not-json', 'not JSON', 'bad'],
  ];
  for (const [value, text, tone] of rows) {
    const badge = conformanceBadge(value);
    assert.deepEqual([badge.text, badge.tone], [text, tone], value);
    assert.ok(badge.title, `${value} says what it means`);
  }
  for (const value of [undefined, '', 'something-new']) assert.equal(conformanceBadge(value), null, String(value));
});

test('a signature verdict explains its reason and carries the node\'s sentence', () => {
  const frame = (verification, reason, detail) => ({ verification, verification_reason: reason, verification_detail: detail });
  assert.deepEqual(signatureNote(frame('invalid', 'kid-mismatch', 'the token names kid 0a…, the stored key is 1b…')), {
    reason: 'kid-mismatch',
    meaning: 'the token names another kid than the stored key',
    detail: 'the token names kid 0a…, the stored key is 1b…',
    tone: 'bad',
  });
  assert.deepEqual(signatureNote(frame('no-key', 'never-had-key')), {
    reason: 'never-had-key',
    meaning: 'no key was ever known for this address',
    detail: '',
    tone: '',
  });
  assert.equal(signatureNote(frame('invalid', 'a-later-reason', 'x')).meaning, 'a-later-reason', 'an unknown code reads as itself');
  assert.equal(signatureNote(frame('valid')), null);
  assert.equal(verificationBadge('invalid', 'previous-key').title, 'it verifies with a key the peer had before');
});

test('peer labels, counts, header port and the live indicator', () => {
  assert.equal(peerLabel({ name: 'tmh', address: 'a:1' }), 'tmh');
  assert.equal(peerLabel({ address: 'a:1' }), 'a:1');
  assert.equal(peerLabel({}), 'unknown');
  assert.equal(peerLabel(undefined), 'unknown');
  assert.deepEqual([counted(0, 'peer'), counted(1, 'peer'), counted(2, 'peer')], ['0 peers', '1 peer', '2 peers']);
  assert.equal(headerPort({ port: '8443' }), ':8443');
  assert.equal(headerPort({ port: '' }), ':443');
  assert.deepEqual(
    ['live', 'reconnecting', 'offline'].map((state) => [liveText(state).text, liveText(state).tone]),
    [['live', ''], ['reconnecting…', 'off'], ['offline', 'off']],
  );
});

test('times show local date and time with the offset, today without the date in lists, UTC on hover', () => {
  const now = new Date('2026-12-16T20:00:00Z');
  const rows = [
    // [time, localStamp, listStamp, utcStamp]
    ['2026-12-16T08:05:09Z', '2026-12-16 09:05:09 +01:00', '09:05:09 +01:00', '2026-12-16 08:05:09 UTC'],
    ['2026-12-16T09:05:09.5+01:00', '2026-12-16 09:05:09 +01:00', '09:05:09 +01:00', '2026-12-16 08:05:09 UTC'],
    ['2026-12-15T23:30:00Z', '2026-12-16 00:30:00 +01:00', '00:30:00 +01:00', '2026-12-15 23:30:00 UTC'],
    ['2026-12-15T22:59:59Z', '2026-12-15 23:59:59 +01:00', '2026-12-15 23:59:59 +01:00', '2026-12-15 22:59:59 UTC'],
    ['2026-07-01T08:00:00Z', '2026-07-01 10:00:00 +02:00', '2026-07-01 10:00:00 +02:00', '2026-07-01 08:00:00 UTC'],
  ];
  for (const [ts, local, list, utc] of rows) {
    assert.deepEqual([localStamp(ts), listStamp(ts, now), utcStamp(ts)], [local, list, utc], ts);
  }
  assert.deepEqual(['0001-01-01T00:00:00Z', '', undefined, '2026-12-16T08:05:09Z'].map(isNever), [true, true, true, false]);
});

test('round trips read in ms, seconds or minutes', () => {
  const rows = [
    ['2026-12-16T08:00:00Z', '2026-12-16T08:00:00.85Z', '850 ms'],
    ['2026-12-16T08:00:00Z', '2026-12-16T09:00:02.4+01:00', '2.4 s'],
    ['2026-12-16T08:00:00Z', '2026-12-16T08:03:05Z', '3 min 5 s'],
  ];
  for (const [request, response, want] of rows) assert.equal(roundTrip(request, response), want, response);
});

test('a refusal names the first field that does not parse', () => {
  assert.equal(
    refusalText([{ path: '/parsed', message: 'invalid JSON: Unexpected end of JSON input' }, { path: '/x', message: 'invalid JSON: y' }]),
    'not sent: /parsed is invalid JSON: Unexpected end of JSON input — what would be signed is not what is shown',
  );
});

test('a scenario step reads as its scenario, label and outcome, with the failure when it failed', () => {
  const step = { scenario: 'ping caller', label: '2 the peer answers', outcome: 'passed' };
  assert.equal(scenarioStepText(step), 'scenario ping caller: 2 the peer answers passed');
  assert.equal(
    scenarioStepText({ ...step, outcome: 'failed', failure: 'no response within 1500 ms' }),
    'scenario ping caller: 2 the peer answers failed — no response within 1500 ms',
  );
});

// The page-free rules of the Compose view and the shell's formats.
process.env.TZ = 'Europe/Berlin';

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { filterEndpoints, validityBadge } from '../../web/js/compose.js';
import { headerPort, peerLabel, shortTime, stamp, verificationBadge } from '../../web/js/view.js';

test('the validity badge counts every error and lists the first 20 in its tooltip', () => {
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

test('the schema filter matches bases in any case and keeps the catalogue order', () => {
  const endpoints = ['archive_get', 'ping', 'parameters_get', 'status'].map((base) => ({ base }));
  assert.deepEqual(filterEndpoints(endpoints, '  GET ').map((e) => e.base), ['archive_get', 'parameters_get']);
  assert.deepEqual(filterEndpoints(endpoints, ''), endpoints);
  assert.deepEqual(filterEndpoints(endpoints, 'nothing'), []);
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

test('peer labels, header port and time formats', () => {
  assert.equal(peerLabel({ name: 'tmh', address: 'a:1' }), 'tmh');
  assert.equal(peerLabel({ address: 'a:1' }), 'a:1');
  assert.equal(peerLabel({}), 'unknown');
  assert.equal(peerLabel(undefined), 'unknown');
  assert.equal(headerPort({ port: '8443' }), ':8443');
  assert.equal(headerPort({ port: '' }), ':443');
  assert.equal(shortTime('2026-12-16T08:05:09Z'), '09:05:09', 'local time of day');
  assert.equal(stamp('2026-12-16T09:05:09.5+01:00'), '2026-12-16 08:05:09', 'UTC');
});

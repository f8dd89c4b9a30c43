// SPDX-License-Identifier: Apache-2.0

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';

import { pretty } from '../../web/js/json-text.js';
import { clone, debounce, uuid } from '../../web/js/util.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('debounce calls once, after the quiet delay, with the last arguments', async () => {
  const calls = [];
  const fn = debounce((...args) => calls.push(args), 30);
  fn(1);
  fn(2);
  await sleep(10);
  fn(3, 'last');
  await sleep(15);
  assert.deepEqual(calls, [], 'fired before the delay passed without a call');
  await sleep(40);
  assert.deepEqual(calls, [[3, 'last']]);
  fn(4);
  await sleep(50);
  assert.deepEqual(calls, [[3, 'last'], [4]], 'a later burst fires again');
});

test('clone copies deeply and keeps undefined', () => {
  const original = { a: [1, { b: 'x' }], c: null };
  const copy = clone(original);
  assert.deepEqual(copy, original);
  copy.a[1].b = 'changed';
  assert.equal(original.a[1].b, 'x');
  assert.equal(clone(undefined), undefined);
});

test('uuid gives version-4 UUIDs, also from random bytes alone', () => {
  const v4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  const bytesOnly = { getRandomValues: (array) => webcrypto.getRandomValues(array) };
  const seen = new Set();
  for (let i = 0; i < 50; i++) {
    for (const id of [uuid(webcrypto), uuid(bytesOnly)]) {
      assert.match(id, v4);
      seen.add(id);
    }
  }
  assert.equal(seen.size, 100);
});

test('uuid from all-ones bytes still sets the version and variant bits', () => {
  const ones = { getRandomValues: (array) => array.fill(0xff) };
  assert.equal(uuid(ones), 'ffffffff-ffff-4fff-bfff-ffffffffffff');
});

test('pretty indents by two spaces', () => {
  assert.equal(pretty({ a: [1] }), '{\n  "a": [\n    1\n  ]\n}');
});

// SPDX-License-Identifier: Apache-2.0

// The console's Compose path in Chromium against two real nodes on
// loopback: A serves the console, B receives what A's console sends.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { artifactDir, setUp } from './harness.mjs';

let nodeA;
let nodeB;
let consolePage;
let pageErrors;
let close;

before(async () => {
  ({ nodeA, nodeB, consoleA: consolePage, pageErrors, close } = await setUp({ consoles: ['A'] }));
});

after(() => close?.());

test('the console starts on Compose with ping and shows the node in the header', async () => {
  const { body: identity } = await nodeA.api('/api/identity');
  assert.equal(await consolePage.nodeLabel.textContent(), identity.label);
  assert.equal(await consolePage.page.locator('#hdr-port').textContent(), ':' + nodeA.port);
  assert.equal(await consolePage.page.locator('#hdr-key').textContent(), `ES384 · ${identity.short_kid}`);
  assert.equal(await consolePage.page.locator('#jwt-kid').textContent(), 'kid ' + identity.short_kid);
  assert.equal(await consolePage.sendTarget.inputValue(), identity.default_peer);
  assert.equal(await consolePage.formTitle.textContent(), 'ping_request.json');
  assert.match(await consolePage.schemaEntry('ping').getAttribute('class'), /selected/);
  assert.equal((await consolePage.listedBases()).length, 28);
  assert.equal(await consolePage.page.locator('#conn-state').textContent(), 'live');
});

test("Compose builds ping's form from its schema, empty and marked", async () => {
  for (const names of [['qarv'], ['head', 'record_type'], ['head', 'record_udt'], ['head', 'record_pagination'], ['record', 'ping']]) {
    assert.equal(await consolePage.input(...names).count(), 1, names.join('/'));
  }
  assert.equal(await consolePage.input('head', 'record_udt').getAttribute('type'), 'datetime-local');
  const composed = await consolePage.composed();
  assert.deepEqual(Object.keys(composed), ['qarv', 'head', 'record', 'participants', 'references']);
  assert.equal(composed.head.record_pagination, 0);
  assert.match(await consolePage.validBadge.textContent(), /^\d+ issues$/);
  assert.equal(await consolePage.fieldError('head', 'record_pagination').textContent(), 'less than minimum 1');
});

test('typing marks and clears errors', async () => {
  const origin = ['head', 'origin_type'];
  assert.equal(await consolePage.fieldError(...origin).textContent(), 'shorter than minLength 3', 'empty at first');
  await consolePage.type(origin, 'cs');
  await consolePage.waitForFieldError(origin, 'shorter than minLength 3 · must be upper-case letters A–Z only');
  assert.equal(
    await consolePage.fieldError(...origin).getAttribute('title'),
    'shorter than minLength 3\ndoes not match pattern ^[A-Z]*$',
    "the validator's own words on hover",
  );
  await consolePage.type(origin, 'CSU');
  await consolePage.waitForFieldError(origin, null);
  assert.doesNotMatch(await consolePage.input(...origin).getAttribute('class'), /f-invalid/);
  assert.equal((await consolePage.composed()).head.origin_type, 'CSU');
});

test('the issue badge jumps to the first field in error', async () => {
  await consolePage.type(['qarv'], 'not a url');
  await consolePage.page.waitForFunction(() => document.querySelector('[data-name="qarv"] .f-invalid'));
  await consolePage.validBadge.click();
  const focused = await consolePage.page.evaluate(() => document.activeElement.closest('.field').dataset.name);
  assert.equal(focused, 'qarv');
  await consolePage.type(['qarv'], 'https://qarv.example/schema/1.3.0/');
});

test('drafts survive switching schemas, and the filter ignores case', async () => {
  await consolePage.type(['record', 'ping'], 'kept across schemas');
  await consolePage.selectSchema('status');
  assert.equal(await consolePage.input('record', 'status_reference_id').inputValue(), '');
  await consolePage.filterSchemas('PIN');
  assert.deepEqual(await consolePage.listedBases(), ['ping']);
  assert.ok(await consolePage.hasDraftDot('ping'), 'ping carries the draft dot');
  await consolePage.selectSchema('ping');
  await consolePage.filterSchemas('');
  assert.equal(await consolePage.input('record', 'ping').inputValue(), 'kept across schemas');
  assert.equal(await consolePage.input('head', 'origin_type').inputValue(), 'CSU');
  assert.equal(await consolePage.hasDraftDot('status'), false);

  await consolePage.reset();
  assert.equal(await consolePage.input('record', 'ping').inputValue(), '');
  assert.equal(await consolePage.hasDraftDot('ping'), false);
  assert.equal(await consolePage.toast(), 'draft for ping discarded');
});

test('a record saved is listed and loads back', async () => {
  assert.deepEqual(await consolePage.listedRecords(), ['example']);
  await consolePage.pickRecord('example');
  await consolePage.waitForBadge('valid');
  await consolePage.type(['record', 'ping'], 'tuned for the lab');
  await consolePage.waitForBadge('valid');
  await consolePage.saveRecordAs('lab ping');
  assert.equal(await consolePage.toast(), 'saved ping_request/lab ping');

  const { body: stored } = await nodeA.api('/api/records/ping_request/lab%20ping');
  assert.equal(stored.record.ping, 'tuned for the lab');

  await consolePage.reset();
  assert.deepEqual((await consolePage.listedRecords()).sort(), ['example', 'lab ping']);
  await consolePage.pickRecord('lab ping');
  assert.equal(await consolePage.input('record', 'ping').inputValue(), 'tuned for the lab');
  assert.deepEqual(await consolePage.composed(), stored);
});

test('the records bar refuses bad names, warns before overwriting and closes on Escape or a second click', async () => {
  await consolePage.clickSave();
  const rule = 'letters, digits, space, dot, underscore and dash only';
  for (const name of ['x'.repeat(65), '.hidden', 'a/b']) {
    assert.deepEqual(await consolePage.tryRecordName(name), { status: rule, enabled: false }, name);
  }
  assert.deepEqual(await consolePage.tryRecordName('example'), { status: 'overwrites the shipped example', enabled: true });
  assert.deepEqual(await consolePage.tryRecordName('lab ping'), { status: 'overwrites lab ping', enabled: true });
  await consolePage.pressEscape();
  assert.equal(await consolePage.recordPanel.isVisible(), false);
  await consolePage.clickLoad();
  assert.equal(await consolePage.recordPanel.isVisible(), true);
  await consolePage.clickLoad();
  assert.equal(await consolePage.recordPanel.isVisible(), false);
});

test('Sign & Send delivers to the second node', async () => {
  await consolePage.type(['record', 'ping'], 'hello from the console');
  assert.equal(await consolePage.send(''), 'enter a target host:port');

  const status = await consolePage.send(nodeB.address);
  assert.match(status, /^✓ 202 accepted · frame f-\S+$/);
  const message = await consolePage.composed();
  assert.equal(message.record.ping, 'hello from the console', 'the last keystroke went out');
  assert.match(await consolePage.tokenText.textContent(), /^[\w-]+\.[\w-]+\.[\w-]+$/);

  const { body: received } = await nodeB.api('/api/frames?direction=received');
  assert.equal(received.frames.length, 1);
  const { body: detail } = await nodeB.api('/api/frames/' + encodeURIComponent(received.frames[0].id));
  assert.equal(detail.frame.record_type, 'ping');
  assert.deepEqual(detail.frame.payload, message);
  assert.equal(detail.frame.jwt, await consolePage.tokenText.textContent());
});

test('a frame arriving while another view is open toasts and counts in the Inbox, live', async () => {
  await consolePage.showView('peers');
  assert.equal(await consolePage.inboxCount(), 0);
  const { body: example } = await nodeB.api('/api/example/ping_request');
  const { status, body } = await nodeB.api('/api/send', {
    method: 'POST',
    body: JSON.stringify({ peer: nodeA.address, message: example }),
  });
  assert.equal(status, 200, JSON.stringify(body));
  await consolePage.page.waitForFunction(() => document.getElementById('inbox-count').textContent === '1');
  assert.equal(await consolePage.inboxCount(), 1);
  assert.equal(await consolePage.page.locator('#rail-foot').textContent(), 'frames 2', 'the sent and the received frame');
  // The toast comes with the batch of events, which may follow the count.
  await consolePage.page.waitForFunction(() => /^received ping request from \S+/.test(document.getElementById('toast').textContent));
  await consolePage.showView('compose');
});

test('screenshots of Compose in light and dark', async () => {
  mkdirSync(artifactDir, { recursive: true });
  for (const scheme of ['light', 'dark']) {
    await consolePage.screenshot(join(artifactDir, `compose-${scheme}.png`), scheme);
  }
});

test('the console raised no error in the page', () => {
  assert.deepEqual(pageErrors, [[]]);
});

// SPDX-License-Identifier: Apache-2.0

// Frames as large as the node accepts, opened in the console: a request
// whose token fills the 1 MiB body limit, and the worst shape for the JSON
// colouring, a 1 MiB array of single digits, which the sender records and
// the receiver records as a body it could not read.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { setUp } from './harness.mjs';

const kBodyLimit = 1 << 20;

let nodeA;
let nodeB;
let consoleA;
let consoleB;
let pageErrors;
let close;

before(async () => {
  ({ nodeA, nodeB, consoleA, consoleB, pageErrors, close } = await setUp({ consoles: ['A', 'B'] }));
});

after(() => close?.());

/** The shipped measurement_change request with an empty list of readings. */
async function readingsRequest(node) {
  const { body: message } = await node.api('/api/example/measurement_change_request');
  message.record.readings = [];
  return message;
}

const digits = (count) => Array.from({ length: count }, (_, i) => i % 10);

/** Compares long texts without printing them: a failure names where they part. */
function assertSameText(actual, expected, what) {
  if (actual === expected) return;
  let at = 0;
  while (at < actual.length && actual[at] === expected[at]) at++;
  assert.fail(`${what}: ${actual.length} characters against ${expected.length}, parting at ${at}: ` +
    JSON.stringify(actual.slice(at, at + 40)) + ' against ' + JSON.stringify(expected.slice(at, at + 40)));
}

const send = (node, peer, message) =>
  node.api('/api/send', { method: 'POST', body: JSON.stringify({ peer, message }) });

test('a request whose token fills the body limit opens, is coloured as it scrolls, and can be answered', async () => {
  // base64url makes four bytes of three; header and signature take a few hundred more.
  const message = await readingsRequest(nodeB);
  const room = Math.floor(((kBodyLimit - 400) * 3) / 4) - JSON.stringify(message).length;
  message.record.readings = digits(Math.floor(room / 2));
  const { body: sent } = await send(nodeB, nodeA.address, message);
  assert.equal(sent.ok, true, sent.error);
  assert.ok(sent.jwt.length > 0.99 * kBodyLimit && sent.jwt.length <= kBodyLimit, String(sent.jwt.length));

  await consoleA.showView('inbox');
  await consoleA.waitForFrames('inbox', 1);
  const [entry] = await consoleA.frames('inbox');
  await consoleA.openFrame('inbox', entry.id);
  const body = consoleA.detail('inbox').locator('.tab-body');
  assertSameText(await consoleA.tabText('inbox'), JSON.stringify(message, null, 2), 'payload');
  assert.ok((await body.locator('.code-block').first().locator('.j-key').count()) > 0, 'the first screen is coloured');
  const last = body.locator('.code-block').last();
  assert.equal(await last.locator('.j-num').count(), 0, 'blocks out of sight stay plain');
  await body.evaluate((pre) => (pre.scrollTop = pre.scrollHeight));
  await last.locator('.j-num').first().waitFor();

  const { body: detail } = await nodeA.api('/api/frames/' + entry.id);
  const header = detail.jwt_header;
  // Under why the signature is unchecked: A holds no key of B.
  const unchecked = `Signaturenever-had-keyno key was ever known for this addressno key was ever known for localhost:${nodeB.port}`;
  assertSameText(await consoleA.tab('inbox', 'JWT'), unchecked + `alg ES384 · typ ${header.typ} · kid ${header.kid} · 96-byte signature` + sent.jwt, 'token');
  assert.deepEqual(JSON.parse(await consoleA.tab('inbox', 'Header')), header);

  await consoleA.waitForReply();
  assert.match(await consoleA.sendReply(), /^✓ 202 accepted · frame f-\S+$/);
  const { body: sentByB } = await nodeB.api('/api/frames?direction=sent');
  assert.ok(sentByB.frames.find((f) => f.id === sent.frame.id).answered_by, 'the request is answered');
});

test('a 1 MiB array of single digits opens where it was sent, and as raw text where it was refused', async () => {
  const message = await readingsRequest(nodeA);
  const room = kBodyLimit - JSON.stringify({ peer: nodeB.address, message }).length;
  message.record.readings = digits(Math.floor(room / 2));
  const { status, body: sent } = await send(nodeA, nodeB.address, message);
  assert.equal(status, 200, JSON.stringify(sent).slice(0, 200));
  assert.equal(sent.ok, false, 'the token is over the receiver\'s body limit');

  await consoleA.showView('sent');
  await consoleA.waitForFrame('sent', sent.frame.id, () => true);
  await consoleA.openFrame('sent', sent.frame.id);
  assertSameText(await consoleA.tabText('sent'), JSON.stringify(message, null, 2), 'payload');

  // The receiver kept what it read of the body: no token, no JSON, so plain.
  await consoleB.showView('inbox');
  const { body: received } = await nodeB.api('/api/frames?direction=received');
  const refused = received.frames.find((f) => f.verification === 'invalid');
  await consoleB.waitForFrame('inbox', refused.id, () => true);
  await consoleB.openFrame('inbox', refused.id);
  const raw = consoleB.detail('inbox').locator('.tab-body');
  assertSameText(await consoleB.tabText('inbox'), sent.jwt.slice(0, kBodyLimit), 'raw body');
  assert.equal(await raw.locator('span').count(), 0);
  assert.match(await raw.getAttribute('class'), /\bwrap\b/);
});

test('neither console raised an error in its page', () => {
  assert.deepEqual(pageErrors, [[], []]);
});

// SPDX-License-Identifier: Apache-2.0

// A frame's verdicts in Chromium between two real nodes: node A sends B a
// conformant and a nonconformant ping; B's console shows both verdicts,
// lists the schema errors, marks each in the payload (up to a megabyte),
// filters by verdict, explains why a signature fails, and keeps each peer's
// key history with a warning when a key is replaced.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { artifactDir, setUp } from './harness.mjs';

const kBodyLimit = 1 << 20;

let nodeA;
let nodeB;
let consoleA;
let consoleB;
let pageErrors;
let close;
let identityA;
let identityB;
let nonconformantId;

const send = (node, peer, message) => node.api('/api/send', { method: 'POST', body: JSON.stringify({ peer, message }) });

before(async () => {
  ({ nodeA, nodeB, consoleA, consoleB, pageErrors, close } = await setUp({ consoles: ['A', 'B'] }));
  identityA = (await nodeA.api('/api/identity')).body;
  identityB = (await nodeB.api('/api/identity')).body;
  const { body: ping } = await nodeA.api('/api/example/ping_request');
  const conformant = await send(nodeA, nodeB.address, ping);
  assert.equal(conformant.body.frame.conformance, 'conformant', JSON.stringify(conformant.body.frame));
  const broken = structuredClone(ping);
  broken.head.error_code = 'zz';
  broken.record.ping = 42;
  const { body } = await send(nodeA, nodeB.address, broken);
  assert.equal(body.ok, true, body.error);
  const { body: received } = await nodeB.api('/api/frames?direction=received&conformance=nonconformant');
  nonconformantId = received.frames[0].id;
});

after(() => close?.());

const addressA = () => 'localhost:' + nodeA.port;

test('a nonconformant frame shows both verdicts and lists its errors; picking one marks its member in the payload', async () => {
  await consoleB.showView('inbox');
  await consoleB.waitForFrames('inbox', 2);
  const rows = await consoleB.frames('inbox');
  assert.deepEqual(
    rows.map((row) => [row.id === nonconformantId, row.badges]),
    [
      [true, ['no key', 'schema ✗']],
      [false, ['no key']],
    ],
    'a list row names the schema verdict only when it is bad',
  );

  await consoleB.openFrame('inbox', nonconformantId);
  assert.deepEqual(await consoleB.metaBadges('inbox'), ['no key', 'schema ✗']);
  assert.deepEqual(await consoleB.frameVerdicts('inbox'), {
    signature: `never-had-keyno key was ever known for this addressno key was ever known for ${addressA()}`,
    schema: '2 schema errors',
    errors: [
      ['/head/error_code', 'pattern', 'must match pattern "^[0-9A-F]{6}$"'],
      ['/record/ping', 'type', 'must be null or string'],
    ],
  });

  await consoleB.pickSchemaError('inbox', '/record/ping');
  assert.deepEqual(await consoleB.markedPayload('inbox'), { text: '"ping": 42', inView: true });

  // From another tab, a pick shows the Payload again, with only the new mark.
  const jwt = await consoleB.tab('inbox', 'JWT');
  assert.ok(jwt.startsWith('Signaturenever-had-key'), 'the token view says why the signature is unchecked: ' + jwt.slice(0, 80));
  await consoleB.pickSchemaError('inbox', '/head/error_code');
  assert.deepEqual(await consoleB.markedPayload('inbox'), { text: '"error_code": "zz"', inView: true });
  assert.equal(await consoleB.detail('inbox').locator('.schema-error.selected').getAttribute('data-path'), '/head/error_code');
});

test('Inbox and Sent filter by schema verdict', async () => {
  const rows = [
    ['nonconformant', 1, '1 frame (filtered)'],
    ['conformant', 1, '1 frame (filtered)'],
    ['not-json', 0, '0 frames (filtered)'],
    ['', 2, '2 frames'],
  ];
  for (const [verdict, count, total] of rows) {
    await consoleB.filterConformance('inbox', verdict);
    await consoleB.waitForFrames('inbox', count);
    assert.equal(await consoleB.page.locator('#inbox-total').textContent(), total, verdict);
  }
  await consoleB.filterConformance('inbox', 'not-json');
  assert.equal(await consoleB.page.locator('#inbox-list .placeholder').textContent(), 'no frames with this schema verdict');
  await consoleB.filterConformance('inbox', '');

  await consoleA.showView('sent');
  await consoleA.waitForFrames('sent', 2);
  await consoleA.filterConformance('sent', 'nonconformant');
  await consoleA.waitForFrames('sent', 1);
  const [sent] = await consoleA.frames('sent');
  assert.deepEqual(sent.badges, ['signed by us', 'schema ✗', '202']);
});

test('the key history grows with each key, and a key that replaces another is a warning to acknowledge', async () => {
  const name = identityA.label;
  await consoleB.showView('peers');
  await consoleB.waitForPeerRow(addressA());
  await consoleB.selectPeer(name);
  assert.deepEqual(await consoleB.keyHistory(), [], 'no key yet');

  await consoleB.peerAction('Fetch from peer', 'fetched the key of ' + name);
  assert.equal(await consoleB.keyChangeWarning(), null, 'a first key replaces nothing');
  assert.deepEqual(await consoleB.keyHistory(), [[identityA.kid + 'current', 'fetched from the peer', true]]);

  // Another key for the same peer: B's own, as if A had been set up anew.
  await consoleB.fillPeer({ key: identityB.public_key_pem });
  await consoleB.peerAction('Save', 'peer saved — stored frames re-verified');
  assert.equal(
    await consoleB.keyChangeWarning(),
    `The key of ${name} changed from ${identityA.kid} to ${identityB.kid}. ` +
      'Frames signed with the old key no longer verify: make sure the peer really has a new key.',
  );
  assert.deepEqual(await consoleB.keyHistory(), [
    [identityA.kid, 'fetched from the peer', false],
    [identityB.kid + 'current', 'saved here', true],
  ]);
  // The warning stays while the person looks elsewhere, until acknowledged.
  await consoleB.addPeer();
  await consoleB.selectPeer(name);
  assert.notEqual(await consoleB.keyChangeWarning(), null);
  mkdirSync(artifactDir, { recursive: true });
  for (const scheme of ['light', 'dark']) {
    await consoleB.screenshot(join(artifactDir, `peers-key-change-${scheme}.png`), scheme);
  }
  await consoleB.acknowledgeKeyChange();
  assert.equal(await consoleB.keyChangeWarning(), null);
});

test('a signature that fails says why, in the detail and the token view', async () => {
  await consoleB.showView('inbox');
  await consoleB.waitForFrame('inbox', nonconformantId, (row) => row.badges[0] === 'signature ✗');
  await consoleB.openFrame('inbox', nonconformantId);
  const badge = consoleB.detail('inbox').locator('.detail-meta .badge').first();
  assert.equal(await badge.textContent(), 'signature ✗');
  // A's frames verify with the key the peer had before B's replaced it.
  assert.equal(await badge.getAttribute('title'), 'it verifies with a key the peer had before');
  const { signature } = await consoleB.frameVerdicts('inbox');
  assert.ok(signature.startsWith('previous-keyit verifies with a key the peer had before'), signature);
  assert.ok(signature.includes(identityA.kid) && signature.includes(identityB.kid), 'the node names both kids: ' + signature);
  assert.ok((await consoleB.tab('inbox', 'JWT')).startsWith('Signature' + signature));

  await consoleB.pickSchemaError('inbox', '/record/ping');
  mkdirSync(artifactDir, { recursive: true });
  for (const scheme of ['light', 'dark']) {
    await consoleB.screenshot(join(artifactDir, `nonconformant-detail-${scheme}.png`), scheme);
  }
  await consoleB.page.emulateMedia({ colorScheme: 'light' });

  // The key the peer really has, fetched again, is a change back.
  await consoleB.showView('peers');
  await consoleB.selectPeer(identityA.label);
  await consoleB.peerAction('Fetch from peer', 'fetched the key of ' + identityA.label);
  assert.match(await consoleB.keyChangeWarning(), new RegExp(`changed from ${identityB.kid} to ${identityA.kid}\\.`));
  await consoleB.acknowledgeKeyChange();
});

test('an error at the end of a 1 MiB payload is scrolled to and marked', async () => {
  const { body: ping } = await nodeA.api('/api/example/ping_request');
  // A filler that conforms (the record takes other members), then the
  // member that does not, last in the text.
  ping.record = { filler: [], ping: 42 };
  const room = Math.floor(((kBodyLimit - 400) * 3) / 4) - JSON.stringify(ping).length;
  ping.record.filler = Array.from({ length: Math.floor(room / 2) }, (_, i) => i % 10);
  const { body: sent } = await send(nodeA, nodeB.address, ping);
  assert.equal(sent.ok, true, sent.error);
  assert.equal(sent.frame.conformance, 'nonconformant');

  await consoleB.showView('inbox');
  const { body: received } = await nodeB.api('/api/frames?direction=received&limit=1');
  const id = received.frames[0].id;
  await consoleB.waitForFrame('inbox', id, () => true);
  await consoleB.openFrame('inbox', id);
  // Picked before the text has filled in: it is drawn as far as the mark.
  await consoleB.pickSchemaError('inbox', '/record/ping');
  assert.deepEqual(await consoleB.markedPayload('inbox'), { text: '"ping": 42', inView: true });
  const text = await consoleB.tabText('inbox');
  assert.equal(text, JSON.stringify(ping, null, 2), 'the whole payload, once filled in');

  // A tab left while the payload fills in shows only its own text.
  await consoleB.openFrame('inbox', id);
  const jwt = await consoleB.tab('inbox', 'JWT');
  await consoleB.page.waitForTimeout(300);
  assert.equal(await consoleB.tabText('inbox'), jwt);
  assert.ok(jwt.endsWith(sent.jwt), 'the token, and nothing of the payload after it');
});

test('neither console raised an error in its page', () => {
  assert.deepEqual(pageErrors, [[], []]);
});

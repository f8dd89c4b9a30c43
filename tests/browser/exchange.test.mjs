// SPDX-License-Identifier: Apache-2.0

// A whole exchange between two real nodes on loopback, run from their
// consoles in Chromium as one story: A sends pings, B reads and answers one,
// A sees its request answered, B fetches A's key and the signatures check
// out; then the Log, Peers and Identity views of the same nodes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { artifactDir, printIdentity, setUp } from './harness.mjs';

let nodeA;
let nodeB;
/** A's console and B's console, side by side in one browser. */
let consoleA;
let consoleB;
let pageErrors;
let close;
let identityA;
/** The two pings A sent, as B received them: [first, second]. */
let pings;

before(async () => {
  ({ nodeA, nodeB, consoleA, consoleB, pageErrors, close } = await setUp({ consoles: ['A', 'B'] }));
  identityA = (await nodeA.api('/api/identity')).body;
});

after(() => close?.());

const addressA = () => 'localhost:' + nodeA.port;

test("A's pings reach B's Inbox live, unread and without key", async () => {
  await consoleB.showView('inbox');
  await consoleB.page.waitForFunction(() => document.getElementById('inbox-list').textContent === 'no frames yet');

  await consoleA.clickLoad();
  await consoleA.pickRecord('example');
  // Two requests with heads of their own, so each response finds its own.
  for (const [pagination, text] of [['101', 'are you there?'], ['102', 'still there?']]) {
    await consoleA.type(['head', 'record_pagination'], pagination);
    await consoleA.type(['record', 'ping'], text);
    assert.match(await consoleA.send(nodeB.address), /^✓ 202 accepted · frame f-/);
  }

  await consoleB.waitForFrames('inbox', 2);
  const { body: listed } = await nodeB.api('/api/frames?direction=received');
  pings = listed.frames.map((f) => f.id).reverse();
  const entries = await consoleB.frames('inbox');
  assert.deepEqual(entries.map((e) => e.id), [pings[1], pings[0]], 'newest first');
  for (const entry of entries) {
    assert.equal(entry.unread, true);
    assert.equal(entry.type, 'ping');
    assert.deepEqual(entry.badges, ['no key']);
    assert.deepEqual(entry.links, []);
  }
  assert.equal(entries[1].who, 'from ' + addressA(), 'a sender unknown at the time shows its address');
  await consoleB.waitForInboxCount(2);
  assert.equal(await consoleB.page.locator('#inbox-total').textContent(), '2 frames');
  const [any, peer] = await consoleB.peerFilter('inbox');
  assert.deepEqual(any, ['any', '1 peer', '2']);
  assert.equal(peer[2], '2 · 2 new');
});

test('B opens the first ping: it turns read, shows its token, and a reply is seeded', async () => {
  await consoleB.openFrame('inbox', pings[0]);
  await consoleB.waitForFrame('inbox', pings[0], (e) => e.unread === false && e.selected);
  await consoleB.waitForInboxCount(1);
  const detail = consoleB.detail('inbox');
  assert.equal(await detail.locator('.detail-title').textContent(), 'ping_request');
  assert.match(await detail.locator('.detail-meta').textContent(), new RegExp(`^from CSU / E:DE\\*PID\\*E10001· via ${addressA()}· \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d\\d:\\d\\dno keyschema ✓$`));

  const { body: request } = await nodeB.api('/api/frames/' + pings[0]);
  assert.equal(JSON.parse(await consoleB.tab('inbox', 'Payload')).record.ping, 'are you there?');
  const token = await consoleB.tab('inbox', 'JWT');
  // Under why the signature is unchecked: B holds no key of A yet.
  const unchecked = `Signaturenever-had-keyno key was ever known for this addressno key was ever known for ${addressA()}`;
  assert.equal(token, unchecked + `alg ES384 · typ ${request.jwt_header.typ} · kid ${identityA.kid} · 96-byte signature` + request.frame.jwt);
  assert.deepEqual(JSON.parse(await consoleB.tab('inbox', 'Header')), request.jwt_header);
  const transport = JSON.parse(await consoleB.tab('inbox', 'Transport'));
  assert.deepEqual([transport.id, transport.in_reply_to, transport.answered_by], [pings[0], null, null]);

  await consoleB.waitForReply();
  assert.equal(await consoleB.reply.locator('h3').textContent(), 'Reply — ping_response');
  assert.deepEqual(await consoleB.replyBadges(), ['valid']);
  assert.match(await consoleB.reply.locator('.note').textContent(), /^Prefilled from the request/);
  const head = request.frame.payload.head;
  assert.equal(await consoleB.replyInput('head', 'record_pagination').inputValue(), String(head.record_pagination + 1));
  assert.equal(await consoleB.replyInput('head', 'origin_id').inputValue(), head.target_id);
  assert.equal(await consoleB.replyInput('head', 'target_id').inputValue(), head.origin_id);
  assert.equal(await consoleB.reply.locator('#reply-target').inputValue(), addressA());
  assert.equal(await consoleB.reply.locator('.send-status').textContent(), 'return address advertised by the sender — editable');
});

test('a typed reply survives opening the other ping, marked "draft kept"', async () => {
  await consoleB.typeReply(['record', 'ping'], 'here, and listening');
  await consoleB.openFrame('inbox', pings[1]);
  await consoleB.waitForReply();
  assert.deepEqual(await consoleB.replyBadges(), ['valid'], 'the other ping has no draft');
  assert.equal(await consoleB.replyInput('record', 'ping').inputValue(), 'Yes, here.', "seeded from the response's example");
  await consoleB.typeReply(['record', 'ping'], 'typed, then thrown away');
  await consoleB.reply.getByRole('button', { name: 'Reset reply' }).click();
  await consoleB.waitForToast('reply draft discarded — reseeded from the request');
  await consoleB.waitForReply();
  assert.equal(await consoleB.replyInput('record', 'ping').inputValue(), 'Yes, here.');
  assert.deepEqual(await consoleB.replyBadges(), ['valid']);

  await consoleB.openFrame('inbox', pings[0]);
  await consoleB.waitForReply();
  assert.deepEqual(await consoleB.replyBadges(), ['draft kept', 'valid']);
  assert.equal(await consoleB.replyInput('record', 'ping').inputValue(), 'here, and listening');
  assert.match(await consoleB.reply.locator('.note').textContent(), /^Your unsent draft for this frame/);
});

test("B's reply answers the request, and A's Sent view shows it answered", async () => {
  const status = await consoleB.sendReply();
  assert.match(status, /^✓ 202 accepted · frame f-\S+$/);
  await consoleB.waitForToast('response sent to ' + addressA());

  // What B signed: the request's head as written, the parties swapped.
  const responseId = status.split('frame ')[1];
  const { body: sent } = await nodeB.api('/api/frames/' + responseId);
  const { body: request } = await nodeB.api('/api/frames/' + pings[0]);
  const reply = sent.frame.payload;
  assert.equal(sent.frame.in_reply_to, pings[0]);
  assert.deepEqual(reply.references[0].head, request.frame.payload.head);
  assert.equal(reply.head.record_pagination, request.frame.payload.head.record_pagination + 1);
  assert.equal(reply.head.origin_type, request.frame.payload.head.target_type);
  assert.equal(reply.record.ping, 'here, and listening');
  await consoleB.waitForFrame('inbox', pings[0], (e) => e.badges.includes('answered') && e.links.length === 0);

  await consoleA.showView('sent');
  await consoleA.waitForFrames('sent', 2);
  const [second, first] = await consoleA.frames('sent');
  assert.deepEqual(first.links, ['↳ answered']);
  assert.deepEqual(second.links, ['↳ awaiting response']);
  assert.deepEqual(first.badges, ['signed by us', '202']);
  assert.equal(await consoleA.page.locator('#sent-count').textContent(), '2');

  // Narrowed to B's address, then back to any.
  const [, toB] = await consoleA.peerFilter('sent');
  await consoleA.filterFrames('sent', nodeB.address);
  assert.equal(await consoleA.page.locator('#sent-total').textContent(), '2 frames (filtered)');
  assert.equal(await consoleA.page.locator('#sent-peer-badge').textContent(), toB[0]);
  await consoleA.filterFrames('sent', '');
  assert.equal(await consoleA.page.locator('#sent-total').textContent(), '2 frames');

  await consoleA.showView('inbox');
  await consoleA.waitForFrames('inbox', 1);
  const [response] = await consoleA.frames('inbox');
  assert.deepEqual(response.links, ['↳ answers an earlier request']);
  await consoleA.openFrame('inbox', response.id);
  assert.equal(
    await consoleA.detail('inbox').locator('.note').textContent(),
    'This response answers a request you sent — see the Sent view for the pair.',
  );
  assert.equal(await consoleA.reply.count(), 0, 'a response gets no reply form');
});

test("B fetches A's key from the Peers view and A's frames turn \"signature ✓\"", async () => {
  await consoleB.showView('peers');
  const [name, , key] = await consoleB.waitForPeerRow(addressA());
  assert.equal(key, '— none');
  assert.equal((await consoleB.peerRows()).length, 1);

  await consoleB.selectPeer(name);
  assert.deepEqual(await consoleB.peerCard(), {
    title: name,
    name,
    address: addressA(),
    key: '',
    keyState: 'no key — frames stay unverified',
  });
  await consoleB.peerAction('Fetch from peer', 'fetched the key of ' + identityA.label);
  const card = await consoleB.peerCard();
  assert.equal(card.key.trim(), identityA.public_key_pem.trim());
  assert.equal(card.keyState, 'key present — frames from this peer are verified');
  assert.equal((await consoleB.peerRows())[0][2], '✓ ' + identityA.short_kid);

  await consoleB.showView('inbox');
  for (const id of pings) await consoleB.waitForFrame('inbox', id, (e) => e.badges[0] === 'signature ✓');
  await consoleB.detail('inbox').getByRole('button', { name: 'Re-verify' }).click();
  await consoleB.waitForToast('the signature matches the stored key');
});

test('the peer card: key state per keystroke, save with rename, fetch needs a name, forget', async () => {
  await consoleB.showView('peers');
  await consoleB.addPeer();
  assert.equal((await consoleB.peerCard()).title, 'New peer');
  assert.equal(await consoleB.page.evaluate(() => document.activeElement.id), 'peer-name');
  await consoleB.peerAction('Fetch from peer', 'save the peer first, then fetch its key');

  // Typed a key at a time: no PEM until the block closes, then a P-384 key.
  const pemA = identityA.public_key_pem.trim();
  await consoleB.typePeerKey(pemA.slice(0, 40));
  await consoleB.waitForKeyState('not a PEM public key');
  await consoleB.typePeerKey(pemA.slice(40));
  await consoleB.waitForKeyState('key present — frames from this peer are verified');
  await consoleB.fillPeer({ key: pemA.replace(/[A-Za-z0-9+/]{8}\n/, '\n') });
  await consoleB.waitForKeyState('not a P-384 public key');
  await consoleB.fillPeer({ key: readFileSync(join(nodeA.dataDir, 'qarv-cert.pem'), 'utf8') });
  await consoleB.waitForKeyState('key present — frames from this peer are verified');
  await consoleB.fillPeer({ key: '' });
  await consoleB.waitForKeyState('no key — frames stay unverified');

  await consoleB.fillPeer({ name: 'bench C', address: ' 127.0.0.1:9 ' });
  await consoleB.peerAction('Save', 'peer saved — stored frames re-verified');
  assert.deepEqual((await consoleB.peerRows()).find((r) => r[0] === 'bench C'), ['bench C', '127.0.0.1:9', '— none', '—']);

  await consoleB.fillPeer({ name: 'bench C2' });
  await consoleB.peerAction('Save', 'peer saved — stored frames re-verified');
  await consoleB.fillPeer({ name: 'bench C3' });
  await consoleB.peerAction('Save', 'peer saved — stored frames re-verified');
  const names = (await nodeB.api('/api/peers')).body.peers.map((p) => p.name);
  assert.ok(names.includes('bench C3') && !names.includes('bench C') && !names.includes('bench C2'), names.join(', '));
  assert.equal((await consoleB.peerCard()).title, 'bench C3');

  consoleB.acceptDialog('Forget peer bench C3 (127.0.0.1:9)? Frames from it stay, unverified.');
  await consoleB.peerAction('Forget', 'peer forgotten');
  assert.equal((await consoleB.peerRows()).length, 1);
  assert.deepEqual(await consoleB.peerCard(), { title: 'New peer', name: '', address: '', key: '', keyState: 'no key — frames stay unverified' });
});

test('the Log filters find the frames, and follow new ones live', async () => {
  await consoleB.showView('log');
  await consoleB.page.waitForFunction(() => document.getElementById('log-count').textContent === '3 of 3 frames');
  let log = await consoleB.logView();
  assert.deepEqual(log.peers, ['all peers', addressA()]);
  assert.deepEqual(log.lines.map((l) => l.slice(1)), [
    ['SENT', addressA(), 'ping response', '202'],
    ['RECV', addressA(), 'ping request', 'signature ✓'],
    ['RECV', addressA(), 'ping request', 'signature ✓'],
  ]);

  await consoleB.filterLog({ direction: 'sent' });
  assert.equal((await consoleB.logView()).count, '1 of 3 frames');
  await consoleB.filterLog({ direction: '', peer: addressA(), search: pings[0].toUpperCase() });
  log = await consoleB.logView();
  assert.deepEqual([log.count, log.lines[0][3]], ['1 of 3 frames', 'ping request']);
  await consoleB.filterLog({ search: 'nothing like this' });
  assert.deepEqual(await consoleB.logView().then((l) => [l.lines, l.count]), [[['no matching frames']], '0 of 3 frames']);

  await consoleB.filterLog({ peer: '', search: '' });
  const { body: example } = await nodeA.api('/api/example/status_request');
  const { status } = await nodeA.api('/api/send', { method: 'POST', body: JSON.stringify({ peer: nodeB.address, message: example }) });
  assert.equal(status, 200);
  await consoleB.page.waitForFunction(() => document.getElementById('log-count').textContent === '4 of 4 frames');
  await consoleB.filterLog({ search: 'STATUS' });
  assert.equal((await consoleB.logView()).lines.length, 1);
  assert.match(await consoleB.page.locator('#log-path').textContent(), /^appended to \S+qarv-frames\.jsonl — one JSON object per line, tailed here$/);
});

test('"Mark all read" clears the Inbox', async () => {
  await consoleB.showView('inbox');
  await consoleB.waitForFrames('inbox', 3);
  await consoleB.waitForInboxCount(1);
  await consoleB.page.locator('#mark-read').click();
  await consoleB.waitForToast('all marked read');
  await consoleB.waitForInboxCount(0);
  assert.deepEqual((await consoleB.frames('inbox')).map((e) => e.unread), [false, false, false]);
});

test('a request of a type without a response schema opens without a reply form', async () => {
  const message = { head: { record_type: 'weather', record_direction: 'request' }, record: {} };
  const { body } = await nodeA.api('/api/send', { method: 'POST', body: JSON.stringify({ peer: nodeB.address, message }) });
  assert.equal(body.ok, true, JSON.stringify(body));
  await consoleB.waitForFrames('inbox', 4);
  const [weather] = await consoleB.frames('inbox');
  assert.equal(weather.type, 'weather');
  await consoleB.openFrame('inbox', weather.id);
  assert.equal(await consoleB.detail('inbox').locator('.detail-title').textContent(), 'weather_request');
  assert.equal(await consoleB.reply.count(), 0);
  assert.equal(await consoleB.detail('inbox').locator('.note').count(), 0);
});

test('the Identity view shows what --print-identity prints', async () => {
  await consoleA.showView('identity');
  const shown = await consoleA.identityList();
  const printed = printIdentity(nodeA.dataDir);
  assert.equal(shown.Fingerprint, printed.fingerprint);
  assert.equal(shown['Key id'], printed.kid);
  assert.equal(shown.Node, printed.node);
  assert.equal(shown.Certificate, 'self-signed, valid to ' + printed.cert.match(/valid to (\d{4}-\d\d-\d\d)/)[1]);
  assert.equal(await consoleA.page.locator('#own-pubkey').textContent(), identityA.public_key_pem.trim());
  const files = await consoleA.page.locator('#identity-files dd').allTextContents();
  assert.equal(files[0], printed.key);
});

test('screenshots of every view in light and dark', async () => {
  mkdirSync(artifactDir, { recursive: true });
  await consoleB.showView('inbox');
  await consoleB.openFrame('inbox', pings[1]);
  await consoleB.waitForReply();
  await consoleA.showView('sent');
  await consoleA.openFrame('sent', (await consoleA.frames('sent'))[1].id);
  await consoleB.showView('peers');
  await consoleB.selectPeer((await consoleB.waitForPeerRow(addressA()))[0]);
  const shots = [
    [consoleB, 'inbox'],
    [consoleA, 'sent'],
    [consoleB, 'peers'],
    [consoleA, 'identity'],
    [consoleB, 'log'],
  ];
  for (const [consolePage, view] of shots) {
    await consolePage.showView(view);
    for (const scheme of ['light', 'dark']) {
      await consolePage.screenshot(join(artifactDir, `${view}-${scheme}.png`), scheme);
    }
  }
});

test('neither console raised an error in its page', () => {
  assert.deepEqual(pageErrors, [[], []]);
});

// SPDX-License-Identifier: Apache-2.0

// The Peers view in Chromium against two real nodes: B learns A from a
// frame, then renames it, lists a second peer at its address, and leaves
// and forgets cards, asking where something would be lost.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { setUp } from './harness.mjs';

let nodeA;
let nodeB;
let consoleB;
let pageErrors;
let close;
let identityA;
let addressA;

before(async () => {
  ({ nodeA, nodeB, consoleB, pageErrors, close } = await setUp({ consoles: ['B'] }));
  identityA = (await nodeA.api('/api/identity')).body;
  addressA = 'localhost:' + nodeA.port;
  const { body: example } = await nodeA.api('/api/example/ping_request');
  const { body } = await nodeA.api('/api/send', { method: 'POST', body: JSON.stringify({ peer: nodeB.address, message: example }) });
  assert.equal(body.ok, true, JSON.stringify(body));
});

after(() => close?.());

const storedPeers = async () => (await nodeB.api('/api/peers')).body.peers;

/** Presses a card button while the next dialog is answered; returns what it asked. */
async function pressAnswering(button, accept) {
  const asked = [];
  consoleB.page.once('dialog', async (dialog) => {
    asked.push(dialog.message());
    if (accept) await dialog.accept();
    else await dialog.dismiss();
  });
  await button.click();
  return asked;
}

const cardButton = (name) => consoleB.page.locator('.peer-card').getByRole('button', { name, exact: true });

test('renaming a peer keeps the node label it announced', async () => {
  await consoleB.showView('peers');
  const [name] = await consoleB.waitForPeerRow(addressA);
  assert.equal((await storedPeers())[0].node_id, identityA.label, 'learned from the frame');
  await consoleB.selectPeer(name);
  await consoleB.fillPeer({ name: 'bench A' });
  await consoleB.peerAction('Save', 'peer saved — stored frames re-verified');
  const [peer] = await storedPeers();
  assert.deepEqual([peer.name, peer.address, peer.node_id], ['bench A', addressA, identityA.label]);
});

test('a second peer at an address already listed is warned of, and saved only after asking', async () => {
  await consoleB.addPeer();
  await consoleB.fillPeer({ name: 'twin', address: addressA });
  const note = consoleB.page.locator('#peer-addr-note');
  assert.equal(await note.textContent(), 'peer bench A already has this address');
  assert.equal(await note.isVisible(), true);

  const question = `Peer bench A already has the address ${addressA}. Save a second peer with it?`;
  assert.deepEqual(await pressAnswering(cardButton('Save'), false), [question]);
  assert.equal((await storedPeers()).length, 1, 'not saved');
  consoleB.acceptDialog(question);
  await consoleB.peerAction('Save', 'peer saved — stored frames re-verified');
  assert.deepEqual((await storedPeers()).map((p) => p.name).sort(), ['bench A', 'twin']);
  assert.equal(await note.isVisible(), true, 'the card still says so');
});

test('leaving a card with unsaved edits asks first', async () => {
  await consoleB.fillPeer({ name: 'twin, renamed' });
  const row = consoleB.page.locator('#peer-rows tr[data-name="bench A"]');
  assert.deepEqual(await pressAnswering(row, false), ['Discard the unsaved changes to peer twin?']);
  assert.deepEqual([(await consoleB.peerCard()).title, (await consoleB.peerCard()).name], ['twin', 'twin, renamed'], 'kept');

  assert.deepEqual(await pressAnswering(row, true), ['Discard the unsaved changes to peer twin?']);
  assert.equal((await consoleB.peerCard()).title, 'bench A');
  // A card without edits is left without a question.
  await consoleB.selectPeer('twin');
  assert.equal((await consoleB.peerCard()).title, 'twin');
});

test('Forget asks first', async () => {
  const question = `Forget peer twin (${addressA})? Frames from it stay, unverified.`;
  assert.deepEqual(await pressAnswering(cardButton('Forget'), false), [question]);
  assert.equal((await storedPeers()).length, 2, 'kept');
  consoleB.acceptDialog(question);
  await consoleB.peerAction('Forget', 'peer forgotten');
  assert.deepEqual((await storedPeers()).map((p) => p.name), ['bench A']);
});

test('the arrow keys move through the peer table', async () => {
  await consoleB.selectPeer('bench A');
  await consoleB.page.locator('#peer-rows tr[data-name="bench A"]').focus();
  await consoleB.page.keyboard.press('ArrowUp');
  assert.equal((await consoleB.peerCard()).title, 'bench A', 'nothing above the first row');
  await consoleB.addPeer();
  await consoleB.fillPeer({ name: 'bench Z', address: '127.0.0.1:9' });
  await consoleB.peerAction('Save', 'peer saved — stored frames re-verified');
  await consoleB.page.locator('#peer-rows tr[data-name="bench A"]').focus();
  await consoleB.page.keyboard.press('ArrowDown');
  assert.equal((await consoleB.peerCard()).title, 'bench Z');
  assert.equal(await consoleB.page.evaluate(() => document.activeElement.dataset.name), 'bench Z');
});

test('the console raised no error in the page', () => {
  assert.deepEqual(pageErrors, [[]]);
});

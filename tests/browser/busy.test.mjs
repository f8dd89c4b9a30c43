// SPDX-License-Identifier: Apache-2.0

// The console with a busy node, in Chromium: a node whose log holds 3,000
// frames from twenty peers. The lists draw only the rows in view; an old
// frame is reached by scrolling or by keys and opens; filters and searches
// find frames among thousands; frames that arrive while a list is scrolled
// join at its top without moving what is in view.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { benchMessage, benchPeerAddress, benchSigner } from './frame-log.mjs';
import { setUp } from './harness.mjs';

const kFrames = 3000;

let node;
let con;
let pageErrors;
let close;

before(async () => {
  ({ nodeA: node, consoleA: con, pageErrors, close } = await setUp({ busy: kFrames, consoles: ['A'] }));
});

after(() => close?.());

/** The id of the frame at `index` of the node's list with `query`, newest first. */
async function idAt(query, index) {
  const { body } = await node.api(`/api/frames?${query}&offset=${index}&limit=1`);
  return body.frames[0].id;
}

const signer = benchSigner();

/** Delivers `count` pings from bench peer 0, as a peer would; returns their ids, newest first. */
async function deliver(count) {
  const ids = [];
  for (let i = 0; i < count; i++) {
    const { status, body } = await node.api('/qarv', {
      method: 'POST',
      body: signer.sign(benchMessage('ping', 'request', 0)),
      headers: { 'X-QARV-From': benchPeerAddress(0) },
    });
    assert.equal(status, 202, JSON.stringify(body));
    ids.unshift(body.received);
  }
  return ids;
}

const waitForText = (selector, text) =>
  con.page.waitForFunction(([s, t]) => document.querySelector(s)?.textContent === t, [selector, text]);

test('the Inbox and the Log hold thousands of frames and draw only those in view', async () => {
  await con.showView('inbox');
  await con.listDrawn('#inbox-list');
  assert.equal(await con.page.locator('#inbox-total').textContent(), '1500 frames');
  assert.deepEqual((await con.peerFilter('inbox'))[0], ['any', '20 peers', '1500']);
  const inbox = await con.drawnRows('#inbox-list');
  assert.ok(inbox > 5 && inbox < 40, `${inbox} entries drawn`);

  await con.showView('log');
  await con.listDrawn('#log-lines');
  assert.equal((await con.logView()).count, '3000 of 3000 frames');
  const log = await con.drawnRows('#log-lines');
  assert.ok(log > 20 && log < 100, `${log} lines drawn`);
});

test('the oldest frame is reached by scrolling and opens, in the Inbox and from the Log', async () => {
  await con.showView('inbox');
  await con.scrollList('#inbox-list', 'end');
  assert.equal((await con.rowsInView('#inbox-list')).at(-1).id, node.oldest);
  await con.openFrame('inbox', node.oldest);
  assert.equal(await con.detailTitle('inbox'), 'ping_request');
  assert.equal(JSON.parse(await con.tab('inbox', 'Transport')).id, node.oldest);

  await con.scrollList('#inbox-list', 'top');
  await con.showView('log');
  await con.scrollList('#log-lines', 'end');
  const oldestSent = await idAt('direction=sent', 1499);
  const lines = await con.rowsInView('#log-lines');
  assert.deepEqual(lines.slice(-2).map((l) => l.id), [oldestSent, node.oldest]);
  await con.page.locator(`#log-lines [data-id="${oldestSent}"]`).click();
  await con.page.waitForFunction(() => !document.getElementById('view-sent').hidden);
  assert.equal(await con.detailTitle('sent'), 'status_response');
  assert.equal(JSON.parse(await con.tab('sent', 'Transport')).id, oldestSent);
});

test('keys move through the whole list: End opens the oldest, ↑ the one above, Home the newest', async () => {
  await con.showView('inbox');
  await con.scrollList('#inbox-list', 'top');
  const [first] = await con.rowsInView('#inbox-list');
  await con.page.locator(`#inbox-list .fi[data-id="${first.id}"]`).focus();
  const selected = (id) => con.page.waitForFunction((want) => document.querySelector('#inbox-list .fi.selected')?.dataset.id === want, id);

  await con.page.keyboard.press('End');
  await selected(node.oldest);
  assert.equal(await con.page.evaluate(() => document.activeElement.dataset.id), node.oldest, 'the focus went with it');
  await con.page.keyboard.press('ArrowUp');
  const secondOldest = await idAt('direction=received', 1498);
  await selected(secondOldest);
  assert.equal(JSON.parse(await con.tab('inbox', 'Transport')).id, secondOldest);

  await con.page.locator(`#inbox-list .fi[data-id="${secondOldest}"]`).focus();
  await con.page.keyboard.press('Home');
  await selected(await idAt('direction=received', 0));
  assert.equal((await con.rowsInView('#inbox-list'))[0].id, await idAt('direction=received', 0));
});

test('filters and searches find frames among thousands', async () => {
  await con.showView('log');
  await con.scrollList('#log-lines', 'top');
  const rows = [
    [{ direction: 'sent' }, '1500 of 3000 frames', (l) => l[1] === 'SENT'],
    [{ peer: benchPeerAddress(3) }, '75 of 3000 frames', (l) => l[1] === 'SENT' && l[2] === benchPeerAddress(3)],
    [{ direction: '', peer: '', search: 'STATUS' }, '1000 of 3000 frames', (l) => l[3].startsWith('status ')],
    [{ direction: 'received', search: 'E:BENCH-7' }, '75 of 3000 frames', (l) => l[1] === 'RECV'],
  ];
  for (const [filters, count, fits] of rows) {
    await con.filterLog(filters);
    const log = await con.logView();
    assert.equal(log.count, count, JSON.stringify(filters));
    assert.ok(log.lines.length > 0 && log.lines.every(fits), JSON.stringify(log.lines.slice(0, 3)));
  }
  await con.filterLog({ direction: 'sent', search: 'status' });
  assert.equal((await con.logView()).count, '500 of 3000 frames');
  await con.scrollList('#log-lines', 'end');
  // The oldest sent status response is the second frame of the log.
  assert.equal((await con.rowsInView('#log-lines')).at(-1).id, await idAt('direction=sent', 1499));
  await con.filterLog({ direction: '', search: '' });
  assert.equal((await con.logView()).count, '3000 of 3000 frames');
  assert.equal((await con.rowsInView('#log-lines'))[0].id, node.newest, 'a new filter shows the list from its top');

  await con.showView('inbox');
  await con.searchFrames('inbox', 'measurement_change');
  await con.listDrawn('#inbox-list');
  assert.equal(await con.page.locator('#inbox-total').textContent(), '500 frames (filtered)');
  assert.ok((await con.frames('inbox')).every((f) => f.type === 'measurement_change'));
  await con.searchFrames('inbox', '');
  await con.listDrawn('#inbox-list');
  assert.equal(await con.page.locator('#inbox-total').textContent(), '1500 frames');
});

test('frames that arrive while a list is scrolled join at its top and leave what is in view where it is', async () => {
  await con.showView('log');
  await con.scrollList('#log-lines', 500 * 20);
  const [reading] = (await con.rowsInView('#log-lines')).filter((l) => l.top >= 0);
  const arrived = await deliver(5);
  await waitForText('#log-count', `${kFrames + 5} of ${kFrames + 5} frames`);
  await con.listDrawn('#log-lines');
  const still = (await con.rowsInView('#log-lines')).find((l) => l.id === reading.id);
  assert.ok(still && Math.abs(still.top - reading.top) <= 1, `${JSON.stringify(reading)} is now ${JSON.stringify(still)}`);
  await con.scrollList('#log-lines', 'top');
  assert.deepEqual((await con.rowsInView('#log-lines')).slice(0, 5).map((l) => l.id), arrived);

  await con.showView('inbox');
  await waitForText('#inbox-total', '1505 frames');
  await con.scrollList('#inbox-list', 300 * 70);
  const [entry] = (await con.rowsInView('#inbox-list')).filter((l) => l.top >= 0);
  const more = await deliver(3);
  await waitForText('#inbox-total', '1508 frames');
  await con.listDrawn('#inbox-list');
  const kept = (await con.rowsInView('#inbox-list')).find((l) => l.id === entry.id);
  assert.ok(kept && Math.abs(kept.top - entry.top) <= 1, `${JSON.stringify(entry)} is now ${JSON.stringify(kept)}`);
  await con.waitForInboxCount(8);
  const [peer] = (await con.peerFilter('inbox')).filter(([label]) => label === benchPeerAddress(0));
  assert.equal(peer[2], '83 · 8 new', 'and the peer’s');
  await con.scrollList('#inbox-list', 'top');
  assert.deepEqual((await con.rowsInView('#inbox-list')).slice(0, 3).map((l) => l.id), more);
});

test('the page raised no error', () => {
  assert.deepEqual(pageErrors, [[]]);
});

// SPDX-License-Identifier: Apache-2.0

// Inbox, Sent and Log as daily tools, in Chromium against two real nodes:
// answers that are not sent twice, requests and responses linked both
// ways, overdue requests, search, open details that follow their frame,
// the live indicator across a restart of the node, one time format, Log
// lines that open their frame, and "Send again".
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

process.env.TZ = 'America/New_York';
import { artifactDir, setUp } from './harness.mjs';
import { listStamp, localStamp, utcStamp } from '../../web/js/format.js';

let nodeA;
let nodeB;
let consoleA;
let consoleB;
let pageErrors;
let close;
/** The ping A sent and B received, and B's first answer to it. */
let ping;
let answer;

before(async () => {
  // A zone other than the machine's, so that local time cannot pass for UTC.
  ({ nodeA, nodeB, consoleA, consoleB, pageErrors, close } = await setUp({ consoles: ['A', 'B'], contextOptions: { timezoneId: 'America/New_York' } }));
});

after(() => close?.());

async function sendFromA(schema, edit = (m) => m) {
  const { body: example } = await nodeA.api('/api/example/' + schema);
  const { body } = await nodeA.api('/api/send', { method: 'POST', body: JSON.stringify({ peer: nodeB.address, message: edit(example) }) });
  assert.equal(body.ok, true, JSON.stringify(body));
  return body.frame;
}

const received = async (node) => (await node.api('/api/frames?direction=received')).body.frames;

test('an answered request shows its answer, and a second answer is sent only after asking', async () => {
  ping = await sendFromA('ping_request', (m) => ({ ...m, record: { ping: 'linked?' } }));
  await consoleB.showView('inbox');
  await consoleB.waitForFrames('inbox', 1);
  const [entry] = await consoleB.frames('inbox');
  await consoleB.openFrame('inbox', entry.id);
  await consoleB.waitForReply();
  const status = await consoleB.sendReply();
  assert.match(status, /^✓ 202 accepted · frame f-\S+$/);
  answer = status.split('frame ')[1];

  const reply = consoleB.reply;
  assert.deepEqual(await reply.locator('.reply-head .badge').allTextContents(), ['answered']);
  assert.equal(await reply.locator('.reply-form').count(), 0, 'no form left to send twice');
  await consoleB.waitForFrame('inbox', entry.id, (e) => e.badges.includes('answered'));

  // Opened again later, the request says what answered it.
  await consoleB.openFrame('inbox', entry.id);
  await reply.getByRole('button', { name: 'Write another response' }).waitFor();
  assert.equal(await reply.locator('.send-status').textContent(), 'answered by frame ' + answer);

  await reply.getByRole('button', { name: 'Write another response' }).click();
  await consoleB.waitForReply();
  const asked = [];
  consoleB.page.once('dialog', (dialog) => {
    asked.push(dialog.message());
    dialog.dismiss();
  });
  await reply.getByRole('button', { name: 'Sign & Send response' }).click();
  assert.deepEqual(asked, [`This request is already answered by frame ${answer}. Send another response?`]);
  assert.equal((await received(nodeA)).length, 1, 'refused: nothing more went out');

  consoleB.acceptDialog(`This request is already answered by frame ${answer}. Send another response?`);
  assert.match(await consoleB.sendReply(), /^✓ 202 accepted/);
  assert.equal((await received(nodeA)).length, 2);
});

test('request and response link to each other with their round trip', async () => {
  await consoleA.showView('sent');
  const [request] = await consoleA.waitForFrame('sent', ping.id, (e) => e.links.includes('↳ answered')).then((e) => [e]);
  await consoleA.openFrame('sent', request.id);
  await consoleA.page.waitForFunction(() => /round trip/.test(document.querySelector('#sent-detail .detail-links')?.textContent));
  const [[label, roundTrip]] = await consoleA.detailLinks('sent');
  assert.equal(label, 'response');
  assert.match(roundTrip, /^ · round trip (\d+ ms|\d+\.\d s)$/);

  await consoleA.detail('sent').locator('[data-link="response"]').click();
  await consoleA.page.waitForFunction(() => !document.getElementById('view-inbox').hidden);
  assert.equal(await consoleA.detailTitle('inbox'), 'ping_response');
  await consoleA.page.waitForFunction(() => /round trip/.test(document.querySelector('#inbox-detail .detail-links')?.textContent));
  assert.deepEqual(await consoleA.detailLinks('inbox'), [['request', roundTrip]], 'the same round trip seen from the response');

  await consoleA.detail('inbox').locator('[data-link="request"]').click();
  await consoleA.page.waitForFunction(() => !document.getElementById('view-sent').hidden);
  await consoleA.page.waitForFunction((id) => document.querySelector('#sent-list .fi.selected')?.dataset.id === id, ping.id);
  assert.equal(await consoleA.detailTitle('sent'), 'ping_request');
});

test('a sent request unanswered past the time set is marked overdue', async () => {
  const status = await sendFromA('status_request');
  await consoleA.waitForFrame('sent', status.id, (e) => e.links.includes('↳ awaiting response'));
  assert.ok(!(await consoleA.frames('sent')).find((e) => e.id === status.id).badges.includes('overdue'));
  await consoleA.page.locator('#sent-overdue').fill('1');
  await consoleA.waitForFrame('sent', status.id, (e) => e.badges.includes('overdue'), 5000);
  const answered = (await consoleA.frames('sent')).find((e) => e.id === ping.id);
  assert.ok(!answered.badges.includes('overdue'), 'an answered request is never overdue');
  await consoleA.page.locator('#sent-overdue').fill('30');
  await consoleA.waitForFrame('sent', status.id, (e) => !e.badges.includes('overdue'));
});

test('Inbox and Sent search record type, peer, id and payload text', async () => {
  await consoleB.showView('inbox');
  await consoleB.waitForFrames('inbox', 2);
  const ids = async () => (await consoleB.frames('inbox')).map((e) => e.type);
  const pingAtB = (await consoleB.frames('inbox')).find((e) => e.type === 'ping').id;
  const rows = [
    ['linked?', ['ping'], 'payload text'],
    ['STATUS', ['status'], 'record type'],
    [pingAtB.slice(-8), ['ping'], 'id'],
    ['localhost:' + nodeA.port, ['status', 'ping'], 'peer address'],
    ['no such thing', [], 'nothing'],
  ];
  for (const [text, want, why] of rows) {
    await consoleB.searchFrames('inbox', text);
    assert.deepEqual(await ids(), want, why);
  }
  assert.equal(await consoleB.page.locator('#inbox-list').textContent(), 'no frames match the search');
  assert.equal(await consoleB.page.locator('#inbox-total').textContent(), '0 frames (filtered)');
  await consoleB.searchFrames('inbox', '');
  assert.deepEqual(await ids(), ['status', 'ping']);

  await consoleA.showView('sent');
  await consoleA.searchFrames('sent', 'E10001');
  assert.deepEqual((await consoleA.frames('sent')).map((e) => e.type), ['status', 'ping'], 'in both payloads');
  await consoleA.searchFrames('sent', 'linked');
  assert.deepEqual((await consoleA.frames('sent')).map((e) => e.id), [ping.id]);
  await consoleA.searchFrames('sent', '');
});

test('an open detail follows its frame: a key stored while it is open turns it to "signature ✓"', async () => {
  await consoleB.showView('inbox');
  const [status] = await consoleB.frames('inbox');
  await consoleB.openFrame('inbox', status.id);
  await consoleB.detail('inbox').locator('.tab[data-tab="Transport"]').click();
  const meta = consoleB.detail('inbox').locator('.detail-meta');
  assert.match(await meta.textContent(), /no key/);

  const { body: identityA } = await nodeA.api('/api/identity');
  const { body: directory } = await nodeB.api('/api/peers');
  const peerA = directory.peers.find((p) => p.address === 'localhost:' + nodeA.port);
  const { status: saved } = await nodeB.api('/api/peers', {
    method: 'PUT',
    body: JSON.stringify({ name: peerA.name, address: peerA.address, public_key_pem: identityA.public_key_pem, node_id: peerA.node_id }),
  });
  assert.equal(saved, 200);
  await consoleB.page.waitForFunction(() => /signature ✓/.test(document.querySelector('#inbox-detail .detail-meta').textContent));
  assert.equal(JSON.parse(await consoleB.tabText('inbox')).verification, 'valid', 'the Transport tab too');
});

test('the live indicator follows the event stream, and the lists catch up once it is back', async () => {
  await consoleA.showView('inbox');
  await consoleA.waitForFrames('inbox', 2);
  assert.equal(await consoleA.liveState(), 'live');
  await nodeA.halt();
  await consoleA.page.waitForFunction(() => document.getElementById('conn-state').textContent === 'reconnecting…', null, { timeout: 10000 });
  assert.match(await consoleA.page.locator('#conn-state').getAttribute('class'), /\boff\b/);

  // A frame the console hears nothing of: written while the node is down.
  const log = join(nodeA.dataDir, 'qarv-frames.jsonl');
  const line = readFileSync(log, 'utf8').trim().split('\n').map((l) => JSON.parse(l)).findLast((f) => f.direction === 'received');
  appendFileSync(log, JSON.stringify({ ...line, id: 'f-while-away', in_reply_to: undefined }) + '\n');
  await nodeA.restart();
  await consoleA.page.waitForFunction(() => document.getElementById('conn-state').textContent === 'live', null, { timeout: 15000 });
  await consoleA.waitForFrame('inbox', 'f-while-away', () => true);
});

test('lists, details and the Log show local time with its offset, and UTC on hover', async () => {
  const [entry] = await consoleA.frames('inbox');
  const { body: detail } = await nodeA.api('/api/frames/' + entry.id);
  const ts = detail.frame.ts;
  const time = consoleA.page.locator(`#inbox-list .fi[data-id="${entry.id}"] .fi-time`);
  assert.equal(await time.textContent(), listStamp(ts));
  assert.match(await time.textContent(), /^\d\d:\d\d:\d\d -0[45]:00$/, 'today, so without the date');
  assert.equal(await time.getAttribute('title'), utcStamp(ts));

  await consoleA.openFrame('inbox', entry.id);
  const shown = consoleA.detail('inbox').locator('.detail-meta time');
  assert.equal(await shown.textContent(), localStamp(ts));
  assert.equal(await shown.getAttribute('title'), utcStamp(ts));

  await consoleA.showView('log');
  const logTime = consoleA.page.locator(`#log-lines [data-id="${entry.id}"] .ll-when`);
  await logTime.waitFor();
  assert.equal(await logTime.textContent(), localStamp(ts));
  assert.equal(await logTime.getAttribute('title'), utcStamp(ts));
});

test('Log lines open their frame, and the Log search matches the direction', async () => {
  await consoleA.filterLog({ search: 'recv' });
  const recv = await consoleA.logView();
  assert.ok(recv.lines.length >= 2 && recv.lines.every((l) => l[1] === 'RECV'), JSON.stringify(recv.lines));
  await consoleA.filterLog({ search: 'SENT' });
  const sent = await consoleA.logView();
  assert.ok(sent.lines.length >= 2 && sent.lines.every((l) => l[1] === 'SENT'), JSON.stringify(sent.lines));

  await consoleA.page.locator(`#log-lines [data-id="${ping.id}"]`).click();
  await consoleA.page.waitForFunction(() => !document.getElementById('view-sent').hidden);
  await consoleA.page.waitForFunction((id) => document.querySelector('#sent-list .fi.selected')?.dataset.id === id, ping.id);
  assert.equal(await consoleA.detailTitle('sent'), 'ping_request');
});

test('"Send again" opens a sent request in Compose with its head refreshed', async () => {
  const { body: last } = await nodeA.api(`/api/frames?direction=sent&peer=${nodeB.address}&limit=1`);
  const { body: lastSent } = await nodeA.api('/api/frames/' + last.frames[0].id);
  await consoleA.detail('sent').getByRole('button', { name: 'Send again' }).click();
  await consoleA.page.waitForFunction(() => !document.getElementById('view-compose').hidden);
  await consoleA.page.waitForFunction(
    (n) => JSON.parse(document.getElementById('compose-json').textContent || '{}').head?.record_pagination === n,
    lastSent.frame.payload.head.record_pagination + 1,
  );
  assert.equal(await consoleA.formTitle.textContent(), 'ping_request.json');
  const message = await consoleA.composed();
  assert.equal(message.record.ping, 'linked?');
  assert.notEqual(message.head.record_udt, lastSent.frame.payload.head.record_udt);
  assert.equal(await consoleA.sendTarget.inputValue(), nodeB.address);
  assert.match(await consoleA.send(nodeB.address), /^✓ 202 accepted/);
});

test('arrows move through the Inbox, and Ctrl+Enter sends a reply', async () => {
  await consoleB.showView('inbox');
  await consoleB.waitForFrames('inbox', 3);
  const [newest, middle] = await consoleB.frames('inbox');
  await consoleB.openFrame('inbox', newest.id);
  await consoleB.page.locator(`#inbox-list .fi[data-id="${newest.id}"]`).focus();
  await consoleB.page.keyboard.press('ArrowDown');
  await consoleB.page.waitForFunction((id) => document.querySelector('#inbox-list .fi.selected')?.dataset.id === id, middle.id);
  assert.equal(await consoleB.page.evaluate(() => document.activeElement.dataset.id), middle.id, 'the focus moved with it');
  assert.equal(await consoleB.detailTitle('inbox'), 'status_request');

  await consoleB.waitForReply();
  const before = (await received(nodeA)).length;
  await consoleB.replyInput('head', 'record_pagination').focus();
  await consoleB.page.keyboard.press('Control+Enter');
  await consoleB.page.waitForFunction(() => /^[✓✗]/.test(document.querySelector('#inbox-detail .reply .send-status')?.textContent));
  assert.match(await consoleB.reply.locator('.send-status').textContent(), /^✓ 202 accepted/);
  assert.equal((await received(nodeA)).length, before + 1);
});

test('at 760 px the detail keeps Re-verify and every tab in reach', async () => {
  await consoleB.page.setViewportSize({ width: 760, height: 760 });
  try {
    const [entry] = await consoleB.frames('inbox');
    await consoleB.openFrame('inbox', entry.id);
    const cut = await consoleB.page.evaluate(() => {
      const controls = [...document.querySelectorAll('#inbox-detail .detail-actions .btn, #inbox-detail .tab')];
      return controls.filter((c) => c.getBoundingClientRect().right > innerWidth).map((c) => c.textContent);
    });
    assert.deepEqual(cut, []);
    assert.equal(JSON.parse(await consoleB.tab('inbox', 'Transport')).id, entry.id);
  } finally {
    await consoleB.page.setViewportSize({ width: 1440, height: 900 });
  }
});

test('screenshots of Compose, a linked pair in the Inbox and Peers, light and dark, wide and narrow', async () => {
  mkdirSync(artifactDir, { recursive: true });
  const page = consoleA.page;
  const { body: peers } = await nodeA.api('/api/peers');
  for (const [width, height] of [[1440, 900], [1000, 760]]) {
    await page.setViewportSize({ width, height });
    const shots = [
      ['compose-form', async () => {
        await consoleA.showView('compose');
        await consoleA.composeMode('form');
      }],
      ['compose-raw', () => consoleA.composeMode('raw')],
      ['inbox-linked', async () => {
        await consoleA.showView('inbox');
        const response = (await consoleA.frames('inbox')).find((e) => e.type === 'ping' && e.links.length);
        await consoleA.openFrame('inbox', response.id);
        await page.waitForFunction(() => /round trip/.test(document.querySelector('#inbox-detail .detail-links')?.textContent));
      }],
      ['peers', async () => {
        await consoleA.showView('peers');
        await consoleA.waitForPeerRow(peers.peers[0].address);
        await consoleA.selectPeer(peers.peers[0].name);
      }],
    ];
    for (const [name, show] of shots) {
      await show();
      for (const scheme of ['light', 'dark']) {
        await consoleA.screenshot(join(artifactDir, `${name}-${width}-${scheme}.png`), scheme);
      }
    }
  }
  await consoleA.showView('compose');
  await consoleA.composeMode('form');
  await page.setViewportSize({ width: 1440, height: 900 });
});

test('neither console raised an error in its page', () => {
  // The stream cut and refused while A was down is the browser's own report, not the console's.
  const own = pageErrors.map((errors) =>
    errors.filter((e) => !/^Failed to load resource: net::ERR_(INCOMPLETE_CHUNKED_ENCODING|CONNECTION_REFUSED)$/.test(e)),
  );
  assert.deepEqual(own, [[], []]);
});

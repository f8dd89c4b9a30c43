// SPDX-License-Identifier: Apache-2.0

// Compose as a daily tool, in Chromium against two real nodes: A serves the
// console, B receives what it sends. Null in enums, fields that do not
// parse, long messages, Fill head, the raw view, the keyboard, toasts and
// the narrow layouts.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { setUp } from './harness.mjs';

let nodeA;
let nodeB;
let consolePage;
let page;
let pageErrors;
let close;
let identityA;
let identityB;

before(async () => {
  ({ nodeA, nodeB, consoleA: consolePage, pageErrors, close } = await setUp({ consoles: ['A'] }));
  page = consolePage.page;
  identityA = (await nodeA.api('/api/identity')).body;
  identityB = (await nodeB.api('/api/identity')).body;
});

after(() => close?.());

const receivedByB = async () => (await nodeB.api('/api/frames?direction=received')).body.frames;
const issueCount = async () => {
  const text = await consolePage.validBadge.textContent();
  return text === 'valid' ? 0 : Number(text.split(' ')[0]);
};

/** Waits for the debounced update to settle on a badge other than `before`. */
async function badgeChangesFrom(before) {
  await page.waitForFunction((b) => document.getElementById('valid-badge').textContent !== b, before);
}

test('a nullable enum offers null as its empty entry and composes JSON null', async () => {
  await consolePage.selectSchema('measurement_change');
  const status = consolePage.input('record', 'mcr_status');
  const options = await status.locator('option').allTextContents();
  assert.deepEqual(options, ['(none)', 'MCR.STATUS.DRAFT', 'MCR.STATUS.ACTIVE', 'MCR.STATUS.DEACTIVATED']);
  assert.equal((await consolePage.composed()).record.mcr_status, null);

  await status.selectOption('MCR.STATUS.ACTIVE');
  await page.waitForFunction(() => JSON.parse(document.getElementById('compose-json').textContent).record.mcr_status === 'MCR.STATUS.ACTIVE');
  await status.selectOption('');
  await page.waitForFunction(() => JSON.parse(document.getElementById('compose-json').textContent).record.mcr_status === null);
  await status.press('Tab');
  await consolePage.waitForFieldError(['record', 'mcr_status'], null);
  assert.doesNotMatch(await consolePage.validBadge.getAttribute('title'), /mcr_status/);
});

test('a raw JSON field that does not parse counts as an issue and is not signed', async () => {
  const protocols = page.locator('#form-host [data-name="protocols"] .f-json');
  await protocols.fill('{"sml": true}');
  await protocols.press('Tab');
  await page.waitForFunction(() => JSON.parse(document.getElementById('compose-json').textContent).record.protocols?.sml === true);
  const before = await issueCount();
  const badgeBefore = await consolePage.validBadge.textContent();

  await protocols.fill('{"sml": tr');
  await protocols.press('Tab');
  await badgeChangesFrom(badgeBefore);
  assert.equal(await issueCount(), before + 1);
  assert.match(await consolePage.validBadge.getAttribute('title'), /^\/record\/protocols: invalid JSON: /m);
  const error = page.locator('#form-host [data-name="protocols"] > .field-error');
  assert.match(await error.textContent(), /^invalid JSON: /);

  const framesBefore = (await receivedByB()).length;
  const status = await consolePage.send(nodeB.address);
  assert.match(status, /^✗ not sent: \/record\/protocols is invalid JSON: .* — what would be signed is not what is shown$/);
  assert.equal((await receivedByB()).length, framesBefore, 'nothing went out');

  await protocols.fill('{"sml": true}');
  await protocols.press('Tab');
  await page.waitForFunction((n) => {
    const text = document.getElementById('valid-badge').textContent;
    return (text === 'valid' ? 0 : Number(text.split(' ')[0])) === n;
  }, before);
});

test('a long validation message wraps within its field', async () => {
  await page.setViewportSize({ width: 1000, height: 760 });
  try {
    await consolePage.selectSchema('charge_start');
    await consolePage.clickLoad();
    await consolePage.pickRecord('example');
    await consolePage.composeMode('raw');
    const message = JSON.parse(await consolePage.rawEditor.inputValue());
    message.record.base.connector_type = 'TYPE.UNKNOWN';
    await consolePage.rawEditor.fill(JSON.stringify(message, null, 2));
    await consolePage.composeMode('form');
    const error = page.locator('#form-host [data-name="connector_type"] > .field-error');
    await error.waitFor();
    assert.match(await error.textContent(), /^not one of \["/);
    const widths = await page.evaluate(() => {
      const host = document.querySelector('.form-scroll');
      const line = document.querySelector('#form-host [data-name="connector_type"] > .field-error');
      return { scroll: host.scrollWidth, client: host.clientWidth, line: line.getBoundingClientRect().right, right: host.getBoundingClientRect().right };
    });
    assert.ok(widths.scroll <= widths.client, `the form scrolls sideways: ${JSON.stringify(widths)}`);
    assert.ok(widths.line <= widths.right, `the message runs out of its column: ${JSON.stringify(widths)}`);
  } finally {
    await page.setViewportSize({ width: 1440, height: 900 });
  }
});

test('Fill head fills the head from this node, the schema and the peer, and leaves the rest', async () => {
  await consolePage.selectSchema('ping');
  await consolePage.reset();
  assert.match(await page.locator('#compose-hint').textContent(), /^Quick starts: Load… an example or a saved record,\s+or Fill head/);
  assert.equal(await page.locator('#compose-hint').isVisible(), true);

  // A request to B teaches A's directory B's label and gives a pagination to follow.
  await consolePage.clickLoad();
  await consolePage.pickRecord('example');
  await consolePage.type(['head', 'record_pagination'], '4410');
  assert.match(await consolePage.send(nodeB.address), /^✓ 202 accepted/);
  await consolePage.reset();
  await consolePage.fillHead();
  await page.waitForFunction(() => JSON.parse(document.getElementById('compose-json').textContent).head.record_type === 'ping');
  assert.equal(await page.locator('#compose-hint').isVisible(), false, 'the quick starts give way');

  const { head, record } = await consolePage.composed();
  const [targetType, targetId] = identityB.label.split(' / ');
  assert.deepEqual(
    { ...head, record_udt: undefined },
    {
      record_type: 'ping',
      record_direction: 'request',
      record_udt: undefined,
      record_pagination: 4411,
      record_version: '1.3.0',
      origin_type: identityA.node_type,
      origin_id: identityA.node_id,
      target_type: targetType,
      target_id: targetId,
      context_type: null,
      context_id: null,
      error_code: '',
      error_text: null,
    },
  );
  assert.match(head.record_udt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$/, 'local time with its offset');
  assert.ok(Math.abs(Date.parse(head.record_udt) - Date.now()) < 60000, head.record_udt);
  assert.deepEqual(record, { ping: null }, 'the rest is left as it was');
});

test('the raw view validates as it is typed and sends exactly its text', async () => {
  await consolePage.composeMode('raw');
  assert.deepEqual(JSON.parse(await consolePage.rawEditor.inputValue()), await consolePage.composed());
  const { body: example } = await nodeA.api('/api/example/ping_request');
  // Members in an order of our own, spaced as typed.
  const text = `{ "record": { "ping": "raw and exact" },\n  "head": ${JSON.stringify(example.head)},  "qarv": "${example.qarv}", "participants": [], "references": [] }`;
  await consolePage.rawEditor.fill(text);
  await consolePage.waitForBadge('valid');
  assert.deepEqual(await consolePage.rawIssues(), []);

  await consolePage.rawEditor.fill(text.replace(`"record_pagination":${example.head.record_pagination}`, '"record_pagination":0'));
  await consolePage.waitForRawIssue(/^\/head\/record_pagination /);
  assert.deepEqual(await consolePage.rawIssues(), ['/head/record_pagination less than minimum 1']);
  assert.equal(await consolePage.validBadge.textContent(), '1 issue');

  await consolePage.rawEditor.fill('{"record": ');
  await consolePage.waitForRawIssue(/^\/ invalid JSON: /);
  assert.equal(await consolePage.validBadge.textContent(), '1 issue');
  assert.match(await consolePage.send(nodeB.address), /^✗ not sent: \/ is invalid JSON: /);
  await consolePage.composeMode('form');
  await consolePage.waitForToast(await consolePage.toast());
  assert.match(await consolePage.toast(), /^the text does not parse, so the form cannot show it: /);
  assert.equal(await consolePage.rawEditor.isVisible(), true, 'the text stays where it was typed');

  await consolePage.rawEditor.fill(text);
  await consolePage.waitForBadge('valid');
  const status = await consolePage.send(nodeB.address);
  assert.match(status, /^✓ 202 accepted · frame /);
  const [latest] = await receivedByB();
  const { body: detail } = await nodeB.api('/api/frames/' + latest.id);
  const signed = Buffer.from(detail.frame.jwt.split('.')[1], 'base64url').toString('utf8');
  assert.equal(signed, JSON.stringify(JSON.parse(text)), 'the text in compact form, members in the order typed');

  await consolePage.composeMode('form');
  assert.equal(await consolePage.input('record', 'ping').inputValue(), 'raw and exact');
});

test('keyboard: "/" finds the filter, Enter picks the first match, arrows move, Ctrl+Enter sends', async () => {
  await page.locator('#compose-json').click();
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ep-filter');
  await page.keyboard.type('stat');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('form-title').textContent === 'status_request.json');

  await consolePage.filterSchemas('');
  await consolePage.schemaEntry('ping').focus();
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction(() => document.getElementById('form-title').textContent === 'status_request.json');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.base), 'status');
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => document.getElementById('form-title').textContent === 'ping_request.json');

  // Focus that came by keyboard is always drawn.
  assert.notEqual(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none');

  await consolePage.type(['record', 'ping'], 'sent by keyboard');
  await consolePage.sendTarget.fill(nodeB.address);
  await consolePage.input('record', 'ping').focus();
  await page.keyboard.press('Control+Enter');
  await page.waitForFunction(() => /^[✓✗]/.test(document.getElementById('send-status').textContent));
  assert.match(await consolePage.sendStatus.textContent(), /^✓ 202 accepted/);
  const [latest] = await receivedByB();
  const { body: detail } = await nodeB.api('/api/frames/' + latest.id);
  assert.equal(detail.frame.payload.record.ping, 'sent by keyboard');
});

test('a toast covers neither the control that caused it nor the send status', async () => {
  for (const size of [{ width: 1440, height: 900 }, { width: 1000, height: 760 }, { width: 760, height: 760 }]) {
    await page.setViewportSize(size);
    await page.locator('#send-btn').click();
    await consolePage.waitForToast('sent to ' + nodeB.address);
    await page.waitForFunction(() => getComputedStyle(document.getElementById('toast')).opacity === '1');
    const overlaps = await page.evaluate(() => {
      const toast = document.getElementById('toast').getBoundingClientRect();
      const hit = (id) => {
        const box = document.getElementById(id).getBoundingClientRect();
        return !(box.right <= toast.left || box.left >= toast.right || box.bottom <= toast.top || box.top >= toast.bottom);
      };
      return ['send-btn', 'send-status', 'send-target'].filter(hit);
    });
    assert.deepEqual(overlaps, [], JSON.stringify(size));
  }
  await page.setViewportSize({ width: 1440, height: 900 });
});

test('at 1000 × 760 Sign & Send is in reach beside a long message, and long names have a tooltip', async () => {
  await page.setViewportSize({ width: 1000, height: 760 });
  try {
    await consolePage.selectSchema('charge_process');
    await consolePage.clickLoad();
    await consolePage.pickRecord('example');
    await page.evaluate(() => document.getElementById('view-compose').scrollTo(0, 0));
    assert.ok((await consolePage.composedJson.evaluate((pre) => pre.scrollHeight)) > 760, 'a message longer than the window');
    assert.equal(await consolePage.sendButtonInView(), true);
    await page.evaluate(() => document.getElementById('view-compose').scrollTo(0, 99999));
    assert.equal(await consolePage.sendButtonInView(), true, 'scrolled to the end too');
    assert.equal(await consolePage.schemaEntry('measurement_configuration').getAttribute('title'), 'measurement configuration');
  } finally {
    await page.setViewportSize({ width: 1440, height: 900 });
  }
});

test('the console raised no error in the page', () => {
  assert.deepEqual(pageErrors, [[]]);
});

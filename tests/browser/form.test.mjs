// SPDX-License-Identifier: Apache-2.0

// The schema-driven form in Chromium: fields are mounted one at a time on a
// bare page served from web/, typed into like a person would, then read and
// marked with the real validator.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { setUp } from './harness.mjs';

let page;
let pageErrors;
let context;
let staticUrl;
let close;

before(async () => {
  ({ page, pageErrors, context, staticUrl, close } = await setUp({ nodes: 0, bare: true, contextOptions: { timezoneId: 'Europe/Berlin' } }));
  await page.evaluate(async () => {
    const { buildField } = await import('/js/form.js');
    const { validate, byPath } = await import('/js/validate.js');
    // One mounted field at a time; `check` reads, validates and marks it.
    window.mount = (schema, value, name = 'msg', required = true) => {
      window.schema = schema;
      window.changes = 0;
      window.field = buildField(schema, schema, value, { name, required, onChange: () => window.changes++ });
      document.getElementById('host').replaceChildren(window.field.el);
    };
    window.check = () => {
      const value = window.field.read();
      const errors = validate(window.schema, value);
      window.field.mark(byPath(errors), '');
      return { value, errors };
    };
  });
});

after(() => close?.());

const mount = (schema, value, name, required) =>
  page.evaluate(([s, v, n, r]) => window.mount(s, v, n, r), [schema, value, name, required]);
const check = () => page.evaluate(() => window.check());
const read = () => page.evaluate(() => window.field.read());
const input = (...names) => page.locator(names.map((n) => `[data-name="${n}"]`).join(' ') + ' .f-input').first();
const errorText = (...names) => page.locator(names.map((n) => `[data-name="${n}"]`).join(' ') + ' > .field-error');

const head = {
  type: 'object',
  required: ['record_type', 'record_pagination'],
  properties: {
    record_type: { type: 'string', minLength: 3, pattern: '^[a-z_]*$' },
    record_pagination: { type: 'number', minimum: 1, multipleOf: 1 },
    error_text: { type: 'string', maxLength: 120 },
    retries: { type: 'number' },
    record_udt: { type: 'string', format: 'date-time' },
  },
};

test('empty required fields read their zero, optional ones are left out', async () => {
  await mount({ type: 'object', properties: { head } }, {});
  const { value, errors } = await check();
  assert.deepEqual(value, { head: { record_type: '', record_pagination: 0 } });
  assert.deepEqual(
    errors.map((e) => `${e.path}: ${e.message}`),
    ['/head/record_type: shorter than minLength 3', '/head/record_pagination: less than minimum 1'],
  );
  assert.equal(await errorText('head', 'record_pagination').textContent(), 'less than minimum 1');
  assert.equal(await page.locator('fieldset[data-name="head"]').getAttribute('class'), 'field field-object has-error');
});

test('typing marks and clears errors, and the focused field stays clean', async () => {
  await mount(head, { record_type: 'ping', record_pagination: 1 }, 'head');
  await check();
  await input('record_type').fill('PING');
  await check();
  assert.equal(await errorText('record_type').count(), 0, 'no message while the field has the focus');
  await input('record_type').blur();
  await check();
  assert.equal(await errorText('record_type').textContent(), 'does not match pattern ^[a-z_]*$');
  assert.match(await input('record_type').getAttribute('class'), /f-invalid/);
  await input('record_type').fill('pong');
  await input('record_type').blur();
  await check();
  assert.equal(await errorText('record_type').count(), 0);
  assert.doesNotMatch(await input('record_type').getAttribute('class'), /f-invalid/);
  assert.ok((await page.evaluate(() => window.changes)) >= 2, 'edits call onChange');
});

test('an untouched date-time reads back its exact text; an edited one reads UTC with Z', async () => {
  await mount(head, { record_type: 'ping', record_pagination: 1, record_udt: '2018-07-27T14:30:07+01:00' }, 'head');
  assert.equal(await input('record_udt').inputValue(), '2018-07-27T15:30:07', 'shown in local time');
  assert.equal((await read()).record_udt, '2018-07-27T14:30:07+01:00');
  await input('record_udt').fill('2018-07-27T15:30:08');
  assert.equal((await read()).record_udt, '2018-07-27T13:30:08.000Z');
});

test('a nullable object set to null reads null and hides its children errors', async () => {
  const schema = { type: 'object', properties: { record: { ...head, type: ['object', 'null'] } } };
  await mount(schema, { record: {} });
  await check();
  assert.equal(await errorText('record', 'record_type').count(), 1);
  await page.getByLabel('set to null').check();
  const { value } = await check();
  assert.deepEqual(value, { record: null });
  assert.equal(await page.locator('.field-error').count(), 0);
  await page.getByLabel('set to null').uncheck();
  assert.deepEqual(await read(), { record: { record_type: '', record_pagination: 0 } });
});

test('removing the first of three items moves the second item errors to index 0', async () => {
  const schema = {
    type: 'object',
    properties: { participants: { type: 'array', minItems: 1, items: { type: 'object', required: ['id'], properties: { id: { type: 'string', minLength: 3 } } } } },
  };
  await mount(schema, { participants: [{ id: 'one' }, { id: 'x' }, { id: 'three' }] });
  await check();
  const cards = page.locator('.f-item');
  await assert.equal(await cards.nth(1).locator('.field-error').textContent(), 'shorter than minLength 3');
  await cards.nth(0).getByRole('button', { name: 'Remove' }).click();
  const { errors } = await check();
  assert.deepEqual(errors.map((e) => e.path), ['/participants/0/id']);
  assert.equal(await cards.count(), 2);
  assert.equal(await cards.nth(0).locator('.field-error').textContent(), 'shorter than minLength 3');
  assert.equal(await cards.nth(1).locator('.field-error').count(), 0);
  assert.deepEqual(await cards.locator('.f-item-no').allTextContents(), ['#2', '#3'], 'numbers stay as given');
  await page.getByRole('button', { name: '+ Add participant' }).click();
  assert.equal((await read()).participants.length, 3);
});

test('a raw JSON field keeps its last good value while the text is broken', async () => {
  const schema = { type: 'object', properties: { parsed: { type: ['object', 'null'] } } };
  await mount(schema, { parsed: { record: '000000' } });
  const area = page.locator('[data-name="parsed"] .f-json');
  await area.fill('{"record": "FFFFFF"}');
  assert.deepEqual(await read(), { parsed: { record: 'FFFFFF' } });
  await area.fill('{"record": ');
  assert.deepEqual(await read(), { parsed: { record: 'FFFFFF' } });
  assert.equal(await page.locator('[data-name="parsed"] .f-json-status').textContent(), 'invalid JSON');
});

test('choices, check boxes and free lists read what they show', async () => {
  const schema = {
    type: 'object',
    required: ['sign', 'flag'],
    properties: {
      sign: { type: 'string', enum: ['FOUND', 'NOTFOUND'] },
      maybe: { type: ['string', 'null'], enum: ['A', 'B'] },
      flag: { type: ['boolean', 'null'] },
      perms: { type: ['array', 'null'] },
      day: { type: 'string', format: 'date' },
    },
  };
  await mount(schema, { sign: 'LEGACY', maybe: null, flag: null, perms: ['read', 2, { a: 1 }], day: '2018-07-27T00:00:00Z', extra: 'dropped' });
  assert.deepEqual(await page.locator('[data-name="maybe"] option').allTextContents(), ['(none)', 'A', 'B']);
  assert.deepEqual(await page.locator('[data-name="sign"] option').allTextContents(), ['FOUND', 'NOTFOUND', 'LEGACY']);
  assert.deepEqual(await read(), { sign: 'LEGACY', maybe: null, flag: false, perms: ['read', 2, { a: 1 }], day: '2018-07-27' });
  await page.locator('[data-name="perms"] .f-entry').first().getByRole('button', { name: '×' }).click();
  await page.locator('[data-name="perms"] .f-entry').first().getByRole('button', { name: '×' }).click();
  await page.locator('[data-name="perms"] .f-entry').first().getByRole('button', { name: '×' }).click();
  assert.equal((await read()).perms, null, 'an emptied nullable free list reads null');
});

test('without a node to answer, the console shows why and goes no further', async () => {
  const console = await context.newPage();
  const requests = [];
  console.on('request', (req) => requests.push(new URL(req.url()).pathname));
  await console.goto(staticUrl + '/');
  const box = console.locator('.error-box.fatal');
  await box.waitFor();
  assert.equal(await box.textContent(), 'Could not reach the node: not found');
  assert.equal(await console.locator('#hdr-node').textContent(), 'connecting…');
  assert.ok(!requests.includes('/api/events'), 'no event stream is opened');
  await console.close();
});

test('the form page raised no errors', () => {
  assert.deepEqual(pageErrors, [[]]);
});

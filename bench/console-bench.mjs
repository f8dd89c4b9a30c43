// SPDX-License-Identifier: Apache-2.0

// Times the console in Chromium:
//  - the per-keystroke work on the largest request form (the most controls
//    when filled from its example): a validation pass, a form read, the
//    whole keystroke in the form (read, unparsed fields, validate, mark) and
//    in the raw view (parse, validate); typing must not stutter, so each
//    should stay well under a 16 ms frame;
//  - opening the largest frames a node accepts: a received request whose
//    token fills the 1 MiB body limit, and a sent 1 MiB array of single
//    digits; the detail should be readable within 1 s, with no task on the
//    page's main thread over 200 ms. This part starts two nodes and needs
//    the built binary.
//
//   node bench/console-bench.mjs [rounds] [opens]

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  exampleRoot,
  launchBrowser,
  nodeBinaryExists,
  schemaRoot,
  startNode,
  startStaticServer,
} from '../tests/browser/harness.mjs';

const rounds = Number(process.argv[2]) || 200;
const opens = Number(process.argv[3]) || 5;
const kBodyLimit = 1 << 20;

const ms = (n) => n.toFixed(3).padStart(8) + ' ms';

async function keystrokeFigures(chrome) {
  const requests = readdirSync(schemaRoot)
    .filter((name) => name.endsWith('_request.json'))
    .map((name) => name.slice(0, -5));
  const examples = Object.fromEntries(
    requests.map((name) => [name, JSON.parse(readFileSync(join(exampleRoot, `${name}[example].txt`), 'utf8'))]),
  );
  const server = await startStaticServer();
  try {
    const page = await chrome.context.newPage();
    await page.goto(server.url + '/bare');
    const figures = await page.evaluate(
      async ({ requests, examples, rounds }) => {
        const { loadSchema } = await import('/js/schema-loader.js');
        const { buildField } = await import('/js/form.js');
        const { validate, byPath } = await import('/js/validate.js');
        const host = document.getElementById('host');
        const mount = async (name) => {
          const schema = await loadSchema(name);
          const field = buildField(schema, schema, examples[name], { name, required: true });
          host.replaceChildren(field.el);
          return { name, schema, field, controls: host.querySelectorAll('.f-input, .f-check, .f-json').length };
        };
        let largest = null;
        for (const name of requests) {
          const form = await mount(name);
          if (!largest || form.controls > largest.controls) largest = form;
        }
        const { name, schema, field, controls } = await mount(largest.name);
        // performance.now() is coarse in a page that is not cross-origin
        // isolated, so the first (cold) run is timed alone and the rest as a batch.
        const time = (fn) => {
          let start = performance.now();
          fn();
          const first = performance.now() - start;
          start = performance.now();
          for (let i = 0; i < rounds; i++) fn();
          return { first, mean: (performance.now() - start) / rounds };
        };
        const value = field.read();
        // What the raw view does per keystroke: parse its text and validate it.
        const text = JSON.stringify(value, null, 2);
        return {
          name,
          controls,
          validate: time(() => validate(schema, value)),
          read: time(() => field.read()),
          mark: time(() => field.mark(byPath(field.unreadable('').concat(validate(schema, field.read()))), '')),
          raw: time(() => validate(schema, JSON.parse(text))),
          errors: validate(schema, value).length,
        };
      },
      { requests, examples, rounds },
    );
    await page.close();
    console.log(`${figures.name}: ${figures.controls} controls filled from its example (${figures.errors} errors), ${rounds} rounds`);
    const labels = { validate: 'validation pass', read: 'form read', mark: 'keystroke (read, check, validate, mark)', raw: 'raw view keystroke (parse, validate)' };
    for (const step of ['validate', 'read', 'mark', 'raw']) {
      const f = figures[step];
      console.log(`${labels[step].padEnd(40)} first ${ms(f.first)}   mean ${ms(f.mean)}`);
    }
    const slow = ['mark', 'raw'].filter((step) => Math.max(figures[step].first, figures[step].mean) >= 16);
    console.log(slow.length ? `over the 16 ms target: ${slow.join(', ')}` : "a keystroke's work is under the 16 ms target in the form and the raw view");
  } finally {
    await server.close();
  }
}

// Clicks a frame's list entry and measures, in the page, until the detail
// shows the payload and the browser has painted it, and the longest task
// on the main thread from the click until a second after.
function openAndTime(page, view, id) {
  return page.evaluate(
    async ([view, id]) => {
      const tasks = [];
      const observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) tasks.push(entry.duration);
      });
      observer.observe({ type: 'longtask' });
      const detail = document.getElementById(view + '-detail');
      detail.replaceChildren();
      const start = performance.now();
      document.querySelector(`#${view}-list .fi[data-id="${id}"]`).click();
      await new Promise((resolve) => {
        const poll = () => {
          if (detail.querySelector('.tab-body')?.textContent) requestAnimationFrame(() => setTimeout(resolve, 0));
          else setTimeout(poll, 2);
        };
        poll();
      });
      const readable = performance.now() - start;
      await new Promise((resolve) => setTimeout(resolve, 1000));
      observer.disconnect();
      return { readable, longest: tasks.reduce((a, b) => Math.max(a, b), 0) };
    },
    [view, id],
  );
}

async function largeFrameFigures(chrome) {
  if (!nodeBinaryExists()) {
    console.log('large frames: skipped, no qarvnode binary (scripts/build)');
    return;
  }
  const nodeA = await startNode();
  const nodeB = await startNode();
  try {
    const send = (from, to, message) =>
      from.api('/api/send', { method: 'POST', body: JSON.stringify({ peer: to.address, message }) });
    const { body: example } = await nodeA.api('/api/example/measurement_change_request');
    const withReadings = (room) => {
      const message = structuredClone(example);
      message.record.readings = [];
      const count = Math.floor((room - JSON.stringify(message).length) / 2);
      message.record.readings = Array.from({ length: count }, (_, i) => i % 10);
      return message;
    };
    // B's request to A fills A's body limit as a token; A's sent digits fill the send limit.
    const request = await send(nodeB, nodeA, withReadings(Math.floor(((kBodyLimit - 400) * 3) / 4)));
    const digits = await send(nodeA, nodeB, withReadings(kBodyLimit - 64));
    const page = await chrome.context.newPage();
    await page.goto(nodeA.url + '/');
    await page.waitForFunction(() => document.getElementById('hdr-node').textContent !== 'connecting…');
    const cases = [
      ['inbox', request.body.frame, `received request, ${request.body.jwt.length} byte token`],
      ['sent', digits.body.frame, 'sent 1 MiB array of single digits'],
    ];
    for (const [view, frame, label] of cases) {
      await page.locator(`.rail [data-view="${view}"]`).click();
      await page.locator(`#${view}-list .fi`).first().waitFor();
      const { body: listed } = await nodeA.api(`/api/frames?direction=${view === 'inbox' ? 'received' : 'sent'}`);
      const id = listed.frames.find((f) => f.record_type === frame.record_type).id;
      const figures = [];
      for (let i = 0; i < opens; i++) figures.push(await openAndTime(page, view, id));
      const range = (key) => {
        const values = figures.map((f) => f[key]).sort((a, b) => a - b);
        return `${values[0].toFixed(0)}–${values[values.length - 1].toFixed(0)} ms (median ${values[values.length >> 1].toFixed(0)})`;
      };
      console.log(`open ${label}, ${opens} times:`);
      console.log(`  readable after     ${range('readable')}   (target 1000 ms)`);
      console.log(`  longest main task  ${range('longest')}   (target 200 ms; 0 when none over 50 ms)`);
    }
    await page.close();
  } finally {
    await Promise.all([nodeA.stop(), nodeB.stop()]);
  }
}

const chrome = await launchBrowser();
try {
  await keystrokeFigures(chrome);
  await largeFrameFigures(chrome);
} finally {
  await chrome.close();
}

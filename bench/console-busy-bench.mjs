// SPDX-License-Identifier: Apache-2.0

// Times the console with a busy node, in Chromium:
//  - opening the Log and the Inbox of a node that holds 20,000 and 100,000
//    frames (target: painted within 300 ms);
//  - typing into the Log's search: the longest task on the page's main
//    thread from a keystroke until its result is painted (target: 16 ms,
//    one frame), and how long until the result shows;
//  - 1,000 frames a second arriving for 30 s with the Log open: the longest
//    main-thread task (target: 50 ms) and how long the newest frame takes
//    to show (target: 1 s).
// Each size starts a node on a frame log written beforehand, and stops it.
// Main-thread tasks are read from Chromium's own trace, with their wall time
// (what a person waits) and the time the thread ran on a CPU: on a machine
// shared with other work the two differ, and the second is the console's
// own. QARV_NODE_BIN measures another build (the console is compiled into
// the binary).
//
//   node bench/console-busy-bench.mjs [sizes (20000,100000)] [ingest seconds (30)] [frames/s (1000)] [opens (3)]

import { Agent, request } from 'node:https';

import { benchMessage, benchPeerAddress, benchSigner } from '../tests/browser/frame-log.mjs';
import { launchBrowser, nodeBinaryExists, startBusyNode } from '../tests/browser/harness.mjs';

const sizes = (process.argv[2] || '20000,100000').split(',').map(Number);
const ingestSeconds = Number(process.argv[3]) || 30;
const rate = Number(process.argv[4]) || 1000;
const opens = Number(process.argv[5]) || 3;
// A step that takes longer than this is not waited for any more.
const kGiveUpMs = 120000;

const fmt = (n) => (n === null ? '—' : `${Math.round(n)} ms`);
const range = (values) => {
  const known = values.filter((v) => v !== null).sort((a, b) => a - b);
  if (known.length === 0) return 'not measured';
  const median = known[known.length >> 1];
  return known.length === 1 ? fmt(known[0]) : `${fmt(known[0])}–${fmt(known[known.length - 1])} (median ${fmt(median)})`;
};

// Chromium's trace of the page's main thread: every task it ran, so that the
// longest one can be read for a stretch of time. Only the tasks of renderer
// main threads are kept; the page's is the busiest of them.
class MainThreadTrace {
  constructor(cdp) {
    this.cdp = cdp;
    this.mains = new Set();
    this.tasks = [];
    cdp.on('Tracing.dataCollected', ({ value }) => {
      for (const e of value) {
        if (e.name === 'thread_name' && e.args?.name === 'CrRendererMain') this.mains.add(`${e.pid}/${e.tid}`);
        else if (e.name === 'ThreadControllerImpl::RunTask' && e.ph === 'X') {
          this.tasks.push({ thread: `${e.pid}/${e.tid}`, dur: e.dur / 1000, cpu: (e.tdur ?? e.dur) / 1000 });
        }
      }
    });
  }

  async start() {
    this.mains.clear();
    this.tasks = [];
    await this.cdp.send('Tracing.start', { categories: '-*,toplevel', transferMode: 'ReportEvents' });
  }

  /** Stops tracing; returns the page's main-thread tasks: wall and CPU time (ms) of each. */
  async stop() {
    const done = new Promise((resolve) => this.cdp.once('Tracing.tracingComplete', resolve));
    await this.cdp.send('Tracing.end');
    await done;
    const busy = new Map();
    for (const task of this.tasks) {
      if (this.mains.has(task.thread)) busy.set(task.thread, (busy.get(task.thread) || 0) + task.dur);
    }
    const page = [...busy].sort((a, b) => b[1] - a[1])[0]?.[0];
    return this.tasks.filter((t) => t.thread === page);
  }
}

/** The longest of `tasks` by wall time, with the CPU time of the longest by CPU time. */
const longest = (tasks) => ({
  wall: tasks.reduce((a, t) => Math.max(a, t.dur), 0),
  cpu: tasks.reduce((a, t) => Math.max(a, t.cpu), 0),
});
const fmtTask = ({ wall, cpu }) => `${fmt(wall)} (CPU ${fmt(cpu)})`;

// Loads the console afresh and clicks a view's rail button; resolves with
// the time from the click until the view's list is drawn and painted (null
// when that takes longer than kGiveUpMs) and the longest main-thread task
// from the click until then.
async function openView(page, url, view, trace) {
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById('hdr-node').textContent !== 'connecting…');
  await page.locator('#form-host .field').first().waitFor();
  await page.waitForTimeout(500);
  await trace.start();
  const time = await page.evaluate(
    ([view, giveUp]) =>
      new Promise((resolve) => {
        const rows = view === 'log' ? '#log-lines [data-id]' : `#${view}-list [data-id]`;
        const ready = () => document.querySelector(rows) !== null && (view !== 'log' || document.getElementById('log-count').textContent);
        const start = performance.now();
        document.querySelector(`.rail [data-view="${view}"]`).click();
        const poll = () => {
          if (performance.now() - start > giveUp) resolve(null);
          else if (ready()) requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
          else setTimeout(poll, 2);
        };
        poll();
      }),
    [view, kGiveUpMs],
  );
  return { time, longestTask: longest(await trace.stop()) };
}

// Types `key` into the Log's search and waits until the count is drawn anew
// and painted (or 2 s pass without); returns that time, or null.
async function searchKeystroke(page, key) {
  // The watch is in place before the key is pressed.
  await page.evaluate((giveUp) => {
    window.__keystroke = new Promise((resolve) => {
      const count = document.getElementById('log-count');
      let start = null;
      document.addEventListener('keydown', () => (start = performance.now()), { capture: true, once: true });
      const nothing = setTimeout(() => {
        observer.disconnect();
        resolve(null);
      }, giveUp);
      const observer = new MutationObserver(() => {
        observer.disconnect();
        clearTimeout(nothing);
        requestAnimationFrame(() => setTimeout(() => resolve(start === null ? null : performance.now() - start), 0));
      });
      // Both consoles set the count when they draw a result.
      observer.observe(count, { childList: true, subtree: true, characterData: true });
    });
  }, 2000);
  await page.keyboard.press(key);
  const shown = await page.evaluate(() => window.__keystroke);
  // The rest of the keystroke's work (a fetch, the lines after it) belongs to it too.
  await page.waitForTimeout(shown === null ? 0 : 300);
  return shown;
}

// Posts pre-signed tokens to the node's /qarv at `perSecond` for `seconds`
// over kept-alive TLS connections, as twenty peers would; returns how many
// the node took (202).
async function ingest(node, perSecond, seconds) {
  const signer = benchSigner();
  const families = ['ping', 'status', 'measurement_change'];
  const tokens = [];
  for (let n = 0; n < 20; n++) {
    for (const family of families) tokens.push({ from: benchPeerAddress(n), jwt: signer.sign(benchMessage(family, 'request', n)) });
  }
  const agent = new Agent({ keepAlive: true, maxSockets: 16, rejectUnauthorized: false });
  let accepted = 0;
  let failed = 0;
  const post = ({ from, jwt }) =>
    new Promise((resolve) => {
      const req = request(
        {
          host: '127.0.0.1',
          port: node.port,
          path: '/qarv',
          method: 'POST',
          agent,
          headers: { 'Content-Type': 'application/jwt', 'X-QARV-From': from, 'X-QARV-Node': 'CSU / BENCH' },
        },
        (res) => {
          res.resume();
          res.on('end', () => {
            if (res.statusCode === 202) accepted++;
            else failed++;
            resolve();
          });
        },
      );
      req.on('error', () => {
        failed++;
        resolve();
      });
      req.end(jwt);
    });
  const start = Date.now();
  const pending = new Set();
  for (let sent = 0; sent < perSecond * seconds; ) {
    // Catch up with the schedule every 10 ms.
    const due = Math.min(perSecond * seconds, Math.floor(((Date.now() - start) * perSecond) / 1000));
    while (sent < due) {
      const done = post(tokens[sent % tokens.length]);
      pending.add(done);
      done.then(() => pending.delete(done));
      sent++;
    }
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  await Promise.all(pending);
  agent.destroy();
  return { accepted, failed, seconds: (Date.now() - start) / 1000 };
}

// Samples, every 50 ms in the page, the time and the newest frame time the
// Log shows. Afterwards, for each sample, the oldest frame that had arrived
// and was not shown yet gives how late the Log was then.
async function liveFigures(node, page, trace) {
  await page.evaluate(() => {
    window.__samples = [];
    // The lines are newest first, and the Log is scrolled to the top.
    const newestShown = () => {
      const time = document.querySelector('#log-lines [data-id] time');
      return time ? Date.parse(time.dateTime) : 0;
    };
    window.__sampler = setInterval(() => window.__samples.push([Date.now(), newestShown()]), 50);
  });
  const before = (await node.api('/api/frames?limit=1')).body.total;
  await trace.start();
  const load = await ingest(node, rate, ingestSeconds);
  // The last frames get their second to show, too.
  await page.waitForTimeout(1500);
  const tasks = await trace.stop();
  const samples = await page.evaluate(() => {
    clearInterval(window.__sampler);
    return window.__samples;
  });
  const { body } = await node.api(`/api/frames?limit=${load.accepted + 10}`);
  const arrivals = body.frames.map((f) => Date.parse(f.ts)).filter((t) => t >= samples[0][0]).sort((a, b) => a - b);
  let late = 0;
  let worst = 0;
  const lags = [];
  for (const [at, shown] of samples) {
    // The first frame that arrived after the newest one shown, if it arrived by now.
    while (late < arrivals.length && arrivals[late] <= shown) late++;
    const lag = late < arrivals.length && arrivals[late] <= at ? at - arrivals[late] : 0;
    lags.push(lag);
    worst = Math.max(worst, lag);
  }
  lags.sort((a, b) => a - b);
  return {
    load,
    frames: { before, after: body.total },
    longestTask: longest(tasks),
    tasksOver50: tasks.filter((t) => t.dur > 50).length,
    cpuOver50: tasks.filter((t) => t.cpu > 50).length,
    worstLag: worst,
    medianLag: lags[lags.length >> 1],
  };
}

async function measureSize(chrome, size) {
  const started = Date.now();
  const node = await startBusyNode(size);
  console.log(`\n${size} frames in the node (started in ${((Date.now() - started) / 1000).toFixed(1)} s)`);
  const page = await chrome.context.newPage();
  const cdp = await chrome.context.newCDPSession(page);
  const trace = new MainThreadTrace(cdp);
  try {
    const url = node.url + '/';
    for (const view of ['inbox', 'log']) {
      const times = [];
      const tasks = [];
      for (let i = 0; i < opens; i++) {
        const { time, longestTask } = await openView(page, url, view, trace);
        tasks.push(longestTask);
        times.push(time);
        if (time === null) break;
      }
      const label = view === 'log' ? 'open the Log' : 'open the Inbox';
      const worst = { wall: Math.max(...tasks.map((t) => t.wall)), cpu: Math.max(...tasks.map((t) => t.cpu)) };
      console.log(`  ${label.padEnd(28)} ${range(times)}${times.includes(null) ? ` (gave up after ${kGiveUpMs / 1000} s)` : ''}   longest task ${fmtTask(worst)}   (target 300 ms)`);
      if (times.includes(null)) {
        console.log('  the page did not answer: no further figures for this size');
        return;
      }
    }

    // The Log is open from the last round.
    await page.locator('#log-search').focus();
    const shown = [];
    const worst = [];
    for (const key of [...'status', ...Array(6).fill('Backspace')]) {
      await trace.start();
      const time = await searchKeystroke(page, key);
      worst.push(longest(await trace.stop()));
      shown.push(time);
      if (worst[worst.length - 1].wall > 5000) break;
    }
    console.log(`  search keystroke (${shown.length} keys)    longest task ${range(worst.map((w) => w.wall))}, CPU ${range(worst.map((w) => w.cpu))}   (target 16 ms)`);
    console.log(`  ${''.padEnd(28)} result painted after ${range(shown)}`);

    const live = await liveFigures(node, page, trace);
    console.log(
      `  ingest ${live.load.accepted} frames in ${live.load.seconds.toFixed(1)} s (${Math.round(live.load.accepted / live.load.seconds)}/s, ${live.load.failed} refused), the node went from ${live.frames.before} to ${live.frames.after}`,
    );
    console.log(`  with the Log open: longest task ${fmtTask(live.longestTask)}, over 50 ms: ${live.tasksOver50} (CPU ${live.cpuOver50})   (target 50 ms)`);
    console.log(`  newest frame shown within ${fmt(live.worstLag)} at worst, ${fmt(live.medianLag)} median   (target 1000 ms)`);
  } finally {
    await page.close();
    await node.stop();
  }
}

if (!nodeBinaryExists()) {
  console.log('no qarvnode binary: scripts/build first');
  process.exit(1);
}
const chrome = await launchBrowser();
try {
  for (const size of sizes) await measureSize(chrome, size);
} finally {
  await chrome.close();
}

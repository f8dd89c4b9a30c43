// SPDX-License-Identifier: Apache-2.0

// Hostile clients: headers that trickle in byte by byte, hundreds of idle
// connections (with and without a TLS handshake), bodies over the limits, a
// thousand concurrent connections, event-stream clients that never read, a
// thousand event streams, bodies announced and never sent, and a node with
// few descriptors.
// Throughout, a well-behaved client must be answered within a second, and the
// node's resident memory must stay bounded. The figures (probe times, peak
// RSS) are printed.

import assert from 'node:assert/strict';
import { connect as netConnect } from 'node:net';
import { after, before, test } from 'node:test';
import { Worker } from 'node:worker_threads';

import { call, makeDataDir, nodeBinaryExists, peerKey, pingMessage, rawConnect, removeDataDir, startNode } from './node-process.mjs';

/** The first line a raw client reads back, or '' when the node closes first. */
const firstLine = (socket) =>
  new Promise((resolveLine) => {
    let text = '';
    socket.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\r\n')) resolveLine(text.slice(0, text.indexOf('\r\n')));
    });
    socket.on('error', () => {});
    socket.once('close', () => resolveLine(text.split('\r\n')[0]));
  });

const kProbeLimitMs = 1000;
// Generous: what matters is that memory does not grow with the attack.
const kRssLimitMiB = 400;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const skip = !nodeBinaryExists() && 'qarvnode is not built';

let node;
let dataDir;
let baselineMiB;

before(async () => {
  if (skip) return;
  dataDir = makeDataDir();
  node = await startNode(dataDir);
  baselineMiB = node.rssKiB() / 1024;
});

after(async () => {
  await node?.stop();
  if (dataDir) removeDataDir(dataDir);
});

const percentile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))];

/**
 * Runs `attack` while the well-behaved client of probe-worker.mjs asks the
 * node for /api/identity and the node's RSS is sampled; prints the figures
 * and checks them. The client on a kept-alive connection must always be
 * answered within the limit; with `freshToo`, so must one that connects anew
 * for every request (a new TLS handshake queues behind the attack's own, so
 * under a flood of handshakes that figure is only printed).
 */
async function underAttack(name, attack, { freshToo = false } = {}) {
  const worker = new Worker(new URL('./probe-worker.mjs', import.meta.url), { workerData: { port: node.port } });
  const report = new Promise((resolveReport, reject) => {
    worker.once('message', resolveReport);
    worker.once('error', reject);
  });
  let running = true;
  let peakMiB = 0;
  const sampler = (async () => {
    while (running) {
      peakMiB = Math.max(peakMiB, node.rssKiB() / 1024);
      await sleep(50);
    }
  })();
  try {
    await attack();
  } finally {
    running = false;
    worker.postMessage('stop');
    await sampler;
  }
  const { times, error } = await report;
  await worker.terminate();
  assert.equal(error, undefined, `${name}: the well-behaved client failed`);
  const figures = {};
  for (const kind of ['kept', 'fresh']) {
    const sorted = times[kind].sort((a, b) => a - b);
    figures[kind] = { count: sorted.length, p50: percentile(sorted, 0.5), worst: sorted[sorted.length - 1] };
  }
  const shown = (f) => `${f.count} probes, median ${f.p50.toFixed(0)} ms, worst ${f.worst.toFixed(0)} ms`;
  console.log(`hostile: ${name}: kept-alive client ${shown(figures.kept)}; fresh-connection client ${shown(figures.fresh)}; ` +
    `RSS ${baselineMiB.toFixed(0)} MiB at start, peak ${peakMiB.toFixed(0)} MiB`);
  assert.ok(figures.kept.worst < kProbeLimitMs, `${name}: a kept-alive client waited ${figures.kept.worst.toFixed(0)} ms`);
  if (freshToo) {
    assert.ok(figures.fresh.worst < kProbeLimitMs, `${name}: a new client waited ${figures.fresh.worst.toFixed(0)} ms`);
  }
  assert.ok(peakMiB < kRssLimitMiB, `${name}: RSS reached ${peakMiB.toFixed(0)} MiB`);
}

/** Resolves when `socket` is closed, with the time it took from `since`. */
const closedAfter = (socket, since) =>
  new Promise((resolveClosed) => {
    socket.on('error', () => {});
    socket.once('close', () => resolveClosed(performance.now() - since));
  });

test('slow and idle clients: tricklers, bare TCP and idle TLS are cut at the header limit', { skip, timeout: 60000 }, async () => {
  const sockets = [];
  const closes = [];
  await underAttack('100 header tricklers + 300 idle TCP + 200 idle TLS', async () => {
    const since = performance.now();
    for (let i = 0; i < 300; i++) {
      const socket = netConnect({ host: '127.0.0.1', port: node.port });
      sockets.push(socket);
      closes.push(closedAfter(socket, since));
    }
    for (let i = 0; i < 300; i++) {
      const socket = await rawConnect(node.port);
      sockets.push(socket);
      closes.push(closedAfter(socket, since));
      if (i < 100) {
        // One byte of a request header every 100 ms, never finished.
        const header = 'GET /api/identity HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ' + 'z'.repeat(400);
        let at = 0;
        const timer = setInterval(() => {
          if (socket.destroyed || at >= header.length) return clearInterval(timer);
          socket.write(header[at++]);
        }, 100);
        socket.once('close', () => clearInterval(timer));
      }
    }
    await sleep(4000);
  }, { freshToo: true });
  // The header limit is 10 s from the connection's start; allow for a busy
  // machine, then drop whatever is left.
  const cut = await Promise.race([Promise.all(closes), sleep(20000).then(() => null)]);
  for (const socket of sockets) socket.destroy();
  assert.ok(cut, 'the node kept slow or idle connections open past its header limit');
  console.log(`hostile: all ${cut.length} slow/idle connections closed by the node after ${(Math.max(...cut) / 1000).toFixed(1)} s at most`);
});

test('bodies over the limits are cut and refused; memory stays bounded', { skip, timeout: 60000 }, async () => {
  const big = Buffer.alloc(5 * 1024 * 1024, 'a');
  await underAttack('40 bodies of 5 MiB (token, record, send, peer)', async () => {
    // A record too large is refused whole (413); the others fail to read as
    // what they should be (400).
    const targets = [['/qarv', 'POST', 400], ['/api/records/ping_request/big', 'PUT', 413], ['/api/send', 'POST', 400], ['/api/peers', 'PUT', 400]];
    const answers = await Promise.all(Array.from({ length: 40 }, (_, i) => {
      const [path, method, status] = targets[i % 4];
      return call(node.port, path, { method, body: big, timeoutMs: 30000 })
        .then((answer) => ({ ...answer, expected: status }))
        .catch((error) => ({ status: 0, error }));
    }));
    for (const answer of answers) {
      // The node answers and closes; a client still writing may see the
      // connection reset instead of the answer, which is fine too.
      if (answer.status !== 0) assert.equal(answer.status, answer.expected, JSON.stringify(answer.body).slice(0, 200));
      else assert.match(String(answer.error?.code), /ECONNRESET|EPIPE/);
    }
  });
  const records = await call(node.port, '/api/records/ping_request');
  assert.ok(!records.body.records.some((record) => record.name === 'big'), 'a cut body was saved as a record');
});

test('a thousand concurrent connections are all answered', { skip, timeout: 120000 }, async () => {
  const key = peerKey();
  let answered = 0;
  await underAttack('1000 concurrent connections (identity, frames, inbound tokens)', async () => {
    const start = performance.now();
    const answers = await Promise.all(Array.from({ length: 1000 }, (_, i) => {
      if (i % 3 === 0) {
        return call(node.port, '/qarv', {
          method: 'POST', headers: { 'X-QARV-From': `load-${i % 10}.test:8443` }, body: key.sign(pingMessage(`load ${i}`)), timeoutMs: 60000,
        });
      }
      return call(node.port, i % 3 === 1 ? '/api/identity' : '/api/frames?limit=20', { timeoutMs: 60000 });
    }));
    for (const answer of answers) {
      assert.ok(answer.status === 200 || answer.status === 202, `status ${answer.status}`);
      answered++;
    }
    console.log(`hostile: 1000 concurrent connections answered in ${((performance.now() - start) / 1000).toFixed(1)} s`);
  });
  assert.equal(answered, 1000);
});

test('event-stream clients that never read do not hold up the node', { skip, timeout: 120000 }, async () => {
  const streams = [];
  const key = peerKey();
  await underAttack('50 stalled event streams while 600 frames arrive', async () => {
    for (let i = 0; i < 50; i++) {
      const socket = await rawConnect(node.port);
      socket.on('error', () => {});
      socket.write('GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
      socket.pause();
      streams.push(socket);
    }
    // Big payloads so that every stream's socket buffers fill up.
    const filler = 'x'.repeat(20000);
    for (let batch = 0; batch < 30; batch++) {
      await Promise.all(Array.from({ length: 20 }, (_, i) => call(node.port, '/qarv', {
        method: 'POST',
        headers: { 'X-QARV-From': 'events.test:8443' },
        body: key.sign(pingMessage(`${filler} ${batch}-${i}`)),
        keepAlive: true,
      }).then((answer) => assert.equal(answer.status, 202))));
    }
  });
  for (const socket of streams) socket.destroy();
  // The node notices the streams are gone and carries on.
  const frames = await call(node.port, '/api/frames?limit=1');
  assert.equal(frames.status, 200);
});

// The server takes at most 1024 connections and cuts a stalled body only
// after the header time limit (10 s); meanwhile a newcomer takes the slot of
// the client that stalled longest.
test('clients stalled inside their bodies do not lock others out', { skip, timeout: 120000 }, async () => {
  const stalled = [];
  try {
    for (let i = 0; i < 1024; i++) {
      const socket = await rawConnect(node.port);
      socket.on('error', () => {});
      socket.write('POST /qarv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nabc');
      stalled.push(socket);
    }
    const start = performance.now();
    const answer = await call(node.port, '/api/identity', { timeoutMs: 5000 });
    assert.equal(answer.status, 200);
    assert.ok(performance.now() - start < kProbeLimitMs);
  } finally {
    for (const socket of stalled) socket.destroy();
  }
});

// Event streams hold their connections for as long as their clients stay.
// Beyond the node's cap they are refused, so that a thousand of them leave
// the slots and the threads peers need.
test('a thousand event streams: those beyond the cap get 503 and peers are still answered', { skip, timeout: 120000 }, async () => {
  const sockets = [];
  const key = peerKey();
  let open = 0;
  let refused = 0;
  try {
    await underAttack('1000 event streams asked for', async () => {
      const lines = [];
      for (let i = 0; i < 1000; i++) {
        const socket = await rawConnect(node.port);
        sockets.push(socket);
        lines.push(firstLine(socket));
        socket.write('GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
      }
      for (const line of await Promise.all(lines)) {
        if (line === 'HTTP/1.1 200 OK') open++;
        else if (line === 'HTTP/1.1 503 Service Unavailable') refused++;
        else assert.fail(`an event stream was answered ${JSON.stringify(line)}`);
      }
      const start = performance.now();
      const delivered = await call(node.port, '/qarv', {
        method: 'POST', headers: { 'X-QARV-From': 'streams.test:8443' }, body: key.sign(pingMessage('streams')),
      });
      assert.equal(delivered.status, 202);
      assert.ok(performance.now() - start < kProbeLimitMs, 'a peer waited behind the streams');
    });
  } finally {
    for (const socket of sockets) socket.destroy();
  }
  console.log(`hostile: 1000 event streams asked for: ${open} open, ${refused} answered 503`);
  assert.ok(open > 0 && open <= 256, `${open} streams open`);
  assert.equal(open + refused, 1000);
});

// What the node refuses from a request's header goes out before any body
// byte: a client that announces a body and never sends it is answered at
// once, and one that waits for "100 Continue" is sent the refusal instead.
test('a refused request is answered before its body arrives', { skip, timeout: 30000 }, async () => {
  for (const expect of ['', 'Expect: 100-continue\r\n']) {
    const socket = await rawConnect(node.port);
    const line = firstLine(socket);
    const start = performance.now();
    socket.write(`PUT /api/records/nosuch_request/x HTTP/1.1\r\nHost: 127.0.0.1\r\n${expect}Content-Length: 1000\r\n\r\n`);
    assert.equal(await line, 'HTTP/1.1 404 Not Found', expect);
    assert.ok(performance.now() - start < kProbeLimitMs, `waited ${(performance.now() - start).toFixed(0)} ms`);
    socket.destroy();
  }
});

// With the common soft limit of 1024 descriptors the node runs out of
// connection slots before it runs out of descriptors: a stalled client then
// gives way to a newcomer, and the log is not flooded with failed accepts.
test('a node with 1024 descriptors gives way to newcomers and does not flood its log', { skip, timeout: 120000 }, async () => {
  const lowDir = makeDataDir();
  const low = await startNode(lowDir, { descriptors: 1024 });
  const idle = [];
  try {
    for (let i = 0; i < 1000; i++) {
      const socket = await rawConnect(low.port).catch(() => null);
      if (!socket) continue;
      socket.on('error', () => {});
      idle.push(socket);
    }
    await sleep(1200);
    const start = performance.now();
    const answer = await call(low.port, '/api/identity', { timeoutMs: 5000 });
    assert.equal(answer.status, 200);
    assert.ok(performance.now() - start < kProbeLimitMs, `a newcomer waited ${(performance.now() - start).toFixed(0)} ms`);
    const failedAccepts = low.log().split('\n').filter((line) => line.includes('accept error')).length;
    console.log(`hostile: 1000 idle connections to a node with 1024 descriptors: newcomer answered in ${(performance.now() - start).toFixed(0)} ms, ${failedAccepts} accept errors logged`);
    assert.ok(failedAccepts <= 5, `${failedAccepts} accept errors logged`);
  } finally {
    for (const socket of idle) socket.destroy();
    await low.stop();
    removeDataDir(lowDir);
  }
});

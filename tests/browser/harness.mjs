// SPDX-License-Identifier: Apache-2.0

// What the browser tests run on: Debian's Chromium driven by playwright-core,
// real qarvnode processes on loopback ports with temporary data directories,
// and a static server for the console's files alone. Every test file starts
// what it needs with setUp and stops it with the close it returns; the
// benchmarks use the pieces.

import { execFileSync, spawn } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

import { ConsolePage } from './console-page.mjs';
import { writeFrameLog } from './frame-log.mjs';

export const repoRoot = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const webRoot = join(repoRoot, 'web');
export const schemaRoot = join(repoRoot, 'internal/catalog/schema/1.3.0');
export const exampleRoot = join(repoRoot, 'internal/catalog/input');
export const artifactDir = join(repoRoot, 'test-artifacts');

const kChromium = process.env.QARV_CHROMIUM || '/usr/bin/chromium';
const kNodeBinary = process.env.QARV_NODE_BIN || join(repoRoot, 'build/cmd/qarvnode/qarvnode');

/**
 * Launches headless Chromium with a fresh profile and returns its one
 * browser context. The node's certificate is self-signed, hence
 * ignoreHTTPSErrors.
 * @param {import('playwright-core').BrowserContextOptions} [contextOptions]
 * @returns {Promise<{context: import('playwright-core').BrowserContext, close: () => Promise<void>}>}
 */
export async function launchBrowser(contextOptions = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'qarv-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: kChromium,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
      ignoreHTTPSErrors: true,
      viewport: { width: 1440, height: 900 },
      ...contextOptions,
    });
  } catch (err) {
    rmSync(profile, { recursive: true, force: true });
    throw err;
  }
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * A port on 127.0.0.1 that was free a moment ago.
 * @returns {Promise<number>}
 */
export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createNetServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

/** Whether a qarvnode binary has been built. */
export const nodeBinaryExists = () => existsSync(kNodeBinary);

/**
 * What `qarvnode --print-identity` prints for a data directory, as an object
 * from each labelled line's label to its value.
 * @param {string} dataDir
 * @returns {Record<string, string>}
 */
export function printIdentity(dataDir) {
  const out = execFileSync(kNodeBinary, ['--print-identity', '--data-dir', dataDir], {
    encoding: 'utf8',
    timeout: 15000,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const labelled = out.split('\n\n')[0].split('\n');
  return Object.fromEntries(labelled.map((line) => [line.slice(0, line.indexOf(' ')), line.slice(12)]));
}

/**
 * @typedef {Object} RunningNode
 * @property {number} port
 * @property {string} url        https://127.0.0.1:port
 * @property {string} address    127.0.0.1:port
 * @property {string} dataDir
 * @property {() => string} log  what the node wrote to standard error so far
 * @property {(path: string, init?: {method?: string, body?: string, headers?: Record<string, string>}) => Promise<{status: number, body: any}>} api
 * @property {() => Promise<void>} halt     stops the process and keeps the data directory
 * @property {() => Promise<void>} restart  starts it again on the same port and data directory
 * @property {() => Promise<void>} stop     stops the process and removes the data directory
 */

// Nodes still running when the test process ends (a failed hook, an
// interrupted run) are killed with it rather than left serving.
const runningChildren = new Set();
process.once('exit', () => {
  for (const child of runningChildren) child.kill('SIGKILL');
});

/**
 * Starts a qarvnode on a free loopback port with a temporary data directory
 * and waits until it answers /api/identity.
 * @param {string[]} [extraArgs]
 * @param {{prepare?: (dataDir: string) => void, startSeconds?: number}} [options]
 *   prepare: fills the data directory before the first start;
 *   startSeconds: how long a start may take (15 s; a long log takes longer to replay)
 * @returns {Promise<RunningNode>}
 */
export async function startNode(extraArgs = [], { prepare, startSeconds = 15 } = {}) {
  const port = await freePort();
  const dataDir = mkdtempSync(join(tmpdir(), 'qarv-node-'));
  let serving = null;
  const node = {
    port,
    url: `https://127.0.0.1:${port}`,
    address: `127.0.0.1:${port}`,
    dataDir,
    log: () => serving?.stderr() ?? '',
    api: (path, init) => apiCall(port, path, init),
    halt: async () => {
      await serving?.halt();
      serving = null;
    },
    async restart() {
      await node.halt();
      serving = await spawnServing(node, extraArgs, startSeconds);
    },
    async stop() {
      await node.halt();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
  try {
    prepare?.(dataDir);
    serving = await spawnServing(node, extraArgs, startSeconds);
  } catch (err) {
    rmSync(dataDir, { recursive: true, force: true });
    throw err;
  }
  return node;
}

// Runs the binary for `node` and waits until it answers; the process is
// stopped again when it does not within `startSeconds`.
async function spawnServing(node, extraArgs, startSeconds) {
  const child = spawn(kNodeBinary, ['--port', String(node.port), '--data-dir', node.dataDir, '--insecure-peers', ...extraArgs], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  runningChildren.add(child);
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolveExit) => child.once('exit', resolveExit));
  child.once('exit', () => runningChildren.delete(child));
  const running = {
    stderr: () => stderr,
    async halt() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 7000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
  const deadline = Date.now() + startSeconds * 1000;
  for (;;) {
    if (child.exitCode !== null) {
      throw new Error(`qarvnode exited with ${child.exitCode} before serving:\n${stderr}`);
    }
    try {
      const { status } = await node.api('/api/identity');
      if (status === 200) return running;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      await running.halt();
      throw new Error(`qarvnode did not answer on port ${node.port} within ${startSeconds} s:\n${stderr}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The node's certificate is self-signed, so the check is skipped on this
// loopback-only connection.
function apiCall(port, path, { method = 'GET', body, headers = {} } = {}) {
  return new Promise((resolveCall, reject) => {
    const req = httpsRequest(
      { host: '127.0.0.1', port, path, method, rejectUnauthorized: false, headers: body ? { 'Content-Type': 'application/json', ...headers } : headers },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (text += chunk));
        res.on('end', () => {
          let parsed = text;
          try {
            parsed = JSON.parse(text);
          } catch {
            // not JSON: keep the text
          }
          resolveCall({ status: res.statusCode, body: parsed });
        });
      },
    );
    req.setTimeout(5000, () => req.destroy(new Error('timeout')));
    req.on('error', reject);
    req.end(body);
  });
}

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.woff2': 'font/woff2',
};

// A page with the console's styles and none of its start-up, on which the
// form tests mount single fields.
const kBarePage = '<!doctype html><html lang="en"><head><meta charset="utf-8">' +
  '<link rel="icon" href="data:,"><link rel="stylesheet" href="/styles.css"></head><body><div id="host" class="form-host"></div></body></html>';

/**
 * Serves web/ at / and the schema files at /schema/1.3.0/ over plain HTTP on
 * loopback, plus a bare page at /bare: enough for the form tests and the
 * benchmark, which need no node.
 * @returns {Promise<{url: string, close: () => Promise<void>}>}
 */
export async function startStaticServer() {
  const server = createHttpServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/bare') {
      res.writeHead(200, { 'Content-Type': kTypes['.html'] }).end(kBarePage);
      return;
    }
    const [root, rest] = path.startsWith('/schema/1.3.0/')
      ? [schemaRoot, path.slice('/schema/1.3.0/'.length)]
      : [webRoot, path === '/' ? 'index.html' : path.slice(1)];
    const file = normalize(join(root, rest));
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': kTypes[extname(file)] || 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((r) => server.close(r)),
  };
}

/**
 * Collects console errors and uncaught page errors of `page`.
 * @param {import('playwright-core').Page} page
 * @returns {string[]}
 */
export function collectPageErrors(page) {
  const errors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  page.on('pageerror', (err) => errors.push(String(err)));
  return errors;
}


/**
 * @typedef {RunningNode & {oldest: string, newest: string}} BusyNode
 *   a node started on a long frame log, with the ids of its oldest and newest frame
 */

/**
 * Starts a node whose frame log already holds `count` frames (see
 * frame-log.mjs), all of them replayed.
 * @param {number} count
 * @param {string[]} [extraArgs]
 * @returns {Promise<BusyNode>}
 */
export async function startBusyNode(count, extraArgs = []) {
  let ids;
  const node = await startNode(['--log-tail', String(count), ...extraArgs], {
    prepare: (dataDir) => (ids = writeFrameLog(dataDir, count)),
    startSeconds: 15 + count / 4000,
  });
  return Object.assign(node, { oldest: ids.first, newest: ids.last });
}

/**
 * Opens a node's console in a new page of `chrome` and waits for it to start.
 * @param {{context: import('playwright-core').BrowserContext}} chrome
 * @param {RunningNode} node
 * @returns {Promise<{consolePage: ConsolePage, errors: string[]}>} the page and the errors it raises
 */
async function openConsole(chrome, node) {
  const page = await chrome.context.newPage();
  const errors = collectPageErrors(page);
  const consolePage = new ConsolePage(page);
  await consolePage.open(node.url + '/');
  return { consolePage, errors };
}

/**
 * @typedef {Object} SetUpOptions what a browser test file runs on
 * @property {0|1|2} [nodes]       nodes to start, A then B (2 unless busy; 1 when busy)
 * @property {number} [busy]       node A starts on a frame log of this many frames (startBusyNode)
 * @property {Array<'A'|'B'>} [consoles]  the nodes whose console is opened, in this order
 * @property {boolean} [bare]      serve web/ without a node and open its bare page (the form tests)
 * @property {import('playwright-core').BrowserContextOptions} [contextOptions]
 *
 * @typedef {Object} SetUp what setUp started
 * @property {RunningNode & Partial<BusyNode>} [nodeA]  a BusyNode when busy
 * @property {RunningNode} [nodeB]
 * @property {ConsolePage} [consoleA]
 * @property {ConsolePage} [consoleB]
 * @property {import('playwright-core').Page} [page]  the bare page
 * @property {string} [staticUrl]       where web/ is served without a node, when bare
 * @property {import('playwright-core').BrowserContext} context  the browser, for more pages
 * @property {string[][]} pageErrors    what each opened page raised, in the order opened
 * @property {() => Promise<void>} close  stops the browser, the nodes and the server
 */

/**
 * Starts the nodes (one after the other, so that a failed start leaves the
 * others to be stopped), a browser, and the pages asked for. Everything
 * started is stopped again when a step fails, and by `close`.
 * @param {SetUpOptions} [options]
 * @returns {Promise<SetUp>}
 */
export async function setUp({ nodes, busy = 0, consoles = [], bare = false, contextOptions } = {}) {
  let chrome;
  let server;
  /** @type {SetUp} */
  const started = {
    pageErrors: [],
    async close() {
      await chrome?.close();
      await server?.close();
      await Promise.all([started.nodeA?.stop(), started.nodeB?.stop()]);
    },
  };
  try {
    const count = nodes ?? (busy ? 1 : 2);
    if (count >= 1) started.nodeA = busy ? await startBusyNode(busy) : await startNode();
    if (count >= 2) started.nodeB = await startNode();
    chrome = await launchBrowser(contextOptions);
    started.context = chrome.context;
    for (const name of consoles) {
      const { consolePage, errors } = await openConsole(chrome, started['node' + name]);
      started['console' + name] = consolePage;
      started.pageErrors.push(errors);
    }
    if (bare) {
      server = await startStaticServer();
      started.staticUrl = server.url;
      started.page = await chrome.context.newPage();
      started.pageErrors.push(collectPageErrors(started.page));
      await started.page.goto(server.url + '/bare');
    }
  } catch (err) {
    await started.close();
    throw err;
  }
  return started;
}


// SPDX-License-Identifier: Apache-2.0

// What the system tests run on: a real qarvnode process on a loopback port
// with a data directory that outlives it, so that a test can kill the process
// (SIGKILL included) and start it again on the same files; raw TLS sockets
// for clients that misbehave; and ES384 tokens signed as a peer signs them.

import { spawn } from 'node:child_process';
import { generateKeyPairSync, sign } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { Agent, request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect as tlsConnect } from 'node:tls';

import { freePort, repoRoot } from '../browser/harness.mjs';

export const nodeBinary = process.env.QARV_NODE_BIN || join(repoRoot, 'build/cmd/qarvnode/qarvnode');
export const nodeBinaryExists = () => existsSync(nodeBinary);

/** A fresh data directory; remove it with removeDataDir. */
export const makeDataDir = () => mkdtempSync(join(tmpdir(), 'qarv-system-'));
export const removeDataDir = (dir) => rmSync(dir, { recursive: true, force: true });

/**
 * @typedef {Object} NodeProcess
 * @property {number} port
 * @property {number} pid
 * @property {string} dataDir
 * @property {() => string} log   standard error so far
 * @property {() => number} rssKiB  resident memory now, from /proc
 * @property {(signal?: string) => Promise<void>} stop  SIGTERM (or the signal given), wait for the exit
 */

/**
 * Starts qarvnode on `dataDir` (a free port unless given) and waits until it
 * answers /api/identity. With `descriptors`, the node may open at most that
 * many files (its soft and hard limit), as a machine with a low limit has it.
 * @param {string} dataDir
 * @param {{port?: number, args?: string[], descriptors?: number}} [options]
 * @returns {Promise<NodeProcess>}
 */
export async function startNode(dataDir, { port, args = [], descriptors } = {}) {
  port ??= await freePort();
  const nodeArgs = ['--port', String(port), '--data-dir', dataDir, ...args];
  const [program, programArgs] = descriptors
    ? ['/bin/sh', ['-c', `ulimit -n ${Number(descriptors)} && exec "$0" "$@"`, nodeBinary, ...nodeArgs]]
    : [nodeBinary, nodeArgs];
  const child = spawn(program, programArgs, { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolveExit) => child.once('exit', resolveExit));
  const node = {
    port,
    pid: child.pid,
    dataDir,
    log: () => stderr,
    rssKiB: () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]),
    async stop(signal = 'SIGTERM') {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill(signal);
        const timer = setTimeout(() => child.kill('SIGKILL'), 7000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
  const deadline = Date.now() + 20000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`qarvnode exited with ${child.exitCode} before serving:\n${stderr}`);
    try {
      if ((await call(port, '/api/identity')).status === 200) return node;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      await node.stop('SIGKILL');
      throw new Error(`qarvnode did not answer on port ${port} within 20 s:\n${stderr}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

// One connection per request unless asked otherwise, so that a test's load
// is what it says.
const kAgents = {
  fresh: new Agent({ keepAlive: false, rejectUnauthorized: false, maxSockets: Infinity }),
  reused: new Agent({ keepAlive: true, rejectUnauthorized: false, maxSockets: Infinity }),
};

/**
 * One HTTPS request to the node on loopback (its certificate is self-signed,
 * so it is not checked). Resolves with the status, the headers and the body
 * (parsed when it is JSON).
 * @param {number} port
 * @param {string} path
 * @param {{method?: string, body?: string|Buffer, headers?: Object, timeoutMs?: number, keepAlive?: boolean}} [init]
 */
export function call(port, path, { method = 'GET', body, headers = {}, timeoutMs = 10000, keepAlive = false } = {}) {
  return new Promise((resolveCall, reject) => {
    const agent = keepAlive ? kAgents.reused : kAgents.fresh;
    const req = httpsRequest({ host: '127.0.0.1', port, path, method, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let parsed = text;
        try {
          parsed = JSON.parse(text);
        } catch {
          // not JSON: keep the text
        }
        resolveCall({ status: res.statusCode, headers: res.headers, body: parsed });
      });
    });
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`timeout after ${timeoutMs} ms: ${method} ${path}`)));
    req.on('error', reject);
    req.end(body);
  });
}

/**
 * A raw TLS connection to the node, for clients that write what and when they
 * like. Resolves once the handshake is done.
 * @param {number} port
 * @returns {Promise<import('node:tls').TLSSocket>}
 */
export function rawConnect(port) {
  return new Promise((resolveSocket, reject) => {
    const socket = tlsConnect({ host: '127.0.0.1', port, rejectUnauthorized: false }, () => resolveSocket(socket));
    socket.once('error', reject);
  });
}

const b64url = (data) => Buffer.from(data).toString('base64url');

/** A peer's P-384 key pair, its public key in PEM form and a signer. */
export function peerKey() {
  const { privateKey, publicKey } = generateKeyPairSync('ec', { namedCurve: 'P-384' });
  return {
    publicKeyPem: publicKey.export({ type: 'spki', format: 'pem' }),
    /** The compact ES384 token over `payload` (text of a JSON object). */
    sign(payload) {
      const input = `${b64url(JSON.stringify({ alg: 'ES384', typ: 'JWT' }))}.${b64url(payload)}`;
      const signature = sign('sha384', Buffer.from(input), { key: privateKey, dsaEncoding: 'ieee-p1363' });
      return `${input}.${b64url(signature)}`;
    },
  };
}

/**
 * A ping request as peers send it; `marker` goes into the record so that a
 * test can find the frame again.
 * @param {string} marker
 */
export function pingMessage(marker) {
  return JSON.stringify({
    qarv: 'https://qarv.example/schema/1.3.0/',
    head: {
      record_type: 'ping',
      record_direction: 'request',
      record_udt: '2026-11-03T10:38:00+01:00',
      record_pagination: 1020,
      record_version: '1.3.0',
      origin_type: 'CSU',
      origin_id: 'E:DE*PID*E10001',
      target_type: 'TMH',
      target_id: 'D:tmh.qarv.example',
    },
    record: { ping: marker },
    participants: null,
    references: [],
  });
}


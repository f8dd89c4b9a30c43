// SPDX-License-Identifier: Apache-2.0

// A busy node's frame log, written before the node starts: thousands of
// frames from twenty peers in three message families, far faster than
// posting them. The lines are what the node itself writes, so it replays
// them as its own (given a --log-tail that reaches back far enough).

import { createSign, generateKeyPairSync } from 'node:crypto';
import { closeSync, openSync, readFileSync, writeSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const exampleRoot = resolve(fileURLToPath(new URL('../../internal/catalog/input', import.meta.url)));

const kFamilies = ['ping', 'status', 'measurement_change'];

const base64url = (data) => Buffer.from(data).toString('base64url');

/**
 * A P-384 key and a function that signs a message text with it as a compact
 * JWS, the way a peer signs what it sends.
 * @returns {{kid: string, sign: (text: string) => string}}
 */
export function benchSigner() {
  const { privateKey } = generateKeyPairSync('ec', { namedCurve: 'secp384r1' });
  const kid = 'b0b0b0b0b0b0b0b0';
  const header = base64url(JSON.stringify({ alg: 'ES384', kid, typ: 'JWT' }));
  return {
    kid,
    sign(text) {
      const input = `${header}.${base64url(text)}`;
      const signature = createSign('SHA384').update(input).sign({ key: privateKey, dsaEncoding: 'ieee-p1363' });
      return `${input}.${signature.toString('base64url')}`;
    },
  };
}

/**
 * The address of bench peer `n`.
 * @param {number} n
 * @returns {string}
 */
export const benchPeerAddress = (n) => `10.1.0.${n + 1}:8443`;

/**
 * The example message of a family's request or response, as a peer `n`
 * would send it.
 * @param {string} family
 * @param {'request'|'response'} direction
 * @param {number} n
 * @returns {string}
 */
export function benchMessage(family, direction, n) {
  const message = JSON.parse(readFileSync(join(exampleRoot, `${family}_${direction}[example].txt`), 'utf8'));
  message.head.origin_id = `E:BENCH-${n + 1}`;
  return JSON.stringify(message);
}

const stamp = (ms) => new Date(ms).toISOString().replace(/[-:]/g, '').slice(0, 15);

/**
 * Writes `count` frames into the frame log of `dataDir`, oldest first, one
 * every `stepMs` up to a minute ago: received requests and sent responses in
 * turn, from and to twenty peers, in three families. Received frames are
 * read and unverified ("no-key"), as replayed frames are until a key is
 * stored.
 * @param {string} dataDir
 * @param {number} count
 * @param {{stepMs?: number}} [options]
 * @returns {{first: string, last: string}} the ids of the oldest and the newest frame
 */
export function writeFrameLog(dataDir, count, { stepMs = 100 } = {}) {
  const signer = benchSigner();
  // Signing is the slow part: each peer's messages are signed once and
  // carried by many frames.
  const signed = new Map();
  const token = (family, direction, n) => {
    const key = `${family}/${direction}/${n}`;
    if (!signed.has(key)) {
      const text = benchMessage(family, direction, n);
      signed.set(key, { text, jwt: signer.sign(text) });
    }
    return signed.get(key);
  };
  const start = Date.now() - 60000 - count * stepMs;
  const fd = openSync(join(dataDir, 'qarv-frames.jsonl'), 'a');
  const ids = { first: '', last: '' };
  try {
    let chunk = '';
    for (let i = 0; i < count; i++) {
      const ms = start + i * stepMs;
      const n = Math.floor(i / 2) % 20;
      const family = kFamilies[i % kFamilies.length];
      const received = i % 2 === 0;
      const { text, jwt } = token(family, received ? 'request' : 'response', n);
      const id = `f-${stamp(ms)}-${String(i).padStart(6, '0')}-bench`;
      if (i === 0) ids.first = id;
      ids.last = id;
      const head = JSON.parse(text).head;
      const frame = {
        id,
        ts: new Date(ms).toISOString(),
        direction: received ? 'received' : 'sent',
        peer: received
          ? { address: benchPeerAddress(n), address_source: 'advertised', node_id: `CSU / E:BENCH-${n + 1}` }
          : { address: benchPeerAddress(n), address_source: 'configured' },
        record_type: head.record_type,
        record_direction: head.record_direction,
        origin: `${head.origin_type} / ${head.origin_id}`,
        target: `${head.target_type} / ${head.target_id}`,
        verification: received ? 'no-key' : 'self',
        jwt,
        ...(received ? {} : { transport: { status: 202 } }),
        unread: false,
      };
      chunk += `{"payload":${text},${JSON.stringify(frame).slice(1)}\n`;
      if (chunk.length > 1 << 20) {
        writeSync(fd, chunk);
        chunk = '';
      }
    }
    writeSync(fd, chunk);
  } finally {
    closeSync(fd);
  }
  return ids;
}

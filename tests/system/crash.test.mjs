// SPDX-License-Identifier: Apache-2.0

// Crash safety: a node under a steady stream of inbound frames is killed with
// SIGKILL at random moments, again and again, and restarted on the same data
// directory. Every frame it answered 202 must be in the frame log on a line
// of its own, must replay (and verify against the peer keys, which must
// survive too), and the peer file must still parse with every peer and key
// it had (learned peers excepted: beyond the most the node keeps, the one
// seen longest ago makes room). QARV_CRASH_ROUNDS sets the number of kills
// (default 6; the soak script runs many more).

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';

import { call, makeDataDir, nodeBinaryExists, peerKey, pingMessage, removeDataDir, startNode } from './node-process.mjs';

const kRounds = Number(process.env.QARV_CRASH_ROUNDS || 6);
const kSenders = 12;
const kKeyedPeers = 3;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Every line of the frame log, and the ids of those that parse. */
function readFrameLog(dataDir) {
  const text = readFileSync(join(dataDir, 'qarv-frames.jsonl'), 'utf8');
  const lines = text.split('\n').filter((line) => line !== '');
  const ids = new Set();
  const damaged = [];
  for (const line of lines) {
    try {
      ids.add(JSON.parse(line).id);
    } catch {
      damaged.push(line);
    }
  }
  return { lines: lines.length, ids, damaged };
}

/** name -> public key PEM (empty without key) of the peer file as it is;
 * learned peers, which may make room for newer ones, are left out. */
function readPeerFile(dataDir) {
  const file = JSON.parse(readFileSync(join(dataDir, 'qarv-peers.json'), 'utf8'));
  return new Map(file.peers.filter((peer) => !peer.learned).map((peer) => [peer.name, peer.public_key_pem ?? '']));
}

test('frames answered 202 survive SIGKILL at random moments; the peer file keeps every key', {
  skip: !nodeBinaryExists() && 'qarvnode is not built',
  timeout: 600000,
}, async () => {
  const dataDir = makeDataDir();
  after(() => removeDataDir(dataDir));
  const args = ['--log-tail', '1000000'];
  const keys = Array.from({ length: kKeyedPeers }, peerKey);
  const addressOf = (i) => `peer-${i}.test:8443`;

  let node = await startNode(dataDir, { args });
  for (const [i, key] of keys.entries()) {
    const saved = await call(node.port, '/api/peers', {
      method: 'PUT',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: `peer-${i}`, address: addressOf(i), public_key_pem: key.publicKeyPem }),
    });
    assert.equal(saved.status, 200, JSON.stringify(saved.body));
  }

  /** frame id -> [marker, expected verification] for every 202. */
  const acked = new Map();
  /** name -> key PEM of every peer a person gave that the node has written
   * to its peer file. */
  let knownPeers = readPeerFile(dataDir);
  let sent = 0;
  let torn = 0;

  for (let round = 0; round <= kRounds; round++) {
    if (round > 0) node = await startNode(dataDir, { args });

    // What was acknowledged before the kill is all there, each frame on a
    // line of its own.
    const log = readFrameLog(dataDir);
    torn += log.damaged.length;
    for (const id of acked.keys()) assert.ok(log.ids.has(id), `round ${round}: frame ${id} answered 202 is not in the log`);
    for (const line of log.damaged) {
      assert.ok(!/\}\{|"id":.*"id":/.test(line), `round ${round}: a torn line runs into the next: ${line.slice(0, 200)}`);
    }

    // The peer file parses and still holds every peer and key it had.
    const peersNow = readPeerFile(dataDir);
    for (const [name, pem] of knownPeers) {
      assert.ok(peersNow.has(name), `round ${round}: peer ${name} is gone from the peer file`);
      assert.equal(peersNow.get(name), pem, `round ${round}: key of ${name} changed`);
    }
    knownPeers = peersNow;

    // Replay: the node lists every acknowledged frame, and those from peers
    // with a key verify against it.
    const listed = await call(node.port, '/api/frames', { timeoutMs: 30000 });
    assert.equal(listed.status, 200);
    const byId = new Map(listed.body.frames.map((meta) => [meta.id, meta]));
    for (const [id, [marker, verification]] of acked) {
      const meta = byId.get(id);
      assert.ok(meta, `round ${round}: frame ${id} (${marker}) did not replay`);
      assert.equal(meta.verification, verification, `round ${round}: frame ${id} (${marker})`);
    }
    const sample = [...acked.keys()].slice(-20);
    for (const id of sample) {
      const got = await call(node.port, `/api/frames/${id}`);
      assert.equal(got.status, 200);
      assert.equal(got.body.frame.payload.record.ping, acked.get(id)[0]);
    }
    if (round === kRounds) break;

    // Load, then a kill at a random moment of it.
    let killed = false;
    const senders = Array.from({ length: kSenders }, async (_, worker) => {
      for (let n = 0; !killed; n++) {
        const signer = (worker + n) % kKeyedPeers;
        const marker = `r${round}-w${worker}-n${n}`;
        // Now and then a sender the node has not met, so that the peer file
        // grows while the node is killed.
        const from = n % 5 === 2 ? `learned-${round}-${worker}-${n}.test:8443` : addressOf(signer);
        const ownKey = from === addressOf(signer);
        sent++;
        try {
          const answer = await call(node.port, '/qarv', {
            method: 'POST',
            headers: { 'Content-Type': 'application/jwt', 'X-QARV-From': from, 'X-QARV-Node': `CSU / ${worker}` },
            body: keys[signer].sign(pingMessage(marker)),
            keepAlive: true,
          });
          assert.equal(answer.status, 202, JSON.stringify(answer.body));
          acked.set(answer.body.received, [marker, ownKey ? 'valid' : 'no-key']);
        } catch (error) {
          if (!killed) throw error;
        }
      }
    });
    await sleep(300 + Math.random() * 1200);
    killed = true;
    process.kill(node.pid, 'SIGKILL');
    await Promise.all(senders);
    await node.stop();
  }
  await node.stop();
  console.log(`crash: ${kRounds} SIGKILLs survived; ${sent} frames sent, all ${acked.size} answered 202 ` +
    `replayed with their verification; ${knownPeers.size} peers kept; ${torn} torn tail line(s) seen`);
});

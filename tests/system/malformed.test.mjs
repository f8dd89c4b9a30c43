// SPDX-License-Identifier: Apache-2.0

// Malformed input at every endpoint: bodies that are not JSON, not UTF-8 or
// of the wrong shape, and paths with "..", encoded slashes and NUL bytes.
// Each gets the answer the API gives for it and leaves the node as it was:
// the same peers, records, frames and data files. The one exception is the
// inbound endpoint, which records what it refuses (one frame per refusal).

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { after, before, test } from 'node:test';

import { call, makeDataDir, nodeBinaryExists, peerKey, pingMessage, rawConnect, removeDataDir, startNode } from './node-process.mjs';

const kJson = { 'Content-Type': 'application/json' };
const kInvalidUtf8 = Buffer.concat([Buffer.from('{"name":"'), Buffer.from([0xff, 0xfe]), Buffer.from('","address":"a:1"}')]);
const kBig = (bytes) => `{"name":"${'x'.repeat(bytes)}","address":"a:1"}`;

// [what, method, path, body, status, error text or /pattern/ (undefined: not JSON)]
const kCases = [
  // Peers
  ['peer: not JSON', 'PUT', '/api/peers', '{', 400, /^could not read the request: /],
  ['peer: empty body', 'PUT', '/api/peers', '', 400, /^could not read the request: /],
  ['peer: wrong types', 'PUT', '/api/peers', '{"name":5,"address":["a"]}', 400, /^could not read the request: /],
  ['peer: not UTF-8', 'PUT', '/api/peers', kInvalidUtf8, 400, /^could not read the request: /],
  ['peer: over 64 KiB', 'PUT', '/api/peers', kBig(70000), 400, /^could not read the request: /],
  ['peer: no name', 'PUT', '/api/peers', '{"name":"  ","address":"a:1"}', 400, 'peers: a peer needs a name'],
  ['peer: no address', 'PUT', '/api/peers', '{"name":"n","address":" "}', 400, 'peers: a peer needs a host:port address'],
  ['peer: unusable key', 'PUT', '/api/peers', '{"name":"n","address":"a:1","public_key_pem":"-----BEGIN PUBLIC KEY-----\\nAA==\\n-----END PUBLIC KEY-----"}', 400, /^peers: public key of "n": jws: /],
  ['peer: delete unknown', 'DELETE', '/api/peers/nobody', '', 404, 'no peer "nobody"'],
  ['peer: delete with encoded slashes', 'DELETE', '/api/peers/..%2F..%2Fqarv-peers.json', '', 404, 'no peer "../../qarv-peers.json"'],
  ['peer: fetch-key unknown', 'POST', '/api/peers/..%2Fx/fetch-key', '', 404, 'no peer "../x"'],
  // Sending
  ['send: not JSON', 'POST', '/api/send', '{"peer":', 400, /^could not read the request: /],
  ['send: empty body', 'POST', '/api/send', '', 400, /^could not read the request: /],
  ['send: wrong types', 'POST', '/api/send', '{"peer":5,"message":{}}', 400, /^could not read the request: /],
  ['send: not UTF-8', 'POST', '/api/send', Buffer.concat([Buffer.from('{"peer":"a:1","message":{"a":"'), Buffer.from([0xc3, 0x28]), Buffer.from('"}}')]), 400, /^could not read the request: /],
  ['send: no peer', 'POST', '/api/send', '{"peer":" ","message":{}}', 400, 'no peer address given'],
  ['send: no message', 'POST', '/api/send', '{"peer":"a:1"}', 400, 'no message given'],
  ['send: message is an array', 'POST', '/api/send', '{"peer":"a:1","message":[1]}', 400, 'the message is not a JSON object'],
  ['send: over 1 MiB', 'POST', '/api/send', `{"peer":"a:1","message":{"x":"${'y'.repeat(1100000)}"}}`, 400, /^could not read the request: /],
  // Frames
  ['frame: unknown', 'GET', '/api/frames/nope', undefined, 404, 'no frame "nope"'],
  ['frame: encoded slashes', 'GET', '/api/frames/..%2F..%2Fqarv-key.pem', undefined, 404, 'no frame "../../qarv-key.pem"'],
  ['frame: NUL', 'GET', '/api/frames/a%00b', undefined, 400, undefined],
  ['frame: bad escape', 'GET', '/api/frames/a%zz', undefined, 400, undefined],
  ['frame: verify unknown', 'POST', '/api/frames/nope/verify', '{}', 404, 'no frame "nope"'],
  ['frame: verify with a bad key', 'POST', '/api/frames/{frame}/verify', '{"public_key_pem":"not a key"}', 400, /^jws: /],
  // Records and schemas
  ['record: unknown schema', 'PUT', '/api/records/..%2Fx/a', '{}', 404, 'no schema named "../x"'],
  ['record: name with encoded slashes', 'PUT', '/api/records/ping_request/..%2F..%2Fqarv-peers', '{}', 400, /^records: "..\/..\/qarv-peers" is not a usable record name/],
  ['record: name ..', 'PUT', '/api/records/ping_request/..', '{}', 400, /^records: "\.\." is not a usable record name/],
  ['record: NUL in name', 'PUT', '/api/records/ping_request/a%00b', '{}', 400, undefined],
  ['record: not JSON', 'PUT', '/api/records/ping_request/draft', '{"a":', 400, 'records: payload is not valid JSON'],
  ['record: empty', 'PUT', '/api/records/ping_request/draft', '', 400, 'the record is empty'],
  ['record: read outside', 'GET', '/api/records/ping_request/..%2F..%2Fqarv-key', undefined, 404, /^records: "..\/..\/qarv-key" is not a usable record name/],
  ['record: delete outside', 'DELETE', '/api/records/ping_request/..%2F..%2Fqarv-peers', '', 404, /^records: "..\/..\/qarv-peers" is not a usable record name/],
  ['record: list unknown schema', 'GET', '/api/records/..%2F..', undefined, 404, 'no schema named "../.."'],
  ['schema: encoded slashes', 'GET', '/schema/1.3.0/..%2F..%2F..%2Fqarv-key.pem', undefined, 404, 'no schema named "../../../qarv-key.pem"'],
  ['example: unknown', 'GET', '/api/example/..%2F..', undefined, 404, /^no example \.\.\/\.\.\[example\]$/],
  // Static files
  ['static: encoded dot-dot', 'GET', '/%2e%2e/%2e%2e/etc/passwd', undefined, 404, undefined],
  ['static: encoded slashes', 'GET', '/..%2F..%2F..%2Fetc%2Fpasswd', undefined, 404, undefined],
  ['static: NUL', 'GET', '/index.html%00.js', undefined, 400, undefined],
  ['static: wrong method', 'POST', '/index.html', '{}', 405, undefined],
];

// The inbound endpoint refuses these with 400 but records each as a frame.
const kInbound = [
  ['not a token', 'hello', 'jws: malformed compact token'],
  ['empty', '', 'jws: malformed compact token'],
  ['JSON message', pingMessage('json body'), 'jws: malformed compact token'],
  ['not UTF-8', Buffer.from([0xff, 0x2e, 0xfe, 0x2e, 0xfd]), /^jws: malformed compact token/],
  ['over 1 MiB', 'a'.repeat(2 * 1024 * 1024), /^jws: malformed compact token/],
];

let node;
let dataDir;
let frameId;

before(async () => {
  if (!nodeBinaryExists()) return;
  dataDir = makeDataDir();
  node = await startNode(dataDir);
  // Something of everything, so that "unchanged" means something.
  const key = peerKey();
  const peer = await call(node.port, '/api/peers', {
    method: 'PUT', headers: kJson, body: JSON.stringify({ name: 'tmh', address: 'tmh.test:8443', public_key_pem: key.publicKeyPem }),
  });
  assert.equal(peer.status, 200);
  const frame = await call(node.port, '/qarv', {
    method: 'POST', headers: { 'X-QARV-From': 'tmh.test:8443' }, body: key.sign(pingMessage('kept')),
  });
  assert.equal(frame.status, 202);
  frameId = frame.body.received;
  const record = await call(node.port, '/api/records/ping_request/kept', { method: 'PUT', headers: kJson, body: '{"kept":true}' });
  assert.equal(record.status, 200);
});

after(async () => {
  await node?.stop();
  if (dataDir) removeDataDir(dataDir);
});

/** Every file of the data directory with a hash of its content. */
function dataFiles(skip) {
  const files = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (name !== skip) files[relative(dataDir, path)] = createHash('sha256').update(readFileSync(path)).digest('hex');
    }
  };
  walk(dataDir);
  return files;
}

async function apiState() {
  const frames = await call(node.port, '/api/frames');
  const peers = await call(node.port, '/api/peers');
  const records = await call(node.port, '/api/records/ping_request');
  return { frames: frames.body, peers: peers.body, records: records.body };
}

test('malformed requests get their error and change nothing', { skip: !nodeBinaryExists() && 'qarvnode is not built' }, async () => {
  const filesBefore = dataFiles();
  const stateBefore = await apiState();
  for (const [what, method, path, body, status, error] of kCases) {
    const answer = await call(node.port, path.replace('{frame}', frameId), {
      method, body, headers: body === undefined ? {} : kJson,
    });
    const shown = `${what}: ${method} ${path} answered ${answer.status} ${JSON.stringify(answer.body).slice(0, 300)}`;
    assert.equal(answer.status, status, shown);
    if (error instanceof RegExp) assert.match(answer.body.error, error, shown);
    else if (error !== undefined) assert.deepEqual(answer.body, { error }, shown);
    assert.doesNotMatch(JSON.stringify(answer.body), /PRIVATE KEY|root:x:0/, shown);
  }
  assert.deepEqual(dataFiles(), filesBefore);
  assert.deepEqual(await apiState(), stateBefore);
});

test('paths with .. that a client library would tidy away stay inside the tree', { skip: !nodeBinaryExists() && 'qarvnode is not built' }, async () => {
  for (const target of ['/../../../../etc/passwd', '/js/../../qarv-key.pem', '/schema/1.3.0/../../../qarv-key.pem', '/api/records/ping_request/../../../qarv-key']) {
    const socket = await rawConnect(node.port);
    const answer = await new Promise((resolveAnswer) => {
      let text = '';
      socket.on('data', (chunk) => (text += chunk));
      socket.on('close', () => resolveAnswer(text));
      socket.on('error', () => resolveAnswer(text));
      socket.end(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
    });
    const status = Number(/^HTTP\/1\.1 (\d{3})/.exec(answer)?.[1]);
    assert.ok([400, 404].includes(status), `${target}: ${answer.slice(0, 200)}`);
    assert.doesNotMatch(answer, /PRIVATE KEY|root:x:0/, target);
  }
});

test('the inbound endpoint refuses what is not a token and records each refusal, nothing else', { skip: !nodeBinaryExists() && 'qarvnode is not built' }, async () => {
  const filesBefore = dataFiles('qarv-frames.jsonl');
  const before = await apiState();
  for (const [what, body, error] of kInbound) {
    const answer = await call(node.port, '/qarv', { method: 'POST', body, headers: { 'X-QARV-From': 'odd.test:8443' } });
    assert.equal(answer.status, 400, `${what}: ${JSON.stringify(answer.body).slice(0, 200)}`);
    if (error instanceof RegExp) assert.match(answer.body.error, error, what);
    else assert.deepEqual(answer.body, { error }, what);
  }
  const afterState = await apiState();
  assert.equal(afterState.frames.total, before.frames.total + kInbound.length);
  const refused = afterState.frames.frames.slice(0, kInbound.length);
  for (const meta of refused) {
    assert.equal(meta.verification, 'invalid');
    assert.equal(meta.transport.status, 400);
  }
  assert.deepEqual(afterState.peers, before.peers);
  assert.deepEqual(afterState.records, before.records);
  assert.deepEqual(dataFiles('qarv-frames.jsonl'), filesBefore);
  // The log took one line per refusal and still reads as JSON, line by line.
  const lines = readFileSync(join(dataDir, 'qarv-frames.jsonl'), 'utf8').split('\n').filter(Boolean);
  assert.equal(lines.length, afterState.frames.total);
  for (const line of lines) JSON.parse(line);
});

// SPDX-License-Identifier: Apache-2.0

// The API client and the schema loader against a stubbed fetch.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import * as api from '../../web/js/api.js';
import { compactJSON } from '../../web/js/json-text.js';
import { loadSchema, resolveRef } from '../../web/js/schema-loader.js';
import { mockClock } from './mock-clock.mjs';

const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
});

/** Replaces fetch with one that records calls and answers from `answer`. */
function stubFetch(answer) {
  const calls = [];
  globalThis.fetch = async (url, init = {}) => {
    calls.push({ url, ...init });
    const { status = 200, statusText = 'OK', body = '' } = await answer(url, init);
    return new Response(body === '' ? null : body, { status, statusText });
  };
  return calls;
}

test('request sends strings unchanged, objects as JSON, and no type without a body', async () => {
  const calls = stubFetch(() => ({ body: '{"ok":true}' }));
  assert.deepEqual(await api.request('PUT', '/x', '{ "keep" :1 }'), { ok: true });
  await api.request('POST', '/y', { public_key_pem: '' });
  await api.request('GET', '/z');
  assert.equal(calls[0].body, '{ "keep" :1 }');
  assert.equal(calls[0].headers['Content-Type'], 'application/json');
  assert.equal(calls[1].body, '{"public_key_pem":""}');
  assert.deepEqual(calls[2].headers, {});
  assert.equal(calls[2].body, undefined);
});

test('request answers null for an empty body and fails with the best message there is', async () => {
  const rows = [
    { answer: { status: 200, body: '' }, result: null },
    { answer: { status: 404, statusText: 'Not Found', body: '{"error":"no frame \\"x\\""}' }, error: 'no frame "x"' },
    { answer: { status: 502, statusText: 'Bad Gateway', body: '' }, error: '502 Bad Gateway' },
    { answer: { status: 405, statusText: 'Method Not Allowed', body: 'method not allowed' }, error: 'method not allowed' },
    { answer: { status: 500, statusText: 'Internal Server Error', body: '{"detail":1}' }, error: '500 Internal Server Error' },
    { answer: { status: 200, body: 'plain text' }, result: { error: 'plain text' } },
  ];
  for (const row of rows) {
    stubFetch(() => row.answer);
    const call = api.request('GET', '/api/x');
    if (row.error) await assert.rejects(call, { message: row.error, status: row.answer.status }, JSON.stringify(row.answer));
    else assert.deepEqual(await call, row.result, JSON.stringify(row.answer));
  }
});

test('path parts are percent-encoded and empty query parameters left out', async () => {
  const calls = stubFetch(() => ({ body: '{}' }));
  await api.record('ping_request', 'my record/..');
  await api.frames('', '');
  await api.frames('received', 'peer-b:8443');
  await api.frames('', '', { logSearch: 'ping req', before: 'f-1', offset: 200, limit: 100 });
  await api.frames('sent', '', { search: 'a&b', after: 'f-2', offset: 0 });
  await api.frames('sent', '', { conformance: 'nonconformant', search: '' });
  await api.example('ping_response', 'example');
  await api.example('ping_response', 'example_with_participants');
  await api.deletePeer('a b');
  assert.deepEqual(
    calls.map((c) => `${c.method} ${c.url}`),
    [
      'GET /api/records/ping_request/my%20record%2F..',
      'GET /api/frames',
      'GET /api/frames?direction=received&peer=peer-b%3A8443',
      'GET /api/frames?log_search=ping+req&before=f-1&offset=200&limit=100',
      'GET /api/frames?direction=sent&search=a%26b&after=f-2',
      'GET /api/frames?direction=sent&conformance=nonconformant',
      'GET /api/example/ping_response',
      'GET /api/example/ping_response/example_with_participants',
      'DELETE /api/peers/a%20b',
    ],
  );
});

test('send embeds the message compactly with its members in written order', async () => {
  const calls = stubFetch(() => ({ body: '{"ok":true}' }));
  const text = '{\n  "b": "x y",\n  "10": [1.50, 2e3],\n  "a": {"s": "quote \\" and \\\\ "}\n}';
  await api.send('peer-b', text);
  await api.send('peer-b', '{"a":1}', 'f-00000001');
  assert.equal(calls[0].body, '{"peer":"peer-b","message":{"b":"x y","10":[1.50,2e3],"a":{"s":"quote \\" and \\\\ "}}}');
  assert.equal(calls[1].body, '{"peer":"peer-b","message":{"a":1},"in_reply_to":"f-00000001"}');
  assert.throws(() => compactJSON('{"a":'), SyntaxError);
});

test('loadSchema shares one fetch between concurrent calls and retries after a failure', async () => {
  let fail = true;
  const calls = stubFetch(async () => {
    await new Promise((resolve) => setTimeout(resolve, 5));
    return fail ? { status: 503, statusText: 'Service Unavailable' } : { body: '{"title":"t"}' };
  });
  const name = 'shared_' + Date.now();
  const both = [loadSchema(name), loadSchema(name)];
  for (const pending of both) {
    await assert.rejects(pending, { message: `503 Service Unavailable for /schema/1.3.0/${name}.json` });
  }
  assert.equal(calls.length, 1, 'concurrent loads share one request');
  fail = false;
  assert.deepEqual(await loadSchema(name), { title: 't' });
  assert.deepEqual(await loadSchema(name), { title: 't' });
  assert.equal(calls.length, 2, 'a failure is retried once, a success is kept');
});

test('loadSchema forgets a load whose answer is no JSON', async () => {
  let body = 'not json';
  const calls = stubFetch(() => ({ body }));
  const name = 'broken_' + Date.now();
  await assert.rejects(loadSchema(name), SyntaxError);
  body = '{}';
  assert.deepEqual(await loadSchema(name), {});
  assert.equal(calls.length, 2);
});

test('resolveRef follows local pointers with escapes and stops where they lead nowhere', () => {
  const root = {
    $defs: {
      'a/b': { type: 'string' },
      'x~y': { $ref: '#/$defs/a~1b' },
      'sp ace': { type: 'number' },
      list: [{ type: 'boolean' }],
      loop: { $ref: '#/$defs/loop' },
      nil: null,
    },
  };
  const rows = [
    { ref: '#/$defs/a~1b', want: root.$defs['a/b'] },
    { ref: '#/$defs/x~0y', want: root.$defs['a/b'] },
    { ref: '#/$defs/sp%20ace', want: root.$defs['sp ace'] },
    { ref: '#/$defs/list/0', want: root.$defs.list[0] },
    { ref: '#/$defs/missing', want: 'self' },
    { ref: '#/$defs/nil', want: 'self' },
    { ref: 'other.json#/$defs/a', want: 'self' },
    { ref: '#/$defs/%E0%A4%A', want: 'self' },
    { ref: '#/$defs/loop', want: root.$defs.loop },
  ];
  for (const row of rows) {
    const node = { $ref: row.ref };
    const got = resolveRef(root, node);
    assert.equal(got, row.want === 'self' ? node : row.want, row.ref);
  }
  assert.equal(resolveRef(root, 'text'), 'text');
});

test('events parses each event, hands over null for data that is no JSON, and reports the stream state', (t) => {
  const clock = mockClock(t);
  const opened = [];
  globalThis.EventSource = class {
    static CLOSED = 2;
    constructor(url) {
      this.url = url;
      this.listeners = new Map();
      this.readyState = 0;
      this.closed = false;
      opened.push(this);
    }
    addEventListener(type, fn) {
      this.listeners.set(type, fn);
    }
    close() {
      this.closed = true;
    }
  };
  try {
    const seen = [];
    const states = [];
    const close = api.events(
      {
        'frame.received': (event) => seen.push(['received', event]),
        'frame.updated': (event) => seen.push(['updated', event]),
      },
      (state) => states.push(state),
    );
    const [source] = opened;
    assert.equal(source.url, '/api/events');
    assert.deepEqual([...source.listeners.keys()], ['frame.received', 'frame.updated', 'open', 'error']);
    source.listeners.get('frame.received')({ data: '{"type":"frame.received","frame":{"id":"f-1"}}' });
    source.listeners.get('frame.updated')({ data: 'not json' });
    assert.deepEqual(seen, [
      ['received', { type: 'frame.received', frame: { id: 'f-1' } }],
      ['updated', null],
    ]);

    // A dropped connection: the browser reconnects this source by itself.
    source.listeners.get('open')();
    source.listeners.get('error')();
    assert.deepEqual(states, ['open', 'reconnecting']);
    assert.equal(opened.length, 1);
    // Closed by the node: a new source after a pause.
    source.readyState = 2;
    source.listeners.get('error')();
    assert.deepEqual(states.at(-1), 'closed');
    clock.tick(4999);
    assert.equal(opened.length, 1);
    clock.tick(1);
    assert.equal(opened.length, 2);
    opened[1].listeners.get('frame.received')({ data: '{"frame":{"id":"f-2"}}' });
    assert.deepEqual(seen.at(-1), ['received', { frame: { id: 'f-2' } }], 'the new source has the same handlers');

    close();
    assert.equal(opened[1].closed, true);
  } finally {
    delete globalThis.EventSource;
  }
});

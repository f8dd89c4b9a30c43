// SPDX-License-Identifier: Apache-2.0

// How the console takes frame events: gathered into batches applied a few
// times a second at most, however fast they come, one batch at a time, and
// a stream that comes back says events were lost.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ShellController } from '../../web/js/shell-controller.js';
import { receivedText } from '../../web/js/shell-model.js';
import { mockClock } from './mock-clock.mjs';

/** A shell on a fake page and event stream; `applied` records every batch. */
function shell({ slowApply = 0 } = {}) {
  const toasts = [];
  const applied = [];
  let handlers;
  let onState;
  const view = { bindRail() {}, showView() {}, showLive() {}, toast: (text) => toasts.push(text) };
  const controller = new ShellController(view, {
    api: {
      events(h, s) {
        handlers = h;
        onState = s;
      },
    },
    loaders: {},
    onView() {},
    onFrameEvent() {},
    onFrameEvents: (events) => {
      applied.push(events);
      return new Promise((resolve) => setTimeout(resolve, slowApply));
    },
  });
  controller.startEvents();
  return { applied, toasts, send: (type, frame) => handlers[type]({ type, frame }), state: (s) => onState(s) };
}

// Lets the promises that timers resolved run on.
const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

const frame = (id, extra = {}) => ({ id, record_type: 'ping', record_direction: 'request', peer: { address: 'b:8443' }, ...extra });

test('a burst of events is applied once, with the latest state of each frame', async (t) => {
  const clock = mockClock(t, { date: true });
  const { applied, toasts, send } = shell();
  for (let i = 0; i < 10; i++) {
    send('frame.received', frame(`f-${i}`));
    clock.tick(10);
  }
  send('frame.sent', frame('f-10', { in_reply_to: 'f-3', record_direction: 'response' }));
  send('frame.updated', frame('f-3', { unread: true }));
  send('frame.updated', frame('f-3', { unread: false }));
  send('frame.updated', frame(''));
  clock.tick(200);
  await Promise.resolve();
  assert.equal(applied.length, 1);
  assert.deepEqual(applied[0].updated, [frame('f-3', { unread: false })]);
  assert.deepEqual(applied[0].answers.map((f) => f.id), ['f-10']);
  assert.equal(applied[0].allRead, true);
  assert.equal(applied[0].lost, false);
  assert.deepEqual(toasts, ['received 10 frames, the latest ping request from b:8443']);
});

test('a steady stream is applied at most four times a second, one batch at a time', async (t) => {
  const clock = mockClock(t, { date: true });
  // Applying a batch takes 400 ms: the next waits for it.
  const { applied, send } = shell({ slowApply: 400 });
  for (let ms = 0; ms < 2000; ms += 5) {
    send('frame.received', frame(`f-${ms}`));
    clock.tick(5);
    await Promise.resolve();
  }
  clock.tick(1000);
  await settle();
  assert.ok(applied.length >= 3 && applied.length <= 5, `${applied.length} batches`);
});

test('more updates than the stream holds, or a stream that came back, count as lost events', async (t) => {
  const clock = mockClock(t, { date: true });
  const { applied, send, state } = shell();
  for (let i = 0; i < 40; i++) send('frame.updated', frame(`f-${i % 5}`));
  clock.tick(200);
  await Promise.resolve();
  assert.equal(applied.at(-1).lost, true, '40 updates in one batch');
  assert.equal(applied.at(-1).updated.length, 5);

  clock.tick(1000);
  await settle();
  state('reconnecting');
  state('open');
  clock.tick(200);
  await Promise.resolve();
  assert.equal(applied.length, 2);
  assert.equal(applied.at(-1).lost, true, 'back after a drop');
});

test('received frames are toasted one by one, or counted with the latest', () => {
  assert.equal(receivedText(1, frame('f-1')), 'received ping request from b:8443');
  assert.equal(receivedText(3, frame('f-1', { peer: { address: 'b:8443', name: 'bench B' } })), 'received 3 frames, the latest ping request from bench B');
});

// SPDX-License-Identifier: Apache-2.0

// A long frame list held in part: pages read from a fixed frame, new frames
// at the top, frames that leave the node, and answers that come late; and
// which rows a long list draws where. Against a node that answers as the
// frame list endpoint does.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { FrameFeed, FramePages } from '../../web/js/frame-pages.js';
import { listWindow } from '../../web/js/virtual-list.js';

// The frame list endpoint over an array, oldest first; loads wait for
// `hold` when it is set, so that a test can answer them late.
class FakeNode {
  constructor(count) {
    this.frames = [];
    this.seq = 0;
    this.loads = [];
    this.hold = null;
    this.add(count);
  }

  add(count) {
    for (let i = 0; i < count; i++) this.frames.push({ id: `f-${++this.seq}`, unread: true });
  }

  /** The list as the node answers it, newest first. */
  list() {
    return this.frames.slice().reverse();
  }

  load = async (bounds) => {
    this.loads.push(bounds);
    const answer = this.answer(bounds);
    if (this.hold) await this.hold;
    return answer();
  };

  // The answer is worked out when asked, as the node does under its lock.
  answer({ before, after, offset = 0, limit }) {
    const all = this.list();
    const missing = [before, after].find((id) => id && !all.some((f) => f.id === id));
    if (missing) {
      return () => {
        throw Object.assign(new Error(`no frame "${missing}"`), { status: 404 });
      };
    }
    let range = all;
    if (after) range = range.slice(0, range.findIndex((f) => f.id === after));
    if (before) range = range.slice(range.findIndex((f) => f.id === before) + 1);
    const frames = range.slice(offset, limit ? offset + limit : undefined).map((f) => ({ ...f }));
    return () => ({ frames, matched: all.length, peers: [], total: all.length, unread: 0 });
  }
}

/** Fails unless every row `pages` holds is the node's row at that index. */
function assertRowsMatch(pages, node) {
  const list = node.list();
  assert.equal(pages.count, list.length, 'count');
  let held = 0;
  for (let index = 0; index < pages.count; index++) {
    const row = pages.rowAt(index);
    if (!row) continue;
    held++;
    assert.equal(row.id, list[index].id, `row ${index}`);
  }
  return held;
}

const gate = () => {
  let open;
  const promise = new Promise((resolve) => (open = resolve));
  return { promise, open };
};

test('a long list is read only where it is looked at, a page at a time', async () => {
  const node = new FakeNode(10000);
  const pages = new FramePages(node.load);
  assert.deepEqual(await pages.reload(), { reset: true, added: 0 });
  assert.equal(pages.rowAt(0).id, 'f-10000');
  assert.equal(pages.rowAt(99).id, 'f-9901');
  assert.equal(pages.rowAt(100), null);

  assert.equal(await pages.fill(5000, 5040), true);
  assert.equal(assertRowsMatch(pages, node), 200, 'the first page and the page the rows lie in');
  assert.deepEqual(node.loads, [{ limit: 100 }, { before: 'f-10000', offset: 4999, limit: 100 }]);
  const again = node.loads.length;
  assert.equal(await pages.fill(5000, 5040), false, 'rows held are not read again');
  assert.equal(node.loads.length, again);
  await pages.fill(5000, 5040, { again: true });
  assert.equal(node.loads.length, again + 1, 'unless asked to');
});

test('new frames join at the top and the rows below keep their frames, even from a page answered late', async () => {
  const node = new FakeNode(2000);
  const pages = new FramePages(node.load);
  await pages.reload();
  const slow = gate();
  node.hold = slow.promise;
  const late = pages.fill(1500, 1530);
  node.hold = null;
  node.add(30);
  assert.deepEqual(await pages.catchUp(), { reset: false, added: 30 });
  slow.open();
  await late;
  assertRowsMatch(pages, node);
  assert.equal(pages.rowAt(0).id, 'f-2030');
  assert.equal(pages.rowAt(30).id, 'f-2000', 'the old anchor moved down');
  assert.equal(pages.rowAt(1530).id, node.list()[1530].id, 'the late page landed where it was asked for');
  assert.equal(pages.indexOf('f-2000'), 30);
  await pages.fill(1700, 1701);
  assert.deepEqual(node.loads.at(-1), { before: 'f-2030', offset: 1699, limit: 30 }, 'later pages are read from the new anchor');
  assertRowsMatch(pages, node);

  assert.deepEqual(await pages.catchUp(), { reset: false, added: 0 });
});

test('a list far behind, one whose anchor left the node, and an empty one are read afresh', async () => {
  const node = new FakeNode(50);
  const pages = new FramePages(node.load, { catchUpLimit: 10 });
  await pages.reload();
  node.add(10);
  assert.deepEqual(await pages.catchUp(), { reset: true, added: 0 }, 'more new frames than one read takes');
  assertRowsMatch(pages, node);

  node.frames = node.frames.slice(0, 5);
  assert.deepEqual(await pages.catchUp(), { reset: true, added: 0 }, 'the anchor is gone');
  assertRowsMatch(pages, node);

  const empty = new FakeNode(0);
  const none = new FramePages(empty.load);
  await none.reload();
  assert.equal(none.count, 0);
  empty.add(3);
  assert.deepEqual(await none.catchUp(), { reset: true, added: 0 });
  assert.equal(none.count, 3);
});

test('frames that left the node end the list where a page comes back short', async () => {
  const node = new FakeNode(1000);
  const pages = new FramePages(node.load);
  await pages.reload();
  node.frames.splice(0, 300);
  await pages.fill(650, 720);
  assert.equal(pages.count, 700);
  assert.equal(pages.rowAt(700), null);
  assertRowsMatch(pages, node);
});

test('a frame that changed or got an answer changes where it is held, and all-read clears every mark held', async () => {
  const node = new FakeNode(300);
  const pages = new FramePages(node.load);
  await pages.reload();
  assert.equal(pages.update({ id: 'f-299', unread: false, verification: 'valid' }), 1);
  assert.deepEqual(pages.rowAt(1), { id: 'f-299', unread: false, verification: 'valid' });
  assert.equal(pages.update({ id: 'f-1', unread: false }), -1, 'not held: nothing to change');
  pages.answer('f-298', 'f-301');
  pages.answer('f-298', 'f-302');
  assert.equal(pages.rowAt(2).answered_by, 'f-301', 'a request keeps its first answer');
  pages.markAllRead();
  assert.ok([...pages.held()].every((row) => row.unread === false));
});

test('a reload overtaken by a later one gives way to it', async () => {
  const node = new FakeNode(10);
  const pages = new FramePages(node.load);
  const slow = gate();
  node.hold = slow.promise;
  const first = pages.reload();
  node.hold = null;
  const second = pages.reload();
  node.add(5);
  slow.open();
  assert.equal(await first, null);
  assert.deepEqual(await second, { reset: true, added: 0 });
  assertRowsMatch(pages, node);
});

test('rows far from view are let go, the anchor stays', async () => {
  const node = new FakeNode(5000);
  const pages = new FramePages(node.load, { pageSize: 50, keep: 100 });
  await pages.reload();
  for (const from of [1000, 2000, 3000, 4000]) await pages.fill(from, from + 400);
  pages.retain(4000, 4040);
  assert.ok(pages.rows.size <= 40 + 2 * 100 + 1, String(pages.rows.size));
  assert.equal(pages.rowAt(0).id, 'f-5000');
  assert.equal(pages.rowAt(2000), null);
  assertRowsMatch(pages, node);
  await pages.fill(2000, 2010);
  assertRowsMatch(pages, node);
});

test('however reads, arrivals and late answers interleave, every row held is the node’s row', async () => {
  // A fixed sequence of pseudo-random choices, so every run tries the same.
  let seed = 7;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const node = new FakeNode(3000);
  const pages = new FramePages(node.load, { pageSize: 40, catchUpLimit: 200, keep: 200 });
  await pages.reload();
  const pending = [];
  for (let step = 0; step < 300; step++) {
    const choice = random(4);
    if (choice === 0) node.add(random(60));
    else if (choice === 1) pending.push(pages.catchUp());
    else {
      const from = random(pages.count);
      pending.push(pages.fill(from, from + random(80)));
      pages.retain(from, from + 40);
    }
    if (random(3) === 0) await Promise.all(pending.splice(0));
  }
  await Promise.all(pending);
  await pages.catchUp();
  assert.ok(assertRowsMatch(pages, node) > 0);
});

test('a feed reads its list when first shown, catches up after, and follows events only while shown', async () => {
  const node = new FakeNode(20);
  const heads = [];
  const feed = new FrameFeed(node.load, {
    onHead: (change) => heads.push(change),
    redraw: () => heads.push('redraw'),
    showBusy: () => {},
  });
  await feed.onFrameEvents({ updated: [], answers: [], allRead: false, lost: false });
  assert.equal(node.loads.length, 0, 'never shown: nothing read');
  await feed.show();
  assert.deepEqual(heads, [{ reset: true, added: 0 }]);
  feed.hide();
  node.add(2);
  await feed.onFrameEvents({ updated: [{ id: 'f-20', unread: false }], answers: [], allRead: false, lost: false });
  assert.equal(node.loads.length, 1, 'hidden: changes are taken, nothing is read');
  assert.equal(feed.pages.rowAt(0).unread, false);
  await feed.show();
  assert.deepEqual(heads.at(-1), { reset: false, added: 2 });
  feed.fillRows(0, 22);
  await feed.onFrameEvents({ updated: [], answers: [], allRead: true, lost: true });
  assert.ok([...feed.pages.held()].every((row) => row.unread), 'events lost: the rows in view were read again');
  assert.equal(heads.at(-1), 'redraw');
});

test('a feed stays busy while a typed search waits, even when another reload ends meanwhile', async () => {
  const node = new FakeNode(20);
  const busy = [];
  const feed = new FrameFeed(node.load, { onHead() {}, redraw() {}, showBusy: (b) => busy.push(b) });
  await feed.show();
  busy.length = 0;
  const errors = [];
  feed.reloadAfterPause(30, (err) => errors.push(err));
  feed.reloadAfterPause(30, (err) => errors.push(err));
  await feed.reload();
  assert.deepEqual(busy, [true, true], 'the filter reload ended, the search is still to come');
  const loadsBefore = node.loads.length;
  await new Promise((resolve) => setTimeout(resolve, 80));
  assert.equal(node.loads.length, loadsBefore + 1, 'two keystrokes, one read');
  assert.equal(busy.at(-1), false);
  assert.deepEqual(errors, []);
});

test('a feed whose anchor left the node reads its list afresh when it asks for rows', async () => {
  const node = new FakeNode(500);
  const heads = [];
  const feed = new FrameFeed(node.load, { onHead: (change) => heads.push(change), redraw() {}, showBusy() {} });
  await feed.show();
  node.frames = node.frames.slice(0, 200);
  feed.fillRows(300, 340);
  await new Promise((resolve) => setTimeout(resolve, 10));
  assert.deepEqual(heads, [{ reset: true, added: 0 }, { reset: true, added: 0 }]);
  assertRowsMatch(feed.pages, node);
});

test('a long list draws the rows in view and a few more, and scrolls in proportion past the tallest list', () => {
  const small = listWindow({ scrollTop: 0, viewHeight: 100, count: 10, rowHeight: 20 });
  assert.deepEqual([small.first, small.last, small.height, small.top(9)], [0, 9, 200, 180]);
  const empty = listWindow({ scrollTop: 0, viewHeight: 100, count: 0, rowHeight: 20 });
  assert.ok(empty.last < empty.first, 'nothing to draw');
  const long = listWindow({ scrollTop: 1000, viewHeight: 100, count: 100000, rowHeight: 20, overscan: 2 });
  assert.deepEqual([long.first, long.last, long.top(50), long.scrollFor(50)], [48, 57, 1000, 1000]);

  const huge = { viewHeight: 600, count: 2_000_000, rowHeight: 20, maxHeight: 1_000_000, overscan: 0 };
  const atEnd = listWindow({ ...huge, scrollTop: 1_000_000 - 600 });
  assert.equal(atEnd.height, 1_000_000);
  assert.equal(atEnd.last, huge.count - 1, 'the end of the scroll bar reaches the last row');
  assert.equal(atEnd.top(huge.count - 1) + 20, 1_000_000, 'laid out at the bottom of the view');
  const middle = listWindow({ ...huge, scrollTop: 0 });
  const at = middle.scrollFor(1_234_567);
  const there = listWindow({ ...huge, scrollTop: at });
  assert.ok(Math.abs(there.top(1_234_567) - at) < 1, 'a row scrolled to lies at the top of the view');
  assert.ok(there.first <= 1_234_567 && 1_234_567 <= there.last);
});

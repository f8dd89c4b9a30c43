// SPDX-License-Identifier: Apache-2.0

// A frame list too long to hold: the node keeps every frame, the console only
// the rows near what is on screen. Rows are read a page at a time from the
// newest frame the list knows (its anchor), so that frames arriving meanwhile
// do not move what a page holds; new frames are read from the anchor upward
// and join at the top. Pure: the node is reached through the `load`
// function given, so Node's test runner checks it without a page.

/** @typedef {import('./api.js').FrameList} FrameList */
/** @typedef {import('./api.js').FrameMeta} FrameMeta */

/**
 * @typedef {Object} PageBounds what one load asks of the node's list
 * @property {number} limit
 * @property {string} [before]  only frames older than this one
 * @property {string} [after]   only frames newer than this one
 * @property {number} [offset]  skip this many of those
 *
 * @typedef {(bounds: PageBounds) => Promise<FrameList>} LoadPage
 *   the node's frame list, with the view's filters, within `bounds`
 *
 * @typedef {Object} HeadChange what a reload or catch-up did to the list
 * @property {boolean} reset  the list was read afresh from its newest frame
 * @property {number} added   rows that joined at the top (0 after a reset)
 */

// Rows are read this many at a time.
const kPageSize = 100;
// New frames are read up to this many at a time; a list more behind than
// that is read afresh.
const kCatchUpLimit = 1000;
// Rows held beyond what is on screen (either side).
const kKeep = 1500;

export class FramePages {
  /**
   * @param {LoadPage} load
   * @param {{pageSize?: number, catchUpLimit?: number, keep?: number}} [options]
   */
  constructor(load, { pageSize = kPageSize, catchUpLimit = kCatchUpLimit, keep = kKeep } = {}) {
    this.load = load;
    this.pageSize = pageSize;
    this.catchUpLimit = catchUpLimit;
    this.keep = keep;
    /** Rows in the list: the frames that pass the view's filters. */
    this.count = 0;
    /** @type {FrameList | null} the last answer that read the list's head: its counts and peers */
    this.head = null;
    // A row's slot stays fixed while rows join above it: row i is at slot
    // top + i. Row 0 is the anchor.
    this.top = 0;
    /** @type {Map<number, FrameMeta>} */
    this.rows = new Map();
    /** @type {Map<string, number>} slot by frame id */
    this.slots = new Map();
    // Bumped by each reload; answers to loads of an earlier one are dropped.
    this.generation = 0;
    /** @type {Set<string>} pages being read, by generation and page */
    this.reading = new Set();
    // Reloads and catch-ups run one after another.
    /** @type {Promise<unknown>} */
    this.headWork = Promise.resolve();
  }

  /** The id of row 0, from which pages are read; empty while the list is. */
  get anchor() {
    return this.rows.get(this.top)?.id ?? '';
  }

  /**
   * @param {number} index
   * @returns {FrameMeta | null} the row, or null while it is not read
   */
  rowAt(index) {
    return index >= 0 && index < this.count ? this.rows.get(this.top + index) ?? null : null;
  }

  /**
   * @param {string} id
   * @returns {number} the row of the frame, or -1 when it is not held
   */
  indexOf(id) {
    const slot = this.slots.get(id);
    return slot === undefined ? -1 : slot - this.top;
  }

  /** @returns {Iterable<FrameMeta>} the rows held */
  held() {
    return this.rows.values();
  }

  /**
   * Reads the list afresh from its newest frame.
   * @returns {Promise<HeadChange | null>} null when a later reload overtook it
   */
  reload() {
    const generation = ++this.generation;
    return this.queue(() => this.readHead(generation));
  }

  /**
   * Reads the frames that arrived since the list's newest one and puts them
   * at the top; with `again`, the newest one too, for the state it is in
   * now. A list that is empty, or so far behind that the new frames do not
   * fit one read, or whose newest frame the node no longer holds, is read
   * afresh.
   * @param {{again?: boolean}} [options]
   * @returns {Promise<HeadChange | null>} null when a reload overtook it
   */
  catchUp({ again = false } = {}) {
    const generation = this.generation;
    return this.queue(async () => {
      if (generation !== this.generation) return null;
      const anchor = this.anchor;
      if (!anchor) return this.readHead(++this.generation);
      // Read from the row under the anchor, the anchor comes along.
      const from = (again && this.rowAt(1)?.id) || anchor;
      let list;
      try {
        list = await this.load({ after: from, limit: this.catchUpLimit });
      } catch (err) {
        if (/** @type {{status?: number}} */ (err).status === 404) return this.readHead(++this.generation);
        throw err;
      }
      if (generation !== this.generation) return null;
      if (list.frames.length >= this.catchUpLimit) return this.readHead(++this.generation);
      let fresh = list.frames;
      if (from !== anchor && fresh.at(-1)?.id === anchor) {
        this.rows.set(this.top, fresh.at(-1));
        fresh = fresh.slice(0, -1);
      }
      list = { ...list, frames: fresh };
      const added = list.frames.length;
      this.top -= added;
      this.place(this.top, list.frames);
      this.count = list.matched;
      this.dropBeyondEnd();
      this.head = list;
      return { reset: false, added };
    });
  }

  /**
   * Reads the rows of [from, to) that are not held, a page at a time, or
   * with `again` all of them, for the state they are in now. Resolves once
   * they are read; fails as the node's answer does, with status 404 when the
   * node no longer holds the anchor (the list wants reading afresh).
   * @param {number} from
   * @param {number} to exclusive
   * @param {{again?: boolean}} [options]
   * @returns {Promise<boolean>} whether any row was read
   */
  async fill(from, to, { again = false } = {}) {
    const generation = this.generation;
    const first = this.top + Math.max(from, 1);
    const last = this.top + Math.min(to, this.count) - 1;
    const reads = [];
    for (let page = Math.floor(first / this.pageSize); page * this.pageSize <= last; page++) {
      const start = Math.max(page * this.pageSize, first);
      const end = Math.min((page + 1) * this.pageSize - 1, this.top + this.count - 1);
      const key = `${generation}:${page}`;
      if (this.reading.has(key) || (!again && this.holdsAll(start, end))) continue;
      this.reading.add(key);
      reads.push(this.readPage(generation, key, start, end));
    }
    const added = await Promise.all(reads);
    return added.some(Boolean);
  }

  /**
   * Takes the new state of a frame the list may hold.
   * @param {FrameMeta} meta
   * @returns {number} its row, or -1 when it is not held
   */
  update(meta) {
    const slot = this.slots.get(meta.id);
    if (slot === undefined) return -1;
    this.rows.set(slot, meta);
    return slot - this.top;
  }

  /**
   * A new frame answers the one with `requestId`: a held request that was
   * not answered yet shows the answer. The node links a request to its
   * first answer and announces only the answer.
   * @param {string} requestId
   * @param {string} answerId
   */
  answer(requestId, answerId) {
    const slot = this.slots.get(requestId);
    const request = slot === undefined ? null : this.rows.get(slot);
    if (request && !request.answered_by) this.rows.set(slot, { ...request, answered_by: answerId });
  }

  /** Every frame held is read now. */
  markAllRead() {
    for (const [slot, meta] of this.rows) if (meta.unread) this.rows.set(slot, { ...meta, unread: false });
  }

  /**
   * Lets go of the rows far from [from, to), the rows on screen.
   * @param {number} from
   * @param {number} to
   */
  retain(from, to) {
    if (this.rows.size <= 3 * this.keep) return;
    const low = this.top + from - this.keep;
    const high = this.top + to + this.keep;
    for (const [slot, meta] of this.rows) {
      // Row 0 stays: pages are read from it.
      if ((slot < low || slot > high) && slot !== this.top) this.forget(slot, meta);
    }
  }

  // Reads the first page; a reload started meanwhile wins.
  async readHead(generation) {
    if (generation !== this.generation) return null;
    const list = await this.load({ limit: this.pageSize });
    if (generation !== this.generation) return null;
    this.rows.clear();
    this.slots.clear();
    this.reading.clear();
    this.top = 0;
    this.count = list.matched;
    this.place(0, list.frames);
    this.dropBeyondEnd();
    this.head = list;
    return { reset: true, added: 0 };
  }

  async readPage(generation, key, start, end) {
    try {
      const anchor = this.anchor;
      const list = await this.load({ before: anchor, offset: start - this.top - 1, limit: end - start + 1 });
      if (generation !== this.generation) return false;
      // Rows are placed from the slot the page was asked for: frames that
      // joined the top meanwhile do not move it.
      this.place(start, list.frames);
      // Fewer rows than asked for: the oldest left the node's memory.
      if (list.frames.length < end - start + 1) this.count = Math.min(this.count, start - this.top + list.frames.length);
      this.dropBeyondEnd();
      return list.frames.length > 0;
    } finally {
      this.reading.delete(key);
    }
  }

  holdsAll(start, end) {
    for (let slot = start; slot <= end; slot++) if (!this.rows.has(slot)) return false;
    return true;
  }

  place(start, frames) {
    frames.forEach((meta, i) => {
      const old = this.rows.get(start + i);
      if (old && old.id !== meta.id) this.slots.delete(old.id);
      this.rows.set(start + i, meta);
      this.slots.set(meta.id, start + i);
    });
  }

  forget(slot, meta) {
    this.rows.delete(slot);
    if (this.slots.get(meta.id) === slot) this.slots.delete(meta.id);
  }

  dropBeyondEnd() {
    const end = this.top + this.count;
    for (const [slot, meta] of this.rows) if (slot >= end) this.forget(slot, meta);
  }

  /**
   * @template T
   * @param {() => Promise<T>} work
   * @returns {Promise<T>}
   */
  queue(work) {
    const run = this.headWork.then(work, work);
    this.headWork = run.catch(() => {});
    return run;
  }
}

/**
 * @typedef {Object} FrameEvents what the frame events of a short while said
 * @property {FrameMeta[]} updated  frames whose state changed, the latest state of each
 * @property {FrameMeta[]} answers  new frames that answer another
 * @property {boolean} allRead      every frame was marked read
 * @property {boolean} lost         events may have been lost (the stream dropped some or was away)
 *
 * @typedef {Object} FeedHooks how a FrameFeed's list reaches its view
 * @property {(change: HeadChange, list: FrameList) => void} onHead  the list's head was read: counts, peers and rows follow
 * @property {() => void} redraw  rows in view were read or changed
 * @property {(busy: boolean) => void} showBusy  a new list is being read
 */

/**
 * A frame list on a view: read when first shown, caught up when shown
 * again and, while on screen, whenever frame events came; the rows in view
 * are read as the view asks for them.
 */
export class FrameFeed {
  /**
   * @param {LoadPage} load
   * @param {FeedHooks} hooks
   */
  constructor(load, hooks) {
    this.pages = new FramePages(load);
    this.hooks = hooks;
    this.shown = false;
    this.read = false;
    /** The rows in view, [from, to). */
    this.window = [0, 0];
    // Reloads under way or waiting for a pause in typing; the list is busy
    // while there are any.
    this.reloading = 0;
    this.pauseTimer = null;
  }

  /** The view came on screen: the list is read the first time, else brought up to date where it stands. */
  async show() {
    this.shown = true;
    await (this.read ? this.catchUp() : this.reload());
  }

  hide() {
    this.shown = false;
  }

  /** Reads the list afresh, from its newest frame (new filters, or Refresh). */
  async reload() {
    this.read = true;
    this.reloading++;
    this.hooks.showBusy(true);
    try {
      const change = await this.pages.reload();
      if (change) this.hooks.onHead(change, this.pages.head);
    } finally {
      if (--this.reloading === 0) this.hooks.showBusy(false);
    }
  }

  /**
   * Reads the list afresh once `ms` have passed without another call, as a
   * search is typed. The list counts as busy from the first call: a reload
   * for another filter that ends meanwhile does not make it look settled
   * while the search is still to come.
   * @param {number} ms
   * @param {(err: Error) => void} onError
   */
  reloadAfterPause(ms, onError) {
    if (this.pauseTimer === null) {
      this.reloading++;
      this.hooks.showBusy(true);
    }
    clearTimeout(this.pauseTimer);
    this.pauseTimer = setTimeout(() => {
      this.pauseTimer = null;
      this.reload()
        .catch(onError)
        .finally(() => {
          if (--this.reloading === 0) this.hooks.showBusy(false);
        });
    }, ms);
  }

  /** Adds the frames that arrived since the list was last read, at its top. */
  async catchUp() {
    const change = await this.pages.catchUp();
    if (change) this.hooks.onHead(change, this.pages.head);
  }

  /**
   * Takes what the frame events of a short while said: changed frames in
   * place, new ones at the top of a list on screen. A list off screen
   * catches up when it is shown.
   * @param {FrameEvents} events
   */
  async onFrameEvents({ updated, answers, allRead, lost }) {
    for (const meta of updated) this.pages.update(meta);
    for (const meta of answers) this.pages.answer(meta.in_reply_to, meta.id);
    if (allRead) this.pages.markAllRead();
    if (!this.shown || !this.read) return;
    if (lost) await this.reread();
    else await this.catchUp();
  }

  /**
   * Reads the rows in view and the list's head again: what the node says of
   * the frames changed without word for each (a peer's key was saved).
   */
  async reread() {
    if (!this.read) return;
    const [from, to] = this.window;
    const change = await this.pages.catchUp({ again: true });
    if (!change) return;
    this.hooks.onHead(change, this.pages.head);
    if (change.reset) return;
    // The rows that were in view moved down by those that joined.
    await this.pages.fill(from + change.added, to + change.added, { again: true });
    this.hooks.redraw();
  }

  /**
   * The view shows rows [from, to): those not held are read.
   * @param {number} from
   * @param {number} to
   */
  fillRows(from, to) {
    this.window = [from, to];
    this.pages.retain(from, to);
    this.pages
      .fill(from, to)
      .then((read) => read && this.hooks.redraw())
      .catch((err) => {
        // The anchor left the node: the list is read afresh. Otherwise the
        // rows stay unread and the next draw asks again.
        if (err.status === 404) this.reload().catch(() => {});
      });
  }
}

// SPDX-License-Identifier: Apache-2.0

// The state and logic of one frame view, Inbox ("received") or Sent: the
// peer filter, search and verdict filter, the part of the list held (see
// FramePages), the open frame and what is known of the frames it links to.
// Received requests get a reply form from the reply controller. The page is
// reached only through the FramesView.

import { FrameListController } from './frame-list-controller.js';
import { FrameFeed } from './frame-pages.js';
import {
  emptyText,
  filterBadgeText,
  frameEntry,
  frameLinks,
  metaOf,
  nextOverdueAt,
  peerEntries,
  responseNote,
  totalText,
} from './frames-model.js';

/** @typedef {import('./frames-model.js').Direction} Direction */

/**
 * @typedef {Object} FramesDeps
 * @property {typeof import('./api.js')} api
 * @property {(message: string) => void} toast
 * @property {(list: import('./api.js').FrameList, direction: Direction, filtered: boolean) => void} onList
 *   the list's head was read: the counts follow it
 * @property {(id: string) => void} openLinked  opens a frame of the other view
 * @property {import('./reply-controller.js').ReplyController} [reply]  Inbox only
 * @property {(frame: import('./api.js').Frame) => boolean} [canSendAgain]  Sent only
 * @property {(frame: import('./api.js').Frame) => void} [sendAgain]       Sent only
 */

export class FramesController extends FrameListController {
  /**
   * @param {Direction} direction
   * @param {import('./frames-view.js').FramesView} view
   * @param {FramesDeps} deps
   */
  constructor(direction, view, deps) {
    super();
    this.direction = direction;
    this.view = view;
    this.deps = deps;
    this.api = deps.api;
    this.filter = '';
    this.search = '';
    /** @protected */
    this.feed = new FrameFeed((bounds) => this.api.frames(direction, this.filter, { search: this.search, conformance: this.conformance, ...bounds }), {
      onHead: (change, list) => this.showHead(change, list),
      redraw: () => view.redrawFrames(),
      showBusy: (busy) => view.showBusy(busy),
    });
    /** @private */
    this.pages = this.feed.pages;
    /** @type {import('./api.js').Conformance | ''} */
    this.conformance = '';
    /** @type {import('./api.js').PeerStat[]} */
    this.stats = [];
    this.selected = '';
    /** @type {import('./api.js').FrameMeta | null} the open frame's state */
    this.open = null;
    /** @type {Map<string, import('./api.js').FrameMeta>} frames the open one links to */
    this.linked = new Map();
    this.overdueMs = 30000;
    this.overdueTimer = null;

    view.bindRows(
      (index) => this.entryAt(index),
      (from, to) => this.feed.fillRows(from, to),
    );
    view.bindPeerPick((address) => this.setFilter(address));
    view.bindFramePick((id) => this.openFrame(id));
    view.bindSearch((text) => {
      this.search = text.trim();
      this.feed.reloadAfterPause(200, (err) => deps.toast(err.message));
    });
    view.bindConformance((verdict) => {
      this.conformance = /** @type {import('./api.js').Conformance | ''} */ (verdict);
      this.refresh().catch((err) => deps.toast(err.message));
    });
    if (direction === 'received') view.bindMarkAllRead(() => this.markAllRead());
    else {
      view.bindOverdue((seconds) => {
        this.overdueMs = seconds * 1000;
        this.showList();
      });
    }
  }

  /** Adds the frames that arrived since the list was last read, at its top. */
  catchUp() {
    return this.feed.catchUp();
  }

  /** Reads the rows in view again: the node changed what it says of frames without an event for each. */
  reread() {
    return this.feed.reread();
  }

  // The list's head was read: the counts, the peers and the list follow it.
  showHead(change, list) {
    this.stats = list.peers;
    this.deps.onList(list, this.direction, this.filtered());
    this.showPeers();
    if (change.reset) this.view.framesReset();
    else this.view.framesAdded(change.added);
    this.showList();
  }

  /**
   * The entry of row `index`, or null while the row is not read.
   * @param {number} index
   * @returns {import('./frames-model.js').FrameEntry | null}
   */
  entryAt(index) {
    const meta = this.pages.rowAt(index);
    return meta && frameEntry(meta, { selected: meta.id === this.selected, overdueMs: this.overdueMs });
  }

  /** @param {string} address */
  setFilter(address) {
    this.filter = address;
    this.showPeers();
    this.refresh().catch((err) => this.deps.toast(err.message));
  }

  showPeers() {
    this.view.showPeers(peerEntries(this.stats, this.filter), filterBadgeText(this.stats, this.filter), Boolean(this.filter));
  }

  /** Whether the list shows less than every frame of its direction. */
  filtered() {
    return Boolean(this.filter || this.search || this.conformance);
  }

  showList() {
    const count = this.pages.count;
    this.view.showFrames(count, totalText(count, this.filtered()), emptyText(this));
    this.scheduleOverdue(Date.now());
  }

  /**
   * Redraws the list when the next request held turns overdue, so the mark
   * appears without a refresh.
   * @param {number} now ms since the epoch
   */
  scheduleOverdue(now) {
    clearTimeout(this.overdueTimer);
    if (this.direction !== 'sent') return;
    const next = nextOverdueAt(this.pages.held(), now, this.overdueMs);
    if (next !== null) this.overdueTimer = setTimeout(() => this.showList(), next - now + 50);
  }

  /**
   * Opens a frame in the detail pane.
   * @param {string} id
   */
  async openFrame(id) {
    const { api, reply } = this.deps;
    if (reply) reply.stash();
    this.selected = id;
    this.open = null;
    this.linked = new Map();
    // A frame opened from elsewhere (the Log, a link) is scrolled to when
    // the list holds it.
    const index = this.pages.indexOf(id);
    if (index >= 0) this.view.revealFrame(index);
    this.view.redrawFrames();
    this.view.showDetailLoading();
    let detail;
    try {
      detail = await api.frame(id);
    } catch (err) {
      if (this.selected === id) this.view.showDetailError(err.message);
      return;
    }
    // Reading a frame of a megabyte takes a task of its own; drawing it
    // waits for the next, so that the page answers input in between.
    await new Promise((resolve) => setTimeout(resolve, 0));
    // Another frame was opened while this one loaded: that one paints.
    if (this.selected !== id) return;
    const frame = detail.frame;
    if (this.direction === 'received' && frame.unread) {
      await api.markRead(id).catch(() => {});
      frame.unread = false;
      if (this.selected !== id) return;
      this.pages.update(metaOf(frame));
      this.view.redrawFrames();
      // The unread counts follow.
      this.feed.catchUp().catch(() => {});
    }
    this.open = frame;
    const slot = this.view.showDetail(detail, {
      actions: this.actions(frame),
      links: frameLinks(frame),
      onLink: (link) => this.deps.openLinked(link.id),
    });
    this.fetchLinked(frame);
    if (this.direction !== 'received') return;
    if (frame.record_direction === 'request' && detail.reply_schema) {
      await reply.open(frame, detail.reply_schema, slot);
    } else if (frame.record_direction === 'response') {
      this.view.showNote(slot, responseNote(frame));
    }
  }

  /** @param {import('./api.js').Frame} frame */
  actions(frame) {
    if (this.direction === 'received') return [{ label: 'Re-verify', run: () => this.reverify(frame.id) }];
    if (this.deps.canSendAgain?.(frame)) return [{ label: 'Send again', run: () => this.deps.sendAgain(frame) }];
    return [];
  }

  /**
   * Fetches the frames the open one links to, for their round-trip times.
   * @param {import('./api.js').FrameMeta} frame
   */
  async fetchLinked(frame) {
    for (const id of [frame.in_reply_to, frame.answered_by]) {
      if (!id || this.linked.has(id)) continue;
      try {
        const { frame: other } = await this.api.frame(id);
        if (this.open?.id !== frame.id) return;
        this.linked.set(id, other);
        this.view.updateDetail(this.open, frameLinks(this.open, this.linked));
      } catch {
        // The link stays without a time.
      }
    }
  }

  /**
   * Keeps an open detail current: a change of the open frame, or a new
   * frame that answers it, redraws what it says of its state.
   * @param {string} type the event type
   * @param {import('./api.js').FrameMeta} meta the frame the event is about
   */
  onFrameEvent(type, meta) {
    const open = this.open;
    if (!open) return;
    if (type === 'frame.updated' && meta.id === open.id) {
      this.open = { ...open, ...meta, unread: false };
    } else if (meta.in_reply_to === open.id && !open.answered_by) {
      this.open = { ...open, answered_by: meta.id };
    } else return;
    this.view.updateDetail(this.open, frameLinks(this.open, this.linked));
    this.fetchLinked(this.open);
  }

  /**
   * Has the node check the frame against the stored key, then shows it anew.
   * @param {string} id
   */
  async reverify(id) {
    try {
      const answer = await this.api.verifyFrame(id, '');
      this.deps.toast(answer.detail);
      await this.openFrame(id);
    } catch (err) {
      this.deps.toast(err.message);
    }
  }

  async markAllRead() {
    try {
      await this.api.markAllRead();
      this.pages.markAllRead();
      await this.feed.catchUp();
      this.deps.toast('all marked read');
    } catch (err) {
      this.deps.toast(err.message);
    }
  }
}

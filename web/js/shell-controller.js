// SPDX-License-Identifier: Apache-2.0

// Which view is shown, and the live event stream: the indicator follows the
// stream's own state, and frame events are gathered and applied a few
// times a second at most, however fast they come; a stream that comes back
// after a drop has the views read again, since the events of the gap are
// lost.

import { scenarioStepText } from './format.js';
import { EventBatch, headerPort, receivedText } from './shell-model.js';

/** @typedef {import('./shell-model.js').ViewName} ViewName */
/** @typedef {import('./frame-pages.js').FrameEvents} FrameEvents */

/**
 * @typedef {Object} ShellDeps
 * @property {typeof import('./api.js')} api
 * @property {Partial<Record<ViewName, () => Promise<void>>>} loaders  what a view does when shown
 * @property {(view: ViewName) => void} onView  a view was shown (before its loader runs)
 * @property {(events: FrameEvents, active: ViewName) => Promise<void>} onFrameEvents
 *   applies what the events of a short while said to every view
 * @property {(type: string, frame: import('./api.js').FrameMeta) => void} onFrameEvent
 *   each event as it comes, for what is cheap to follow at once (an open frame)
 */

// Events are gathered for this long after the first of a batch, so that a
// burst is applied once...
const kGatherMs = 120;
// ...and batches are applied at least this far apart.
const kBatchGapMs = 250;

export class ShellController {
  /**
   * @param {import('./shell-view.js').ShellView} view
   * @param {ShellDeps} deps
   */
  constructor(view, deps) {
    this.view = view;
    this.deps = deps;
    /** @type {ViewName} */
    this.active = 'compose';
    /** @type {import('./shell-model.js').LiveState} */
    this.live = 'live';
    this.batch = new EventBatch();
    this.batchTimer = null;
    this.lastApplied = -Infinity;
    /** @type {Promise<void> | null} a batch being applied */
    this.applying = null;
    view.bindRail((name) => this.showView(name));
  }

  /** @param {string} message shown for a moment in the header */
  toast(message) {
    this.view.toast(message);
  }

  /**
   * Fills the header and the rail's counts from the node's identity.
   * @param {import('./api.js').Identity} identity
   * @param {{port: string}} location the page's
   */
  showIdentity(identity, location) {
    this.view.showHeader({ node: identity.label, port: headerPort(location), key: `${identity.alg} · ${identity.short_kid}` });
    this.view.showFrameCount(identity.frames);
    this.view.showCount('inbox-count', identity.unread);
  }

  /**
   * The rail's counts follow every frame list read: the Inbox count and the
   * frame total always, the Sent count when the Sent list is unfiltered.
   * @param {import('./api.js').FrameList} list
   * @param {string} direction the list's: "received", "sent", or empty for both
   * @param {boolean} filtered whether it shows less than every frame of its direction
   */
  showCounts(list, direction, filtered) {
    this.view.showCount('inbox-count', list.unread);
    this.view.showFrameCount(list.total);
    if (direction === 'sent' && !filtered) this.view.showCount('sent-count', list.matched);
  }

  /** @param {string} message why the node could not be reached; the page goes no further */
  showFatal(message) {
    this.view.showFatal(message);
  }

  /**
   * Shows a view and runs its loader; a loader's failure is toasted.
   * @param {ViewName} name
   */
  showView(name) {
    this.active = name;
    this.view.showView(name);
    this.deps.onView(name);
    const loader = this.deps.loaders[name];
    if (loader) loader().catch((err) => this.view.toast(err.message));
  }

  /**
   * Takes one frame event into the batch.
   * @param {string} type
   * @param {import('./api.js').FrameMeta} frame
   */
  gather(type, frame) {
    this.batch.add(type, frame);
    this.scheduleBatch();
  }

  scheduleBatch() {
    if (this.batchTimer !== null || this.applying) return;
    const wait = Math.max(kGatherMs, this.lastApplied + kBatchGapMs - Date.now());
    this.batchTimer = setTimeout(() => this.applyBatch(), wait);
  }

  async applyBatch() {
    this.batchTimer = null;
    const batch = this.batch;
    this.batch = new EventBatch();
    this.lastApplied = Date.now();
    if (batch.newest) this.view.toast(receivedText(batch.received, batch.newest));
    this.applying = this.deps.onFrameEvents(batch.frameEvents(), this.active).catch(() => {
      // The next batch or view switch tries again.
    });
    await this.applying;
    this.applying = null;
    // What came in meanwhile waited for this batch.
    if (this.batch.events > 0 || this.batch.lost) this.scheduleBatch();
  }

  startEvents() {
    const onEvent = (type) => (event) => {
      const frame = event?.frame;
      if (!frame) return;
      this.deps.onFrameEvent(type, frame);
      this.gather(type, frame);
    };
    this.deps.api.events(
      {
        'frame.received': onEvent('frame.received'),
        'frame.sent': onEvent('frame.sent'),
        'frame.updated': onEvent('frame.updated'),
        // A run of qarvnode --scenario in this node, step by step.
        'scenario.step': (event) => {
          if (event?.step) this.view.toast(scenarioStepText(event.step));
        },
      },
      (state) => {
        const was = this.live;
        this.live = state === 'open' ? 'live' : state === 'closed' ? 'offline' : 'reconnecting';
        this.view.showLive(this.live);
        if (this.live === 'live' && was !== 'live') {
          this.batch.lost = true;
          this.scheduleBatch();
        }
      },
    );
  }
}

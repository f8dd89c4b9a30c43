// Which view is shown, and the live event stream: the indicator follows the
// stream's own state, and frame events are gathered and applied a few
// times a second at most, however fast they come; a stream that comes back
// after a drop has the views read again, since the events of the gap are
// lost.

import { peerLabel, scenarioStepText } from './format.js';

/** @typedef {import('./shell-view.js').ViewName} ViewName */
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
// A stream's queue holds this many events for a slow reader; a batch of more
// updates may be missing some.
const kStreamQueue = 32;

/**
 * @typedef {Object} EventBatch frame events gathered until they are applied
 * @property {number} events     events of any type
 * @property {number} received   frames received
 * @property {import('./api.js').FrameMeta | null} newest  the latest of them
 * @property {Map<string, import('./api.js').FrameMeta>} updated  the latest state of each frame that changed
 * @property {import('./api.js').FrameMeta[]} answers  new frames that answer another
 * @property {number} updates    update events, counted
 * @property {boolean} allRead
 * @property {boolean} lost
 */

/** @returns {EventBatch} */
const emptyBatch = () => ({
  events: 0,
  received: 0,
  newest: null,
  updated: new Map(),
  answers: [],
  updates: 0,
  allRead: false,
  lost: false,
});

/**
 * The toast for the frames received in a batch: the frame itself when it is
 * one, else how many and the latest.
 * @param {number} received
 * @param {import('./api.js').FrameMeta} newest
 * @returns {string}
 */
export function receivedText(received, newest) {
  const what = `${newest.record_type} ${newest.record_direction} from ${peerLabel(newest.peer)}`;
  return received === 1 ? `received ${what}` : `received ${received} frames, the latest ${what}`;
}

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
    /** @type {import('./shell-view.js').LiveState} */
    this.live = 'live';
    this.batch = emptyBatch();
    this.batchTimer = null;
    this.lastApplied = -Infinity;
    /** @type {Promise<void> | null} a batch being applied */
    this.applying = null;
    view.bindRail((name) => this.showView(name));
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
    const batch = this.batch;
    batch.events++;
    if (type !== 'frame.updated' && frame.in_reply_to) batch.answers.push(frame);
    if (type === 'frame.received') {
      batch.received++;
      batch.newest = frame;
    } else if (type === 'frame.updated') {
      batch.updates++;
      // Marking every frame read is announced with a frame that is none.
      if (frame.id) batch.updated.set(frame.id, frame);
      else batch.allRead = true;
    }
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
    this.batch = emptyBatch();
    this.lastApplied = Date.now();
    if (batch.newest) this.view.toast(receivedText(batch.received, batch.newest));
    const events = {
      updated: [...batch.updated.values()],
      answers: batch.answers,
      allRead: batch.allRead,
      lost: batch.lost || batch.updates >= kStreamQueue,
    };
    this.applying = this.deps.onFrameEvents(events, this.active).catch(() => {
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

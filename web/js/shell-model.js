// SPDX-License-Identifier: Apache-2.0

// The shell's state that is no page: which views there are, what the live
// indicator says, the header's port, and frame events gathered into a
// batch until they are applied. Pure, so Node's test runner checks it.

import { peerLabel } from './format.js';

/** @typedef {'compose'|'inbox'|'sent'|'peers'|'identity'|'log'} ViewName */
/** @typedef {'live'|'reconnecting'|'offline'} LiveState */

/**
 * The port shown in the header: the page's, or 443 when its address names none.
 * @param {{port: string}} location
 * @returns {string}
 */
export function headerPort(location) {
  return ':' + (location.port || '443');
}

/** @type {Record<LiveState, {text: string, title: string, tone: ''|'off'}>} */
const kLive = {
  live: { text: 'live', title: 'live frame stream', tone: '' },
  reconnecting: { text: 'reconnecting…', title: 'the frame stream dropped; the browser is reconnecting', tone: 'off' },
  offline: { text: 'offline', title: 'the node closed the frame stream; trying again shortly', tone: 'off' },
};

/**
 * What the indicator shows for a state of the event stream.
 * @param {LiveState} state
 * @returns {{text: string, title: string, tone: ''|'off'}}
 */
export function liveText(state) {
  return kLive[state] || kLive.offline;
}

// A stream's queue holds this many events for a slow reader; a batch of more
// updates may be missing some.
const kStreamQueue = 32;

/**
 * Frame events gathered until they are applied, for the views and the toast.
 */
export class EventBatch {
  constructor() {
    /** Events of any type. */
    this.events = 0;
    /** Frames received. */
    this.received = 0;
    /** @type {import('./api.js').FrameMeta | null} the latest of them */
    this.newest = null;
    /** @type {Map<string, import('./api.js').FrameMeta>} the latest state of each frame that changed */
    this.updated = new Map();
    /** @type {import('./api.js').FrameMeta[]} new frames that answer another */
    this.answers = [];
    /** Update events, counted. */
    this.updates = 0;
    this.allRead = false;
    /** Whether events may have been lost (the stream was away). */
    this.lost = false;
  }

  /**
   * Takes one frame event.
   * @param {string} type
   * @param {import('./api.js').FrameMeta} frame
   */
  add(type, frame) {
    this.events++;
    if (type !== 'frame.updated' && frame.in_reply_to) this.answers.push(frame);
    if (type === 'frame.received') {
      this.received++;
      this.newest = frame;
    } else if (type === 'frame.updated') {
      this.updates++;
      // Marking every frame read is announced with a frame that is none.
      if (frame.id) this.updated.set(frame.id, frame);
      else this.allRead = true;
    }
  }

  /**
   * What the events said, for the views. More updates than the stream's
   * queue holds may be missing some.
   * @returns {import('./frame-pages.js').FrameEvents}
   */
  frameEvents() {
    return {
      updated: [...this.updated.values()],
      answers: this.answers,
      allRead: this.allRead,
      lost: this.lost || this.updates >= kStreamQueue,
    };
  }
}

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

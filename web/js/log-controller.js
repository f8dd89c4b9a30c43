// The Log view's state: every frame the node holds, fetched on Refresh (or
// a frame event while the view is open), narrowed by the filters without
// fetching again.

import { logCountText, logLine } from './log-view.js';

/**
 * The distinct peer addresses of `frames`, in the order first met.
 * @param {import('./api.js').FrameMeta[]} frames
 * @returns {string[]}
 */
export function logPeers(frames) {
  const seen = new Set();
  for (const frame of frames) if (frame.peer?.address) seen.add(frame.peer.address);
  return Array.from(seen);
}

/**
 * The frames that pass all three filters. The search text, trimmed and in
 * any case, must occur in the record type, origin, target, id and direction
 * joined by spaces.
 * @param {import('./api.js').FrameMeta[]} frames
 * @param {import('./log-view.js').LogFilters} filters
 * @returns {import('./api.js').FrameMeta[]}
 */
export function filterLog(frames, { direction, peer, search }) {
  const needle = search.trim().toLowerCase();
  return frames.filter(
    (f) =>
      (!direction || f.direction === direction) &&
      (!peer || f.peer?.address === peer) &&
      (!needle || searchText(f).includes(needle)),
  );
}

// The direction is there both as the node names it and as the log shows it.
function searchText(frame) {
  const shown = frame.direction === 'sent' ? 'sent' : 'recv';
  return [frame.record_type, frame.origin, frame.target, frame.id, frame.direction, shown].join(' ').toLowerCase();
}

/**
 * @typedef {Object} LogDeps
 * @property {typeof import('./api.js')} api
 * @property {(message: string) => void} toast
 * @property {(id: string, direction: 'sent'|'received') => void} openFrame
 */

export class LogController {
  /**
   * @param {import('./log-view.js').LogView} view
   * @param {LogDeps} deps
   */
  constructor(view, { api, toast, openFrame }) {
    this.view = view;
    this.api = api;
    /** @type {import('./api.js').FrameMeta[]} */
    this.frames = [];
    view.bindFilters(() => this.draw());
    view.bindRefresh(() => this.refresh().catch((err) => toast(err.message)));
    view.bindOpen(openFrame);
  }

  async refresh() {
    this.frames = (await this.api.frames()).frames;
    this.view.showPeerChoices(logPeers(this.frames));
    this.draw();
  }

  draw() {
    const shown = filterLog(this.frames, this.view.filters());
    this.view.showLines(shown.map(logLine), logCountText(shown.length, this.frames.length));
  }
}

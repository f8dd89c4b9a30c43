// The Log view: every frame the node holds, one line each, narrowed by
// direction, peer and a search text. Filters redraw from the last fetch;
// only "Refresh" (or a frame event while the view is open) fetches again.

import * as api from './api.js';
import { el } from './util.js';
import { $, setChildren, stamp, verificationBadge } from './view.js';

/**
 * @typedef {Object} LogFilters
 * @property {string} direction  "sent", "received" or empty for all
 * @property {string} peer       an address, or empty for all
 * @property {string} search     free text
 *
 * @typedef {Object} LogLine
 * @property {string} when
 * @property {'SENT'|'RECV'} dir
 * @property {string} peer
 * @property {string} what
 * @property {string} state
 * @property {import('./view.js').Tone} tone
 */

/**
 * The distinct peer addresses of `frames`, in the order first met.
 * @param {import('./api.js').FrameMeta[]} frames
 * @returns {string[]}
 */
export function logPeers(frames) {
  return [...new Set(frames.map((f) => f.peer?.address || ''))].filter(Boolean);
}

/**
 * The frames that pass all three filters. The search text, trimmed and in
 * any case, must occur in the record type, origin, target and id joined by
 * spaces.
 * @param {import('./api.js').FrameMeta[]} frames
 * @param {LogFilters} filters
 * @returns {import('./api.js').FrameMeta[]}
 */
export function filterLog(frames, { direction, peer, search }) {
  const needle = search.trim().toLowerCase();
  return frames.filter(
    (f) =>
      (!direction || f.direction === direction) &&
      (!peer || f.peer?.address === peer) &&
      (!needle || [f.record_type, f.origin, f.target, f.id].join(' ').toLowerCase().includes(needle)),
  );
}

/**
 * One line of the log.
 * @param {import('./api.js').FrameMeta} frame
 * @returns {LogLine}
 */
export function logLine(frame) {
  const sent = frame.direction === 'sent';
  let state = '';
  let tone = /** @type {import('./view.js').Tone} */ ('');
  if (sent) {
    if (frame.transport?.error) [state, tone] = ['ERR', 'bad'];
    else if (frame.transport) [state, tone] = [String(frame.transport.status), 'ok'];
  } else {
    ({ text: state, tone } = verificationBadge(frame.verification));
  }
  return {
    when: stamp(frame.ts),
    dir: sent ? 'SENT' : 'RECV',
    peer: frame.peer?.address || '',
    what: `${frame.record_type || '?'} ${frame.record_direction || ''}`.trimEnd(),
    state,
    tone,
  };
}

/**
 * "3 of 10 frames".
 * @param {number} shown
 * @param {number} total
 * @returns {string}
 */
export function logCountText(shown, total) {
  return `${shown} of ${total} frames`;
}

/**
 * The path line under the log.
 * @param {string} path the frame log's file
 * @returns {string}
 */
export function logPathText(path) {
  return `appended to ${path} — one JSON object per line, tailed here`;
}

/**
 * Shows where the frame log lives.
 * @param {string} path
 */
export function setLogPath(path) {
  $('log-path').textContent = logPathText(path);
}

/**
 * Wires the Log view.
 * @param {{toast: (message: string) => void}} chrome
 * @returns {{refresh: () => Promise<void>}}
 */
export function initLog({ toast }) {
  /** @type {import('./api.js').FrameMeta[]} */
  let frames = [];
  const peerChoice = $('log-peer');

  async function refresh() {
    frames = (await api.frames()).frames;
    const chosen = peerChoice.value;
    setChildren(peerChoice, [
      el('option', { value: '', text: 'all peers' }),
      ...logPeers(frames).map((address) => el('option', { value: address, text: address })),
    ]);
    // The previous choice stays when its peer is still listed.
    peerChoice.value = chosen;
    if (peerChoice.value !== chosen) peerChoice.value = '';
    draw();
  }

  function draw() {
    const shown = filterLog(frames, {
      direction: $('log-dir').value,
      peer: peerChoice.value,
      search: $('log-search').value,
    });
    $('log-count').textContent = logCountText(shown.length, frames.length);
    const lines = $('log-lines');
    if (shown.length === 0) {
      lines.replaceChildren(el('div', { class: 'log-line empty', text: 'no matching frames' }));
      return;
    }
    setChildren(
      lines,
      shown.map((frame) => {
        const line = logLine(frame);
        return el(
          'div',
          { class: 'log-line ' + line.dir.toLowerCase(), 'data-id': frame.id },
          el('span', { class: 'll-when', text: line.when }),
          el('span', { class: 'll-dir', text: line.dir }),
          el('span', { class: 'll-peer', text: line.peer }),
          el('span', { class: 'll-what', text: line.what }),
          el('span', { class: 'll-state' + (line.tone ? ' ' + line.tone : ''), text: line.state }),
        );
      }),
    );
  }

  $('log-dir').addEventListener('change', draw);
  peerChoice.addEventListener('change', draw);
  $('log-search').addEventListener('input', draw);
  $('log-refresh').addEventListener('click', () => refresh().catch((err) => toast(err.message)));
  return { refresh };
}

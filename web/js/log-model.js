// SPDX-License-Identifier: Apache-2.0

// What the Log view says: one line per frame, the count, the path line,
// and the peers its filter offers. Pure, so Node's test runner checks it
// without a page.

import { localStamp, verificationBadge } from './format.js';

/**
 * @typedef {Object} LogFilters
 * @property {string} direction  "sent", "received" or empty for all
 * @property {string} peer       an address, or empty for all
 * @property {string} search     free text
 *
 * @typedef {Object} LogLine
 * @property {string} id
 * @property {'sent'|'received'} direction
 * @property {string} ts
 * @property {string} when
 * @property {'SENT'|'RECV'} dir
 * @property {string} peer
 * @property {string} what
 * @property {string} state
 * @property {import('./format.js').Tone} tone
 */

/**
 * One line of the log.
 * @param {import('./api.js').FrameMeta} frame
 * @returns {LogLine}
 */
export function logLine(frame) {
  const sent = frame.direction === 'sent';
  let state = '';
  let tone = /** @type {import('./format.js').Tone} */ ('');
  if (sent) {
    if (frame.transport?.error) [state, tone] = ['ERR', 'bad'];
    else if (frame.transport) [state, tone] = [String(frame.transport.status), 'ok'];
  } else {
    ({ text: state, tone } = verificationBadge(frame.verification));
  }
  return {
    id: frame.id,
    direction: sent ? 'sent' : 'received',
    ts: frame.ts,
    when: localStamp(frame.ts),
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
 * The peer addresses the Log offers: those of the statistics, most recent
 * first, and the one chosen, which stays offered while no frame of the
 * direction chosen has it.
 * @param {import('./api.js').PeerStat[]} stats
 * @param {string} chosen
 * @returns {string[]}
 */
export function logPeers(stats, chosen) {
  const addresses = stats.map((s) => s.address).filter(Boolean);
  if (chosen && !addresses.includes(chosen)) addresses.push(chosen);
  return addresses;
}

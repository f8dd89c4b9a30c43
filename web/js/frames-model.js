// SPDX-License-Identifier: Apache-2.0

// What the Inbox and Sent views say of frames, worked out from the node's
// answers: list entries and their badges, the peer filter, which requests
// are overdue, and the detail's title, meta line, links, schema errors and
// tabs. Pure, so Node's test runner checks it without a page; the
// FramesController decides when, the FramesView draws it.

import { conformanceBadge, counted, peerLabel, roundTrip, verificationBadge } from './format.js';
import { pretty } from './json-text.js';

/** @typedef {'received'|'sent'} Direction */
/** @typedef {import('./format.js').BadgeSpec} BadgeSpec */

/**
 * @typedef {Object} PeerEntry one entry of the peer filter list
 * @property {string} address   the filter it sets; empty for "any"
 * @property {string} label
 * @property {string} sub
 * @property {string} count
 * @property {boolean} selected
 *
 * @typedef {Object} FrameEntry what a frame list entry shows
 * @property {string} id
 * @property {boolean|null} unread  null where no dot is shown (sent frames)
 * @property {string} type
 * @property {string} direction
 * @property {string} ts
 * @property {string} who
 * @property {BadgeSpec[]} badges
 * @property {string[]} links
 * @property {boolean} selected
 *
 * @typedef {Object} FrameLink a link from a frame's detail to the frame it answers or that answers it
 * @property {'request'|'response'} label
 * @property {string} id
 * @property {string} [roundTrip]   response time minus request time, once the other frame is known
 *
 * @typedef {Object} DetailAction a button in the detail's head
 * @property {string} label
 * @property {() => void} run
 *
 * @typedef {string | BadgeSpec | {time: string}} MetaPart
 *
 * @typedef {Object} SchemaErrorRow one schema error as the detail lists it
 * @property {string} pointer  where in the payload, as the node gave it
 * @property {string} path     as shown: "/" for the whole message
 * @property {string} keyword
 * @property {string} message
 */

/**
 * The total badge of a frame list.
 * @param {number} count
 * @param {boolean} filtered
 * @returns {string}
 */
export function totalText(count, filtered) {
  return counted(count, 'frame') + (filtered ? ' (filtered)' : '');
}

/**
 * The peer filter list: "any", then one entry per peer statistic.
 * @param {import('./api.js').PeerStat[]} stats
 * @param {string} filter the address filtered to, or empty
 * @returns {PeerEntry[]}
 */
export function peerEntries(stats, filter) {
  const all = stats.reduce((sum, s) => sum + s.count, 0);
  const entries = [{ address: '', label: 'any', sub: counted(stats.length, 'peer'), count: String(all), selected: !filter }];
  for (const s of stats) {
    entries.push({
      address: s.address,
      label: s.name || s.address,
      sub: s.name ? s.address : s.node_id || 'unknown node',
      count: s.unread ? `${s.count} · ${s.unread} new` : String(s.count),
      selected: s.address === filter,
    });
  }
  return entries;
}

/**
 * The peer filter's badge: "any", or the filtered peer's name, else its address.
 * @param {import('./api.js').PeerStat[]} stats
 * @param {string} filter
 * @returns {string}
 */
export function filterBadgeText(stats, filter) {
  if (!filter) return 'any';
  const stat = stats.find((s) => s.address === filter);
  return (stat && stat.name) || filter;
}

/**
 * Whether a sent request still waits for its answer after `overdueMs`. A
 * request the peer did not accept will never be answered, so it is not.
 * @param {import('./api.js').FrameMeta} frame
 * @param {number} now ms since the epoch
 * @param {number} overdueMs
 * @returns {boolean}
 */
export function isOverdue(frame, now, overdueMs) {
  return awaitsAnswer(frame) && now - new Date(frame.ts).getTime() >= overdueMs;
}

function awaitsAnswer(frame) {
  const status = frame.transport?.status ?? 0;
  return (
    frame.direction === 'sent' && frame.record_direction === 'request' && !frame.answered_by && status >= 200 && status <= 299
  );
}

/**
 * When the next of `frames` turns overdue, or null when none will.
 * @param {Iterable<import('./api.js').FrameMeta>} frames
 * @param {number} now
 * @param {number} overdueMs
 * @returns {number | null} ms since the epoch
 */
export function nextOverdueAt(frames, now, overdueMs) {
  let next = null;
  for (const frame of frames) {
    if (!awaitsAnswer(frame)) continue;
    const at = new Date(frame.ts).getTime() + overdueMs;
    if (at > now && (next === null || at < next)) next = at;
  }
  return next;
}

/**
 * What a frame's entry in the list shows.
 * @param {import('./api.js').FrameMeta} frame
 * @param {{selected?: boolean, now?: number, overdueMs?: number}} [options]
 * @returns {FrameEntry}
 */
export function frameEntry(frame, { selected = false, now = Date.now(), overdueMs = 30000 } = {}) {
  const received = frame.direction === 'received';
  const badges = [verificationBadge(frame.verification)];
  // A list row names only a verdict that needs looking into.
  const schema = conformanceBadge(frame.conformance);
  if (schema?.tone === 'bad') badges.push(schema);
  const transport = frame.transport;
  if (transport && transport.error) badges.push({ text: 'send failed', tone: 'bad' });
  if (transport && transport.status >= 200 && transport.status <= 299) {
    badges.push({ text: String(transport.status), tone: 'ok' });
  }
  const links = [];
  if (received && frame.record_direction === 'request' && frame.answered_by) badges.push({ text: 'answered', tone: 'ok' });
  else if (frame.answered_by) links.push('↳ answered');
  else if (!received && frame.record_direction === 'request') {
    links.push('↳ awaiting response');
    if (isOverdue(frame, now, overdueMs)) badges.push({ text: 'overdue', tone: 'warn' });
  }
  if (frame.in_reply_to) links.push('↳ answers an earlier request');
  return {
    id: frame.id,
    unread: received ? Boolean(frame.unread) : null,
    type: frame.record_type || '(unreadable)',
    direction: frame.record_direction || '',
    ts: frame.ts,
    who: (received ? 'from ' : 'to ') + peerLabel(frame.peer),
    badges,
    links,
    selected,
  };
}

/**
 * The detail pane's title: "ping_request", or "unreadable frame".
 * @param {import('./api.js').FrameMeta} frame
 * @returns {string}
 */
export function detailTitle(frame) {
  const type = frame.record_type || 'unreadable frame';
  return frame.record_direction ? `${type}_${frame.record_direction}` : type;
}

/**
 * The detail pane's meta line, as texts, times and badges in order. More
 * badges about the frame belong at its end.
 * @param {import('./api.js').FrameMeta} frame
 * @returns {MetaPart[]}
 */
export function metaLine(frame) {
  const received = frame.direction === 'received';
  const party = (received ? frame.origin : frame.target) || peerLabel(frame.peer);
  const parts = [
    (received ? 'from ' : 'to ') + party,
    '· via ' + (frame.peer?.address || ''),
    { time: frame.ts },
    verificationBadge(frame.verification, frame.verification_reason),
  ];
  const schema = conformanceBadge(frame.conformance);
  if (schema) parts.push(schema);
  if (frame.peer?.address_source === 'inferred') {
    parts.push('address inferred from the connection — the sender advertised none');
  }
  const transport = frame.transport;
  if (transport && transport.error) parts.push({ text: transport.error, tone: 'bad' });
  else if (transport) parts.push({ text: `${transport.status} accepted`, tone: 'ok' });
  return parts;
}

// The node keeps this many schema errors of a frame.
const kKeptSchemaErrors = 20;

/**
 * The schema errors of a nonconformant frame, and their heading; null when
 * it lists none.
 * @param {import('./api.js').Frame} frame
 * @returns {{heading: string, rows: SchemaErrorRow[]} | null}
 */
export function schemaErrors(frame) {
  const errors = frame.conformance_errors || [];
  if (errors.length === 0) return null;
  const heading =
    counted(errors.length, 'schema error') + (errors.length >= kKeptSchemaErrors ? ` (the node keeps the first ${kKeptSchemaErrors})` : '');
  return {
    heading,
    rows: errors.map((e) => ({ pointer: e.path, path: e.path || '/', keyword: e.keyword, message: e.message })),
  };
}

/**
 * The links of a frame to its request and to its response.
 * @param {import('./api.js').FrameMeta} frame
 * @param {Map<string, import('./api.js').FrameMeta>} [known] linked frames fetched so far, by id
 * @returns {FrameLink[]}
 */
export function frameLinks(frame, known = new Map()) {
  const links = [];
  if (frame.in_reply_to) {
    const request = known.get(frame.in_reply_to);
    links.push({ label: 'request', id: frame.in_reply_to, roundTrip: request ? roundTrip(request.ts, frame.ts) : undefined });
  }
  if (frame.answered_by) {
    const response = known.get(frame.answered_by);
    links.push({ label: 'response', id: frame.answered_by, roundTrip: response ? roundTrip(frame.ts, response.ts) : undefined });
  }
  return links;
}

/**
 * The Transport tab's object: the three link fields are null when absent.
 * @param {import('./api.js').FrameMeta} frame
 * @returns {object}
 */
export function transportView(frame) {
  return {
    id: frame.id,
    direction: frame.direction,
    peer: frame.peer,
    verification: frame.verification,
    transport: frame.transport ?? null,
    in_reply_to: frame.in_reply_to ?? null,
    answered_by: frame.answered_by ?? null,
  };
}

/**
 * The Payload tab's text, and whether it is JSON. A body that was no JSON is
 * shown as it came, uncoloured.
 * @param {import('./api.js').Frame} frame
 * @returns {{text: string, json: boolean}}
 */
export function payloadView(frame) {
  if (frame.payload === null && typeof frame.payload_raw === 'string') return { text: frame.payload_raw, json: false };
  return { text: pretty(frame.payload ?? null), json: true };
}

/**
 * The note under a received response.
 * @param {import('./api.js').FrameMeta} frame
 * @returns {string}
 */
export function responseNote(frame) {
  return frame.in_reply_to
    ? 'This response answers a request you sent — see the Sent view for the pair.'
    : 'Unmatched response: no sent request carries this reference.';
}

/**
 * A frame's summary, without the token and payload that its detail carries.
 * @param {import('./api.js').Frame} frame
 * @returns {import('./api.js').FrameMeta}
 */
export function metaOf(frame) {
  const { jwt, payload, payload_raw: raw, conformance_errors: errors, ...meta } = frame;
  return meta;
}

/**
 * What an empty frame list says, by the filters that emptied it.
 * @param {{search: string, conformance: string, filter: string}} filters
 * @returns {string}
 */
export function emptyText({ search, conformance, filter }) {
  if (search) return 'no frames match the search';
  if (conformance) return 'no frames with this schema verdict';
  if (filter) return 'no frames for this peer';
  return 'no frames yet';
}

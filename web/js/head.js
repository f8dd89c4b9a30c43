// SPDX-License-Identifier: Apache-2.0

// Fills a request's head from what the node knows: the schema, its own
// identity, the chosen peer and the last frame sent to it. Pure, so Node's
// test runner checks it.

import { isPlainObject } from './util.js';

/** The protocol version the shipped schemas describe. */
export const kRecordVersion = '1.3.0';

const two = (n) => String(n).padStart(2, '0');

/**
 * A time as a record time stamp: local time to the second with the zone
 * offset, "2026-12-16T10:15:08+01:00".
 * @param {Date} when
 * @returns {string}
 */
export function recordTime(when) {
  const minutes = -when.getTimezoneOffset();
  const sign = minutes < 0 ? '-' : '+';
  const offset = `${sign}${two(Math.floor(Math.abs(minutes) / 60))}:${two(Math.abs(minutes) % 60)}`;
  return (
    `${when.getFullYear()}-${two(when.getMonth() + 1)}-${two(when.getDate())}` +
    `T${two(when.getHours())}:${two(when.getMinutes())}:${two(when.getSeconds())}${offset}`
  );
}

/**
 * A node label, "CSU / E:DE*PID*E10001", as the head's type and id; null
 * when the label is not of that form.
 * @param {string} [label]
 * @returns {{type: string, id: string} | null}
 */
export function splitLabel(label) {
  const at = (label || '').indexOf(' / ');
  if (at <= 0 || at + 3 >= label.length) return null;
  return { type: label.slice(0, at), id: label.slice(at + 3) };
}

/**
 * The pagination after the one `lastMessage` carried; 1 when there is none.
 * @param {unknown} lastMessage the message last sent to the same target, if any
 * @returns {number}
 */
export function nextPagination(lastMessage) {
  const last = isPlainObject(lastMessage) && isPlainObject(lastMessage.head) ? lastMessage.head.record_pagination : undefined;
  return typeof last === 'number' && Number.isFinite(last) ? Math.floor(last) + 1 : 1;
}

/**
 * @typedef {Object} HeadSource what Fill head knows
 * @property {string} recordType      the request schema's record type, e.g. "ping"
 * @property {{node_type: string, node_id: string}} identity  this node
 * @property {string} [targetLabel]   the chosen peer's node label, when known
 * @property {number} pagination
 * @property {Date} now
 */

/**
 * `message` with its head filled: record type and direction, origin from
 * this node, target from the peer's label when known, the time, the
 * pagination and the version. Every other member stays as it was.
 * @param {unknown} message
 * @param {HeadSource} source
 * @returns {Record<string, unknown>} a new message; `message` is not changed
 */
export function fillHead(message, { recordType, identity, targetLabel, pagination, now }) {
  const filled = isPlainObject(message) ? { ...message } : {};
  const head = isPlainObject(filled.head) ? { ...filled.head } : {};
  head.record_type = recordType;
  head.record_direction = 'request';
  head.record_udt = recordTime(now);
  head.record_pagination = pagination;
  head.record_version = kRecordVersion;
  head.origin_type = identity.node_type;
  head.origin_id = identity.node_id;
  const target = splitLabel(targetLabel);
  if (target) {
    head.target_type = target.type;
    head.target_id = target.id;
  }
  filled.head = head;
  return filled;
}

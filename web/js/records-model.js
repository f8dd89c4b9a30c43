// SPDX-License-Identifier: Apache-2.0

// What the saved-records bar says apart from the page: the node's rule for
// record names, what the Save panel says of a typed name, and what each row
// of the Load panel shows. Pure, so Node's test runner checks it.

import { isNever } from './format.js';

/** The node's own rule for record names, checked here before any request. */
export const kRecordName = /^[A-Za-z0-9][A-Za-z0-9 _.-]{0,63}$/;

const kNameRuleText = 'letters, digits, space, dot, underscore and dash only';

/**
 * @typedef {Object} NameCheck what the Save panel says about a typed name
 * @property {boolean} ok       whether it may be saved under
 * @property {string} name      the name, trimmed
 * @property {string} text
 * @property {''|'bad'|'warn'} tone
 *
 * @typedef {Object} RecordRow one record as the Load panel lists it
 * @property {string} name
 * @property {import('./format.js').BadgeSpec} badge  shipped with the node, or saved here
 * @property {string | null} modified  when it was saved; null when the node gave no time
 */

/**
 * What the Save panel says about a typed name.
 * @param {string} typed
 * @param {import('./api.js').RecordEntry[]} listing
 * @returns {NameCheck}
 */
export function checkRecordName(typed, listing) {
  const name = typed.trim();
  if (!kRecordName.test(name)) return { ok: false, name, text: kNameRuleText, tone: 'bad' };
  const existing = listing.find((r) => r.name === name);
  if (existing) {
    return { ok: true, name, text: 'overwrites ' + (existing.shipped ? 'the shipped ' : '') + name, tone: 'warn' };
  }
  return { ok: true, name, text: '', tone: '' };
}

/**
 * The Load panel's rows, in the node's order.
 * @param {import('./api.js').RecordEntry[]} listing
 * @returns {RecordRow[]}
 */
export function recordRows(listing) {
  return listing.map((entry) => ({
    name: entry.name,
    badge: entry.shipped ? { text: 'shipped', tone: '' } : { text: 'saved', tone: 'warn' },
    modified: isNever(entry.modified) || Number.isNaN(Date.parse(entry.modified)) ? null : entry.modified,
  }));
}

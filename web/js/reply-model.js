// SPDX-License-Identifier: Apache-2.0

// What the reply section says: the note under its header and the send bar's
// first status. The reply's seed is response.js. Pure, so Node's test
// runner checks it without a page.

const kSeededNote =
  'Prefilled from the request: origin and target swapped, record_udt now, record_pagination +1, ' +
  'parsed seeded per record key, references[0] holding the request head.';
const kDraftNote = 'Your unsent draft for this frame, restored as you left it. Reset reply seeds it from the request again.';

/**
 * The note under the reply's header.
 * @param {boolean} fromDraft whether the form was restored from a draft
 * @returns {string}
 */
export function replyNote(fromDraft) {
  return fromDraft ? kDraftNote : kSeededNote;
}

/**
 * The send bar's first status, by how the sender's address was learned.
 * @param {string} [addressSource]
 * @returns {string}
 */
export function returnAddressText(addressSource) {
  return addressSource === 'advertised'
    ? 'return address advertised by the sender — editable'
    : 'return address inferred from the connection — check it';
}

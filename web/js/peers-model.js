// SPDX-License-Identifier: Apache-2.0

// What the Peers view says and sends: the table's key cell, a key change
// and its warning, the key history, and from the card the body of a save,
// whether it holds unsaved edits and whether another peer has its address.
// Pure, so Node's test runner checks it without a page.

/** @typedef {import('./format.js').BadgeSpec} BadgeSpec */
/** @typedef {{name: string, address: string, key: string}} CardValues */

/**
 * @typedef {Object} KeyChange a key that replaced another
 * @property {string} name      the peer's
 * @property {string} previous  the key id it had
 * @property {string} current   the key id it has now; empty when the key was removed
 *
 * @typedef {Object} HistoryRow one key of a peer's history, as the card lists it
 * @property {string} kid
 * @property {string} how
 * @property {string} firstSeen
 * @property {string} lastSeen
 * @property {boolean} current  the key the peer has now
 */

/**
 * The table's key cell: a badge with the key id's start, or none.
 * @param {import('./api.js').Peer} peer
 * @returns {BadgeSpec | null} null for a peer without key
 */
export function keyCell(peer) {
  if (!peer.has_key) return null;
  return { text: '✓ ' + (peer.kid ? peer.kid.slice(0, 8) : 'ES384'), tone: 'ok' };
}

/**
 * The key change that a save or key fetch made, or null when the peer got
 * its first key or kept the one it had.
 * @param {import('./api.js').PeerSaved} answer
 * @returns {KeyChange | null}
 */
export function keyChange(answer) {
  const previous = answer.previous_kid || '';
  const current = answer.peer?.kid || '';
  if (!previous || previous === current) return null;
  return { name: answer.peer.name, previous, current };
}

/**
 * The warning of a key change, naming both keys.
 * @param {KeyChange} change
 * @returns {string}
 */
export function keyChangeText({ name, previous, current }) {
  if (!current) return `The key of ${name} was removed; it was ${previous}. Its frames now show as "no key".`;
  return (
    `The key of ${name} changed from ${previous} to ${current}. ` +
    'Frames signed with the old key no longer verify: make sure the peer really has a new key.'
  );
}

const kKeySources = { saved: 'saved here', fetched: 'fetched from the peer', stored: 'stored by an earlier build' };

/**
 * The card's key history: every key the peer has had, oldest first.
 * @param {import('./api.js').Peer} peer
 * @returns {HistoryRow[]}
 */
export function historyRows(peer) {
  return (peer.key_history || []).map((entry) => ({
    kid: entry.kid,
    how: kKeySources[entry.source] || entry.source,
    firstSeen: entry.first_seen,
    lastSeen: entry.last_seen,
    current: peer.has_key && entry.kid === peer.kid,
  }));
}

/**
 * The body of a save: trimmed fields, the name the card was loaded with as
 * `rename`, and the node label the peer had, kept while its address stays.
 * @param {CardValues} typed
 * @param {import('./api.js').Peer | null} loaded the peer the card was loaded with
 * @returns {import('./api.js').PeerUpdate}
 */
export function peerUpdate(typed, loaded) {
  const address = typed.address.trim();
  return {
    name: typed.name.trim(),
    address,
    public_key_pem: typed.key.trim(),
    node_id: loaded && loaded.address === address ? loaded.node_id : '',
    rename: loaded ? loaded.name : '',
  };
}

/**
 * Whether the card holds edits that are not saved.
 * @param {CardValues} typed
 * @param {import('./api.js').Peer | null} loaded
 * @returns {boolean}
 */
export function isDirty(typed, loaded) {
  if (!loaded) return Boolean(typed.name.trim() || typed.address.trim() || typed.key.trim());
  return (
    typed.name.trim() !== loaded.name ||
    typed.address.trim() !== loaded.address ||
    typed.key.trim() !== (loaded.public_key_pem || '').trim()
  );
}

/**
 * Another peer listed at the address typed, if any.
 * @param {import('./api.js').Peer[]} peers
 * @param {string} address
 * @param {import('./api.js').Peer | null} loaded the peer being edited, which may keep its address
 * @returns {import('./api.js').Peer | undefined}
 */
export function sameAddress(peers, address, loaded) {
  const wanted = address.trim().toLowerCase();
  if (!wanted) return undefined;
  return peers.find((p) => p.address.toLowerCase() === wanted && p.name !== loaded?.name);
}

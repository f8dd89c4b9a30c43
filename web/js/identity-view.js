// The Identity view's page: who this node is, its public key for peers that
// want to verify it, and where it keeps its files. Drawn once at start-up.

import { localStamp } from './format.js';
import { $, el, setChildren } from './view-helpers.js';

/** @typedef {[term: string, value: string]} Row */

/**
 * The "This node" list.
 * @param {import('./api.js').Identity} identity
 * @returns {Row[]}
 */
export function identityRows(identity) {
  return [
    ['Node', identity.label],
    ['Advertised', identity.advertise + '  — sent as X-QARV-From so peers can reply'],
    ['Algorithm', identity.alg + ' (ECDSA P-384 / SHA-384)'],
    ['Key id', identity.kid],
    ['Fingerprint', identity.fingerprint],
    ['Certificate', 'self-signed, valid to ' + new Date(identity.cert_not_after).toISOString().slice(0, 10)],
    ['Started', localStamp(identity.started)],
  ];
}

/**
 * The "Files in the data folder" list.
 * @param {Partial<import('./api.js').Identity['files']>} files
 * @returns {Row[]}
 */
export function fileRows(files) {
  return [
    ['Private key', files.key],
    ['Certificate', files.cert],
    ['Node name', files.node],
    ['Frame log', files.frames],
    ['Peers', files.peers],
    ['Records', files.records],
  ];
}

function showRows(list, rows) {
  setChildren(
    list,
    rows.flatMap(([term, value]) => [el('dt', { text: term }), el('dd', { class: 'mono', text: value ?? '' })]),
  );
}

/**
 * Draws the Identity view.
 * @param {import('./api.js').Identity} identity
 */
export function showIdentity(identity) {
  showRows($('identity-kv'), identityRows(identity));
  $('own-pubkey').textContent = (identity.public_key_pem || '').trim();
  showRows($('identity-files'), fileRows(identity.files || {}));
}

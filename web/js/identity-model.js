// SPDX-License-Identifier: Apache-2.0

// What the Identity view lists: who this node is and where it keeps its
// files. Pure, so Node's test runner checks it without a page.

import { localStamp } from './format.js';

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

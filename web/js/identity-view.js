// SPDX-License-Identifier: Apache-2.0

// The Identity view's page: who this node is, its public key for peers that
// want to verify it, and where it keeps its files. Drawn once at start-up.

import { fileRows, identityRows } from './identity-model.js';
import { $, el, setChildren } from './view-helpers.js';

/**
 * @param {HTMLElement} list a dl
 * @param {import('./identity-model.js').Row[]} rows
 */
function showRows(list, rows) {
  setChildren(
    list,
    rows.flatMap(([term, value]) => [el('dt', { text: term }), el('dd', { class: 'mono', text: value ?? '' })]),
  );
}

export class IdentityView {
  /**
   * Draws the view.
   * @param {import('./api.js').Identity} identity
   */
  show(identity) {
    showRows($('identity-kv'), identityRows(identity));
    $('own-pubkey').textContent = (identity.public_key_pem || '').trim();
    showRows($('identity-files'), fileRows(identity.files || {}));
  }
}

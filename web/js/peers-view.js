// The Peers view's page: the table of known peers and the card of one peer.
// The only code that touches these elements. The card is a column of
// sections, so that more about a peer can go in as a section of its own.

import { isNever } from './format.js';
import { el } from './util.js';
import { $, badge, bindListKeys, setBadge, setEntries, timeElement } from './view-helpers.js';

/** @typedef {import('./format.js').BadgeSpec} BadgeSpec */
/** @typedef {{name: string, address: string, key: string}} CardValues */

/**
 * The table's key cell: a badge with the key id's start, or none.
 * @param {import('./api.js').Peer} peer
 * @returns {BadgeSpec | null} null for a peer without key
 */
export function keyCell(peer) {
  if (!peer.has_key) return null;
  return { text: '✓ ' + (peer.kid ? peer.kid.slice(0, 8) : 'ES384'), tone: 'ok' };
}

export class PeersView {
  constructor() {
    this.rows = $('peer-rows');
    this.name = $('peer-name');
    this.address = $('peer-addr');
    this.key = $('peer-key');
    this.keyState = $('peer-key-state');
    this.addressNote = $('peer-addr-note');
    bindListKeys(this.rows, 'tr[data-name]');
  }

  /** @param {(name: string) => void} handler a row was picked, by click or Enter */
  bindPick(handler) {
    this.rows.addEventListener('click', (event) => {
      const row = /** @type {HTMLElement} */ (event.target).closest('tr[data-name]');
      if (row) handler(row.dataset.name);
    });
    this.rows.addEventListener('keydown', (event) => {
      const row = /** @type {HTMLElement} */ (event.target).closest('tr[data-name]');
      if (row && (event.key === 'Enter' || event.key === ' ')) {
        event.preventDefault();
        handler(row.dataset.name);
      }
    });
  }

  /** @param {() => void} handler */
  bindAdd(handler) {
    $('add-peer').addEventListener('click', handler);
  }

  /**
   * @param {{save: () => void, fetch: () => void, forget: () => void}} handlers the card's buttons
   */
  bindCard({ save, fetch, forget }) {
    $('peer-save').addEventListener('click', save);
    $('peer-fetch').addEventListener('click', fetch);
    $('peer-forget').addEventListener('click', forget);
  }

  /** @param {() => void} handler any field of the card was edited */
  bindEdit(handler) {
    for (const box of [this.name, this.address, this.key]) box.addEventListener('input', handler);
  }

  /**
   * @param {import('./api.js').Peer[]} peers
   * @param {string} selected the name of the peer in the card
   */
  showPeers(peers, selected) {
    if (peers.length === 0) {
      this.rows.replaceChildren(
        el('tr', null, el('td', { class: 'placeholder', colspan: '4', text: 'no peers yet — they appear as you exchange frames' })),
      );
      return;
    }
    setEntries(
      this.rows,
      peers.map((peer) => {
        const key = keyCell(peer);
        return el(
          'tr',
          { class: peer.name === selected ? 'selected' : null, 'data-name': peer.name, tabindex: '0' },
          el('td', { class: 'peer-name', text: peer.name }),
          el('td', { class: 'mono', text: peer.address }),
          el('td', null, key ? badge(key.text, key.tone) : el('span', { class: 'dim', text: '— none' })),
          el('td', { class: 'mono dim' }, isNever(peer.last_seen) ? '—' : timeElement(peer.last_seen, { list: true })),
        );
      }),
      'name',
    );
  }

  /** @param {import('./api.js').Peer | null} peer null for a new one */
  showCard(peer) {
    $('peer-card-title').textContent = peer ? peer.name : 'New peer';
    this.name.value = peer ? peer.name : '';
    this.address.value = peer ? peer.address : '';
    this.key.value = peer ? peer.public_key_pem : '';
  }

  /** @returns {CardValues} the card's fields as typed */
  card() {
    return { name: this.name.value, address: this.address.value, key: this.key.value };
  }

  focusName() {
    this.name.focus();
  }

  /** @param {BadgeSpec} verdict */
  showKeyState(verdict) {
    setBadge(this.keyState, verdict.text, verdict.tone);
  }

  /** @param {string} text a warning under the address, or empty */
  showAddressNote(text) {
    this.addressNote.textContent = text;
    this.addressNote.hidden = !text;
  }

  /**
   * Asks the person; the dialog names what is at stake.
   * @param {string} question
   * @returns {boolean}
   */
  confirm(question) {
    return window.confirm(question);
  }
}

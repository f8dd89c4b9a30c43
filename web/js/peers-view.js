// SPDX-License-Identifier: Apache-2.0

// The Peers view's page: the table of known peers and the card of one peer
// with its key history, and the warning of a key that changed. The only
// code that touches these elements. The card is a column of sections, so
// that more about a peer can go in as a section of its own.

import { isNever } from './format.js';
import { historyRows, keyCell } from './peers-model.js';
import { $, badge, bindListKeys, el, onEntry, setBadge, setChildren, setEntries, timeElement } from './view-helpers.js';

/** @typedef {import('./format.js').BadgeSpec} BadgeSpec */
/** @typedef {import('./peers-model.js').CardValues} CardValues */

export class PeersView {
  constructor() {
    this.rows = $('peer-rows');
    this.name = /** @type {HTMLInputElement} */ ($('peer-name'));
    this.address = /** @type {HTMLInputElement} */ ($('peer-addr'));
    this.key = /** @type {HTMLTextAreaElement} */ ($('peer-key'));
    this.keyState = $('peer-key-state');
    this.addressNote = $('peer-addr-note');
    this.history = $('peer-history');
    this.historySection = $('peer-history-section');
    this.keyChange = $('peer-key-change');
    bindListKeys(this.rows, 'tr[data-name]');
  }

  /** @param {(name: string) => void} handler a row was picked, by click or Enter */
  bindPick(handler) {
    onEntry(this.rows, 'click', 'tr[data-name]', (row) => handler(row.dataset.name));
    onEntry(this.rows, 'keydown', 'tr[data-name]', (row, event) => {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      event.preventDefault();
      handler(row.dataset.name);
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

  /** @param {() => void} handler the key change was acknowledged */
  bindAcknowledge(handler) {
    $('peer-key-change-ack').addEventListener('click', handler);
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
    const rows = peer ? historyRows(peer) : [];
    this.historySection.hidden = rows.length === 0;
    setChildren(
      this.history,
      rows.map((row) =>
        el(
          'tr',
          { class: row.current ? 'current' : null },
          el('td', { class: 'mono' }, row.kid, row.current ? badge('current', 'ok') : null),
          el('td', { text: row.how }),
          el('td', { class: 'mono dim' }, isNever(row.firstSeen) ? '—' : timeElement(row.firstSeen, { list: true })),
          el('td', { class: 'mono dim' }, isNever(row.lastSeen) ? '—' : timeElement(row.lastSeen, { list: true })),
        ),
      ),
    );
  }

  /** @param {string} text the warning of a key change, or empty to hide it */
  showKeyChange(text) {
    $('peer-key-change-text').textContent = text;
    this.keyChange.hidden = !text;
    if (text) this.keyChange.scrollIntoView({ block: 'nearest' });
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

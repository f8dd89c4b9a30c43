// SPDX-License-Identifier: Apache-2.0

// The Peers view's state and logic: the directory last fetched, the peer in
// the card, whether its edits are saved, and a key change not yet
// acknowledged. Every change goes to the node, which re-verifies the stored
// frames against the new set of keys.

import { isDirty, keyChange, keyChangeText, peerUpdate, sameAddress } from './peers-model.js';
import { keyVerdict } from './pem.js';

/**
 * @typedef {Object} PeersDeps
 * @property {typeof import('./api.js')} api
 * @property {(message: string) => void} toast
 * @property {(peers: import('./api.js').Peer[]) => void} onPeers  the directory was fetched
 * @property {() => void} refreshInbox  verification may have changed
 */

export class PeersController {
  /**
   * @param {import('./peers-view.js').PeersView} view
   * @param {PeersDeps} deps
   */
  constructor(view, deps) {
    this.view = view;
    this.deps = deps;
    /** @type {import('./api.js').Peer[]} */
    this.peers = [];
    /** @type {import('./api.js').Peer | null} the peer the card was loaded with */
    this.loaded = null;
    // Key checks finish out of order; only the last one's verdict shows.
    this.keyChecks = 0;

    view.bindPick((name) => this.pick(name));
    view.bindAdd(() => this.add());
    view.bindCard({ save: () => this.save(), fetch: () => this.fetchKey(), forget: () => this.forget() });
    view.bindEdit(() => this.edited());
    view.bindAcknowledge(() => view.showKeyChange(''));
    this.checkKey();
  }

  /**
   * Warns of a key that a save or fetch replaced; the warning stays until
   * the person acknowledges it, whatever they do in between.
   * @param {import('./api.js').PeerSaved} answer
   */
  warnOfKeyChange(answer) {
    const change = keyChange(answer);
    if (change) this.view.showKeyChange(keyChangeText(change));
  }

  async refresh() {
    this.peers = (await this.deps.api.peers()).peers || [];
    this.view.showPeers(this.peers, this.loaded?.name || '');
    this.deps.onPeers(this.peers);
  }

  // Leaving a card with unsaved edits asks first.
  mayLeave() {
    if (!isDirty(this.view.card(), this.loaded)) return true;
    const name = this.loaded ? `peer ${this.loaded.name}` : 'the new peer';
    return this.view.confirm(`Discard the unsaved changes to ${name}?`);
  }

  /** @param {string} name */
  pick(name) {
    if (name === this.loaded?.name) return;
    const peer = this.peers.find((p) => p.name === name);
    if (!peer || !this.mayLeave()) return;
    this.load(peer);
  }

  add() {
    if (!this.mayLeave()) return;
    this.load(null);
    this.view.focusName();
  }

  /** @param {import('./api.js').Peer | null} peer */
  load(peer) {
    this.loaded = peer;
    this.view.showPeers(this.peers, peer?.name || '');
    this.view.showCard(peer);
    this.edited();
  }

  edited() {
    const typed = this.view.card();
    const other = sameAddress(this.peers, typed.address, this.loaded);
    this.view.showAddressNote(other ? `peer ${other.name} already has this address` : '');
    this.checkKey();
  }

  async checkKey() {
    const mine = ++this.keyChecks;
    const verdict = await keyVerdict(this.view.card().key);
    if (mine === this.keyChecks) this.view.showKeyState(verdict);
  }

  async save() {
    const typed = this.view.card();
    const other = sameAddress(this.peers, typed.address, this.loaded);
    if (other && !this.view.confirm(`Peer ${other.name} already has the address ${other.address}. Save a second peer with it?`)) {
      return;
    }
    try {
      const answer = await this.deps.api.savePeer(peerUpdate(typed, this.loaded));
      // The card shows the peer as the node stored it, so that a second
      // rename names the peer's current name, not the one it had.
      if (answer && answer.peer) this.loaded = answer.peer;
      await this.refresh();
      if (this.loaded) this.load(this.loaded);
      if (answer) this.warnOfKeyChange(answer);
      this.deps.refreshInbox();
      this.deps.toast('peer saved — stored frames re-verified');
    } catch (err) {
      this.deps.toast(err.message);
    }
  }

  async fetchKey() {
    const name = this.loaded?.name || this.view.card().name.trim();
    if (!name) {
      this.deps.toast('save the peer first, then fetch its key');
      return;
    }
    try {
      const answer = await this.deps.api.fetchPeerKey(name);
      this.loaded = answer.peer;
      await this.refresh();
      this.load(answer.peer);
      this.warnOfKeyChange(answer);
      this.deps.refreshInbox();
      this.deps.toast('fetched the key of ' + (answer.fetched || name));
    } catch (err) {
      this.deps.toast(err.message);
    }
  }

  async forget() {
    const peer = this.loaded;
    if (!peer) return;
    if (!this.view.confirm(`Forget peer ${peer.name} (${peer.address})? Frames from it stay, unverified.`)) return;
    try {
      await this.deps.api.deletePeer(peer.name);
      this.loaded = null;
      await this.refresh();
      this.load(null);
      this.deps.refreshInbox();
      this.deps.toast('peer forgotten');
    } catch (err) {
      this.deps.toast(err.message);
    }
  }
}

// The Peers view: the node's peer directory as a table, and a card to add,
// rename, key, fetch the key of, or forget one peer. Every change goes to the
// node, which re-verifies the stored frames against the new set of keys.

import * as api from './api.js';
import { setPeerOptions } from './compose.js';
import { el } from './util.js';
import { $, badge, setBadge, setChildren, stamp } from './view.js';

/** @typedef {{text: string, tone: import('./view.js').Tone}} BadgeSpec */

// The opening words of a PEM public key or certificate block.
const kPemBlock = /BEGIN (PUBLIC KEY|CERTIFICATE)/;

/**
 * What the key box's text means for verification.
 * @param {string} text
 * @returns {BadgeSpec}
 */
export function keyState(text) {
  if (kPemBlock.test(text)) return { text: 'key present — frames from this peer are verified', tone: 'ok' };
  if (text.trim()) return { text: 'not a PEM public key', tone: 'bad' };
  return { text: 'no key — frames stay unverified', tone: '' };
}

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
 * Last seen as a UTC stamp; "—" when never (absent or the zero time).
 * @param {string} [lastSeen]
 * @returns {string}
 */
export function lastSeenText(lastSeen) {
  return !lastSeen || lastSeen.startsWith('0001') ? '—' : stamp(lastSeen);
}

/**
 * The body of a save: trimmed fields, and the name the card was loaded with
 * as `rename`.
 * @param {{name: string, address: string, key: string}} typed
 * @param {string} loadedName
 * @returns {import('./api.js').PeerUpdate}
 */
export function peerUpdate(typed, loadedName) {
  return {
    name: typed.name.trim(),
    address: typed.address.trim(),
    public_key_pem: typed.key.trim(),
    rename: loadedName,
  };
}

/**
 * Wires the Peers view to the console state (`peers`, `selectedPeer`).
 * @param {object} state
 * @param {{toast: (message: string) => void, refreshInbox: () => void}} hooks
 * @returns {{refresh: () => Promise<void>}}
 */
export function initPeers(state, { toast, refreshInbox }) {
  const nameBox = $('peer-name');
  const addrBox = $('peer-addr');
  const keyBox = $('peer-key');
  /** The name the card was loaded with; empty for a new peer. */
  let loadedName = '';

  async function refresh() {
    state.peers = (await api.peers()).peers || [];
    drawTable();
    setPeerOptions(state.peers);
  }

  function drawTable() {
    const rows = $('peer-rows');
    if (state.peers.length === 0) {
      rows.replaceChildren(
        el('tr', null, el('td', { class: 'placeholder', colspan: '4', text: 'no peers yet — they appear as you exchange frames' })),
      );
      return;
    }
    setChildren(
      rows,
      state.peers.map((peer) => {
        const key = keyCell(peer);
        return el(
          'tr',
          {
            class: peer.name === state.selectedPeer ? 'selected' : null,
            'data-name': peer.name,
            onclick: () => {
              state.selectedPeer = peer.name;
              drawTable();
              loadCard(peer);
            },
          },
          el('td', { class: 'peer-name', text: peer.name }),
          el('td', { class: 'mono', text: peer.address }),
          el('td', null, key ? badge(key.text, key.tone) : el('span', { class: 'dim', text: '— none' })),
          el('td', { class: 'mono dim', text: lastSeenText(peer.last_seen) }),
        );
      }),
    );
  }

  /** @param {import('./api.js').Peer | null} peer null for a new one */
  function loadCard(peer) {
    loadedName = peer ? peer.name : '';
    $('peer-card-title').textContent = peer ? peer.name : 'New peer';
    nameBox.value = peer ? peer.name : '';
    addrBox.value = peer ? peer.address : '';
    keyBox.value = peer ? peer.public_key_pem : '';
    showKeyState();
  }

  function showKeyState() {
    const verdict = keyState(keyBox.value);
    setBadge($('peer-key-state'), verdict.text, verdict.tone);
  }

  // After a change the card shows the peer as the node stored it, so that
  // a second rename names the peer's current name, not the one it had.
  function adopt(peer) {
    state.selectedPeer = peer.name;
    loadCard(peer);
  }

  async function save() {
    try {
      const answer = await api.savePeer(
        peerUpdate({ name: nameBox.value, address: addrBox.value, key: keyBox.value }, loadedName),
      );
      if (answer && answer.peer) adopt(answer.peer);
      await refresh();
      refreshInbox();
      toast('peer saved — stored frames re-verified');
    } catch (err) {
      toast(err.message);
    }
  }

  async function fetchKey() {
    const name = loadedName || nameBox.value.trim();
    if (!name) {
      toast('save the peer first, then fetch its key');
      return;
    }
    try {
      const answer = await api.fetchPeerKey(name);
      await refresh();
      adopt(answer.peer);
      drawTable();
      refreshInbox();
      toast('fetched the key of ' + (answer.fetched || name));
    } catch (err) {
      toast(err.message);
    }
  }

  async function forget() {
    if (!loadedName) return;
    try {
      await api.deletePeer(loadedName);
      state.selectedPeer = '';
      await refresh();
      refreshInbox();
      loadCard(null);
      toast('peer forgotten');
    } catch (err) {
      toast(err.message);
    }
  }

  $('add-peer').addEventListener('click', () => {
    state.selectedPeer = '';
    drawTable();
    loadCard(null);
    nameBox.focus();
  });
  keyBox.addEventListener('input', showKeyState);
  $('peer-save').addEventListener('click', save);
  $('peer-fetch').addEventListener('click', fetchKey);
  $('peer-forget').addEventListener('click', forget);

  return { refresh };
}

// The page's chrome shared by every view: header, rail, view switching,
// toast, live-state indicator, badges, time formats and copy buttons. Views
// reach the page through these small set…/bind… functions.

import { copyText, el, flash } from './util.js';

/** @typedef {'compose'|'inbox'|'sent'|'peers'|'identity'|'log'} ViewName */
/** @typedef {''|'ok'|'bad'|'warn'} Tone */

/**
 * The element with id `id`.
 * @param {string} id
 * @returns {HTMLElement}
 */
export const $ = (id) => document.getElementById(id);

/**
 * Calls `handler` with the view name of the rail button clicked.
 * @param {(view: ViewName) => void} handler
 */
export function bindRail(handler) {
  for (const button of document.querySelectorAll('.rail [data-view]')) {
    button.addEventListener('click', () => handler(/** @type {ViewName} */ (button.dataset.view)));
  }
}

/**
 * Marks the rail button of `view` active and shows only that view's section.
 * @param {ViewName} view
 */
export function setActiveView(view) {
  for (const button of document.querySelectorAll('.rail [data-view]')) {
    button.classList.toggle('active', button.dataset.view === view);
  }
  for (const section of document.querySelectorAll('.view')) {
    section.hidden = section.id !== 'view-' + view;
  }
}

/**
 * @param {{node: string, port: string, key: string}} header
 */
export function setHeader({ node, port, key }) {
  $('hdr-node').textContent = node;
  $('hdr-port').textContent = port;
  $('hdr-key').textContent = key;
}

/**
 * The port shown in the header: the page's, or 443 when its address names none.
 * @param {{port: string}} location
 * @returns {string}
 */
export function headerPort(location) {
  return ':' + (location.port || '443');
}

/** @param {number} frames */
export function setFrameCount(frames) {
  $('rail-foot').textContent = 'frames ' + frames;
}

/**
 * Sets a rail count pill; hidden at zero.
 * @param {'inbox-count'|'sent-count'} id
 * @param {number} count
 */
export function setCount(id, count) {
  const pill = $(id);
  pill.textContent = String(count);
  pill.hidden = !count;
}

/**
 * The live-state indicator: "live" (outlined green) or "offline" (red).
 * @param {boolean} live
 */
export function setLive(live) {
  const state = $('conn-state');
  state.textContent = live ? 'live' : 'offline';
  state.classList.toggle('off', !live);
}

/**
 * Calls `handler` with true when the browser comes online, false when it goes offline.
 * @param {(online: boolean) => void} handler
 */
export function bindConnectivity(handler) {
  window.addEventListener('online', () => handler(true));
  window.addEventListener('offline', () => handler(false));
}

let toastTimer = null;

/**
 * Shows `message` at the bottom right for 2.2 s; a new toast restarts the timer.
 * @param {string} message
 */
export function toast(message) {
  const box = $('toast');
  box.textContent = message;
  box.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => box.classList.remove('show'), 2200);
}

/**
 * An error box: a bold first line and the message under it.
 * @param {string} title
 * @param {string} message
 * @returns {HTMLElement}
 */
export function errorBox(title, message) {
  return el('div', { class: 'error-box' }, el('strong', { text: title }), el('div', { text: message }));
}

/**
 * Puts an error box at the top of the page (the node could not be reached).
 * @param {string} message
 */
export function showFatal(message) {
  document.querySelector('main').before(
    el('div', { class: 'error-box fatal', role: 'alert', text: 'Could not reach the node: ' + message }),
  );
}

/**
 * A small outlined label.
 * @param {string} text
 * @param {Tone} [tone]
 * @returns {HTMLElement}
 */
export function badge(text, tone = '') {
  return el('span', { class: tone ? 'badge ' + tone : 'badge', text });
}

/**
 * One entry of a pick list: a list item holding a button whose class is
 * `kind`, plus "selected" while it is the current choice.
 * @param {{kind: string, selected: boolean, data: Record<string, string>, onclick: () => void}} options
 * @param {...(Node|null)} children
 * @returns {HTMLElement}
 */
export function pickItem({ kind, selected, data, onclick }, ...children) {
  return el(
    'li',
    null,
    el('button', { type: 'button', class: selected ? kind + ' selected' : kind, ...data, onclick }, ...children),
  );
}

/**
 * Sets an existing badge's text and tone.
 * @param {HTMLElement} node
 * @param {string} text
 * @param {Tone} [tone]
 */
export function setBadge(node, text, tone = '') {
  node.textContent = text;
  node.className = tone ? 'badge ' + tone : 'badge';
}

const kVerification = {
  valid: ['signature ✓', 'ok'],
  invalid: ['signature ✗', 'bad'],
  unverified: ['unverified', 'warn'],
  'no-key': ['no key', ''],
  self: ['signed by us', 'ok'],
};

/**
 * The badge of a frame's verification value.
 * @param {string} verification
 * @returns {{text: string, tone: Tone}}
 */
export function verificationBadge(verification) {
  const [text, tone] = kVerification[verification] || kVerification['no-key'];
  return { text, tone: /** @type {Tone} */ (tone) };
}

/**
 * Who a frame's peer is: its name, else its address, else "unknown".
 * @param {{name?: string, address?: string} | undefined} peer
 * @returns {string}
 */
export function peerLabel(peer) {
  return (peer && (peer.name || peer.address)) || 'unknown';
}

const two = (n) => String(n).padStart(2, '0');

/**
 * Local time of day, "hh:mm:ss".
 * @param {string | Date} ts
 * @returns {string}
 */
export function shortTime(ts) {
  const when = new Date(ts);
  return `${two(when.getHours())}:${two(when.getMinutes())}:${two(when.getSeconds())}`;
}

/**
 * UTC date and time, "YYYY-MM-DD hh:mm:ss".
 * @param {string | Date} ts
 * @returns {string}
 */
export function stamp(ts) {
  const iso = new Date(ts).toISOString();
  return iso.slice(0, 10) + ' ' + iso.slice(11, 19);
}

/**
 * Replaces the children of `node` with `children`, however many there are.
 * Spreading a list into replaceChildren passes each entry as an argument,
 * which overflows the call stack past some tens of thousands.
 * @param {Node} node
 * @param {Iterable<Node | string | null | undefined>} children
 */
export function setChildren(node, children) {
  const fragment = document.createDocumentFragment();
  for (const child of children) if (child !== null && child !== undefined) fragment.append(child);
  node.replaceChildren(fragment);
}

// Strings (a key when a colon follows), numbers and literals of JSON text.
const kJsonToken = /("(?:[^"\\]|\\.)*")(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|\b(true|false|null)\b/g;

/**
 * Shows JSON text in `node` with its keys, strings, numbers and literals
 * told apart by colour. The node's text stays exactly `text`.
 * @param {HTMLElement} node
 * @param {string} text
 */
export function setCode(node, text) {
  const parts = [];
  let last = 0;
  for (const match of text.matchAll(kJsonToken)) {
    const [token, string, colon, number, literal] = match;
    if (match.index > last) parts.push(text.slice(last, match.index));
    if (string !== undefined) {
      parts.push(el('span', { class: colon ? 'j-key' : 'j-str', text: string }));
      if (colon) parts.push(colon);
    } else {
      parts.push(el('span', { class: number !== undefined ? 'j-num' : 'j-lit', text: number ?? literal }));
    }
    last = match.index + token.length;
  }
  parts.push(text.slice(last));
  setChildren(node, parts);
}

/**
 * Scrolls the first field marked invalid in `host` into the middle of the
 * view and focuses it.
 * @param {HTMLElement} host
 */
export function jumpToIssue(host) {
  const first = host.querySelector('.f-invalid');
  if (!first) return;
  first.scrollIntoView({ block: 'center', behavior: 'smooth' });
  first.focus({ preventScroll: true });
}

/** Every element with `data-copy` copies the text of the element with that id. */
export function bindCopyButtons() {
  for (const button of document.querySelectorAll('[data-copy]')) {
    button.addEventListener('click', async () => {
      const source = $(button.dataset.copy);
      if (source && (await copyText(source.textContent))) flash(button);
    });
  }
}

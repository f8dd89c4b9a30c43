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
 * @typedef {Object} TextPiece a run of JSON text and how it is coloured
 * @property {string} text
 * @property {''|'j-key'|'j-str'|'j-num'|'j-lit'} kind  '' for punctuation and blanks
 */

/**
 * JSON text cut into its keys, strings, numbers, literals and the runs
 * between them; the pieces' texts joined give `text` back.
 * @param {string} text
 * @returns {TextPiece[]}
 */
export function jsonPieces(text) {
  const pieces = [];
  let last = 0;
  for (const match of text.matchAll(kJsonToken)) {
    const [token, string, colon, number, literal] = match;
    if (match.index > last) pieces.push({ text: text.slice(last, match.index), kind: '' });
    if (string !== undefined) {
      pieces.push({ text: string, kind: colon ? 'j-key' : 'j-str' });
      if (colon) pieces.push({ text: colon, kind: '' });
    } else if (number !== undefined) pieces.push({ text: number, kind: 'j-num' });
    else pieces.push({ text: literal, kind: 'j-lit' });
    last = match.index + token.length;
  }
  if (last < text.length) pieces.push({ text: text.slice(last), kind: '' });
  return pieces;
}

// Long text is shown in blocks that the browser lays out only near the
// viewport (content-visibility in the style sheet), so a 1 MiB payload of
// half a million lines costs about what its first screen costs. A line too
// long to lay out in one go is cut into pieces of its own.
const kBlockLines = 400;
const kBlockChars = 16384;
// Blocks after the first two are added this many per task, so that the page
// answers input while a long text fills in.
const kBlocksPerTask = 50;

/**
 * @typedef {Object} TextBlock
 * @property {number} start
 * @property {number} end     exclusive
 * @property {number} lines   lines in the block; 1 for a piece of a line
 * @property {boolean} whole  false for a piece of a line cut at `maxChars`
 */

/**
 * Where `text` is cut into blocks: after every `maxLines` lines, and a line
 * longer than `maxChars` goes into pieces of that size, each a block. The
 * blocks come one at a time, so the text is scanned only as far as they are
 * taken.
 * @param {string} text
 * @param {number} [maxLines]
 * @param {number} [maxChars]
 * @returns {Generator<TextBlock>}
 */
export function* textBlocks(text, maxLines = kBlockLines, maxChars = kBlockChars) {
  let start = 0;
  let lines = 0;
  let at = 0;
  while (at < text.length) {
    const feed = text.indexOf('\n', at);
    const lineEnd = feed === -1 ? text.length : feed + 1;
    if (lineEnd - at > maxChars) {
      if (at > start) yield { start, end: at, lines, whole: true };
      for (let piece = at; piece < lineEnd; piece += maxChars) {
        yield { start: piece, end: Math.min(piece + maxChars, lineEnd), lines: 1, whole: false };
      }
      start = lineEnd;
      lines = 0;
    } else if (++lines === maxLines) {
      yield { start, end: lineEnd, lines, whole: true };
      start = lineEnd;
      lines = 0;
    }
    at = lineEnd;
  }
  if (at > start) yield { start, end: at, lines, whole: true };
}

/** The fill under way per node, stopped when the node is given a new text. */
const fills = new WeakMap();

function colour(node, text) {
  setChildren(
    node,
    jsonPieces(text).map((piece) => (piece.kind ? el('span', { class: piece.kind, text: piece.text }) : piece.text)),
  );
}

/**
 * Shows `text` in `node` (a scrolling pre). JSON is coloured by kind of
 * token, block by block as each block comes into view; pieces of an
 * over-long line stay plain. A long text fills in over several tasks, with
 * `aria-busy` on the node until it is complete; the node's text is then
 * exactly `text`.
 * @param {HTMLElement} node
 * @param {string} text
 * @param {{json?: boolean}} [options] json: false shows the text plain
 */
export function setCode(node, text, { json = true } = {}) {
  fills.get(node)?.stop();
  fills.delete(node);
  node.removeAttribute('aria-busy');
  const blocks = textBlocks(text);
  const first = blocks.next();
  const second = first.done ? first : blocks.next();
  if (second.done) {
    if (json) colour(node, text);
    else node.textContent = text;
    return;
  }

  const observer = json
    ? new IntersectionObserver((entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          observer.unobserve(entry.target);
          colour(entry.target, entry.target.textContent);
        }
      })
    : null;
  const blockElement = (block) => {
    const part = text.slice(block.start, block.end);
    const element = el('div', { class: block.whole ? 'code-block' : 'code-block code-cut', text: part });
    // The height a block is given until it is first laid out; the browser
    // remembers the real one after that. Pieces of a line wrap, hence their guess.
    const rows = block.whole ? block.lines : Math.ceil(part.length / 80);
    if (rows !== kBlockLines) element.style.containIntrinsicBlockSize = `auto ${rows * 1.5}em`;
    if (block.whole && observer) observer.observe(element);
    return element;
  };
  // The first block is coloured at once, so the first screen does not flash plain.
  const head = blockElement(first.value);
  if (observer && first.value.whole) {
    observer.unobserve(head);
    colour(head, head.textContent);
  }

  let stopped = false;
  fills.set(node, {
    stop() {
      stopped = true;
      observer?.disconnect();
    },
  });
  node.replaceChildren(head, blockElement(second.value));
  node.setAttribute('aria-busy', 'true');
  const more = () => {
    // A node that left the page is filled no further.
    if (stopped || !node.isConnected) return;
    const fragment = document.createDocumentFragment();
    for (let i = 0; i < kBlocksPerTask; i++) {
      const next = blocks.next();
      if (next.done) {
        node.append(fragment);
        node.removeAttribute('aria-busy');
        fills.delete(node);
        return;
      }
      fragment.append(blockElement(next.value));
    }
    node.append(fragment);
    setTimeout(more, 0);
  };
  setTimeout(more, 0);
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

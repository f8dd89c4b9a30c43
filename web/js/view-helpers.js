// SPDX-License-Identifier: Apache-2.0

// Helpers that every view module builds its part of the page with: lookup,
// making elements, copying, lists and their entries, badges, error boxes,
// times with their UTC tooltip, keyboard movement through lists and the
// jump to a field in error. Only view code imports this module; what does
// not touch the page is in util.js. The widgets have modules of their own:
// virtual-list.js, send-bar.js and code-view.js.

import { listStamp, localStamp, utcStamp } from './format.js';

/**
 * The element with id `id`.
 * @param {string} id
 * @returns {HTMLElement}
 */
export const $ = (id) => document.getElementById(id);

/**
 * Makes an element. Attributes that are null or undefined are skipped;
 * `class` sets the class name, `text` the text content; "on…" names with a
 * function add that event listener; anything else becomes an attribute.
 * Children are flattened; null and undefined are skipped, anything but a
 * node becomes a text node. Nothing here parses markup, so text from peers
 * always stays text.
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {Record<string, unknown> | null} [attrs]
 * @param {...(Node | string | null | undefined | Array<unknown>)} children
 * @returns {HTMLElementTagNameMap[K]}
 */
export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined) continue;
    if (name === 'class') node.className = String(value);
    else if (name === 'text') node.textContent = String(value);
    else if (name.startsWith('on') && typeof value === 'function') {
      node.addEventListener(name.slice(2).toLowerCase(), /** @type {EventListener} */ (value));
    } else node.setAttribute(name, String(value));
  }
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

/**
 * Writes text to the clipboard. Where the asynchronous clipboard is refused
 * (a page reached over plain http from another machine is no secure context),
 * it falls back to a hidden text area and the copy command.
 * @param {string} text
 * @returns {Promise<boolean>} whether the text was copied
 */
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = el('textarea', { class: 'copy-buffer', readonly: '' });
    area.value = text;
    document.body.append(area);
    area.select();
    let copied = false;
    try {
      copied = document.execCommand('copy');
    } catch {
      copied = false;
    }
    area.remove();
    return copied;
  }
}

/**
 * Shows `text` on a button and disables it for `ms`, then restores both.
 * @param {HTMLButtonElement} button
 * @param {string} [text]
 * @param {number} [ms]
 */
export function flash(button, text = 'Copied', ms = 1200) {
  const label = button.textContent;
  const wasDisabled = button.disabled;
  button.textContent = text;
  button.disabled = true;
  setTimeout(() => {
    button.textContent = label;
    button.disabled = wasDisabled;
  }, ms);
}

/**
 * Replaces the children of `node` with `children`, however many there are.
 * Spreading a list into replaceChildren passes each entry as an argument,
 * which overflows the call stack past some tens of thousands.
 * @param {Element} node
 * @param {Iterable<Node | string | null | undefined>} children
 */
export function setChildren(node, children) {
  const fragment = document.createDocumentFragment();
  for (const child of children) if (child !== null && child !== undefined) fragment.append(child);
  node.replaceChildren(fragment);
}

/**
 * A small outlined label.
 * @param {string} text
 * @param {import('./format.js').Tone} [tone]
 * @param {string} [title] what it means, on hover
 * @returns {HTMLElement}
 */
export function badge(text, tone = '', title = undefined) {
  return el('span', { class: tone ? 'badge ' + tone : 'badge', text, title });
}

/**
 * Sets an existing badge's text and tone.
 * @param {HTMLElement} node
 * @param {string} text
 * @param {import('./format.js').Tone} [tone]
 */
export function setBadge(node, text, tone = '') {
  node.textContent = text;
  node.className = tone ? 'badge ' + tone : 'badge';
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
 * A time as the console shows it, with the same time in UTC on hover.
 * @param {string} ts
 * @param {{list?: boolean, class?: string}} [options] list: leave out today's date
 * @returns {HTMLElement}
 */
export function timeElement(ts, { list = false, class: className = 'time' } = {}) {
  return el('time', { class: className, datetime: ts, title: utcStamp(ts), text: list ? listStamp(ts) : localStamp(ts) });
}

/**
 * One entry of a pick list: a list item holding a button whose class is
 * `kind`, plus "selected" while it is the current choice.
 * @param {{kind: string, selected: boolean, data: Record<string, string>, title?: string, onclick: () => void}} options
 * @param {...(Node|null)} children
 * @returns {HTMLElement}
 */
export function pickItem({ kind, selected, data, title, onclick }, ...children) {
  return el(
    'li',
    null,
    el('button', { type: 'button', class: selected ? kind + ' selected' : kind, title, ...data, onclick }, children),
  );
}

/**
 * Calls `handler` with the entry of `container` (the element matching
 * `selector` at or above the event's target) in which an event of `type`
 * happened; events outside every entry are passed over. One listener
 * serves all entries, however often they are drawn anew.
 * @template {keyof HTMLElementEventMap} K
 * @param {HTMLElement} container
 * @param {K} type
 * @param {string} selector
 * @param {(entry: HTMLElement, event: HTMLElementEventMap[K]) => void} handler
 */
export function onEntry(container, type, selector, handler) {
  container.addEventListener(type, (event) => {
    const entry = /** @type {HTMLElement | null} */ (/** @type {Element} */ (event.target).closest(selector));
    if (entry && container.contains(entry)) handler(entry, event);
  });
}

/**
 * Arrow keys move through the entries of `list` that match `selector`:
 * ↓ and ↑ focus the next or previous one and pick it, as a click would.
 * @param {HTMLElement} list
 * @param {string} selector the focusable entries
 */
export function bindListKeys(list, selector) {
  list.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const entries = Array.from(/** @type {NodeListOf<HTMLElement>} */ (list.querySelectorAll(selector)));
    const at = entries.indexOf(/** @type {HTMLElement} */ (event.target));
    if (at < 0) return;
    event.preventDefault();
    const next = entries[at + (event.key === 'ArrowDown' ? 1 : -1)];
    if (!next) return;
    next.focus();
    next.click();
  });
}

/**
 * Redraws a list with `children` and gives the focus back to the entry that
 * had it, found by its `data-` key, so that moving through a list with the
 * keyboard survives the list being redrawn under it.
 * @param {HTMLElement} list
 * @param {Iterable<Node | string | null | undefined>} children
 * @param {string} key the dataset name that identifies an entry, e.g. "id"
 */
export function setEntries(list, children, key) {
  const focused = /** @type {HTMLElement | null} */ (document.activeElement);
  const had = focused && list.contains(focused) ? focused.dataset[key] : undefined;
  setChildren(list, children);
  if (had === undefined) return;
  for (const entry of list.querySelectorAll(`[data-${key.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase())}]`)) {
    if (/** @type {HTMLElement} */ (entry).dataset[key] === had) {
      /** @type {HTMLElement} */ (entry).focus({ preventScroll: true });
      return;
    }
  }
}

/**
 * Scrolls the first field marked invalid in `host` into the middle of the
 * view and focuses it.
 * @param {HTMLElement} host
 */
export function jumpToIssue(host) {
  const first = /** @type {HTMLElement | null} */ (host.querySelector('.f-invalid'));
  if (!first) return;
  first.scrollIntoView({ block: 'center', behavior: 'smooth' });
  first.focus({ preventScroll: true });
}

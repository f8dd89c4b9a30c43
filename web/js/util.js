// Small helpers shared by every module of the console. Only `el`, `copyText`
// and `flash` touch the page, and only when called, so the module loads in
// Node for the unit tests.

/**
 * Calls `fn` once `delay` ms have passed without a further call, with the
 * arguments of the last call.
 * @template {unknown[]} A
 * @param {(...args: A) => void} fn
 * @param {number} [delay]
 * @returns {(...args: A) => void}
 */
export function debounce(fn, delay = 200) {
  let timer = null;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => fn(...args), delay);
  };
}

/**
 * Deep copy through JSON text; undefined stays undefined.
 * @template T
 * @param {T} value
 * @returns {T}
 */
export function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

/**
 * Whether `value` is a JSON object: neither null nor an array.
 * @param {unknown} value
 * @returns {value is Record<string, any>}
 */
export function isPlainObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * A random version-4 UUID, from the platform's generator where there is one.
 * @param {Crypto} [source] the crypto object to draw from (tests pass their own)
 * @returns {string}
 */
export function uuid(source = globalThis.crypto) {
  if (typeof source.randomUUID === 'function') return source.randomUUID();
  const bytes = source.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40; // version 4
  bytes[8] = (bytes[8] & 0x3f) | 0x80; // RFC 4122 variant
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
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

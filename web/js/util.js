// SPDX-License-Identifier: Apache-2.0

// Small helpers shared by every module of the console, none of which touches
// the page (those are in view-helpers.js), so they load in Node for the
// unit tests.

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

// SPDX-License-Identifier: Apache-2.0

// Fetches QARV schemas from the node once per page and follows their local
// references.

import { pointerTokens } from './json-text.js';

/** @typedef {Record<string, any>} Schema a JSON Schema, or a node of one, as parsed */

/** @type {Map<string, Promise<Schema>>} pending or finished loads by "schema:" + name */
const cache = new Map();

/**
 * The parsed schema named `name` (e.g. "ping_request"). Concurrent and later
 * calls share one fetch; a failed load is forgotten so the next call retries.
 * @param {string} name
 * @returns {Promise<Schema>}
 */
export function loadSchema(name) {
  const key = 'schema:' + name;
  const cached = cache.get(key);
  if (cached) return cached;
  const path = '/schema/1.3.0/' + encodeURIComponent(name) + '.json';
  const pending = fetchJSON(path);
  cache.set(key, pending);
  pending.catch(() => {
    if (cache.get(key) === pending) cache.delete(key);
  });
  return pending;
}

async function fetchJSON(path) {
  const res = await fetch(path);
  if (!res.ok) throw new Error(`${res.status} ${res.statusText} for ${path}`);
  return JSON.parse(await res.text());
}

const kMaxRefHops = 20;

/**
 * The node that `node` stands for after following its local "#/…"
 * references within `root`. A reference that leads nowhere, or that is not
 * local, leaves the node where it is, so only its own keywords apply.
 * @param {unknown} root
 * @param {unknown} node
 * @returns {unknown}
 */
export function resolveRef(root, node) {
  for (let hops = 0; isObject(node) && typeof node.$ref === 'string'; hops++) {
    if (hops >= kMaxRefHops) return node;
    const target = followPointer(root, node.$ref);
    if (target === undefined || target === null) return node;
    node = target;
  }
  return node;
}

// A local reference is "#" and a JSON Pointer whose tokens are also
// percent-encoded, as a URI fragment is.
function followPointer(root, ref) {
  if (!ref.startsWith('#/')) return undefined;
  let at = root;
  for (const token of pointerTokens(ref.slice(1))) {
    let part;
    try {
      part = decodeURIComponent(token);
    } catch {
      return undefined;
    }
    if (!isObject(at) || !Object.hasOwn(at, part)) return undefined;
    at = at[part];
  }
  return at;
}

/**
 * @param {unknown} value
 * @returns {value is Record<string, any>}
 */
function isObject(value) {
  return typeof value === 'object' && value !== null;
}

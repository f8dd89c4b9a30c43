// SPDX-License-Identifier: Apache-2.0

// What the Compose view works with apart from the page: drafts and what is
// composed, the schema list, and what a message's text or a form's value
// gives. Pure, so Node's test runner checks it.

import { refusalText } from './format.js';
import { pretty } from './json-text.js';
import { validate } from './validate.js';

/** @typedef {'form'|'raw'} ComposeMode */

/**
 * @typedef {Object} SchemaEntry one entry of the schema list
 * @property {string} base
 * @property {string} label
 * @property {boolean} selected
 * @property {boolean} draft    a draft is kept for it
 */

/**
 * @typedef {Object} Draft the unsent work on one schema
 * @property {ComposeMode} mode
 * @property {unknown} [value]   the form's value (form mode)
 * @property {string} [text]     the raw text exactly as typed (raw mode)
 *
 * @typedef {Object} Composed what Sign & Send would sign now
 * @property {string} text                 the JSON text, sent in compact form
 * @property {{path: string, message: string}[]} issues
 * @property {string} [refusal]            why it cannot be sent as shown
 */

/**
 * The endpoints whose base contains the filter text, any case.
 * @param {import('./api.js').Endpoint[]} endpoints
 * @param {string} filter
 * @returns {import('./api.js').Endpoint[]}
 */
export function filterEndpoints(endpoints, filter) {
  const needle = filter.trim().toLowerCase();
  return needle ? endpoints.filter((e) => e.base.includes(needle)) : endpoints;
}

/**
 * What a message's text gives: its value and issues, or why it does not parse.
 * @param {import('./schema-loader.js').Schema} schema
 * @param {string} text
 * @returns {{value?: unknown, issues: {path: string, message: string}[], parseError?: string}}
 */
export function checkText(schema, text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch (err) {
    return { issues: [{ path: '', message: 'invalid JSON: ' + err.message }], parseError: err.message };
  }
  return { value, issues: validate(schema, value) };
}

/**
 * The schema list: the endpoints that pass the filter, with the one open
 * and those with a draft marked.
 * @param {import('./api.js').Endpoint[]} endpoints
 * @param {string} filter
 * @param {string} open the base of the schema open
 * @param {Set<string>} touched the bases with a draft
 * @returns {SchemaEntry[]}
 */
export function schemaEntries(endpoints, filter, open, touched) {
  return filterEndpoints(endpoints, filter).map((ep) => ({
    base: ep.base,
    label: ep.label,
    selected: ep.base === open,
    draft: touched.has(ep.base),
  }));
}

/**
 * What raw text composes: the text as typed, its issues, and a refusal
 * when it does not parse.
 * @param {import('./schema-loader.js').Schema} schema
 * @param {string} text
 * @returns {Composed}
 */
export function composedText(schema, text) {
  const { issues, parseError } = checkText(schema, text);
  return parseError ? { text, issues, refusal: refusalText(issues) } : { text, issues };
}

/**
 * What a form's value composes: its text with two-space indentation, the
 * fields that do not parse and the schema's issues, and a refusal while a
 * field does not parse (what would be signed is its last good value, not
 * what it shows).
 * @param {import('./schema-loader.js').Schema} schema
 * @param {unknown} value
 * @param {import('./validate.js').ValidationError[]} unreadable
 * @returns {Composed}
 */
export function composedValue(schema, value, unreadable) {
  const issues = unreadable.concat(validate(schema, value));
  return unreadable.length ? { text: pretty(value), issues, refusal: refusalText(unreadable) } : { text: pretty(value), issues };
}

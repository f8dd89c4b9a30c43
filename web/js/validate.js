// SPDX-License-Identifier: Apache-2.0

// A minimal JSON Schema validator covering exactly the keywords the shipped
// QARV 1.3.0 schemas rely on. Every other keyword is passed over, so this
// validator can only be stricter than a full one through the keywords it
// implements.

import { resolveRef } from './schema-loader.js';
import { isPlainObject } from './util.js';

/**
 * @typedef {Object} ValidationError
 * @property {string} path    "" for the message itself, "/head/record_type", "/references/0/head", …
 * @property {string} message
 */

const kDateTime = /^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/;
const kDate = /^\d{4}-\d{2}-\d{2}$/;

/**
 * The errors of `data` against `rootSchema`, in walk order; empty when valid.
 * @param {import('./schema-loader.js').Schema} rootSchema
 * @param {unknown} data
 * @returns {ValidationError[]}
 */
export function validate(rootSchema, data) {
  const run = { root: rootSchema, errors: [], patterns: new Map() };
  walk(run, rootSchema, data, '');
  return run.errors;
}

/**
 * The errors grouped by path, messages in the order found.
 * @param {ValidationError[]} errors
 * @returns {Map<string, string[]>}
 */
export function byPath(errors) {
  const grouped = new Map();
  for (const { path, message } of errors) {
    const list = grouped.get(path);
    if (list) list.push(message);
    else grouped.set(path, [message]);
  }
  return grouped;
}

function walk(run, schema, value, path) {
  const node = isPlainObject(schema) ? resolveRef(run.root, schema) : null;
  if (!isPlainObject(node)) return;
  const kind = kindOf(value);
  if (node.type !== undefined && !typeAllows(node.type, kind)) {
    fail(run, path, `expected ${JSON.stringify(node.type)}, got ${kind}`);
    return;
  }
  if (kind === 'null') return;
  if (kind === 'string') checkString(run, node, value, path);
  else if (kind === 'number') checkNumber(run, node, value, path);
  else if (kind === 'object') checkObject(run, node, value, path);
  else if (kind === 'array') checkArray(run, node, value, path);
}

function checkString(run, node, value, path) {
  if (typeof node.minLength === 'number' && value.length < node.minLength) {
    fail(run, path, `shorter than minLength ${node.minLength}`);
  }
  if (typeof node.maxLength === 'number' && value.length > node.maxLength) {
    fail(run, path, `longer than maxLength ${node.maxLength}`);
  }
  if (typeof node.pattern === 'string') {
    const re = compile(run, node.pattern, '');
    if (re && !re.test(value)) fail(run, path, `does not match pattern ${node.pattern}`);
  }
  if (node.format === 'date-time' && !kDateTime.test(value)) {
    fail(run, path, 'not a valid date-time');
  } else if (node.format === 'date' && !kDate.test(value)) {
    fail(run, path, 'not a valid date (YYYY-MM-DD)');
  }
  if (Array.isArray(node.enum) && !node.enum.includes(value)) {
    fail(run, path, `not one of ${JSON.stringify(node.enum)}`);
  }
}

function checkNumber(run, node, value, path) {
  if (typeof node.minimum === 'number' && value < node.minimum) {
    fail(run, path, `less than minimum ${node.minimum}`);
  }
  if (typeof node.maximum === 'number' && value > node.maximum) {
    fail(run, path, `greater than maximum ${node.maximum}`);
  }
  if (typeof node.multipleOf === 'number' && node.multipleOf > 0) {
    const q = value / node.multipleOf;
    if (Math.abs(q - Math.round(q)) > 1e-9) fail(run, path, `not a multiple of ${node.multipleOf}`);
  }
}

function checkObject(run, node, value, path) {
  const properties = isPlainObject(node.properties) ? node.properties : {};
  if (Array.isArray(node.required)) {
    for (const name of node.required) {
      if (!has(value, name)) fail(run, `${path}/${name}`, 'required property missing');
    }
  }
  for (const [name, sub] of Object.entries(properties)) {
    if (has(value, name)) walk(run, sub, value[name], `${path}/${name}`);
  }
  const names = resolveRef(run.root, node.propertyNames);
  const namePattern =
    isPlainObject(names) && typeof names.pattern === 'string' ? compile(run, names.pattern, 'u') : null;
  const patternSchemas = isPlainObject(node.patternProperties)
    ? Object.entries(node.patternProperties)
        .map(([pattern, sub]) => [compile(run, pattern, 'u'), sub])
        .filter(([re]) => re)
    : [];
  for (const [name, member] of Object.entries(value)) {
    if (member === undefined) continue;
    const memberPath = `${path}/${name}`;
    if (namePattern && !namePattern.test(name)) {
      fail(run, memberPath, `name does not match pattern ${/** @type {import('./schema-loader.js').Schema} */ (names).pattern}`);
    }
    let matched = Object.hasOwn(properties, name);
    for (const [re, sub] of patternSchemas) {
      if (re.test(name)) {
        matched = true;
        walk(run, sub, member, memberPath);
      }
    }
    if (matched) continue;
    if (node.additionalProperties === false) fail(run, memberPath, 'property not allowed');
    else if (isPlainObject(node.additionalProperties)) {
      walk(run, node.additionalProperties, member, memberPath);
    }
  }
}

function checkArray(run, node, value, path) {
  if (isPlainObject(node.items)) {
    value.forEach((item, index) => walk(run, node.items, item, `${path}/${index}`));
  }
  if (typeof node.minItems === 'number' && value.length < node.minItems) {
    fail(run, path, `fewer than minItems ${node.minItems}`);
  }
}

// Patterns are compiled once per run; one that does not compile is skipped
// rather than reported, since the fault lies in the schema, not the message.
function compile(run, pattern, flags) {
  const key = flags + '/' + pattern;
  if (!run.patterns.has(key)) {
    let re = null;
    try {
      re = new RegExp(pattern, flags);
    } catch {
      re = null;
    }
    run.patterns.set(key, re);
  }
  return run.patterns.get(key);
}

function kindOf(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  return typeof value;
}

function typeAllows(type, kind) {
  const names = Array.isArray(type) ? type : [type];
  return names.includes(kind) || (kind === 'number' && names.includes('integer'));
}

function has(object, name) {
  return Object.hasOwn(object, name) && object[name] !== undefined;
}

function fail(run, path, message) {
  run.errors.push({ path, message });
}

const kPatternPrefix = 'does not match pattern ';

// What the patterns of the shipped schemas ask for, in words.
const kPatternWords = new Map([
  ['^[0-9A-Za-z.,;:%&$#*_/\\-+ !?(){}\\[\\]@~=]*$', 'may hold letters, digits, blanks and . , ; : % & $ # * _ / - + ! ? ( ) { } [ ] @ ~ = only'],
  ['^[A-Z]*$', 'must be upper-case letters A–Z only'],
  ['^[a-z]*$', 'must be lower-case letters a–z only'],
  ['^[A-Z]{2}$', 'must be two upper-case letters, e.g. DE'],
  ['^[A-Z]{3}$', 'must be three upper-case letters, e.g. EUR'],
  ['^[a-z]{2}$', 'must be two lower-case letters, e.g. en'],
  ['^[0-9A-F]{6}$', 'must be six upper-case hexadecimal digits, e.g. 000000'],
  ['^[0-9a-f]{16}$', 'must be 16 lower-case hexadecimal digits'],
  ['^[0-9a-f]{64}$', 'must be 64 lower-case hexadecimal digits (a SHA-256)'],
  ['^[0-9a-f]{2}(?::[0-9a-f]{2}){31}$', 'must be 32 lower-case hexadecimal pairs joined by colons'],
  ['^#?[0-9a-fA-F]{6}$', 'must be a colour of six hexadecimal digits, e.g. #1f5fbf'],
  ['^\\d+\\.\\d+\\.\\d+$', 'must be major.minor.patch, e.g. 1.3.0'],
  [
    '^(0|[1-9]\\d*)\\.(0|[1-9]\\d*)\\.(0|[1-9]\\d*)(?:-((?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\\.(?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\\+([0-9a-zA-Z-]+(?:\\.[0-9a-zA-Z-]+)*))?$',
    'must be major.minor.patch, e.g. 1.3.0',
  ],
  [
    '^https?:\\/\\/(?:www\\.)?[-a-zA-Z0-9@:%._\\+~#=]{1,256}\\.[a-zA-Z0-9()]{1,63}\\b(?:[-a-zA-Z0-9()@:%_\\+.~#?&\\/=]*)$',
    'must be an http or https URL, e.g. https://qarv.example/schema/1.3.0/',
  ],
  ['^https?:\\/\\/[^\\s]+$', 'must be an http or https URL without blanks'],
  ['^[A-Z][A-Z0-9_]*(?:\\.[A-Z0-9_]+)*$', 'must be dot-notated upper case, e.g. STATUS.SYSTEM.READY'],
  ['^(?:[01][0-9]|2[0-3]):[0-5][0-9]$', 'must be a time of day HH:MM, e.g. 08:30'],
  ['^-----BEGIN PUBLIC KEY-----', 'must start with -----BEGIN PUBLIC KEY-----'],
  ['^(?:[0-9A-F]{8}|[0-9A-F]{14}|[0-9A-F]{20})$', 'must be 8, 14 or 20 upper-case hexadecimal digits'],
  ['^[A-HJ-NPR-Z0-9]{17}$', 'must be 17 characters of A–Z (no I, O or Q) and 0–9'],
  ['^\\/?[0-9A-Za-z_.\\-\\/\\[\\]]*$', 'must be a slash-notated path, e.g. record/ping'],
  ['^[0-9A-Za-z.\\-\\[\\]:]+$', 'must be a host and port, e.g. tmh.example:8443'],
  [
    '^(?:[A-Z][A-Z0-9_]*(?:\\.[A-Z0-9_]+)*|\\/\\/[a-z0-9_\\-]+(?:\\/[a-z0-9_\\-.]+)*)$',
    'must be dot-notated upper case, e.g. STATUS.SYSTEM, or a // path, e.g. //status/system',
  ],
]);

/**
 * A validation message in words where it can be: a failed pattern says what
 * the pattern asks for, from a table of the schemas' patterns or else from
 * the field's description when that gives an example. Other messages, and
 * patterns with neither, stay as they are.
 * @param {string} message one message of a `ValidationError`
 * @param {{pattern?: unknown, description?: unknown}} [node] the field's schema
 * @returns {string}
 */
export function explain(message, node) {
  if (!message.startsWith(kPatternPrefix)) return message;
  const pattern = message.slice(kPatternPrefix.length);
  const words = kPatternWords.get(pattern);
  if (words) return words;
  const description = node && node.pattern === pattern && typeof node.description === 'string' ? node.description : '';
  return description.includes('e.g.') ? 'expected: ' + description : message;
}

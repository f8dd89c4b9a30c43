// SPDX-License-Identifier: Apache-2.0

// JSON as text, where the text itself matters and not only the value it
// holds: indenting and compacting it (the bytes the node signs), cutting it
// into tokens for colouring, and finding where the value at a JSON Pointer
// stands in it. Pure, so Node's test runner checks it.

/**
 * JSON text with two-space indentation.
 * @param {unknown} value
 * @returns {string}
 */
export function pretty(value) {
  return JSON.stringify(value, null, 2);
}

/**
 * `text` without the white space between its tokens. Unlike a round trip
 * through JSON.parse, this keeps member order (integer-like names included)
 * and number spellings exactly as written.
 * @param {string} text
 * @returns {string}
 * @throws {SyntaxError} when the text is no JSON
 */
export function compactJSON(text) {
  JSON.parse(text);
  let out = '';
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      out += c;
      if (c === '\\') out += text[++i];
      else if (c === '"') inString = false;
    } else if (c === '"') {
      inString = true;
      out += c;
    } else if (c !== ' ' && c !== '\n' && c !== '\r' && c !== '\t') {
      out += c;
    }
  }
  return out;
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

/**
 * The tokens of a JSON Pointer ("/a~1b/0" gives "a/b" and "0"), or null
 * when it is none.
 * @param {string} pointer
 * @returns {string[] | null}
 */
export function pointerTokens(pointer) {
  if (pointer === '') return [];
  if (!pointer.startsWith('/')) return null;
  return pointer
    .slice(1)
    .split('/')
    .map((token) => token.replaceAll('~1', '/').replaceAll('~0', '~'));
}

const skipBlanks = (text, at) => {
  while (at < text.length && ' \t\n\r'.includes(text[at])) at++;
  return at;
};

// The end of the string whose opening quote is at `at`.
function stringEnd(text, at) {
  for (let i = at + 1; i < text.length; i++) {
    if (text[i] === '\\') i++;
    else if (text[i] === '"') return i + 1;
  }
  return text.length;
}

// The end of the JSON value that begins at `at`.
function valueEnd(text, at) {
  const c = text[at];
  if (c === '"') return stringEnd(text, at);
  if (c !== '{' && c !== '[') {
    while (at < text.length && !',}] \t\n\r'.includes(text[at])) at++;
    return at;
  }
  let depth = 0;
  for (let i = at; i < text.length; i++) {
    const d = text[i];
    if (d === '"') i = stringEnd(text, i) - 1;
    else if (d === '{' || d === '[') depth++;
    else if ((d === '}' || d === ']') && --depth === 0) return i + 1;
  }
  return text.length;
}

/**
 * Where the value at `pointer` stands in JSON `text`: from its member's name
 * (for a member of an object) or its first character (an array item, the
 * whole) to its end. Null when nothing is there. Only the members on the
 * way are read, so a megabyte costs one scan at most.
 * @param {string} text
 * @param {string} pointer
 * @returns {{start: number, end: number} | null}
 */
export function pointerRange(text, pointer) {
  const tokens = pointerTokens(pointer);
  if (tokens === null) return null;
  let at = skipBlanks(text, 0);
  let start = at;
  for (const token of tokens) {
    if (text[at] === '{') {
      at = skipBlanks(text, at + 1);
      let found = false;
      while (!found && text[at] === '"') {
        const nameEnd = stringEnd(text, at);
        const raw = text.slice(at + 1, nameEnd - 1);
        const name = raw.includes('\\') ? JSON.parse(text.slice(at, nameEnd)) : raw;
        const nameStart = at;
        at = skipBlanks(text, nameEnd);
        if (text[at] !== ':') return null;
        at = skipBlanks(text, at + 1);
        if (name === token) {
          start = nameStart;
          found = true;
        } else {
          at = skipBlanks(text, valueEnd(text, at));
          if (text[at] === ',') at = skipBlanks(text, at + 1);
        }
      }
      if (!found) return null;
    } else if (text[at] === '[') {
      if (!/^(0|[1-9]\d*)$/.test(token)) return null;
      at = skipBlanks(text, at + 1);
      for (let index = Number(token); index > 0; index--) {
        if (text[at] === ']') return null;
        at = skipBlanks(text, valueEnd(text, at));
        if (text[at] !== ',') return null;
        at = skipBlanks(text, at + 1);
      }
      if (text[at] === ']' || at >= text.length) return null;
      start = at;
    } else {
      return null;
    }
  }
  return { start, end: valueEnd(text, at) };
}

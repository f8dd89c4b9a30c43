// SPDX-License-Identifier: Apache-2.0

// Whether the text in a peer's key box is a key the node can verify with:
// the first "PUBLIC KEY" or "CERTIFICATE" PEM block, as the node reads it,
// imported as a P-384 public key by the browser's own WebCrypto. Free of
// the page, so Node's test runner checks it with Node's WebCrypto.

/** @typedef {import('./format.js').BadgeSpec} BadgeSpec */

const kBlock = /-----BEGIN (PUBLIC KEY|CERTIFICATE)-----([^-]*)-----END \1-----/;

/**
 * The first "PUBLIC KEY" or "CERTIFICATE" block of PEM text, decoded.
 * @param {string} text
 * @returns {{type: 'PUBLIC KEY'|'CERTIFICATE', der: Uint8Array<ArrayBuffer>} | null} null when there is none or it is no base64
 */
export function firstPemBlock(text) {
  const match = kBlock.exec(text);
  if (!match) return null;
  const base64 = match[2].replace(/\s+/g, '');
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(base64) || base64.length % 4 !== 0) return null;
  let binary;
  try {
    binary = atob(base64);
  } catch {
    return null;
  }
  return { type: /** @type {'PUBLIC KEY'|'CERTIFICATE'} */ (match[1]), der: Uint8Array.from(binary, (c) => c.charCodeAt(0)) };
}

// One DER element at `at`: where its contents start and where it ends.
function element(der, at) {
  if (at + 2 > der.length) return null;
  let length = der[at + 1];
  let start = at + 2;
  if (length & 0x80) {
    const bytes = length & 0x7f;
    if (bytes === 0 || bytes > 4 || start + bytes > der.length) return null;
    length = 0;
    for (let i = 0; i < bytes; i++) length = length * 256 + der[start + i];
    start += bytes;
  }
  const end = start + length;
  return end > der.length ? null : { tag: der[at], start, end };
}

/**
 * The SubjectPublicKeyInfo of an X.509 certificate in DER: the seventh
 * element of the to-be-signed part, or the sixth when it has no version.
 * @param {Uint8Array<ArrayBuffer>} der
 * @returns {Uint8Array<ArrayBuffer> | null} null when the certificate is not of that shape
 */
export function certificateKey(der) {
  const certificate = element(der, 0);
  if (!certificate || certificate.tag !== 0x30) return null;
  const signed = element(der, certificate.start);
  if (!signed || signed.tag !== 0x30) return null;
  let at = signed.start;
  let field = element(der, at);
  if (field && field.tag === 0xa0) {
    at = field.end;
    field = element(der, at);
  }
  // serial number, signature algorithm, issuer, validity, subject
  for (let skip = 0; skip < 5; skip++) {
    if (!field) return null;
    at = field.end;
    field = element(der, at);
  }
  if (!field || field.tag !== 0x30 || field.end > signed.end) return null;
  return der.subarray(at, field.end);
}

const kNoKey = { text: 'no key — frames stay unverified', tone: '' };
const kPresent = { text: 'key present — frames from this peer are verified', tone: 'ok' };
const kNotPem = { text: 'not a PEM public key', tone: 'bad' };
const kNotP384 = { text: 'not a P-384 public key', tone: 'bad' };
const kUnchecked = { text: 'PEM key — this browser cannot check it (no WebCrypto)', tone: 'warn' };

/**
 * What the key box's text means for verification: a key present only when
 * it imports as a P-384 public key.
 * @param {string} text
 * @param {SubtleCrypto} [subtle]
 * @returns {Promise<BadgeSpec>}
 */
export async function keyVerdict(text, subtle = globalThis.crypto?.subtle) {
  if (!text.trim()) return /** @type {BadgeSpec} */ (kNoKey);
  const block = firstPemBlock(text);
  if (!block) return /** @type {BadgeSpec} */ (kNotPem);
  const spki = block.type === 'CERTIFICATE' ? certificateKey(block.der) : block.der;
  if (!spki) return /** @type {BadgeSpec} */ (kNotP384);
  if (!subtle) return /** @type {BadgeSpec} */ (kUnchecked);
  try {
    await subtle.importKey('spki', spki, { name: 'ECDSA', namedCurve: 'P-384' }, false, ['verify']);
    return /** @type {BadgeSpec} */ (kPresent);
  } catch {
    return /** @type {BadgeSpec} */ (kNotP384);
  }
}

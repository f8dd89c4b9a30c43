// SPDX-License-Identifier: Apache-2.0

// Decodes compact JWS tokens for display. Signing and verifying happen in
// the node; nothing here is trusted.

/**
 * @typedef {Object} DecodedToken
 * @property {Record<string, unknown>} header    the protected header
 * @property {unknown} payload                   the payload as JSON
 * @property {number} signatureBytes             decoded length of the signature
 */

/**
 * The decoded parts of a compact JWS, or null when it is not one.
 * @param {string} token
 * @returns {DecodedToken | null}
 */
export function decode(token) {
  const parts = String(token).split('.');
  if (parts.length !== 3) return null;
  try {
    return {
      header: JSON.parse(utf8(base64url(parts[0]))),
      payload: JSON.parse(utf8(base64url(parts[1]))),
      signatureBytes: base64url(parts[2]).length,
    };
  } catch {
    return null;
  }
}

/**
 * A one-line description: "alg ES384 · typ JWT · kid … · 96-byte signature".
 * @param {string} token
 * @returns {string}
 */
export function summary(token) {
  const decoded = decode(token);
  if (!decoded) return 'not a compact JWS';
  const { header, signatureBytes } = decoded;
  const parts = [`alg ${header.alg ?? '?'}`, `typ ${header.typ ?? '?'}`];
  if (header.kid !== undefined) parts.push(`kid ${header.kid}`);
  parts.push(`${signatureBytes}-byte signature`);
  return parts.join(' · ');
}

function base64url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('not base64url');
  const padded = text.replaceAll('-', '+').replaceAll('_', '/') + '='.repeat((4 - (text.length % 4)) % 4);
  return Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
}

function utf8(bytes) {
  return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
}

// SPDX-License-Identifier: Apache-2.0

// The peer card's key check against Node's own WebCrypto: a key is present
// only when the first PUBLIC KEY or CERTIFICATE block imports as P-384.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';

import { certificateKey, firstPemBlock, keyVerdict } from '../../web/js/pem.js';

// The console checks keys with the browser's Web Crypto, which Node 18 keeps
// off the global object.
globalThis.crypto ??= webcrypto;

const pem = (type, der) => {
  const base64 = Buffer.from(der).toString('base64').replace(/.{64}/g, '$&\n');
  return `-----BEGIN ${type}-----\n${base64}\n-----END ${type}-----\n`;
};

async function spki(namedCurve) {
  const pair = await crypto.subtle.generateKey({ name: 'ECDSA', namedCurve }, true, ['sign', 'verify']);
  return new Uint8Array(await crypto.subtle.exportKey('spki', pair.publicKey));
}

// DER: a tag, a length (long form from 128 on) and the contents.
function tlv(tag, ...parts) {
  const body = Buffer.concat(parts.map((p) => Buffer.from(p)));
  const n = body.length;
  const length = n < 128 ? [n] : n < 256 ? [0x81, n] : [0x82, n >> 8, n & 0xff];
  return Buffer.concat([Buffer.from([tag, ...length]), body]);
}

// The shape of an X.509 certificate around `key`, with or without its version.
function certificate(key, withVersion = true) {
  const name = tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x06, [0x55, 4, 3]), tlv(0x0c, Buffer.from('bench')))));
  const algorithm = tlv(0x30, tlv(0x06, [0x2a, 0x86, 0x48, 0xce, 0x3d, 4, 3, 3]));
  const validity = tlv(0x30, tlv(0x17, Buffer.from('260101000000Z')), tlv(0x17, Buffer.from('360101000000Z')));
  const signed = tlv(0x30, withVersion ? tlv(0xa0, tlv(0x02, [2])) : Buffer.alloc(0), tlv(0x02, [1]), algorithm, name, validity, name, key);
  return tlv(0x30, signed, algorithm, tlv(0x03, [0, 1, 2, 3]));
}

test('a certificate gives up its subject public key, with or without a version', async () => {
  const key = await spki('P-384');
  for (const withVersion of [true, false]) {
    assert.deepEqual(Buffer.from(certificateKey(certificate(key, withVersion))), Buffer.from(key), String(withVersion));
  }
  for (const broken of [new Uint8Array(0), new Uint8Array([0x30, 0x82, 0xff]), key, certificate(key).subarray(0, 60)]) {
    assert.equal(certificateKey(broken), null);
  }
});

test('the first PUBLIC KEY or CERTIFICATE block is the one read', async () => {
  const key = await spki('P-384');
  const text = 'notes\n' + pem('CERTIFICATE', certificate(key)) + pem('PUBLIC KEY', new Uint8Array([1, 2, 3]));
  assert.equal(firstPemBlock(text).type, 'CERTIFICATE');
  assert.equal(firstPemBlock(pem('PRIVATE KEY', key)), null);
  assert.equal(firstPemBlock('-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----'), null, 'no base64');
});

test('the key box says "key present" only for a P-384 public key', async () => {
  const p384 = await spki('P-384');
  const p256 = await spki('P-256');
  const present = { text: 'key present — frames from this peer are verified', tone: 'ok' };
  const notP384 = { text: 'not a P-384 public key', tone: 'bad' };
  const notPem = { text: 'not a PEM public key', tone: 'bad' };
  const rows = [
    ['blank', '  \n ', { text: 'no key — frames stay unverified', tone: '' }],
    ['P-384 key', pem('PUBLIC KEY', p384), present],
    ['P-384 key with blanks around', '\n  ' + pem('PUBLIC KEY', p384) + '  ', present],
    ['certificate of a P-384 key', pem('CERTIFICATE', certificate(p384)), present],
    ['P-256 key', pem('PUBLIC KEY', p256), notP384],
    ['certificate of a P-256 key', pem('CERTIFICATE', certificate(p256)), notP384],
    ['a block cut short', pem('PUBLIC KEY', p384.subarray(0, 40)), notP384],
    ['only the opening line', '-----BEGIN PUBLIC KEY-----', notPem],
    ['a private key', pem('PRIVATE KEY', p384), notPem],
    ['prose', 'ask the lab for the key', notPem],
  ];
  for (const [name, text, want] of rows) assert.deepEqual(await keyVerdict(text), want, name);
});

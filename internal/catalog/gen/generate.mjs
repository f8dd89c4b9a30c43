#!/usr/bin/env node
// SPDX-License-Identifier: Apache-2.0

// Writes the catalogue's data trees from their one description:
//   ../schema/1.3.0/*.json   all.json and a request and a response schema per
//                            family (vocabulary.mjs, families.mjs)
//   ../input/*.txt           the example messages (examples.mjs)
//   ../input/example_signing_key.pem
//                            the public half of the key that signs the
//                            examples' tokens
//
//   node generate.mjs           rewrite the files
//   node generate.mjs --check   change nothing; exit 1 and name every file
//                               that differs from what would be written
//
// Only Node's standard library is used, so the check runs wherever Node does.

import { createHash, createPublicKey, generateKeyPairSync, sign, verify } from 'node:crypto';
import { readFileSync, readdirSync, writeFileSync, mkdirSync, existsSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

import { VERSION, allFile, schemaFile } from './vocabulary.mjs';
import { families } from './families.mjs';
import { ARCHIVED_MESSAGE, exampleFiles } from './examples.mjs';

const catalogDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const schemaDir = join(catalogDir, 'schema', VERSION);
const inputDir = join(catalogDir, 'input');
const EXAMPLE_NAME = /^(.+?)\[(example[^\]]*)\]\.txt$/;

// JSON with two spaces of indentation, except that a list of plain values
// stays on one line: ["string", "null"] reads better than four lines.
function pretty(value) {
  const layout = (item, indent) => {
    if (Array.isArray(item)) {
      if (item.every((element) => element === null || typeof element !== 'object')) {
        return `[${item.map((element) => JSON.stringify(element)).join(', ')}]`;
      }
      const inner = `${indent}  `;
      return `[\n${item.map((element) => inner + layout(element, inner)).join(',\n')}\n${indent}]`;
    }
    if (item !== null && typeof item === 'object') {
      const entries = Object.entries(item);
      if (entries.length === 0) return '{}';
      const inner = `${indent}  `;
      return `{\n${entries.map(([key, element]) => `${inner}${JSON.stringify(key)}: ${layout(element, inner)}`).join(',\n')}\n${indent}}`;
    }
    return JSON.stringify(item);
  };
  return `${layout(value, '')}\n`;
}

function recordSchema(name, direction, body) {
  const record = {
    type: body.nullable ? ['object', 'null'] : 'object',
    description: `'record_type':'${name}', 'record_direction':'${direction}'`,
    properties: body.properties,
    required: body.required,
  };
  if (Object.keys(body.properties).length === 0) {
    record.$comment = 'The body is empty: the outcome of each element of the request is in parsed.';
  }
  return record;
}

function schemaFiles() {
  const files = new Map([['all.json', pretty(allFile())]]);
  for (const family of families) {
    for (const direction of ['request', 'response']) {
      const body = family[direction];
      const name = `${family.name}_${direction}`;
      files.set(`${name}.json`, pretty(schemaFile(name, {
        record: recordSchema(family.name, direction, body),
        isResponse: direction === 'response',
        defs: ['definition_head', 'definition_participant', ...(body.defs ?? [])],
      })));
    }
  }
  return files;
}

// Every path below `dir`, relative to it.
function walk(dir, base = dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path, base) : [relative(base, path)];
  });
}

// The files this generator owns below `dir` and their wanted content;
// `owns(path)` tells which existing files must be among them.
function compare(dir, wanted, owns) {
  const problems = [];
  for (const [path, content] of wanted) {
    const full = join(dir, path);
    if (!existsSync(full)) problems.push(`missing: ${relative(catalogDir, full)}`);
    else if (readFileSync(full, 'utf8') !== content) problems.push(`differs: ${relative(catalogDir, full)}`);
  }
  for (const path of walk(dir)) {
    if (owns(path) && !wanted.has(path)) problems.push(`not generated: ${relative(catalogDir, join(dir, path))}`);
  }
  return problems;
}

function write(dir, wanted) {
  for (const [path, content] of wanted) {
    const full = join(dir, path);
    mkdirSync(dirname(full), { recursive: true });
    if (!existsSync(full) || readFileSync(full, 'utf8') !== content) writeFileSync(full, content);
  }
}

// --- the examples' tokens -------------------------------------------------------
// Two examples carry ES384 tokens over another message: ping's response
// with a reference's signature (over the ping request example, byte for
// byte) and archive_get's response with an archived token. ECDSA signs at
// random, so a token already in the files is kept while it still verifies
// over its message; when one does not (a message changed), every token is
// signed again by a new key whose public half replaces the shipped one. The
// private half is never stored.

const KEY_FILE = 'example_signing_key.pem';
const b64url = (bytes) => Buffer.from(bytes).toString('base64url');
const header = (kid) => JSON.stringify({ alg: 'ES384', kid, typ: 'JWT' });
const kidOf = (publicKey) => createHash('sha256').update(publicKey.export({ type: 'spki', format: 'der' })).digest('hex').slice(0, 16);

function tokenOver(payload, privateKey, kid) {
  const input = `${b64url(header(kid))}.${b64url(payload)}`;
  return `${input}.${b64url(sign('sha384', Buffer.from(input), { key: privateKey, dsaEncoding: 'ieee-p1363' }))}`;
}

function holds(token, pem) {
  const [h, p, signature] = token.split('.');
  return verify('sha384', Buffer.from(`${h}.${p}`), { key: createPublicKey(pem), dsaEncoding: 'ieee-p1363' },
    Buffer.from(signature, 'base64url'));
}

function previous(path) {
  const full = join(inputDir, path);
  return existsSync(full) ? JSON.parse(readFileSync(full, 'utf8')) : null;
}

// The signed places: the payload each token covers, and how the token sits
// in its message.
function signedPlaces(messages, texts) {
  return [
    {
      path: 'ping_response[example_with_reference_jws].txt',
      payload: texts.get('ping_request[example].txt'),
      read: (message) => {
        const jws = message?.references?.[0]?.jws;
        return jws && `${b64url(header(jws.kid))}.${b64url(texts.get('ping_request[example].txt'))}.${jws.signature}`;
      },
      write: (message, token, kid) => Object.assign(message.references[0].jws, { kid, signature: token.split('.')[2] }),
    },
    {
      path: 'archive_get_response[example].txt',
      payload: pretty(ARCHIVED_MESSAGE),
      read: (message) => message?.record?.file?.jws_base64 && Buffer.from(message.record.file.jws_base64, 'base64').toString(),
      write: (message, token) => { message.record.file.jws_base64 = Buffer.from(token).toString('base64'); },
    },
  ].map((place) => ({ ...place, message: messages.get(place.path) }));
}

// Signs the examples; returns the key file's content, or problems in --check.
function signExamples(messages, texts, check) {
  const keyPath = join(inputDir, KEY_FILE);
  const shipped = existsSync(keyPath) ? readFileSync(keyPath, 'utf8') : null;
  const places = signedPlaces(messages, texts);
  const kept = places.map((place) => {
    const token = place.read(previous(place.path));
    if (!shipped || !token) return null;
    const payload = Buffer.from(token.split('.')[1], 'base64url').toString();
    return payload === place.payload && holds(token, shipped) ? token : null;
  });
  if (kept.every(Boolean)) {
    const kid = kidOf(createPublicKey(shipped));
    places.forEach((place, i) => place.write(place.message, kept[i], kid));
    return { pem: shipped, problems: [] };
  }
  if (check) return { pem: shipped ?? '', problems: places.filter((_, i) => !kept[i]).map((place) => `token does not verify: input/${place.path}`) };
  const { privateKey, publicKey } = generateKeyPairSync('ec', { namedCurve: 'P-384' });
  const kid = kidOf(publicKey);
  for (const place of places) place.write(place.message, tokenOver(place.payload, privateKey, kid), kid);
  return { pem: publicKey.export({ type: 'spki', format: 'pem' }), problems: [] };
}

const checking = process.argv.includes('--check');
const schemas = schemaFiles();
const messages = exampleFiles();
const texts = new Map([...messages].map(([path, message]) => [path, pretty(message)]));
const signing = signExamples(messages, texts, checking);
const examples = new Map([...messages].map(([path, message]) => [path, pretty(message)]));
examples.set(KEY_FILE, signing.pem);
const trees = [
  [schemaDir, schemas, () => true],
  // input/ also holds notes by hand; only example messages are generated.
  [inputDir, examples, (path) => EXAMPLE_NAME.test(path.split('/').pop()) || path === KEY_FILE],
];

if (checking) {
  const problems = [...signing.problems, ...trees.flatMap(([dir, wanted, owns]) => compare(dir, wanted, owns))];
  if (problems.length > 0) {
    console.error(`${problems.join('\n')}\nrun: node ${relative(process.cwd(), fileURLToPath(import.meta.url))}`);
    process.exit(1);
  }
  console.log(`${schemas.size} schema files and ${examples.size - 1} examples are up to date, their tokens verify`);
} else {
  for (const [dir, wanted] of trees) write(dir, wanted);
  console.log(`wrote ${schemas.size} schema files, ${examples.size - 1} examples and ${KEY_FILE}`);
}

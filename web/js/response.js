// SPDX-License-Identifier: Apache-2.0

// Seeds a reply from a received request and the response family's example.

import { clone, isPlainObject, uuid } from './util.js';

/** The version-information URL of schema 1.3.0, for replies with no other. */
export const kVersionUrl = 'https://qarv.example/schema/1.3.0/';

const kNoError = '000000';

/**
 * The seed of a reply to `request`: the example's body, with a head that
 * answers the request (origin and target swapped, now as time stamp, the
 * next pagination), `parsed` per record key, and the request's head as the
 * one reference, so the requesting node can link the reply to its request.
 * @param {unknown} request            the received request message
 * @param {unknown} [responseExample]  the response family's "example", if any
 * @param {() => Date} [now]
 * @returns {import('./api.js').Message}
 */
export function generateResponse(request, responseExample, now = () => new Date()) {
  const req = isPlainObject(request) ? request : {};
  const example = isPlainObject(responseExample) ? responseExample : null;
  const reply = example
    ? clone(example)
    : { qarv: req.qarv, head: {}, record: {}, parsed: {}, participants: [], references: [] };

  reply.qarv = firstPresent(req.qarv, example?.qarv) ?? kVersionUrl;

  const reqHead = isPlainObject(req.head) ? req.head : {};
  const exHead = isPlainObject(example?.head) ? example.head : {};
  const head = isPlainObject(reply.head) ? reply.head : {};
  head.record_type = firstPresent(reqHead.record_type, exHead.record_type);
  head.record_direction = 'response';
  head.record_udt = now().toISOString();
  head.record_pagination =
    typeof reqHead.record_pagination === 'number' ? reqHead.record_pagination + 1 : 1;
  head.record_version = firstPresent(reqHead.record_version, exHead.record_version) ?? '1.3.0';
  head.origin_type = firstPresent(reqHead.target_type, exHead.origin_type) ?? '';
  head.origin_id = firstPresent(reqHead.target_id, exHead.origin_id) ?? '';
  head.target_type = firstPresent(reqHead.origin_type, exHead.target_type) ?? '';
  head.target_id = firstPresent(reqHead.origin_id, exHead.target_id) ?? '';
  head.context_type = firstPresent(reqHead.context_type, exHead.context_type) ?? null;
  head.context_id = firstPresent(reqHead.context_id, exHead.context_id) ?? null;
  head.error_code = kNoError;
  reply.head = head;

  const parsed = { record: kNoError };
  for (const key of Object.keys(isPlainObject(req.record) ? req.record : {})) {
    parsed['record/' + key] = kNoError;
  }
  parsed.participants = kNoError;
  parsed.references = kNoError;
  reply.parsed = parsed;

  reply.references = [{ reference_id: 'G:' + uuid(), head: clone(req.head) }];
  if (!Array.isArray(reply.participants)) reply.participants = [];
  return reply;
}

// "Missing" is absent or null; the first value that is not wins.
function firstPresent(...values) {
  return values.find((v) => v !== undefined && v !== null);
}

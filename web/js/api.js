// SPDX-License-Identifier: Apache-2.0

// The one client of the node's JSON API. Every call goes through `request`;
// results are the node's parsed answers, described by the typedefs below.

import { compactJSON } from './json-text.js';

/**
 * @typedef {Object} Identity
 * @property {string} advertise        host:port at which peers reach this node
 * @property {string} alg              "ES384"
 * @property {string} cert_not_after
 * @property {string} default_peer     target offered first, may be empty
 * @property {{cert: string, frames: string, key: string, node: string, peers: string, records: string}} files
 * @property {string} fingerprint
 * @property {number} frames
 * @property {string} kid
 * @property {string} label            module type " / " node id
 * @property {string} node_id
 * @property {string} node_type
 * @property {string} public_key_pem
 * @property {string} short_kid
 * @property {string} started
 * @property {number} unread
 *
 * @typedef {Record<string, any>} Message a QARV message (or any JSON object the node stores as one), as parsed
 *
 * @typedef {Object} Endpoint one message family of the catalogue
 * @property {string} base             e.g. "ping"
 * @property {string} label            base with "_" as spaces
 * @property {string} request          request schema name
 * @property {string} [response]       response schema name, when there is one
 * @property {string[]} request_variants
 * @property {string[]} response_variants
 *
 * @typedef {Object} Catalog
 * @property {Endpoint[]} endpoints
 * @property {{name: string, title: string}[]} references
 *
 * @typedef {Object} FramePeer
 * @property {string} address
 * @property {string} [address_source] "configured", "advertised" or "inferred"
 * @property {string} [name]
 * @property {string} [node_id]
 * @property {string} [remote_addr]
 * @property {string} [cert_fingerprint]
 *
 * @typedef {Object} Transport
 * @property {number} status           0 when no answer arrived
 * @property {string} [error]
 *
 * @typedef {'conformant'|'nonconformant'|'unknown-schema'|'not-json'} Conformance
 *   how a frame's message measures up to the protocol schema its head names
 *
 * @typedef {'malformed-token'|'der-signature'|'signature-length'|'previous-key'|'kid-mismatch'|'signature-mismatch'|'never-had-key'|'key-removed'} VerificationReason
 *   why a verification is "invalid" or "no-key"
 *
 * @typedef {Object} ConformanceError one way a message fails its schema
 * @property {string} path             JSON Pointer into the payload, "" for the whole
 * @property {string} keyword          the schema keyword that failed
 * @property {string} message
 *
 * @typedef {Object} FrameMeta a frame without token and payload
 * @property {string} id
 * @property {string} ts
 * @property {'sent'|'received'} direction
 * @property {FramePeer} peer
 * @property {string} record_type
 * @property {string} record_direction
 * @property {string} origin
 * @property {string} target
 * @property {string} [in_reply_to]
 * @property {string} [answered_by]
 * @property {'valid'|'invalid'|'no-key'|'self'} verification
 * @property {VerificationReason} [verification_reason]
 * @property {string} [verification_detail]  a sentence naming the keys involved
 * @property {Conformance} [conformance]     absent on frames logged by earlier builds
 * @property {Transport} [transport]
 * @property {boolean} unread
 *
 * @typedef {FrameMeta & {jwt: string, payload?: unknown, payload_raw?: string, conformance_errors?: ConformanceError[]}} Frame
 *   conformance_errors: at most 20, for a nonconformant frame
 *
 * @typedef {Object} PeerStat
 * @property {string} address
 * @property {string} [name]
 * @property {string} [node_id]
 * @property {number} count
 * @property {number} unread
 * @property {number} nonconformant
 * @property {string} last            when the last frame came or went
 *
 * @typedef {Object} FrameList
 * @property {FrameMeta[]} frames   newest first
 * @property {number} matched       frames that pass the filters, wherever the page lies
 * @property {PeerStat[]} peers     of the direction asked for
 * @property {number} total         all frames the node holds
 * @property {number} unread
 *
 * @typedef {Object} FrameDetail
 * @property {Frame} frame
 * @property {Record<string, unknown>} [jwt_header]
 * @property {string} [reply_schema]
 *
 * @typedef {Object} SendResult
 * @property {boolean} ok
 * @property {string} jwt
 * @property {FrameMeta} frame
 * @property {Transport} transport
 * @property {string} [error]
 *
 * @typedef {Object} Peer an entry of the peer directory
 * @property {string} address
 * @property {boolean} has_key
 * @property {string} kid
 * @property {string} last_seen        0001-01-01T00:00:00Z when never
 * @property {string} name
 * @property {string} node_id
 * @property {string} public_key_pem
 * @property {KeyHistoryEntry[]} key_history  every key the peer has had, oldest first
 *
 * @typedef {Object} KeyHistoryEntry
 * @property {string} kid
 * @property {'saved'|'fetched'|'stored'} source  how it came: saved by a person, fetched from the
 *   peer, or stored by an earlier build
 * @property {string} first_seen
 * @property {string} last_seen
 *
 * @typedef {Object} PeerSaved the answer to a save or a key fetch
 * @property {Peer} peer
 * @property {string} previous_kid    the key id the peer had before, or empty
 * @property {string} [fetched]       the fetched node label (key fetch only)
 *
 * @typedef {Object} VerifyResult
 * @property {string} verification
 * @property {string} detail
 * @property {string} [kid]
 * @property {VerificationReason} [reason]
 * @property {string} [reason_detail]
 *
 * @typedef {Object} PeerUpdate the body of a peer save
 * @property {string} name
 * @property {string} address
 * @property {string} public_key_pem
 * @property {string} [node_id]
 * @property {string} [rename]         the name the peer was stored under so far
 *
 * @typedef {Object} RecordEntry a saved record in a listing
 * @property {string} name
 * @property {string} schema
 * @property {boolean} shipped
 * @property {string} modified
 * @property {number} size
 *
 * @typedef {Object} FrameEvent
 * @property {'frame.received'|'frame.sent'|'frame.updated'} type
 * @property {FrameMeta} frame
 *
 * @typedef {Object} ScenarioStep one step of a scenario run (qarvnode --scenario) as it ends
 * @property {string} scenario        the scenario's name
 * @property {string} file
 * @property {number} index           1 for the first step
 * @property {string} label           "<n> <name>"
 * @property {string} kind            send, expect_response, await_request, reply or wait
 * @property {'passed'|'failed'|'skipped'} outcome
 * @property {string} record_type     "ping request", or empty
 * @property {string} peer
 * @property {string} frame           the frame's id, or empty
 * @property {number} duration_ms
 * @property {number} [round_trip_ms] for responses
 * @property {string} [failure]       what went wrong first
 *
 * @typedef {Object} ScenarioStepEvent
 * @property {'scenario.step'} type
 * @property {ScenarioStep} step
 */

const seg = encodeURIComponent;

/**
 * One call to the node. A string body is sent unchanged, anything else as
 * its JSON text. Fails with the answer's "error", else "status statusText";
 * the error's `status` is the answer's.
 * @param {string} method
 * @param {string} path
 * @param {unknown} [body]
 * @returns {Promise<any>} the parsed answer, null for an empty one
 */
export async function request(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  const res = await fetch(path, init);
  const text = await res.text();
  let data = null;
  if (text !== '') {
    try {
      data = JSON.parse(text);
    } catch {
      data = { error: text };
    }
  }
  if (!res.ok) {
    const message = data && typeof data.error === 'string' && data.error ? data.error : `${res.status} ${res.statusText}`;
    throw Object.assign(new Error(message), { status: res.status });
  }
  return data;
}

/** @returns {Promise<Identity>} */
export const identity = () => request('GET', '/api/identity');

/** @returns {Promise<Catalog>} */
export const catalog = () => request('GET', '/api/catalog');

/**
 * An example message of a schema.
 * @param {string} schema
 * @param {string} [variant] "example" unless given
 * @returns {Promise<Message>}
 */
export const example = (schema, variant) =>
  request('GET', `/api/example/${seg(schema)}` + (variant && variant !== 'example' ? `/${seg(variant)}` : ''));

/**
 * Has the node sign `messageText` and deliver it to `peer`. The text is
 * embedded in compact form with its members in their written order; those
 * are the bytes the node signs.
 * @param {string} peer host:port
 * @param {string} messageText JSON text of the message
 * @param {string} [inReplyTo] id of the received frame this answers
 * @returns {Promise<SendResult>}
 */
export function send(peer, messageText, inReplyTo) {
  const message = compactJSON(messageText);
  const reply = inReplyTo ? `,"in_reply_to":${JSON.stringify(inReplyTo)}` : '';
  return request('POST', '/api/send', `{"peer":${JSON.stringify(peer)},"message":${message}${reply}}`);
}

/**
 * @typedef {Object} FrameQuery what of the filtered list to answer with
 * @property {string} [search]     only frames whose record type, peer, id or payload contain it, in any case
 * @property {string} [logSearch]  only frames whose record type, origin, target, id or direction contain it (the Log's rule)
 * @property {Conformance | ''} [conformance] only frames with this schema verdict
 * @property {number} [limit]      at most this many, newest first
 * @property {string} [before]     only frames older than the frame with this id
 * @property {string} [after]      only frames newer than the frame with this id
 * @property {number} [offset]     skip this many of those that pass
 */

/**
 * A frame list. A `before` or `after` frame that the node does not hold
 * fails with status 404.
 * @param {string} [direction] "sent" or "received"; all when empty
 * @param {string} [peer] host:port; all when empty
 * @param {FrameQuery} [query]
 * @returns {Promise<FrameList>}
 */
export function frames(direction, peer, { search, logSearch, conformance, limit, before, after, offset } = {}) {
  const query = new URLSearchParams();
  if (direction) query.set('direction', direction);
  if (peer) query.set('peer', peer);
  if (search) query.set('search', search);
  if (logSearch) query.set('log_search', logSearch);
  if (before) query.set('before', before);
  if (after) query.set('after', after);
  if (offset) query.set('offset', String(offset));
  if (conformance) query.set('conformance', conformance);
  if (limit) query.set('limit', String(limit));
  const qs = query.toString();
  return request('GET', '/api/frames' + (qs ? '?' + qs : ''));
}

/**
 * @param {string} id
 * @returns {Promise<FrameDetail>}
 */
export const frame = (id) => request('GET', `/api/frames/${seg(id)}`);

/** @param {string} id */
export const markRead = (id) => request('POST', `/api/frames/${seg(id)}/read`);

export const markAllRead = () => request('POST', '/api/frames/read');

/**
 * Checks a frame's signature against `pem`, or against the stored key of its
 * peer when `pem` is empty.
 * @param {string} id
 * @param {string} [pem]
 * @returns {Promise<VerifyResult>}
 */
export const verifyFrame = (id, pem) =>
  request('POST', `/api/frames/${seg(id)}/verify`, { public_key_pem: pem || '' });

/**
 * @param {string} schema
 * @returns {Promise<{records: RecordEntry[]}>}
 */
export const records = (schema) => request('GET', `/api/records/${seg(schema)}`);

/**
 * @param {string} schema
 * @param {string} name
 * @returns {Promise<Message>} the stored message
 */
export const record = (schema, name) => request('GET', `/api/records/${seg(schema)}/${seg(name)}`);

/**
 * Stores `text` as it stands: what is saved is what is later loaded and signed.
 * @param {string} schema
 * @param {string} name
 * @param {string} text
 */
export const saveRecord = (schema, name, text) =>
  request('PUT', `/api/records/${seg(schema)}/${seg(name)}`, String(text));

/**
 * @param {string} schema
 * @param {string} name
 */
export const deleteRecord = (schema, name) => request('DELETE', `/api/records/${seg(schema)}/${seg(name)}`);

/** @returns {Promise<{peers: Peer[]}>} */
export const peers = () => request('GET', '/api/peers');

/**
 * @param {PeerUpdate} peer
 * @returns {Promise<PeerSaved>}
 */
export const savePeer = (peer) => request('PUT', '/api/peers', peer);

/** @param {string} name */
export const deletePeer = (name) => request('DELETE', `/api/peers/${seg(name)}`);

/**
 * Asks the node to fetch the named peer's public key from that peer.
 * @param {string} name
 * @returns {Promise<PeerSaved>}
 */
export const fetchPeerKey = (name) => request('POST', `/api/peers/${seg(name)}/fetch-key`);

/** @typedef {'open'|'reconnecting'|'closed'} StreamState */

// After the node closed the stream for good (the browser retries only
// broken connections, not refusals), a new stream is opened this much later.
const kReopenDelay = 5000;

/**
 * Opens the event stream and calls `handlers[type]` with each event's parsed
 * data (null when it is no JSON), and `onState` whenever the stream opens,
 * drops (the browser reconnects by itself) or is closed by the node (a new
 * stream is opened after a pause).
 * @param {Record<string, (event: any) => void>} handlers  FrameEvent or ScenarioStepEvent by type
 * @param {(state: StreamState) => void} [onState]
 * @returns {() => void} closes the stream for good
 */
export function events(handlers, onState = () => {}) {
  let source = null;
  let reopen = null;
  const open = () => {
    source = new EventSource('/api/events');
    for (const [type, handler] of Object.entries(handlers)) {
      source.addEventListener(type, (event) => {
        let data = null;
        try {
          data = JSON.parse(event.data);
        } catch {
          data = null;
        }
        handler(data);
      });
    }
    source.addEventListener('open', () => onState('open'));
    source.addEventListener('error', () => {
      if (source.readyState !== EventSource.CLOSED) {
        onState('reconnecting');
        return;
      }
      onState('closed');
      reopen = setTimeout(open, kReopenDelay);
    });
  };
  open();
  return () => {
    clearTimeout(reopen);
    source.close();
  };
}

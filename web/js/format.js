// SPDX-License-Identifier: Apache-2.0

// The console's wording that several views share: times, badges of a
// frame's verdicts and why they are what they are, peer labels, counts and
// the validity badge. Pure, so Node's test runner checks it without a page.

/** @typedef {''|'ok'|'bad'|'warn'} Tone */
/** @typedef {{text: string, tone: Tone, title?: string}} BadgeSpec  title: what the badge means, on hover */

/**
 * "1 frame", "2 frames".
 * @param {number} count
 * @param {string} word
 * @returns {string}
 */
export function counted(count, word) {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

/**
 * Who a frame's peer is: its name, else its address, else "unknown".
 * @param {{name?: string, address?: string} | undefined} peer
 * @returns {string}
 */
export function peerLabel(peer) {
  return (peer && (peer.name || peer.address)) || 'unknown';
}

const kVerification = {
  valid: ['signature ✓', 'ok'],
  invalid: ['signature ✗', 'bad'],
  unverified: ['unverified', 'warn'],
  'no-key': ['no key', ''],
  self: ['signed by us', 'ok'],
};

/**
 * The badge of a frame's verification value; an unknown value reads "no key".
 * With a reason, the badge says on hover why the verdict is what it is.
 * @param {string} verification
 * @param {string} [reason] the frame's verification_reason
 * @returns {BadgeSpec}
 */
export function verificationBadge(verification, reason) {
  const [text, tone] = kVerification[verification] || kVerification['no-key'];
  const badge = { text, tone: /** @type {Tone} */ (tone) };
  return reason ? { ...badge, title: reasonText(reason) } : badge;
}

const kReasons = {
  'malformed-token': 'the body is no compact JWS',
  'der-signature': 'the signature is DER-encoded instead of the 96-byte r‖s of ES384',
  'signature-length': 'the signature has the wrong length for ES384',
  'previous-key': 'it verifies with a key the peer had before',
  'kid-mismatch': 'the token names another kid than the stored key',
  'signature-mismatch': 'header or payload were altered, or another key signed it',
  'never-had-key': 'no key was ever known for this address',
  'key-removed': 'the peer had keys, but none now',
};

/**
 * What a signature verdict's reason means; a reason this console does not
 * know reads as its code.
 * @param {string} reason
 * @returns {string}
 */
export function reasonText(reason) {
  return kReasons[reason] || reason;
}

/**
 * @typedef {Object} SignatureNote why a signature is invalid or unchecked
 * @property {string} reason  the reason's code, e.g. "der-signature"
 * @property {string} meaning what the code means
 * @property {string} detail  the node's sentence naming the keys involved
 * @property {Tone} tone
 */

/**
 * Why a frame's signature is "invalid" or "no-key", or null when the node
 * gave no reason.
 * @param {{verification: string, verification_reason?: string, verification_detail?: string}} frame
 * @returns {SignatureNote | null}
 */
export function signatureNote(frame) {
  const reason = frame.verification_reason;
  if (!reason) return null;
  return {
    reason,
    meaning: reasonText(reason),
    detail: frame.verification_detail || '',
    tone: frame.verification === 'invalid' ? 'bad' : '',
  };
}

const kConformance = {
  conformant: ['schema ✓', 'ok', 'the message conforms to its protocol schema'],
  nonconformant: ['schema ✗', 'bad', 'the message breaks its protocol schema'],
  'unknown-schema': ['no schema', 'warn', 'no protocol schema for this record type and direction'],
  'not-json': ['not JSON', 'bad', 'the message is not JSON'],
};

/**
 * The badge of a frame's conformance verdict, or null for a frame that has
 * none (logged by an earlier build) or one this console does not know.
 * @param {string} [conformance]
 * @returns {BadgeSpec | null}
 */
export function conformanceBadge(conformance) {
  const known = kConformance[conformance];
  if (!known) return null;
  const [text, tone, title] = known;
  return { text, tone: /** @type {Tone} */ (tone), title };
}


const two = (n) => String(n).padStart(2, '0');

/**
 * The zone offset of `when` in the browser's zone, "+01:00".
 * @param {Date} when
 * @returns {string}
 */
function zoneOffset(when) {
  const minutes = -when.getTimezoneOffset();
  const sign = minutes < 0 ? '-' : '+';
  return `${sign}${two(Math.floor(Math.abs(minutes) / 60))}:${two(Math.abs(minutes) % 60)}`;
}

const localDate = (when) => `${when.getFullYear()}-${two(when.getMonth() + 1)}-${two(when.getDate())}`;
const localTime = (when) => `${two(when.getHours())}:${two(when.getMinutes())}:${two(when.getSeconds())}`;

/**
 * The console's one time format: local date and time with the zone offset,
 * "2026-12-16 10:15:08 +01:00".
 * @param {string | Date} ts
 * @returns {string}
 */
export function localStamp(ts) {
  const when = new Date(ts);
  return `${localDate(when)} ${localTime(when)} ${zoneOffset(when)}`;
}

/**
 * A time in a list: as `localStamp`, without the date when it is today.
 * @param {string | Date} ts
 * @param {Date} [now]
 * @returns {string}
 */
export function listStamp(ts, now = new Date()) {
  const when = new Date(ts);
  return localDate(when) === localDate(now) ? `${localTime(when)} ${zoneOffset(when)}` : localStamp(when);
}

/**
 * The same time in UTC, for the tooltip: "2026-12-16 09:15:08 UTC".
 * @param {string | Date} ts
 * @returns {string}
 */
export function utcStamp(ts) {
  const iso = new Date(ts).toISOString();
  return `${iso.slice(0, 10)} ${iso.slice(11, 19)} UTC`;
}

/**
 * Whether a time from the node stands for "never" (absent, or the zero time).
 * @param {string} [ts]
 * @returns {boolean}
 */
export function isNever(ts) {
  return !ts || ts.startsWith('0001');
}

/**
 * How long a request waited for its response: "850 ms", "2.4 s", "3 min 5 s".
 * @param {string} requestTs
 * @param {string} responseTs
 * @returns {string}
 */
export function roundTrip(requestTs, responseTs) {
  const ms = new Date(responseTs).getTime() - new Date(requestTs).getTime();
  if (!Number.isFinite(ms)) return '';
  if (Math.abs(ms) < 1000) return `${ms} ms`;
  if (Math.abs(ms) < 60000) return `${(ms / 1000).toFixed(1)} s`;
  const seconds = Math.round(ms / 1000);
  return `${Math.trunc(seconds / 60)} min ${Math.abs(seconds % 60)} s`;
}

const kTooltipIssues = 20;

/**
 * The validity badge of a message's issues: text, tone and tooltip.
 * @param {{path: string, message: string}[]} issues
 * @returns {{text: string, tone: 'ok'|'bad', title: string}}
 */
export function validityBadge(issues) {
  if (issues.length === 0) return { text: 'valid', tone: 'ok', title: '' };
  const lines = issues.slice(0, kTooltipIssues).map((e) => `${e.path || '/'}: ${e.message}`);
  return {
    text: counted(issues.length, 'issue'),
    tone: 'bad',
    title: lines.join('\n') + '\n\nclick to jump to the first',
  };
}

/**
 * Why a message whose fields do not all parse is not sent.
 * @param {{path: string, message: string}[]} unreadable
 * @returns {string}
 */
export function refusalText(unreadable) {
  const first = unreadable[0];
  return `not sent: ${first.path || '/'} is ${first.message} — what would be signed is not what is shown`;
}

/**
 * The toast for a scenario step that ended, e.g. "scenario ping caller:
 * 2 the peer answers failed — /head/error_code: expected …".
 * @param {import('./api.js').ScenarioStep} step
 * @returns {string}
 */
export function scenarioStepText(step) {
  const text = `scenario ${step.scenario}: ${step.label} ${step.outcome}`;
  return step.failure ? `${text} — ${step.failure}` : text;
}

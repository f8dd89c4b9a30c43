// The console's wording that several views share: times, badges of a
// frame's verification, peer labels, counts and the validity badge. Pure,
// so Node's test runner checks it without a page.

/** @typedef {''|'ok'|'bad'|'warn'} Tone */
/** @typedef {{text: string, tone: Tone}} BadgeSpec */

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
 * @param {string} verification
 * @returns {BadgeSpec}
 */
export function verificationBadge(verification) {
  const [text, tone] = kVerification[verification] || kVerification['no-key'];
  return { text, tone: /** @type {Tone} */ (tone) };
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

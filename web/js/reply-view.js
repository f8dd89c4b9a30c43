// The reply section under a received request: its form with the records
// bar, validity badge and send bar, or, once the request is answered, what
// answered it. One view per drawn detail; the only code that touches it.

import { SendBar } from './send-bar.js';
import { badge, el, errorBox, jumpToIssue, setBadge } from './view-helpers.js';

const kSeededNote =
  'Prefilled from the request: origin and target swapped, record_udt now, record_pagination +1, ' +
  'parsed seeded per record key, references[0] holding the request head.';
const kDraftNote = 'Your unsent draft for this frame, restored as you left it. Reset reply seeds it from the request again.';

/**
 * The note under the reply's header.
 * @param {boolean} fromDraft whether the form was restored from a draft
 * @returns {string}
 */
export function replyNote(fromDraft) {
  return fromDraft ? kDraftNote : kSeededNote;
}

/**
 * The send bar's first status, by how the sender's address was learned.
 * @param {string} [addressSource]
 * @returns {string}
 */
export function returnAddressText(addressSource) {
  return addressSource === 'advertised'
    ? 'return address advertised by the sender — editable'
    : 'return address inferred from the connection — check it';
}

/**
 * @typedef {Object} ReplyFormParts
 * @property {string} schemaName
 * @property {boolean} fromDraft
 * @property {HTMLElement} form      the form's element
 * @property {HTMLElement} bar       the records bar's element
 * @property {string} target         the return address
 * @property {string} status         the send bar's first status
 * @property {() => void} onSend
 * @property {() => void} onReset
 * @property {() => void} onFocusOut the focus left a field of the form
 */

export class ReplyView {
  /** @param {HTMLElement} slot where the reply section goes */
  constructor(slot) {
    this.slot = slot;
    this.section = el('section', { class: 'reply' });
    slot.replaceChildren(this.section);
    this.validity = null;
    /** @type {SendBar | null} the form's send bar, while a form is shown */
    this.sendBar = null;
  }

  /** Whether the section is still on the page (a detail drawn since replaces it). */
  get shown() {
    return this.section.isConnected;
  }

  showLoading() {
    this.section.replaceChildren(el('div', { class: 'placeholder', text: 'Loading reply form…' }));
  }

  /** @param {string} message */
  showError(message) {
    this.section.replaceChildren(errorBox('Failed to load reply schema:', message));
  }

  /** @param {ReplyFormParts} parts */
  showForm({ schemaName, fromDraft, form, bar, target, status, onSend, onReset, onFocusOut }) {
    this.validity = el('span', { class: 'badge', text: '–' });
    const targetBox = el('input', {
      id: 'reply-target',
      type: 'text',
      class: 'f-input mono reply-target',
      placeholder: 'host:port',
      list: 'peer-options',
      autocomplete: 'off',
      spellcheck: 'false',
    });
    targetBox.value = target;
    const sendButton = el('button', { type: 'button', class: 'btn btn-primary', text: 'Sign & Send response' });
    const statusLine = el('div', { class: 'send-status', text: status });
    const formHost = el('div', { class: 'reply-form' }, form);
    // The form leaves the focused field unmarked; once the focus has moved
    // on, the field it left is judged too.
    formHost.addEventListener('focusout', () => setTimeout(onFocusOut, 0));
    this.validity.addEventListener('click', () => jumpToIssue(formHost));
    const body = el(
      'div',
      { class: 'reply-body' },
      el(
        'div',
        { class: 'reply-head' },
        el('h3', { text: 'Reply — ' + schemaName }),
        fromDraft ? badge('draft kept', 'warn') : null,
        this.validity,
        el('span', { class: 'spacer' }),
        bar,
        el('button', { type: 'button', class: 'btn', text: 'Reset reply', onclick: onReset }),
      ),
      el('p', { class: 'note', text: replyNote(fromDraft) }),
      formHost,
      el('div', { class: 'send-bar' }, el('label', { for: 'reply-target', text: 'Send to' }), targetBox, sendButton, statusLine),
    );
    this.sendBar = new SendBar(targetBox, sendButton, statusLine);
    this.sendBar.bindSend(onSend, body);
    this.section.replaceChildren(body);
  }

  /**
   * The request is answered: what answered it, and a way to write another.
   * @param {{schemaName: string, text: string, onWriteAnother: () => void}} parts
   */
  showAnswered({ schemaName, text, onWriteAnother }) {
    this.sendBar = null;
    this.section.replaceChildren(
      el('div', { class: 'reply-head' }, el('h3', { text: 'Reply — ' + schemaName }), badge('answered', 'ok')),
      el(
        'div',
        { class: 'send-bar answered' },
        el('div', { class: 'send-status ok', text }),
        el('button', { type: 'button', class: 'btn', text: 'Write another response', onclick: onWriteAnother }),
      ),
    );
  }

  /**
   * Asks before a second answer goes to the same request.
   * @param {string} answeredBy the response that answered it
   * @returns {boolean}
   */
  confirmAnotherAnswer(answeredBy) {
    return window.confirm(`This request is already answered by frame ${answeredBy}. Send another response?`);
  }

  /** @param {{text: string, tone: import('./format.js').Tone, title?: string}} verdict */
  showValidity(verdict) {
    setBadge(this.validity, verdict.text, verdict.tone);
    this.validity.title = verdict.title || '';
  }
}

// SPDX-License-Identifier: Apache-2.0

// The reply section under a received request: its form with the records
// bar, validity badge and send bar, or, once the request is answered, what
// answered it. One view per drawn detail; the only code that touches it.

import { buildField } from './form.js';
import { replyNote } from './reply-model.js';
import { SendBar } from './send-bar.js';
import { badge, el, errorBox, jumpToIssue, setBadge } from './view-helpers.js';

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

  /**
   * Builds the reply's form of `schema` filled from `seed`, for showForm.
   * @param {import('./schema-loader.js').Schema} schema
   * @param {unknown} seed
   * @param {import('./form.js').FieldOptions} options
   * @returns {import('./form.js').Field}
   */
  buildForm(schema, seed, options) {
    return buildField(schema, schema, seed, options);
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

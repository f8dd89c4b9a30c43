// SPDX-License-Identifier: Apache-2.0

// The Compose view's page: the schema list and its filter, the form or the
// raw JSON editor, the outgoing JSON with its validity badge, the token and
// the send bar. The only code that touches these elements; the controller
// tells it what to show and hears back through the bind… functions.

import { setCode } from './code-view.js';
import { buildField } from './form.js';
import { SendBar } from './send-bar.js';
import { $, bindListKeys, el, errorBox, jumpToIssue, onEntry, pickItem, setBadge, setChildren, setEntries } from './view-helpers.js';

/** @typedef {import('./compose-model.js').ComposeMode} ComposeMode */
/** @typedef {import('./compose-model.js').SchemaEntry} SchemaEntry */

/** How many issues the raw view lists under its editor. */
const kListedIssues = 50;

export class ComposeView {
  constructor() {
    this.section = $('view-compose');
    this.filter = /** @type {HTMLInputElement} */ ($('ep-filter'));
    this.list = $('ep-list');
    this.formHost = $('form-host');
    this.rawHost = $('raw-host');
    this.rawText = /** @type {HTMLTextAreaElement} */ ($('raw-text'));
    this.rawIssues = $('raw-issues');
    this.hint = $('compose-hint');
    this.json = $('compose-json');
    this.badge = $('valid-badge');
    this.jwt = $('compose-jwt');
    /** Where to, Sign & Send, and how the last send went. */
    this.sendBar = new SendBar(/** @type {HTMLInputElement} */ ($('send-target')), /** @type {HTMLButtonElement} */ ($('send-btn')), $('send-status'));
    this.modeButtons = /** @type {NodeListOf<HTMLButtonElement>} */ (this.section.querySelectorAll('[data-mode]'));
    /** @type {ComposeMode} */
    this.mode = 'form';
    this.badge.addEventListener('click', () => {
      if (this.mode === 'form') jumpToIssue(this.formHost);
      else this.rawText.focus();
    });
    bindListKeys(this.list, '.ep');
  }

  /**
   * @param {() => void} onInput   the filter text changed
   * @param {() => void} onEnter   Enter in the filter: pick the first match
   */
  bindFilter(onInput, onEnter) {
    this.filter.addEventListener('input', onInput);
    this.filter.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter') return;
      event.preventDefault();
      onEnter();
    });
  }

  /** @returns {string} the filter text */
  filterText() {
    return this.filter.value;
  }

  /** @param {(base: string) => void} handler called with the schema picked */
  bindPick(handler) {
    onEntry(this.list, 'click', '.ep', (entry) => handler(entry.dataset.base));
  }

  /** @param {() => void} handler */
  bindReset(handler) {
    $('reset-form').addEventListener('click', handler);
  }

  /** @param {() => void} handler */
  bindFillHead(handler) {
    $('fill-head').addEventListener('click', handler);
  }

  /** @param {() => void} handler Sign & Send, or Ctrl+Enter (⌘+Enter) anywhere in the view */
  bindSend(handler) {
    this.sendBar.bindSend(handler, this.section);
  }

  /** @param {() => void} handler the focus left a field of the form */
  bindFormFocusOut(handler) {
    this.formHost.addEventListener('focusout', handler);
  }

  /** @param {(mode: ComposeMode) => void} handler a mode tab was clicked */
  bindMode(handler) {
    for (const button of this.modeButtons) {
      button.addEventListener('click', () => handler(/** @type {ComposeMode} */ (button.dataset.mode)));
    }
  }

  /** @param {() => void} handler the raw text was edited */
  bindRawInput(handler) {
    this.rawText.addEventListener('input', handler);
  }

  /**
   * Puts the records bar at the front of the form's toolbar.
   * @param {HTMLElement} bar
   */
  mountRecordBar(bar) {
    $('form-toolbar').prepend(bar);
  }

  /** @param {SchemaEntry[]} entries */
  showSchemas(entries) {
    setEntries(
      this.list,
      entries.map((entry) =>
        pickItem(
          { kind: 'ep', selected: entry.selected, data: { 'data-base': entry.base }, title: entry.label, onclick: null },
          el('span', { class: 'ep-label', text: entry.label }),
          entry.draft ? el('span', { class: 'draft-dot', title: 'draft kept for this schema' }) : null,
        ),
      ),
      'base',
    );
  }

  /** @param {string} base the schema whose form is shown */
  showTitle(base) {
    $('form-title').textContent = base + '_request.json';
  }

  showLoading() {
    this.formHost.replaceChildren('Loading…');
    this.hint.hidden = true;
  }

  showNoSchemas() {
    this.formHost.replaceChildren('The node offers no request schemas.');
  }

  /** @param {string} message */
  showLoadError(message) {
    this.formHost.replaceChildren(errorBox('Failed to load schema:', message));
  }

  /**
   * Builds the form of `schema` filled from `value` and shows it.
   * @param {import('./schema-loader.js').Schema} schema
   * @param {unknown} value undefined for an empty form
   * @param {import('./form.js').FieldOptions} options
   * @param {boolean} empty whether it starts empty, which shows the quick starts
   * @returns {import('./form.js').Field} the form, which reads and marks what is typed
   */
  showForm(schema, value, options, empty) {
    const form = buildField(schema, schema, value, options);
    this.formHost.replaceChildren(form.el);
    this.hint.hidden = !empty;
    return form;
  }

  /** Hides the quick starts once the form has content. */
  hideHint() {
    this.hint.hidden = true;
  }

  /** @param {ComposeMode} mode */
  showMode(mode) {
    this.mode = mode;
    for (const button of this.modeButtons) {
      const on = button.dataset.mode === mode;
      button.classList.toggle('active', on);
      button.setAttribute('aria-selected', String(on));
    }
    this.formHost.hidden = mode !== 'form';
    this.rawHost.hidden = mode !== 'raw';
    if (mode === 'raw') this.hint.hidden = true;
  }

  /** @param {string} text the message as raw JSON text */
  showRaw(text) {
    this.rawText.value = text;
  }

  /** @returns {string} the raw editor's text */
  raw() {
    return this.rawText.value;
  }

  /** @param {{path: string, message: string}[]} issues listed under the raw editor */
  showRawIssues(issues) {
    const shown = issues.slice(0, kListedIssues).map((issue) =>
      el('li', null, el('span', { class: 'mono', text: issue.path || '/' }), ' ', issue.message),
    );
    if (issues.length > kListedIssues) shown.push(el('li', { class: 'dim', text: `and ${issues.length - kListedIssues} more` }));
    setChildren(this.rawIssues, shown);
  }

  /** @param {string} text the composed JSON, as it will be signed (in compact form) */
  showComposed(text) {
    setCode(this.json, text);
  }

  /** @param {{text: string, tone: import('./format.js').Tone, title?: string}} verdict */
  showValidity(verdict) {
    setBadge(this.badge, verdict.text, verdict.tone);
    this.badge.title = verdict.title || '';
  }

  /** @param {string} token */
  showToken(token) {
    this.jwt.textContent = token;
  }

  /** @param {string} shortKid */
  showKid(shortKid) {
    $('jwt-kid').textContent = 'kid ' + shortKid;
  }

  /**
   * Rebuilds the suggestions of "Send to": address as value, name as label.
   * @param {import('./api.js').Peer[]} peers
   */
  showPeerOptions(peers) {
    setChildren(
      $('peer-options'),
      peers.map((p) => el('option', { value: p.address, label: p.name })),
    );
  }
}

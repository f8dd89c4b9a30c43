// SPDX-License-Identifier: Apache-2.0

// The saved-records bar's page: "Load…" and "Save…" buttons and the small
// pop-over panel each opens. One bar per form; the only code that touches
// their elements. A click outside a bar or Escape closes its panel.

import { badge, el, setChildren, timeElement } from './view-helpers.js';

/** @typedef {'load'|'save'} PanelName */

// One pair of document listeners serves every bar; bars whose element has
// left the page (reply forms are rebuilt) are dropped at the next event.
/** @type {Set<RecordBarView>} */
const registry = new Set();
let listening = false;

function listenOnce() {
  if (listening) return;
  listening = true;
  const prune = () => {
    for (const bar of registry) if (!bar.el.isConnected) registry.delete(bar);
  };
  document.addEventListener('click', (event) => {
    prune();
    for (const bar of registry) if (!bar.el.contains(/** @type {Node} */ (event.target))) bar.dismiss();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    prune();
    for (const bar of registry) bar.dismiss();
  });
}

export class RecordBarView {
  constructor() {
    this.loadButton = el('button', { type: 'button', class: 'btn', text: 'Load…' });
    this.saveButton = el('button', { type: 'button', class: 'btn', text: 'Save…' });
    this.panel = el('div', { class: 'rec-panel', hidden: '' });
    /** The bar, to be placed in the page. */
    this.el = el('div', { class: 'rec-bar' }, this.loadButton, this.saveButton, this.panel);
    /** @type {HTMLElement | null} the Load panel's list, while it is open */
    this.list = null;
    /** @type {HTMLInputElement | null} the Save panel's name field, while it is open */
    this.nameBox = null;
    /** @type {HTMLElement | null} */
    this.nameStatus = null;
    /** @type {HTMLButtonElement | null} */
    this.saveNow = null;
    this.dismiss = () => {};
    registry.add(this);
    listenOnce();
  }

  /** @param {() => void} handler "Load…" was clicked */
  bindLoad(handler) {
    this.loadButton.addEventListener('click', handler);
  }

  /** @param {() => void} handler "Save…" was clicked */
  bindSave(handler) {
    this.saveButton.addEventListener('click', handler);
  }

  /** @param {() => void} handler a click outside the bar, or Escape anywhere */
  bindDismiss(handler) {
    this.dismiss = handler;
  }

  /**
   * Shows the panel, empty, with its button marked open.
   * @param {PanelName} name
   */
  showPanel(name) {
    (name === 'load' ? this.loadButton : this.saveButton).classList.add('open');
    this.panel.hidden = false;
  }

  closePanel() {
    this.panel.replaceChildren();
    this.panel.hidden = true;
    this.loadButton.classList.remove('open');
    this.saveButton.classList.remove('open');
    this.list = null;
    this.nameBox = null;
  }

  /** @param {string} schema the Load panel, while its listing is read */
  showLoadPanel(schema) {
    this.list = el('div', { class: 'rec-list' }, el('div', { class: 'rec-empty', text: 'Loading…' }));
    this.panel.append(el('div', { class: 'rec-head', text: schema + ' — records' }), this.list);
  }

  /**
   * The Load panel's rows; picking a row loads it, its "×" deletes it.
   * @param {import('./records-model.js').RecordRow[]} rows
   * @param {{pick: (name: string) => void, remove: (name: string) => void}} handlers
   */
  showRows(rows, { pick, remove }) {
    if (!this.list) return;
    if (rows.length === 0) {
      this.list.replaceChildren(el('div', { class: 'rec-empty', text: 'No records yet — compose one and press Save.' }));
      return;
    }
    setChildren(
      this.list,
      rows.map((row) =>
        el(
          'div',
          { class: 'rec-row' },
          el(
            'button',
            { type: 'button', class: 'rec-pick', onclick: () => pick(row.name) },
            el('span', { class: 'rec-name', text: row.name }),
            badge(row.badge.text, row.badge.tone),
            row.modified === null ? null : timeElement(row.modified, { list: true, class: 'rec-time' }),
          ),
          el('button', {
            type: 'button',
            class: 'btn btn-small rec-del',
            text: '×',
            title: 'Delete record',
            onclick: (/** @type {Event} */ event) => {
              // The click does not also pick the row.
              event.stopPropagation();
              remove(row.name);
            },
          }),
        ),
      ),
    );
  }

  /** @param {string} message why the listing could not be read */
  showListError(message) {
    this.list?.replaceChildren(el('div', { class: 'rec-empty bad', text: message }));
  }

  /**
   * The Save panel, with `name` in its field; every keystroke and the
   * submit (Enter, or its button) call the handlers.
   * @param {string} schema
   * @param {string} name
   * @param {{check: () => void, submit: () => void}} handlers
   */
  showSavePanel(schema, name, { check, submit }) {
    const input = el('input', { type: 'text', class: 'f-input rec-input', placeholder: 'record name', spellcheck: 'false' });
    input.value = name;
    const status = el('div', { class: 'rec-status' });
    const button = el('button', { type: 'button', class: 'btn btn-primary', text: 'Save' });
    input.addEventListener('input', check);
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        submit();
      }
    });
    button.addEventListener('click', submit);
    this.panel.append(el('div', { class: 'rec-head', text: 'Save as — ' + schema }), el('div', { class: 'rec-save' }, input, button), status);
    this.nameBox = input;
    this.nameStatus = status;
    this.saveNow = button;
  }

  /** @returns {string} the name typed in the Save panel */
  typedName() {
    return this.nameBox?.value ?? '';
  }

  /** @param {import('./records-model.js').NameCheck} verdict what the Save panel says of the name */
  showNameCheck(verdict) {
    if (!this.nameBox) return;
    this.nameStatus.textContent = verdict.text;
    this.nameStatus.className = 'rec-status ' + verdict.tone;
    this.saveNow.disabled = !verdict.ok;
  }

  /** Focuses the name field with its text selected, to be typed over. */
  focusName() {
    this.nameBox?.focus();
    this.nameBox?.select();
  }

  /**
   * Asks the person.
   * @param {string} question
   * @returns {boolean}
   */
  confirm(question) {
    return window.confirm(question);
  }
}

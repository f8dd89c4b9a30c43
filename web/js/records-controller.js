// SPDX-License-Identifier: Apache-2.0

// The saved-records bar's state and logic: the schema it addresses, the
// record last loaded or saved (which Save offers to overwrite), the
// listing last read and which panel is open. The Compose form and each
// reply form get a bar; they differ in the schema and in where values go.

import { checkRecordName, recordRows } from './records-model.js';

/**
 * @typedef {Object} RecordBarHooks what a form gives its bar
 * @property {() => string} getValue     the JSON text to save; may throw, or return "" when there is nothing
 * @property {(value: unknown) => void} onLoad  takes a loaded record
 *
 * @typedef {Object} RecordBarDeps
 * @property {typeof import('./api.js')} api
 * @property {(message: string) => void} toast
 *
 * @typedef {(schema: string, hooks: RecordBarHooks) => RecordBar} MakeRecordBar
 *   a bar for `schema`, e.g. "ping_request"
 */

export class RecordBar {
  /**
   * @param {string} schema e.g. "ping_request"
   * @param {import('./records-view.js').RecordBarView} view
   * @param {RecordBarHooks & RecordBarDeps} deps
   */
  constructor(schema, view, { api, toast, getValue, onLoad }) {
    this.view = view;
    this.api = api;
    this.toast = toast;
    this.getValue = getValue;
    this.onLoad = onLoad;
    this.schema = schema;
    /** The record last loaded or saved, which Save offers; empty at first. */
    this.remembered = '';
    /** @type {import('./api.js').RecordEntry[]} */
    this.listing = [];
    /** @type {import('./records-view.js').PanelName | ''} */
    this.open = '';
    view.bindLoad(() => this.toggle('load'));
    view.bindSave(() => this.toggle('save'));
    view.bindDismiss(() => this.close());
  }

  /** @returns {HTMLElement} the bar, to be placed in the page */
  element() {
    return this.view.el;
  }

  /**
   * Points the bar at another schema: the remembered name and the listing
   * are forgotten, and the panel closes.
   * @param {string} schema
   */
  setSchema(schema) {
    if (schema === this.schema) return;
    this.schema = schema;
    this.remembered = '';
    this.listing = [];
    this.close();
  }

  close() {
    this.open = '';
    this.view.closePanel();
  }

  /**
   * Opens a panel, or closes it when it is the one open.
   * @param {import('./records-view.js').PanelName} panel
   */
  toggle(panel) {
    if (this.open === panel) {
      this.close();
      return;
    }
    this.close();
    this.open = panel;
    this.view.showPanel(panel);
    if (panel === 'load') this.fillLoad();
    else this.fillSave();
  }

  async fetchListing() {
    this.listing = (await this.api.records(this.schema)).records || [];
    return this.listing;
  }

  // ---- Load panel ----

  fillLoad() {
    this.view.showLoadPanel(this.schema);
    const forSchema = this.schema;
    this.fetchListing().then(
      () => {
        if (this.open === 'load' && forSchema === this.schema) this.showRows();
      },
      (err) => {
        this.listing = [];
        if (this.open === 'load') this.view.showListError(err.message);
      },
    );
  }

  showRows() {
    this.view.showRows(recordRows(this.listing), { pick: (name) => this.pick(name), remove: (name) => this.remove(name) });
  }

  /** @param {string} name */
  async pick(name) {
    const forSchema = this.schema;
    try {
      const value = await this.api.record(forSchema, name);
      this.remembered = name;
      this.close();
      this.onLoad(value);
      this.toast(`loaded ${forSchema}/${name}`);
    } catch (err) {
      this.toast(err.message);
    }
  }

  /** @param {string} name */
  async remove(name) {
    if (!this.view.confirm(`Delete record ${this.schema}/${name}?`)) return;
    try {
      await this.api.deleteRecord(this.schema, name);
      if (this.remembered === name) this.remembered = '';
      await this.fetchListing();
      if (this.open === 'load') this.showRows();
      this.toast('deleted ' + name);
    } catch (err) {
      this.toast(err.message);
    }
  }

  // ---- Save panel ----

  fillSave() {
    this.view.showSavePanel(this.schema, this.remembered || 'my-record', {
      check: () => this.checkName(),
      submit: () => {
        const verdict = this.checkName();
        if (verdict.ok) this.save(verdict.name);
      },
    });
    this.checkName();
    this.view.focusName();
    this.fetchListing().then(
      () => {
        if (this.open === 'save') this.checkName();
      },
      () => {},
    );
  }

  /** @returns {import('./records-model.js').NameCheck} what the Save panel says of the typed name, shown */
  checkName() {
    const verdict = checkRecordName(this.view.typedName(), this.listing);
    this.view.showNameCheck(verdict);
    return verdict;
  }

  /** @param {string} name */
  async save(name) {
    let text;
    try {
      text = this.getValue();
    } catch (err) {
      this.toast('nothing to save: ' + err.message);
      return;
    }
    if (!text) {
      this.toast('nothing to save yet');
      return;
    }
    const forSchema = this.schema;
    try {
      await this.api.saveRecord(forSchema, name, text);
      this.remembered = name;
      this.close();
      this.toast(`saved ${forSchema}/${name}`);
    } catch (err) {
      this.toast(err.message);
    }
  }
}

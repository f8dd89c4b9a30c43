// SPDX-License-Identifier: Apache-2.0

// The Compose view's state and logic: the selected schema and its form or
// raw text, a draft per schema, validation on every change, Fill head, and
// signing and sending what is shown. The page is reached only through the
// ComposeView.

import { checkText, composedText, composedValue, filterEndpoints, schemaEntries } from './compose-model.js';
import { validityBadge } from './format.js';
import { fillHead, nextPagination } from './head.js';
import { pretty } from './json-text.js';
import { loadSchema } from './schema-loader.js';
import { sendOutcome } from './send-bar.js';
import { debounce } from './util.js';
import { byPath } from './validate.js';

/** @typedef {import('./compose-model.js').ComposeMode} ComposeMode */
/** @typedef {import('./compose-model.js').Draft} Draft */
/** @typedef {import('./compose-model.js').Composed} Composed */

/**
 * @typedef {Object} ComposeDeps
 * @property {typeof import('./api.js')} api
 * @property {(message: string) => void} toast
 * @property {import('./records-controller.js').MakeRecordBar} recordBar
 */

export class ComposeController {
  /**
   * @param {import('./compose-view.js').ComposeView} view
   * @param {ComposeDeps} deps
   */
  constructor(view, { api, toast, recordBar }) {
    this.view = view;
    this.api = api;
    this.toast = toast;
    /** @private @type {import('./api.js').Endpoint[]} */
    this.endpoints = [];
    /** @type {import('./api.js').Identity | null} */
    this.identity = null;
    /** @type {import('./api.js').Peer[]} */
    this.peers = [];
    this.base = '';
    this.schema = null;
    /** @type {import('./form.js').Field | null} */
    this.form = null;
    /** @type {ComposeMode} */
    this.mode = 'form';
    /** @type {Map<string, Draft>} */
    this.drafts = new Map();
    /** @type {Set<string>} bases the user changed */
    this.touched = new Set();

    this.scheduleUpdate = debounce(() => {
      this.update();
      this.showSchemas();
    }, 180);
    this.records = recordBar('ping_request', {
      getValue: () => this.composed().text,
      onLoad: (value) => this.adopt(value),
    });
    view.mountRecordBar(this.records.element());
    view.bindFilter(
      () => this.showSchemas(),
      () => {
        const first = filterEndpoints(this.endpoints, view.filterText())[0];
        if (first) this.select(first.base);
      },
    );
    view.bindPick((base) => this.select(base));
    view.bindReset(() => this.reset());
    view.bindFillHead(() => this.fillHead().catch((err) => toast(err.message)));
    view.bindSend(() => this.send());
    view.bindFormFocusOut(this.scheduleUpdate);
    view.bindMode((mode) => this.setMode(mode));
    view.bindRawInput(() => {
      this.touched.add(this.base);
      this.scheduleUpdate();
    });
  }

  /**
   * Fills the view from the node's identity and catalogue and opens "ping",
   * or the first schema.
   * @param {import('./api.js').Identity} identity
   * @param {import('./api.js').Endpoint[]} endpoints
   */
  start(identity, endpoints) {
    this.identity = identity;
    this.endpoints = endpoints;
    this.view.showKid(identity.short_kid);
    this.view.sendBar.setTarget(identity.default_peer || '');
    this.showSchemas();
    const first = endpoints.find((e) => e.base === 'ping') || endpoints[0];
    if (first) this.select(first.base);
    else this.view.showNoSchemas();
  }

  /** @param {import('./api.js').Peer[]} peers the directory, for Fill head and the target's suggestions */
  setPeers(peers) {
    this.peers = peers;
    this.view.showPeerOptions(peers);
  }

  showSchemas() {
    this.view.showSchemas(schemaEntries(this.endpoints, this.view.filterText(), this.base, this.touched));
  }

  /**
   * Opens a request schema with its draft, or empty.
   * @param {string} base
   */
  async select(base) {
    if (base === this.base) return;
    this.stash();
    this.base = base;
    this.schema = null;
    this.form = null;
    // Until the new form reads, nothing composed for another schema may be
    // shown, saved or sent.
    this.view.showComposed('');
    this.view.showValidity({ text: '–', tone: '' });
    this.view.showTitle(base);
    this.showSchemas();
    this.records.setSchema(base + '_request');
    this.view.showLoading();
    let schema;
    try {
      schema = await loadSchema(base + '_request');
    } catch (err) {
      if (this.base === base) this.view.showLoadError(err.message);
      return;
    }
    if (this.base !== base) return; // a later selection took over while this one loaded
    this.schema = schema;
    const draft = this.drafts.get(base);
    if (draft && draft.mode === 'raw') this.showRaw(draft.text);
    else this.showForm(draft?.value, !draft);
  }

  // Keeps the open schema's work as its draft.
  stash() {
    if (!this.schema) return;
    if (this.mode === 'raw') this.drafts.set(this.base, { mode: 'raw', text: this.view.raw() });
    else if (this.form) this.drafts.set(this.base, { mode: 'form', value: this.form.read() });
  }

  /**
   * Builds the form from `value` and shows it.
   * @param {unknown} value undefined for an empty form
   * @param {boolean} [fresh] nothing typed or loaded yet: the quick starts show
   */
  showForm(value, fresh = false) {
    const base = this.base;
    this.mode = 'form';
    this.view.showMode('form');
    const options = {
      name: base + '_request',
      required: true,
      onChange: () => {
        this.touched.add(base);
        this.view.hideHint();
        this.scheduleUpdate();
      },
    };
    this.form = this.view.showForm(this.schema, value, options, fresh && value === undefined);
    this.update();
  }

  /** @param {string} text */
  showRaw(text) {
    this.mode = 'raw';
    this.form = null;
    this.view.showMode('raw');
    this.view.showRaw(text);
    this.update();
  }

  /**
   * What is shown now, as it would be signed, with its issues.
   * @returns {Composed}
   */
  composed() {
    if (!this.schema) return { text: '', issues: [] };
    if (this.mode === 'raw') return composedText(this.schema, this.view.raw());
    return composedValue(this.schema, this.form.read(), this.form.unreadable(''));
  }

  update() {
    if (!this.schema) return;
    const { text, issues } = this.composed();
    if (this.mode === 'form') this.form.mark(byPath(issues), '');
    else this.view.showRawIssues(issues);
    this.view.showComposed(text);
    this.view.showValidity(validityBadge(issues));
  }

  /**
   * Switches between the form and the raw text. Back to the form only when
   * the text parses, so that nothing typed is lost.
   * @param {ComposeMode} mode
   */
  setMode(mode) {
    if (mode === this.mode || !this.schema) return;
    if (mode === 'raw') {
      this.showRaw(pretty(this.form.read()));
      return;
    }
    const { value, parseError } = checkText(this.schema, this.view.raw());
    if (parseError !== undefined) {
      this.toast('the text does not parse, so the form cannot show it: ' + parseError);
      return;
    }
    this.showForm(value);
  }

  /**
   * Takes a whole message into the open schema: a loaded record, or a frame
   * to send again.
   * @param {unknown} value
   */
  adopt(value) {
    if (!this.schema) return;
    this.touched.add(this.base);
    if (this.mode === 'raw') this.showRaw(pretty(value));
    else this.showForm(value);
    this.showSchemas();
  }

  reset() {
    this.drafts.delete(this.base);
    this.touched.delete(this.base);
    if (this.schema) this.showForm(undefined, true);
    this.showSchemas();
    this.toast(`draft for ${this.base} discarded`);
  }

  /**
   * Fills the head from the schema, this node, the peer in "Send to" and
   * the last frame sent to it; the rest of the message stays.
   */
  async fillHead() {
    if (!this.schema || !this.identity) return;
    const composed = this.composed();
    let message;
    if (this.mode === 'raw') {
      const { value, parseError } = checkText(this.schema, composed.text);
      if (parseError !== undefined) {
        this.toast('the text does not parse, so its head cannot be filled: ' + parseError);
        return;
      }
      message = value;
    } else message = this.form.read();

    const target = this.view.sendBar.target();
    const base = this.base;
    // The directory learns node labels from traffic, so it is asked afresh.
    const [last, directory] = await Promise.all([this.lastSentTo(target), this.api.peers().catch(() => null)]);
    if (this.base !== base) return;
    if (directory) this.setPeers(directory.peers || []);
    const pagination = nextPagination(last);
    const peer = this.peers.find((p) => p.address === target);
    const filled = fillHead(message, {
      recordType: base,
      identity: this.identity,
      targetLabel: peer?.node_id,
      pagination,
      now: new Date(),
    });
    this.adopt(filled);
  }

  /**
   * The message last sent to `target`, if any.
   * @param {string} target
   * @returns {Promise<unknown>}
   */
  async lastSentTo(target) {
    if (!target) return undefined;
    const { frames } = await this.api.frames('sent', target, { limit: 1 });
    if (frames.length === 0) return undefined;
    return (await this.api.frame(frames[0].id)).frame.payload;
  }

  /**
   * Whether a sent frame can be opened again here: a request of a schema
   * Compose offers.
   * @param {import('./api.js').FrameMeta} frame
   * @returns {boolean}
   */
  canSendAgain(frame) {
    return frame.record_direction === 'request' && this.endpoints.some((e) => e.base === frame.record_type);
  }

  /**
   * Opens a sent frame's message again, for `address`, with its head refreshed.
   * @param {string} base the message's schema family
   * @param {unknown} message
   * @param {string} address
   */
  async sendAgain(base, message, address) {
    await this.select(base);
    if (this.base !== base || !this.schema) return;
    this.view.sendBar.setTarget(address);
    this.adopt(message);
    await this.fillHead();
  }

  async send() {
    const target = this.view.sendBar.target();
    if (!target) {
      this.view.sendBar.showStatus('enter a target host:port', 'bad');
      return;
    }
    this.update();
    const { text, refusal } = this.composed();
    if (!text) return;
    if (refusal) {
      this.view.sendBar.showStatus('✗ ' + refusal, 'bad');
      return;
    }
    this.view.sendBar.showStatus('signing and sending…');
    this.view.sendBar.setSending(true);
    try {
      const result = await this.api.send(target, text);
      this.view.showToken(result.jwt || '(not signed)');
      const outcome = sendOutcome(result);
      this.view.sendBar.showStatus(outcome.text, outcome.ok ? 'ok' : 'bad');
      if (outcome.ok) this.toast('sent to ' + result.frame?.peer?.address);
    } catch (err) {
      this.view.sendBar.showStatus('✗ ' + err.message, 'bad');
    } finally {
      this.view.sendBar.setSending(false);
    }
  }
}

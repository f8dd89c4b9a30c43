// SPDX-License-Identifier: Apache-2.0

// Replies to received requests: seeded from the request by
// generateResponse, or restored from the frame's draft, validated as they
// are edited, and signed and sent by the node as the answer to that frame.
// A request that is answered shows its answer, and a second answer is sent
// only after asking.

import { refusalText, validityBadge } from './format.js';
import { pretty } from './json-text.js';
import { returnAddressText } from './reply-model.js';
import { generateResponse } from './response.js';
import { loadSchema } from './schema-loader.js';
import { sendOutcome } from './send-bar.js';
import { byPath, validate } from './validate.js';

/**
 * @typedef {Object} OpenReply the reply being edited
 * @property {string} id            the received frame it answers
 * @property {import('./form.js').Field} form
 */

/**
 * @typedef {Object} ReplyDeps
 * @property {typeof import('./api.js')} api
 * @property {(message: string) => void} toast
 * @property {import('./records-controller.js').MakeRecordBar} recordBar
 * @property {() => void} refreshInbox
 * @property {(slot: HTMLElement) => ReplyView} viewIn  the reply section's view in a detail's slot
 */

/** @typedef {import('./reply-view.js').ReplyView} ReplyView */

export class ReplyController {
  /** @param {ReplyDeps} deps */
  constructor(deps) {
    this.deps = deps;
    /** @type {Map<string, unknown>} unsent reply values by received frame id */
    this.drafts = new Map();
    /** @type {OpenReply | null} */
    this.reply = null;
    // Each open gets a number; an open that a later one overtook while it
    // loaded draws nothing.
    this.generation = 0;
  }

  /**
   * Keeps the open reply's value as its frame's draft and forgets the form.
   * A reply nobody edited has no draft: reopened, it is seeded afresh.
   */
  stash() {
    const open = this.reply;
    this.reply = null;
    if (open && this.drafts.has(open.id)) this.drafts.set(open.id, open.form.read());
  }

  /**
   * Draws the reply section for a received request into `slot`.
   * @param {import('./api.js').Frame} frame
   * @param {string} schemaName
   * @param {HTMLElement} slot
   */
  async open(frame, schemaName, slot) {
    const mine = ++this.generation;
    const view = this.deps.viewIn(slot);
    const current = () => mine === this.generation && view.shown;
    const answeredBy = frame.answered_by || '';
    if (answeredBy && !this.drafts.has(frame.id)) {
      this.showAnswered(view, frame, schemaName, `answered by frame ${answeredBy}`, answeredBy);
      return;
    }
    await this.openForm(view, frame, schemaName, answeredBy, current);
  }

  /**
   * Shows what answered the request, with a way to write another answer.
   * @param {ReplyView} view
   * @param {import('./api.js').Frame} frame
   * @param {string} schemaName
   * @param {string} text what the answer's send said, or which frame answered
   * @param {string} answeredBy
   */
  showAnswered(view, frame, schemaName, text, answeredBy) {
    view.showAnswered({
      schemaName,
      text,
      onWriteAnother: () => {
        const mine = ++this.generation;
        this.openForm(view, frame, schemaName, answeredBy, () => mine === this.generation && view.shown);
      },
    });
  }

  /**
   * Loads the reply schema and the seed (the draft, or one made from the
   * request and the response's example), then draws the form.
   * @param {ReplyView} view
   * @param {import('./api.js').Frame} frame
   * @param {string} schemaName
   * @param {string} answeredBy the response that answered it already, or empty
   * @param {() => boolean} current whether this open still owns the view
   */
  async openForm(view, frame, schemaName, answeredBy, current) {
    view.showLoading();
    let schema;
    try {
      schema = await loadSchema(schemaName);
    } catch (err) {
      if (current()) view.showError(err.message);
      return;
    }
    const fromDraft = this.drafts.has(frame.id);
    let seed;
    if (fromDraft) {
      seed = this.drafts.get(frame.id);
    } else {
      const example = await this.deps.api.example(schemaName).catch(() => undefined);
      seed = generateResponse(frame.payload, example);
    }
    if (!current()) return;
    this.draw(view, frame, schemaName, schema, seed, fromDraft, answeredBy);
  }

  /**
   * Builds the reply form and wires its records bar, reset and send.
   * @param {ReplyView} view
   * @param {import('./api.js').Frame} frame
   * @param {string} schemaName
   * @param {import('./schema-loader.js').Schema} schema
   * @param {unknown} seed
   * @param {boolean} fromDraft
   * @param {string} answeredBy
   */
  draw(view, frame, schemaName, schema, seed, fromDraft, answeredBy) {
    const { api, toast, recordBar, refreshInbox } = this.deps;
    const id = frame.id;
    /** @type {OpenReply} */
    const reply = { id, form: null };

    const issues = () => reply.form.unreadable('').concat(validate(schema, reply.form.read()));
    const check = () => {
      if (!view.shown) return;
      const found = issues();
      reply.form.mark(byPath(found), '');
      view.showValidity(validityBadge(found));
    };
    reply.form = view.buildForm(schema, seed, {
      name: schemaName,
      required: true,
      onChange: () => {
        // An edit after a send starts a new draft for the same frame.
        this.reply = reply;
        this.drafts.set(id, reply.form.read());
        check();
      },
    });
    this.reply = reply;

    const records = recordBar(schemaName, {
      getValue: () => pretty(reply.form.read()),
      onLoad: (value) => {
        this.drafts.set(id, value);
        this.reply = null;
        this.openForm(view, frame, schemaName, answeredBy, () => view.shown);
      },
    });

    const send = async () => {
      // The bar of this form: a sent reply gives way to the answered state.
      const bar = view.sendBar;
      const unreadable = reply.form.unreadable('');
      if (unreadable.length) {
        check();
        bar.showStatus('✗ ' + refusalText(unreadable), 'bad');
        return;
      }
      if (answeredBy && !view.confirmAnotherAnswer(answeredBy)) return;
      bar.showStatus('signing and sending…');
      bar.setSending(true);
      try {
        const result = await api.send(bar.target(), pretty(reply.form.read()), id);
        const outcome = sendOutcome(result);
        if (!outcome.ok) {
          bar.showStatus(outcome.text, 'bad');
          return;
        }
        this.drafts.delete(id);
        if (this.reply === reply) this.reply = null;
        toast('response sent to ' + result.frame?.peer?.address);
        refreshInbox();
        this.showAnswered(view, frame, schemaName, outcome.text, answeredBy || result.frame?.id);
      } catch (err) {
        bar.showStatus('✗ ' + err.message, 'bad');
      } finally {
        bar.setSending(false);
      }
    };

    view.showForm({
      schemaName,
      fromDraft,
      form: reply.form.el,
      bar: records.element(),
      target: frame.peer?.address || '',
      status: returnAddressText(frame.peer?.address_source),
      onSend: send,
      onReset: () => {
        this.drafts.delete(id);
        this.reply = null;
        this.openForm(view, frame, schemaName, answeredBy, () => view.shown);
        toast('reply draft discarded — reseeded from the request');
      },
      onFocusOut: check,
    });
    check();
  }
}

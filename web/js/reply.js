// The reply form under a received request: seeded from the request by
// generateResponse, or restored from the frame's draft, validated as it is
// edited, and signed and sent by the node as the answer to that frame.

import * as api from './api.js';
import { validityBadge } from './compose.js';
import { buildField } from './form.js';
import { recordBar } from './records.js';
import { generateResponse } from './response.js';
import { loadSchema } from './schema-loader.js';
import { debounce, el, pretty } from './util.js';
import { byPath, validate } from './validate.js';
import { badge, errorBox, jumpToIssue, setBadge } from './view.js';

/**
 * @typedef {Object} OpenReply the reply being edited
 * @property {string} id            the received frame it answers
 * @property {import('./form.js').Field} form
 */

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
 * The send bar's status after the node answered a send.
 * @param {import('./api.js').SendResult} result
 * @returns {{text: string, ok: boolean}}
 */
export function sendOutcome(result) {
  if (result.ok) {
    return { text: `✓ ${result.transport?.status} accepted · frame ${result.frame?.id}`, ok: true };
  }
  return { text: '✗ ' + (result.error || 'not delivered'), ok: false };
}

/**
 * Wires reply forms to the console state (`reply`, `drafts.reply`).
 * @param {object} state
 * @param {{toast: (message: string) => void, reopen: (id: string) => void, refreshInbox: () => void}} hooks
 * @returns {{stash: () => void, open: (frame: import('./api.js').Frame, schemaName: string, host: HTMLElement) => Promise<void>}}
 */
export function initReply(state, { toast, reopen, refreshInbox }) {
  const drafts = state.drafts.reply;
  // Each open gets a number; an open that a later one overtook while it
  // loaded draws nothing.
  let generation = 0;

  /**
   * Keeps the open reply's value as its frame's draft and forgets the form.
   * A reply nobody edited has no draft: reopened, it is seeded afresh.
   */
  function stash() {
    const open = state.reply;
    state.reply = null;
    if (open && drafts.has(open.id)) drafts.set(open.id, open.form.read());
  }

  async function open(frame, schemaName, host) {
    const mine = ++generation;
    const current = () => mine === generation && host.isConnected;
    host.replaceChildren(el('div', { class: 'placeholder', text: 'Loading reply form…' }));

    let schema;
    try {
      schema = await loadSchema(schemaName);
    } catch (err) {
      if (current()) host.replaceChildren(errorBox('Failed to load reply schema:', err.message));
      return;
    }
    const fromDraft = drafts.has(frame.id);
    let seed;
    if (fromDraft) {
      seed = drafts.get(frame.id);
    } else {
      const example = await api.example(schemaName).catch(() => undefined);
      seed = generateResponse(frame.payload, example);
    }
    if (!current()) return;
    draw(frame, schemaName, schema, seed, fromDraft, host);
  }

  function draw(frame, schemaName, schema, seed, fromDraft, host) {
    const id = frame.id;
    const validity = el('span', { class: 'badge', text: '–' });
    /** @type {OpenReply} */
    const reply = { id, form: null };

    function check() {
      const errors = validate(schema, reply.form.read());
      reply.form.mark(byPath(errors), '');
      const verdict = validityBadge(errors);
      setBadge(validity, verdict.text, verdict.tone);
      validity.title = verdict.title;
    }

    reply.form = buildField(schema, schema, seed, {
      name: schemaName,
      required: true,
      onChange: () => {
        // An edit after a send starts a new draft for the same frame.
        state.reply = reply;
        drafts.set(id, reply.form.read());
        check();
      },
    });
    state.reply = reply;

    const bar = recordBar(schemaName, {
      getValue: () => pretty(reply.form.read()),
      onLoad(value) {
        drafts.set(id, value);
        state.reply = null;
        reopen(id);
      },
      toast,
    });
    const resetBtn = el('button', {
      type: 'button',
      class: 'btn',
      text: 'Reset reply',
      onclick: () => {
        drafts.delete(id);
        state.reply = null;
        reopen(id);
        toast('reply draft discarded — reseeded from the request');
      },
    });

    const target = el('input', {
      id: 'reply-target',
      type: 'text',
      class: 'f-input mono reply-target',
      placeholder: 'host:port',
      list: 'peer-options',
      autocomplete: 'off',
      spellcheck: 'false',
    });
    target.value = frame.peer?.address || '';
    const status = el('div', { class: 'send-status', text: returnAddressText(frame.peer?.address_source) });
    const sendBtn = el('button', { type: 'button', class: 'btn btn-primary', text: 'Sign & Send response' });

    function setStatus(text, tone) {
      status.textContent = text;
      status.className = 'send-status' + (tone ? ' ' + tone : '');
    }

    sendBtn.addEventListener('click', async () => {
      setStatus('signing and sending…', '');
      sendBtn.disabled = true;
      try {
        const result = await api.send(target.value.trim(), pretty(reply.form.read()), id);
        const outcome = sendOutcome(result);
        setStatus(outcome.text, outcome.ok ? 'ok' : 'bad');
        if (outcome.ok) {
          drafts.delete(id);
          if (state.reply === reply) state.reply = null;
          toast('response sent to ' + result.frame?.peer?.address);
          refreshInbox();
        }
      } catch (err) {
        setStatus('✗ ' + err.message, 'bad');
      } finally {
        sendBtn.disabled = false;
      }
    });

    const formHost = el('div', { class: 'reply-form' }, reply.form.el);
    // The form leaves the focused field unmarked; once the focus has moved
    // on, the field it left is judged too.
    formHost.addEventListener('focusout', debounce(check, 0));
    validity.addEventListener('click', () => jumpToIssue(formHost));

    host.replaceChildren(
      el(
        'div',
        { class: 'reply-head' },
        el('h3', { text: 'Reply — ' + schemaName }),
        fromDraft ? badge('draft kept', 'warn') : null,
        validity,
        el('span', { class: 'spacer' }),
        bar.el,
        resetBtn,
      ),
      el('p', { class: 'note', text: replyNote(fromDraft) }),
      formHost,
      el(
        'div',
        { class: 'send-bar' },
        el('label', { for: 'reply-target', text: 'Send to' }),
        target,
        sendBtn,
        status,
      ),
    );
    check();
  }

  return { stash, open };
}

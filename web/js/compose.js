// The Compose view: pick a request schema, fill its form while the JSON and
// its validity update beside it, and have the node sign and send it. Each
// schema keeps its own draft in memory until it is reset.

import * as api from './api.js';
import { buildField } from './form.js';
import { loadSchema } from './schema-loader.js';
import { recordBar } from './records.js';
import { byPath, validate } from './validate.js';
import { debounce, el, pretty } from './util.js';
import { $, errorBox, jumpToIssue, pickItem, setBadge, setChildren, setCode } from './view.js';

/**
 * @typedef {Object} ComposeState
 * @property {string} base        selected endpoint base, e.g. "ping"
 * @property {object|null} schema its loaded request schema
 * @property {import('./form.js').Field|null} form
 * @property {string} json        the last composed text
 * @property {string} jwt         the token of the last send
 */

const kTooltipErrors = 20;

/**
 * The validity badge of a list of errors: text, tone and tooltip.
 * @param {import('./validate.js').ValidationError[]} errors
 * @returns {{text: string, tone: 'ok'|'bad', title: string}}
 */
export function validityBadge(errors) {
  if (errors.length === 0) return { text: 'valid', tone: 'ok', title: '' };
  const lines = errors.slice(0, kTooltipErrors).map((e) => `${e.path || '/'}: ${e.message}`);
  return {
    text: `${errors.length} issue${errors.length > 1 ? 's' : ''}`,
    tone: 'bad',
    title: lines.join('\n') + '\n\nclick to jump to the first',
  };
}

/**
 * The endpoints whose base contains the filter text, any case.
 * @param {import('./api.js').Endpoint[]} endpoints
 * @param {string} filter
 * @returns {import('./api.js').Endpoint[]}
 */
export function filterEndpoints(endpoints, filter) {
  const needle = filter.trim().toLowerCase();
  return needle ? endpoints.filter((e) => e.base.includes(needle)) : endpoints;
}

/**
 * Wires the Compose view to the console state.
 * @param {object} state the console state (endpoints, drafts, touched, peers, compose, composeRecords)
 * @param {{toast: (message: string) => void}} chrome
 */
export function initCompose(state, { toast }) {
  /** @type {ComposeState} */
  const c = { base: '', schema: null, form: null, json: '', jwt: '' };
  state.compose = c;
  const host = $('form-host');
  const list = $('ep-list');
  const badgeEl = $('valid-badge');
  const sendBtn = $('send-btn');

  const scheduleUpdate = debounce(() => {
    update();
    renderList();
  }, 180);

  state.composeRecords = recordBar('ping_request', {
    getValue() {
      update();
      return c.json;
    },
    onLoad(value) {
      if (!c.schema) return;
      state.touched.add(c.base);
      buildForm(value);
      renderList();
    },
    toast,
  });
  $('form-toolbar').prepend(state.composeRecords.el);

  function renderList() {
    const shown = filterEndpoints(state.endpoints, $('ep-filter').value);
    setChildren(
      list,
      shown.map((ep) =>
        pickItem(
          { kind: 'ep', selected: ep.base === c.base, data: { 'data-base': ep.base }, onclick: () => select(ep.base) },
          el('span', { class: 'ep-label', text: ep.label }),
          state.touched.has(ep.base) ? el('span', { class: 'draft-dot', title: 'draft kept for this schema' }) : null,
        ),
      ),
    );
  }

  function update() {
    if (!c.form) return;
    const value = c.form.read();
    c.json = pretty(value);
    setCode($('compose-json'), c.json);
    const errors = validate(c.schema, value);
    c.form.mark(byPath(errors), '');
    const verdict = validityBadge(errors);
    setBadge(badgeEl, verdict.text, verdict.tone);
    badgeEl.title = verdict.title;
  }

  function buildForm(value) {
    const base = c.base;
    c.form = buildField(c.schema, c.schema, value, {
      name: base + '_request',
      required: true,
      onChange: () => {
        state.touched.add(base);
        scheduleUpdate();
      },
    });
    host.replaceChildren(c.form.el);
    update();
  }

  async function select(base) {
    if (base === c.base) return;
    if (c.form) state.drafts.compose.set(c.base, c.form.read());
    c.base = base;
    c.schema = null;
    c.form = null;
    // Until the new form reads, nothing composed for another schema may be
    // shown, saved or sent.
    c.json = '';
    $('compose-json').textContent = '';
    setBadge(badgeEl, '–');
    badgeEl.title = '';
    $('form-title').textContent = base + '_request.json';
    renderList();
    state.composeRecords.setSchema(base + '_request');
    host.replaceChildren('Loading…');
    let schema;
    try {
      schema = await loadSchema(base + '_request');
    } catch (err) {
      if (c.base === base) host.replaceChildren(errorBox('Failed to load schema:', err.message));
      return;
    }
    if (c.base !== base) return; // a later selection took over while this one loaded
    c.schema = schema;
    buildForm(state.drafts.compose.get(base));
  }

  function reset() {
    state.drafts.compose.delete(c.base);
    state.touched.delete(c.base);
    if (c.schema) buildForm(undefined);
    renderList();
    toast(`draft for ${c.base} discarded`);
  }

  function setStatus(text, tone) {
    const status = $('send-status');
    status.textContent = text;
    status.className = 'send-status ' + tone;
  }

  async function sendNow() {
    const target = $('send-target').value.trim();
    if (!target) {
      setStatus('enter a target host:port', 'bad');
      return;
    }
    update();
    setStatus('signing and sending…', '');
    sendBtn.disabled = true;
    try {
      const res = await api.send(target, c.json);
      c.jwt = res.jwt || '';
      $('compose-jwt').textContent = c.jwt || '(not signed)';
      if (res.ok) {
        setStatus(`✓ ${res.transport?.status} accepted · frame ${res.frame?.id}`, 'ok');
        toast('sent to ' + res.frame?.peer?.address);
      } else {
        setStatus('✗ ' + (res.error || 'not delivered'), 'bad');
      }
      setPeerOptions(state.peers);
    } catch (err) {
      setStatus('✗ ' + err.message, 'bad');
    } finally {
      sendBtn.disabled = false;
    }
  }

  $('ep-filter').addEventListener('input', renderList);
  $('reset-form').addEventListener('click', reset);
  badgeEl.addEventListener('click', () => jumpToIssue(host));
  host.addEventListener('focusout', scheduleUpdate);
  sendBtn.addEventListener('click', sendNow);

  return { renderList, select };
}

/**
 * Rebuilds the suggestions of "Send to": address as value, name as label.
 * @param {import('./api.js').Peer[]} peers
 */
export function setPeerOptions(peers) {
  setChildren(
    $('peer-options'),
    (peers || []).map((p) => el('option', { value: p.address, label: p.name })),
  );
}

// The saved-records bar: "Load…" and "Save…" buttons, each opening a small
// pop-over over the node's records of one schema. The Compose form and each
// reply form get one; they differ in the schema and in where values go.

import * as api from './api.js';
import { isNever } from './format.js';
import { el, setChildren, timeElement } from './view-helpers.js';

/**
 * @typedef {Object} RecordBarHooks
 * @property {() => string} getValue     the JSON text to save; may throw, or return "" when there is nothing
 * @property {(value: unknown) => void} onLoad
 * @property {(message: string) => void} [toast]
 *
 * @typedef {Object} RecordBar
 * @property {HTMLElement} el
 * @property {(schema: string) => void} setSchema
 * @property {() => void} close
 */

/** The node's own rule for record names, checked here before any request. */
export const kRecordName = /^[A-Za-z0-9][A-Za-z0-9 _.-]{0,63}$/;

const kNameRuleText = 'letters, digits, space, dot, underscore and dash only';

/**
 * What the Save panel says about a typed name.
 * @param {string} typed
 * @param {import('./api.js').RecordEntry[]} listing
 * @returns {{ok: boolean, name: string, text: string, tone: ''|'bad'|'warn'}}
 */
export function checkRecordName(typed, listing) {
  const name = typed.trim();
  if (!kRecordName.test(name)) return { ok: false, name, text: kNameRuleText, tone: 'bad' };
  const existing = listing.find((r) => r.name === name);
  if (existing) {
    return { ok: true, name, text: 'overwrites ' + (existing.shipped ? 'the shipped ' : '') + name, tone: 'warn' };
  }
  return { ok: true, name, text: '', tone: '' };
}

// One pair of document listeners serves every bar; bars whose element has
// left the page (reply forms are rebuilt) are dropped at the next event.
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
    for (const bar of registry) if (!bar.el.contains(event.target)) bar.close();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    prune();
    for (const bar of registry) bar.close();
  });
}

/**
 * Makes a records bar for `schema`.
 * @param {string} schema e.g. "ping_request"
 * @param {RecordBarHooks} hooks
 * @returns {RecordBar}
 */
export function recordBar(schema, hooks) {
  const toast = hooks.toast || (() => {});
  let current = schema;
  let remembered = '';
  /** @type {import('./api.js').RecordEntry[]} */
  let listing = [];
  let openFor = null;

  const loadBtn = el('button', { type: 'button', class: 'btn', text: 'Load…' });
  const saveBtn = el('button', { type: 'button', class: 'btn', text: 'Save…' });
  const panel = el('div', { class: 'rec-panel', hidden: '' });
  const root = el('div', { class: 'rec-bar' }, loadBtn, saveBtn, panel);

  function close() {
    openFor = null;
    panel.replaceChildren();
    panel.hidden = true;
    loadBtn.classList.remove('open');
    saveBtn.classList.remove('open');
  }

  function open(button, fill) {
    if (openFor === button) {
      close();
      return;
    }
    close();
    openFor = button;
    button.classList.add('open');
    panel.hidden = false;
    fill();
  }

  async function fetchListing() {
    listing = (await api.records(current)).records || [];
    return listing;
  }

  // ---- Load panel ----

  function fillLoad() {
    const list = el('div', { class: 'rec-list' }, el('div', { class: 'rec-empty', text: 'Loading…' }));
    panel.append(el('div', { class: 'rec-head', text: current + ' — records' }), list);
    const forSchema = current;
    fetchListing().then(
      () => {
        if (openFor === loadBtn && forSchema === current) drawLoad(list);
      },
      (err) => {
        listing = [];
        if (openFor === loadBtn) list.replaceChildren(el('div', { class: 'rec-empty bad', text: err.message }));
      },
    );
  }

  function drawLoad(list) {
    if (listing.length === 0) {
      list.replaceChildren(el('div', { class: 'rec-empty', text: 'No records yet — compose one and press Save.' }));
      return;
    }
    setChildren(
      list,
      listing.map((entry) =>
        el(
          'div',
          { class: 'rec-row' },
          el(
            'button',
            { type: 'button', class: 'rec-pick', onclick: () => pick(entry.name) },
            el('span', { class: 'rec-name', text: entry.name }),
            el('span', { class: entry.shipped ? 'badge' : 'badge warn', text: entry.shipped ? 'shipped' : 'saved' }),
            isNever(entry.modified) || Number.isNaN(Date.parse(entry.modified))
              ? null
              : timeElement(entry.modified, { list: true, class: 'rec-time' }),
          ),
          el('button', {
            type: 'button',
            class: 'btn btn-small rec-del',
            text: '×',
            title: 'Delete record',
            onclick: (event) => {
              event.stopPropagation();
              remove(entry.name, list);
            },
          }),
        ),
      ),
    );
  }

  async function pick(name) {
    const forSchema = current;
    try {
      const value = await api.record(forSchema, name);
      remembered = name;
      close();
      hooks.onLoad(value);
      toast(`loaded ${forSchema}/${name}`);
    } catch (err) {
      toast(err.message);
    }
  }

  async function remove(name, list) {
    if (!window.confirm(`Delete record ${current}/${name}?`)) return;
    try {
      await api.deleteRecord(current, name);
      if (remembered === name) remembered = '';
      await fetchListing();
      drawLoad(list);
      toast('deleted ' + name);
    } catch (err) {
      toast(err.message);
    }
  }

  // ---- Save panel ----

  function fillSave() {
    const input = el('input', { type: 'text', class: 'f-input rec-input', placeholder: 'record name', spellcheck: 'false' });
    input.value = remembered || 'my-record';
    const status = el('div', { class: 'rec-status' });
    const button = el('button', { type: 'button', class: 'btn btn-primary', text: 'Save' });
    const check = () => {
      const verdict = checkRecordName(input.value, listing);
      status.textContent = verdict.text;
      status.className = 'rec-status ' + verdict.tone;
      button.disabled = !verdict.ok;
      return verdict;
    };
    const submit = () => {
      const verdict = check();
      if (verdict.ok) save(verdict.name);
    };
    input.addEventListener('input', check);
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        submit();
      }
    });
    button.addEventListener('click', submit);
    panel.append(
      el('div', { class: 'rec-head', text: 'Save as — ' + current }),
      el('div', { class: 'rec-save' }, input, button),
      status,
    );
    check();
    input.focus();
    input.select();
    fetchListing().then(
      () => {
        if (openFor === saveBtn) check();
      },
      () => {},
    );
  }

  async function save(name) {
    let text;
    try {
      text = hooks.getValue();
    } catch (err) {
      toast('nothing to save: ' + err.message);
      return;
    }
    if (!text) {
      toast('nothing to save yet');
      return;
    }
    const forSchema = current;
    try {
      await api.saveRecord(forSchema, name, text);
      remembered = name;
      close();
      toast(`saved ${forSchema}/${name}`);
    } catch (err) {
      toast(err.message);
    }
  }

  loadBtn.addEventListener('click', () => open(loadBtn, fillLoad));
  saveBtn.addEventListener('click', () => open(saveBtn, fillSave));

  const bar = {
    el: root,
    setSchema(name) {
      if (name === current) return;
      current = name;
      remembered = '';
      listing = [];
      close();
    },
    close,
  };
  registry.add(bar);
  listenOnce();
  return bar;
}

// SPDX-License-Identifier: Apache-2.0

// The Inbox (received frames) and Sent views' page: the peer filter, the
// search box and verdict filter, the frame list and the detail pane with its
// links, verdicts, tabs and a slot for the reply form. The only code that
// touches these elements. What entries and the detail say is worked out in
// frames-model.js.

import { clearCode, markCode, revealMark, setCode } from './code-view.js';
import { isNever, signatureNote } from './format.js';
import { detailTitle, metaLine, payloadView, schemaErrors, transportView } from './frames-model.js';
import { pointerRange, pretty } from './json-text.js';
import { summary } from './jwt.js';
import { $, badge, bindListKeys, el, onEntry, pickItem, setBadge, setChildren, setEntries, timeElement } from './view-helpers.js';
import { VirtualList } from './virtual-list.js';

/** @typedef {import('./frames-model.js').Direction} Direction */
/** @typedef {import('./frames-model.js').FrameEntry} FrameEntry */
/** @typedef {import('./frames-model.js').PeerEntry} PeerEntry */
/** @typedef {import('./frames-model.js').FrameLink} FrameLink */
/** @typedef {import('./frames-model.js').DetailAction} DetailAction */

const kPrefix = { received: 'inbox', sent: 'sent' };

const badgeOf = (spec) => badge(spec.text, spec.tone, spec.title);

const kTabs = ['Payload', 'JWT', 'Header', 'Transport'];

export class FramesView {
  /** @param {Direction} direction */
  constructor(direction) {
    this.direction = direction;
    const prefix = kPrefix[direction];
    this.peers = $(prefix + '-peers');
    this.peerBadge = $(prefix + '-peer-badge');
    this.total = $(prefix + '-total');
    this.list = $(prefix + '-list');
    this.pane = $(prefix + '-detail');
    this.search = /** @type {HTMLInputElement} */ ($(prefix + '-search'));
    this.conformance = /** @type {HTMLSelectElement} */ ($(prefix + '-conformance'));
    /** The open detail's parts that change after it is drawn. */
    this.detail = null;
    /** @type {VirtualList | null} */
    this.rows = null;
    bindListKeys(this.peers, '.pf');
  }

  /**
   * The frame list draws the rows in view, each from its entry.
   * @param {(index: number) => FrameEntry | null} entryAt  a row's entry, null while it is not read
   * @param {(from: number, to: number) => void} onRange  the rows in view, [from, to), changed
   */
  bindRows(entryAt, onRange) {
    this.rows = new VirtualList(this.list, {
      row: (index) => {
        const entry = entryAt(index);
        return entry && { key: JSON.stringify(entry), build: () => frameItem(entry) };
      },
      onRange,
      focusable: '.fi',
      rowTag: 'li',
      pickOnMove: true,
    });
  }

  /** @param {(address: string) => void} handler a peer filter entry was picked ("" for any) */
  bindPeerPick(handler) {
    onEntry(this.peers, 'click', '.pf', (entry) => handler(entry.dataset.address));
  }

  /** @param {(id: string) => void} handler a frame entry was picked */
  bindFramePick(handler) {
    onEntry(this.list, 'click', '.fi', (entry) => handler(entry.dataset.id));
  }

  /** @param {(text: string) => void} handler the search text changed */
  bindSearch(handler) {
    this.search.addEventListener('input', () => handler(this.search.value));
  }

  /** @param {(verdict: string) => void} handler the conformance filter changed ("" for any) */
  bindConformance(handler) {
    this.conformance.addEventListener('change', () => handler(this.conformance.value));
  }

  /** @param {() => void} handler "Mark all read" (Inbox) */
  bindMarkAllRead(handler) {
    $('mark-read').addEventListener('click', handler);
  }

  /** @param {(seconds: number) => void} handler the overdue time changed (Sent) */
  bindOverdue(handler) {
    const box = /** @type {HTMLInputElement} */ ($('sent-overdue'));
    box.addEventListener('input', () => {
      const seconds = Number(box.value);
      if (Number.isFinite(seconds) && seconds > 0) handler(seconds);
    });
  }

  /**
   * @param {PeerEntry[]} entries
   * @param {string} badgeText
   * @param {boolean} filtered
   */
  showPeers(entries, badgeText, filtered) {
    setBadge(this.peerBadge, badgeText, filtered ? 'warn' : '');
    setEntries(
      this.peers,
      entries.map((entry) =>
        pickItem(
          { kind: 'pf', selected: entry.selected, data: { 'data-address': entry.address }, title: entry.label, onclick: null },
          el(
            'span',
            { class: 'pf-who' },
            el('span', { class: 'pf-label', text: entry.label }),
            el('span', { class: 'pf-sub', text: entry.sub }),
          ),
          el('span', { class: 'pf-count', text: entry.count }),
        ),
      ),
      'address',
    );
  }

  /**
   * The frame list: `count` rows, of which those in view are drawn, every
   * one by frameItem and only there.
   * @param {number} count
   * @param {string} total the total badge's text
   * @param {string} empty what an empty list says
   */
  showFrames(count, total, empty) {
    this.total.textContent = total;
    this.rows.setCount(count, empty);
  }

  /** Draws the rows in view again, where their entries changed. */
  redrawFrames() {
    this.rows.render();
  }

  /**
   * `added` rows joined at the top; what is in view stays there.
   * @param {number} added
   */
  framesAdded(added) {
    this.rows.shift(added);
  }

  /**
   * Scrolls the list so that row `index` is in view.
   * @param {number} index
   */
  revealFrame(index) {
    this.rows.scrollToIndex(index);
  }

  /** The list was read afresh: it shows from its top. */
  framesReset() {
    this.rows.toTop();
  }

  /** @param {boolean} busy a new list is being read */
  showBusy(busy) {
    this.list.toggleAttribute('aria-busy', busy);
  }

  showDetailLoading() {
    this.detail = null;
    this.pane.replaceChildren(el('div', { class: 'placeholder', text: 'Loading…' }));
  }

  /** @param {string} message */
  showDetailError(message) {
    this.detail = null;
    this.pane.replaceChildren(el('div', { class: 'error-box', text: message }));
  }

  /**
   * Draws a frame's detail: title and actions, meta line, links, the four
   * tabs, and an empty slot below them for what the frame's kind adds.
   * @param {import('./api.js').FrameDetail} detail
   * @param {{actions: DetailAction[], links: FrameLink[], onLink: (link: FrameLink) => void}} parts
   * @returns {HTMLElement} the slot under the tabs
   */
  showDetail({ frame, jwt_header: jwtHeader }, { actions, links, onLink }) {
    const meta = el('div', { class: 'detail-meta' });
    const linkLine = el('div', { class: 'detail-links' });
    const verdicts = el('div', { class: 'verdicts' });
    const tabs = detailTabs(frame, jwtHeader);
    const slot = el('div', { class: 'detail-extra' });
    this.detail = { meta, linkLine, verdicts, tabs, onLink };
    this.pane.replaceChildren(
      el(
        'div',
        { class: 'detail-head' },
        el('h1', { class: 'detail-title', text: detailTitle(frame) }),
        el(
          'span',
          { class: 'detail-actions' },
          actions.map((action) => el('button', { type: 'button', class: 'btn btn-small', text: action.label, onclick: action.run })),
        ),
      ),
      meta,
      linkLine,
      verdicts,
      tabs.el,
      slot,
    );
    this.updateDetail(frame, links);
    return slot;
  }

  /**
   * Redraws what an open detail says of its frame's state (meta line, links,
   * verdicts, the JWT and Transport tabs) without touching the payload or
   * the slot.
   * @param {import('./api.js').FrameMeta} frame
   * @param {FrameLink[]} links
   */
  updateDetail(frame, links) {
    if (!this.detail) return;
    const { meta, linkLine, verdicts, tabs, onLink } = this.detail;
    setChildren(
      meta,
      metaLine(frame).map((part) => {
        if (typeof part === 'string') return el('span', { text: part });
        if ('time' in part) return el('span', null, '· ', timeElement(part.time));
        return badgeOf(part);
      }),
    );
    setChildren(
      linkLine,
      links.map((link) =>
        el(
          'span',
          { class: 'detail-link' },
          el('button', { type: 'button', class: 'link', 'data-link': link.label, text: link.label, onclick: () => onLink(link) }),
          link.roundTrip ? el('span', { class: 'dim', text: ' · round trip ' + link.roundTrip }) : null,
        ),
      ),
    );
    linkLine.hidden = links.length === 0;
    tabs.update(frame);
    setChildren(verdicts, [signatureVerdict(frame), schemaVerdict(frame, tabs)]);
    verdicts.hidden = verdicts.childElementCount === 0;
  }

  /**
   * Adds a note under the tabs of the open detail.
   * @param {HTMLElement} slot
   * @param {string} text
   */
  showNote(slot, text) {
    slot.replaceChildren(el('p', { class: 'note', text }));
  }
}

// Why the signature is invalid or unchecked, as the detail and the JWT tab
// say it; null when the node gave no reason.
function signatureVerdict(frame) {
  const note = signatureNote(frame);
  if (!note) return null;
  return el(
    'div',
    { class: 'verdict verdict-signature' },
    el('span', { class: 'verdict-label', text: 'Signature' }),
    el(
      'span',
      { class: 'verdict-body' },
      badge(note.reason, note.tone),
      el('span', { class: 'verdict-meaning', text: note.meaning }),
      note.detail ? el('span', { class: 'verdict-detail', text: note.detail }) : null,
    ),
  );
}

// The schema errors, each of which finds its place in the payload when picked.
function schemaVerdict(frame, tabs) {
  const errors = schemaErrors(frame);
  if (!errors) return null;
  const list = el(
    'ul',
    { class: 'schema-errors' },
    errors.rows.map((row) =>
      el(
        'li',
        null,
        el(
          'button',
          {
            type: 'button',
            class: 'schema-error',
            'data-path': row.pointer,
            title: 'show ' + row.path + ' in the payload',
            onclick: (event) => {
              for (const other of list.querySelectorAll('.schema-error.selected')) other.classList.remove('selected');
              event.currentTarget.classList.add('selected');
              tabs.markPath(row.pointer);
            },
          },
          el('span', { class: 'se-path', text: row.path }),
          el('span', { class: 'se-keyword', text: row.keyword }),
          el('span', { class: 'se-message', text: row.message }),
        ),
      ),
    ),
  );
  return el(
    'div',
    { class: 'verdict verdict-schema' },
    el('span', { class: 'verdict-label', text: 'Schema' }),
    el(
      'span',
      { class: 'verdict-body' },
      el('span', { class: 'verdict-meaning', text: errors.heading }),
      el('span', { class: 'dim hint', text: 'pick one to find it in the payload' }),
      list,
    ),
  );
}

function frameItem(entry) {
  return el(
    'li',
    null,
    el(
      'button',
      {
        type: 'button',
        class: 'fi' + (entry.selected ? ' selected' : '') + (entry.unread ? ' unread' : ''),
        'data-id': entry.id,
      },
      el(
        'span',
        { class: 'fi-top' },
        entry.unread === null
          ? null
          : el('span', { class: entry.unread ? 'dot filled' : 'dot', title: entry.unread ? 'unread' : 'read' }),
        el('span', { class: 'fi-type', text: entry.type, title: entry.type }),
        el('span', { class: 'fi-dir', text: entry.direction }),
        isNever(entry.ts) ? null : timeElement(entry.ts, { list: true, class: 'fi-time' }),
      ),
      el('span', { class: 'fi-sub' }, el('span', { class: 'fi-who', text: entry.who }), entry.badges.map(badgeOf)),
      el('span', { class: 'fi-links' }, entry.links.map((text) => el('span', { class: 'fi-link', text }))),
    ),
  );
}

// The four tabs of the detail pane, Payload first. `update` redraws the JWT
// and Transport tabs when shown, since they reflect the frame's state;
// `markPath` shows the Payload with the value at a JSON Pointer marked.
function detailTabs(frame, jwtHeader) {
  let current = frame;
  let shown = 'Payload';
  // The pointer last marked, marked again whenever the Payload is shown.
  let marked = null;
  const body = el('pre', { class: 'code tab-body' });
  const markPayload = () => {
    const payload = payloadView(current);
    const range = marked === null || !payload.json ? null : pointerRange(payload.text, marked);
    const mark = markCode(body, range);
    if (mark) revealMark(body, mark);
  };
  const show = {
    Payload: () => {
      const payload = payloadView(current);
      body.classList.toggle('wrap', !payload.json);
      setCode(body, payload.text, payload);
      if (marked !== null) markPayload();
    },
    JWT: () => {
      clearCode(body);
      const token = el('div', { class: 'jwt-text' });
      setChildren(body, [signatureVerdict(current), el('div', { class: 'jwt-summary', text: summary(current.jwt || '') }), token]);
      setCode(token, current.jwt || '(none)', { json: false });
    },
    Header: () =>
      jwtHeader && typeof jwtHeader === 'object' ? setCode(body, pretty(jwtHeader)) : setCode(body, '(no JOSE header)', { json: false }),
    Transport: () => setCode(body, pretty(transportView(current))),
  };
  const buttons = kTabs.map((name) =>
    el('button', { type: 'button', role: 'tab', class: 'tab', 'data-tab': name, text: name, onclick: () => select(name) }),
  );
  function select(name) {
    shown = name;
    for (const button of buttons) {
      const on = button.dataset.tab === name;
      button.classList.toggle('active', on);
      button.setAttribute('aria-selected', String(on));
    }
    body.classList.toggle('wrap', name === 'JWT');
    show[name]();
  }
  select('Payload');
  return {
    el: el('div', { class: 'tabs' }, el('div', { class: 'tab-bar', role: 'tablist' }, buttons), body),
    update(frame) {
      current = { ...current, ...frame };
      if (shown === 'Transport' || shown === 'JWT') show[shown]();
    },
    /** @param {string} pointer */
    markPath(pointer) {
      marked = pointer;
      if (shown === 'Payload') markPayload();
      else select('Payload');
    },
  };
}

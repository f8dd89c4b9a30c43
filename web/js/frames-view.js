// The Inbox (received frames) and Sent views: a peer filter, the frame list
// and the detail pane with its four tabs. Received requests get a reply form
// (reply.js). The wording of entries and the detail is worked out by the
// exported pure functions, so Node's test runner checks it without a page.

import * as api from './api.js';
import { summary } from './jwt.js';
import { el, pretty } from './util.js';
import { initReply } from './reply.js';
import {
  $,
  badge,
  peerLabel,
  pickItem,
  setBadge,
  setChildren,
  setCode,
  setCount,
  setFrameCount,
  shortTime,
  stamp,
  verificationBadge,
} from './view.js';

/** @typedef {'received'|'sent'} Direction */
/** @typedef {{text: string, tone: import('./view.js').Tone}} BadgeSpec */

/**
 * @typedef {Object} PeerEntry one entry of the peer filter list
 * @property {string} address   the filter it sets; empty for "any"
 * @property {string} label
 * @property {string} sub
 * @property {string} count
 * @property {boolean} selected
 *
 * @typedef {Object} FrameEntry what a frame list entry shows
 * @property {boolean|null} unread  null where no dot is shown (sent frames)
 * @property {string} type
 * @property {string} direction
 * @property {string} time
 * @property {string} who
 * @property {BadgeSpec[]} badges
 * @property {string[]} links
 */

const kPrefix = { received: 'inbox', sent: 'sent' };

/**
 * "1 frame", "2 frames".
 * @param {number} count
 * @param {string} word
 * @returns {string}
 */
export function counted(count, word) {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

/**
 * The total badge of a frame list.
 * @param {number} count
 * @param {boolean} filtered
 * @returns {string}
 */
export function totalText(count, filtered) {
  return counted(count, 'frame') + (filtered ? ' (filtered)' : '');
}

/**
 * The peer filter list: "any", then one entry per peer statistic.
 * @param {import('./api.js').PeerStat[]} stats
 * @param {string} filter the address filtered to, or empty
 * @returns {PeerEntry[]}
 */
export function peerEntries(stats, filter) {
  const all = stats.reduce((sum, s) => sum + s.count, 0);
  return [
    { address: '', label: 'any', sub: counted(stats.length, 'peer'), count: String(all), selected: !filter },
    ...stats.map((s) => ({
      address: s.address,
      label: s.name || s.address,
      sub: s.name ? s.address : s.node_id || 'unknown node',
      count: s.unread ? `${s.count} · ${s.unread} new` : String(s.count),
      selected: s.address === filter,
    })),
  ];
}

/**
 * The peer filter's badge: "any", or the filtered peer's name, else its address.
 * @param {import('./api.js').PeerStat[]} stats
 * @param {string} filter
 * @returns {string}
 */
export function filterBadgeText(stats, filter) {
  if (!filter) return 'any';
  const stat = stats.find((s) => s.address === filter);
  return (stat && stat.name) || filter;
}

/**
 * What a frame's entry in the list shows.
 * @param {import('./api.js').FrameMeta} frame
 * @returns {FrameEntry}
 */
export function frameEntry(frame) {
  const received = frame.direction === 'received';
  const badges = [verificationBadge(frame.verification)];
  const transport = frame.transport;
  if (transport && transport.error) badges.push({ text: 'send failed', tone: 'bad' });
  if (transport && transport.status >= 200 && transport.status <= 299) {
    badges.push({ text: String(transport.status), tone: 'ok' });
  }
  const links = [];
  if (frame.answered_by) links.push('↳ answered');
  else if (!received && frame.record_direction === 'request') links.push('↳ awaiting response');
  if (frame.in_reply_to) links.push('↳ answers an earlier request');
  return {
    unread: received ? Boolean(frame.unread) : null,
    type: frame.record_type || '(unreadable)',
    direction: frame.record_direction || '',
    time: shortTime(frame.ts),
    who: (received ? 'from ' : 'to ') + peerLabel(frame.peer),
    badges,
    links,
  };
}

/**
 * The detail pane's title: "ping_request", or "unreadable frame".
 * @param {import('./api.js').FrameMeta} frame
 * @returns {string}
 */
export function detailTitle(frame) {
  const type = frame.record_type || 'unreadable frame';
  return frame.record_direction ? `${type}_${frame.record_direction}` : type;
}

/**
 * The detail pane's meta line, as texts and badges in order.
 * @param {import('./api.js').FrameMeta} frame
 * @returns {Array<string | BadgeSpec>}
 */
export function metaLine(frame) {
  const received = frame.direction === 'received';
  const party = (received ? frame.origin : frame.target) || peerLabel(frame.peer);
  const parts = [
    (received ? 'from ' : 'to ') + party,
    '· via ' + (frame.peer?.address || ''),
    '· ' + stamp(frame.ts),
    verificationBadge(frame.verification),
  ];
  if (frame.peer?.address_source === 'inferred') {
    parts.push('address inferred from the connection — the sender advertised none');
  }
  const transport = frame.transport;
  if (transport && transport.error) parts.push({ text: transport.error, tone: 'bad' });
  else if (transport) parts.push({ text: `${transport.status} accepted`, tone: 'ok' });
  return parts;
}

/**
 * The Transport tab's object: the three link fields are null when absent.
 * @param {import('./api.js').FrameMeta} frame
 * @returns {object}
 */
export function transportView(frame) {
  return {
    id: frame.id,
    direction: frame.direction,
    peer: frame.peer,
    verification: frame.verification,
    transport: frame.transport ?? null,
    in_reply_to: frame.in_reply_to ?? null,
    answered_by: frame.answered_by ?? null,
  };
}

/**
 * The Payload tab's text, and whether it is JSON. A body that was no JSON is
 * shown as it came, uncoloured.
 * @param {import('./api.js').Frame} frame
 * @returns {{text: string, json: boolean}}
 */
export function payloadView(frame) {
  if (frame.payload === null && typeof frame.payload_raw === 'string') return { text: frame.payload_raw, json: false };
  return { text: pretty(frame.payload ?? null), json: true };
}

/**
 * The note under a received response.
 * @param {import('./api.js').FrameMeta} frame
 * @returns {string}
 */
export function responseNote(frame) {
  return frame.in_reply_to
    ? 'This response answers a request you sent — see the Sent view for the pair.'
    : 'Unmatched response: no sent request carries this reference.';
}

const badgeOf = (spec) => badge(spec.text, spec.tone);

/**
 * Wires the Inbox and Sent views to the console state.
 * @param {object} state the console state (peerFilter, selected, frameCache, reply, drafts)
 * @param {{toast: (message: string) => void}} chrome
 * @returns {{refresh: (direction: Direction) => Promise<void>}}
 */
export function initFrameViews(state, { toast }) {
  /** The last list's peer statistics, per direction, for the filter badge. */
  const peerStats = { received: [], sent: [] };

  const reply = initReply(state, {
    toast,
    reopen: (id) => openFrame('received', id),
    refreshInbox: () => refresh('received').catch(() => {}),
  });

  async function refresh(direction) {
    const filter = state.peerFilter[direction];
    const list = await api.frames(direction, filter);
    // A filter chosen while this fetch ran has its own fetch under way.
    if (state.peerFilter[direction] !== filter) return;
    state.frameCache[direction] = list.frames;
    peerStats[direction] = list.peers;
    setCount('inbox-count', list.unread);
    setFrameCount(list.total);
    if (direction === 'sent' && !filter) setCount('sent-count', list.frames.length);
    drawPeers(direction);
    drawList(direction);
  }

  function setFilter(direction, address) {
    state.peerFilter[direction] = address;
    drawPeers(direction);
    refresh(direction).catch((err) => toast(err.message));
  }

  function drawPeers(direction) {
    const prefix = kPrefix[direction];
    const filter = state.peerFilter[direction];
    const stats = peerStats[direction];
    setBadge($(prefix + '-peer-badge'), filterBadgeText(stats, filter), filter ? 'warn' : '');
    setChildren(
      $(prefix + '-peers'),
      peerEntries(stats, filter).map((entry) =>
        pickItem(
          {
            kind: 'pf',
            selected: entry.selected,
            data: { 'data-address': entry.address },
            onclick: () => setFilter(direction, entry.address),
          },
          el(
            'span',
            { class: 'pf-who' },
            el('span', { class: 'pf-label', text: entry.label }),
            el('span', { class: 'pf-sub', text: entry.sub }),
          ),
          el('span', { class: 'pf-count', text: entry.count }),
        ),
      ),
    );
  }

  function drawList(direction) {
    const prefix = kPrefix[direction];
    const frames = state.frameCache[direction];
    const filtered = Boolean(state.peerFilter[direction]);
    $(prefix + '-total').textContent = totalText(frames.length, filtered);
    const list = $(prefix + '-list');
    if (frames.length === 0) {
      list.replaceChildren(
        el('li', { class: 'placeholder', text: filtered ? 'no frames for this peer' : 'no frames yet' }),
      );
      return;
    }
    setChildren(list, frames.map((frame) => frameItem(direction, frame)));
  }

  function frameItem(direction, frame) {
    const entry = frameEntry(frame);
    const selected = state.selected[direction] === frame.id;
    return el(
      'li',
      null,
      el(
        'button',
        {
          type: 'button',
          class: 'fi' + (selected ? ' selected' : '') + (entry.unread ? ' unread' : ''),
          'data-id': frame.id,
          onclick: () => openFrame(direction, frame.id),
        },
        el(
          'span',
          { class: 'fi-top' },
          entry.unread === null
            ? null
            : el('span', { class: entry.unread ? 'dot filled' : 'dot', title: entry.unread ? 'unread' : 'read' }),
          el('span', { class: 'fi-type', text: entry.type }),
          el('span', { class: 'fi-dir', text: entry.direction }),
          el('span', { class: 'fi-time', text: entry.time }),
        ),
        el(
          'span',
          { class: 'fi-sub' },
          el('span', { class: 'fi-who', text: entry.who }),
          entry.badges.map(badgeOf),
        ),
        entry.links.map((text) => el('span', { class: 'fi-link', text })),
      ),
    );
  }

  /** Opens a frame in its view's detail pane. */
  async function openFrame(direction, id) {
    if (direction === 'received') reply.stash();
    state.selected[direction] = id;
    drawList(direction);
    const pane = $(kPrefix[direction] + '-detail');
    pane.replaceChildren(el('div', { class: 'placeholder', text: 'Loading…' }));
    let detail;
    try {
      detail = await api.frame(id);
    } catch (err) {
      if (state.selected[direction] === id) pane.replaceChildren(el('div', { class: 'error-box', text: err.message }));
      return;
    }
    // Another frame was opened while this one loaded: that one paints.
    if (state.selected[direction] !== id) return;
    const frame = detail.frame;
    if (direction === 'received' && frame.unread) {
      await api.markRead(id).catch(() => {});
      frame.unread = false;
    }
    if (state.selected[direction] !== id) return;
    refresh(direction).catch(() => {});

    const reverify =
      direction === 'received'
        ? el('button', { type: 'button', class: 'btn btn-small', text: 'Re-verify', onclick: () => reverifyFrame(id) })
        : null;
    pane.replaceChildren(
      el('div', { class: 'detail-head' }, el('h1', { class: 'detail-title', text: detailTitle(frame) }), reverify),
      el('div', { class: 'detail-meta' }, metaLine(frame).map((part) => (typeof part === 'string' ? el('span', { text: part }) : badgeOf(part)))),
      tabs(frame, detail.jwt_header),
    );
    if (direction !== 'received') return;
    if (frame.record_direction === 'request' && detail.reply_schema) {
      const host = el('section', { class: 'reply' });
      pane.append(host);
      await reply.open(frame, detail.reply_schema, host);
    } else if (frame.record_direction === 'response') {
      pane.append(el('p', { class: 'note', text: responseNote(frame) }));
    }
  }

  async function reverifyFrame(id) {
    try {
      const answer = await api.verifyFrame(id, '');
      toast(answer.detail);
      await openFrame('received', id);
    } catch (err) {
      toast(err.message);
    }
  }

  $('mark-read').addEventListener('click', async () => {
    try {
      await api.markAllRead();
      await refresh('received');
      toast('all marked read');
    } catch (err) {
      toast(err.message);
    }
  });

  return { refresh };
}

const kTabs = ['Payload', 'JWT', 'Header', 'Transport'];

// The four tabs of the detail pane, Payload first.
function tabs(frame, jwtHeader) {
  const body = el('pre', { class: 'code tab-body' });
  const show = {
    Payload: () => {
      const payload = payloadView(frame);
      body.classList.toggle('wrap', !payload.json);
      setCode(body, payload.text, payload);
    },
    JWT: () => {
      const token = el('div', { class: 'jwt-text' });
      body.replaceChildren(el('div', { class: 'jwt-summary', text: summary(frame.jwt || '') }), token);
      setCode(token, frame.jwt || '(none)', { json: false });
    },
    Header: () =>
      jwtHeader && typeof jwtHeader === 'object' ? setCode(body, pretty(jwtHeader)) : body.replaceChildren('(no JOSE header)'),
    Transport: () => setCode(body, pretty(transportView(frame))),
  };
  const buttons = kTabs.map((name) =>
    el('button', { type: 'button', role: 'tab', class: 'tab', 'data-tab': name, text: name, onclick: () => select(name) }),
  );
  function select(name) {
    for (const button of buttons) {
      const on = button.dataset.tab === name;
      button.classList.toggle('active', on);
      button.setAttribute('aria-selected', String(on));
    }
    body.classList.toggle('wrap', name === 'JWT');
    show[name]();
  }
  select('Payload');
  return el('div', { class: 'tabs' }, el('div', { class: 'tab-bar', role: 'tablist' }, buttons), body);
}

// SPDX-License-Identifier: Apache-2.0

// The Log view's page: the filters, one line per frame (those in view are
// drawn), and where the log lives. The only code that touches these
// elements. A line opens its frame in the Inbox or Sent view.

import { logPathText } from './log-model.js';
import { $, el, onEntry, setChildren, timeElement } from './view-helpers.js';
import { VirtualList } from './virtual-list.js';

/** @typedef {import('./log-model.js').LogFilters} LogFilters */
/** @typedef {import('./log-model.js').LogLine} LogLine */

export class LogView {
  constructor() {
    this.direction = /** @type {HTMLSelectElement} */ ($('log-dir'));
    this.peer = /** @type {HTMLSelectElement} */ ($('log-peer'));
    this.search = /** @type {HTMLInputElement} */ ($('log-search'));
    this.lines = $('log-lines');
    /** @type {VirtualList | null} */
    this.rows = null;
  }

  /**
   * The lines in view are drawn, each from its LogLine.
   * @param {(index: number) => LogLine | null} lineAt  a line, null while its frame is not read
   * @param {(from: number, to: number) => void} onRange  the lines in view, [from, to), changed
   */
  bindRows(lineAt, onRange) {
    this.rows = new VirtualList(this.lines, {
      row: (index) => {
        const line = lineAt(index);
        return line && { key: JSON.stringify(line), build: () => lineItem(line) };
      },
      onRange,
      focusable: '.log-line',
      rowTag: 'div',
      emptyClass: 'log-line empty',
    });
  }

  /** @param {(typing: boolean) => void} handler a filter changed; typing: in the search box */
  bindFilters(handler) {
    this.direction.addEventListener('change', () => handler(false));
    this.peer.addEventListener('change', () => handler(false));
    this.search.addEventListener('input', () => handler(true));
  }

  /** @param {() => void} handler */
  bindRefresh(handler) {
    $('log-refresh').addEventListener('click', handler);
  }

  /** @param {(id: string, direction: 'sent'|'received') => void} handler a line was picked */
  bindOpen(handler) {
    onEntry(this.lines, 'click', '.log-line[data-id]', (line) =>
      handler(line.dataset.id, /** @type {'sent'|'received'} */ (line.dataset.direction)),
    );
  }

  /** @returns {LogFilters} */
  filters() {
    return { direction: this.direction.value, peer: this.peer.value, search: this.search.value };
  }

  /**
   * Offers "all peers" and each address; the choice made stays when its
   * peer is still listed.
   * @param {string[]} addresses
   */
  showPeerChoices(addresses) {
    const chosen = this.peer.value;
    setChildren(this.peer, [
      el('option', { value: '', text: 'all peers' }),
      ...addresses.map((address) => el('option', { value: address, text: address })),
    ]);
    this.peer.value = chosen;
    if (this.peer.value !== chosen) this.peer.value = '';
  }

  /**
   * The log: `count` lines, of which those in view are drawn, every one by
   * lineItem and only there.
   * @param {number} count
   * @param {string} countText
   */
  showLines(count, countText) {
    $('log-count').textContent = countText;
    this.rows.setCount(count, 'no matching frames');
  }

  /** Draws the lines in view again, where they changed. */
  redrawLines() {
    this.rows.render();
  }

  /**
   * `added` lines joined at the top; what is in view stays there.
   * @param {number} added
   */
  linesAdded(added) {
    this.rows.shift(added);
  }

  /** The log was read afresh: it shows from its top. */
  linesReset() {
    this.rows.toTop();
  }

  /** @param {boolean} busy a new list is being read */
  showBusy(busy) {
    this.lines.toggleAttribute('aria-busy', busy);
  }

  /** @param {string} path the frame log's file */
  showPath(path) {
    $('log-path').textContent = logPathText(path);
  }
}

/**
 * @param {LogLine} line
 * @returns {HTMLElement}
 */
function lineItem(line) {
  return el(
    'button',
    { type: 'button', class: 'log-line ' + line.dir.toLowerCase(), 'data-id': line.id, 'data-direction': line.direction, title: 'open this frame' },
    timeElement(line.ts, { class: 'll-when' }),
    el('span', { class: 'll-dir', text: line.dir }),
    el('span', { class: 'll-peer', text: line.peer }),
    el('span', { class: 'll-what', text: line.what }),
    el('span', { class: 'll-state' + (line.tone ? ' ' + line.tone : ''), text: line.state }),
  );
}

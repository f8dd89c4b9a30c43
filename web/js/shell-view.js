// SPDX-License-Identifier: Apache-2.0

// The page's chrome around the views: header, rail, view switching, the
// live-stream indicator, counts, the toast, copy buttons and the keys that
// work anywhere. The only code that touches these elements.

import { liveText } from './shell-model.js';
import { $, copyText, el, flash } from './view-helpers.js';

/** @typedef {import('./shell-model.js').ViewName} ViewName */
/** @typedef {import('./shell-model.js').LiveState} LiveState */

// The filter box that "/" focuses in each view that has one.
const kFilters = { compose: 'ep-filter', inbox: 'inbox-search', sent: 'sent-search', log: 'log-search' };

export class ShellView {
  constructor() {
    this.rail = /** @type {NodeListOf<HTMLButtonElement>} */ (document.querySelectorAll('.rail [data-view]'));
    this.views = /** @type {NodeListOf<HTMLElement>} */ (document.querySelectorAll('.view'));
    this.toastBox = $('toast');
    this.toastTimer = null;
    /** @type {ViewName} */
    this.active = 'compose';
    // The copy buttons and the "/" key work from the page alone.
    this.bindCopyButtons();
    this.bindFilterKey();
  }

  /**
   * Calls `handler` with the view name of the rail button clicked.
   * @param {(view: ViewName) => void} handler
   */
  bindRail(handler) {
    for (const button of this.rail) {
      button.addEventListener('click', () => handler(/** @type {ViewName} */ (button.dataset.view)));
    }
  }

  /** Every element with `data-copy` copies the text of the element with that id. */
  bindCopyButtons() {
    for (const button of /** @type {NodeListOf<HTMLButtonElement>} */ (document.querySelectorAll('[data-copy]'))) {
      button.addEventListener('click', async () => {
        const source = $(button.dataset.copy);
        if (source && (await copyText(source.textContent))) flash(button);
      });
    }
  }

  /** "/" outside a text field focuses the current view's filter. */
  bindFilterKey() {
    document.addEventListener('keydown', (event) => {
      if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey) return;
      const target = /** @type {HTMLElement} */ (event.target);
      if (target.closest('input, textarea, select, [contenteditable="true"]')) return;
      const filter = kFilters[this.active] && /** @type {HTMLInputElement | null} */ ($(kFilters[this.active]));
      if (!filter) return;
      event.preventDefault();
      filter.focus();
      filter.select();
    });
  }

  /**
   * Marks the rail button of `view` active and shows only that view's section.
   * @param {ViewName} view
   */
  showView(view) {
    this.active = view;
    for (const button of this.rail) {
      const on = button.dataset.view === view;
      button.classList.toggle('active', on);
      if (on) button.setAttribute('aria-current', 'page');
      else button.removeAttribute('aria-current');
    }
    for (const section of this.views) section.hidden = section.id !== 'view-' + view;
  }

  /** @param {{node: string, port: string, key: string}} header */
  showHeader({ node, port, key }) {
    $('hdr-node').textContent = node;
    $('hdr-port').textContent = port;
    $('hdr-key').textContent = key;
  }

  /** @param {number} frames */
  showFrameCount(frames) {
    $('rail-foot').textContent = 'frames ' + frames;
  }

  /**
   * Sets a rail count pill; hidden at zero.
   * @param {'inbox-count'|'sent-count'} id
   * @param {number} count
   */
  showCount(id, count) {
    const pill = $(id);
    pill.textContent = String(count);
    pill.hidden = !count;
  }

  /** @param {LiveState} state */
  showLive(state) {
    const shown = liveText(state);
    const indicator = $('conn-state');
    indicator.textContent = shown.text;
    indicator.title = shown.title;
    indicator.classList.toggle('off', shown.tone === 'off');
  }

  /**
   * Shows `message` in the header for 2.2 s; a new toast restarts the timer.
   * The header holds no control, so a toast never covers the one that caused it.
   * @param {string} message
   */
  toast(message) {
    this.toastBox.textContent = message;
    this.toastBox.classList.add('show');
    clearTimeout(this.toastTimer);
    this.toastTimer = setTimeout(() => this.toastBox.classList.remove('show'), 2200);
  }

  /**
   * Puts an error box at the top of the page (the node could not be reached).
   * @param {string} message
   */
  showFatal(message) {
    document.querySelector('main').before(
      el('div', { class: 'error-box fatal', role: 'alert', text: 'Could not reach the node: ' + message }),
    );
  }
}

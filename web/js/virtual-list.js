// SPDX-License-Identifier: Apache-2.0

// A list that draws only the rows in view, however many rows it has: the
// Inbox, Sent and the Log hold tens of thousands of frames. Which rows are
// in view is worked out by listWindow, which is pure and checked under Node.

import { el, onEntry } from './view-helpers.js';

// The tallest list the browser lays out reliably (its limit is about 33.5
// million pixels); a longer one is scrolled in proportion.
const kMaxListHeight = 16_000_000;

/**
 * @typedef {Object} ListWindow which rows of a long list are drawn, and where
 * @property {number} first   the first row drawn
 * @property {number} last    the last row drawn (first - 1 when none)
 * @property {number} height  the list's scrolling height
 * @property {(index: number) => number} top  where a row is laid out
 * @property {(index: number) => number} scrollFor  the scroll position that puts a row at the top
 */

/**
 * The rows of a list of `count` rows of `rowHeight` in view at `scrollTop`,
 * with `overscan` more either side. Past `maxHeight`, the scroll bar covers
 * the rows in proportion and rows are laid out from the one at the top of
 * the view.
 * @param {{scrollTop: number, viewHeight: number, count: number, rowHeight: number, overscan?: number, maxHeight?: number}} list
 * @returns {ListWindow}
 */
export function listWindow({ scrollTop, viewHeight, count, rowHeight, overscan = 8, maxHeight = kMaxListHeight }) {
  const full = count * rowHeight;
  const height = Math.min(full, maxHeight);
  const scale = full > maxHeight && height > viewHeight ? (full - viewHeight) / (height - viewHeight) : 1;
  const virtualTop = scrollTop * scale;
  const first = Math.max(0, Math.floor(virtualTop / rowHeight) - overscan);
  const last = Math.min(count - 1, Math.ceil((virtualTop + viewHeight) / rowHeight) + overscan);
  return {
    first,
    last,
    height,
    top: (index) => scrollTop + index * rowHeight - virtualTop,
    scrollFor: (index) => (index * rowHeight) / scale,
  };
}

/**
 * @typedef {Object} VirtualRow what a VirtualList draws for one row
 * @property {string} key  the same key, the same row: an element drawn for it is kept
 * @property {() => HTMLElement} build
 *
 * @typedef {Object} VirtualListOptions
 * @property {(index: number) => VirtualRow | null} row  a row, or null while it is not known
 * @property {(from: number, to: number) => void} onRange  the rows drawn, [from, to); rows not known are asked for here
 * @property {string} focusable   the selector of a row's focusable element
 * @property {'li'|'div'} rowTag  the tag of the elements that stand in for rows not known yet, and for none
 * @property {string} [emptyClass]  the class of what an empty list says ("placeholder")
 * @property {boolean} [pickOnMove]  arrow keys click the row they move to
 */

/**
 * A list that draws only the rows in view, and a few either side, however
 * many rows it has: its cost follows the window, not the list. Every row is
 * one height, the list's CSS variable --row-height. ↑ ↓ Page Up, Page Down,
 * Home and End move through all of its rows, drawn or not; the focus stays
 * on its row while rows are drawn and dropped around it.
 */
export class VirtualList {
  /**
   * @param {HTMLElement} box  the scrolling element; the rows are its children
   * @param {VirtualListOptions} options
   */
  constructor(box, options) {
    this.box = box;
    this.options = options;
    this.count = 0;
    this.empty = null;
    /** @type {Map<number, {el: HTMLElement, key: string}>} */
    this.drawn = new Map();
    // The row the keyboard is on, drawn or not, and whether moving there
    // still waits to click it.
    this.focusIndex = -1;
    this.pickPending = false;
    this.scheduled = false;
    // The geometry is read when the browser has laid the list out anyway
    // (on scroll and resize), never while drawing, which only writes.
    this.scrollTop = 0;
    this.viewHeight = 0;
    this.height = 20;
    // The list moves to scrollTop at the next draw (rows joined above, a key
    // moved past the edge).
    this.scrollWanted = false;
    // Gives the list its full scrolling height.
    this.sizer = el(options.rowTag, { class: 'vlist-sizer', 'aria-hidden': 'true' });
    box.classList.add('vlist');
    box.tabIndex = -1;
    box.replaceChildren(this.sizer);
    box.addEventListener('scroll', () => {
      if (this.viewHeight > 0) this.scrollTop = box.scrollTop;
      this.schedule();
    }, { passive: true });
    box.addEventListener('keydown', (event) => this.onKey(event));
    onEntry(box, 'focusin', '[data-index]', (row) => {
      this.focusIndex = Number(row.dataset.index);
    });
    new ResizeObserver(() => {
      this.viewHeight = box.clientHeight;
      this.height = parseFloat(getComputedStyle(box).getPropertyValue('--row-height')) || 20;
      // A list that was hidden lost its scroll position with its layout.
      if (this.viewHeight > 0 && box.scrollTop !== this.scrollTop) box.scrollTop = this.scrollTop;
      this.render();
    }).observe(box);
  }

  /**
   * Sets how many rows there are and draws them; with none, `emptyText`
   * stands in the list.
   * @param {number} count
   * @param {string} [emptyText]
   */
  setCount(count, emptyText = '') {
    this.count = count;
    if (count === 0) {
      this.clear();
      this.empty = el(this.options.rowTag, { class: this.options.emptyClass || 'placeholder', text: emptyText });
      this.box.replaceChildren(this.sizer, this.empty);
      this.sizer.style.height = '0px';
    } else if (this.empty) {
      this.empty.remove();
      this.empty = null;
    }
    this.render();
  }

  /**
   * `added` rows joined at the top: what is in view stays in view, unless
   * the list is scrolled to its top, where the new rows show.
   * @param {number} added
   */
  shift(added) {
    if (added <= 0) return;
    this.drawn = new Map([...this.drawn].map(([index, row]) => [index + added, row]));
    if (this.focusIndex >= 0) this.focusIndex += added;
    if (this.scrollTop > 0) {
      const view = this.window();
      this.scrollTop = Math.round(this.scrollTop + view.scrollFor(added) - view.scrollFor(0));
      this.scrollWanted = true;
    }
  }

  /** Scrolls to the first row; the rows are a new list. */
  toTop() {
    this.scrollTop = 0;
    this.scrollWanted = true;
    this.focusIndex = -1;
  }

  /** Draws the rows in view on the next animation frame. */
  schedule() {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => this.render());
  }

  window() {
    return listWindow({ scrollTop: this.scrollTop, viewHeight: this.viewHeight, count: this.count, rowHeight: this.height });
  }

  /** Draws the rows in view now, keeping those whose key did not change. */
  render() {
    this.scheduled = false;
    const box = this.box;
    if (this.viewHeight === 0 || this.count === 0) return;
    const view = this.window();
    const focused = document.activeElement;
    const hadFocus = focused !== null && (focused === box || box.contains(focused));
    const sized = `${view.height}px`;
    if (this.sizer.style.height !== sized) this.sizer.style.height = sized;

    const next = new Map();
    for (let index = view.first; index <= view.last; index++) {
      const spec = this.options.row(index);
      const key = spec ? spec.key : '';
      let row = this.drawn.get(index);
      if (!row || row.key !== key) {
        const built = spec ? spec.build() : el(this.options.rowTag, { class: 'row-loading', tabindex: '-1' });
        row = { el: built, key };
      }
      row.el.dataset.index = String(index);
      const top = `${view.top(index)}px`;
      if (row.el.style.top !== top) row.el.style.top = top;
      next.set(index, row);
    }
    for (const [index, row] of this.drawn) if (next.get(index) !== row) row.el.remove();
    this.drawn = next;
    let previous = this.sizer;
    for (const { el: element } of next.values()) {
      if (previous.nextSibling !== element) previous.after(element);
      previous = element;
    }
    // Set after the rows, when the list is tall enough to take it.
    if (this.scrollWanted) {
      this.scrollWanted = false;
      box.scrollTop = this.scrollTop;
    }
    if (hadFocus) this.restoreFocus();
    this.options.onRange(view.first, view.last + 1);
  }

  // The row that had the focus keeps it when it was drawn anew; one that
  // left the window hands it to the list until it is back.
  restoreFocus() {
    if (this.focusIndex < 0) return;
    const row = this.drawn.get(this.focusIndex);
    const target = row && (row.key ? this.focusableIn(row.el) : row.el);
    if (!target) {
      if (document.activeElement !== this.box) this.box.focus({ preventScroll: true });
      return;
    }
    if (document.activeElement !== target) target.focus({ preventScroll: true });
    if (this.pickPending && row.key) {
      this.pickPending = false;
      target.click();
    }
  }

  focusableIn(element) {
    return element.matches(this.options.focusable) ? element : element.querySelector(this.options.focusable);
  }

  /**
   * Scrolls so that the row is in view.
   * @param {number} index
   */
  scrollToIndex(index) {
    const view = this.window();
    const top = view.top(index) - this.scrollTop;
    if (top < 0) this.scrollTop = Math.max(0, view.scrollFor(index));
    else if (top + this.height > this.viewHeight) this.scrollTop = Math.max(0, view.scrollFor(index) - (this.viewHeight - this.height));
    else return;
    this.scrollWanted = true;
  }

  onKey(event) {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const perView = Math.max(1, Math.floor(this.viewHeight / this.height) - 1);
    const steps = { ArrowDown: 1, ArrowUp: -1, PageDown: perView, PageUp: -perView };
    const at = this.focusIndex;
    let next;
    if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = this.count - 1;
    else if (event.key in steps) next = at < 0 ? 0 : at + steps[event.key];
    else return;
    event.preventDefault();
    next = Math.max(0, Math.min(this.count - 1, next));
    if (next === at || this.count === 0) return;
    this.focusIndex = next;
    this.pickPending = Boolean(this.options.pickOnMove);
    this.scrollToIndex(next);
    this.render();
  }

  clear() {
    for (const { el: element } of this.drawn.values()) element.remove();
    this.drawn.clear();
  }
}

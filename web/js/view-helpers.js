// Helpers that every view module builds its part of the page with: lookup,
// lists of any length, badges, error boxes, times with their UTC tooltip,
// keyboard movement through lists, and the display of long JSON text.
// Only view modules call these; the pure parts are exported for the tests.

import { el } from './util.js';
import { listStamp, localStamp, utcStamp } from './format.js';
import { jsonPieces } from './json-text.js';

/**
 * The element with id `id`.
 * @param {string} id
 * @returns {HTMLElement}
 */
export const $ = (id) => document.getElementById(id);

/**
 * Replaces the children of `node` with `children`, however many there are.
 * Spreading a list into replaceChildren passes each entry as an argument,
 * which overflows the call stack past some tens of thousands.
 * @param {Element} node
 * @param {Iterable<Node | string | null | undefined>} children
 */
export function setChildren(node, children) {
  const fragment = document.createDocumentFragment();
  for (const child of children) if (child !== null && child !== undefined) fragment.append(child);
  node.replaceChildren(fragment);
}

/**
 * A small outlined label.
 * @param {string} text
 * @param {import('./format.js').Tone} [tone]
 * @param {string} [title] what it means, on hover
 * @returns {HTMLElement}
 */
export function badge(text, tone = '', title = undefined) {
  return el('span', { class: tone ? 'badge ' + tone : 'badge', text, title });
}

/**
 * Sets an existing badge's text and tone.
 * @param {HTMLElement} node
 * @param {string} text
 * @param {import('./format.js').Tone} [tone]
 */
export function setBadge(node, text, tone = '') {
  node.textContent = text;
  node.className = tone ? 'badge ' + tone : 'badge';
}

/**
 * An error box: a bold first line and the message under it.
 * @param {string} title
 * @param {string} message
 * @returns {HTMLElement}
 */
export function errorBox(title, message) {
  return el('div', { class: 'error-box' }, el('strong', { text: title }), el('div', { text: message }));
}

/**
 * A time as the console shows it, with the same time in UTC on hover.
 * @param {string} ts
 * @param {{list?: boolean, class?: string}} [options] list: leave out today's date
 * @returns {HTMLElement}
 */
export function timeElement(ts, { list = false, class: className = 'time' } = {}) {
  return el('time', { class: className, datetime: ts, title: utcStamp(ts), text: list ? listStamp(ts) : localStamp(ts) });
}

/**
 * One entry of a pick list: a list item holding a button whose class is
 * `kind`, plus "selected" while it is the current choice.
 * @param {{kind: string, selected: boolean, data: Record<string, string>, title?: string, onclick: () => void}} options
 * @param {...(Node|null)} children
 * @returns {HTMLElement}
 */
export function pickItem({ kind, selected, data, title, onclick }, ...children) {
  return el(
    'li',
    null,
    el('button', { type: 'button', class: selected ? kind + ' selected' : kind, title, ...data, onclick }, children),
  );
}

/**
 * Calls `handler` with the entry of `container` (the element matching
 * `selector` at or above the event's target) in which an event of `type`
 * happened; events outside every entry are passed over. One listener
 * serves all entries, however often they are drawn anew.
 * @template {keyof HTMLElementEventMap} K
 * @param {HTMLElement} container
 * @param {K} type
 * @param {string} selector
 * @param {(entry: HTMLElement, event: HTMLElementEventMap[K]) => void} handler
 */
export function onEntry(container, type, selector, handler) {
  container.addEventListener(type, (event) => {
    const entry = /** @type {HTMLElement | null} */ (/** @type {Element} */ (event.target).closest(selector));
    if (entry && container.contains(entry)) handler(entry, event);
  });
}

/**
 * Arrow keys move through the entries of `list` that match `selector`:
 * ↓ and ↑ focus the next or previous one and pick it, as a click would.
 * @param {HTMLElement} list
 * @param {string} selector the focusable entries
 */
export function bindListKeys(list, selector) {
  list.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const entries = Array.from(/** @type {NodeListOf<HTMLElement>} */ (list.querySelectorAll(selector)));
    const at = entries.indexOf(/** @type {HTMLElement} */ (event.target));
    if (at < 0) return;
    event.preventDefault();
    const next = entries[at + (event.key === 'ArrowDown' ? 1 : -1)];
    if (!next) return;
    next.focus();
    next.click();
  });
}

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

/**
 * Whether a key press asks to send: Ctrl+Enter, or ⌘+Enter on a Mac.
 * @param {KeyboardEvent} event
 * @returns {boolean}
 */
export function isSendKey(event) {
  return event.key === 'Enter' && (event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey;
}

/**
 * Redraws a list with `children` and gives the focus back to the entry that
 * had it, found by its `data-` key, so that moving through a list with the
 * keyboard survives the list being redrawn under it.
 * @param {HTMLElement} list
 * @param {Iterable<Node | string | null | undefined>} children
 * @param {string} key the dataset name that identifies an entry, e.g. "id"
 */
export function setEntries(list, children, key) {
  const focused = /** @type {HTMLElement | null} */ (document.activeElement);
  const had = focused && list.contains(focused) ? focused.dataset[key] : undefined;
  setChildren(list, children);
  if (had === undefined) return;
  for (const entry of list.querySelectorAll(`[data-${key.replace(/[A-Z]/g, (c) => '-' + c.toLowerCase())}]`)) {
    if (/** @type {HTMLElement} */ (entry).dataset[key] === had) {
      /** @type {HTMLElement} */ (entry).focus({ preventScroll: true });
      return;
    }
  }
}

/**
 * The send bar of Compose and of a reply: where to, the button, and how
 * the last send went.
 */
export class SendBar {
  /**
   * @param {HTMLInputElement} targetBox
   * @param {HTMLButtonElement} button
   * @param {HTMLElement} status
   */
  constructor(targetBox, button, status) {
    this.targetBox = targetBox;
    this.button = button;
    this.status = status;
  }

  /**
   * Calls `handler` on the button, and on Ctrl+Enter (⌘+Enter) anywhere in
   * `scope` while the button is enabled.
   * @param {() => void} handler
   * @param {HTMLElement} scope
   */
  bindSend(handler, scope) {
    this.button.addEventListener('click', handler);
    scope.addEventListener('keydown', (event) => {
      if (!isSendKey(event)) return;
      event.preventDefault();
      if (!this.button.disabled) handler();
    });
  }

  /** @returns {string} the target as typed, trimmed */
  target() {
    return this.targetBox.value.trim();
  }

  /** @param {string} address */
  setTarget(address) {
    this.targetBox.value = address;
  }

  /**
   * @param {string} text
   * @param {import('./format.js').Tone} [tone]
   */
  showStatus(text, tone = '') {
    this.status.textContent = text;
    this.status.className = 'send-status' + (tone ? ' ' + tone : '');
  }

  /** @param {boolean} sending */
  setSending(sending) {
    this.button.disabled = sending;
  }
}

// Long text is shown in blocks that the browser lays out only near the
// viewport (content-visibility in the style sheet), so a 1 MiB payload of
// half a million lines costs about what its first screen costs. A line too
// long to lay out in one go is cut into pieces of its own.
const kBlockLines = 400;
const kBlockChars = 16384;
// Blocks after the first two are added this many per task, so that the page
// answers input while a long text fills in.
const kBlocksPerTask = 50;

/**
 * @typedef {Object} TextBlock
 * @property {number} start
 * @property {number} end     exclusive
 * @property {number} lines   lines in the block; 1 for a piece of a line
 * @property {boolean} whole  false for a piece of a line cut at `maxChars`
 */

/**
 * Where `text` is cut into blocks: after every `maxLines` lines, and a line
 * longer than `maxChars` goes into pieces of that size, each a block. The
 * blocks come one at a time, so the text is scanned only as far as they are
 * taken.
 * @param {string} text
 * @param {number} [maxLines]
 * @param {number} [maxChars]
 * @returns {Generator<TextBlock>}
 */
export function* textBlocks(text, maxLines = kBlockLines, maxChars = kBlockChars) {
  let start = 0;
  let lines = 0;
  let at = 0;
  while (at < text.length) {
    const feed = text.indexOf('\n', at);
    const lineEnd = feed === -1 ? text.length : feed + 1;
    if (lineEnd - at > maxChars) {
      if (at > start) yield { start, end: at, lines, whole: true };
      for (let piece = at; piece < lineEnd; piece += maxChars) {
        yield { start: piece, end: Math.min(piece + maxChars, lineEnd), lines: 1, whole: false };
      }
      start = lineEnd;
      lines = 0;
    } else if (++lines === maxLines) {
      yield { start, end: lineEnd, lines, whole: true };
      start = lineEnd;
      lines = 0;
    }
    at = lineEnd;
  }
  if (at > start) yield { start, end: at, lines, whole: true };
}

/**
 * @typedef {Object} ShownBlock one block of a text that setCode shows
 * @property {HTMLElement} element
 * @property {number} start  where its text begins in the whole
 * @property {number} end
 * @property {boolean} json  whether it is coloured once in view (whole lines of JSON)
 * @property {boolean} coloured
 *
 * @typedef {Object} ShownText what setCode shows in a node, kept for marking a range of it later
 * @property {string} text
 * @property {ShownBlock[]} blocks            in order; only those drawn so far
 * @property {Map<Element, ShownBlock>} byElement
 * @property {{start: number, end: number} | null} mark
 * @property {() => boolean} drawNext        draws one more block; false once all are drawn
 * @property {() => void} stop
 */

/** What each node shows; a new text stops the fill under way. */
const shownTexts = new WeakMap();

/**
 * Draws a block's text: coloured by kind of token once coloured, with the
 * part inside `mark` wrapped in one <mark>.
 * @param {ShownBlock} block
 * @param {string} text
 * @param {{start: number, end: number} | null} mark
 */
function drawBlock(block, text, mark) {
  const part = text.slice(block.start, block.end);
  const from = mark ? Math.max(mark.start, block.start) - block.start : 0;
  const to = mark ? Math.min(mark.end, block.end) - block.start : 0;
  if (!block.coloured && from >= to) {
    block.element.textContent = part;
    return;
  }
  const pieces = block.coloured ? jsonPieces(part) : [{ text: part, kind: '' }];
  const before = [];
  const inside = [];
  const after = [];
  let at = 0;
  for (const piece of pieces) {
    const end = at + piece.text.length;
    // A piece that the mark's edge cuts goes into the groups it spans.
    /** @type {[Array<Node | string>, number, number][]} */
    const spans = [[before, at, Math.min(end, from)], [inside, Math.max(at, from), Math.min(end, to)], [after, Math.max(at, to), end]];
    for (const [group, lo, hi] of spans) {
      if (lo >= hi) continue;
      const text = piece.text.slice(lo - at, hi - at);
      group.push(piece.kind ? el('span', { class: piece.kind, text }) : text);
    }
    at = end;
  }
  setChildren(block.element, [...before, inside.length ? el('mark', { class: 'code-mark' }, inside) : null, ...after]);
}

/**
 * Shows `text` in `node` (a scrolling pre). JSON is coloured by kind of
 * token, block by block as each block comes into view; pieces of an
 * over-long line stay plain. A long text fills in over several tasks, with
 * `aria-busy` on the node until it is complete; the node's text is then
 * exactly `text`.
 * @param {HTMLElement} node
 * @param {string} text
 * @param {{json?: boolean}} [options] json: false shows the text plain
 */
export function setCode(node, text, { json = true } = {}) {
  clearCode(node);
  const blocks = textBlocks(text);
  const first = blocks.next();
  const second = first.done ? first : blocks.next();
  /** @type {ShownText} */
  const shown = { text, blocks: [], byElement: new Map(), mark: null, drawNext: () => false, stop: () => {} };
  shownTexts.set(node, shown);
  if (second.done) {
    // Short: the node itself is the one block.
    const whole = { element: node, start: 0, end: text.length, json, coloured: json };
    shown.blocks.push(whole);
    drawBlock(whole, text, null);
    return;
  }

  const observer = json
    ? new IntersectionObserver((entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          observer.unobserve(entry.target);
          const block = shown.byElement.get(entry.target);
          block.coloured = true;
          drawBlock(block, text, shown.mark);
        }
      })
    : null;
  const blockElement = (textBlock) => {
    const element = el('div', { class: textBlock.whole ? 'code-block' : 'code-block code-cut', text: text.slice(textBlock.start, textBlock.end) });
    // The height a block is given until it is first laid out; the browser
    // remembers the real one after that. Pieces of a line wrap, hence their guess.
    const rows = textBlock.whole ? textBlock.lines : Math.ceil((textBlock.end - textBlock.start) / 80);
    if (rows !== kBlockLines) element.style.containIntrinsicBlockSize = `auto ${rows * 1.5}em`;
    const block = { element, start: textBlock.start, end: textBlock.end, json: json && textBlock.whole, coloured: false };
    shown.blocks.push(block);
    shown.byElement.set(element, block);
    if (block.json) observer.observe(element);
    if (shown.mark) drawBlock(block, text, shown.mark);
    return element;
  };
  // The first block is coloured at once, so the first screen does not flash plain.
  const head = blockElement(first.value);
  if (shown.blocks[0].json) {
    observer.unobserve(head);
    shown.blocks[0].coloured = true;
    drawBlock(shown.blocks[0], text, null);
  }
  node.replaceChildren(head, blockElement(second.value));
  node.setAttribute('aria-busy', 'true');

  let stopped = false;
  shown.stop = () => {
    stopped = true;
    observer?.disconnect();
  };
  shown.drawNext = () => {
    if (stopped) return false;
    const next = blocks.next();
    if (next.done) {
      node.removeAttribute('aria-busy');
      return false;
    }
    node.append(blockElement(next.value));
    return true;
  };
  const more = () => {
    // A node that left the page, or shows something else now, is filled no further.
    if (stopped || !node.isConnected) return;
    for (let i = 0; i < kBlocksPerTask; i++) if (!shown.drawNext()) return;
    setTimeout(more, 0);
  };
  setTimeout(more, 0);
}

/**
 * Stops what setCode was showing in `node`, before the node is given
 * other content.
 * @param {HTMLElement} node
 */
export function clearCode(node) {
  shownTexts.get(node)?.stop();
  shownTexts.delete(node);
  node.removeAttribute('aria-busy');
}

/**
 * Marks the range [start, end) of the text setCode shows in `node` (null
 * clears the mark), drawing the text that far first if it is still filling
 * in. Blocks coloured later keep the mark.
 * @param {HTMLElement} node
 * @param {{start: number, end: number} | null} range
 * @returns {HTMLElement | null} the mark's first element, to scroll to
 */
export function markCode(node, range) {
  const shown = shownTexts.get(node);
  if (!shown) return null;
  const overlaps = (block, r) => r !== null && block.start < r.end && r.start < block.end;
  const old = shown.mark;
  shown.mark = range;
  if (range) while (shown.blocks.at(-1).end <= range.start && shown.drawNext());
  let first = null;
  for (const block of shown.blocks) {
    if (!overlaps(block, old) && !overlaps(block, range)) continue;
    drawBlock(block, shown.text, shown.mark);
    first ??= block.element.querySelector('mark.code-mark');
  }
  return first;
}

/**
 * Scrolls `node` (what setCode fills) so that `mark` stands in its middle,
 * and `node` into view only as far as needed, so that the page around it
 * stays where it is (browsers that scroll every box regardless centre the
 * mark in the window). Blocks above the mark may change height as they are
 * laid out for the first time, so the mark is placed again once they have been.
 * @param {HTMLElement} node
 * @param {HTMLElement} mark
 */
export function revealMark(node, mark) {
  // `container` is newer than the checker's list of options.
  const centre = /** @type {ScrollIntoViewOptions} */ ({ block: 'center', inline: 'nearest', container: 'nearest' });
  const place = () => mark.scrollIntoView(centre);
  place();
  node.scrollIntoView({ block: 'nearest' });
  requestAnimationFrame(() => requestAnimationFrame(place));
}

/**
 * Scrolls the first field marked invalid in `host` into the middle of the
 * view and focuses it.
 * @param {HTMLElement} host
 */
export function jumpToIssue(host) {
  const first = /** @type {HTMLElement | null} */ (host.querySelector('.f-invalid'));
  if (!first) return;
  first.scrollIntoView({ block: 'center', behavior: 'smooth' });
  first.focus({ preventScroll: true });
}

// SPDX-License-Identifier: Apache-2.0

// Long text in a scrolling pre: JSON coloured by kind of token as it comes
// into view, a megabyte shown without a long task, and a range of it
// marked (a schema error's member). Where the blocks are cut is worked out
// by textBlocks, which is pure and checked under Node.

import { jsonPieces } from './json-text.js';
import { el, setChildren } from './view-helpers.js';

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

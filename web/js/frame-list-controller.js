// SPDX-License-Identifier: Apache-2.0

// What a view that shows a frame list offers the shell and the other views:
// it is shown and hidden, takes frame events, and is read afresh. The
// Inbox, Sent and the Log extend it, each making its FrameFeed with its own
// filters.

export class FrameListController {
  constructor() {
    /**
     * The view's list, made by the view's controller; reached by other
     * modules only through the methods below.
     * @protected
     * @type {import('./frame-pages.js').FrameFeed}
     */
    this.feed = null;
  }

  /** The view came on screen: its list is read, or brought up to date. */
  show() {
    return this.feed.show();
  }

  /** The view left the screen: its list follows events no further until shown. */
  hide() {
    this.feed.hide();
  }

  /**
   * Takes what the frame events of a short while said.
   * @param {import('./frame-pages.js').FrameEvents} events
   */
  onFrameEvents(events) {
    return this.feed.onFrameEvents(events);
  }

  /** Reads the list afresh through the view's filters, from its newest frame. */
  refresh() {
    return this.feed.reload();
  }
}

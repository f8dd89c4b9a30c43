// SPDX-License-Identifier: Apache-2.0

// The Log view's state: every frame the node holds, through its direction,
// peer and search filters, which the node applies; the lines in view are
// read as they come into view and new frames join at the top.

import { FrameListController } from './frame-list-controller.js';
import { FrameFeed } from './frame-pages.js';
import { logCountText, logLine, logPeers } from './log-model.js';

/**
 * @typedef {Object} LogDeps
 * @property {typeof import('./api.js')} api
 * @property {(message: string) => void} toast
 * @property {(id: string, direction: 'sent'|'received') => void} openFrame
 * @property {(list: import('./api.js').FrameList) => void} onList  the log's head was read: the counts follow it
 */

export class LogController extends FrameListController {
  /**
   * @param {import('./log-view.js').LogView} view
   * @param {LogDeps} deps
   */
  constructor(view, { api, toast, openFrame, onList }) {
    super();
    this.view = view;
    this.onList = onList;
    /** @type {import('./log-model.js').LogFilters} */
    this.filters = view.filters();
    /** @protected */
    this.feed = new FrameFeed(
      (bounds) => api.frames(this.filters.direction, this.filters.peer, { logSearch: this.filters.search, ...bounds }),
      {
        onHead: (change, list) => this.showHead(change, list),
        redraw: () => view.redrawLines(),
        showBusy: (busy) => view.showBusy(busy),
      },
    );
    view.bindRows(
      (index) => {
        const meta = this.feed.pages.rowAt(index);
        return meta && logLine(meta);
      },
      (from, to) => this.feed.fillRows(from, to),
    );
    const reload = () => this.refresh().catch((err) => toast(err.message));
    view.bindFilters((typing) => {
      this.filters = view.filters();
      if (typing) this.feed.reloadAfterPause(150, (err) => toast(err.message));
      else reload();
    });
    view.bindRefresh(reload);
    view.bindOpen(openFrame);
  }

  /** @param {string} path the frame log's file, shown under the log */
  showLogFile(path) {
    this.view.showPath(path);
  }

  // The log's head was read: the peers offered, the lines and the count follow it.
  showHead(change, list) {
    this.onList(list);
    this.view.showPeerChoices(logPeers(list.peers, this.filters.peer));
    if (change.reset) this.view.linesReset();
    else this.view.linesAdded(change.added);
    this.view.showLines(this.feed.pages.count, logCountText(this.feed.pages.count, list.total));
  }
}

// Which view is shown, and the live event stream: the indicator follows the
// stream's own state, frame events refresh what is on screen, and a stream
// that comes back after a drop refreshes it too, since the events of the
// gap are lost.

import { peerLabel, scenarioStepText } from './format.js';
import { debounce } from './util.js';

/** @typedef {import('./shell-view.js').ViewName} ViewName */

/**
 * @typedef {Object} ShellDeps
 * @property {typeof import('./api.js')} api
 * @property {Partial<Record<ViewName, () => Promise<void>>>} loaders  what a view fetches when shown
 * @property {() => Promise<void>} refreshCounts  the Inbox count and frame total, outside the frame views
 * @property {(type: string, frame: import('./api.js').FrameMeta) => void} onFrameEvent
 */

export class ShellController {
  /**
   * @param {import('./shell-view.js').ShellView} view
   * @param {ShellDeps} deps
   */
  constructor(view, { api, loaders, refreshCounts, onFrameEvent }) {
    this.view = view;
    this.api = api;
    this.loaders = loaders;
    this.refreshCounts = refreshCounts;
    this.onFrameEvent = onFrameEvent;
    /** @type {ViewName} */
    this.active = 'compose';
    /** @type {import('./shell-view.js').LiveState} */
    this.live = 'live';
    // Bursts of events collapse into one refresh. Errors are ignored: the
    // next event or view switch tries again.
    this.scheduleRefresh = debounce(() => this.refresh().catch(() => {}), 120);
    view.bindRail((name) => this.showView(name));
  }

  /**
   * Shows a view and runs its loader; a loader's failure is toasted.
   * @param {ViewName} name
   */
  showView(name) {
    this.active = name;
    this.view.showView(name);
    const loader = this.loaders[name];
    if (loader) loader().catch((err) => this.view.toast(err.message));
  }

  async refresh() {
    const active = this.active;
    if (active === 'inbox' || active === 'sent') {
      await this.loaders[active]();
      return;
    }
    await this.refreshCounts();
    if (active === 'log' || active === 'peers') await this.loaders[active]();
  }

  startEvents() {
    const onEvent = (type) => (event) => {
      const frame = event?.frame;
      if (frame) this.onFrameEvent(type, frame);
      if (type === 'frame.received' && frame) {
        this.view.toast(`received ${frame.record_type} ${frame.record_direction} from ${peerLabel(frame.peer)}`);
      }
      this.scheduleRefresh();
    };
    this.api.events(
      {
        'frame.received': onEvent('frame.received'),
        'frame.sent': onEvent('frame.sent'),
        'frame.updated': onEvent('frame.updated'),
        // A run of qarvnode --scenario in this node, step by step.
        'scenario.step': (event) => {
          if (event?.step) this.view.toast(scenarioStepText(event.step));
        },
      },
      (state) => {
        const was = this.live;
        this.live = state === 'open' ? 'live' : state === 'closed' ? 'offline' : 'reconnecting';
        this.view.showLive(this.live);
        if (this.live === 'live' && was !== 'live') this.scheduleRefresh();
      },
    );
  }
}

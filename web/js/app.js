// SPDX-License-Identifier: Apache-2.0

// Wiring of the console, and nothing else: it makes each view and its
// controller, connects them where one view's work leads to another, and
// starts the page.

import * as api from './api.js';
import { ComposeController } from './compose-controller.js';
import { ComposeView } from './compose-view.js';
import { FramesController } from './frames-controller.js';
import { FramesView } from './frames-view.js';
import { IdentityView } from './identity-view.js';
import { LogController } from './log-controller.js';
import { LogView } from './log-view.js';
import { PeersController } from './peers-controller.js';
import { PeersView } from './peers-view.js';
import { RecordBar } from './records-controller.js';
import { RecordBarView } from './records-view.js';
import { ReplyController } from './reply-controller.js';
import { ReplyView } from './reply-view.js';
import { ShellController } from './shell-controller.js';
import { ShellView } from './shell-view.js';

/** The view that shows frames of each direction. */
const kFrameView = { received: 'inbox', sent: 'sent' };

// The shell comes first: every other part toasts through it. What it calls
// is made below, before the page can call it.
const shell = new ShellController(new ShellView(), {
  api,
  loaders: {
    inbox: () => lists.inbox.show(),
    sent: () => lists.sent.show(),
    peers: () => peers.refresh(),
    log: () => lists.log.show(),
  },
  onView: (name) => {
    for (const [view, list] of Object.entries(lists)) if (view !== name) list.hide();
  },
  onFrameEvents: async (events, active) => {
    const work = Object.values(lists).map((list) => list.onFrameEvents(events));
    // A view without a frame list still shows the counts, read from the
    // node's answer without any frame.
    if (!(active in lists)) work.push(api.frames('received', '', { limit: 1 }).then((list) => showCounts(list, 'received', true)));
    if (active === 'peers') work.push(peers.refresh());
    await Promise.all(work);
  },
  onFrameEvent: (type, frame) => {
    frames.received.onFrameEvent(type, frame);
    frames.sent.onFrameEvent(type, frame);
  },
});
const toast = (message) => shell.toast(message);
const showCounts = (list, direction, filtered) => shell.showCounts(list, direction, filtered);

/** Opens a frame in the view of its direction. */
function openFrame(id, direction) {
  shell.showView(/** @type {'inbox'|'sent'} */ (kFrameView[direction]));
  frames[direction].openFrame(id).catch((err) => toast(err.message));
}

/** @type {import('./records-controller.js').MakeRecordBar} */
const recordBar = (schema, hooks) => new RecordBar(schema, new RecordBarView(), { api, toast, ...hooks });

const compose = new ComposeController(new ComposeView(), { api, toast, recordBar });
const reply = new ReplyController({
  api,
  toast,
  recordBar,
  refreshInbox: () => frames.received.catchUp().catch(() => {}),
  viewIn: (slot) => new ReplyView(slot),
});
const frames = {
  received: new FramesController('received', new FramesView('received'), {
    api,
    toast,
    onList: showCounts,
    openLinked: (id) => openFrame(id, 'sent'),
    reply,
  }),
  sent: new FramesController('sent', new FramesView('sent'), {
    api,
    toast,
    onList: showCounts,
    openLinked: (id) => openFrame(id, 'received'),
    canSendAgain: (frame) => compose.canSendAgain(frame),
    sendAgain: (frame) => {
      shell.showView('compose');
      compose.sendAgain(frame.record_type, frame.payload, frame.peer?.address || '').catch((err) => toast(err.message));
    },
  }),
};
const peers = new PeersController(new PeersView(), {
  api,
  toast,
  onPeers: (list) => compose.setPeers(list),
  // Saving a peer re-verifies its frames, with an event for each.
  refreshInbox: () => frames.received.reread().catch(() => {}),
});
const log = new LogController(new LogView(), { api, toast, openFrame, onList: (list) => showCounts(list, '', true) });

/** The views that show frame lists, by name. */
const lists = { inbox: frames.received, sent: frames.sent, log };

async function start() {
  let identity;
  let catalog;
  try {
    [identity, catalog] = await Promise.all([api.identity(), api.catalog()]);
  } catch (err) {
    shell.showFatal(err.message);
    return;
  }
  shell.showIdentity(identity, window.location);
  new IdentityView().show(identity);
  log.showLogFile(identity.files?.frames || '');

  compose.start(identity, catalog.endpoints || []);
  peers.refresh().catch(() => {});
  shell.startEvents();
}

start();

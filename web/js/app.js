// Wiring of the console: the state, start-up, view switching and the live
// event stream. Views own their controls; this module only connects them.

import * as api from './api.js';
import { debounce, scenarioStepText } from './util.js';
import { initCompose } from './compose.js';
import { initFrameViews } from './frames-view.js';
import { renderIdentity } from './identity-view.js';
import { initLog, setLogPath } from './log-view.js';
import { initPeers } from './peers-view.js';
import {
  bindConnectivity,
  bindCopyButtons,
  bindRail,
  headerPort,
  peerLabel,
  setActiveView,
  setCount,
  setFrameCount,
  setHeader,
  setLive,
  showFatal,
  toast,
  $,
} from './view.js';

/** The one state of the page; a reload starts from scratch. */
const state = {
  /** @type {import('./api.js').Identity | null} */
  identity: null,
  /** @type {import('./api.js').Catalog | null} */
  catalog: null,
  /** @type {import('./api.js').Endpoint[]} */
  endpoints: [],
  compose: null,
  composeRecords: null,
  drafts: { compose: new Map(), reply: new Map() },
  /** @type {Set<string>} bases whose form the user changed */
  touched: new Set(),
  peerFilter: { received: '', sent: '' },
  selected: { received: '', sent: '' },
  reply: null,
  /** @type {import('./api.js').Peer[]} */
  peers: [],
  selectedPeer: '',
  frameCache: { received: [], sent: [] },
};

let activeView = 'compose';

const frameViews = initFrameViews(state, { toast });
const log = initLog({ toast });
const peerViews = initPeers(state, {
  toast,
  refreshInbox: () => frameViews.refresh('received').catch(() => {}),
});

/**
 * Refreshes a view's content when it is shown, by view name. Views without
 * an entry have nothing to fetch.
 * @type {Partial<Record<import('./view.js').ViewName, () => Promise<void>>>}
 */
const loaders = {
  inbox: () => frameViews.refresh('received'),
  sent: () => frameViews.refresh('sent'),
  peers: () => peerViews.refresh(),
  log: () => log.refresh(),
};

// Outside the frame views a fetch of the received frames serves only the
// Inbox count and the rail's frame total.
async function refreshCounts() {
  const list = await api.frames('received');
  setCount('inbox-count', list.unread);
  setFrameCount(list.total);
}

function showView(view) {
  activeView = view;
  setActiveView(view);
  const loader = loaders[view];
  if (loader) loader().catch((err) => toast(err.message));
}

// Bursts of events collapse into one refresh. Errors are ignored: the next
// event or view switch tries again.
const scheduleRefresh = debounce(async () => {
  try {
    const listLoader = (activeView === 'inbox' || activeView === 'sent') && loaders[activeView];
    if (listLoader) await listLoader();
    else {
      await refreshCounts();
      if (activeView === 'log') await loaders.log();
    }
  } catch {
    // ignored, see above
  }
}, 120);

function startEvents() {
  api.events({
    'frame.received': (event) => {
      setLive(true);
      const frame = event?.frame;
      if (frame) {
        toast(`received ${frame.record_type} ${frame.record_direction} from ${peerLabel(frame.peer)}`);
      }
      scheduleRefresh();
    },
    'frame.sent': scheduleRefresh,
    'frame.updated': scheduleRefresh,
    // A run of qarvnode --scenario in this node, step by step.
    'scenario.step': (event) => {
      if (event?.step) toast(scenarioStepText(event.step));
    },
  });
  bindConnectivity(setLive);
}

async function start() {
  bindRail(showView);
  bindCopyButtons();
  const compose = initCompose(state, { toast });

  let identity;
  let catalog;
  try {
    [identity, catalog] = await Promise.all([api.identity(), api.catalog()]);
  } catch (err) {
    showFatal(err.message);
    return;
  }
  state.identity = identity;
  state.catalog = catalog;
  state.endpoints = catalog.endpoints || [];

  setHeader({
    node: identity.label,
    port: headerPort(window.location),
    key: `${identity.alg} · ${identity.short_kid}`,
  });
  $('jwt-kid').textContent = 'kid ' + identity.short_kid;
  setFrameCount(identity.frames);
  $('send-target').value = identity.default_peer || '';
  setCount('inbox-count', identity.unread);
  renderIdentity(identity);
  setLogPath(identity.files?.frames || '');

  compose.renderList();
  peerViews.refresh().catch(() => {});
  const first = state.endpoints.find((e) => e.base === 'ping') || state.endpoints[0];
  if (first) compose.select(first.base);
  else $('form-host').textContent = 'The node offers no request schemas.';
  startEvents();
}

start();

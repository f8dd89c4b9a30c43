// SPDX-License-Identifier: Apache-2.0

// The console as a person sees it: one method per thing they do or look at,
// so the scenario reads as a story and knows nothing of the markup.

/**
 * @param {string[]} names field names from the form's root, e.g. ['head', 'record_type']
 * @returns {string} a selector of that field's wrapper
 */
const fieldSelector = (names) => names.map((n) => `[data-name="${n}"]`).join(' ');

export class ConsolePage {
  /** @param {import('playwright-core').Page} page */
  constructor(page) {
    this.page = page;
    this.nodeLabel = page.locator('#hdr-node');
    this.schemaList = page.locator('#ep-list');
    this.formTitle = page.locator('#form-title');
    this.formHost = page.locator('#form-host');
    this.validBadge = page.locator('#valid-badge');
    this.composedJson = page.locator('#compose-json');
    this.tokenText = page.locator('#compose-jwt');
    this.sendTarget = page.locator('#send-target');
    this.sendStatus = page.locator('#send-status');
    this.toastBox = page.locator('#toast');
  }

  /** Opens the console and waits until start-up has filled the header and a form. */
  async open(url) {
    await this.page.goto(url);
    await this.page.waitForFunction(() => document.getElementById('hdr-node').textContent !== 'connecting…');
    await this.page.locator('#form-host .field').first().waitFor();
  }

  /** Switches views through the rail. */
  async showView(name) {
    await this.page.locator(`.rail [data-view="${name}"]`).click();
  }

  /** The Inbox pill's number, or 0 while it is hidden. */
  async inboxCount() {
    const pill = this.page.locator('#inbox-count');
    return (await pill.isVisible()) ? Number(await pill.textContent()) : 0;
  }

  /**
   * Waits until the Inbox's unread count shows `count`: it follows the
   * node's answer to a change, a moment after the rows do.
   */
  async waitForInboxCount(count, timeout = 10000) {
    await this.until(
      () => this.inboxCount(),
      (shown) => shown === count,
      (shown) => `the Inbox's unread count shows ${shown}, not ${count}`,
      timeout,
    );
  }

  /**
   * Reads with `read` every 50 ms until what it gives `fits`, and returns
   * that; past `timeout` ms fails with `describe` of the last reading.
   * @template T
   * @param {() => Promise<T>} read
   * @param {(value: T) => boolean} fits
   * @param {(value: T) => string} describe
   * @returns {Promise<T>}
   */
  async until(read, fits, describe, timeout = 5000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await read();
      if (fits(value)) return value;
      if (Date.now() > deadline) throw new Error(describe(value));
      await this.page.waitForTimeout(50);
    }
  }

  schemaEntry(base) {
    return this.schemaList.locator(`[data-base="${base}"]`);
  }

  async listedBases() {
    return this.schemaList.locator('[data-base]').evaluateAll((buttons) => buttons.map((b) => b.dataset.base));
  }

  async filterSchemas(text) {
    await this.page.locator('#ep-filter').fill(text);
  }

  /** Picks a request schema and waits for its form. */
  async selectSchema(base) {
    await this.schemaEntry(base).click();
    await this.page.waitForFunction(
      (b) => document.getElementById('form-title').textContent === b + '_request.json' &&
        document.querySelector('#form-host > .field') !== null,
      base,
    );
  }

  hasDraftDot(base) {
    return this.schemaEntry(base).locator('.draft-dot').count().then((n) => n > 0);
  }

  /** The control of a scalar field. */
  input(...names) {
    return this.page.locator(`#form-host ${fieldSelector(names)} .f-input`).first();
  }

  /** The message line under a scalar field, if any. */
  fieldError(...names) {
    return this.page.locator(`#form-host ${fieldSelector(names)} > .field-error`);
  }

  /** Waits until the field's message line reads `text`, or is gone for null. */
  async waitForFieldError(names, text) {
    await this.page.waitForFunction(
      ([selector, want]) => {
        const line = document.querySelector(selector);
        return want === null ? line === null : line !== null && line.textContent === want;
      },
      [`#form-host ${fieldSelector(names)} > .field-error`, text],
    );
  }

  /** Types into a field and moves the focus on, as a person tabbing away. */
  async type(names, text) {
    const control = this.input(...names);
    await control.fill(text);
    await control.press('Tab');
  }

  /** Waits for the debounced update to settle on `text` in the badge. */
  async waitForBadge(text) {
    await this.page.waitForFunction((t) => document.getElementById('valid-badge').textContent === t, text);
  }

  async composed() {
    return JSON.parse(await this.composedJson.textContent());
  }

  async reset() {
    await this.page.locator('#reset-form').click();
  }

  async saveRecordAs(name) {
    await this.page.getByRole('button', { name: 'Save…' }).click();
    const field = this.page.locator('.rec-panel .rec-input');
    await field.fill(name);
    await field.press('Enter');
    await this.page.locator('.rec-panel').waitFor({ state: 'hidden' });
  }

  get recordPanel() {
    return this.page.locator('.rec-panel');
  }

  async clickLoad() {
    await this.page.getByRole('button', { name: 'Load…' }).click();
  }

  /** Opens the Save panel and waits for the listing it fetches to check names against. */
  async clickSave() {
    await Promise.all([
      this.page.waitForResponse((res) => new URL(res.url()).pathname.startsWith('/api/records/')),
      this.page.getByRole('button', { name: 'Save…' }).click(),
    ]);
  }

  /** Types a name into the open Save panel: what it says and whether Save may be pressed. */
  async tryRecordName(name) {
    await this.page.locator('.rec-panel .rec-input').fill(name);
    return {
      status: await this.page.locator('.rec-panel .rec-status').textContent(),
      enabled: await this.page.locator('.rec-panel').getByRole('button', { name: 'Save', exact: true }).isEnabled(),
    };
  }

  async pressEscape() {
    await this.page.keyboard.press('Escape');
  }

  /** The names listed in the Load panel, which stays open. */
  async listedRecords() {
    await this.page.getByRole('button', { name: 'Load…' }).click();
    await this.page.locator('.rec-panel .rec-row, .rec-panel .rec-empty:not(:text("Loading…"))').first().waitFor();
    return this.page.locator('.rec-panel .rec-name').allTextContents();
  }

  async pickRecord(name) {
    await this.page.locator('.rec-panel .rec-pick', { has: this.page.locator(`.rec-name:text-is("${name}")`) }).click();
    await this.page.locator('.rec-panel').waitFor({ state: 'hidden' });
  }

  /** Signs and sends to `target`; resolves with the final status text. */
  async send(target) {
    await this.sendTarget.fill(target);
    await this.page.locator('#send-btn').click();
    await this.page.waitForFunction(() => {
      const text = document.getElementById('send-status').textContent;
      return text.startsWith('✓') || text.startsWith('✗') || text === 'enter a target host:port';
    });
    return this.sendStatus.textContent();
  }

  /** Switches Compose between the form and the raw JSON text; waits for the view. */
  async composeMode(mode) {
    await this.page.locator(`#view-compose .mode-bar [data-mode="${mode}"]`).click();
  }

  get rawEditor() {
    return this.page.locator('#raw-text');
  }

  /** The issues listed under the raw editor. */
  rawIssues() {
    return this.page.locator('#raw-issues li').allTextContents();
  }

  /** Waits until the raw editor's first issue reads like `pattern` (no issue: null). */
  async waitForRawIssue(pattern) {
    await this.page.waitForFunction(
      ([source, none]) => {
        const first = document.querySelector('#raw-issues li');
        return none ? first === null : first !== null && new RegExp(source).test(first.textContent);
      },
      [pattern?.source ?? '', pattern === null],
    );
  }

  async fillHead() {
    await this.page.locator('#fill-head').click();
  }

  /** Whether the Compose view's Sign & Send button lies wholly inside the window. */
  async sendButtonInView() {
    return this.page.evaluate(() => {
      const box = document.getElementById('send-btn').getBoundingClientRect();
      return box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
    });
  }

  async toast() {
    return this.toastBox.textContent();
  }

  /** Waits until the toast reads `text`. */
  async waitForToast(text) {
    await this.page.waitForFunction((t) => document.getElementById('toast').textContent === t, text);
  }

  // ---- Inbox and Sent ("inbox" or "sent") ----

  /** Waits until the view's frame list shows `count` frames. */
  async waitForFrames(view, count) {
    await this.page.waitForFunction(
      ([v, n]) => document.querySelectorAll(`#${v}-list .fi`).length === n,
      [view, count],
    );
  }

  /** What each entry of the frame list shows, top to bottom. */
  frames(view) {
    return this.page.locator(`#${view}-list .fi`).evaluateAll((items) =>
      items.map((item) => ({
        id: item.dataset.id,
        unread: item.querySelector('.dot') ? item.querySelector('.dot').classList.contains('filled') : null,
        type: item.querySelector('.fi-type').textContent,
        who: item.querySelector('.fi-who').textContent,
        badges: [...item.querySelectorAll('.badge')].map((b) => b.textContent),
        links: [...item.querySelectorAll('.fi-link')].map((l) => l.textContent),
        selected: item.classList.contains('selected'),
      })),
    );
  }

  /**
   * Waits until the entry of frame `id` passes `check`, and returns it.
   * @param {string} view
   * @param {string} id
   * @param {(entry: Awaited<ReturnType<ConsolePage['frames']>>[number]) => boolean} check
   */
  async waitForFrame(view, id, check, timeout = 5000) {
    return this.until(
      async () => (await this.frames(view)).find((f) => f.id === id),
      (entry) => Boolean(entry) && check(entry),
      (entry) => `frame ${id} in ${view}: ${JSON.stringify(entry)}`,
      timeout,
    );
  }

  /** The peer filter entries: label, sub-text and count. */
  peerFilter(view) {
    return this.page.locator(`#${view}-peers .pf`).evaluateAll((items) =>
      items.map((item) => [
        item.querySelector('.pf-label').textContent,
        item.querySelector('.pf-sub').textContent,
        item.querySelector('.pf-count').textContent,
      ]),
    );
  }

  /** Picks a peer filter entry by address ("" for "any") and waits for the list it fetches. */
  async filterFrames(view, address) {
    await this.page.locator(`#${view}-peers .pf[data-address="${address}"]`).click();
    // The total badge is drawn with the fetched list.
    await this.page.waitForFunction(
      ([v, filtered]) => document.getElementById(`${v}-total`).textContent.endsWith(' (filtered)') === filtered,
      [view, address !== ''],
    );
  }

  /** Opens frame `id` and waits for its detail. */
  async openFrame(view, id) {
    await this.page.locator(`#${view}-list .fi[data-id="${id}"]`).click();
    await this.page.locator(`#${view}-detail .tab-bar`).waitFor();
  }

  detail(view) {
    return this.page.locator(`#${view}-detail`);
  }

  /** The open detail's title, once a detail is drawn. */
  async detailTitle(view) {
    const title = this.detail(view).locator('.detail-title');
    await title.waitFor();
    return title.textContent();
  }

  /** The links of the open detail, as [label, the text after it]. */
  detailLinks(view) {
    return this.detail(view).locator('.detail-link').evaluateAll((links) =>
      links.map((link) => [link.querySelector('[data-link]').textContent, link.textContent.slice(link.querySelector('[data-link]').textContent.length)]),
    );
  }

  /** Follows a link of the open detail ("request" or "response") and waits for the frame it opens. */
  async followLink(view, label, toView) {
    await this.detail(view).locator(`[data-link="${label}"]`).click();
    await this.page.waitForFunction((v) => !document.getElementById(v + '-detail').hidden && !document.getElementById('view-' + v).hidden, toView);
    await this.detail(toView).locator('.tab-bar').waitFor();
  }

  /** Types a search into a frame view and waits for the list it fetches. */
  async searchFrames(view, text) {
    const answered = this.page.waitForResponse((res) => new URL(res.url()).searchParams.get('search') === (text.trim() || null) && new URL(res.url()).pathname === '/api/frames');
    await this.page.locator(`#${view}-search`).fill(text);
    if (text.trim()) await answered;
    else await this.page.waitForFunction((v) => !document.getElementById(v + '-total').textContent.endsWith('(filtered)'), view);
    await this.page.waitForTimeout(50);
  }

  /** The badges of the open detail's meta line. */
  metaBadges(view) {
    return this.detail(view).locator('.detail-meta .badge').allTextContents();
  }

  /**
   * What the open detail says of its verdicts: the signature's reason line
   * and the schema errors as [path, keyword, message].
   */
  frameVerdicts(view) {
    return this.detail(view).locator('.verdicts').evaluate((box) => ({
      signature: box.querySelector('.verdict-signature .verdict-body')?.textContent ?? null,
      schema: box.querySelector('.verdict-schema .verdict-meaning')?.textContent ?? null,
      errors: [...box.querySelectorAll('.schema-error')].map((row) => [...row.children].map((c) => c.textContent)),
    }));
  }

  /** Picks the schema error at `path` and waits until the Payload tab marks a member. */
  async pickSchemaError(view, path) {
    await this.detail(view).locator(`.schema-error[data-path="${path}"]`).click();
    await this.detail(view).locator('.tab.active[data-tab="Payload"]').waitFor();
    await this.detail(view).locator('.tab-body mark.code-mark').first().waitFor();
  }

  /**
   * The text marked in the Payload tab, and whether the mark's start lies
   * inside the visible part of the tab's scrolling box, once scrolling settled.
   */
  async markedPayload(view) {
    await this.page.waitForTimeout(100);
    return this.detail(view).locator('.tab-body').evaluate((body) => {
      const marks = [...body.querySelectorAll('mark.code-mark')];
      const box = body.getBoundingClientRect();
      const at = marks[0].getBoundingClientRect();
      return { text: marks.map((m) => m.textContent).join(''), inView: at.top >= box.top && at.top < box.bottom };
    });
  }

  /** Filters a frame view by schema verdict ("" for any) and waits for the list it fetches. */
  async filterConformance(view, verdict) {
    const answered = this.page.waitForResponse(
      (res) => new URL(res.url()).pathname === '/api/frames' && new URL(res.url()).searchParams.get('conformance') === (verdict || null),
    );
    await this.page.locator(`#${view}-conformance`).selectOption(verdict);
    await answered;
    await this.page.waitForTimeout(50);
  }

  /** The live indicator's text. */
  liveState() {
    return this.page.locator('#conn-state').textContent();
  }

  /** Shows a tab of the detail pane and returns its text. */
  async tab(view, name) {
    await this.detail(view).locator(`.tab[data-tab="${name}"]`).click();
    return this.tabText(view);
  }

  /** The text of the detail's open tab, once a long one has filled in. */
  async tabText(view) {
    const body = this.detail(view).locator('.tab-body:not([aria-busy]):not(:has([aria-busy]))');
    await body.waitFor();
    return body.textContent();
  }

  // ---- the reply form under a received request ----

  get reply() {
    return this.page.locator('#inbox-detail .reply');
  }

  /** Waits for the reply form and its first validation. */
  async waitForReply() {
    await this.page.locator('#inbox-detail .reply .reply-form .field').first().waitFor();
  }

  replyInput(...names) {
    return this.reply.locator(`${fieldSelector(names)} .f-input`).first();
  }

  /** Types into a reply field and moves the focus on. */
  async typeReply(names, text) {
    const control = this.replyInput(...names);
    await control.fill(text);
    await control.press('Tab');
  }

  /** The reply header's badges, e.g. ["draft kept", "valid"]. */
  replyBadges() {
    return this.reply.locator('.reply-head .badge').allTextContents();
  }

  /** Signs and sends the reply; resolves with the final status text. */
  async sendReply() {
    await this.reply.getByRole('button', { name: 'Sign & Send response' }).click();
    // A reply that went out gives way to what answered the request, with the same status.
    const status = await this.page.waitForFunction(() => {
      const line = document.querySelector('#inbox-detail .reply .send-status');
      return line && /^[✓✗]/.test(line.textContent) ? line.textContent : null;
    });
    return status.jsonValue();
  }

  // ---- Peers ----

  /** The table's rows as [name, address, key, last seen]. */
  peerRows() {
    return this.page.locator('#peer-rows tr').evaluateAll((rows) =>
      rows.map((row) => [...row.cells].map((cell) => cell.textContent)),
    );
  }

  /**
   * Waits until the table lists a peer at `address` (the table is drawn
   * when the view's fetch returns), and returns its row.
   */
  async waitForPeerRow(address, timeout = 5000) {
    const atAddress = (cells) => cells[1] === address;
    const rows = await this.until(
      () => this.peerRows(),
      (listed) => listed.some(atAddress),
      (listed) => `no peer row for ${address}: ${JSON.stringify(listed)}`,
      timeout,
    );
    return rows.find(atAddress);
  }

  async selectPeer(name) {
    await this.page.locator(`#peer-rows tr[data-name="${name}"]`).click();
  }

  async addPeer() {
    await this.page.locator('#add-peer').click();
  }

  /** Fills the card's fields that are given. */
  async fillPeer({ name, address, key }) {
    if (name !== undefined) await this.page.locator('#peer-name').fill(name);
    if (address !== undefined) await this.page.locator('#peer-addr').fill(address);
    if (key !== undefined) await this.page.locator('#peer-key').fill(key);
  }

  /** Waits until the key badge under the key box reads `text`. */
  async waitForKeyState(text) {
    await this.page.waitForFunction((t) => document.getElementById('peer-key-state').textContent === t, text);
  }

  /**
   * Accepts the next dialog the page opens, which must ask `question`;
   * a different question fails the test that caused it.
   */
  acceptDialog(question) {
    this.page.once('dialog', async (dialog) => {
      this.lastDialog = dialog.message();
      if (dialog.message() === question) await dialog.accept();
      else await dialog.dismiss();
    });
  }

  /** Types into the key box one key at a time, as a person would. */
  async typePeerKey(text) {
    await this.page.locator('#peer-key').pressSequentially(text);
  }

  /** The warning of a key change in the Peers view, or null while none shows. */
  async keyChangeWarning() {
    const box = this.page.locator('#peer-key-change');
    return (await box.isVisible()) ? this.page.locator('#peer-key-change-text').textContent() : null;
  }

  async acknowledgeKeyChange() {
    await this.page.locator('#peer-key-change-ack').click();
  }

  /** The card's key history as [kid and mark, how it came, whether it is current]. */
  keyHistory() {
    return this.page.locator('#peer-history tr').evaluateAll((rows) =>
      rows.map((row) => [row.cells[0].textContent, row.cells[1].textContent, row.classList.contains('current')]),
    );
  }

  peerCard() {
    return this.page.evaluate(() => ({
      title: document.getElementById('peer-card-title').textContent,
      name: document.getElementById('peer-name').value,
      address: document.getElementById('peer-addr').value,
      key: document.getElementById('peer-key').value,
      keyState: document.getElementById('peer-key-state').textContent,
    }));
  }

  /** Presses a card button ("Save", "Fetch from peer", "Forget") and waits for its toast. */
  async peerAction(button, toast) {
    // The same toast twice in a row (two saves) must not pass as the second.
    await this.page.evaluate(() => (document.getElementById('toast').textContent = ''));
    await this.page.locator('.peer-card').getByRole('button', { name: button, exact: true }).click();
    await this.waitForToast(toast);
  }

  // ---- Log ----

  /** Sets the log's filters that are given and waits for the lines they find. */
  async filterLog({ direction, peer, search }) {
    if (direction !== undefined) await this.page.locator('#log-dir').selectOption(direction);
    if (peer !== undefined) await this.page.locator('#log-peer').selectOption(peer);
    if (search !== undefined) await this.page.locator('#log-search').fill(search);
    await this.listSettled('#log-lines');
  }

  /** Waits until a list has read what its filters ask for and drawn it. */
  async listSettled(selector) {
    await this.page.locator(`${selector}:not([aria-busy])`).waitFor();
    await this.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  }

  /** The log's lines as arrays of their columns, and the count. */
  async logView() {
    return this.page.evaluate(() => ({
      lines: [...document.querySelectorAll('#log-lines .log-line')].map((line) =>
        line.children.length ? [...line.children].map((c) => c.textContent) : [line.textContent],
      ),
      count: document.getElementById('log-count').textContent,
      peers: [...document.getElementById('log-peer').options].map((o) => o.textContent),
    }));
  }

  // ---- long lists (Inbox, Sent, Log: "#inbox-list", "#log-lines") ----

  /**
   * Scrolls a list to `where` ("top", "end" or a pixel offset) and waits
   * until the rows in view are read and drawn.
   * @param {string} list a selector of the list
   * @param {'top'|'end'|number} where
   */
  async scrollList(list, where) {
    await this.page.locator(list).evaluate((box, to) => {
      box.scrollTop = to === 'top' ? 0 : to === 'end' ? box.scrollHeight : to;
    }, where);
    await this.listDrawn(list);
  }

  /** Waits until the rows in view of a list are all read and drawn. */
  async listDrawn(list) {
    await this.page.waitForFunction((selector) => {
      const box = document.querySelector(selector);
      const view = box.getBoundingClientRect();
      const rows = [...box.querySelectorAll(':scope > [data-index]')].filter((row) => {
        const r = row.getBoundingClientRect();
        return r.bottom > view.top && r.top < view.bottom;
      });
      return rows.length > 0 && !rows.some((row) => row.classList.contains('row-loading')) && !box.hasAttribute('aria-busy');
    }, list);
    await this.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  }

  /**
   * The frames a list shows in view, top to bottom: id and where the row
   * lies (px from the list's top edge).
   * @param {string} list
   * @returns {Promise<{id: string, top: number}[]>}
   */
  rowsInView(list) {
    return this.page.locator(list).evaluate((box) => {
      const view = box.getBoundingClientRect();
      return [...box.querySelectorAll('[data-id]')]
        .map((row) => ({ id: row.dataset.id, top: row.getBoundingClientRect().top - view.top, bottom: row.getBoundingClientRect().bottom - view.top }))
        .filter((row) => row.bottom > 0 && row.top < view.height)
        .sort((a, b) => a.top - b.top)
        .map(({ id, top }) => ({ id, top: Math.round(top) }));
    });
  }

  /** How many rows a list has drawn, in view or not. */
  drawnRows(list) {
    return this.page.locator(`${list} [data-id]`).count();
  }

  // ---- Identity ----

  /** The "This node" list as an object from term to value. */
  identityList() {
    return this.page.locator('#identity-kv').evaluate((list) =>
      Object.fromEntries([...list.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent])),
    );
  }

  /** Screenshot once the last toast has faded, so it hides nothing. */
  async screenshot(path, colorScheme) {
    await this.page.waitForFunction(() => getComputedStyle(document.getElementById('toast')).opacity === '0');
    await this.page.emulateMedia({ colorScheme });
    await this.page.evaluate(() => document.fonts.ready);
    await this.page.screenshot({ path });
  }
}

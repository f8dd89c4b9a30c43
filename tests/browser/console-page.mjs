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

  async toast() {
    return this.toastBox.textContent();
  }

  /** Screenshot once the last toast has faded, so it hides nothing. */
  async screenshot(path, colorScheme) {
    await this.page.waitForFunction(() => getComputedStyle(document.getElementById('toast')).opacity === '0');
    await this.page.emulateMedia({ colorScheme });
    await this.page.evaluate(() => document.fonts.ready);
    await this.page.screenshot({ path });
  }
}

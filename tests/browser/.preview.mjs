import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, startStaticServer, schemaRoot, exampleRoot, collectPageErrors } from './harness.mjs';

const server = await startStaticServer();
const chrome = await launchBrowser({ viewport: { width: +(process.env.W || 1440), height: 900 } });
const page = await chrome.context.newPage();
const errors = collectPageErrors(page);
const bases = readdirSync(schemaRoot).filter((n) => n.endsWith('_request.json')).map((n) => n.slice(0, -13)).sort();
const catalog = { endpoints: bases.map((b) => ({ base: b, label: b.replaceAll('_', ' '), request: b + '_request', response: b + '_response', request_variants: ['example'], response_variants: ['example'] })), references: [] };
await page.route('**/api/**', (route) => {
  const url = new URL(route.request().url());
  const p = url.pathname;
  const json = (o) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(o) });
  if (p === '/api/identity') return json({ label: 'CSU / E:DE*PID*E10001', alg: 'ES384', short_kid: '3f9a1c0e', kid: '3f9a1c0e5b7d2a41', default_peer: 'localhost:8444', frames: 12, unread: 2, files: {} });
  if (p === '/api/catalog') return json(catalog);
  if (p === '/api/peers') return json({ peers: [{ name: 'tmh-lab', address: 'localhost:8444' }] });
  if (p === '/api/events') return route.fulfill({ status: 200, contentType: 'text/event-stream', body: ': connected\n\n' });
  let m = /^\/api\/records\/([^/]+)$/.exec(p);
  if (m) return json({ records: [{ name: 'example', shipped: true, modified: '2026-12-16T08:00:00Z' }, { name: 'tuned', shipped: false, modified: '2026-12-16T09:12:00Z' }] });
  m = /^\/api\/records\/([^/]+)\/([^/]+)$/.exec(p);
  if (m) return route.fulfill({ status: 200, contentType: 'application/json', body: readFileSync(join(exampleRoot, `${m[1]}[example].txt`)) });
  return route.fulfill({ status: 404, body: '{"error":"no"}' });
});
await page.goto(server.url + '/');
await page.locator('#form-host .field').first().waitFor();
if (process.env.BASE) {
  await page.locator(`[data-base="${process.env.BASE}"]`).click();
  await page.waitForTimeout(500);
}
if (process.env.LOAD) {
  await page.getByRole('button', { name: 'Load…' }).click();
  await page.locator('.rec-pick').first().click();
}
if (process.env.TYPE) { await page.locator('[data-name="origin_type"] .f-input').fill('cs'); await page.locator('[data-name="origin_type"] .f-input').press('Tab'); await page.waitForTimeout(400); }
if (process.env.OPEN) { await page.getByRole('button', { name: 'Load…' }).click(); await page.waitForTimeout(300); }
if (process.env.SCROLL) await page.locator('#form-host').evaluate((h, y) => (h.scrollTop = y), +process.env.SCROLL);
await page.evaluate(() => document.fonts.ready);
for (const scheme of ['light', 'dark']) {
  await page.emulateMedia({ colorScheme: scheme });
  await page.screenshot({ path: `/tmp/preview/${process.env.NAME || 'compose'}-${scheme}.png` });
}
console.log('errors', errors);
await chrome.close();
await server.close();

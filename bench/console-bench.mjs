// Times the console's per-keystroke work in Chromium: one validation pass
// and one form read of the largest request form (the most controls when
// filled from its example).
// Typing must not stutter, so both should stay well under a 16 ms frame.
//
//   node bench/console-bench.mjs [rounds]

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { exampleRoot, launchBrowser, schemaRoot, startStaticServer } from '../tests/browser/harness.mjs';

const rounds = Number(process.argv[2]) || 200;

const requests = readdirSync(schemaRoot)
  .filter((name) => name.endsWith('_request.json'))
  .map((name) => name.slice(0, -5));
const examples = Object.fromEntries(
  requests.map((name) => [name, JSON.parse(readFileSync(join(exampleRoot, `${name}[example].txt`), 'utf8'))]),
);

const server = await startStaticServer();
const chrome = await launchBrowser();
try {
  const page = await chrome.context.newPage();
  await page.goto(server.url + '/bare');
  const figures = await page.evaluate(
    async ({ requests, examples, rounds }) => {
      const { loadSchema } = await import('/js/schema-loader.js');
      const { buildField } = await import('/js/form.js');
      const { validate, byPath } = await import('/js/validate.js');
      const host = document.getElementById('host');
      const mount = async (name) => {
        const schema = await loadSchema(name);
        const field = buildField(schema, schema, examples[name], { name, required: true });
        host.replaceChildren(field.el);
        return { name, schema, field, controls: host.querySelectorAll('.f-input, .f-check, .f-json').length };
      };
      let largest = null;
      for (const name of requests) {
        const form = await mount(name);
        if (!largest || form.controls > largest.controls) largest = form;
      }
      const { name, schema, field, controls } = await mount(largest.name);
      // performance.now() is coarse in a page that is not cross-origin
      // isolated, so the first (cold) run is timed alone and the rest as a batch.
      const time = (fn) => {
        let start = performance.now();
        fn();
        const first = performance.now() - start;
        start = performance.now();
        for (let i = 0; i < rounds; i++) fn();
        return { first, mean: (performance.now() - start) / rounds };
      };
      const value = field.read();
      return {
        name,
        controls,
        validate: time(() => validate(schema, value)),
        read: time(() => field.read()),
        mark: time(() => field.mark(byPath(validate(schema, value)), '')),
        errors: validate(schema, value).length,
      };
    },
    { requests, examples, rounds },
  );
  const ms = (n) => n.toFixed(3).padStart(8) + ' ms';
  console.log(`${figures.name}: ${figures.controls} controls filled from its example (${figures.errors} errors), ${rounds} rounds`);
  const labels = { validate: 'validation pass', read: 'form read', mark: 'validate + mark' };
  for (const step of ['validate', 'read', 'mark']) {
    const f = figures[step];
    console.log(`${labels[step].padEnd(16)} first ${ms(f.first)}   mean ${ms(f.mean)}`);
  }
  const slow = ['validate', 'read'].filter((step) => Math.max(figures[step].first, figures[step].mean) >= 16);
  console.log(slow.length ? `over the 16 ms target: ${slow.join(', ')}` : 'validation and form read are under the 16 ms target');
} finally {
  await chrome.close();
  await server.close();
}

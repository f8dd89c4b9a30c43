// SPDX-License-Identifier: Apache-2.0

// How the console's modules depend on each other: what a view shows is
// worked out in a model that reaches no page code, so it loads and is
// checked here, under Node; a controller is handed its view and reaches
// the page only through it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const webJs = new URL('../../web/js/', import.meta.url).pathname;
const modules = readdirSync(webJs).filter((name) => name.endsWith('.js'));

/** The modules `name` imports, directly. */
function imports(name) {
  const text = readFileSync(join(webJs, name), 'utf8');
  return [...text.matchAll(/^import [^;]*? from '\.\/([\w-]+\.js)';$/gm)].map((match) => match[1]);
}

/** Every module `name` reaches through its imports, itself left out. */
function reached(name, seen = new Set()) {
  for (const next of imports(name)) {
    if (seen.has(next)) continue;
    seen.add(next);
    reached(next, seen);
  }
  return seen;
}

// Modules that build or change elements.
const pageCode = (name) => name === 'view-helpers.js' || name.endsWith('-view.js');

test('a model reaches no page code, and loads without one', async () => {
  const models = modules.filter((name) => name.endsWith('-model.js'));
  assert.ok(models.length > 0);
  for (const model of models) {
    const page = [...reached(model)].filter(pageCode);
    assert.deepEqual(page, [], `${model} reaches ${page.join(', ')}`);
    await import(join(webJs, model));
  }
});

test('a controller reaches no page code: it is handed its view', () => {
  const controllers = modules.filter((name) => name.endsWith('-controller.js'));
  assert.ok(controllers.length > 0);
  for (const controller of controllers) {
    const page = [...reached(controller)].filter(pageCode);
    assert.deepEqual(page, [], `${controller} reaches ${page.join(', ')}`);
  }
});

// SPDX-License-Identifier: Apache-2.0

// The console's two faces are copies of files of the font packages pinned in
// package.json: a new version there needs the files copied again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const root = new URL('../../', import.meta.url);
const read = (path) => readFileSync(new URL(path, root));

test('web/fonts holds the pinned packages\' latin variable faces and their licences', () => {
  const copies = [
    ['web/fonts/inter.woff2', 'node_modules/@fontsource-variable/inter/files/inter-latin-wght-normal.woff2'],
    ['web/fonts/inter-LICENSE.txt', 'node_modules/@fontsource-variable/inter/LICENSE'],
    ['web/fonts/jetbrains-mono.woff2', 'node_modules/@fontsource-variable/jetbrains-mono/files/jetbrains-mono-latin-wght-normal.woff2'],
    ['web/fonts/jetbrains-mono-LICENSE.txt', 'node_modules/@fontsource-variable/jetbrains-mono/LICENSE'],
  ];
  for (const [copy, source] of copies) assert.ok(read(copy).equals(read(source)), `${copy} is not ${source}`);
});

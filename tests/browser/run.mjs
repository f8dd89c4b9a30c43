// SPDX-License-Identifier: Apache-2.0

// Runs the browser test files (or those named) two at a time, each in a
// `node --test` of its own: most of a browser test's time is spent waiting
// on the console and the nodes, not computing. The largest files start
// first, so that the two lanes end together; each file's output is shown
// whole when it ends. QARV_BROWSER_JOBS=1 runs them one after another.
import { spawn } from 'node:child_process';
import { readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const named = process.argv.slice(2);
const files = (named.length ? named : readdirSync(here).filter((f) => f.endsWith('.test.mjs')).map((f) => join(here, f)))
  .sort((a, b) => statSync(b).size - statSync(a).size);
const jobs = Math.max(1, Number(process.env.QARV_BROWSER_JOBS ?? 2));

function runFile(file) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['--test', file], { stdio: ['ignore', 'pipe', 'pipe'] });
    const output = [];
    child.stdout.on('data', (chunk) => output.push(chunk));
    child.stderr.on('data', (chunk) => output.push(chunk));
    child.on('close', (code, signal) => {
      process.stdout.write(`# ${file}\n`);
      process.stdout.write(Buffer.concat(output));
      resolve(code === 0 && signal === null);
    });
  });
}

const queue = [...files];
const failed = [];
async function lane() {
  for (let file = queue.shift(); file !== undefined; file = queue.shift()) {
    if (!(await runFile(file))) failed.push(file);
  }
}
await Promise.all(Array.from({ length: Math.min(jobs, files.length) }, lane));
if (failed.length) {
  process.stdout.write(`# failed: ${failed.join(', ')}\n`);
  process.exitCode = 1;
}

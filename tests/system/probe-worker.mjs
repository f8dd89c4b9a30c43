// SPDX-License-Identifier: Apache-2.0

// The well-behaved client of the hostile-client tests, on a thread of its own
// so that the attack's work in the test's main thread does not delay it.
// Every 200 ms it asks for /api/identity twice: on a fresh connection, and on
// one connection kept alive throughout (as the console's browser does). On
// "stop" it posts both lists of times in milliseconds, or the first error.

import { parentPort, workerData } from 'node:worker_threads';

import { call } from './node-process.mjs';

let running = true;
parentPort.once('message', () => (running = false));

const times = { fresh: [], kept: [] };
try {
  while (running) {
    for (const kind of ['fresh', 'kept']) {
      const start = performance.now();
      const answer = await call(workerData.port, '/api/identity', { keepAlive: kind === 'kept', timeoutMs: 60000 });
      if (answer.status !== 200) throw new Error(`/api/identity answered ${answer.status}`);
      times[kind].push(performance.now() - start);
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  parentPort.postMessage({ times });
} catch (error) {
  parentPort.postMessage({ error: String(error) });
}

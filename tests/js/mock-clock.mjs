// SPDX-License-Identifier: Apache-2.0

// A mocked clock for the console's tests: setTimeout and, when asked for,
// Date move only when the test ticks.
//
// Node 20 mocks Date itself ({ apis: [..., 'Date'] }). Node 18 (Debian 12's)
// mocks timers alone and takes their list as an array, so there Date.now is
// mocked beside them and the timers are ticked a millisecond at a time:
// each timer then fires at the Date.now it was due at, as under Node 20.

/**
 * @param {import('node:test').TestContext} t
 * @param {{ date?: boolean }} [options] whether Date.now follows the clock
 * @returns {{ tick(ms: number): void }}
 */
export function mockClock(t, { date = false } = {}) {
  const apis = date ? ['setTimeout', 'Date'] : ['setTimeout'];
  try {
    t.mock.timers.enable({ apis });
    return { tick: (ms) => t.mock.timers.tick(ms) };
  } catch (error) {
    if (error?.code !== 'ERR_INVALID_ARG_TYPE') throw error;
  }
  t.mock.timers.enable(['setTimeout']);
  if (!date) return { tick: (ms) => t.mock.timers.tick(ms) };
  let now = 0;
  t.mock.method(Date, 'now', () => now);
  return {
    tick(ms) {
      for (let step = 0; step < ms; step++) {
        now++;
        t.mock.timers.tick(1);
      }
    },
  };
}

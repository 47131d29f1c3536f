import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hexToRgb, latestRunner, numberOr, stampPageIndices } from '../../web/assets/tools-stamping-logic.js';

test('number fields: empty, 0 and unreadable give the default; anything else is used as typed', () => {
  const cases = [
    ['', 48, 48],
    ['  ', 48, 48],
    ['0', 45, 45],
    ['-0', 45, 45],
    ['abc', 10, 10],
    [undefined, 18, 18],
    ['-2', 1, -2],
    ['200', 48, 200],
    ['2.5', 10, 2.5],
    ['-90', 45, -90],
  ];
  for (const [value, fallback, want] of cases) assert.equal(numberOr(value, fallback), want, JSON.stringify(value));
});

test('colour field text to red, green and blue from 0 to 1', () => {
  assert.deepEqual(hexToRgb('#888888'), { r: 136 / 255, g: 136 / 255, b: 136 / 255 });
  assert.deepEqual(hexToRgb('#15803D'), { r: 0x15 / 255, g: 0x80 / 255, b: 0x3d / 255 });
  assert.deepEqual(hexToRgb('#ffffff'), { r: 1, g: 1, b: 1 });
  assert.deepEqual(hexToRgb('nonsense'), { r: 0, g: 0, b: 0 });
});

test('"Apply to" pages', () => {
  assert.deepEqual(stampPageIndices('all', 3), [0, 1, 2]);
  assert.deepEqual(stampPageIndices('first', 3), [0]);
  assert.deepEqual(stampPageIndices('last', 3), [2]);
  assert.deepEqual(stampPageIndices('last', 1), [0]);
  assert.deepEqual(stampPageIndices('all', 0), []);
});

// A run that finishes only when the test lets it.
function gatedWork() {
  const runs = [];
  const work = () =>
    new Promise((resolve, reject) => {
      runs.push({ resolve, reject, value: work.value });
    });
  return { runs, work };
}
const tick = () => new Promise((r) => setImmediate(r));

test('the preview runner coalesces a burst into one more run, started after the last request', async () => {
  const { runs, work } = gatedWork();
  const runner = latestRunner(work);
  work.value = 1;
  const first = runner.request();
  assert.equal(runs.length, 1);
  assert.equal(runner.busy, true);
  // Twenty slider steps while the first run is drawing.
  for (let v = 2; v <= 21; v++) {
    work.value = v;
    runner.request();
  }
  runs[0].resolve();
  await tick();
  assert.equal(runs.length, 2, 'one more run, not twenty');
  assert.equal(runs[1].value, 21, 'and it sees the latest settings');
  runs[1].resolve();
  await first;
  assert.equal(runs.length, 2);
  assert.equal(runner.busy, false);
  await runner.idle();
});

test('a failed run does not stop the next one, and idle waits for the queued run', async () => {
  const { runs, work } = gatedWork();
  const runner = latestRunner(work);
  runner.request();
  runner.request();
  let idle = false;
  runner.idle().then(() => {
    idle = true;
  });
  runs[0].reject(new Error('drawing failed'));
  await tick();
  assert.equal(runs.length, 2);
  assert.equal(idle, false, 'the queued run is still to come');
  runs[1].resolve();
  await tick();
  assert.equal(idle, true);
  // Idle with nothing to do resolves at once.
  await runner.idle();
});

// Time from starting build/quillary to the page's first load event, under Xvfb.
//   node bench/start-to-load.mjs [runs]     (runs: default 7)
// Prints each run and the median in milliseconds. Uses a preloaded probe
// (build/bench/quillary_start_probe.so), so the program runs unchanged.
import path from 'node:path';
import { existsSync } from 'node:fs';
import {
  BUILD, makeHome, startProgram, stopOwnDisplay, stopProgram, waitFor,
} from '../tests/desktop/lib/desktop.mjs';

const runs = Number(process.argv[2] || 7);
const probe = path.join(BUILD, 'bench', 'quillary_start_probe.so');
if (!existsSync(probe)) throw new Error(`${probe} is not built`);

const times = [];
for (let i = 0; i < runs; i++) {
  const home = makeHome();
  const started = process.hrtime.bigint();  // CLOCK_MONOTONIC, as the probe reads it
  const run = await startProgram(home, [], { LD_PRELOAD: probe });
  const line = await waitFor(() => /start-probe load-finished (\d+)/.exec(run.stderr),
    { timeout: 30000, step: 5, what: 'the first load' });
  const requested = /start-probe load-requested (\d+)/.exec(run.stderr);
  times.push(Number(BigInt(line[1]) - started) / 1e6);
  await stopProgram(run);
  home.remove();
  const host = Number(BigInt(requested[1]) - started) / 1e6;
  console.log(`run ${i + 1}: ${times.at(-1).toFixed(1)} ms (page requested after ${host.toFixed(1)} ms)`);
}
stopOwnDisplay();
const sorted = [...times].sort((a, b) => a - b);
console.log(`start to first load event: median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms, ` +
  `min ${sorted[0].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms over ${runs} runs`);

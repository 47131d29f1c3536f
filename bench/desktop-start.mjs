// Start-up of the desktop program under Xvfb, seen from outside:
//   node bench/desktop-start.mjs [runs]     (runs: default 5)
// - without a PDF: from starting build/quillary to its window shown;
// - with a PDF: from starting it to the viewer's first page drawn (a preloaded
//   probe watches for the first drawn canvas and names the window after it).
import { spawnSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import {
  BUILD, ensureDisplay, makeHome, startProgram, stopOwnDisplay, stopProgram, waitFor,
} from '../tests/desktop/lib/desktop.mjs';

const runs = Number(process.argv[2] || 5);
const probe = path.join(BUILD, 'bench', 'quillary_start_probe.so');
if (!existsSync(probe)) throw new Error(`${probe} is not built`);
const display = await ensureDisplay();

const WATCH_FIRST_PAGE = `(function watch() {
  const c = document.querySelector('#qlv-pages canvas');
  if (c && c.width > 0) { hostIpc.invoke('set_window_title', { title: 'first-page-drawn' }); return; }
  setTimeout(watch, 5);
})();`;

function visible(name) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', name],
    { encoding: 'utf8', env: { ...process.env, DISPLAY: display } });
  return r.stdout.trim() || null;
}

async function once(withPdf) {
  const home = makeHome();
  const args = [];
  const env = {};
  if (withPdf) {
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    for (let i = 0; i < 20; i++) doc.addPage([612, 792]).drawText(`Page ${i + 1}`, { x: 72, y: 700, size: 28, font });
    const file = path.join(home.dir, 'bench.pdf');
    writeFileSync(file, await doc.save());
    args.push(file);
    Object.assign(env, { LD_PRELOAD: probe, QUILLARY_PROBE_SCRIPT: WATCH_FIRST_PAGE });
  }
  const started = process.hrtime.bigint();
  const run = await startProgram(home, args, env);
  await waitFor(() => visible(withPdf ? '^first-page-drawn$' : 'Quillary'),
    { timeout: 30000, step: 5, what: withPdf ? 'the first page' : 'the window' });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  await stopProgram(run);
  home.remove();
  return ms;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (const withPdf of [false, true]) {
  const times = [];
  for (let i = 0; i < runs; i++) times.push(await once(withPdf));
  const what = withPdf ? 'start with a PDF to its first page drawn' : 'start without a PDF to the window shown';
  console.log(`${what}: median ${median(times).toFixed(0)} ms (runs: ${times.map((t) => t.toFixed(0)).join(', ')})`);
}
stopOwnDisplay();

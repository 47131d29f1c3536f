// Start-up of the desktop program under Xvfb, seen from outside:
//   node bench/desktop-start.mjs [runs]     (runs: default 5)
// - without a PDF: from starting build/quillary to its window shown (visible) and to
//   the first screenshot of it that is not blank (painted), beside build/bench/minimal-window,
//   a bare WebKitGTK window that shows itself on load-finished;
// - a second launch while the first runs, to its exit, against that first start;
// - with a PDF: from starting it to the viewer's first page drawn (a preloaded
//   probe watches for the first drawn canvas and names the window after it).
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import {
  BUILD, ensureDisplay, isBlank, makeHome, startProgram, stopOwnDisplay, stopProgram, waitFor, windowPixels, windowsNamed, within,
} from '../tests/desktop/lib/desktop.mjs';

const runs = Number(process.argv[2] || 5);
const probe = path.join(BUILD, 'bench', 'quillary_start_probe.so');
const minimal = path.join(BUILD, 'bench', 'minimal-window');
for (const f of [probe, minimal]) if (!existsSync(f)) throw new Error(`${f} is not built`);
const display = await ensureDisplay();

const WATCH_FIRST_PAGE = `(function watch() {
  const c = document.querySelector('#qlv-pages canvas');
  if (c && c.width > 0) { hostIpc.invoke('set_window_title', { title: 'first-page-drawn' }); return; }
  setTimeout(watch, 5);
})();`;

const visible = (name) => windowsNamed(name, display)[0] || null;

const since = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

async function pdfFile(home) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < 20; i++) doc.addPage([612, 792]).drawText(`Page ${i + 1}`, { x: 72, y: 700, size: 28, font });
  const file = path.join(home.dir, 'bench.pdf');
  writeFileSync(file, await doc.save());
  return file;
}

// Launch to visible and to painted; with `second`, also a second launch's time to its exit.
async function shown(title, program, { second = false } = {}) {
  const home = makeHome();
  const started = process.hrtime.bigint();
  const run = await startProgram(home, [], {}, { program });
  const win = await waitFor(() => visible(title), { timeout: 60000, step: 5, what: 'the window' });
  const out = { visible: since(started) };
  let first = null;
  await waitFor(() => {
    const px = windowPixels(win, display);
    if (px && first === null) first = isBlank(px);
    return px && !isBlank(px);
  }, { timeout: 60000, step: 5, what: 'a painted window' });
  out.painted = since(started);
  out.firstBlank = first;
  if (second) {
    const pdf = await pdfFile(home);
    const t0 = process.hrtime.bigint();
    const again = await startProgram(home, [pdf], { DISPLAY: undefined });
    const { code } = await within(again.exited, 30000, 'the second launch to end');
    if (code !== 0) throw new Error(`second launch exited ${code}: ${again.stderr}`);
    out.second = since(t0);
  }
  await stopProgram(run);
  home.remove();
  return out;
}

async function firstPage() {
  const home = makeHome();
  const args = [await pdfFile(home)];
  const started = process.hrtime.bigint();
  const run = await startProgram(home, args, { LD_PRELOAD: probe, QUILLARY_PROBE_SCRIPT: WATCH_FIRST_PAGE });
  await waitFor(() => visible('^first-page-drawn$'), { timeout: 60000, step: 5, what: 'the first page' });
  const ms = since(started);
  await stopProgram(run);
  home.remove();
  return ms;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const list = (xs) => xs.map((t) => t.toFixed(0)).join(', ');
const report = (what, xs) => console.log(`${what}: median ${median(xs).toFixed(0)} ms (runs: ${list(xs)})`);

const ours = [];
const peer = [];
for (let i = 0; i < runs; i++) {
  ours.push(await shown('^Quillary$', undefined, { second: true }));
  peer.push(await shown('^minimal-window$', minimal));
}
for (const [name, rows] of [['quillary', ours], ['minimal WebKitGTK window', peer]]) {
  report(`${name}: launch to visible`, rows.map((r) => r.visible));
  report(`${name}: launch to painted`, rows.map((r) => r.painted));
  console.log(`${name}: first screenshot once visible was blank in ${rows.filter((r) => r.firstBlank).length} of ${rows.length} runs`);
}
const seconds = ours.map((r) => r.second);
report('quillary: second launch (no display) to its exit', seconds);
console.log(`second launch against the first start to visible: ${(median(seconds) / median(ours.map((r) => r.visible))).toFixed(3)}x`);

const pages = [];
for (let i = 0; i < runs; i++) pages.push(await firstPage());
report('start with a PDF to its first page drawn', pages);
stopOwnDisplay();

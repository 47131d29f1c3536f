// A document of 100,000 pages through the tools, in headless Chromium against
// build/page-server: for each tool, the time until it has finished, refused
// with a sentence, or shown its first preview, the last status it showed and
// the longest time the page stopped answering (the largest gap of a 20 ms
// timer in the page, and the longest task the browser reports). The file is
// made here, at run time: one short line of text a page.
//
//   node bench/huge-pages.mjs [--pages N] [--only tool,tool] [--limit SECONDS]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { pickFiles, startToolSession, strokeOn } from '../tests/browser/lib/tools.mjs';

const arg = (name, fallback) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : fallback);
const pages = Number(arg('--pages', 100000));
const only = arg('--only', '') ? arg('--only', '').split(',') : null;
const limitMs = Number(arg('--limit', 180)) * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const dir = mkdtempSync(path.join(tmpdir(), 'quillary-bench-huge-'));

// Ten pages by pdf-lib, repeated by qpdf (pdf-lib alone runs out of memory
// long before 100,000 pages).
async function makeHuge(file, count) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= 10; i++) doc.addPage([595.28, 841.89]).drawText(`Page ${i}`, { x: 72, y: 760, size: 14, font });
  const ten = path.join(dir, 'ten.pdf');
  writeFileSync(ten, await doc.save());
  const ranges = Array(Math.ceil(count / 10)).fill('1-10').join(',');
  execFileSync('qpdf', ['--empty', '--pages', ten, ranges, '--', file]);
  return file;
}

// The page's own watch: a 20 ms timer whose largest gap says how long the
// page stood still, and the browser's long tasks.
function installWatch() {
  window.__watch = { gap: 0, longest: 0 };
  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    window.__watch.gap = Math.max(window.__watch.gap, now - last);
    last = now;
  }, 20);
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__watch.longest = Math.max(window.__watch.longest, e.duration);
    }).observe({ type: 'longtask', buffered: true });
  } catch {
    // No long-task timing in this engine: the timer's gap still tells.
  }
}

// What each tool is given and when it has answered: a status line (or
// message box) that says done or gives an error, or a preview on screen;
// `shows` names where its progress is, when not in that line.
const TOOLS = [
  { id: 'pagenum', zone: '#pndz', button: '#pnb', line: '#pns' },
  { id: 'watermark', zone: '#wdz', button: '#wb', line: '#wst' },
  { id: 'hf', zone: '#dz', button: '#btn', line: '#ok', er: '#er', fill: { '#hc': 'Title' } },
  { id: 'stamp', zone: '#dz', line: '#ok', er: '#er', preview: '#stamp-preview canvas' },
  { id: 'compress', zone: '#cdz', button: '#cb', line: '#cs' },
  { id: 'pdf2img', zone: '#p2dz', button: '#p2b', line: '#p2s' },
  { id: 'split', zone: '#sdz', button: '#sb', line: '#ss' },
  { id: 'merge', zone: '#mdz', button: '#mb', line: '#ms', copies: 2 },
  { id: 'organize', zone: '#odz', line: '#os', preview: '#og img[src]' },
  { id: 'sign', zone: '#sig-pdf-dz', line: '#sig-st', preview: '#splbl', signature: true },
  { id: 'insertimg', zone: '#pdz', line: '#ok', er: '#er', preview: '#plbl' },
  { id: 'annotate', zone: '#dz', line: '#ok', er: '#er', preview: '#plbl' },
  { id: 'redact', zone: '#dz', line: '#ok', er: '#er', preview: '#plbl' },
  { id: 'pdf2word', zone: '#dz', button: '#btn', line: '#ok', er: '#er', shows: '#btn' },
  { id: 'edit', zone: '#file', line: '#dzst', preview: '#wrapEl canvas' },
  { id: 'viewer', url: '/viewer.html', zone: '#vw-file', line: '#qlv [data-a="pagetotal"]', preview: '#qlv-pages canvas' },
];

// Whether the tool has answered: 'done', 'refused' (an error text) or null.
function answered(t) {
  const text = (sel) => (sel && document.querySelector(sel) ? document.querySelector(sel).textContent : '');
  const shown = (sel) => sel && document.querySelector(sel) && getComputedStyle(document.querySelector(sel)).display !== 'none';
  const line = document.querySelector(t.line);
  if (t.er && shown(t.er) && text(t.er)) return ['refused', text(t.er)];
  if (line && line.classList.contains('er')) return ['refused', line.textContent];
  if (t.preview) {
    const el = document.querySelector(t.preview);
    const drawn = { CANVAS: () => el.width > 0, IMG: () => el.naturalWidth > 0 }[el?.tagName] ?? (() => /Page 1 of/.test(el.textContent));
    if (el && drawn()) return ['shown', text(t.line)];
    return null;
  }
  // A status line says done with its class; a message box (class ok from the start) with its ✅.
  if (line && ((line.classList.contains('st') && line.classList.contains('ok')) || text(t.line).startsWith('✅'))) return ['done', line.textContent];
  return null;
}

try {
  const file = await makeHuge(path.join(dir, `pages-${pages}.pdf`), pages);
  console.log(`${pages} pages, ${(statSync(file).size / 1048576).toFixed(1)} MB; limit ${limitMs / 1000} s a tool`);
  const session = await startToolSession();
  try {
    for (const t of TOOLS.filter((x) => !only || only.includes(x.id))) {
      const page = t.url ? await session.context.newPage() : await session.openTool(t.id);
      if (t.url) await page.goto(`${session.url}${t.url}`);
      page.on('download', () => {});
      // An alert is the viewer's way of refusing a file.
      let alerted = null;
      page.on('dialog', (d) => {
        alerted ??= d.message();
        d.dismiss().catch(() => {});
      });
      await page.evaluate(installWatch);
      await page.evaluate(`window.__answered = ${answered}`);
      if (t.signature) {
        await strokeOn(page, '#sig-draw-canvas', [{ x: 60, y: 110 }, { x: 200, y: 40 }, { x: 330, y: 120 }]);
        await page.click('#sig-use-draw');
        await page.waitForSelector('#sig-pdf-dz .dz');
      }
      // The page is asked at most a second at a time: a page that does not
      // answer is what is being measured, and must not hold the bench.
      const ask = (fn, a) => Promise.race([page.evaluate(fn, a).catch(() => undefined), sleep(1000).then(() => undefined)]);
      const t0 = Date.now();
      await pickFiles(page, t.zone, Array(t.copies ?? 1).fill(file));
      for (const [sel, value] of Object.entries(t.fill ?? {})) await page.fill(sel, value);
      let outcome = null;
      let last = '';
      let watch = { gap: 0, longest: 0 };
      let answeredAt = Date.now();
      let silent = 0;
      let clicked = !t.button;
      while (!outcome && Date.now() - t0 < limitMs) {
        const seen = await ask(
          (tool) => ({
            outcome: window.__answered(tool),
            last: document.querySelector(tool.shows ?? tool.line)?.textContent ?? '',
            watch: window.__watch,
            ready: !tool.button || !document.querySelector(tool.button).disabled,
          }),
          t,
        );
        const now = Date.now();
        if (!seen) {
          silent = Math.max(silent, now - answeredAt);
          continue;
        }
        answeredAt = now;
        ({ watch } = seen);
        last = seen.last || last;
        outcome = alerted ? ['refused', alerted] : seen.outcome;
        if (!clicked && seen.ready) {
          clicked = true;
          await ask((b) => document.querySelector(b).click(), t.button);
        }
        if (!outcome) await sleep(250);
      }
      silent = Math.max(silent, Date.now() - answeredAt);
      const stop = Math.max(watch.gap, silent);
      const seconds = ((Date.now() - t0) / 1000).toFixed(1);
      const what = outcome ? `${outcome[0]} in ${seconds} s: "${outcome[1].slice(0, 140)}"` : `still working after ${seconds} s, showing "${last.slice(0, 100)}"`;
      console.log(`${t.id}: ${what}; longest stop ${stop.toFixed(0)} ms (longest task ${watch.longest.toFixed(0)} ms)`);
      await Promise.race([page.close({ runBeforeUnload: false }).catch(() => {}), sleep(5000)]);
    }
  } finally {
    await session.close();
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}

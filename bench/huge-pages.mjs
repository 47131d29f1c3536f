// A document of 100,000 pages through the tools, in headless Chromium against
// build/page-server: for each tool, the time until it has finished, refused
// with a sentence, or shown its first preview, the last status it showed and
// the longest time the page stopped answering (the largest gap of a 20 ms
// timer in the page, and the longest task the browser reports). The file is
// made here, at run time: one short line of text a page. The picture bombs
// follow (`pictures` in --only): PNGs whose headers promise gigabytes of
// pixels, given to each tool that takes pictures, measured the same way.
// Then the stream bombs (`stream-bombs` in --only): the editor and redact on
// a page whose 1 MB content stream unpacks to 1 GB.
//
//   node bench/huge-pages.mjs [--pages N] [--only tool,tool,pictures,stream-bombs] [--limit SECONDS]
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { fixtures, pickFiles, startToolSession, strokeOn } from '../tests/browser/lib/tools.mjs';
import { blackPng } from '../tests/fixtures/make-fixtures.mjs';
import { installWatch, rendererPeak } from './lib/page.mjs';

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

// ---- Picture bombs ----------------------------------------------------------

// The pictures: black PNGs past the picture limit, and one just inside it.
const PICTURES = [
  ['bomb-20000-rgb.png', 20000, 20000, {}],
  ['bomb-20000-1bit.png', 20000, 20000, { colour: 0, depth: 1 }],
  ['bomb-40000-rgb.png', 40000, 40000, {}],
  ['bomb-40000-1bit.png', 40000, 40000, { colour: 0, depth: 1 }],
  ['inside-7071-1bit.png', 7071, 7071, { colour: 0, depth: 1 }],
];

// Each tool that takes a picture: how it is given one, the event in the page
// that starts its work (`from`: an event type and the element it reaches),
// and when it has answered: ['refused' | 'taken' | 'done', text] or null,
// read in the page.
const PICTURE_TOOLS = [
  {
    id: 'img2pdf',
    give: async (page, file) => {
      await pickFiles(page, '#i2dz', [file]);
      await page.click('#i2b');
    },
    from: ['click', '#i2b'],
    answered: () => {
      const line = document.querySelector('#i2s');
      if (line.classList.contains('er')) return ['refused', line.textContent];
      return line.classList.contains('ok') ? ['done', line.textContent] : null;
    },
  },
  {
    id: 'sign',
    give: async (page, file) => {
      await page.click('#st-img');
      await pickFiles(page, '#sig-img-dz', [file]);
    },
    from: ['change', '#sig-img-dz input'],
    answered: () => {
      const line = document.querySelector('#sig-st');
      if (line.classList.contains('er')) return ['refused', line.textContent];
      return document.querySelector('#sig-pdf-dz .dz') ? ['taken', 'the PDF step shows'] : null;
    },
  },
  {
    id: 'insertimg',
    give: (page, file) => pickFiles(page, '#idz', [file]),
    from: ['change', '#idz input'],
    answered: () => {
      const er = document.querySelector('#er');
      if (er.style.display === 'block') return ['refused', er.textContent];
      return document.querySelector('#dbox').style.width ? ['taken', 'the picture box shows'] : null;
    },
  },
];

// In the page: from the event that starts the tool's work, the time until it
// has answered (seen by a mutation observer, so the poll's pace does not
// count) and the watch's gaps from then on only.
function timeAnswer([[type, selector], answered]) {
  const check = new Function(`return (${answered})();`);
  window.__answer = null;
  window.__given = null;
  document.addEventListener(
    type,
    (e) => {
      if (window.__given !== null || !e.target.closest?.(selector)) return;
      window.__given = performance.now();
      window.__watch.gap = 0;
    },
    true,
  );
  new MutationObserver(() => {
    if (window.__given === null || window.__answer) return;
    const outcome = check();
    if (outcome) window.__answer = { outcome, ms: performance.now() - window.__given };
  }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
}

// One picture given to one tool in a browser of its own (so its renderer's
// peak is this row's), once the tool's page is idle: the time to the answer,
// the page's longest stop beside its 20 ms timer from then on, and the
// renderer's peak memory.
async function pictureRow(tool, name, file) {
  const session = await startToolSession();
  try {
    const page = await session.openTool(tool.id);
    page.on('download', () => {});
    await page.evaluate(installWatch);
    await page.evaluate(timeAnswer, [tool.from, String(tool.answered)]);
    await page.evaluate(() => new Promise((resolve) => requestIdleCallback(resolve)));
    const ask = (fn) => Promise.race([page.evaluate(fn).catch(() => undefined), sleep(1000).then(() => undefined)]);
    const t0 = Date.now();
    await tool.give(page, file);
    let seen = null;
    let heard = Date.now();
    let silent = 0;
    while (!seen?.answer && Date.now() - t0 < limitMs) {
      const now = await ask(() => ({ answer: window.__answer, gap: window.__watch.gap }));
      if (!now) {
        silent = Math.max(silent, Date.now() - heard);
        continue;
      }
      heard = Date.now();
      seen = now;
      if (!seen.answer) await sleep(100);
    }
    const stop = Math.max(seen?.gap ?? 0, silent);
    const what = seen?.answer
      ? `${seen.answer.outcome[0]} in ${(seen.answer.ms / 1000).toFixed(2)} s: "${seen.answer.outcome[1].slice(0, 120)}"`
      : `no answer after ${((Date.now() - t0) / 1000).toFixed(1)} s`;
    console.log(`${tool.id} ${name}: ${what}; longest stop ${stop.toFixed(0)} ms; renderer peak ${(rendererPeak() / 1048576).toFixed(0)} MB`);
  } finally {
    await session.close();
  }
}

async function pictureBombRows() {
  const folder = path.join(dir, 'pictures');
  mkdirSync(folder, { recursive: true });
  const files = PICTURES.map(([name, w, h, opts]) => {
    const file = path.join(folder, name);
    writeFileSync(file, blackPng(w, h, opts));
    return [name, file];
  });
  console.log(`picture bombs: ${files.map(([n, f]) => `${n} ${(statSync(f).size / 1024).toFixed(0)} KB`).join(', ')}`);
  for (const tool of PICTURE_TOOLS) for (const [name, file] of files) await pictureRow(tool, name, file);
}

// ---- Stream bombs -----------------------------------------------------------

// The editor and redact on the flate bomb: the time to their answer (the
// page on screen with its warning, or the refusal) and the longest stop of
// the page, by the same 20 ms timer.
const STREAM_BOMB_TOOLS = [
  { id: 'edit', zone: '#file', line: '#warn', preview: '#wrapEl canvas' },
  { id: 'redact', zone: '#dz', line: '#ok', er: '#er', preview: '#plbl' },
];

async function streamBombRows() {
  const { flateBomb } = await fixtures();
  console.log(`flate bomb: ${(statSync(flateBomb).size / 1048576).toFixed(1)} MB on disk, one content stream of 1 GB unpacked`);
  const session = await startToolSession();
  try {
    for (const t of STREAM_BOMB_TOOLS) {
      const page = await session.openTool(t.id);
      page.on('download', () => {});
      await page.evaluate(installWatch);
      await page.evaluate(`window.__answered = ${answered}`);
      const ask = (fn, a) => Promise.race([page.evaluate(fn, a).catch(() => undefined), sleep(1000).then(() => undefined)]);
      const t0 = Date.now();
      await pickFiles(page, t.zone, [flateBomb]);
      let outcome = null;
      let watch = { gap: 0, longest: 0 };
      let answeredAt = Date.now();
      let silent = 0;
      while (!outcome && Date.now() - t0 < limitMs) {
        const seen = await ask((tool) => ({ outcome: window.__answered(tool), watch: window.__watch }), t);
        const now = Date.now();
        if (!seen) {
          silent = Math.max(silent, now - answeredAt);
          continue;
        }
        answeredAt = now;
        ({ watch, outcome } = seen);
        if (!outcome) await sleep(50);
      }
      const seconds = ((Date.now() - t0) / 1000).toFixed(1);
      const stop = Math.max(watch.gap, silent);
      const what = outcome ? `${outcome[0]} in ${seconds} s: "${outcome[1].slice(0, 160)}"` : `no answer after ${seconds} s`;
      console.log(`stream bomb, ${t.id}: ${what}; longest stop ${stop.toFixed(0)} ms (longest task ${watch.longest.toFixed(0)} ms)`);
      await Promise.race([page.close({ runBeforeUnload: false }).catch(() => {}), sleep(5000)]);
    }
  } finally {
    await session.close();
  }
}

// ---- The runs -----------------------------------------------------------------

const wanted = (id) => !only || only.includes(id);

try {
  const file = TOOLS.some((t) => wanted(t.id)) ? await makeHuge(path.join(dir, `pages-${pages}.pdf`), pages) : null;
  if (file) console.log(`${pages} pages, ${(statSync(file).size / 1048576).toFixed(1)} MB; limit ${limitMs / 1000} s a tool`);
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
  if (wanted('pictures')) await pictureBombRows();
  if (wanted('stream-bombs')) await streamBombRows();
} finally {
  rmSync(dir, { recursive: true, force: true });
}

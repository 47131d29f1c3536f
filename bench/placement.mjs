// Placement and markup benchmark, in the page (headless Chromium against
// build/page-server): signing every page of a 300-page document ("All
// pages") and annotating 50 pages with one stroke each. Each is timed from
// the click to the success text, measured in the page, against a plain
// pdf-lib load and save of the same file in the same page (the ratio), and
// the output size is given against the input size. Then the first preview:
// from choosing a file to its first page on screen in sign, stamp and
// annotate (a fresh tab each, the file chosen as soon as the panel shows),
// against pdf.js opening the same file on a warm worker in the same page,
// alone and with its first page drawn. With --warm the file is chosen once
// the page's pdf.js worker runs and its warm-up has ended.
//
//   node bench/placement.mjs [--runs N] [--only preview] [--warm]
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import { pickFiles, startToolSession, strokeOn } from '../tests/browser/lib/tools.mjs';
import { choiceToReady, firstAgainstAlone, median, pdfjsSettled, previewShown, scratchFileInput } from './lib/page.mjs';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 3;
const warm = process.argv.includes('--warm');
const only = process.argv.includes('--only') ? process.argv[process.argv.indexOf('--only') + 1] : null;
const dir = mkdtempSync(path.join(tmpdir(), 'quillary-bench-'));

// Pages of an office letter: a heading, thirty lines of text and a rule.
async function makePdf(file, pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= pages; i++) {
    const page = doc.addPage([595.28, 841.89]);
    page.drawText(`Contract, page ${i}`, { x: 72, y: 760, size: 20, font });
    for (let l = 0; l < 30; l++) {
      page.drawText(`Clause ${i}.${l + 1}: the parties agree to the terms set out on this page.`, {
        x: 72, y: 720 - l * 20, size: 10, font,
      });
    }
    page.drawLine({ start: { x: 72, y: 100 }, end: { x: 520, y: 100 }, thickness: 1, color: rgb(0.2, 0.2, 0.6) });
  }
  writeFileSync(file, await doc.save());
  return file;
}

const fmt = (ms) => `${(ms / 1000).toFixed(2)} s`;
const kb = (n) => `${(n / 1024).toFixed(0)} KB`;

// Milliseconds from a click on `button` until the tool reports (sign's
// status line, or annotate's message boxes), measured in the page; and the
// size of the download that follows.
async function clickToDone(page, button, tool) {
  const before = page.downloads.length;
  const ms = await page.evaluate(
    ([btn, kind]) =>
      new Promise((resolve, reject) => {
        const outcome = () => {
          if (kind === 'sign') {
            const st = document.querySelector('#sig-st');
            if (st.classList.contains('er')) return st.textContent;
            return st.classList.contains('ok');
          }
          const er = document.querySelector('#er');
          if (er.style.display === 'block') return er.textContent;
          return document.querySelector('#ok').textContent.startsWith('✅');
        };
        const t0 = performance.now();
        new MutationObserver((_, observer) => {
          const r = outcome();
          if (r === false) return;
          observer.disconnect();
          if (r === true) resolve(performance.now() - t0);
          else reject(new Error(r));
        }).observe(document.querySelector('#tool-content'), { attributes: true, childList: true, characterData: true, subtree: true });
        document.querySelector(btn).click();
      }),
    [button, tool],
  );
  while (page.downloads.length === before) await new Promise((r) => page.downloadWaiters.push(r));
  return { ms, size: page.downloads[before].bytes.length };
}

// A plain pdf-lib load and save of the file, in the same page and engine.
async function plainLoadSave(page, file) {
  const input = await scratchFileInput(page, file);
  return page.evaluate(async (el) => {
    const bytes = new Uint8Array(await el.files[0].arrayBuffer());
    el.remove();
    const t0 = performance.now();
    const doc = await window.PDFLib.PDFDocument.load(bytes);
    await doc.save({ objectsPerTick: 2000 });
    return performance.now() - t0;
  }, input);
}

async function signAll(session, file) {
  const page = await session.openTool('sign');
  await strokeOn(page, '#sig-draw-canvas', [{ x: 60, y: 110 }, { x: 200, y: 40 }, { x: 330, y: 120 }, { x: 480, y: 60 }]);
  await page.click('#sig-use-draw');
  await page.waitForSelector('#sig-pdf-dz .dz');
  await pickFiles(page, '#sig-pdf-dz', [file]);
  await page.waitForFunction(() => document.querySelector('#splbl')?.textContent === 'Page 1 of 300', null, { timeout: 120000 });
  await page.selectOption('#sig-apply', 'all');
  const run = await clickToDone(page, '#sig-save', 'sign');
  run.plain = await plainLoadSave(page, file);
  await page.close();
  return run;
}

async function annotate50(session, file) {
  const page = await session.openTool('annotate');
  await pickFiles(page, '#dz', [file]);
  for (let n = 1; n <= 50; n++) {
    await page.waitForFunction((t) => document.querySelector('#plbl')?.textContent === t, `Page ${n} of 50`, { timeout: 60000 });
    await strokeOn(page, '#ovcv', [{ x: 150, y: 300 }, { x: 300, y: 340 }, { x: 450, y: 300 }, { x: 600, y: 360 }]);
    if (n < 50) await page.click('#pnext');
  }
  const run = await clickToDone(page, '#save', 'annotate');
  run.plain = await plainLoadSave(page, file);
  await page.close();
  return run;
}

const PREVIEWS = [
  {
    tool: 'sign',
    scale: 1.4,
    async ready(page) {
      await strokeOn(page, '#sig-draw-canvas', [{ x: 60, y: 110 }, { x: 200, y: 40 }, { x: 330, y: 120 }]);
      await page.click('#sig-use-draw');
      await page.waitForSelector('#sig-pdf-dz .dz');
      return '#sig-pdf-dz';
    },
  },
  { tool: 'stamp', scale: 1.5, ready: async () => '#dz' },
  { tool: 'annotate', scale: 1.5, ready: async () => '#dz' },
];

async function firstPreviews(session, files) {
  for (const [label, file] of files) {
    for (const { tool, scale, ready } of PREVIEWS) {
      const line = await firstAgainstAlone(session, {
        route: tool,
        file,
        scale,
        runs,
        what: `first preview, ${tool}, ${label}`,
        drawn: 'page 1 drawn',
        async timeTool(page) {
          const zone = await ready(page);
          // With --warm the file is chosen once the page's pdf.js worker runs (and
          // pdf.js is warmed up, where the page does that), as when a user takes a
          // moment to choose it.
          if (warm) await page.evaluate(pdfjsSettled);
          return choiceToReady(page, zone, file, previewShown);
        },
      });
      console.log(line);
    }
  }
}

try {
  const letter = await makePdf(path.join(dir, 'letter-1.pdf'), 1);
  const doc300 = await makePdf(path.join(dir, 'contract-300.pdf'), 300);
  const doc50 = await makePdf(path.join(dir, 'contract-50.pdf'), 50);
  const session = await startToolSession();
  try {
    await firstPreviews(session, [['1-page letter', letter], ['300-page contract', doc300]]);
    for (const [name, file, job] of only === 'preview' ? [] : [
      ['sign all 300 pages', doc300, signAll],
      ['annotate 50 pages, one stroke each', doc50, annotate50],
    ]) {
      const results = [];
      for (let r = 0; r < runs; r++) results.push(await job(session, file));
      const ms = median(results.map((x) => x.ms));
      const plain = median(results.map((x) => x.plain));
      const input = statSync(file).size;
      const output = results[0].size;
      console.log(
        `${name}: ${fmt(ms)} (pdf-lib load + save ${fmt(plain)}, ratio ${(ms / plain).toFixed(2)}); ` +
          `output ${kb(output)} from ${kb(input)} (${(output / input).toFixed(2)}x); median of ${runs}`,
      );
    }
  } finally {
    await session.close();
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}

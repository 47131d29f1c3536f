// Page-assembly benchmark: merging 20 PDFs of 100 pages and splitting a
// 2,000-page PDF into single pages, in the page (headless Chromium against
// build/page-server) and with qpdf on the same files, plus the page's peak
// memory against the inputs' size; merging 200 files (about 90 MB); and
// organize on a 5,000-page document beside pdf.js alone drawing the same
// thumbnails in the same page: the grid of tiles, all thumbnails, the longest
// main-thread task, one turn, and the renderer's peak; and what the check
// after saving (the cross-reference table read again, page 1 opened by
// pdf.js) costs against the save itself, for the merged document and for
// the 2,000 single pages of a split.
//
//   node bench/assembly.mjs [--runs N] [--only merge|split|many|organize|guard]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import { pickFiles, startToolSession } from '../tests/browser/lib/tools.mjs';
import { load, rendererPeak } from './lib/page.mjs';

const arg = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const runs = Number(arg('--runs')) || 3;
const only = arg('--only');
const dir = mkdtempSync(path.join(tmpdir(), 'quillary-bench-'));
const MB = 1024 * 1024;

// Pages with a little text, a line and a shared font, as an office file has;
// the merge sources also carry a photo, drawn on every page.
async function makePdf(file, pages, tag, photo) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const image = photo && (await doc.embedJpg(photo));
  for (let i = 1; i <= pages; i++) {
    const page = doc.addPage([595.28, 841.89]);
    if (image) page.drawImage(image, { x: 72, y: 120, width: 200, height: 150 });
    page.drawText(`${tag} page ${i}`, { x: 72, y: 760, size: 20, font });
    for (let l = 0; l < 30; l++) {
      page.drawText(`Line ${l + 1} of page ${i}: the quick brown fox jumps over the lazy dog.`, {
        x: 72, y: 720 - l * 20, size: 10, font,
      });
    }
    page.drawLine({ start: { x: 72, y: 100 }, end: { x: 520, y: 100 }, thickness: 1, color: rgb(0.2, 0.2, 0.6) });
  }
  writeFileSync(file, await doc.save());
  return file;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function timed(fn) {
  const t = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t) / 1e6;
}

// One run of a tool in a fresh tab: time from the click to the success line,
// measured in the page, and the renderer's peak memory over the run.
async function pageRun(session, tool, zone, files, prepare, button, status) {
  const page = await session.openTool(tool);
  await pickFiles(page, zone, files);
  await prepare(page);
  const before = rendererPeak();
  const ms = await page.evaluate(
    ([btn, st]) =>
      new Promise((resolve, reject) => {
        const line = document.querySelector(st);
        const t0 = performance.now();
        new MutationObserver(() => {
          if (line.classList.contains('ok')) resolve(performance.now() - t0);
          if (line.classList.contains('er')) reject(new Error(line.textContent));
        }).observe(line, { attributes: true, childList: true, characterData: true, subtree: true });
        document.querySelector(btn).click();
      }),
    [button, status],
  );
  await page.waitForTimeout(300); // the download lands
  const peak = rendererPeak();
  await page.close();
  return { ms, peak, before };
}

// Main-thread tasks over 50 ms, recorded from now on in the page.
const watchLongTasks = (page) =>
  page.evaluate(() => {
    window.benchLongTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.benchLongTasks.push(e.duration);
    }).observe({ type: 'longtask' });
  });
const longTasks = async (page) => {
  const long = await page.evaluate(() => window.benchLongTasks);
  return { longest: Math.max(0, ...long), long: long.length };
};

// Time from a click on tile i's ↻ to the next frame after it, once the grid
// has brought the tile into view.
const turnAt = (page, i) =>
  page.evaluate(
    (k) =>
      new Promise((resolve) => {
        const grid = document.querySelector('#og');
        grid.showTile(k);
        const cell = grid.querySelector(`.tcell[data-i="${k}"]`);
        requestAnimationFrame(() =>
          setTimeout(() => {
            const t = performance.now();
            cell.querySelector('[data-r]').click();
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t), 0));
          }, 0),
        );
      }),
    i,
  );

// Organize on a long document, in a browser of its own (so the renderer's
// peak is this run's): when the whole grid of tiles stands, when the last
// thumbnail is shown, one turn on the first cell and on the middle one, and
// the renderer's peak over the whole load.
async function organizeRun(file, pages) {
  const session = await startToolSession();
  try {
    const page = await session.openTool('organize');
    await watchLongTasks(page);
    const t0 = Date.now();
    await pickFiles(page, '#odz', [file]);
    // Only the tiles near the view have cells; each says the list's size.
    const gridOf = (n) => document.querySelector('#og .tcell')?.getAttribute('aria-setsize') === String(n);
    await page.waitForFunction(gridOf, pages, { timeout: 600000, polling: 50 });
    const grid = Date.now() - t0;
    await page.waitForFunction(
      () => !document.querySelector('#og .tpending') && document.querySelector('#os').textContent === '',
      null,
      { timeout: 1800000, polling: 500 },
    );
    const all = Date.now() - t0;
    const { longest, long } = await longTasks(page);
    const turnFirst = await turnAt(page, 0);
    const turnMiddle = await turnAt(page, Math.floor(pages / 2));
    return { grid, all, turnFirst, turnMiddle, longest, long, peak: rendererPeak() };
  } finally {
    await session.close();
  }
}

// pdf.js alone, in the same tool page in a browser of its own: the same
// thumbnails (scale 0.35, JPEG at 0.7, three pages drawn at once, a canvas
// each) from the same file, every picture kept as a Blob.
async function pdfjsThumbsRun(file) {
  const session = await startToolSession();
  try {
    const page = await session.openTool('organize');
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.type = 'file';
      input.id = 'bench-file';
      document.body.append(input);
    });
    await watchLongTasks(page);
    await page.setInputFiles('#bench-file', file);
    const all = await page.evaluate(async () => {
      const t0 = performance.now();
      const data = new Uint8Array(await document.querySelector('#bench-file').files[0].arrayBuffer());
      const pdf = await window.pdfjsLib.getDocument({ data, isEvalSupported: false }).promise;
      const pictures = new Array(pdf.numPages);
      let next = 1;
      const slot = async () => {
        const cv = document.createElement('canvas');
        while (next <= pdf.numPages) {
          const p = next++;
          const pg = await pdf.getPage(p);
          const viewport = pg.getViewport({ scale: 0.35 });
          const w = Math.max(1, Math.floor(viewport.width));
          const h = Math.max(1, Math.floor(viewport.height));
          if (cv.width !== w || cv.height !== h) [cv.width, cv.height] = [w, h];
          await pg.render({ canvasContext: cv.getContext('2d'), viewport }).promise;
          pictures[p - 1] = await new Promise((r) => cv.toBlob(r, 'image/jpeg', 0.7));
          pg.cleanup();
        }
      };
      await Promise.all([slot(), slot(), slot()]);
      window.benchPictures = pictures;
      return performance.now() - t0;
    });
    const { longest, long } = await longTasks(page);
    return { all, longest, long, peak: rendererPeak() };
  } finally {
    await session.close();
  }
}

// In a fresh tab: the sources merged as the merge tool does, then the
// save and the check timed apart (and the check's cross-reference part alone); then each page of `big` copied into a
// document of its own and saved, as split does, the saves and the checks
// summed apart. Milliseconds, measured in the page.
async function guardRun(session, sources, big) {
  const page = await session.openTool('merge');
  const input = await page.evaluateHandle(() => {
    const el = document.createElement('input');
    el.type = 'file';
    el.multiple = true;
    document.body.appendChild(el);
    return el;
  });
  await input.asElement().setInputFiles([...sources, big]);
  const out = await page.evaluate(async (el) => {
    const kit = await import('/assets/kit.js');
    const { PDFDocument } = window.PDFLib;
    const files = [...el.files];
    const bigFile = files.pop();
    const merged = await PDFDocument.create();
    for (const f of files) {
      const src = await kit.loadPdfLibDocument(f);
      for (const p of await merged.copyPages(src, src.getPageIndices())) merged.addPage(p);
    }
    // The tool's save: renumbering, the page tree in nodes, the save and the
    // table check (a fraction of a percent); the pdf.js part is timed apart.
    let t = performance.now();
    const bytes = await kit.savePdfBytes(merged, kit.SAVE_OPTIONS, { pdfjs: false });
    const mergeSave = performance.now() - t;
    t = performance.now();
    await kit.checkSavedPdf(bytes);
    const mergeCheck = performance.now() - t;
    t = performance.now();
    await kit.checkSavedPdf(bytes, { pdfjs: false });
    const mergeTable = performance.now() - t;
    const src = await kit.loadPdfLibDocument(bigFile);
    let splitSave = 0;
    let splitCheck = 0;
    for (let i = 0; i < src.getPageCount(); i++) {
      t = performance.now();
      const one = await PDFDocument.create();
      for (const p of await one.copyPages(src, [i])) one.addPage(p);
      const single = await one.save({ objectsPerTick: Infinity, useObjectStreams: false });
      splitSave += performance.now() - t;
      t = performance.now();
      await kit.checkSavedPdf(single, { pdfjs: i === 0 });
      splitCheck += performance.now() - t;
    }
    return { mergeSave, mergeCheck, mergeTable, splitSave, splitCheck, pages: src.getPageCount() };
  }, input);
  await page.close();
  return out;
}

const size = (files) => files.reduce((n, f) => n + statSync(f).size, 0);
const fmt = (ms) => `${(ms / 1000).toFixed(2)} s`;

try {
  const photoFile = path.join(dir, 'photo.jpg');
  execFileSync('convert', ['-seed', '7', '-size', '640x480', 'plasma:', '-quality', '85', photoFile]);
  const photo = new Uint8Array(readFileSync(photoFile));
  const sources = [];
  if (!only || only === 'merge' || only === 'guard') {
    for (let i = 1; i <= 20; i++) {
      sources.push(await makePdf(path.join(dir, `part-${i}.pdf`), 100, `Part ${i}`, photo));
    }
  }
  const big = !only || only === 'split' || only === 'guard' ? await makePdf(path.join(dir, 'big.pdf'), 2000, 'Big') : null;
  const bigPhotoFile = path.join(dir, 'photo-big.jpg');
  execFileSync('convert', ['-seed', '9', '-size', '1400x1000', 'plasma:', '-quality', '92', bigPhotoFile]);
  const bigPhoto = new Uint8Array(readFileSync(bigPhotoFile));
  const many = [];
  if (!only || only === 'many') {
    const one = await makePdf(path.join(dir, 'many-1.pdf'), 10, 'Many', bigPhoto);
    for (let i = 1; i <= 200; i++) {
      const f = path.join(dir, `many-${i}.pdf`);
      if (i > 1) writeFileSync(f, readFileSync(one));
      many.push(f);
    }
  }
  const long = path.join(dir, 'long.pdf');
  if (!only || only === 'organize') {
    const ten = await makePdf(path.join(dir, 'ten.pdf'), 10, 'Long');
    execFileSync('qpdf', ['--empty', '--pages', ...Array(500).fill(ten), '--', long]);
  }

  const session = await startToolSession();
  const results = [];
  try {
    const jobs = [
      {
        key: 'merge',
        name: 'merge 20 x 100 pages',
        inputs: sources,
        page: () =>
          pageRun(session, 'merge', '#mdz', sources, async () => {}, '#mb', '#ms'),
        qpdf: () => {
          const out = path.join(dir, 'q-merged.pdf');
          execFileSync('qpdf', ['--empty', '--pages', ...sources, '--', out]);
        },
      },
      {
        key: 'many',
        name: 'merge 200 files',
        inputs: many,
        page: () => pageRun(session, 'merge', '#mdz', many, async () => {}, '#mb', '#ms'),
        qpdf: () => {
          execFileSync('qpdf', ['--empty', '--pages', ...many, '--', path.join(dir, 'q-many.pdf')]);
        },
      },
      {
        key: 'split',
        name: 'split 2,000 pages to singles',
        inputs: [big],
        page: () =>
          pageRun(
            session,
            'split',
            '#sdz',
            [big],
            async (p) => {
              await p.waitForFunction(() => !document.querySelector('#sb').disabled, null, { timeout: 120000 });
              await p.check('input[name=sm][value=a]');
            },
            '#sb',
            '#ss',
          ),
        qpdf: () => {
          const out = mkdtempSync(path.join(dir, 'q-split-'));
          execFileSync('qpdf', ['--split-pages', big, path.join(out, 'page-%d.pdf')]);
          rmSync(out, { recursive: true, force: true });
        },
      },
    ];
    for (const job of jobs.filter((j) => !only || j.key === only)) {
      const pageTimes = [];
      const qpdfTimes = [];
      let peak = 0;
      let base = Infinity;
      for (let r = 0; r < runs; r++) {
        const run = await job.page();
        pageTimes.push(run.ms);
        peak = Math.max(peak, run.peak);
        base = Math.min(base, run.before);
        qpdfTimes.push(timed(job.qpdf));
      }
      const input = size(job.inputs);
      results.push({ job, page: median(pageTimes), qpdf: median(qpdfTimes), peak, base, input, load: load() });
    }
    if (!only || only === 'guard') {
      const runsOf = [];
      for (let r = 0; r < runs; r++) runsOf.push(await guardRun(session, sources, big));
      const m = (k) => median(runsOf.map((x) => x[k]));
      const pct = (check, save) => `${((100 * m(check)) / m(save)).toFixed(1)} %`;
      console.log(
        `check after saving, merge 20 x 100 pages: save ${fmt(m('mergeSave'))}, check ${fmt(m('mergeCheck'))} ` +
          `(${pct('mergeCheck', 'mergeSave')} of the save; the cross-reference part ${fmt(m('mergeTable'))}, ` +
          `${pct('mergeTable', 'mergeSave')}, the rest pdf.js); split ${runsOf[0].pages} pages to singles: ` +
          `copies and saves ${fmt(m('splitSave'))}, checks ${fmt(m('splitCheck'))} (${pct('splitCheck', 'splitSave')}); ${load()}`,
      );
    }
  } finally {
    await session.close();
  }
  // After the other jobs' browser has gone, so the renderer peaks are the runs' own.
  if (!only || only === 'organize') {
    // Interleaved pairs: the tool, then pdf.js alone, each in a browser of its own.
    const tool = [];
    const alone = [];
    for (let r = 0; r < runs; r++) {
      tool.push(await organizeRun(long, 5000));
      alone.push(await pdfjsThumbsRun(long));
    }
    const med = (xs, key) => median(xs.map((x) => x[key]));
    const o = Object.fromEntries(Object.keys(tool[0]).map((k) => [k, med(tool, k)]));
    const j = Object.fromEntries(Object.keys(alone[0]).map((k) => [k, med(alone, k)]));
    console.log(
      `organize 5,000 pages (input ${(statSync(long).size / MB).toFixed(1)} MB, medians of ${runs}): ` +
        `grid of tiles ${fmt(o.grid)}; all thumbnails ${fmt(o.all)} against pdf.js alone ${fmt(j.all)}, ` +
        `ratio ${(o.all / j.all).toFixed(2)}x; longest main-thread task ${o.longest.toFixed(0)} ms (${o.long} over 50 ms) ` +
        `against ${j.longest.toFixed(0)} ms (${j.long}); one turn ${o.turnFirst.toFixed(0)} ms on the first cell, ` +
        `${o.turnMiddle.toFixed(0)} ms at cell 2,500; renderer peak ${(o.peak / MB).toFixed(0)} MB against ` +
        `${(j.peak / MB).toFixed(0)} MB, ratio ${(o.peak / j.peak).toFixed(2)}x; ${load()}`,
    );
  }

  console.log(`runs per job: ${runs} (medians)`);
  for (const r of results) {
    console.log(
      `${r.job.name}: page ${fmt(r.page)}, qpdf ${fmt(r.qpdf)}, ratio ${(r.page / r.qpdf).toFixed(1)}x; ` +
        `inputs ${(r.input / MB).toFixed(1)} MB, renderer peak ${(r.peak / MB).toFixed(0)} MB ` +
        `(${(r.base / MB).toFixed(0)} MB before the run), peak / inputs ${(r.peak / r.input).toFixed(1)}, ` +
        `growth / inputs ${((r.peak - r.base) / r.input).toFixed(1)}; ${r.load}`,
    );
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}

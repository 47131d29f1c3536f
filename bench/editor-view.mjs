// The editor's page view on a generated 300-page document of 60 lines a page,
// in headless Chromium against build/page-server:
//  1. opening: from the bytes to page 1's overlay (pdf-lib parse, page record,
//     picture, overlay), against pdf.js alone opening the file and drawing page 1;
//  2. a page change to a page with one changed run (its picture drawn with the
//     change written, as the save writes it), against pdf.js alone drawing that
//     page of the open file;
//  3. for reference, a page change to a page with nothing changed;
//  4. one page of many text objects (by default 14,000, 56,000 and 273,658, the
//     last a content stream of about 10 MB): open to ready (the page's runs read
//     and its picture and overlay shown), with the longest time the page gave no
//     answer meanwhile, against pdf.js opening the file and reading the page's
//     `getTextContent`. A load that is not ready within --limit seconds
//     (default 600) is reported as such;
//  5. slides whose text is all inside forms (nested, reused, own resources, a
//     wide /BBox; then the same with forms that draw each other in a loop):
//     open to the page's first picture and warning, against pdf.js alone
//     opening the file and drawing the page (pdf.js alone never ends the loop:
//     it is given --limit seconds).
// Medians of RUNS, and the ratios. Both sides draw at 100 % with a warm worker,
// each page for the first time.
// Usage: node bench/editor-view.mjs [--runs N] [--objects N,N,…] [--limit S] [--forms-only]
//   (build/page-server must be built)
import { benchDocument, runsArg, withPageBench } from './lib/editor-bench.mjs';
import { denseTextContent, denseTextPdf } from '../tests/fixtures/editor/fixtures.mjs';
import { formSlidePdf } from '../tests/fixtures/make-fixtures.mjs';

const listArg = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1].split(',').map(Number) : fallback;
};
const OBJECTS = listArg('--objects', [14_000, 56_000, 273_658]);
const LIMIT_S = listArg('--limit', [600])[0];

const RUNS = runsArg();
// Part 5 alone.
const FORMS_ONLY = process.argv.includes('--forms-only');
const bytes = FORMS_ONLY ? null : await benchDocument(RUNS);

await withPageBench(async (browser, server) => {
  if (!FORMS_ONLY) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.route('**/__bench.pdf', (r) => r.fulfill({ status: 200, contentType: 'application/pdf', body: Buffer.from(bytes) }));
    await page.goto(`${server.url}/`);
    await page.waitForSelector('.tool-card');
    const figures = await page.evaluate(
      async ({ runs }) => {
        const shell = await import('/assets/index.js');
        await Promise.all(['pdflib', 'pdfjs'].map(shell.loadVendor));
        const lib = window.pdfjsLib;
        lib.GlobalWorkerOptions.workerSrc = shell.PDFJS_WORKER_SRC;
        const v = { ...(await import('/assets/editor/view.js')), ...(await import('/assets/editor/records.js')), ...(await import('/assets/editor/geometry.js')) };
        const file = new Uint8Array(await (await fetch('/__bench.pdf')).arrayBuffer());
        document.getElementById('app').style.display = 'none';
        const wrap = document.createElement('div');
        wrap.className = 'ewrap';
        document.body.prepend(wrap);
        const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
        const scale = v.viewScale(100);

        // pdf.js alone: its own warm worker, the same scale and canvas rules.
        const worker = new lib.PDFWorker();
        const draw = async (doc, n) => {
          const p = await doc.getPage(n);
          const size = v.pictureSize(p.getViewport({ scale: 1 }).width, p.getViewport({ scale: 1 }).height, scale, 1);
          const cv = document.createElement('canvas');
          cv.width = size.pixelWidth;
          cv.height = size.pixelHeight;
          await p.render({ canvasContext: cv.getContext('2d'), viewport: p.getViewport({ scale: size.renderScale }) }).promise;
        };
        const openPdfjs = () => lib.getDocument({ data: file.slice(), isEvalSupported: false, worker }).promise;
        await (await openPdfjs()).destroy();

        const openView = async () => {
          v.resetEditorView();
          v.bindEditorView({ wrapEl: wrap });
          const t0 = performance.now();
          const doc = await window.PDFLib.PDFDocument.load(file.slice());
          v.adoptDocument(file.slice(), doc);
          await v.renderEditorPage(true);
          return performance.now() - t0;
        };
        await openView();

        const open = { view: [], pdfjs: [] };
        for (let i = 0; i < runs; i++) {
          open.view.push(await openView());
          const t0 = performance.now();
          const doc = await openPdfjs();
          await draw(doc, 1);
          open.pdfjs.push(performance.now() - t0);
          await doc.destroy();
        }

        // Each run turns to pages not drawn before, on both sides: one with a
        // changed run, one without; pdf.js alone draws the first of them.
        const turn = async (index) => {
          v.editor.pageIndex = index;
          v.editor.selectedKeys = new Set();
          const t0 = performance.now();
          await v.renderEditorPage(true);
          return performance.now() - t0;
        };
        const hiddenPages = Array.from({ length: runs }, (_, i) => 100 + i * 20);
        const plainPages = hiddenPages.map((p) => p + 10);
        for (const p of hiddenPages) v.setRunEdit(v.pageState(p), 30, { text: 'changed' });
        await turn(50);
        const change = { hidden: [], plain: [], pdfjs: [] };
        const doc = await openPdfjs();
        await draw(doc, 51);
        for (let i = 0; i < runs; i++) {
          change.hidden.push(await turn(hiddenPages[i]));
          change.plain.push(await turn(plainPages[i]));
          const t0 = performance.now();
          await draw(doc, hiddenPages[i] + 1);
          change.pdfjs.push(performance.now() - t0);
        }
        await doc.destroy();
        const runsOnPage = v.pageState(hiddenPages[0]).runs.length;
        return {
          runsOnPage,
          open: { view: median(open.view), pdfjs: median(open.pdfjs) },
          change: { hidden: median(change.hidden), plain: median(change.plain), pdfjs: median(change.pdfjs) },
        };
      },
      { runs: RUNS },
    );
    const ms = (x) => `${x.toFixed(1)} ms`;
    console.log(`runs on a page: ${figures.runsOnPage}`);
    console.log(`open to page 1's overlay: ${ms(figures.open.view)}; pdf.js opening and drawing page 1: ${ms(figures.open.pdfjs)}; ratio ${(figures.open.view / figures.open.pdfjs).toFixed(2)}`);
    console.log(`page change, one changed run: ${ms(figures.change.hidden)}; pdf.js drawing that page: ${ms(figures.change.pdfjs)}; ratio ${(figures.change.hidden / figures.change.pdfjs).toFixed(2)}`);
    console.log(`page change, nothing changed: ${ms(figures.change.plain)}; ratio ${(figures.change.plain / figures.change.pdfjs).toFixed(2)}`);

    for (const count of OBJECTS) console.log(await densePage(browser, server, count));
  }
  for (const [name, file] of [['form slide', formSlidePdf()], ['form slide, forms in a loop', formSlidePdf({ loop: true })]]) {
    console.log(await formPage(browser, server, name, file));
  }
});

// Part 5: a fresh page a file; the median of RUNS on both sides, each run a
// fresh document on a warm worker.
async function formPage(browser, server, name, file) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.route('**/__forms.pdf', (r) => r.fulfill({ status: 200, contentType: 'application/pdf', body: Buffer.from(file) }));
  await page.goto(`${server.url}/`);
  await page.waitForSelector('.tool-card');
  const ask = (fn, arg) => {
    let timer;
    const limit = new Promise((resolve) => (timer = setTimeout(() => resolve(null), LIMIT_S * 1000)));
    return Promise.race([page.evaluate(fn, arg), limit]).finally(() => clearTimeout(timer));
  };
  await page.evaluate(async () => {
    const shell = await import('/assets/index.js');
    await Promise.all(['pdflib', 'pdfjs'].map(shell.loadVendor));
    window.pdfjsLib.GlobalWorkerOptions.workerSrc = shell.PDFJS_WORKER_SRC;
    window.__forms = new Uint8Array(await (await fetch('/__forms.pdf')).arrayBuffer());
  });
  const view = await ask(async (runs) => {
    const v = { ...(await import('/assets/editor/view.js')), ...(await import('/assets/editor/records.js')) };
    document.getElementById('app').style.display = 'none';
    const wrap = document.createElement('div');
    wrap.className = 'ewrap';
    document.body.prepend(wrap);
    const times = [];
    let warnings = [];
    for (let i = 0; i <= runs; i++) {
      const t0 = performance.now();
      v.resetEditorView();
      v.bindEditorView({ wrapEl: wrap });
      const doc = await window.PDFLib.PDFDocument.load(window.__forms.slice());
      v.adoptDocument(window.__forms.slice(), doc);
      await v.renderEditorPage(true);
      // The first run pays the worker's start.
      if (i) times.push(performance.now() - t0);
      warnings = v.pageState(0).warnings;
    }
    return { ms: times.sort((a, b) => a - b)[Math.floor(times.length / 2)], warnings };
  }, RUNS);
  const pdfjs = await ask(async (runs) => {
    const lib = window.pdfjsLib;
    const worker = new lib.PDFWorker();
    const times = [];
    for (let i = 0; i <= runs; i++) {
      const t0 = performance.now();
      const doc = await lib.getDocument({ data: window.__forms.slice(), isEvalSupported: false, worker }).promise;
      const p = await doc.getPage(1);
      const viewport = p.getViewport({ scale: 96 / 72 });
      const cv = document.createElement('canvas');
      cv.width = Math.ceil(viewport.width);
      cv.height = Math.ceil(viewport.height);
      await p.render({ canvasContext: cv.getContext('2d'), viewport }).promise;
      if (i) times.push(performance.now() - t0);
      await doc.destroy();
    }
    return { ms: times.sort((a, b) => a - b)[Math.floor(times.length / 2)] };
  }, RUNS);
  await context.close().catch(() => {});
  const editor = view ? `editor open to picture ${(view.ms / 1000).toFixed(2)} s (warnings: ${view.warnings.join(' | ') || 'none'})` : `editor no picture after ${LIMIT_S} s`;
  const alone = pdfjs ? `pdf.js alone open and draw ${(pdfjs.ms / 1000).toFixed(2)} s` : `pdf.js alone not drawn after ${LIMIT_S} s`;
  const ratio = view && pdfjs ? `; ratio ${(view.ms / pdfjs.ms).toFixed(2)}` : '';
  return `${name}: ${editor}; ${alone}${ratio}`;
}

// Part 4: a fresh page a size, pdf.js first so that its figure stands even
// when the editor gives no answer within the limit.
async function densePage(browser, server, count) {
  const content = denseTextContent(count);
  const file = denseTextPdf(count, content);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.route('**/__dense.pdf', (r) => r.fulfill({ status: 200, contentType: 'application/pdf', body: Buffer.from(file) }));
  await page.goto(`${server.url}/`);
  await page.waitForSelector('.tool-card');
  const pdfjs = await page.evaluate(async () => {
    const shell = await import('/assets/index.js');
    await Promise.all(['pdflib', 'pdfjs'].map(shell.loadVendor));
    const lib = window.pdfjsLib;
    lib.GlobalWorkerOptions.workerSrc = shell.PDFJS_WORKER_SRC;
    window.__dense = new Uint8Array(await (await fetch('/__dense.pdf')).arrayBuffer());
    const t0 = performance.now();
    const doc = await lib.getDocument({ data: window.__dense.slice(), isEvalSupported: false }).promise;
    const text = await (await doc.getPage(1)).getTextContent();
    const ms = performance.now() - t0;
    await doc.destroy();
    return { ms, items: text.items.length };
  });
  const view = page.evaluate(async () => {
    const v = await import('/assets/editor/view.js');
    const r = await import('/assets/editor/records.js');
    document.getElementById('app').style.display = 'none';
    const wrap = document.createElement('div');
    wrap.className = 'ewrap';
    document.body.prepend(wrap);
    let last = performance.now();
    let stall = 0;
    const tick = setInterval(() => {
      const now = performance.now();
      stall = Math.max(stall, now - last);
      last = now;
    }, 20);
    const t0 = performance.now();
    v.resetEditorView();
    v.bindEditorView({ wrapEl: wrap });
    const doc = await window.PDFLib.PDFDocument.load(window.__dense.slice());
    r.adoptDocument(window.__dense.slice(), doc);
    await v.renderEditorPage(true);
    const ms = performance.now() - t0;
    clearInterval(tick);
    stall = Math.max(stall, performance.now() - last);
    const ps = r.pageState(0);
    return { ms, stall, runs: ps.runs.length, warnings: ps.warnings ?? [] };
  });
  let timer;
  const limit = new Promise((resolve) => (timer = setTimeout(() => resolve(null), LIMIT_S * 1000)));
  const got = await Promise.race([view, limit]);
  clearTimeout(timer);
  view.catch(() => {});
  await context.close().catch(() => {});
  const head = `${count} text objects (stream ${(content.length / 1e6).toFixed(1)} MB): pdf.js open and getTextContent ${(pdfjs.ms / 1000).toFixed(2)} s (${pdfjs.items} items)`;
  if (!got) return `${head}; editor not ready after ${LIMIT_S} s`;
  return `${head}; editor open to ready ${(got.ms / 1000).toFixed(2)} s, ${got.runs} runs, longest stall ${(got.stall / 1000).toFixed(2)} s; ratio ${(got.ms / pdfjs.ms).toFixed(2)}` +
    (got.warnings.length ? `; warnings: ${got.warnings.join(' | ')}` : '');
}

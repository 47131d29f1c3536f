// Viewer benchmark on a generated 1,000-page text document, in headless Chromium
// against build/page-server:
//  1. time from QuillaryViewer.open to page 1 drawn, against pdf.js alone drawing
//     page 1 of the same file in the same browser (median of RUNS, and the ratio);
//  2. memory after scrolling through every page, against after the first page.
// Usage: bash bench/viewer [--runs N]
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { makeViewerFixtures } from '../tests/fixtures/make-viewer-fixtures.mjs';
import { CHROMIUM, startPageServer } from '../tests/browser/lib/harness.mjs';
import { loadViewerPage } from '../tests/browser/lib/viewer.mjs';

const arg = process.argv.indexOf('--runs');
const RUNS = arg > 0 ? Number(process.argv[arg + 1]) : 5;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (b) => (b / 1048576).toFixed(1);

// Loads pdf.js in the tab and wraps getDocument so the moment page 1 finishes
// drawing is recorded (the library's own exports are read-only).
async function preparePage(page, base64) {
  await page.evaluate(
    (base64) =>
      new Promise((resolve) => {
        window.__base64 = base64;
        const s = document.createElement('script');
        s.src = '/vendor/pdf.min.js';
        s.onload = () => {
          const lib = window.pdfjsLib;
          lib.GlobalWorkerOptions.workerSrc = '/vendor/pdf.worker.min.js';
          const wrapped = Object.create(lib);
          Object.defineProperty(wrapped, 'getDocument', {
            value: (src) => {
              const task = lib.getDocument(src);
              return {
                promise: task.promise.then((doc) => {
                  const getPage = doc.getPage.bind(doc);
                  doc.getPage = (n) =>
                    getPage(n).then((p) => {
                      const render = p.render.bind(p);
                      p.render = (params) => {
                        const t = render(params);
                        if (n === 1) t.promise.then(() => { window.__firstDrawn ??= performance.now(); }, () => {});
                        return t;
                      };
                      return p;
                    });
                  return doc;
                }),
              };
            },
          });
          window.__lib = lib;
          window.pdfjsLib = wrapped;
          resolve();
        };
        document.head.appendChild(s);
      }),
    base64,
  );
}

async function viewerFirstPage(page) {
  return page.evaluate(async () => {
    const buf = window.__toBuf(window.__base64);
    window.__firstDrawn = undefined;
    const t0 = performance.now();
    window.__handle = window.QuillaryViewer.open({ name: 'big.pdf', bytes: buf });
    while (window.__firstDrawn === undefined) await new Promise((r) => setTimeout(r, 2));
    return window.__firstDrawn - t0;
  });
}

async function pdfjsFirstPage(page) {
  return page.evaluate(async () => {
    const lib = window.__lib;
    const buf = window.__toBuf(window.__base64);
    const t0 = performance.now();
    const doc = await lib.getDocument({ data: new Uint8Array(buf.slice(0)), isEvalSupported: false }).promise;
    const p = await doc.getPage(1);
    const vp = p.getViewport({ scale: 1.15 });
    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    const cv = document.createElement('canvas');
    cv.width = Math.floor(vp.width * ratio);
    cv.height = Math.floor(vp.height * ratio);
    document.body.appendChild(cv);
    const ctx = cv.getContext('2d');
    ctx.scale(ratio, ratio);
    await p.render({ canvasContext: ctx, viewport: vp }).promise;
    const t = performance.now() - t0;
    await doc.destroy();
    return t;
  });
}

// Resident memory of the browser's renderer processes, and the canvas pixels alive in the viewer.
async function memory(cdp, pageCdp, page) {
  await pageCdp.send('HeapProfiler.collectGarbage');
  await page.waitForTimeout(500);
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  let rss = 0;
  for (const p of processInfo.filter((x) => x.type === 'renderer')) {
    try {
      const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${p.id}/status`, 'utf8'));
      rss += Number(m[1]) * 1024;
    } catch {
      /* the process ended meanwhile */
    }
  }
  const { canvasBytes, live } = await page.evaluate(() => {
    const cs = [...document.querySelectorAll('#qlv-pages canvas')].filter((c) => c.width > 0);
    return { canvasBytes: cs.reduce((s, c) => s + c.width * c.height * 4, 0), live: cs.length };
  });
  const { usedSize } = await pageCdp.send('Runtime.getHeapUsage');
  return { rss, canvasBytes, live, heap: usedSize };
}

const files = await makeViewerFixtures({ big: true });
const base64 = readFileSync(files.big).toString('base64');
const server = await startPageServer();
const browser = await chromium.launch({
  executablePath: CHROMIUM,
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--no-first-run'],
});
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const viewerTimes = [];
  const aloneTimes = [];
  for (let i = 0; i < RUNS; i++) {
    for (const kind of i % 2 ? ['viewer', 'alone'] : ['alone', 'viewer']) {
      const page = await context.newPage();
      await loadViewerPage(page, server.url);
      await preparePage(page, base64);
      if (kind === 'viewer') viewerTimes.push(await viewerFirstPage(page));
      else aloneTimes.push(await pdfjsFirstPage(page));
      await page.close();
    }
  }
  const v = median(viewerTimes);
  const a = median(aloneTimes);
  console.log(`first page drawn, viewer:      ${v.toFixed(0)} ms (median of ${RUNS}: ${viewerTimes.map((t) => t.toFixed(0)).join(', ')})`);
  console.log(`first page drawn, pdf.js alone: ${a.toFixed(0)} ms (median of ${RUNS}: ${aloneTimes.map((t) => t.toFixed(0)).join(', ')})`);
  console.log(`ratio viewer / alone: ${(v / a).toFixed(2)}`);

  const cdp = await browser.newBrowserCDPSession();
  const page = await context.newPage();
  const pageCdp = await context.newCDPSession(page);
  await loadViewerPage(page, server.url);
  await preparePage(page, base64);
  await viewerFirstPage(page);
  await page.waitForTimeout(1500);
  const first = await memory(cdp, pageCdp, page);
  const t0 = Date.now();
  const pages = await page.evaluate(() => Number(document.querySelector('#qlv-bar [data-a="pagetotal"]').textContent.slice(2)));
  // Go page by page (only pages near the view have boxes), giving each position time to draw what is near it.
  const quarters = [];
  for (let n = 1; n <= pages; n += 2) {
    await page.evaluate((n) => {
      const f = document.querySelector('#qlv-bar [data-a="pageno"]');
      f.value = String(n);
      f.dispatchEvent(new Event('change'));
    }, n);
    await page.waitForTimeout(40);
    if ((n + 1) % Math.ceil(pages / 4) === 0 && n + 1 < pages) quarters.push([n + 1, await memory(cdp, pageCdp, page)]);
  }
  await page.waitForTimeout(2000);
  const scrolled = Date.now() - t0;
  const last = await memory(cdp, pageCdp, page);
  const row = (label, m) =>
    `${label}: renderer RSS ${mib(m.rss)} MiB, JS heap ${mib(m.heap)} MiB, live canvases ${m.live} (${mib(m.canvasBytes)} MiB of pixels)`;
  console.log(row('after the first page     ', first));
  for (const [n, m] of quarters) console.log(row(`after ${n} pages`.padEnd(25), m));
  console.log(row(`after all ${pages} pages (${(scrolled / 1000).toFixed(0)} s)`, last));
  console.log(`memory ratio (renderer RSS, all pages / first page): ${(last.rss / first.rss).toFixed(2)}`);
  console.log(`canvas pixel ratio (all pages / first page): ${(last.canvasBytes / first.canvasBytes).toFixed(2)}`);
} finally {
  await browser.close();
  await server.close();
}

// Start-up cost of the page: bytes fetched until the network is idle against the
// whole page set, and the time from navigation to the home grid's first paint.
// Usage: node bench/shell-start.mjs [runs]   (needs build/page-server)
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { ROOT, startPageServer, launchBrowser } from '../tests/browser/lib/harness.mjs';

const RUNS = Number(process.argv[2] || 10);
const VENDOR = [
  'pdfjs-dist/build/pdf.min.js', 'pdfjs-dist/build/pdf.worker.min.js', 'pdf-lib/dist/pdf-lib.min.js',
  'jszip/dist/jszip.min.js', 'mammoth/mammoth.browser.min.js', 'xlsx/dist/xlsx.full.min.js',
];

function treeBytes(dir) {
  let total = 0;
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    total += e.isDirectory() ? treeBytes(p) : statSync(p).size;
  }
  return total;
}

const pageSetBytes = treeBytes(path.join(ROOT, 'web'))
  + VENDOR.reduce((n, f) => n + statSync(path.join(ROOT, 'node_modules', f)).size, 0);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const server = await startPageServer();
const browser = await launchBrowser();
const runs = [];
try {
  for (let i = 0; i < RUNS; i++) {
    const page = await browser.context.newPage();
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
    await page.addInitScript(() => {
      // The grid's first paint: the render time of the first card's title, marked
      // for element timing as soon as the grid enters the document.
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) if (e.identifier === 'grid') window.__gridPaint = e.renderTime || e.loadTime;
      }).observe({ type: 'element', buffered: true });
      new MutationObserver((_, obs) => {
        const title = document.querySelector('#home-screen .tool-grid .tool-card h3');
        if (!title) return;
        obs.disconnect();
        title.setAttribute('elementtiming', 'grid');
      }).observe(document, { childList: true, subtree: true });
    });
    const fetched = [];
    page.on('response', async (res) => {
      try { fetched.push([new URL(res.url()).pathname, (await res.body()).length]); } catch { /* aborted */ }
    });
    await page.goto(`${server.url}/`, { waitUntil: 'networkidle' });
    await page.waitForFunction(() => window.__gridPaint);
    const timing = await page.evaluate(() => ({
      grid: window.__gridPaint,
      fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN,
      dcl: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
    }));
    runs.push({ ...timing, bytes: fetched.reduce((n, [, b]) => n + b, 0), files: fetched });
    await cdp.detach();
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}

const last = runs[runs.length - 1];
console.log(`runs: ${RUNS}`);
console.log('fetched at start:');
for (const [p, b] of last.files.sort((a, b) => b[1] - a[1])) console.log(`  ${String(b).padStart(8)}  ${p}`);
console.log(`start bytes: ${last.bytes} of ${pageSetBytes} in the page set (${((100 * last.bytes) / pageSetBytes).toFixed(2)} %)`);
console.log(`navigation to grid paint: median ${median(runs.map((r) => r.grid)).toFixed(1)} ms`
  + ` (min ${Math.min(...runs.map((r) => r.grid)).toFixed(1)}, max ${Math.max(...runs.map((r) => r.grid)).toFixed(1)})`);
console.log(`first contentful paint: median ${median(runs.map((r) => r.fcp)).toFixed(1)} ms;`
  + ` DOMContentLoaded end: median ${median(runs.map((r) => r.dcl)).toFixed(1)} ms`);

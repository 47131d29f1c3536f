// Helpers shared by the viewer's browser tests and its benchmark.
import { readFileSync } from 'node:fs';
import { after, before } from 'node:test';
import { makeViewerFixtures } from '../../fixtures/make-viewer-fixtures.mjs';
import { launchBrowser, newPage, startPageServer } from './harness.mjs';

// One page server and browser per test file; the returned record fills in before the tests.
export function viewerSuite() {
  const ctx = { server: null, browser: null, fx: null };
  before(async () => {
    ctx.fx = await makeViewerFixtures();
    ctx.server = await startPageServer();
    ctx.browser = await launchBrowser();
  });
  after(async () => {
    await ctx.browser?.close();
    await ctx.server?.close();
  });
  ctx.freshPage = async () => {
    const page = await newPage(ctx.browser.context);
    await loadViewerPage(page, ctx.server.url);
    return page;
  };
  return ctx;
}

// Picks a file through the stand-alone page's drop card.
export async function chooseFile(page, file) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#vw-drop')]);
  await chooser.setFiles(file);
}

export const b64 = (file) => readFileSync(file).toString('base64');

// Loads the stand-alone viewer page (served with a style nonce) and records dialogs.
export async function loadViewerPage(page, url) {
  page.dialogs = [];
  page.on('dialog', (d) => {
    page.dialogs.push(d.message());
    d.dismiss().catch(() => {});
  });
  await page.goto(`${url}/viewer.html`);
  await page.waitForFunction(() => !!window.QuillaryViewer);
  await page.evaluate(() => {
    window.__toBuf = (s) => {
      const bin = atob(s);
      const u = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) u[i] = bin.charCodeAt(i);
      return u.buffer;
    };
    window.__digest = async (buf) =>
      Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', buf)))
        .map((x) => x.toString(16).padStart(2, '0'))
        .join('');
  });
}

// Opens the viewer in the page with recording adapters; `opts` picks which exist.
export async function openViewer(page, base64, opts = {}) {
  await page.evaluate(
    ({ base64, opts }) => {
      window.__calls = [];
      const rec = (kind) => (...args) => window.__calls.push([kind, ...args.map((a) => (a instanceof Error ? a.message : a))]);
      const adapters = {};
      for (const k of ['onClose', 'onTitle', 'onError', 'onSendToTool']) if (opts[k]) adapters[k] = rec(k);
      if (opts.saveAs) {
        adapters.saveAs = (name, bytes) => {
          window.__saved = { name, same: bytes === window.__buf, len: bytes.byteLength };
          return 'saved';
        };
      }
      if (opts.tools) adapters.tools = opts.tools;
      if (opts.saveLabel !== undefined) adapters.saveLabel = opts.saveLabel;
      window.__buf = window.__toBuf(base64);
      window.__handle = window.QuillaryViewer.open({
        name: opts.name,
        bytes: window.__buf,
        adapters: opts.noAdapters ? undefined : adapters,
      });
    },
    { base64, opts },
  );
}

export const waitLoaded = (page) =>
  page.waitForFunction(() => /^\/ \d+$/.test(document.querySelector('#qlv-bar [data-a="pagetotal"]')?.textContent || ''));

// True when page n's canvas holds a drawing with some non-white pixel.
export const pageDrawn = (page, n) =>
  page.evaluate((n) => {
    const cv = document.querySelector(`#qlv-pages .pgwrap[data-p="${n}"] canvas`);
    if (!cv || !cv.width || !cv.height) return false;
    const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
    for (let i = 0; i < d.length; i += 16) if (d[i + 3] && (d[i] < 200 || d[i + 1] < 200)) return true;
    return false;
  }, n);

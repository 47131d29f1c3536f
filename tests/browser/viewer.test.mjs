// The viewer component in headless Chromium, on the stand-alone page as the page server serves it.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { describe, test } from 'node:test';
import { ROOT, cspViolations } from './lib/harness.mjs';
import { LONG_SIZES } from '../fixtures/make-viewer-fixtures.mjs';
import { b64, openViewer, pageDrawn, viewerSuite, waitLoaded } from './lib/viewer.mjs';

const suite = viewerSuite();

async function fresh(file = suite.fx.search, opts = { onClose: true, onTitle: true, onError: true }) {
  const page = await suite.freshPage();
  if (file) {
    await openViewer(page, b64(file), opts);
    await waitLoaded(page);
  }
  return page;
}

const text = (page, a) => page.textContent(`#qlv-bar [data-a="${a}"]`);
const calls = (page) => page.evaluate(() => window.__calls);
const click = (page, a) => page.click(`#qlv-bar [data-a="${a}"]`);

// Types page n into the page field.
const goTo = (page, n) => page.evaluate((n) => {
  const f = document.querySelector('#qlv-bar [data-a="pageno"]');
  f.value = String(n);
  f.dispatchEvent(new Event('change'));
}, n);

async function settle(page, ms = 150) {
  await page.waitForTimeout(ms);
}

// Reads until the value is `want` (a loaded machine may take its time), then
// asserts it, so a failure shows the last value read.
async function reaches(read, want, message, limitMs = 60000) {
  const end = Date.now() + limitMs;
  let got = await read();
  while (!isDeepStrictEqual(got, want) && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 50));
    got = await read();
  }
  assert.deepEqual(got, want, message);
}

async function expectClean(page) {
  assert.deepEqual(await cspViolations(page), []);
  assert.deepEqual(page.errors, []);
}

describe('viewer', () => {
  test('pins pdf.js to the digest of the shipped file', async () => {
    const lib = readFileSync(path.join(ROOT, 'node_modules/pdfjs-dist/build/pdf.min.js'));
    const want = `sha384-${createHash('sha384').update(lib).digest('base64')}`;
    // Nobody loaded pdf.js on this page: the viewer loads it itself, checked.
    const page = await fresh();
    const loaded = await page.evaluate(() => {
      const s = document.querySelector('script[src="/vendor/pdf.min.js"]');
      return s && [s.integrity, s.crossOrigin, window.pdfjsLib.GlobalWorkerOptions.workerSrc];
    });
    assert.deepEqual(loaded, [want, 'anonymous', '/vendor/pdf.worker.min.js']);
    await expectClean(page);
    await page.close();
  });

  test('opens a document: toolbar, page boxes, title, first page drawn, styles under the nonce policy', async () => {
    const page = await fresh();
    assert.equal(await text(page, 'pagetotal'), '/ 3');
    assert.equal(await page.getAttribute('#qlv-bar [data-a="pageno"]', 'max'), '3');
    assert.equal(await page.locator('#qlv-pages .pgwrap').count(), 3);
    await page.waitForFunction(() => window.__calls.some((c) => c[0] === 'onTitle'));
    assert.deepEqual(await calls(page), [['onTitle', 'document.pdf']]);
    assert.equal(await page.textContent('#qlv-bar .name'), 'document.pdf');
    await page.waitForFunction(() => document.querySelector('.pgwrap[data-p="1"] canvas').width > 0);
    await reaches(() => pageDrawn(page, 1), true);
    assert.equal(await text(page, 'zoom'), '115%');
    assert.equal(await text(page, 'savelabel'), 'Save As');
    assert.equal(await page.locator('#qlv-bar .dd').count(), 0);
    const order = await page.$$eval('#qlv-bar [data-a]', (els) => els.map((e) => e.dataset.a));
    assert.deepEqual(order, ['close', 'prev', 'pageno', 'pagetotal', 'next', 'q', 'qcount', 'qprev', 'qnext',
      'zout', 'zoom', 'zin', 'fit', 'rot', 'toolsdd', 'save', 'savelabel', 'print']);
    // The viewer's own style element took the page's nonce, so its rules apply.
    const look = await page.evaluate(() => {
      const cs = getComputedStyle(document.getElementById('qlv'));
      return [cs.position, cs.backgroundColor, cs.zIndex];
    });
    assert.deepEqual(look, ['fixed', 'rgb(82, 86, 89)', '99990']);
    // The first page is letter size at 115%.
    const box = await page.$eval('.pgwrap[data-p="1"]', (b) => [b.offsetWidth, b.offsetHeight]);
    assert.deepEqual(box, [Math.floor(612 * 1.15), Math.floor(792 * 1.15)]);
    await expectClean(page);
    await page.close();
  });

  test('shows the document name as text, never as markup', async () => {
    const page = await fresh(suite.fx.search, { name: '<img src=x onerror="window.__pwned=1">.pdf' });
    assert.equal(await page.textContent('#qlv-bar .name'), '<img src=x onerror="window.__pwned=1">.pdf');
    assert.equal(await page.locator('#qlv-bar .name img').count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.close();
  });

  test('leaves the caller\'s buffer whole and saves exactly its bytes', async () => {
    const page = await fresh(suite.fx.search, { name: 'report.pdf', saveAs: true, saveLabel: '' });
    const want = createHash('sha256').update(readFileSync(suite.fx.search)).digest('hex');
    const got = await page.evaluate(async () => [window.__buf.byteLength, await window.__digest(window.__buf)]);
    assert.deepEqual(got, [readFileSync(suite.fx.search).length, want]);
    // An empty label keeps the default.
    assert.equal(await text(page, 'savelabel'), 'Save As');
    await click(page, 'save');
    assert.deepEqual(await page.evaluate(() => window.__saved), { name: 'report.pdf', same: true, len: readFileSync(suite.fx.search).length });
    assert.equal(await page.evaluate(() => window.__handle.saveAs('x', 0)), 'saved');
    await page.close();
  });

  test('without adapters the save button downloads the same bytes', async () => {
    const page = await fresh(suite.fx.search, { noAdapters: true });
    const [download] = await Promise.all([page.waitForEvent('download'), click(page, 'save')]);
    assert.equal(download.suggestedFilename(), 'document.pdf');
    const saved = readFileSync(await download.path());
    assert.ok(saved.equals(readFileSync(suite.fx.search)));
    await page.close();
  });

  test('page field and buttons go to the right page', async () => {
    const page = await fresh();
    const cases = [['3', 3], ['0', 1], ['99', 3], ['-3', 1], ['2.7', 2], ['', 1], ['abc', 1]];
    for (const [input, want] of cases) {
      await page.evaluate((v) => {
        const f = document.querySelector('#qlv-bar [data-a="pageno"]');
        f.value = v; // a number field reads "abc" as empty
        f.dispatchEvent(new Event('change'));
      }, input);
      const place = async () => {
        const top = await page.evaluate((n) => {
          const col = document.getElementById('qlv-pages').getBoundingClientRect().top;
          const box = document.querySelector(`.pgwrap[data-p="${n}"]`);
          return box ? Math.round(box.getBoundingClientRect().top - col) : null;
        }, want);
        // The last page cannot always scroll to the very top; it is at least in view.
        return [want === 3 || top === 0 ? 0 : top, await page.inputValue('#qlv-bar [data-a="pageno"]')];
      };
      await reaches(place, [0, String(want)], `input ${JSON.stringify(input)}`);
    }
    await page.evaluate(() => document.querySelector('#qlv-bar [data-a="pageno"]').dispatchEvent(new Event('change')));
    const field = () => page.inputValue('#qlv-bar [data-a="pageno"]');
    await click(page, 'next');
    await reaches(field, '2');
    await click(page, 'prev');
    await reaches(field, '1');
    await page.close();
  });

  test('zoom steps by 15 points between 50% and 300% without drift; fit fills the column', async () => {
    const page = await fresh();
    const labels = (a, times) => page.evaluate(({ a, times }) => {
      const out = [];
      for (let i = 0; i < times; i++) {
        document.querySelector(`#qlv-bar [data-a="${a}"]`).click();
        out.push(document.querySelector('#qlv-bar [data-a="zoom"]').textContent);
      }
      return out;
    }, { a, times });
    assert.deepEqual(await labels('zin', 13), ['130%', '145%', '160%', '175%', '190%', '205%', '220%', '235%',
      '250%', '265%', '280%', '295%', '300%']);
    const down = await labels('zout', 18);
    await page.keyboard.press('Control+-');
    down.push(await text(page, 'zoom'));
    assert.deepEqual(down, ['285%', '270%', '255%', '240%', '225%', '210%', '195%', '180%', '165%', '150%', '135%',
      '120%', '105%', '90%', '75%', '60%', '50%', '50%', '50%']);
    await page.keyboard.press('Control+=');
    assert.equal(await text(page, 'zoom'), '65%');
    await click(page, 'fit');
    const want = await page.evaluate(() => Math.round(((document.getElementById('qlv-pages').clientWidth - 48) / 612) * 100));
    await page.waitForFunction((w) => document.querySelector('#qlv-bar [data-a="zoom"]').textContent === `${w}%`, want);
    await page.close();
  });

  test('rapid zooming never leaves a page near the view blank', async () => {
    const page = await fresh(suite.fx.heavy);
    await page.waitForTimeout(1500);
    // Each click lands while the previous layout's pages are still being drawn.
    await page.evaluate(async () => {
      const btn = (a) => document.querySelector(`#qlv-bar [data-a="${a}"]`);
      for (let i = 0; i < 8; i++) {
        btn(i < 4 && i % 2 ? 'zout' : 'zin').click();
        await new Promise((r) => setTimeout(r, 20 + (i % 3) * 15));
      }
    });
    await page.waitForTimeout(3000);
    const scale = 1.15 + 4 * 0.15;
    for (const n of [1, 2]) {
      const w = await page.$eval(`.pgwrap[data-p="${n}"]`, (b) => b.offsetWidth);
      assert.equal(w, Math.floor(612 * scale));
      // The page's frame (inset 40 pt) is drawn where the current scale puts it.
      const blue = await page.evaluate(({ n, scale }) => {
        const cv = document.querySelector(`.pgwrap[data-p="${n}"] canvas`);
        const ratio = cv.width / (612 * scale);
        const x = Math.round((612 - 40) * scale * ratio);
        const d = cv.getContext('2d').getImageData(x - 4, Math.floor(cv.height / 2), 9, 1).data;
        for (let i = 0; i < d.length; i += 4) if (d[i + 2] > 150 && d[i] < 150) return true;
        return false;
      }, { n, scale });
      assert.ok(blue, `page ${n} drawn at ${scale}`);
    }
    await expectClean(page);
    await page.close();
  });

  test('the view rotation turns every page on top of its own rotation', async () => {
    const page = await fresh(suite.fx.rotated);
    const size = () => page.$eval('.pgwrap[data-p="1"]', (b) => [b.offsetWidth, b.offsetHeight]);
    await page.waitForFunction(() => document.querySelector('.pgwrap canvas').width > 0);
    // The page's own /Rotate 90 makes it landscape.
    assert.deepEqual(await size(), [910, 703]);
    for (const turned of [[703, 910], [910, 703], [703, 910], [910, 703]]) {
      await click(page, 'rot');
      await reaches(size, turned);
    }
    await page.close();
  });

  test('search: short queries, one count per item, wrap-around, highlights and rotation', async () => {
    const page = await fresh();
    // Each query's count differs from the one before, so reaching it means the search ran.
    const search = async (q, count) => {
      await page.fill('#qlv-bar [data-a="q"]', q);
      await reaches(() => text(page, 'qcount'), count, q);
    };
    await search('gamma', '1/3');
    await search(' a ', '');
    assert.equal(await page.locator('.hl').count(), 0);
    await search('ALPHA', '1/1');
    await page.waitForSelector('.pgwrap[data-p="1"] .hl.cur');
    assert.equal(await page.locator('.hl').count(), 1);
    await search('no such words', 'No matches');
    await search('gamma', '1/3');
    const steps = [];
    for (const key of ['Enter', 'Enter', 'Enter', 'Shift+Enter']) {
      await page.press('#qlv-bar [data-a="q"]', key);
      steps.push(await text(page, 'qcount'));
    }
    assert.deepEqual(steps, ['2/3', '3/3', '1/3', '3/3']);
    await click(page, 'qprev');
    await click(page, 'qnext');
    assert.equal(await text(page, 'qcount'), '3/3');
    await page.waitForSelector('.pgwrap[data-p="3"] .hl.cur[data-m="2"]');
    // The highlight sits over the text line: inside the page, about a 20 pt line high.
    const hl = await page.$eval('.pgwrap[data-p="3"] .hl', (h) => [h.offsetLeft, h.offsetTop, h.offsetHeight]);
    assert.ok(Math.abs(hl[0] - 72 * 1.15) < 2 && hl[1] > 0 && Math.abs(hl[2] - 20 * 1.15 * 1.15) < 3, String(hl));
    await click(page, 'rot');
    await settle(page, 500);
    assert.equal(await page.locator('.hl').count(), 0);
    await page.press('#qlv-bar [data-a="q"]', 'Enter');
    await settle(page, 500);
    assert.equal(await page.locator('.hl').count(), 0);
    for (let i = 0; i < 3; i++) await click(page, 'rot');
    await page.waitForSelector('.hl');
    await expectClean(page);
    await page.close();
  });

  test('a search whose text cannot be read leaves no older count behind', async () => {
    const page = await fresh(null);
    // pdf.js already loaded by someone else (as the shell does): the viewer uses that copy.
    await page.evaluate(() => new Promise((resolve) => {
      const s = document.createElement('script');
      s.src = '/vendor/pdf.min.js';
      s.onload = resolve;
      document.head.appendChild(s);
    }));
    await page.evaluate(() => {
      const orig = window.pdfjsLib.getDocument;
      // The library's exports are read-only: put a wrapper in front of it.
      window.pdfjsLib = Object.create(window.pdfjsLib);
      Object.defineProperty(window.pdfjsLib, 'getDocument', { value: (src) => {
        const task = orig(src);
        return {
          promise: task.promise.then((doc) => {
            const getPage = doc.getPage.bind(doc);
            doc.getPage = (n) =>
              getPage(n).then((p) => {
                if (window.__failText && n === 2) p.getTextContent = () => Promise.reject(new Error('unreadable'));
                if (window.__failRender && n === 3) p.render = () => ({ promise: Promise.reject(new Error('bad page')), cancel() {} });
                return p;
              });
            return doc;
          }),
        };
      } });
    });
    await openViewer(page, b64(suite.fx.search), {});
    await waitLoaded(page);
    await page.evaluate(() => { window.__failText = true; });
    // Short queries read nothing: the counter is empty before the failing search.
    await page.fill('#qlv-bar [data-a="q"]', 'ga');
    await reaches(() => text(page, 'qcount'), 'Search failed');
    assert.equal(await page.locator('.hl').count(), 0);
    // A print whose page fails tells the user and leaves no half-built container.
    await page.evaluate(() => { window.__failRender = true; window.__printed = 0; window.print = () => { window.__printed++; }; });
    await click(page, 'print');
    await page.waitForFunction(() => !document.getElementById('qlv-print'));
    await settle(page, 300);
    assert.deepEqual(page.dialogs, ['Could not print this PDF: bad page']);
    assert.equal(await page.evaluate(() => window.__printed), 0);
    await page.close();
  });

  test('print draws one image per page and prints once per key press', async () => {
    const page = await fresh();
    await page.evaluate(() => {
      // What the dialog would print, read while it is open (the container goes soon after).
      window.__prints = [];
      window.print = () => {
        const box = document.getElementById('qlv-print');
        window.__prints.push({
          sizes: box && [...box.querySelectorAll('img')].map((i) => [i.naturalWidth, i.naturalHeight]),
          display: box && getComputedStyle(box).display,
        });
        window.__printedAt = Date.now();
        // The native menu's accelerator arriving through the bridge just after the dialog.
        if (window.__prints.length === 1) setTimeout(() => window.__handle.print(), 0);
      };
      // Another page handler on the same key must not print a second time.
      document.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key === 'p') window.print(); }, true);
    });
    await page.keyboard.press('Control+p');
    await page.waitForFunction(() => window.__prints.length === 1);
    await page.waitForFunction(() => !document.getElementById('qlv-print'), null, { timeout: 10000 });
    const prints = await page.evaluate(() => window.__prints);
    assert.deepEqual(prints, [{ sizes: [[1224, 1584], [1224, 1584], [1584, 1224]], display: 'none' }]);
    // Later, a new request prints again.
    await page.waitForFunction(() => Date.now() - window.__printedAt > 1600);
    await click(page, 'print');
    await page.waitForFunction(() => window.__prints.length === 2);
    await page.close();
  });

  test('the Edit menu lists the tools and hands the chosen one on', async () => {
    const tools = [{ id: 'edit', label: '✏️ Edit Text' }, { id: 'compress', label: '🗜️ Compress' }];
    const page = await fresh(suite.fx.search, { tools, onSendToTool: true });
    await page.click('#qlv-bar .dd-btn');
    assert.ok(await page.$eval('#qlv-bar .dd', (d) => d.classList.contains('open')));
    assert.deepEqual(await page.$$eval('#qlv-bar .dd-menu > *', (e) => e.map((x) => x.textContent)), ['✏️ Edit Text', '🗜️ Compress']);
    await page.click('#qlv-bar .dd-menu >> text=Compress');
    assert.deepEqual(await calls(page), [['onSendToTool', 'compress']]);
    assert.equal(await page.$eval('#qlv-bar .dd', (d) => d.classList.contains('open')), false);
    await page.evaluate(() => window.__handle.close());

    await openViewer(page, b64(suite.fx.search), { tools: [] });
    assert.equal(await page.locator('#qlv-bar .dd').count(), 0);
    await page.evaluate(() => window.__handle.close());

    await openViewer(page, b64(suite.fx.search), { tools });
    await page.click('#qlv-bar .dd-btn');
    await page.click('#qlv-bar .dd-menu >> text=Edit Text');
    assert.equal(await page.$eval('#qlv-bar .dd', (d) => d.classList.contains('open')), false);
    assert.equal(await page.locator('#qlv').count(), 1);
    await page.close();
  });

  test('a document that cannot be opened closes the viewer, then reports', async () => {
    const page = await fresh(null);
    for (const file of [suite.fx.broken, suite.fx.text, suite.fx.encrypted]) {
      await openViewer(page, b64(file), { onClose: true, onTitle: true, onError: true });
      await page.waitForFunction(() => window.__calls.length >= 2, null, { timeout: 10000 });
      const got = await calls(page);
      assert.equal(got.length, 2, path.basename(file));
      assert.equal(got[0][0], 'onClose');
      assert.equal(got[1][0], 'onError');
      assert.equal(await page.locator('#qlv').count(), 0);
      assert.equal(await page.evaluate(() => window.__handle.isOpen()), false);
    }
    await openViewer(page, b64(suite.fx.broken), { noAdapters: true });
    await page.waitForFunction(() => !document.getElementById('qlv'));
    await settle(page, 200);
    assert.equal(page.dialogs.length, 1);
    assert.match(page.dialogs[0], /^Could not open this PDF: ./);
    await page.close();
  });

  test('closing: while loading, by key and by handle; nothing acts afterwards', async () => {
    const page = await fresh(null);
    await openViewer(page, b64(suite.fx.search), { onClose: true, onTitle: true, onError: true });
    await page.evaluate(() => window.__handle.close());
    await settle(page, 800);
    assert.deepEqual(await calls(page), [['onClose']]);
    await page.evaluate(() => window.__handle.close());
    assert.deepEqual(await calls(page), [['onClose']]);

    await openViewer(page, b64(suite.fx.search), { onClose: true, onTitle: true, saveAs: true });
    await waitLoaded(page);
    await page.focus('#qlv-bar [data-a="q"]');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#qlv').count(), 0);
    assert.deepEqual((await calls(page)).map((c) => c[0]), ['onTitle', 'onClose']);
    // Keys reach the page as usual again, and saving still works.
    const seen = await page.evaluate(() => {
      let got = 0;
      document.addEventListener('keydown', () => got++);
      window.print = () => { window.__printedAfterClose = true; };
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'p', ctrlKey: true, bubbles: true }));
      return got;
    });
    assert.equal(seen, 1);
    await settle(page, 300);
    assert.equal(await page.evaluate(() => window.__printedAfterClose), undefined);
    assert.equal(await page.evaluate(() => window.__handle.saveAs()), 'saved');
    assert.equal(await page.evaluate(() => document.getElementById('qlv-css') !== null), true);
    await expectClean(page);
    await page.close();
  });

  test('pages far from view give back their drawing and are drawn again on return', async () => {
    const page = await fresh(suite.fx.many);
    const live = () => page.$$eval('#qlv-pages canvas', (cs) => cs.filter((c) => c.width > 0).length);
    const length = () => page.$eval('#qlv-pages', (c) => c.scrollHeight);
    for (let n = 1; n <= 60; n += 3) {
      await goTo(page, n);
      await settle(page, 60);
    }
    await reaches(async () => (await live()) <= 10, true, 'live canvases');
    await reaches(async () => (await page.locator('.pgwrap').count()) <= 10, true, 'page boxes');
    const before = await length();
    await page.evaluate(() => document.getElementById('qlv-pages').scrollTo(0, 0));
    await reaches(() => pageDrawn(page, 1), true, 'page 1 drawn again');
    // Released pages keep their place in the column, so nothing jumps.
    assert.equal(await length(), before);
    await page.close();
  });

  test('a 2,000-page document keeps a few boxes and reaches, draws and counts any page', async () => {
    // Every third page has another size than page 1, which the column assumes until it reads them;
    // the tall document is longer than a browser lays out.
    for (const [file, size] of [[suite.fx.mixed2000, LONG_SIZES.mixed], [suite.fx.tall2000, LONG_SIZES.tall]]) {
      const name = path.basename(file);
      const page = await fresh(file, {});
      assert.equal(await text(page, 'pagetotal'), '/ 2000');
      const sizes = Object.fromEntries([1, 2, 3].map((k) => [k, size(k).map((x) => Math.floor(x * 1.15))]));
      for (const n of [1500, 1501, 2000, 1, 999]) {
        await goTo(page, n);
        // Once the pages around it are read, page n is still where it was put: at the column's top.
        const top = await page.waitForFunction(({ n, sizes }) => {
          const col = document.getElementById('qlv-pages');
          const boxes = [...col.querySelectorAll('.pgwrap')];
          const sized = boxes.every((b) => {
            const want = sizes[((Number(b.dataset.p) - 1) % 3) + 1];
            return b.offsetWidth === want[0] && b.offsetHeight === want[1];
          });
          const box = col.querySelector(`.pgwrap[data-p="${n}"]`);
          const cv = box && box.querySelector('canvas');
          if (!sized || !cv || !cv.width) return false;
          // Drawn: the dark band at its head is on the canvas.
          const d = cv.getContext('2d').getImageData(0, 0, cv.width, Math.floor(cv.height / 4)).data;
          let dark = false;
          for (let i = 0; i < d.length && !dark; i += 16) dark = d[i + 3] > 0 && d[i] < 100;
          if (!dark) return false;
          return { top: Math.round(box.getBoundingClientRect().top - col.getBoundingClientRect().top) };
        }, { n, sizes }, { timeout: 15000 }).then(async (h) => (await h.jsonValue()).top);
        if (n < 2000) assert.equal(top, 0, `${name}: page ${n}`);
        assert.ok(await pageDrawn(page, n), `${name}: page ${n} drawn`);
        assert.equal(await page.inputValue('#qlv-bar [data-a="pageno"]'), String(n), `${name}: page ${n}`);
        assert.ok((await page.locator('.pgwrap').count()) <= 12, `${name}: boxes at page ${n}`);
      }
      // Wheel steps move the pages by as much, and the field follows the page at the view's third.
      const third = () => page.evaluate(() => {
        const col = document.getElementById('qlv-pages');
        const line = col.getBoundingClientRect().top + col.clientHeight / 3;
        let best = null;
        for (const b of col.querySelectorAll('.pgwrap')) {
          const d = Math.abs(b.getBoundingClientRect().top - line);
          if (!best || d < best[1]) best = [b.dataset.p, d];
        }
        return best[0];
      });
      const at = () => page.$eval('.pgwrap[data-p="999"]', (b) => b.getBoundingClientRect().top);
      await page.mouse.move(640, 500);
      const start = await at();
      for (let i = 0; i < 4; i++) await page.mouse.wheel(0, 300);
      await page.waitForFunction((y) => Math.round(y - document.querySelector('.pgwrap[data-p="999"]').getBoundingClientRect().top) === 1200, start);
      const want = await third();
      await page.waitForFunction((w) => document.querySelector('#qlv-bar [data-a="pageno"]').value === w, want);
      // End jumps to the last page's foot.
      await page.click('.pgwrap[data-p="999"]');
      await page.keyboard.press('End');
      await page.waitForFunction(() => {
        const col = document.getElementById('qlv-pages').getBoundingClientRect();
        const box = document.querySelector('.pgwrap[data-p="2000"]');
        const r = box && box.getBoundingClientRect();
        return r && r.bottom <= col.bottom && r.bottom > col.bottom - 40 && box.querySelector('canvas').width > 0;
      });
      await page.waitForFunction(() => document.querySelector('#qlv-bar [data-a="pageno"]').value === '2000');
      await expectClean(page);
      await page.close();
    }
  });
});

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSession, shellPage, useFakeTools, cspViolations, panelText, settled } from './lib/shell-page.mjs';
import { TOOL_CATALOGUE } from '../../web/assets/index.js';

let session;
before(async () => { session = await openSession(); });
after(async () => { await session?.close(); });

const PDF_SET = ['jszip.min.js', 'pdf-lib.min.js', 'pdf.min.js'];
const WORKER = 'pdf.worker.min.js';
// The library scripts a page asked for; the pdf.js worker is counted apart.
const libraries = (page) => page.vendorRequests.filter((f) => f !== WORKER);

async function openFresh(id, prepare) {
  const page = await shellPage(session);
  await useFakeTools(page);
  if (prepare) await prepare(page);
  await page.goto(`${session.url}/tools/${id}`);
  await settled(page);
  return page;
}

test('each tool loads only the libraries it needs, and sets the worker source', async () => {
  const cases = [
    ['rename', ['jszip.min.js', 'xlsx.full.min.js'], null],
    ['word2pdf', [...PDF_SET, 'mammoth.browser.min.js'].sort(), '/vendor/pdf.worker.min.js'],
    ['merge', PDF_SET, '/vendor/pdf.worker.min.js'],
    ['edit', PDF_SET, '/vendor/pdf.worker.min.js'],
  ];
  for (const [id, libs, worker] of cases) {
    const page = await openFresh(id);
    assert.equal(await page.textContent('.fake-tool'), id);
    assert.deepEqual(libraries(page).sort(), libs, id);
    const workerSrc = await page.evaluate(() => window.pdfjsLib?.GlobalWorkerOptions.workerSrc ?? null);
    assert.equal(workerSrc, worker, id);
    assert.deepEqual(await cspViolations(page), [], id);
    assert.deepEqual(page.errors, [], id);
    await page.close();
  }
});

test('no tool but rename and word2pdf loads SheetJS or mammoth; libraries are fetched once', async () => {
  const page = await shellPage(session);
  await useFakeTools(page);
  await page.goto(`${session.url}/`);
  for (const t of TOOL_CATALOGUE.filter((x) => !['rename', 'word2pdf'].includes(x.id))) {
    await page.evaluate((id) => {
      history.pushState(null, '', `/tools/${id}`);
      window.dispatchEvent(new PopStateEvent('popstate'));
    }, t.id);
    await settled(page);
  }
  assert.deepEqual(libraries(page).sort(), PDF_SET);
  // The shell starts the one pdf.js worker with the library, and only once.
  while (!page.vendorRequests.includes(WORKER)) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(page.vendorRequests.filter((f) => f === WORKER), [WORKER]);
  const scripts = await page.$$eval('head script[src^="/vendor/"]', (els) => els.map((s) => s.getAttribute('src')));
  assert.equal(scripts.length, 3);
  assert.deepEqual(await cspViolations(page), []);
  await page.close();
});

test('a library that fails to load gives the failure line, and the next opening asks again', async () => {
  const cases = [
    ['request fails', '/vendor/pdf-lib.min.js', (route) => route.abort()],
    ['integrity mismatch', '/vendor/jszip.min.js', async (route) => {
      const res = await route.fetch();
      await route.fulfill({ response: res, body: `${await res.text()}\n;` });
    }],
  ];
  for (const [name, src, fault] of cases) {
    let failing = true;
    const page = await openFresh('merge', (p) => p.route(`**${src}`, (route) => (failing ? fault(route) : route.continue())));
    assert.equal(await panelText(page),
      `Could not load this tool (Could not load ${src}). Check your connection and try again.`, name);
    failing = false;
    await page.click('#back-btn');
    await page.click('.tool-card[aria-label="Merge PDF"]');
    await page.waitForSelector('.fake-tool');
    const file = src.slice('/vendor/'.length);
    assert.equal(page.vendorRequests.filter((f) => f === file).length, 2, name);
    // The libraries that did load are not requested again.
    for (const other of PDF_SET.filter((f) => f !== file)) {
      assert.equal(page.vendorRequests.filter((f) => f === other).length, 1, `${name}: ${other}`);
    }
    assert.equal(await page.$$eval(`script[src="${src}"]`, (els) => els.length), 1, name);
    assert.deepEqual(await cspViolations(page), [], name);
    await page.close();
  }
});

test('a pdfjsLib defined before the tool opens is not loaded twice; the worker source is still set', async () => {
  const page = await shellPage(session);
  await useFakeTools(page);
  await page.goto(`${session.url}/`);
  await page.addScriptTag({ url: '/vendor/pdf.min.js' });
  await page.evaluate(() => { window.pdfjsLib.GlobalWorkerOptions.workerSrc = ''; });
  await page.click('.tool-card[aria-label="Merge PDF"]');
  await page.waitForSelector('.fake-tool');
  assert.equal(page.vendorRequests.filter((f) => f === 'pdf.min.js').length, 1);
  assert.equal(await page.evaluate(() => window.pdfjsLib.GlobalWorkerOptions.workerSrc), '/vendor/pdf.worker.min.js');
  assert.deepEqual(await cspViolations(page), []);
  await page.close();
});

test('the real tools module lists only catalogue tools, each once; a missing one says so', async () => {
  const page = await shellPage(session);
  await page.goto(`${session.url}/`);
  const listed = await page.evaluate(async () => {
    const shell = await import('/assets/index.js');
    await Promise.all(['pdflib', 'pdfjs', 'jszip', 'mammoth'].map(shell.loadVendor));
    const { TOOL_RENDERERS } = await import('/assets/tools.js');
    return TOOL_RENDERERS.map((r) => [r.id, typeof r.render]);
  });
  const sixteen = TOOL_CATALOGUE.map((t) => t.id).filter((id) => id !== 'edit' && id !== 'rename');
  const ids = listed.map(([id]) => id);
  assert.equal(new Set(ids).size, ids.length);
  for (const [id, kind] of listed) {
    assert.ok(sixteen.includes(id), id);
    assert.equal(kind, 'function', id);
  }
  const missing = sixteen.find((id) => !ids.includes(id));
  if (missing) {
    await page.click(`.tool-card[aria-label="${TOOL_CATALOGUE.find((t) => t.id === missing).name}"]`);
    await settled(page);
    assert.equal(await panelText(page),
      'Could not load this tool (Tool unavailable). Check your connection and try again.');
  }
  assert.deepEqual(await cspViolations(page), []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a tool module that fails to import shows its own error, and is imported again next time', async () => {
  const page = await shellPage(session);
  let failing = true;
  let requests = 0;
  await page.route('**/assets/tools.js*', (route) => {
    requests++;
    return failing ? route.abort() : route.fulfill({
      contentType: 'text/javascript',
      body: "export const TOOL_RENDERERS = [{ id: 'merge', render(p) { p.innerHTML = '<h2 class=\"fake-tool\">merge</h2>'; } }];",
    });
  });
  await page.goto(`${session.url}/tools/merge`);
  await settled(page);
  assert.match(await panelText(page),
    /^Could not load this tool \(.*\/assets\/tools\.js\)\. Check your connection and try again\.$/);
  failing = false;
  await page.click('#back-btn');
  await page.click('.tool-card[aria-label="Merge PDF"]');
  await page.waitForSelector('.fake-tool');
  assert.equal(requests, 2);
  assert.deepEqual(await cspViolations(page), []);
  await page.close();
});

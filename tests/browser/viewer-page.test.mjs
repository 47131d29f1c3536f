// The stand-alone viewer page in a plain browser: no host, downloads and links only.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { cspViolations } from './lib/harness.mjs';
import { chooseFile, viewerSuite, waitLoaded } from './lib/viewer.mjs';

const suite = viewerSuite();
const freshPage = () => suite.freshPage();

describe('viewer page', () => {
  test('is served with its content, a style nonce and its own rules applied', async () => {
    const res = await fetch(`${suite.server.url}/viewer`);
    const policy = res.headers.get('content-security-policy');
    const nonce = /<style nonce="(\d+)">/.exec(await res.text())?.[1];
    assert.ok(nonce, 'style element carries a nonce');
    assert.match(policy, new RegExp(`style-src [^;]*'nonce-${nonce}'`));
    const page = await freshPage();
    assert.equal(await page.title(), 'PDF Viewer — Quillary');
    assert.equal(await page.getAttribute('link[rel="canonical"]', 'href'), 'https://quillary.korvane.com/viewer');
    assert.equal(await page.textContent('h1'), 'PDF Viewer');
    assert.equal(await page.getAttribute('#vw-file', 'accept'), 'application/pdf,.pdf');
    const nav = await page.$$eval('.legal-nav a', (as) => as.map((a) => [a.textContent, a.getAttribute('href')]));
    assert.deepEqual(nav, [['All Tools', '/'], ['Windows App', '/download'], ['Privacy Policy', '/privacy']]);
    // The inline drop-card rules carry the nonce, so they apply despite the policy.
    const look = await page.$eval('#vw-drop', (d) => {
      const cs = getComputedStyle(d);
      return [cs.borderTopStyle, cs.borderTopWidth, cs.cursor];
    });
    assert.deepEqual(look, ['dashed', '2px', 'pointer']);
    assert.equal(await page.$eval('body', (b) => getComputedStyle(b).lineHeight.endsWith('px')), true);
    assert.deepEqual(await cspViolations(page), []);
    await page.close();
  });

  test('a chosen .PDF without a type opens; Download saves the same bytes; closing restores the page', async () => {
    const page = await freshPage();
    const bytes = readFileSync(suite.fx.search);
    await chooseFile(page, { name: 'SCAN.PDF', mimeType: '', buffer: bytes });
    await waitLoaded(page);
    await page.waitForFunction(() => document.title === 'SCAN.PDF — PDF Viewer');
    assert.equal(await page.textContent('#qlv-bar [data-a="savelabel"]'), 'Download');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#qlv-bar [data-a="save"]')]);
    assert.equal(download.suggestedFilename(), 'SCAN.PDF');
    assert.ok(readFileSync(await download.path()).equals(bytes));
    await page.click('#qlv-bar [data-a="close"]');
    assert.equal(await page.title(), 'PDF Viewer — Quillary');
    assert.ok(await page.isVisible('#vw-drop'));
    // The same file can be chosen again.
    await chooseFile(page, { name: 'SCAN.PDF', mimeType: '', buffer: bytes });
    await waitLoaded(page);
    assert.deepEqual(await cspViolations(page), []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a text file gets the alert and leaves the page as it was', async () => {
    const page = await freshPage();
    await chooseFile(page, { name: 'notes.txt', mimeType: 'text/plain', buffer: readFileSync(suite.fx.text) });
    await page.waitForTimeout(300);
    assert.deepEqual(page.dialogs, ['Please choose a PDF file.']);
    assert.equal(await page.locator('#qlv').count(), 0);
    await page.close();
  });

  test('a drop of several files opens the first; dragging over marks the card', async () => {
    const page = await freshPage();
    const b64 = readFileSync(suite.fx.search).toString('base64');
    const marked = await page.evaluate((b64) => {
      const drop = document.getElementById('vw-drop');
      const dt = new DataTransfer();
      dt.items.add(new File([window.__toBuf(b64)], 'first.pdf', { type: 'application/pdf' }));
      dt.items.add(new File(['not a pdf'], 'second.txt', { type: 'text/plain' }));
      drop.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, cancelable: true, bubbles: true }));
      const on = drop.classList.contains('on');
      drop.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, cancelable: true, bubbles: true }));
      return [on, drop.classList.contains('on')];
    }, b64);
    assert.deepEqual(marked, [true, false]);
    await waitLoaded(page);
    assert.equal(await page.textContent('#qlv-bar .name'), 'first.pdf');
    assert.deepEqual(page.dialogs, []);
    await page.close();
  });

  test('the Edit menu leads to the tool on the main page', async () => {
    const page = await freshPage();
    await chooseFile(page, { name: 'a.pdf', mimeType: 'application/pdf', buffer: readFileSync(suite.fx.search) });
    await waitLoaded(page);
    await page.click('#qlv-bar .dd-btn');
    const labels = await page.$$eval('#qlv-bar .dd-menu > *', (e) => e.map((x) => x.textContent));
    assert.deepEqual(labels, ['✏️ Edit Text', '🖊️ Annotate', '✍️ Sign', '📑 Organize Pages', '🗜️ Compress']);
    await Promise.all([page.waitForURL(`${suite.server.url}/tools/compress`), page.click('#qlv-bar .dd-menu >> text=Compress')]);
    await page.close();
  });

  test('a damaged PDF gets the viewer\'s alert and the drop card again', async () => {
    const page = await freshPage();
    await chooseFile(page, { name: 'bad.pdf', mimeType: 'application/pdf', buffer: readFileSync(suite.fx.broken) });
    for (let i = 0; i < 100 && !page.dialogs.length; i++) await page.waitForTimeout(100);
    assert.equal(page.dialogs.length, 1);
    assert.equal(await page.locator('#qlv').count(), 0);
    assert.equal(await page.title(), 'PDF Viewer — Quillary');
    assert.match(page.dialogs[0], /^Could not open this PDF: /);
    await page.close();
  });
});

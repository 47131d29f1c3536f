import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  assertValidPdf,
  changedBox,
  downloadOf,
  NO_SHELL,
  pdfImages,
  pickFiles,
  renderPageGray,
  startTicker,
  stillTicking,
  strokeOn,
  toolSuite,
  pictureBombs,
} from './lib/tools.mjs';
import { MAX_PICTURE_PIXELS } from '../../web/assets/kit.js';

const suite = toolSuite();
const PREVIEW_DPI = 72 * 1.4;

const boxOf = (page) =>
  page.$eval('#dbox', (el) => ({
    x: parseFloat(el.style.left),
    y: parseFloat(el.style.top),
    w: parseFloat(el.style.width),
    h: parseFloat(el.style.height),
  }));
const shown = (page, sel) => page.$eval(sel, (el) => getComputedStyle(el).display !== 'none');
const message = (page, sel, text) =>
  page.waitForFunction(([s, t]) => {
    const el = document.querySelector(s);
    return el && el.style.display === 'block' && el.textContent === t;
  }, [sel, text]);

async function openPdf(page, file, label = 'Page 1 of') {
  await pickFiles(page, '#pdz', [file]);
  await page.waitForFunction((t) => document.querySelector('#plbl')?.textContent.startsWith(t), label);
}

const near = (a, b, slack, label) => {
  for (const k of Object.keys(b)) assert.ok(Math.abs(a[k] - b[k]) <= slack, `${label}: ${k} ${a[k]} vs ${b[k]}`);
};

function inkBox(file, output, pageNo) {
  const before = renderPageGray(new Uint8Array(readFileSync(file)), pageNo, { dpi: PREVIEW_DPI });
  return changedBox(before, renderPageGray(output, pageNo, { dpi: PREVIEW_DPI }));
}

describe('insert image', { skip: NO_SHELL }, () => {
  test('image first, then the PDF: the first view centres the box and the picture lands under it', async () => {
    const page = await suite.openTool('insertimg');
    assert.equal(await page.textContent('#tool-content h2'), '🖼️ Insert Image');
    assert.equal(await page.textContent('.sub'), 'Place a logo, photo or image anywhere on your PDF page.');
    await pickFiles(page, '#idz', [suite.fx.solidPng]);
    await page.waitForFunction(() => document.querySelector('#dbox').style.height === '50px');
    assert.equal(await shown(page, '#placer'), false);

    await openPdf(page, suite.fx.mixedSizes, 'Page 1 of 3');
    assert.equal(await shown(page, '#ok'), false, 'the loading notice goes once the PDF opened');
    // Letter at 1.4: 856.8 x 1108.8, so the 200 x 50 box sits at 328.4, 529.4.
    near(await boxOf(page), { x: 328.4, y: 529.4, w: 200, h: 50 }, 1e-6, 'first view');

    const dl = await downloadOf(page, () => page.click('#save'));
    assert.equal(dl.name, 'image-added.pdf');
    await message(page, '#ok', '✅ Done! PDF downloaded.');
    assert.equal(await page.textContent('#save'), '✅ Embed & Download');
    assertValidPdf(dl.bytes);
    assert.deepEqual(pdfImages(dl.bytes).map((r) => [r.page, r.width, r.height]), [[1, 400, 100]]);
    near(inkBox(suite.fx.mixedSizes, dl.bytes, 1), { x: 328.4, y: 529.4, w: 200, h: 50 }, 2, 'ink');
    await page.close();
  });

  test('PDF first, then the image: the default box is centred until a picture sizes it', async () => {
    const page = await suite.openTool('insertimg');
    await openPdf(page, suite.fx.mixedSizes, 'Page 1 of 3');
    assert.equal(await shown(page, '#dbox'), false);
    await page.click('#save');
    await message(page, '#er', 'Upload both an image and a PDF first.');

    await pickFiles(page, '#idz', [suite.fx.exifJpeg]);
    // The default 200 x 100 box was centred at 328.4, 504.4; the picture,
    // 40 x 80 as shown, keeps x and y and takes its own height.
    await page.waitForFunction(() => document.querySelector('#dbox').style.height === '400px');
    near(await boxOf(page), { x: 328.4, y: 504.4, w: 200, h: 400 }, 1e-6, 'sized by the picture');

    // Moved, then embedded on all pages.
    await strokeOn(page, '#dbox', [{ x: 30, y: 30 }, { x: -170, y: -300 }]);
    const box = await boxOf(page);
    near(box, { x: 128.4, y: 174.4 }, 0.01, 'moved');
    await page.selectOption('#apl', 'all');
    const dl = await downloadOf(page, () => page.click('#save'));
    assertValidPdf(dl.bytes);
    assert.deepEqual(pdfImages(dl.bytes).map((r) => r.page), [1, 2, 3]);
    near(inkBox(suite.fx.mixedSizes, dl.bytes, 1), box, 2, 'Letter ink');
    // A5 landscape (595.28 x 419.53 pt) gets it at the same place relative to the page.
    const fx = (595.28 * 1.4) / 856.8;
    const fy = (419.53 * 1.4) / 1108.8;
    near(inkBox(suite.fx.mixedSizes, dl.bytes, 3), { x: box.x * fx, y: box.y * fy, w: box.w * fx, h: box.h * fy }, 2, 'A5 ink');
    await page.close();
  });

  test('a cropped page takes the picture where the preview showed it', async () => {
    const page = await suite.openTool('insertimg');
    await openPdf(page, suite.fx.cropBox, 'Page 1 of 1');
    assert.deepEqual(await page.$eval('#bgcv', (c) => [c.width, c.height]), [560, 560]);
    await pickFiles(page, '#idz', [suite.fx.solidPng]);
    await page.waitForFunction(() => document.querySelector('#dbox').style.height === '50px');
    await strokeOn(page, '#rsz', [{ x: 7, y: 7 }, { x: -300, y: -300 }]);
    near(await boxOf(page), { w: 20, h: 10 }, 0, 'smallest box');
    await strokeOn(page, '#rsz', [{ x: 7, y: 7 }, { x: 107, y: 27 }]);
    const box = await boxOf(page);
    const dl = await downloadOf(page, () => page.click('#save'));
    near(inkBox(suite.fx.cropBox, dl.bytes, 1), box, 2, 'crop box ink');
    await page.close();
  });

  test('a refused picture or document is reported in the error box as soon as it is chosen', async () => {
    const page = await suite.openTool('insertimg');
    for (const [file, text] of [
      [suite.fx.gif, 'This picture is a GIF image: choose a PNG or JPEG picture.'],
      [suite.fx.svg, 'This picture is an SVG image: choose a PNG or JPEG picture.'],
    ]) {
      await pickFiles(page, '#idz', [file]);
      await message(page, '#er', text);
      assert.equal(await shown(page, '#dbox'), false);
    }
    await pickFiles(page, '#pdz', [suite.fx.ownerLocked]);
    await page.waitForFunction(() => document.querySelector('#er').textContent === 'Error: This PDF is password-protected. Remove its password, then open it again.');
    assert.equal(await shown(page, '#placer'), false);
    // A page past the browser's canvas limits is shown at a lower resolution, and said so.
    await pickFiles(page, '#pdz', [suite.fx.hugePage]);
    await page.waitForFunction(() => document.querySelector('#ok').textContent.includes('lower resolution'), null, { timeout: 120000 });
    await message(page, '#ok', "Page 1 was drawn at a lower resolution to fit the browser's canvas limit.");
    assert.equal(await shown(page, '#er'), false, 'the earlier error goes');
    assert.equal(await shown(page, '#placer'), true);
    await page.close();
  });

  test('a picture past the size limit is refused by its header at once; one just inside it is placed', async () => {
    const page = await suite.openTool('insertimg');
    await startTicker(page);
    await openPdf(page, suite.fx.onePage, 'Page 1 of 1');
    const most = `${MAX_PICTURE_PIXELS.toLocaleString('en')} pixels`;
    for (const [file, size] of pictureBombs(suite.fx)) {
      await page.$eval('#er', (el) => { el.textContent = ''; });
      await pickFiles(page, '#idz', [file]);
      const text = `\u2068${path.basename(file)}\u2069 is too large to place: ${size} pixels; the most is ${most}.`;
      await page.waitForFunction((t) => document.querySelector('#er').textContent === t, text, { timeout: 2000 });
      await stillTicking(page);
      assert.equal(await shown(page, '#dbox'), false, text);
    }
    assert.equal(page.downloads.length, 0);

    // Its pixels are decoded and made ready beside the page, which keeps answering.
    await pickFiles(page, '#idz', [suite.fx.atLimitPng]);
    await page.waitForFunction(() => document.querySelector('#dbox').style.height === '200px', null, { timeout: 120000 });
    const dl = await downloadOf(page, () => page.click('#save'), { timeout: 180000 });
    await stillTicking(page);
    await message(page, '#ok', '✅ Done! PDF downloaded.');
    assertValidPdf(dl.bytes);
    assert.deepEqual(pdfImages(dl.bytes).map((r) => [r.page, r.width, r.height, r.color]), [[1, 7071, 7071, 'rgb']]);
    near(inkBox(suite.fx.onePage, dl.bytes, 1), { ...(await boxOf(page)) }, 2, 'ink');
    await page.close();
  });
});

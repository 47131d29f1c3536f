import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  assertValidPdf,
  changedBox,
  downloadOf,
  failureOf,
  NO_SHELL,
  pdfImages,
  pdfInfo,
  pickFiles,
  renderPageGray,
  settledStatus,
  startTicker,
  stillTicking,
  strokeOn,
  toolSuite,
  pictureBombs,
} from './lib/tools.mjs';
import { MAX_PICTURE_PIXELS } from '../../web/assets/kit.js';

const suite = toolSuite();
const PREVIEW_DPI = 72 * 1.4; // one rendered pixel per preview pixel

const boxOf = (page) =>
  page.$eval('#sig-drag', (el) => ({
    x: parseFloat(el.style.left),
    y: parseFloat(el.style.top),
    w: parseFloat(el.style.width),
    h: parseFloat(el.style.height),
  }));
const pageLabel = (page, text) => page.waitForFunction((t) => document.querySelector('#splbl')?.textContent === t, text);

async function drawSignature(page) {
  await strokeOn(page, '#sig-draw-canvas', [
    { x: 60, y: 110 },
    { x: 140, y: 40 },
    { x: 220, y: 120 },
    { x: 320, y: 50 },
    { x: 470, y: 100 },
  ]);
  await page.click('#sig-use-draw');
  await page.waitForSelector('#sig-pdf-dz .dz');
}

async function openPdf(page, file, first = 'Page 1 of') {
  await pickFiles(page, '#sig-pdf-dz', [file]);
  await page.waitForFunction((t) => document.querySelector('#splbl')?.textContent.startsWith(t), first);
  await page.waitForFunction(() => document.querySelector('#sig-st').textContent === '');
}

async function uploadSignature(page, file) {
  await page.click('#st-img');
  await pickFiles(page, '#sig-img-dz', [file]);
}

// Where the signature's ink lands on a page, in preview pixels.
function inkBox(input, output, pageNo) {
  return changedBox(renderPageGray(input, pageNo, { dpi: PREVIEW_DPI }), renderPageGray(output, pageNo, { dpi: PREVIEW_DPI }));
}

const within = (inner, outer, slack = 2) =>
  inner.x >= outer.x - slack &&
  inner.y >= outer.y - slack &&
  inner.x + inner.w <= outer.x + outer.w + slack &&
  inner.y + inner.h <= outer.y + outer.h + slack;

const near = (a, b, slack, label) => {
  for (const k of Object.keys(b)) assert.ok(Math.abs(a[k] - b[k]) <= slack, `${label}: ${k} ${a[k]} vs ${b[k]}`);
};

describe('sign', { skip: NO_SHELL }, () => {
  test('an empty pad is refused, and no PDF zone exists before a signature', async () => {
    const page = await suite.openTool('sign');
    assert.equal(await page.textContent('#tool-content h2'), 'Sign PDF');
    assert.equal(
      await page.textContent('.tsub'),
      'Draw your signature or upload an image. Then open your PDF and drag it exactly where you want.',
    );
    // The viewer's hand-off looks for a PDF drop zone: there is none yet.
    assert.deepEqual(await page.$$eval('#tool-content .dz input', (l) => l.map((i) => i.accept)), ['image/png,image/jpeg']);
    assert.equal(await page.$('#dz'), null);

    await page.click('#sig-use-draw');
    assert.deepEqual(await settledStatus(page, '#sig-st'), { text: 'Draw your signature first.', cls: 'st er' });
    assert.equal(await page.isVisible('#sig-step2'), false);
    assert.equal(await page.isVisible('#sig-st'), true);

    // Drawn, cleared, then used: still empty.
    await strokeOn(page, '#sig-draw-canvas', [{ x: 50, y: 50 }, { x: 200, y: 90 }]);
    await page.click('#sig-clear');
    await page.click('#sig-use-draw');
    assert.equal(await page.isVisible('#sig-step2'), false);

    // Tabs swap their panels.
    await page.click('#st-img');
    assert.deepEqual(
      await page.$$eval('.sig-tab', (l) => l.map((t) => t.classList.contains('active'))),
      [false, true],
    );
    assert.equal(await page.isVisible('#sp-img'), true);
    assert.equal(await page.isVisible('#sp-draw'), false);
    await page.close();
  });

  test('a drawn signature lands under its box; "All pages" keeps it relative on other page sizes', async () => {
    const page = await suite.openTool('sign');
    await drawSignature(page);
    assert.equal(await page.isVisible('#sig-step2'), true);
    assert.deepEqual(await boxOf(page), { x: 60, y: 60, w: 180, h: 53 });
    assert.deepEqual(await page.$$eval('#sig-pdf-dz .dz input', (l) => l.map((i) => i.accept)), ['application/pdf']);

    await openPdf(page, suite.fx.mixedSizes, 'Page 1 of 3');
    // Letter at 1.4: 856.8 x 1108.8; the first view centres the box 40 px above the bottom.
    assert.deepEqual(await page.$eval('#sig-page-canvas', (c) => [c.width, c.height]), [856, 1108]);
    near(await boxOf(page), { x: 338.4, y: 1015.8, w: 180, h: 53 }, 1e-6, 'first view');

    await page.selectOption('#sig-apply', 'all');
    const dl = await downloadOf(page, () => page.click('#sig-save'));
    assert.equal(dl.name, 'signed.pdf');
    assert.deepEqual(await settledStatus(page, '#sig-st'), {
      text: 'Done! Signature placed on 3 page(s). PDF downloaded.',
      cls: 'st ok',
    });
    assert.equal(await page.textContent('#sig-save'), '✅ Embed Signature & Download PDF');
    assertValidPdf(dl.bytes);
    const input = new Uint8Array(readFileSync(suite.fx.mixedSizes));

    // The 540 x 160 pad picture, 128.57 x 37.86 pt on Letter, 125 x 40.25 pt on A4.
    const images = pdfImages(dl.bytes).filter((r) => r.type === 'image');
    assert.deepEqual(images.map((r) => [r.page, r.width, r.height]), [[1, 540, 160], [2, 540, 160], [3, 540, 160]]);
    near(images[0], { xppi: (540 * 72) / 128.57, yppi: (160 * 72) / 37.86 }, 1, 'Letter size');
    near(images[1], { xppi: (540 * 72) / 125, yppi: (160 * 72) / 40.25 }, 1, 'A4 size');

    // Page 1 is the reference: the ink lies inside the box as previewed.
    const ink = inkBox(input, dl.bytes, 1);
    assert.ok(ink && within(ink, { x: 338.4, y: 1015.8, w: 180, h: 53 }), JSON.stringify(ink));
    // On A4 the box sits at 235, 30.38 pt, 125 x 40.25 pt (from the bottom left).
    const a4 = inkBox(input, dl.bytes, 2);
    const s = 1.4;
    assert.ok(a4 && within(a4, { x: 235 * s, y: (841.89 - 30.38 - 40.25) * s, w: 125 * s, h: 40.25 * s }, 3), JSON.stringify(a4));
    await page.close();
  });

  test('the box moves on a page\'s first view only, and drags within the page', async () => {
    const page = await suite.openTool('sign');
    await uploadSignature(page, suite.fx.solidPng);
    await page.waitForFunction(() => document.querySelector('#sig-drag').style.height === '45px');
    await openPdf(page, suite.fx.text3, 'Page 1 of 3');
    const first = await boxOf(page);
    near(first, { x: (595.28 * 1.4) / 2 - 90, y: 841.89 * 1.4 - 45 - 40, w: 180, h: 45 }, 1, 'A4 first view');

    // Moved past the top left edge it stops there; resized below 30 x 15 it stops there.
    await strokeOn(page, '#sig-drag', [{ x: 20, y: 20 }, { x: -2000, y: -3000 }]);
    near(await boxOf(page), { x: 0, y: 0, w: 180, h: 45 }, 0, 'moved to the corner');
    await strokeOn(page, '#sig-resize', [{ x: 7, y: 7 }, { x: -400, y: -400 }]);
    near(await boxOf(page), { x: 0, y: 0, w: 30, h: 15 }, 0, 'smallest');
    await strokeOn(page, '#sig-resize', [{ x: 7, y: 7 }, { x: 157, y: 47 }]);
    near(await boxOf(page), { x: 0, y: 0, w: 180, h: 55 }, 0, 'grown');

    await page.click('#snext');
    await pageLabel(page, 'Page 2 of 3');
    const second = await boxOf(page);
    near(second, { x: (595.28 * 1.4) / 2 - 90, y: 841.89 * 1.4 - 55 - 40, w: 180, h: 55 }, 1, 'page 2 first view');
    await strokeOn(page, '#sig-drag', [{ x: 20, y: 20 }, { x: -80, y: -300 }]);
    const moved = await boxOf(page);
    await page.click('#sprev');
    await pageLabel(page, 'Page 1 of 3');
    await page.click('#snext');
    await pageLabel(page, 'Page 2 of 3');
    assert.deepEqual(await boxOf(page), moved, 'a later view leaves the box where it was');
    assert.equal(await page.isDisabled('#snext'), false);
    await page.click('#snext');
    await pageLabel(page, 'Page 3 of 3');
    assert.equal(await page.isDisabled('#snext'), true);

    await page.click('#sig-reset');
    near(await boxOf(page), { x: 833 / 2 - 90, y: 1178 - 55 - 40, w: 180, h: 55 }, 0, 'reset');

    // "Last page" signs page 3 only, at the box.
    await page.selectOption('#sig-apply', 'last');
    const dl = await downloadOf(page, () => page.click('#sig-save'));
    assert.equal((await settledStatus(page, '#sig-st')).text, 'Done! Signature placed on 1 page(s). PDF downloaded.');
    assert.deepEqual(pdfImages(dl.bytes).map((r) => r.page), [3]);
    const ink = inkBox(new Uint8Array(readFileSync(suite.fx.text3)), dl.bytes, 3);
    near(ink, { x: 833 / 2 - 90, y: 1178 - 55 - 40, w: 180, h: 55 }, 2, 'solid picture under the box');
    await page.close();
  });

  test('on turned and cropped pages the picture lands where the preview showed it, upright', async () => {
    for (const [file, pageNo] of [
      [suite.fx.rotated, 2],
      [suite.fx.rotated, 3],
      [suite.fx.rotated, 4],
      [suite.fx.cropBox, 1],
    ]) {
      const page = await suite.openTool('sign');
      await uploadSignature(page, suite.fx.exifJpeg);
      // 80 x 40 stored, shown 40 x 80 once turned by its EXIF orientation.
      await page.waitForFunction(() => document.querySelector('#sig-drag').style.height === '360px');
      await openPdf(page, file);
      for (let n = 1; n < pageNo; n++) {
        await page.click('#snext');
        await pageLabel(page, `Page ${n + 1} of ${pdfInfo(readFileSync(file)).pages}`);
      }
      await strokeOn(page, '#sig-drag', [{ x: 20, y: 20 }, { x: -60, y: -300 }]);
      const box = await boxOf(page);
      const dl = await downloadOf(page, () => page.click('#sig-save'));
      assertValidPdf(dl.bytes);
      const input = new Uint8Array(readFileSync(file));
      const label = `${file} page ${pageNo}`;
      near(inkBox(input, dl.bytes, pageNo), box, 2, label);

      // Upright as seen: red, lime over blue, yellow turned a quarter clockwise
      // reads blue, red over yellow, lime.
      const grey = renderPageGray(dl.bytes, pageNo, { dpi: PREVIEW_DPI });
      const at = (fx, fy) => grey.data[Math.round(box.y + fy * box.h) * grey.width + Math.round(box.x + fx * box.w)];
      const lum = { red: 76, lime: 150, blue: 29, yellow: 226 };
      const seen = [at(0.25, 0.25), at(0.75, 0.25), at(0.25, 0.75), at(0.75, 0.75)];
      const want = [lum.blue, lum.red, lum.yellow, lum.lime];
      seen.forEach((v, i) => assert.ok(Math.abs(v - want[i]) < 30, `${label}: quadrant ${i} ${v} vs ${want[i]}`));
      await page.close();
    }
  });

  test('pictures other than PNG and JPEG are refused when chosen', async () => {
    const page = await suite.openTool('sign');
    const cases = [
      [suite.fx.gif, 'This picture is a GIF image: choose a PNG or JPEG picture.'],
      [suite.fx.webp, 'This picture is a WebP image: choose a PNG or JPEG picture.'],
      [{ path: suite.fx.svg, type: 'image/png', name: 'logo.png' }, 'This picture is an SVG image: choose a PNG or JPEG picture.'],
      [suite.fx.notes, 'This file is not a PNG or JPEG picture.'],
      [{ name: 'broken.png', bytes: new Uint8Array(readFileSync(suite.fx.solidPng)).subarray(0, 40) }, 'This picture could not be read.'],
    ];
    await page.click('#st-img');
    for (const [file, message] of cases) {
      const r = await failureOf(page, '#sig-st', () => pickFiles(page, '#sig-img-dz', [file]), { settleMs: 0 });
      assert.deepEqual([r.text, r.cls], [message, 'st er']);
      assert.equal(await page.isVisible('#sig-step2'), false, message);
    }
    // A good picture afterwards is taken and clears the line.
    await pickFiles(page, '#sig-img-dz', [suite.fx.pngAlpha]);
    await page.waitForSelector('#sig-pdf-dz .dz');
    assert.equal(await page.textContent('#sig-st'), '');
    assert.equal((await boxOf(page)).h, 180);
    await page.close();
  });

  test('a picture past the size limit is refused by its header at once, naming it, the page answering', async () => {
    const page = await suite.openTool('sign');
    await startTicker(page);
    await page.click('#st-img');
    const most = `${MAX_PICTURE_PIXELS.toLocaleString('en')} pixels`;
    for (const [file, size] of pictureBombs(suite.fx)) {
      const r = await failureOf(page, '#sig-st', () => pickFiles(page, '#sig-img-dz', [file]), { settleMs: 0, within: 2000 });
      const name = path.basename(file);
      assert.deepEqual([r.text, r.cls], [`\u2068${name}\u2069 is too large to place: ${size} pixels; the most is ${most}.`, 'st er']);
      await stillTicking(page);
      assert.equal(await page.isVisible('#sig-step2'), false, name);
    }
    assert.equal(page.downloads.length, 0);
    await page.close();
  });

  test('documents that cannot be signed are reported as they load; the one on screen stays', async () => {
    const page = await suite.openTool('sign');
    await drawSignature(page);
    const cases = [
      [suite.fx.ownerLocked, /^Error: This PDF is password-protected\. Remove its password, then open it again\.$/],
      [suite.fx.userLocked, /^Error: This PDF is password-protected\. Remove its password, then open it again\.$/],
      [suite.fx.noPages, /^Error: This PDF has no pages\.$/],
      [suite.fx.notPdf, /^Error: /],
    ];
    for (const [file, want] of cases) {
      const r = await failureOf(page, '#sig-st', () => pickFiles(page, '#sig-pdf-dz', [file]), { settleMs: 0 });
      assert.match(r.text, want, file);
      assert.doesNotMatch(r.text, /undefined/);
      assert.equal(await page.isVisible('#sig-placer'), false, file);
    }
    await openPdf(page, suite.fx.onePage, 'Page 1 of 1');
    await failureOf(page, '#sig-st', () => pickFiles(page, '#sig-pdf-dz', [suite.fx.ownerLocked]), { settleMs: 0 });
    assert.equal(await page.textContent('#splbl'), 'Page 1 of 1');
    const dl = await downloadOf(page, () => page.click('#sig-save'));
    assert.equal(pdfInfo(dl.bytes).pages, 1, 'the document on screen is the one signed');
    await page.close();
  });

  test('a 14,400 pt page previews at a lower resolution, says so, and the signature lands where shown', async () => {
    const page = await suite.openTool('sign');
    // A picture that fills its box, so the ink shows the box.
    await uploadSignature(page, suite.fx.exifJpeg);
    await page.waitForSelector('#sig-pdf-dz .dz');
    await pickFiles(page, '#sig-pdf-dz', [suite.fx.hugePage]);
    await page.waitForFunction(() => document.querySelector('#sig-st').textContent.includes('lower resolution'), null, { timeout: 120000 });
    assert.deepEqual(await page.$eval('#sig-st', (el) => ({ text: el.textContent, cls: el.className })), {
      text: "Page 1 was drawn at a lower resolution to fit the browser's canvas limit.",
      cls: 'st',
    });
    await strokeOn(page, '#sig-drag', [{ x: 20, y: 20 }, { x: -200, y: -150 }]);
    const box = await boxOf(page);
    const pixels = await page.$eval('#sig-page-canvas', (cv) => cv.width);
    assert.ok(pixels < 14400 * 1.4 && pixels > 1000, `${pixels}`);
    const dl = await downloadOf(page, () => page.click('#sig-save'), { timeout: 120000 });
    const dpi = (72 * pixels) / 14400;
    const input = new Uint8Array(readFileSync(suite.fx.hugePage));
    near(changedBox(renderPageGray(input, 1, { dpi }), renderPageGray(dl.bytes, 1, { dpi })), box, 3, 'huge page');
    await page.close();
  });

  test('previews fit their box at 1280 × 800 and 1920 × 1080: the first box and the buttons in view, a box at the right edge lands there', async () => {
    for (const [width, height] of [[1280, 800], [1920, 1080]]) {
      const page = await suite.openTool('sign');
      await page.setViewportSize({ width, height });
      await drawSignature(page);
      await openPdf(page, suite.fx.rotated, 'Page 1 of 4');
      const inView = (sel) =>
        page.$eval(sel, (el) => {
          const r = el.getBoundingClientRect();
          return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth;
        });
      assert.equal(await inView('#sig-drag'), true, `${width}: the first box`);
      await page.click('#snext');
      await pageLabel(page, 'Page 2 of 4');
      // A4 turned a quarter: 1178 px wide at 1.4, wider than the box at 1280.
      const fit = await page.evaluate(() => {
        const scroll = document.querySelector('.sig-place-scroll');
        const box = scroll.getBoundingClientRect();
        const cv = document.querySelector('#sig-page-canvas');
        const r = cv.getBoundingClientRect();
        return { left: r.left - box.left, right: box.right - r.right, spare: scroll.scrollWidth - scroll.clientWidth, shown: r.width, pixels: cv.width };
      });
      assert.ok(fit.left >= 0 && fit.right >= 0 && fit.spare <= 0, `${width}: ${JSON.stringify(fit)}`);
      assert.equal(fit.pixels, 1178);
      if (width === 1280) assert.ok(fit.shown < fit.pixels, `${width}: shown ${fit.shown}`);
      const from = await page.$eval('#sig-drag', (el) => el.getBoundingClientRect().left);
      await strokeOn(page, '#sig-drag', [{ x: 20, y: 20 }, { x: width - 8 - from, y: 20 }]);
      const box = await boxOf(page);
      assert.ok(Math.abs(box.x + box.w - fit.pixels) < 1.5, `${width}: the box at the edge ${JSON.stringify(box)}`);
      assert.equal(await inView('#sig-save'), true, `${width}: the save button`);
      const dl = await downloadOf(page, () => page.click('#sig-save'));
      // The drawn ink lies inside its box, which lies at the page's right edge.
      const ink = inkBox(new Uint8Array(readFileSync(suite.fx.rotated)), dl.bytes, 2);
      assert.ok(within(ink, box, 3) && ink.x + ink.w > fit.pixels - box.w / 2, `${width}: ${JSON.stringify({ ink, box })}`);
      await page.close();
    }
  });
});

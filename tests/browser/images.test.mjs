// Compress, PDF to JPG and JPG to PDF in the page: canvas sizes per level and
// quality, the pages written back, what the archive holds, pictures kept as
// they are, pages past the canvas limits, and bad input.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { PDFDocument } from 'pdf-lib';
import { describe, test } from 'node:test';
import {
  assertValidPdf,
  downloadOf,
  dropFiles,
  failureOf,
  noDownloadDuring,
  jpegSize,
  pdfImages,
  pdfInfo,
  pickFiles,
  renderPageGray,
  settledStatus,
  startTicker,
  stillTicking,
  zipEntries,
  zipEntryBytes,
  NO_SHELL,
  toolSuite,
  pictureBombs,
} from './lib/tools.mjs';
import { formatSize, MAX_CANVAS_SIDE, MAX_PICTURE_PIXELS } from '../../web/assets/kit.js';

const suite = toolSuite();
// A file name as the messages give it, apart from the text around it.
const named = (name) => `\u2068${name}\u2069`;

const pageSizes = (bytes) => pdfInfo(bytes).pageInfo.map((p) => [p.w, p.h, p.rot]);
const imageSizes = (bytes) => pdfImages(bytes).map((i) => [i.page, i.width, i.height, i.enc]);

// The darkest grey (0 black to 255 white) of a JPEG: a page that came out
// blank has none below white. The picture is put on a page at most 4000 pt
// wide and drawn by poppler, which reads pictures too wide for ImageMagick.
async function darkest(bytes) {
  const doc = await PDFDocument.create();
  const image = await doc.embedJpg(new Uint8Array(bytes));
  const k = Math.min(1, 4000 / image.width);
  const page = doc.addPage([Math.max(1, image.width * k), Math.max(1, image.height * k)]);
  page.drawImage(image, { x: 0, y: 0, width: page.getWidth(), height: page.getHeight() });
  const { data } = renderPageGray(await doc.save(), 1, { cropBox: false });
  return data.reduce((m, v) => Math.min(m, v), 255);
}

const MOST = `${MAX_PICTURE_PIXELS.toLocaleString('en')} pixels`;

// A 40 x 40 PNG whose header is sound and whose pixel data is noise.
function garbledPng() {
  const png = Buffer.from(readFileSync(suite.fx.solidPng));
  const at = png.indexOf('IDAT') + 4;
  for (let i = at + 2; i < at + 40; i++) png[i] = (i * 89) & 0xff;
  return png;
}

const LOWERED_2 = " Page 2 was drawn at a lower resolution to fit the browser's canvas limit.";

describe('pages and pictures', { skip: NO_SHELL }, () => {
  test('panels as they open', async () => {
    const tools = [
      ['compress', 'Compress PDF', 'Re-renders pages at lower resolution. Best for scanned/image-heavy PDFs.', '#cdz', 'application/pdf', false, '#cb', 'Compress PDF', '#co', '#cl'],
      ['pdf2img', 'PDF to JPG', 'Export each page as a JPG image.', '#p2dz', 'application/pdf', false, '#p2b', 'Convert to JPG', '#p2o', '#p2q'],
      ['img2pdf', 'JPG to PDF', 'Turn images into a single PDF.', '#i2dz', 'image/jpeg,image/png', true, '#i2b', 'Create PDF', null, null],
    ];
    const choices = {
      '#cl': [['1.5|0.85', 'Low', false], ['1.1|0.7', 'Medium', true], ['0.8|0.5', 'High', false]],
      '#p2q': [['1', 'Standard', false], ['2', 'High', true], ['3', 'Very High', false]],
    };
    for (const [id, h, sub, zone, accept, multiple, btn, label, opts, list] of tools) {
      const page = await suite.openTool(id);
      assert.equal(await page.textContent('#tool-content h2'), h);
      assert.equal(await page.textContent('.tsub'), sub);
      assert.match(await page.textContent(`${zone} .dz`), /Click to upload or drag and drop$/);
      assert.deepEqual(await page.$eval(`${zone} input[type=file]`, (i) => [i.accept, i.multiple]), [accept, multiple]);
      assert.equal(await page.textContent(btn), label);
      assert.equal(await page.isDisabled(btn), true);
      if (opts) {
        assert.equal(await page.isVisible(opts), false);
        const options = await page.$$eval(`${list} option`, (os) => os.map((o) => [o.value, o.textContent, o.selected]));
        assert.deepEqual(options, choices[list]);
      }
      await page.close();
    }
  });

  test('compress: canvas sizes per level, pages of the same size, the size line', async () => {
    const page = await suite.openTool('compress');
    await pickFiles(page, '#cdz', [suite.fx.mixedPadded]);
    const size = statSync(suite.fx.mixedPadded).size;
    assert.equal(await page.textContent('#ci'), `mixed-sizes-padded.pdf — ${formatSize(size)}`);
    assert.equal(await page.isVisible('#co'), true);
    const levels = [
      // Letter at Medium is 673 × 871.
      ['1.1|0.7', [[1, 673, 871], [2, 654, 926], [3, 654, 461]]],
      ['1.5|0.85', [[1, 918, 1188], [2, 892, 1262], [3, 892, 629]]],
      ['0.8|0.5', [[1, 489, 633], [2, 476, 673], [3, 476, 335]]],
    ];
    for (const [level, canvases] of levels) {
      await page.selectOption('#cl', level);
      const dl = await downloadOf(page, () => page.click('#cb'));
      assert.equal(dl.name, 'compressed.pdf');
      assertValidPdf(dl.bytes);
      assert.deepEqual(pageSizes(dl.bytes), [[612, 792, 0], [595.28, 841.89, 0], [595.28, 419.53, 0]]);
      assert.deepEqual(imageSizes(dl.bytes), canvases.map((c) => [...c, 'jpeg']), level);
      const status = await settledStatus(page, '#cs');
      const pct = Math.round((1 - dl.bytes.length / size) * 100);
      assert.deepEqual(status, { text: `Done! ${formatSize(size)} → ${formatSize(dl.bytes.length)} (~${pct}% smaller)`, cls: 'st ok' });
    }
    assert.equal(await page.textContent('#cb'), 'Compress PDF');

    // Turned pages come out unturned, at the size they were shown.
    await pickFiles(page, '#cdz', [suite.fx.rotatedPadded]);
    await page.selectOption('#cl', '1.1|0.7');
    const dl = await downloadOf(page, () => page.click('#cb'));
    assert.deepEqual(pageSizes(dl.bytes), [[595.28, 841.89, 0], [841.89, 595.28, 0], [595.28, 841.89, 0], [841.89, 595.28, 0]]);
    assert.deepEqual(imageSizes(dl.bytes).map((i) => i.slice(1, 3)), [[654, 926], [926, 654], [654, 926], [926, 654]]);
    await page.close();
  });

  test('compress: a picture-heavy document gets smaller, and the line says by how much', async () => {
    const page = await suite.openTool('compress');
    await pickFiles(page, '#cdz', [suite.fx.scanPage]);
    await page.selectOption('#cl', '0.8|0.5');
    const dl = await downloadOf(page, () => page.click('#cb'));
    const old = statSync(suite.fx.scanPage).size;
    const pct = Math.max(0, Math.round((1 - dl.bytes.length / old) * 100));
    assert.ok(pct > 0, `${old} → ${dl.bytes.length}`);
    assert.equal((await settledStatus(page, '#cs')).text, `Done! ${formatSize(old)} → ${formatSize(dl.bytes.length)} (~${pct}% smaller)`);
    await page.close();
  });

  test('compress: pictures that would outweigh the file are never handed over, and the line says so', async () => {
    const page = await suite.openTool('compress');
    // Three lines of text weigh less than three pictures of them.
    await pickFiles(page, '#cdz', [suite.fx.mixedSizes]);
    const quiet = await noDownloadDuring(page, async () => {
      await page.click('#cb');
      await page.waitForSelector('#cs.ok, #cs.er');
    });
    assert.equal(quiet, true);
    const { text, cls } = await settledStatus(page, '#cs');
    assert.equal(cls, 'st ok');
    assert.match(
      text,
      new RegExp(`^This PDF is already compact: as pictures it would grow from ${formatSize(statSync(suite.fx.mixedSizes).size)} to [\\d.]+ KB, so nothing was saved\\.$`),
    );
    await page.close();
  });

  test('compress and PDF to JPG count their pages while they work', async () => {
    for (const [tool, zone, button, status, verb] of [
      ['compress', '#cdz', '#cb', '#cs', 'Compressing'],
      ['pdf2img', '#p2dz', '#p2b', '#p2s', 'Converting'],
    ]) {
      const page = await suite.openTool(tool);
      await pickFiles(page, zone, [suite.fx.pages50]);
      await page.click(button);
      // A count past the first page shows the line moving while the pages are drawn.
      const seen = await page.waitForFunction(
        ([sel, word]) => {
          const m = new RegExp(`^${word}\\.\\.\\. page (\\d+) of 50$`).exec(document.querySelector(sel).textContent);
          return m && Number(m[1]) > 1 && m[0];
        },
        [status, verb],
        { timeout: 60000 },
      );
      assert.match(await seen.jsonValue(), new RegExp(`^${verb}\\.\\.\\. page \\d+ of 50$`));
      await page.waitForSelector(`${status}.ok`, { timeout: 120000 });
      await page.close();
    }
  });

  test('a page past the canvas side limit is drawn at the largest scale that fits, and the line says so', async () => {
    const compress = await suite.openTool('compress');
    await pickFiles(compress, '#cdz', [suite.fx.overwide]);
    await compress.selectOption('#cl', '1.5|0.85');
    const out = await downloadOf(compress, () => compress.click('#cb'));
    assertValidPdf(out.bytes);
    assert.deepEqual(pageSizes(out.bytes), [[612, 792, 0], [24000, 300, 0]]);
    const [, wide] = pdfImages(out.bytes);
    assert.ok(wide.width <= MAX_CANVAS_SIDE && wide.width >= MAX_CANVAS_SIDE - 1, `${wide.width}`);
    assert.equal(wide.height, Math.floor(300 * (MAX_CANVAS_SIDE / 24000)));
    const status = await settledStatus(compress, '#cs');
    assert.equal(status.cls, 'st ok');
    assert.ok(status.text.endsWith(LOWERED_2), status.text);
    // The label is on the page picture: it is not a blank canvas.
    const shown = renderPageGray(out.bytes, 2, { dpi: 9 });
    assert.ok(shown.data.some((v) => v < 128), 'the label shows');
    await compress.close();

    const jpg = await suite.openTool('pdf2img');
    await pickFiles(jpg, '#p2dz', [suite.fx.overwide]);
    await jpg.selectOption('#p2q', '3');
    const zip = await downloadOf(jpg, () => jpg.click('#p2b'));
    const [first, second] = zipEntries(zip.bytes).map((e) => zipEntryBytes(zip.bytes, e));
    assert.deepEqual(jpegSize(first), { width: 1836, height: 2376 });
    const big = jpegSize(second);
    assert.ok(big.width <= MAX_CANVAS_SIDE && big.width >= MAX_CANVAS_SIDE - 1, `${big.width}`);
    assert.ok((await darkest(second)) < 128, 'the wide page is drawn, not empty');
    assert.deepEqual(await settledStatus(jpg, '#p2s'), { text: `Done!${LOWERED_2}`, cls: 'st ok' });

    // A browser that cannot give the wide page's canvas its pixels (memory,
    // a smaller limit) reads it back transparent: the run ends naming the page.
    await jpg.evaluate(() => {
      const read = CanvasRenderingContext2D.prototype.getImageData;
      CanvasRenderingContext2D.prototype.getImageData = function (...args) {
        return this.canvas.width > 10000 ? new ImageData(1, 1) : read.apply(this, args);
      };
    });
    const r = await failureOf(jpg, '#p2s', () => jpg.click('#p2b'));
    assert.deepEqual(r, {
      text: 'Error: Page 2 is too large for this browser to draw (24000 × 300 pt).', cls: 'st er', downloaded: false,
    });
    await jpg.close();
  });

  test('PDF to JPG: one page is one picture, more are an archive, one pixel a point at Standard', async () => {
    const page = await suite.openTool('pdf2img');
    await pickFiles(page, '#p2dz', [suite.fx.onePage]);
    assert.equal(await page.textContent('#p2i'), 'one-page.pdf');
    const scales = [
      ['1', { width: 595, height: 841 }],
      ['2', { width: 1190, height: 1683 }],
      ['3', { width: 1785, height: 2525 }],
    ];
    for (const [value, size] of scales) {
      await page.selectOption('#p2q', value);
      const dl = await downloadOf(page, () => page.click('#p2b'));
      assert.equal(dl.name, 'page-1.jpg');
      assert.deepEqual(jpegSize(dl.bytes), size, value);
      assert.ok((await darkest(dl.bytes)) < 80, 'the page label is drawn');
      assert.deepEqual(await settledStatus(page, '#p2s'), { text: 'Done!', cls: 'st ok' });
    }

    await pickFiles(page, '#p2dz', [suite.fx.rotated]);
    await page.selectOption('#p2q', '1');
    const zip = await downloadOf(page, () => page.click('#p2b'));
    assert.equal(zip.name, 'pdf-images.zip');
    const entries = zipEntries(zip.bytes);
    assert.deepEqual(
      entries.map((e) => [e.name, e.method]),
      [['page-1.jpg', 0], ['page-2.jpg', 0], ['page-3.jpg', 0], ['page-4.jpg', 0]],
    );
    assert.deepEqual(
      entries.map((e) => jpegSize(zipEntryBytes(zip.bytes, e))),
      [{ width: 595, height: 841 }, { width: 841, height: 595 }, { width: 595, height: 841 }, { width: 841, height: 595 }],
    );
    assert.equal(await page.textContent('#p2b'), 'Convert to JPG');
    await page.close();
  });

  test('bad PDFs: the error line, the button back, nothing downloaded, the next file works', async () => {
    const bad = [
      [suite.fx.notPdf, /^Error: This PDF is damaged and cannot be read\.$/],
      [suite.fx.truncated, /^Error: /],
      [suite.fx.userLocked, /^Error: This PDF is password-protected\. Remove its password, then open it again\.$/],
      // Media boxes the tools that write a PDF refuse are refused here in the same words...
      [suite.fx.boxHuge, /^Error: This PDF is damaged and cannot be read\.$/],
      [suite.fx.boxNaN, /^Error: This PDF is damaged and cannot be read\.$/],
      // ...and a size in a sentence is in whole points.
      [suite.fx.boxNegative, /^Error: Page 1 is too large for this browser to draw \(\d{20,} × \d{20,} pt\)\.$/],
    ];
    const tools = [
      ['compress', '#cdz', '#cb', '#cs', 'Compress PDF', 'This PDF has no pages to compress.', suite.fx.mixedPadded],
      ['pdf2img', '#p2dz', '#p2b', '#p2s', 'Convert to JPG', 'This PDF has no pages to convert.', suite.fx.text3],
    ];
    for (const [id, zone, btn, status, label, noPages, good] of tools) {
      const page = await suite.openTool(id);
      for (const [file, want] of [...bad, [suite.fx.noPages, new RegExp(`^Error: ${noPages.replace('.', '\\.')}$`)]]) {
        await pickFiles(page, zone, [file]);
        const r = await failureOf(page, status, () => page.click(btn));
        assert.match(r.text, want, `${id} ${file}`);
        assert.doesNotMatch(r.text, /undefined/);
        assert.deepEqual([r.cls, r.downloaded], ['st er', false]);
        assert.equal(await page.textContent(btn), label);
        assert.equal(await page.isDisabled(btn), false);
      }
      await pickFiles(page, zone, [good]);
      const dl = await downloadOf(page, () => page.click(btn));
      assert.ok(dl.bytes.length > 0);
      // Nothing is written into the file itself: one with an owner password only is drawn.
      await pickFiles(page, zone, [suite.fx.ownerLocked]);
      await page.$eval(status, (el) => { el.className = 'st'; });
      await page.click(btn);
      assert.equal((await settledStatus(page, status)).cls, 'st ok', `${id} owner-locked`);
      assert.equal(page.errors.length, 0, page.errors.join('\n'));
      await page.close();
    }
  });

  test('JPG to PDF: the list, one point per pixel, pictures kept as they are', async () => {
    const page = await suite.openTool('img2pdf');
    const rows = () => page.$$eval('#i2l .frow', (rs) => rs.map((r) => r.querySelector('span').textContent.trim()));
    await pickFiles(page, '#i2dz', [suite.fx.jpeg, suite.fx.notes, suite.fx.pngAlpha]);
    await dropFiles(page, '#i2dz .dz', [suite.fx.photo1200]);
    const kb = (f) => formatSize(statSync(f).size);
    assert.deepEqual(await rows(page), [
      `🖼 photo.jpg (${kb(suite.fx.jpeg)})`,
      `🖼 alpha.png (${kb(suite.fx.pngAlpha)})`,
      `🖼 photo-1200x800.jpg (${kb(suite.fx.photo1200)})`,
    ]);
    assert.deepEqual(
      await page.$$eval('#i2l .frow', (rs) => rs.map((r) => ['[data-u]', '[data-d]'].map((s) => r.querySelector(s).disabled))),
      [[true, false], [false, false], [false, true]],
    );
    await page.click('#i2l .frow:nth-child(3) [data-u]');
    await page.click('#i2l .frow:nth-child(1) [data-d]');
    const dl = await downloadOf(page, () => page.click('#i2b'));
    assert.equal(dl.name, 'images.pdf');
    assertValidPdf(dl.bytes);
    assert.deepEqual(pageSizes(dl.bytes), [[1200, 800, 0], [64, 48, 0], [40, 40, 0]]);
    const images = pdfImages(dl.bytes);
    assert.deepEqual(
      images.map((i) => [i.page, i.type, i.width, i.height, i.enc]),
      [[1, 'image', 1200, 800, 'jpeg'], [2, 'image', 64, 48, 'jpeg'], [3, 'image', 40, 40, 'image'], [3, 'smask', 40, 40, 'image']],
      'the PNG stays a lossless picture with its transparency; the JPEGs stay JPEGs',
    );
    // The JPEG's own bytes are in the document, not a re-encoding.
    const photo = readFileSync(suite.fx.photo1200);
    assert.ok(Buffer.from(dl.bytes).indexOf(photo.subarray(0, 4096)) > 0);
    assert.deepEqual(await settledStatus(page, '#i2s'), { text: 'Done!', cls: 'st ok' });

    // The list stays for another run; emptying it turns the button off.
    for (let i = 0; i < 3; i++) await page.click('#i2l .frow:nth-child(1) [data-x]');
    assert.equal(await page.isDisabled('#i2b'), true);

    // A photo tagged "turn right" (80 x 40 pixels: red, lime over blue,
    // yellow) stands upright on a 40 x 80 page, its own bytes kept.
    await pickFiles(page, '#i2dz', [suite.fx.exifJpeg]);
    const turned = await downloadOf(page, () => page.click('#i2b'));
    assertValidPdf(turned.bytes);
    assert.deepEqual(pageSizes(turned.bytes), [[40, 80, 0]]);
    assert.deepEqual(imageSizes(turned.bytes), [[1, 80, 40, 'jpeg']]);
    assert.ok(Buffer.from(turned.bytes).indexOf(readFileSync(suite.fx.exifJpeg).subarray(0, 512)) > 0);
    const shown = renderPageGray(turned.bytes);
    const GREYS = { red: 77, lime: 150, blue: 28, yellow: 227 };
    const colourAt = (x, y) => {
      const v = shown.data[y * shown.width + x];
      return Object.entries(GREYS).reduce((a, b) => (Math.abs(b[1] - v) < Math.abs(a[1] - v) ? b : a))[0];
    };
    assert.deepEqual([colourAt(10, 20), colourAt(30, 20), colourAt(10, 60), colourAt(30, 60)], ['blue', 'red', 'yellow', 'lime']);
    await page.close();
  });

  test('JPG to PDF: the type picks the embedder; what cannot go in ends the run with a sentence naming it', async () => {
    const page = await suite.openTool('img2pdf');
    const jpeg = readFileSync(suite.fx.jpeg);
    const png = readFileSync(suite.fx.pngAlpha);
    // Named as the other kind: the embedder the type names refuses the bytes.
    for (const file of [
      { name: 'really-a-jpeg.png', bytes: jpeg, type: 'image/png' },
      { name: 'really-a-png.jpg', bytes: png, type: 'image/jpeg' },
    ]) {
      await pickFiles(page, '#i2dz', [file]);
      const r = await failureOf(page, '#i2s', () => page.click('#i2b'));
      assert.match(r.text, new RegExp(`^Error: \u2068${file.name.replace('.', '\\.')}\u2069: \\S`));
      assert.doesNotMatch(r.text, /undefined/);
      assert.deepEqual([r.cls, r.downloaded], ['st er', false], file.name);
      assert.equal(await page.isDisabled('#i2b'), false);
      await page.click('#i2l .frow:nth-child(1) [data-x]');
    }

    const gif = Buffer.from('R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==', 'base64');
    const webp = Buffer.concat([Buffer.from('RIFF'), Buffer.alloc(4), Buffer.from('WEBPVP8 '), Buffer.alloc(16)]);
    const cases = [
      [{ name: 'cat.gif', bytes: gif, type: 'image/gif' }, `${named('cat.gif')} is a GIF picture: only JPEG and PNG pictures can be added.`],
      [{ name: 'cat.webp', bytes: webp, type: 'image/webp' }, `${named('cat.webp')} is a WebP picture: only JPEG and PNG pictures can be added.`],
      [{ name: 'empty.jpg', bytes: Buffer.alloc(0), type: 'image/jpeg' }, `${named('empty.jpg')} is empty.`],
      [{ name: 'notes.jpg', bytes: Buffer.from('just text'), type: 'image/jpeg' }, `${named('notes.jpg')} is not a JPEG or PNG picture.`],
      [{ name: 'cut.jpg', bytes: jpeg.subarray(0, 40), type: 'image/jpeg' }, /^\u2068cut\.jpg\u2069: \S/],
      // Its header claims 65,500 × 65,500 pixels: refused by that, before anything decodes it.
      [suite.fx.hugeJpegHeader, `${named('huge-header.jpg')} is too large to add to a PDF: 65,500 × 65,500 pixels; the most is ${MOST}.`],
      // A sound header over pixel data no decoder can read.
      [{ name: 'garbled.png', bytes: garbledPng(), type: 'image/png' }, /^\u2068garbled\.png\u2069/],
    ];
    for (const [file, want] of cases) {
      await pickFiles(page, '#i2dz', [suite.fx.jpeg, file]);
      const r = await failureOf(page, '#i2s', () => page.click('#i2b'));
      if (typeof want === 'string') assert.equal(r.text, `Error: ${want}`);
      else assert.match(r.text.replace(/^Error: /, ''), want);
      assert.doesNotMatch(r.text, /undefined/);
      assert.deepEqual([r.cls, r.downloaded], ['st er', false], file.name);
      assert.equal(await page.textContent('#i2b'), 'Create PDF');
      assert.equal(await page.isDisabled('#i2b'), false);
      await page.click('#i2l .frow:nth-child(2) [data-x]');
      await page.click('#i2l .frow:nth-child(1) [data-x]');
    }
    await pickFiles(page, '#i2dz', [suite.fx.cmykJpeg]);
    const ok = await downloadOf(page, () => page.click('#i2b'));
    assert.deepEqual(pageSizes(ok.bytes), [[32, 32, 0]]);
    assert.equal(page.errors.length, 0, page.errors.join('\n'));
    await page.close();
  });

  test('JPG to PDF: a picture past the size limit is refused by its header at once, wherever it stands, the page answering', async () => {
    const page = await suite.openTool('img2pdf');
    await startTicker(page);
    const cases = pictureBombs(suite.fx);
    for (const [file, size] of cases) {
      const name = path.basename(file);
      // A sound picture first: the one too large is refused before it is decoded.
      await pickFiles(page, '#i2dz', [suite.fx.jpeg, file]);
      const r = await failureOf(page, '#i2s', () => page.click('#i2b'), { within: 2000 });
      assert.deepEqual([r.text, r.cls, r.downloaded], [`Error: ${named(name)} is too large to add to a PDF: ${size} pixels; the most is ${MOST}.`, 'st er', false]);
      await stillTicking(page);
      assert.equal(await page.isDisabled('#i2b'), false);
      for (let i = 0; i < 2; i++) await page.click('#i2l .frow:nth-child(1) [data-x]');
    }
    assert.equal(page.errors.length, 0, page.errors.join('\n'));
    await page.close();
  });

  test('JPG to PDF: a PNG still goes in, with its transparency, where the picture worker cannot start', async () => {
    const page = await suite.openTool('img2pdf');
    await page.route('**/assets/picture-worker.js', (route) => route.fulfill({ status: 404, body: '' }));
    await pickFiles(page, '#i2dz', [suite.fx.pngAlpha]);
    const dl = await downloadOf(page, () => page.click('#i2b'));
    assertValidPdf(dl.bytes);
    assert.deepEqual(imageSizes(dl.bytes), [[1, 40, 40, 'image'], [1, 40, 40, 'image']]);
    assert.deepEqual(pdfImages(dl.bytes).map((i) => i.type), ['image', 'smask']);
    assert.deepEqual(await settledStatus(page, '#i2s'), { text: 'Done!', cls: 'st ok' });
    await page.close();
  });

  test('JPG to PDF: a picture wider than the largest page gets a page scaled to fit, and the line says so', async () => {
    const page = await suite.openTool('img2pdf');
    await pickFiles(page, '#i2dz', [suite.fx.wideJpeg, suite.fx.jpeg]);
    const dl = await downloadOf(page, () => page.click('#i2b'));
    assertValidPdf(dl.bytes);
    assert.deepEqual(pageSizes(dl.bytes), [[14400, 360, 0], [64, 48, 0]]);
    assert.deepEqual(imageSizes(dl.bytes), [[1, 16000, 400, 'jpeg'], [2, 64, 48, 'jpeg']], 'the picture itself is kept');
    assert.deepEqual(await settledStatus(page, '#i2s'), {
      text: `Done! ${named('wide-16000x400.jpg')} is larger than 14,400 pt on a side: its page was scaled down to fit.`,
      cls: 'st ok',
    });
    await page.close();
  });
});

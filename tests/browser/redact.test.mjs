import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { PDFDocument, PDFHexString, PDFName, PDFString, StandardFonts, decodePDFRawStream } from 'pdf-lib';
import { holdsText, pageImages, pixelsChangedOutside, qdfText, renderGray, wordBoxes, writeTemp } from '../node/lib/verify-pdf.mjs';
import {
  NO_SHELL,
  assertValidPdf,
  downloadOf,
  dragInCanvas,
  dropFiles,
  extractedFiles,
  extractedImages,
  meanDifference,
  noDownloadDuring,
  officePdfFixtures,
  pdfInfo,
  pdfPageTexts,
  pickFiles,
  redactFixtures,
  renderPageGray,
  startTicker,
  stillTicking,
  toolSuite,
} from './lib/tools.mjs';

const suite = toolSuite();

// Page previews are drawn at 1.5 px/pt: a render at 108 dpi has the same pixels.
const PREVIEW_DPI = 108;

const label = (page) => page.textContent('#plbl');

// Opens a PDF in the tool (a fresh tab unless one is given) and waits until
// its first page shows.
async function openWith(file, { how = pickFiles, page = null } = {}) {
  page ??= await suite.openTool('redact');
  await how(page, how === pickFiles ? '#dz' : '#dz .dz', [file]);
  await page.waitForFunction(
    () => document.querySelector('#ok').style.display === 'none' && /^Page 1 of \d+$/.test(document.querySelector('#plbl').textContent),
  );
  return page;
}

// Steps with "← Prev" or "Next →" until page n shows.
async function showPage(page, n) {
  for (;;) {
    const at = Number(/^Page (\d+) /.exec(await label(page))[1]);
    if (at === n) return;
    await page.click(at < n ? '#pnext' : '#pprev');
    const want = at < n ? at + 1 : at - 1;
    await page.waitForFunction((w) => document.querySelector('#plbl').textContent.startsWith(`Page ${w} `), want);
  }
}

const drawBox = (page, b) => dragInCanvas(page, '#ovcv', { x: b.x, y: b.y }, { x: b.x + b.w, y: b.y + b.h });

// Applies and returns the download, once the success text is shown, with
// the captions the button showed (and whether it was disabled) meanwhile.
async function apply(page) {
  await page.$eval('#save', (b) => {
    window.__captions = [];
    new MutationObserver(() => window.__captions.push(`${b.textContent}|${b.disabled}`)).observe(b, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
  let dl;
  try {
    dl = await downloadOf(page, () => page.click('#save'), { timeout: 120000 });
  } catch (e) {
    throw new Error(`${e.message}; error box: ${await page.textContent('#er')}`);
  }
  await page.waitForFunction(() => document.querySelector('#ok').textContent.startsWith('✅ Redacted PDF downloaded!'));
  dl.message = await page.textContent('#ok');
  assert.equal(dl.name, 'redacted.pdf');
  assertValidPdf(dl.bytes);
  dl.captions = await page.evaluate(() => window.__captions);
  return dl;
}

// The input's and the output's page n at the preview's scale (or `dpi`, the
// box in pixels at that resolution): inside the box
// (less a 2 px edge) every pixel is black; outside it (past a 3 px edge) the
// page looks as it did. Returns the counts of pixels that break either rule.
function compareAroundBox(input, output, n, box, dpi = PREVIEW_DPI) {
  const a = renderPageGray(input, n, { dpi });
  const b = renderPageGray(output, n, { dpi });
  assert.deepEqual([b.width, b.height], [a.width, a.height], 'the page keeps its shown size');
  let notBlack = 0;
  let changed = 0;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const i = y * a.width + x;
      const inside = x >= box.x + 2 && x < box.x + box.w - 2 && y >= box.y + 2 && y < box.y + box.h - 2;
      const near = x >= box.x - 3 && x < box.x + box.w + 3 && y >= box.y - 3 && y < box.y + box.h + 3;
      if (inside && b.data[i] > 30) notBlack++;
      if (!near && Math.abs(a.data[i] - b.data[i]) > 64) changed++;
    }
  }
  return { notBlack, changed, pixels: a.width * a.height };
}

function assertBoxBurned(input, output, n, box, dpi) {
  const r = compareAroundBox(input, output, n, box, dpi);
  assert.equal(r.notBlack, 0, 'every pixel under the box is black');
  assert.ok(r.changed < r.pixels * 0.002, `outside the box the page looks the same (${r.changed} pixels differ)`);
}

// The black rectangles a page's content draws: [x, y, width, height] each.
function blackRects(bytes, n) {
  const text = qdfText(bytes);
  const pages = [...text.matchAll(/%% Contents for page (\d+)\n[\s\S]*?stream\n([\s\S]*?)endstream/g)];
  const content = pages.find((m) => Number(m[1]) === n)?.[2] ?? '';
  return [...content.matchAll(/([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) re f/g)].map((m) => m.slice(1, 5).map(Number));
}

// Every word of the input's page n that lies clear of the boxes (points
// from the top left) is in the output at the same place within 0.1 pt;
// those under a box are gone.
function assertWordsKept(input, output, n, boxesPt) {
  const under = (w) => boxesPt.some((b) => w.xMin < b.x1 && w.xMax > b.x0 && w.yMin < b.y1 && w.yMax > b.y0);
  const before = wordBoxes(input, n);
  const after = wordBoxes(output, n);
  const kept = before.filter((w) => !under(w));
  assert.ok(kept.length > 0 && kept.length < before.length, 'the box covers some words and not others');
  for (const w of kept) {
    const same = after.find((o) => o.text === w.text && Math.abs(o.xMin - w.xMin) <= 0.1 && Math.abs(o.yMin - w.yMin) <= 0.1);
    assert.ok(same && Math.abs(same.xMax - w.xMax) <= 0.1, `"${w.text}" stays at ${w.xMin}, ${w.yMin}`);
  }
  for (const w of before.filter(under)) {
    assert.equal(after.some((o) => o.text === w.text && Math.abs(o.xMin - w.xMin) <= 0.1), false, `"${w.text}" is gone`);
  }
}

// A secret word is nowhere: not in the text, not in any decoded stream, not
// in any file mutool extracts.
function assertSecretGone(bytes, secret) {
  assert.equal(pdfPageTexts(bytes).some((t) => t.includes(secret)), false, `${secret} in the text`);
  assert.equal(holdsText(qdfText(bytes), secret), false, `${secret} in a stream`);
  for (const blob of extractedFiles(bytes)) assert.equal(blob.includes(secret), false, `${secret} in an extracted file`);
}

// The output with its black rectangles drawn white: what is left under a
// box shows (a page turned into a picture has the boxes burned in).
async function unveiled(bytes) {
  const doc = await PDFDocument.load(bytes);
  const leaf = doc.getPage(0).node;
  const stream = doc.context.lookup(leaf.get(PDFName.of('Contents')));
  const text = Buffer.from(decodePDFRawStream(stream).decode()).toString('latin1');
  const white = text.replace(/(^|\n)(q )?0 g(\n(?:(?:[-\d.]+ ){4}re f\n)+(?:Q\n)?)$/, '$1$21 g$3');
  assert.notEqual(white, text, 'the page ends with its black rectangles');
  leaf.set(PDFName.of('Contents'), doc.context.register(doc.context.flateStream(Buffer.from(white, 'latin1'))));
  return doc.save();
}

const near = (got, want, tol, what) =>
  assert.ok(
    got.length === want.length && got.every((v, i) => Math.abs(v - want[i]) <= tol),
    `${what}: ${JSON.stringify(got)} is not ${JSON.stringify(want)}`,
  );

describe('redact', { skip: NO_SHELL }, () => {
  test('the panel, the preview and the page navigation', async () => {
    const page = await suite.openTool('redact');
    const children = await page.$$eval('#tool-content > *', (els) => els.map((e) => e.id || e.className || e.tagName));
    assert.deepEqual(children.slice(0, 4), ['redact-note', 'H2', 'sub', 'dz']);
    assert.equal(await page.textContent('#tool-content h2'), '⬛ Redact PDF');
    assert.equal(await page.textContent('.sub'), 'Drag black boxes over sensitive content, then apply permanently.');
    assert.equal(await page.isVisible('#main'), false);
    assert.equal(await page.textContent('#dz .dz p'), '⬆️ Click to upload or drag & drop');
    assert.equal(await page.getAttribute('#dz input', 'accept'), '.pdf');

    // A hand-off from the viewer arrives as a drop on the zone.
    await openWith(suite.fx.mixedSizes, { how: dropFiles, page });
    assert.equal(await label(page), 'Page 1 of 3');
    const buttons = () => page.$$eval('.navrow button', (bs) => bs.map((b) => `${b.id}:${b.textContent}:${b.disabled}`));
    assert.deepEqual(await buttons(), [
      'pprev:← Prev:true',
      'pnext:Next →:false',
      'undo:↩ Undo:false',
      'save:🔒 Apply & Download:false',
    ]);
    // A Letter page at 1.5 px/pt; the next page is A4.
    const size = () => page.$eval('#bgcv', (c) => [c.width, c.height, ovcv.width, ovcv.height, pgw.style.width]);
    assert.deepEqual(await size(), [918, 1188, 918, 1188, '918px']);
    await showPage(page, 2);
    assert.deepEqual(await size(), [892, 1262, 892, 1262, '892px']);
    await showPage(page, 3);
    assert.equal(await page.isDisabled('#pnext'), true);
    assert.equal(await page.isDisabled('#pprev'), false);
    await page.close();
  });

  test('a boxed text page keeps every other word as text, in place; the other pages stay exactly', async () => {
    const page = await openWith(suite.fx.text3);
    const box = { x: 100, y: 145, w: 130, h: 55 }; // over "Page 1"
    await drawBox(page, box);
    const before = new Uint8Array(readFileSync(suite.fx.text3));
    const { bytes, message } = await apply(page);
    assert.equal(message, '✅ Redacted PDF downloaded!');
    const texts = pdfPageTexts(bytes);
    assert.deepEqual(texts, ['Body text of page 1.', ...pdfPageTexts(before).slice(1)]);
    const pt = { x0: box.x / 1.5, y0: box.y / 1.5, x1: (box.x + box.w) / 1.5, y1: (box.y + box.h) / 1.5 };
    assertWordsKept(before, bytes, 1, [pt]);
    assertSecretGone(bytes, 'Page 1');
    assert.equal(holdsText(qdfText(bytes), 'Page 2'), true);
    assertBoxBurned(before, bytes, 1, box);
    assert.equal(await page.isDisabled('#save'), false);
    assert.equal(await page.textContent('#save'), '🔒 Apply & Download');
    // The boxes stay after a download.
    assert.equal(await page.$eval('#ovcv', (c) => c.getContext('2d').getImageData(160, 170, 1, 1).data[3]), 255);
    await page.close();
  });

  test('LibreOffice shares one dictionary between the pages: the boxed photo leaves the file', async () => {
    const office = await officePdfFixtures();
    const page = await openWith(office.inherited);
    await drawBox(page, { x: 80, y: 80, w: 270, h: 196 }); // the photo
    const { bytes } = await apply(page);
    const [photo] = extractedImages(readFileSync(office.inherited));
    const same = extractedImages(bytes).filter((img) => img.width === photo.width && img.height === photo.height);
    for (const img of same) assert.ok(meanDifference(img.rgb, photo.rgb) > 40, 'no picture of the photo is left');
    const out = await PDFDocument.load(bytes);
    assert.equal(out.catalog.Pages().get(PDFName.of('Resources')), undefined);
    assert.equal(pdfPageTexts(bytes)[1], 'Second page kept words');
    await page.close();
  });

  test('a page the removal cannot account for becomes a picture, and the message says which and why', async () => {
    // Page 1: a shading painted over the clip of the whole page, under the
    // boxed words; page 2 plain text. The title and two bookmarks repeat a
    // boxed word.
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    const ctx = doc.context;
    const shaded = doc.addPage([612, 792]);
    const shading = ctx.obj({ ShadingType: 2, ColorSpace: 'DeviceRGB', Coords: [0, 0, 612, 0], Function: { FunctionType: 2, Domain: [0, 1], C0: [1, 1, 1], C1: [0.8, 0.8, 1], N: 1 } });
    shaded.node.set(PDFName.of('Resources'), ctx.obj({ Shading: { Sh0: shading } }));
    shaded.node.set(PDFName.of('Contents'), ctx.register(ctx.flateStream('q /Sh0 sh Q')));
    shaded.drawText('Shaded confidential words', { x: 72, y: 700, size: 20, font });
    doc.addPage([612, 792]).drawText('Plain second page', { x: 72, y: 700, size: 20, font });
    doc.setTitle('The confidential report');
    const outlines = ctx.nextRef();
    const first = ctx.nextRef();
    const second = ctx.nextRef();
    ctx.assign(first, ctx.obj({ Title: PDFString.of('Confidential part'), Parent: outlines, Next: second, Dest: [shaded.ref, 'Fit'] }));
    ctx.assign(second, ctx.obj({ Title: PDFString.of('More confidential notes'), Parent: outlines, Prev: first, Dest: [shaded.ref, 'Fit'] }));
    ctx.assign(outlines, ctx.obj({ Type: 'Outlines', First: first, Last: second, Count: 2 }));
    doc.catalog.set(PDFName.of('Outlines'), outlines);
    const file = writeTemp(await doc.save(), 'shaded.pdf');
    const page = await openWith(file);
    const box = { x: 100, y: 90, w: 400, h: 50 }; // over the words on the shading
    await drawBox(page, box);
    const { bytes, message } = await apply(page);
    assert.equal(
      message,
      "✅ Redacted PDF downloaded! Page 1 was turned into a picture: a shading or pattern crosses a box. ⚠️ The document's title and 2 bookmarks still contain boxed words.",
    );
    assert.deepEqual(pdfPageTexts(bytes), ['', 'Plain second page']);
    assertSecretGone(bytes, 'Shaded');
    assertBoxBurned(new Uint8Array(readFileSync(file)), bytes, 1, box);
    await page.close();
  });

  test('the black rectangle lands at the place the preview showed', async () => {
    const page = await openWith(suite.fx.mixedSizes);
    await drawBox(page, { x: 150, y: 300, w: 300, h: 60 });
    const { bytes } = await apply(page);
    const rects = blackRects(bytes, 1);
    assert.equal(rects.length, 1);
    // Mouse positions may fall between pixels: within one preview pixel.
    near(rects[0], [100, 552, 200, 40], 0.7, 'the rectangle on the Letter page');
    assert.deepEqual(pdfInfo(bytes).pageInfo[0], { w: 612, h: 792, rot: 0 });
    await page.close();
  });

  test('a filled form field under a box leaves the file with its value', async () => {
    const page = await openWith(suite.fx.form);
    await drawBox(page, { x: 185, y: 145, w: 350, h: 55 });
    const { bytes } = await apply(page);
    assertSecretGone(bytes, 'Ada Lovelace');
    assert.deepEqual(pdfPageTexts(bytes), ['Name:']);
    const out = await PDFDocument.load(bytes);
    assert.equal(out.catalog.get(PDFName.of('AcroForm')), undefined);
    assert.equal(out.getPage(0).node.get(PDFName.of('Annots')), undefined);
    await page.close();
  });

  test('a scanned page: the photo is black under the box and its original image is gone', async () => {
    const page = await openWith(suite.fx.scanPage);
    const box = { x: 300, y: 400, w: 200, h: 150 };
    await drawBox(page, box);
    const { bytes } = await apply(page);
    const before = new Uint8Array(readFileSync(suite.fx.scanPage));
    assertBoxBurned(before, bytes, 1, box);
    // The photo itself (306 x 396 over the page: 2 pt cells) is written with
    // each cell split in four, so the black stays within a point of the box
    // (two thirds of the preview's scale); it keeps its other pixels.
    const [picture, ...others] = pageImages(bytes, 1);
    const [original] = pageImages(before, 1);
    assert.equal(others.length, 0);
    assert.deepEqual([original.width, original.height], [306, 396]);
    assert.deepEqual([picture.width, picture.height], [612, 792]);
    const k = 1.5; // preview pixels per photo pixel
    let lit = 0;
    let diff = 0;
    let count = 0;
    for (let y = 0; y < picture.height; y++) {
      for (let x = 0; x < picture.width; x++) {
        const under = x >= box.x / k - 1 && x < (box.x + box.w) / k + 1 && y >= box.y / k - 1 && y < (box.y + box.h) / k + 1;
        const deep = x >= box.x / k + 2 && x < (box.x + box.w) / k - 2 && y >= box.y / k + 2 && y < (box.y + box.h) / k - 2;
        for (let c = 0; c < picture.channels; c++) {
          const i = (y * picture.width + x) * picture.channels + c;
          const o = ((y >> 1) * original.width + (x >> 1)) * original.channels + c;
          if (deep && picture.data[i] > 16) lit++;
          if (!under) {
            diff += Math.abs(picture.data[i] - original.data[o]);
            count++;
          }
        }
      }
    }
    assert.equal(lit, 0, 'the box is black in the photo');
    assert.ok(diff / count < 4, `the photo keeps its other pixels (mean difference ${diff / count})`);
    // A stretch of the photo's compressed data, found in the input only.
    const jpeg = readFileSync(suite.fx.scanJpeg);
    const stretch = jpeg.subarray(jpeg.length >> 1, (jpeg.length >> 1) + 48).toString('latin1');
    assert.ok(qdfText(before).includes(stretch));
    assert.equal(qdfText(bytes).includes(stretch), false);
    await page.close();
  });

  test('on turned and cropped pages the box is burned where the preview showed it', async () => {
    const cases = [
      // fixture, page, box in preview pixels
      [suite.fx.rotated, 2, { x: 700, y: 500, w: 200, h: 120 }],
      [suite.fx.rotated, 4, { x: 60, y: 90, w: 260, h: 70 }],
      [suite.fx.cropBox, 1, { x: 20, y: 270, w: 350, h: 45 }],
    ];
    let page = null;
    for (const [file, n, box] of cases) {
      page = await openWith(file, { page });
      await showPage(page, n);
      await drawBox(page, box);
      const { bytes } = await apply(page);
      const before = new Uint8Array(readFileSync(file));
      assertBoxBurned(before, bytes, n, box);
      assert.deepEqual(pdfInfo(bytes).pageInfo[n - 1].rot, pdfInfo(before).pageInfo[n - 1].rot, 'the page keeps its turn');
    }
    // The cropped page keeps its shown size; the boxed words leave the file.
    const { bytes } = page.downloads.at(-1);
    assert.equal(holdsText(qdfText(bytes), 'Inside the crop box'), false);
    assert.deepEqual(pdfInfo(bytes).pageInfo[0], { w: 400, h: 400, rot: 0 });
    await page.close();
  });

  test('a 14,400 pt page previews at a lower resolution, says so, and its box removes what it covers there', async () => {
    const page = await suite.openTool('redact');
    await pickFiles(page, '#dz', [suite.fx.hugePage]);
    await page.waitForFunction(() => document.querySelector('#ok').textContent.includes('lower resolution'), null, { timeout: 120000 });
    assert.deepEqual(await page.$eval('#ok', (el) => [el.textContent, el.className, el.style.display]), [
      "Page 1 was drawn at a lower resolution to fit the browser's canvas limit.",
      'ok',
      'block',
    ]);
    assert.equal(await label(page), 'Page 1 of 1');
    const pixels = await page.$eval('#bgcv', (cv) => cv.width);
    assert.ok(pixels > 1000 && pixels < 14400 * 1.5, `${pixels}`);
    const perPoint = pixels / 14400;
    // Over "Huge page" at the top left corner (x 72, baseline 14300, 24 pt).
    const box = { x: Math.round(20 * perPoint), y: Math.round(40 * perPoint), w: Math.round(250 * perPoint), h: Math.round(100 * perPoint) };
    await drawBox(page, box);
    const { bytes } = await apply(page);
    assert.deepEqual(pdfPageTexts(bytes), ['Middle words']);
    assertSecretGone(bytes, 'Huge');
    // Seen at a quarter of the preview's pixels: black under the box, the rest as it was.
    const quarter = (v) => v / 4;
    const shown = { x: quarter(box.x), y: quarter(box.y), w: quarter(box.w), h: quarter(box.h) };
    assertBoxBurned(new Uint8Array(readFileSync(suite.fx.hugePage)), bytes, 1, shown, (72 * perPoint) / 4);
    await page.close();
  });

  test('a landscape page fits its box at 1280 × 800 and 1920 × 1080, and a box at its right edge lands there', async () => {
    for (const [width, height] of [[1280, 800], [1920, 1080]]) {
      const page = await suite.openTool('redact');
      await page.setViewportSize({ width, height });
      await openWith(suite.fx.rotated, { page });
      await showPage(page, 2);
      // A4 turned a quarter: 1262 px wide at 1.5, wider than the box at 1280.
      const fit = await page.evaluate(() => {
        const scroll = document.querySelector('.scroll');
        const box = scroll.getBoundingClientRect();
        const r = document.querySelector('#bgcv').getBoundingClientRect();
        return { left: r.left - box.left, right: box.right - r.right, spare: scroll.scrollWidth - scroll.clientWidth, shown: r.width, pixels: bgcv.width };
      });
      assert.ok(fit.left >= 0 && fit.right >= 0 && fit.spare <= 0, `${width}: ${JSON.stringify(fit)}`);
      assert.equal(fit.pixels, 1262);
      if (width === 1280) assert.ok(fit.shown < fit.pixels, `${width}: shown ${fit.shown}`);
      else assert.equal(fit.shown, fit.pixels);
      const box = { x: fit.pixels - 240, y: 300, w: 239, h: 120 };
      await drawBox(page, box);
      const drawn = await page.evaluate(() => {
        const c = document.querySelector('#ovcv');
        const row = c.getContext('2d').getImageData(0, 360, c.width, 1).data;
        let first = -1;
        let last = -1;
        for (let x = 0; x < c.width; x++) {
          if (row[x * 4 + 3] === 255) {
            if (first < 0) first = x;
            last = x;
          }
        }
        return { first, last };
      });
      // Pointer positions on a scaled preview land within a shown pixel.
      assert.ok(Math.abs(drawn.first - box.x) <= 2 && drawn.last >= fit.pixels - 3, `${width}: ${JSON.stringify(drawn)}`);
      const { bytes } = await apply(page);
      const drawnBox = { x: drawn.first, y: box.y, w: drawn.last + 1 - drawn.first, h: box.h };
      assertBoxBurned(new Uint8Array(readFileSync(suite.fx.rotated)), bytes, 2, drawnBox);
      await page.close();
    }
  });

  test('boxes need more than 3 px each way; undo takes back the page\'s last box', async () => {
    const page = await openWith(suite.fx.text3);
    const overlayAlpha = (x, y) => page.$eval('#ovcv', (c, [px, py]) => c.getContext('2d').getImageData(px, py, 1, 1).data[3], [x, y]);
    // A click, 3 px one way, 3 px the other way: no box.
    for (const b of [
      { x: 300, y: 300, w: 0, h: 0 },
      { x: 300, y: 300, w: 3, h: 40 },
      { x: 300, y: 300, w: 40, h: 3 },
    ]) {
      await drawBox(page, b);
    }
    assert.equal(await overlayAlpha(301, 301), 0);
    assert.equal(await noDownloadDuring(page, () => page.click('#save')), true);
    assert.equal(await page.textContent('#er'), 'No redactions drawn yet.');

    await drawBox(page, { x: 300, y: 300, w: 4, h: 4 });
    assert.equal(await overlayAlpha(302, 302), 255);
    await drawBox(page, { x: 100, y: 400, w: 200, h: 50 });
    await page.click('#undo');
    assert.equal(await overlayAlpha(200, 425), 0, 'the last box went');
    assert.equal(await overlayAlpha(302, 302), 255, 'the first stays');
    // Page 2 has no box: undo there changes nothing; its own box is kept apart.
    await showPage(page, 2);
    await page.click('#undo');
    await drawBox(page, { x: 100, y: 145, w: 130, h: 55 });
    await showPage(page, 1);
    assert.equal(await overlayAlpha(150, 170), 0, 'each page shows only its own boxes');
    assert.equal(await overlayAlpha(302, 302), 255);

    const { bytes, captions } = await apply(page);
    // The busy button counts the pages it draws, then comes back.
    assert.deepEqual(captions, [
      'Applying...|true',
      'Applying... 1 of 2|true',
      'Applying... 2 of 2|true',
      '🔒 Apply & Download|false',
    ]);
    assert.equal(await page.isDisabled('#save'), false);
    const rects = [blackRects(bytes, 1), blackRects(bytes, 2), blackRects(bytes, 3)];
    assert.deepEqual(rects.map((r) => r.length), [1, 1, 0]);
    near(rects[0][0], [200, 841.89 - 304 / 1.5, 4 / 1.5, 4 / 1.5], 0.7, 'the 4 px box');
    const texts = pdfPageTexts(bytes);
    assert.deepEqual(texts.map((t) => t.includes('Body text')), [true, true, true]);
    assert.deepEqual(texts.map((t) => /Page \d/.test(t)), [true, false, true], 'the box on page 2 took its label');
    await page.close();
  });

  test('a boxed word left anywhere in the file stops the download; one the document still says elsewhere does not', async () => {
    // Page 1: a kept line and the boxed word; page 2 plain. Each case hides
    // the word somewhere the page does not show.
    const base = async (place) => {
      const doc = await PDFDocument.create();
      const font = await doc.embedFont(StandardFonts.Helvetica);
      const first = doc.addPage([612, 792]);
      first.drawText('Kept line', { x: 72, y: 700, size: 20, font });
      first.drawText('Quartz', { x: 72, y: 600, size: 20, font });
      doc.addPage([612, 792]).drawText('Second page', { x: 72, y: 700, size: 20, font });
      place(doc, doc.context);
      return writeTemp(await doc.save(), 'hidden.pdf');
    };
    const layer = (doc, ctx, name) => {
      const ocg = ctx.register(ctx.obj({ Type: 'OCG', Name: PDFHexString.fromText(name) }));
      doc.catalog.set(PDFName.of('OCProperties'), ctx.obj({ OCGs: [ocg], D: { Order: [ocg], ON: [ocg] } }));
    };
    const hidden = [
      ['a destination named in hexadecimal', (doc, ctx) => doc.catalog.set(PDFName.of('Names'), ctx.obj({ Dests: { Names: [PDFHexString.of(Buffer.from('Quartz').toString('hex')), [doc.getPage(0).ref, 'Fit']] } }))],
      ['a layer named in UTF-16', (doc, ctx) => layer(doc, ctx, 'Quartz layer')],
      [
        "the encoding of the other page's font, which spells it",
        (doc, ctx) => {
          const letters = [...'QuartzKep'];
          const font = ctx.register(ctx.obj({ Type: 'Font', Subtype: 'Type1', BaseFont: 'Helvetica', Encoding: { Type: 'Encoding', Differences: [1, ...letters] } }));
          const second = doc.getPage(1);
          second.node.Resources().set(PDFName.of('Font'), ctx.obj({ F9: font }));
          const codes = [...'Kept'].map((ch) => (letters.indexOf(ch) + 1).toString(16).padStart(2, '0')).join('');
          second.node.set(PDFName.of('Contents'), ctx.register(ctx.flateStream(`BT /F9 20 Tf 72 700 Td <${codes}> Tj ET`)));
        },
      ],
    ];
    const box = { x: 90, y: 243, w: 405, h: 60 }; // over "Quartz"
    let page = null;
    for (const [what, place] of hidden) {
      page = await openWith(await base(place), { page });
      await drawBox(page, box);
      await page.$eval('#er', (el) => {
        el.textContent = '';
      });
      const none = await noDownloadDuring(page, async () => {
        await page.click('#save');
        await page.waitForFunction(() => document.querySelector('#er').textContent !== '', null, { timeout: 120000 });
      }, { settleMs: 0 });
      assert.equal(none, true, `${what}: nothing is downloaded`);
      assert.equal(await page.textContent('#er'), 'Error: The redacted document still holds a word that was under a box.', what);
      assert.equal(await page.isDisabled('#save'), false);
    }
    await page.close();

    // A note on page 2 says the word: the layer named after it is no secret.
    const said = await base((doc, ctx) => {
      layer(doc, ctx, 'Quartz layer');
      const note = ctx.register(ctx.obj({ Type: 'Annot', Subtype: 'Text', Rect: [500, 700, 520, 720], Contents: PDFString.of('Quartz samples') }));
      doc.getPage(1).node.set(PDFName.of('Annots'), ctx.obj([note]));
    });
    page = await openWith(said);
    await drawBox(page, box);
    const { bytes, message } = await apply(page);
    assert.equal(message, '✅ Redacted PDF downloaded!');
    assert.deepEqual(pdfPageTexts(bytes), ['Kept line', 'Second page']);
    await page.close();
  });

  // Content hidden the way producers hide it, each boxed once: the secret
  // leaves the file; with the black drawn white nothing grey is left under
  // the box; outside the box grown by 1.5 pt under 1 % of the page changes;
  // the named words keep their places within 0.5 pt.
  test('what crosses or meets a box goes exactly there, and only there', async () => {
    const fx = await redactFixtures();
    const helvetica = await (await PDFDocument.create()).embedFont(StandardFonts.Helvetica);
    const at = (text, size) => 72 + helvetica.widthOfTextAtSize(text, size);
    const neighbour = ['Kept', 'neighbour', 'words'];
    const drawing = 'a drawing crosses a box';
    const cases = [
      // fixture, box [x0, y0, x1, y1] in points, secrets, words kept, fallback reason
      ['softMask', [90, 550, 420, 690], ['MASKSECRET', 'IMGSECRET'], [], 'a soft mask lies under a box'],
      ['explicitMask', [90, 390, 250, 610], ['SECRETMK'], neighbour],
      ['vectorWord', [at('Kept ', 24) - 2, 593, at('Kept OUTLINESECRET', 24) + 2, 622], [], [], drawing],
      ['chartLine', [230, 280, 370, 600], [], neighbour],
      ['glyphPath', [250, 440, 300, 560], [], [], drawing],
      ['leading', [60, 678, 400, 693], ['SECRETLEAD'], [...neighbour, 'First', 'line', 'kept', 'words', 'nce', 'number', '0', 'fo']],
      ['sheared', [60, 495, at('SHEARSECRET', 24) + 2.67, 503], ['SHEARSECRET'], [...neighbour, 'kept']],
      ['turnedImage', [209.7, 312.3, 369.7, 472.3], [], neighbour],
      ['stretched', [at('Left words ', 16) - 1, 396, at('Left words STRETCHSECRET', 16) + 1, 414], ['STRETCHSECRET'], [...neighbour, 'Left', 'right']],
      ['indexed', [200, 450, 420, 550], [], neighbour],
      ['twoStreams', [60, 650, 300, 685], ['STREAMSECRET'], [...neighbour, 'last', 'line']],
    ];
    let page = null;
    for (const [key, [x0, y0, x1, y1], secrets, kept, fallback] of cases) {
      const input = new Uint8Array(readFileSync(fx[key]));
      for (const s of secrets) assert.equal(holdsText(qdfText(input), s), true, `${key}: the input holds ${s}`);
      page = await openWith(fx[key], { page });
      await drawBox(page, { x: x0 * 1.5, y: (792 - y1) * 1.5, w: (x1 - x0) * 1.5, h: (y1 - y0) * 1.5 });
      const { bytes, message } = await apply(page);
      assert.equal(message, `✅ Redacted PDF downloaded!${fallback ? ` Page 1 was turned into a picture: ${fallback}.` : ''}`, key);
      for (const s of secrets) assertSecretGone(bytes, s);
      const [[x, y, w, h]] = blackRects(bytes, 1);
      // Under the box: white page or black, nothing grey or coloured.
      const open = renderGray(await unveiled(bytes), 1, 144);
      let left = 0;
      for (let py = Math.ceil((792 - y - h + 1.5) * 2); py < (792 - y - 1.5) * 2; py++) {
        for (let px = Math.ceil((x + 1.5) * 2); px < (x + w - 1.5) * 2; px++) {
          const v = open.data[py * open.width + px];
          if (v > 40 && v < 215) left++;
        }
      }
      assert.equal(left, 0, `${key}: nothing is left under the box`);
      const changed = pixelsChangedOutside(renderGray(input), renderGray(bytes), [{ x: x - 1.5, y: y - 1.5, w: w + 3, h: h + 3 }]);
      assert.ok(changed < 612 * 792 * 0.01, `${key}: ${changed} pixels changed outside the box`);
      const before = wordBoxes(input);
      const after = wordBoxes(bytes);
      const under = (b) => b.xMin < x + w && b.xMax > x && b.yMin < 792 - y && b.yMax > 792 - y - h;
      for (const word of before.filter((b) => kept.includes(b.text) && !under(b))) {
        const same = after.find((o) => o.text === word.text && Math.abs(o.xMin - word.xMin) <= 0.5 && Math.abs(o.yMin - word.yMin) <= 0.5);
        assert.ok(same && Math.abs(same.xMax - word.xMax) <= 0.5, `${key}: "${word.text}" stays at ${word.xMin}, ${word.yMin}`);
      }
      if (key === 'twoStreams') {
        const out = await PDFDocument.load(bytes);
        assert.ok(out.context.lookup(out.getPage(0).node.get(PDFName.of('Contents'))).dict, 'the page has one content stream');
      }
    }
    await page.close();
  });

  test('a page whose content unpacks to 1 GB is refused with its own sentence at once, the page answering, nothing downloaded', async () => {
    const page = await suite.openTool('redact');
    await startTicker(page);
    await pickFiles(page, '#dz', [suite.fx.flateBomb]);
    await page.waitForFunction(() => document.querySelector('#er').textContent !== '', null, { timeout: 90_000 });
    await stillTicking(page);
    assert.equal(await page.textContent('#er'), 'Error: Page 1 is too large to redact: its content unpacks to more than 64 MB.');
    assert.equal(await page.isVisible('#main'), false);
    assert.equal(await page.isVisible('#ok'), false, 'no loading notice stays behind');
    assert.equal(page.downloads.length, 0);
    await page.close();
  });

  test('bad files get a clear error before any box is drawn and the tool stays usable', async () => {
    const page = await suite.openTool('redact');
    const locked = 'Error: This PDF is password-protected. Remove its password, then open it again.';
    const cases = [
      [suite.fx.notPdf, 'Error: This PDF is damaged and cannot be read.'],
      [suite.fx.jpeg, 'Error: This PDF is damaged and cannot be read.'],
      [suite.fx.truncated, /^Error: \S/],
      [suite.fx.ownerLocked, locked],
      [suite.fx.userLocked, locked],
      [suite.fx.noPages, 'Error: This PDF has no pages.'],
    ];
    for (const [file, want] of cases) {
      await page.$eval('#er', (el) => {
        el.textContent = '';
      });
      await pickFiles(page, '#dz', [file]);
      await page.waitForFunction(() => document.querySelector('#er').textContent !== '');
      const text = await page.textContent('#er');
      if (typeof want === 'string') assert.equal(text, want, file);
      else assert.match(text, want, file);
      assert.doesNotMatch(text, /undefined/);
      assert.equal(await page.isVisible('#ok'), false, 'no loading notice stays behind');
      assert.equal(await page.isVisible('#main'), false);
    }
    // A good file after them opens, and the stale error goes.
    await pickFiles(page, '#dz', [suite.fx.onePage]);
    await page.waitForFunction(() => document.querySelector('#plbl').textContent === 'Page 1 of 1');
    assert.equal(await page.isVisible('#er'), false);
    await drawBox(page, { x: 100, y: 145, w: 130, h: 55 });
    const { bytes } = await apply(page);
    assert.equal(pdfPageTexts(bytes)[0].includes('Page 1'), false);
    // A bad file now leaves the open document in place.
    await pickFiles(page, '#dz', [suite.fx.notPdf]);
    await page.waitForFunction(() => document.querySelector('#er').textContent.startsWith('Error: '));
    assert.equal(await label(page), 'Page 1 of 1');
    assert.equal(await page.isVisible('#main'), true);
    await page.close();
  });
});

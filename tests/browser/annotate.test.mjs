import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { PDFArray, PDFDocument } from 'pdf-lib';
import {
  assertValidPdf,
  changedBox,
  clickOn,
  clientPoints,
  NO_SHELL,
  pdfImages,
  pickFiles,
  renderPageGray,
  strokeOn,
  toolSuite,
} from './lib/tools.mjs';

const suite = toolSuite();
const PREVIEW_DPI = 72 * 1.5;

const label = (page, text) => page.waitForFunction((t) => document.querySelector('#plbl')?.textContent === t, text);
const boxCount = (page) => page.$$eval('#pgw .atxt', (l) => l.length);

async function openPdf(page, file, first) {
  await pickFiles(page, '#dz', [file]);
  await label(page, first);
}

const tool = (page, t) => page.click(`.atbtn[data-t="${t}"]`);

// The next message in a box: cleared first, then waited for.
async function messageAfter(page, sel, action) {
  await page.$eval(sel, (el) => {
    el.textContent = '';
    el.style.display = 'none';
  });
  await action();
  await page.waitForFunction((s) => document.querySelector(s).style.display === 'block', sel);
  return page.textContent(sel);
}

// Saves, and gives the download, or the error box's text when there is none.
async function saveResult(page) {
  const before = page.downloads.length;
  await page.$eval('#er', (el) => {
    el.textContent = '';
    el.style.display = 'none';
  });
  await page.$eval('#ok', (el) => {
    el.textContent = '';
  });
  await page.click('#save');
  await page.waitForFunction(
    () => document.querySelector('#ok').textContent.startsWith('✅') || document.querySelector('#er').style.display === 'block',
  );
  if (await page.isVisible('#er')) return { error: await page.textContent('#er') };
  const until = Date.now() + 30000;
  while (page.downloads.length === before) {
    if (Date.now() > until) throw new Error('no download after "Save PDF"');
    await new Promise((r) => {
      page.downloadWaiters.push(r);
      setTimeout(r, 200);
    });
  }
  return { bytes: page.downloads[before].bytes };
}

// Overlay pixels with any ink inside a rectangle of overlay pixels.
const inkIn = (page, r) =>
  page.$eval(
    '#ovcv',
    (c, [x, y, w, h]) => {
      const d = c.getContext('2d').getImageData(x, y, w, h).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
      return n;
    },
    r,
  );

// The page's content streams as bytes, per page, as pdf-lib reads them.
async function pageContents(bytes) {
  const doc = await PDFDocument.load(bytes);
  return doc.getPages().map((p) => {
    const c = p.node.Contents();
    const streams = c instanceof PDFArray ? c.asArray().map((r) => doc.context.lookup(r)) : [c];
    return streams.map((s) => Buffer.from(s.getContents()).toString('latin1')).join('\n');
  });
}

describe('annotate', { skip: NO_SHELL }, () => {
  test('the screen, the tools and their hints', async () => {
    const page = await suite.openTool('annotate');
    assert.equal(await page.textContent('#tool-content h2'), '🖊️ Annotate PDF');
    assert.equal(await page.textContent('.sub'), 'Draw, highlight, add text, shapes and arrows on any page.');
    assert.deepEqual(await page.$$eval('#dz > *', (l) => l.map((e) => [e.className, e.querySelector('input').accept])), [['dz', '.pdf']]);
    assert.equal(await page.isVisible('#main'), false);
    await openPdf(page, suite.fx.text3, 'Page 1 of 3');
    assert.equal(await page.isVisible('#ok'), false);
    assert.equal(await page.textContent('#hint'), '✏️ Click and drag to draw');
    assert.equal(await page.isDisabled('#pprev'), true);
    const cases = [
      ['text', '💡 Click on the page to drop a text box; it copies the nearest text\'s font, size and colour. Type, then drag the blue handle to move it.', 'text', true],
      ['hl', '💡 Drag to highlight an area', 'crosshair', false],
      ['arrow', '💡 Drag to draw an arrow', 'crosshair', false],
      ['draw', '💡 Click and drag to draw freely', 'crosshair', false],
    ];
    for (const [t, hint, cursor, textControls] of cases) {
      await tool(page, t);
      assert.equal(await page.textContent('#hint'), hint);
      assert.deepEqual(await page.$$eval('.atbtn.on', (l) => l.map((b) => b.dataset.t)), [t]);
      assert.equal(await page.$eval('#ovcv', (c) => c.style.cursor), cursor);
      assert.equal(await page.isVisible('#txtctl'), textControls, t);
      assert.equal(await page.isVisible('#szlbl'), !textControls, t);
    }
    assert.deepEqual(await page.$$eval('#ovcv, #sig-draw-canvas', (l) => l.map((c) => getComputedStyle(c).touchAction)), ['none']);
    await page.close();
  });

  test('a click without movement: a mark for every shape but the freehand line, each one undo step', async () => {
    const page = await suite.openTool('annotate');
    await openPdf(page, suite.fx.blank, 'Page 1 of 1');
    const p = { x: 400, y: 300 };
    // tool, makes a mark, ink left / right of the point
    const cases = [
      ['draw', false],
      ['hl', true],
      ['rect', true],
      ['ellipse', true],
      ['line', true],
      ['arrow', true],
    ];
    for (const [t, marks] of cases) {
      await tool(page, t);
      await clickOn(page, '#ovcv', p);
      const saved = await saveResult(page);
      assert.equal(!!saved.bytes, marks, `${t}: ${saved.error}`);
      if (t === 'arrow') {
        // Its head still shows, pointing right: ink behind the tip, none past it.
        assert.ok((await inkIn(page, [p.x - 16, p.y - 8, 12, 16])) > 20, 'head behind the tip');
        assert.equal(await inkIn(page, [p.x + 4, p.y - 8, 12, 16]), 0, 'nothing past the tip');
      }
      await page.click('#undo');
      assert.equal((await saveResult(page)).error, 'No annotations yet.', `${t} undone`);
      assert.equal(await inkIn(page, [0, 0, 892, 1262]), 0, `${t}: overlay clear after undo`);
    }
    await page.close();
  });

  test('marks belong to their page: undo and clear act on the page shown', async () => {
    const page = await suite.openTool('annotate');
    await openPdf(page, suite.fx.text3, 'Page 1 of 3');
    await strokeOn(page, '#ovcv', [{ x: 100, y: 400 }, { x: 300, y: 420 }, { x: 400, y: 500 }]);
    await tool(page, 'rect');
    await strokeOn(page, '#ovcv', [{ x: 100, y: 600 }, { x: 300, y: 700 }]);
    await page.click('#pnext');
    await label(page, 'Page 2 of 3');
    assert.equal(await inkIn(page, [0, 0, 892, 1262]), 0, 'page 2 shows none of page 1\'s marks');
    await tool(page, 'line');
    await strokeOn(page, '#ovcv', [{ x: 100, y: 900 }, { x: 500, y: 950 }]);
    await page.click('#undo');
    await page.click('#undo'); // nothing left on page 2: nothing happens
    await page.click('#pprev');
    await label(page, 'Page 1 of 3');
    assert.ok((await inkIn(page, [95, 395, 310, 110])) > 0, 'the stroke is still there');
    await page.click('#undo');
    assert.equal(await inkIn(page, [95, 595, 210, 110]), 0, 'the newest mark went first');
    assert.ok((await inkIn(page, [95, 395, 310, 110])) > 0);

    const saved = await saveResult(page);
    assertValidPdf(saved.bytes);
    // One picture, of the box the stroke inked (from 100, 400 to 400, 500, 3 px wide) and a pixel around.
    assert.deepEqual(pdfImages(saved.bytes).filter((r) => r.type === 'image').map((r) => [r.page, r.width, r.height]), [[1, 306, 106]]);
    // Pages without marks keep their content as it was.
    const before = await pageContents(readFileSync(suite.fx.text3));
    const after = await pageContents(saved.bytes);
    assert.deepEqual([after[1], after[2]], [before[1], before[2]]);
    assert.notEqual(after[0], before[0]);

    await page.click('#clr');
    assert.equal((await saveResult(page)).error, 'No annotations yet.');
    await page.close();
  });

  test('pages with the same marks share one picture, drawn on each of them', async () => {
    const page = await suite.openTool('annotate');
    await openPdf(page, suite.fx.text3, 'Page 1 of 3');
    const stroke = [{ x: 100, y: 400 }, { x: 300, y: 420 }, { x: 400, y: 500 }];
    for (const n of [1, 2, 3]) {
      if (n > 1) {
        await page.click('#pnext');
        await label(page, `Page ${n} of 3`);
      }
      await strokeOn(page, '#ovcv', stroke);
    }
    await tool(page, 'line');
    await strokeOn(page, '#ovcv', [{ x: 100, y: 900 }, { x: 500, y: 950 }]);
    const saved = await saveResult(page);
    assertValidPdf(saved.bytes);
    const images = pdfImages(saved.bytes).filter((r) => r.type === 'image');
    assert.deepEqual(images.map((r) => [r.page, r.width, r.height]), [[1, 306, 106], [2, 306, 106], [3, 406, 556]]);
    assert.equal(images[0].object, images[1].object);
    assert.notEqual(images[1].object, images[2].object);
    for (const n of [1, 2]) {
      const before = renderPageGray(readFileSync(suite.fx.text3), n, { dpi: PREVIEW_DPI });
      const after = renderPageGray(saved.bytes, n, { dpi: PREVIEW_DPI });
      const box = changedBox({ ...before, data: maskOutside(before, { x: 0, y: 300, w: 892, h: 300 }) }, { ...after, data: maskOutside(after, { x: 0, y: 300, w: 892, h: 300 }) });
      assert.ok(box && Math.abs(box.x - 99) <= 2 && Math.abs(box.w - 303) <= 3, `page ${n}: ${JSON.stringify(box)}`);
    }
    await page.close();
  });

  test('saved marks cover turned and cropped pages as shown, unstretched', async () => {
    for (const [file, pageNo, first] of [
      [suite.fx.rotated, 2, 'Page 1 of 4'],
      [suite.fx.rotated, 4, 'Page 1 of 4'],
      [suite.fx.cropBox, 1, 'Page 1 of 1'],
    ]) {
      const page = await suite.openTool('annotate');
      await openPdf(page, file, first);
      for (let n = 2; n <= pageNo; n++) {
        await page.click('#pnext');
        await label(page, `Page ${n} of 4`);
      }
      await tool(page, 'hl');
      await strokeOn(page, '#ovcv', [{ x: 60, y: 50 }, { x: 260, y: 130 }]);
      await tool(page, 'rect');
      await page.fill('#asz', '6');
      await strokeOn(page, '#ovcv', [{ x: 320, y: 300 }, { x: 420, y: 480 }]);
      const saved = await saveResult(page);
      assertValidPdf(saved.bytes);
      const input = new Uint8Array(readFileSync(file));
      const before = renderPageGray(input, pageNo, { dpi: PREVIEW_DPI });
      const after = renderPageGray(saved.bytes, pageNo, { dpi: PREVIEW_DPI });
      const near = (a, b, what) => {
        for (const k of Object.keys(b)) assert.ok(Math.abs(a[k] - b[k]) <= 2, `${file} p${pageNo} ${what}: ${k} ${a[k]} vs ${b[k]}`);
      };
      // Each mark where it was drawn, in preview pixels.
      const crop = (r) => changedBox(
        { ...before, data: maskOutside(before, r) },
        { ...after, data: maskOutside(after, r) },
        { tolerance: 20 },
      );
      near(crop({ x: 0, y: 0, w: 290, h: 160 }), { x: 60, y: 50, w: 200, h: 80 }, 'highlight');
      near(crop({ x: 300, y: 280, w: 140, h: 220 }), { x: 317, y: 297, w: 106, h: 186 }, 'rectangle');
      await page.close();
    }
  });

  test('saved marks look as the preview showed them: a stroke, a highlight and a text box, on a turned page too', async () => {
    for (const [file, pageNo, first] of [
      [suite.fx.text3, 1, 'Page 1 of 3'],
      [suite.fx.rotated, 2, 'Page 1 of 4'],
    ]) {
      const page = await suite.openTool('annotate');
      await openPdf(page, file, first);
      for (let n = 2; n <= pageNo; n++) {
        await page.click('#pnext');
        await label(page, `Page ${n} of 4`);
      }
      await strokeOn(page, '#ovcv', [{ x: 100, y: 400 }, { x: 300, y: 420 }, { x: 400, y: 500 }]);
      await tool(page, 'hl');
      await strokeOn(page, '#ovcv', [{ x: 80, y: 600 }, { x: 380, y: 660 }]);
      // The overlay as shown: each pixel's grey and alpha.
      const overlay = await page.$eval('#ovcv', (c) => {
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const planes = new Uint8Array((d.length / 4) * 2);
        for (let i = 0, j = 0; j < d.length; i += 2, j += 4) {
          planes[i] = Math.round(0.299 * d[j] + 0.587 * d[j + 1] + 0.114 * d[j + 2]);
          planes[i + 1] = d[j + 3];
        }
        let bin = '';
        for (let k = 0; k < planes.length; k += 0x8000) bin += String.fromCharCode(...planes.subarray(k, k + 0x8000));
        return { width: c.width, height: c.height, planes: btoa(bin) };
      });
      await tool(page, 'text');
      await page.uncheck('#amatch');
      await clickOn(page, '#ovcv', { x: 500, y: 200 });
      await page.waitForFunction(() => document.activeElement?.classList.contains('atxt-c'));
      await page.keyboard.type('Signed off');
      // Moved by its handle, the box follows the pointer (the frame may be shown scaled).
      const shownAt = () =>
        page.$eval('#pgw .atxt', (el) => {
          const c = document.querySelector('#ovcv').getBoundingClientRect();
          const r = el.getBoundingClientRect();
          return { x: r.left - c.left, y: r.top - c.top };
        });
      const from = await shownAt();
      const [grip] = await clientPoints(page, '#pgw .atxt .atxt-h', [{ x: 5, y: 5 }]);
      await page.mouse.move(grip.x, grip.y);
      await page.mouse.down();
      await page.mouse.move(grip.x + 60, grip.y + 40, { steps: 3 });
      await page.mouse.up();
      const to = await shownAt();
      assert.ok(Math.abs(to.x - from.x - 60) <= 1 && Math.abs(to.y - from.y - 40) <= 1, `${file}: moved ${JSON.stringify([from, to])}`);
      await page.click('#tool-content h2');
      // Where the text box stands, in overlay pixels, and the width its text takes in its font.
      const text = await page.$eval('#pgw .atxt .atxt-c', (b) => {
        const c = document.querySelector('#ovcv');
        const k = c.width / c.getBoundingClientRect().width;
        const r = b.getBoundingClientRect();
        const o = c.getBoundingClientRect();
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.font = getComputedStyle(b).font;
        const m = ctx.measureText(b.textContent);
        return {
          x: Math.floor((r.left - o.left) * k) - 4,
          y: Math.floor((r.top - o.top) * k) - 4,
          w: Math.ceil(r.width * k) + 8,
          h: Math.ceil(r.height * k) + 8,
          ink: m.actualBoundingBoxLeft + m.actualBoundingBoxRight,
        };
      });
      const saved = await saveResult(page);
      assertValidPdf(saved.bytes);
      const before = renderPageGray(readFileSync(file), pageNo, { dpi: PREVIEW_DPI });
      const after = renderPageGray(saved.bytes, pageNo, { dpi: PREVIEW_DPI });
      const planes = Buffer.from(overlay.planes, 'base64');
      const width = Math.min(before.width, after.width, overlay.width);
      const height = Math.min(before.height, after.height, overlay.height);
      const inText = (x, y) => x >= text.x && y >= text.y && x < text.x + text.w && y < text.y + text.h;
      // Outside the text box, the saved page is the page under the overlay, within antialiasing:
      // a pixel may match its expected value one pixel aside (the page's raster has whole rows,
      // its height in points times 1.5 does not).
      const expected = (x, y) => {
        const o = (y * overlay.width + x) * 2;
        const a = planes[o + 1] / 255;
        return before.data[y * before.width + x] * (1 - a) + planes[o] * a;
      };
      let marked = 0;
      let off = 0;
      for (let y = 1; y < height - 1; y++) {
        for (let x = 1; x < width - 1; x++) {
          if (inText(x, y)) continue;
          if (planes[(y * overlay.width + x) * 2 + 1] > 0) marked++;
          const got = after.data[y * after.width + x];
          let best = Infinity;
          for (let dy = -1; dy <= 1; dy++) for (let dx = -1; dx <= 1; dx++) best = Math.min(best, Math.abs(got - expected(x + dx, y + dy)));
          if (best > 40) off++;
        }
      }
      assert.ok(marked > 10000, `${file}: ${marked} marked pixels`);
      // (Saved as a picture of the whole page, as before, 3.8 % of them differed read pixel by
      // pixel: the edges of the strokes and of the highlight fall between the raster's rows.)
      assert.ok(off <= marked * 0.04, `${file} p${pageNo}: ${off} of ${marked} marked pixels differ`);
      // The text is all there: its ink as wide as its font gives it.
      const ink = changedBox({ ...before, data: maskOutside(before, text) }, { ...after, data: maskOutside(after, text) });
      assert.ok(ink && Math.abs(ink.w - text.ink) <= 3, `${file}: text ink ${JSON.stringify(ink)} against ${text.ink}`);
      await page.close();
    }
  });

  test('text boxes: the bar\'s values, "Match document", sizes, blur and the handle', async () => {
    const page = await suite.openTool('annotate');
    await openPdf(page, suite.fx.text3, 'Page 1 of 3');
    await tool(page, 'text');
    const styleOf = () =>
      page.$eval('#pgw .atxt:last-of-type .atxt-c', (b) => ({ font: b.style.font, color: b.style.color, size: document.querySelector('#afs').value }));

    // Near "Page 1" (Helvetica 24 pt: 36 px): its family, size and colour.
    await clickOn(page, '#ovcv', { x: 120, y: 60 });
    await page.waitForFunction(() => document.activeElement?.classList.contains('atxt-c'));
    assert.deepEqual(await styleOf(), { font: '400 36px / 1.2 Arial, Helvetica, sans-serif', color: 'rgb(0, 0, 0)', size: '36' });
    await page.keyboard.type('Checked');
    // Far from any text, the nearest item still decides.
    await clickOn(page, '#ovcv', { x: 800, y: 1200 });
    await page.waitForFunction(() => document.querySelectorAll('.atxt').length === 2 && document.activeElement?.textContent === '');
    const far = await styleOf();
    assert.equal(far.font, '400 18px / 1.2 Arial, Helvetica, sans-serif', 'the body line (12 pt) is nearest');
    // Left empty, it goes once it loses focus.
    await page.click('#tool-content h2');
    assert.equal(await boxCount(page), 1);

    // Unchecked: the bar's values; an empty size gives 20, a large one stays.
    await page.uncheck('#amatch');
    await page.fill('#afs', '');
    await page.fill('#acol', '#cc0000');
    await page.click('#abold');
    await clickOn(page, '#ovcv', { x: 120, y: 160 });
    await page.waitForFunction(() => document.querySelectorAll('.atxt').length === 2);
    assert.deepEqual(await styleOf(), { font: '700 20px / 1.2 Arial, Helvetica, sans-serif', color: 'rgb(204, 0, 0)', size: '20' });
    await page.keyboard.type('Second line');
    await page.fill('#afs', '0');
    assert.match((await styleOf()).font, / 20px /, 'a 0 size leaves the box as it was');
    await page.fill('#afs', '400');
    assert.match((await styleOf()).font, / 400px /);
    await page.fill('#afs', '30');

    // The handle moves the box; the mark follows.
    const handle = await clientPoints(page, '#pgw .atxt:last-of-type .atxt-h', [{ x: 5, y: 5 }]);
    await page.mouse.move(handle[0].x, handle[0].y);
    await page.mouse.down();
    await page.mouse.move(handle[0].x + 100, handle[0].y + 200, { steps: 3 });
    await page.mouse.up();
    assert.deepEqual(await page.$eval('#pgw .atxt:last-of-type', (el) => [el.style.left, el.style.top]), ['220px', '360px']);
    // Another page and back rebuilds the boxes from their marks.
    await page.click('#pnext');
    await label(page, 'Page 2 of 3');
    assert.equal(await boxCount(page), 0);
    await page.click('#pprev');
    await label(page, 'Page 1 of 3');
    assert.deepEqual(await page.$$eval('#pgw .atxt', (l) => l.map((b) => [b.style.left, b.style.top, b.textContent])), [
      ['120px', '60px', 'Checked✥ drag'],
      ['220px', '360px', 'Second line✥ drag'],
    ]);

    // Saved, the text is drawn with its top at the mark's y.
    const saved = await saveResult(page);
    const before = renderPageGray(readFileSync(suite.fx.text3), 1, { dpi: PREVIEW_DPI });
    const after = renderPageGray(saved.bytes, 1, { dpi: PREVIEW_DPI });
    const region = { x: 200, y: 340, w: 400, h: 80 };
    const ink = changedBox({ ...before, data: maskOutside(before, region) }, { ...after, data: maskOutside(after, region) });
    assert.ok(ink && ink.x >= 219 && ink.x <= 226 && ink.y >= 360 && ink.y <= 370, JSON.stringify(ink));
    await page.close();
  });

  test('pasted or dropped markup enters a text box as text only', async () => {
    const page = await suite.openTool('annotate');
    await openPdf(page, suite.fx.blank, 'Page 1 of 1');
    await tool(page, 'text');
    await clickOn(page, '#ovcv', { x: 100, y: 100 });
    await page.waitForFunction(() => document.activeElement?.classList.contains('atxt-c'));
    // A page without text: "Match document" keeps the bar's values.
    assert.deepEqual(
      await page.$eval('#pgw .atxt-c', (b) => [b.style.font, b.style.color]),
      ['400 20px / 1.2 Arial, Helvetica, sans-serif', 'rgb(17, 17, 17)'],
    );
    const html = '<b>bold</b><img src="x" onerror="window.__ran=1"><a href="https://example.com">link</a>';
    await page.evaluate((markup) => {
      const body = document.activeElement;
      for (const type of ['paste', 'drop']) {
        const dt = new DataTransfer();
        dt.setData('text/html', markup);
        dt.setData('text/plain', type === 'paste' ? 'Pasted <b>as typed</b> ' : 'dropped');
        const ev = type === 'paste'
          ? new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true })
          : new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
        body.dispatchEvent(ev);
      }
    }, html);
    const body = () => page.$eval('#pgw .atxt-c', (b) => ({ elements: b.querySelectorAll('*').length, text: b.textContent }));
    assert.deepEqual(await body(), { elements: 0, text: 'Pasted <b>as typed</b> dropped' });
    await page.click('#tool-content h2');
    await tool(page, 'draw');
    await tool(page, 'text');
    await page.click('#clr');
    await page.click('#undo');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await page.close();
  });

  test('documents that cannot be annotated are reported as they load', async () => {
    const page = await suite.openTool('annotate');
    for (const [file, want] of [
      [suite.fx.ownerLocked, /^Error: This PDF is password-protected\. Remove its password, then open it again\.$/],
      [suite.fx.noPages, /^Error: This PDF has no pages\.$/],
      [suite.fx.notPdf, /^Error: This PDF is damaged and cannot be read\.$/],
    ]) {
      const text = await messageAfter(page, '#er', () => pickFiles(page, '#dz', [file]));
      assert.match(text, want);
      assert.doesNotMatch(text, /undefined/);
      assert.equal(await page.isVisible('#main'), false);
    }
    // A page past the browser's canvas limits is shown at a lower resolution, and said so;
    // the earlier error goes.
    await pickFiles(page, '#dz', [suite.fx.hugePage]);
    await page.waitForFunction(() => document.querySelector('#ok').textContent.includes('lower resolution'), null, { timeout: 60000 });
    assert.equal(await page.textContent('#ok'), "Page 1 was drawn at a lower resolution to fit the browser's canvas limit.");
    assert.equal(await page.isVisible('#er'), false);
    assert.equal(await page.isVisible('#main'), true);
    await page.close();
  });

  test('where pdf-lib\'s reading worker cannot start, the page reads the file itself: a refusal, then a preview', async () => {
    const first = await suite.openTool('annotate');
    const context = first.context();
    await first.close();
    const script = '**/assets/writable-check-worker.js';
    await context.route(script, (route) => route.fulfill({ status: 404, body: '' }));
    try {
      const page = await suite.openTool('annotate');
      const text = await messageAfter(page, '#er', () => pickFiles(page, '#dz', [suite.fx.ownerLocked]));
      assert.equal(text, 'Error: This PDF is password-protected. Remove its password, then open it again.');
      assert.equal(await page.isVisible('#main'), false);
      await openPdf(page, suite.fx.text3, 'Page 1 of 3');
      assert.equal(await page.isVisible('#er'), false);
      await page.close();
    } finally {
      await context.unroute(script);
    }
  });

  test('a finger or a pen draws on the overlay and on the signature pad without scrolling the page', async () => {
    const page = await suite.openTool('annotate');
    await openPdf(page, suite.fx.blank, 'Page 1 of 1');
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
    const touchStroke = async (sel, pts) => {
      const at = await clientPoints(page, sel, pts);
      const scrolled = await page.evaluate(() => scrollY);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [at[0]] });
      for (const p of at.slice(1)) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [p] });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      return page.evaluate((y) => scrollY === y, scrolled);
    };
    const across = Array.from({ length: 8 }, (_, i) => ({ x: 100 + i * 30, y: 300 + i * 40 }));
    assert.equal(await touchStroke('#ovcv', across), true, 'the page stood still');
    assert.ok((await inkIn(page, [90, 290, 330, 300])) > 50, 'the finger drew');
    await page.close();

    const sign = await suite.openTool('sign');
    const cdp2 = await sign.context().newCDPSession(sign);
    await cdp2.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
    const at = await clientPoints(sign, '#sig-draw-canvas', across.map((p) => ({ x: p.x, y: p.y / 4 })));
    await cdp2.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [at[0]] });
    for (const p of at.slice(1)) await cdp2.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [p] });
    await cdp2.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await sign.click('#sig-use-draw');
    await sign.waitForSelector('#sig-pdf-dz .dz');
    assert.equal(await sign.$eval('#sig-draw-canvas', (c) => getComputedStyle(c).touchAction), 'none');
    await sign.close();
  });
});

// Grey data with everything outside a rectangle painted white.
function maskOutside(img, r) {
  const out = Buffer.from(img.data);
  for (let y = 0; y < img.height; y++) {
    for (let x = 0; x < img.width; x++) {
      if (x < r.x || y < r.y || x >= r.x + r.w || y >= r.y + r.h) out[y * img.width + x] = 255;
    }
  }
  return out;
}

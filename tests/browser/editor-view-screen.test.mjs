// The page view inside the real editor screen: boxes added on turned and
// cropped pages land in the saved file where the screen showed them, a run's
// inline editor stands on its text, a rubber band brings up the format bar,
// a box dragged to the margin snaps and undoes, and quick typing with a zoom
// change ends on the newest picture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { NO_SHELL, downloadOf, dropFiles, pdfPageTexts, renderPageGray, darkPixelsAt, toolSuite } from './lib/tools.mjs';
import { editorViewPdf } from '../fixtures/editor/fixtures.mjs';

const suite = toolSuite();
const S = 96 / 72;

async function openEditor() {
  const page = await suite.openTool('edit');
  await page.evaluate(async () => {
    window.__v = { ...(await import('/assets/editor/view.js')), ...(await import('/assets/editor/records.js')) };
  });
  await dropFiles(page, '#dz', [{ name: 'view.pdf', bytes: editorViewPdf(), type: 'application/pdf' }]);
  await shown(page, 1);
  return page;
}

// Waits until page `n` (from 1) is on screen with its picture and overlay.
async function shown(page, n) {
  await page.waitForFunction(
    (want) => {
      const v = window.__v;
      return document.querySelector('#wrapEl canvas') && v.editor.pageIndex === want - 1 && document.getElementById('pgnum').value === String(want) && v.pageState().sig?.startsWith(`${want - 1}:`);
    },
    n,
  );
}

const boxOf = (page, sel) => page.evaluate((s) => document.querySelector(s).getBoundingClientRect().toJSON(), sel);

async function typeNewBox(page, at, text) {
  await page.click('#addbtn');
  await page.click('#wrapEl', { position: at });
  await page.waitForFunction(() => document.activeElement?.classList.contains('editing'));
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.run.editing'));
}


test('boxes typed on turned and cropped pages are saved where the screen showed them', { skip: NO_SHELL }, async () => {
  const page = await openEditor();
  await page.click('#next');
  await shown(page, 2);
  // The run that reads upright on the turned page is edited upright, on its text.
  // Measured from the page box: the double-click may scroll the page.
  const within = async (sel) => {
    const [r, w] = [await boxOf(page, sel), await boxOf(page, '#wrapEl')];
    return { x: r.x - w.x, y: r.y - w.y, width: r.width, height: r.height };
  };
  const hit = await within('#layer [data-key="run:0"]');
  await page.dblclick('#layer [data-key="run:0"]');
  await page.waitForFunction(() => document.activeElement?.classList.contains('editing'));
  const editing = await within('.run.editing');
  assert.ok(editing.width > editing.height * 3, 'the editor is not sideways');
  assert.ok(Math.abs(editing.x - hit.x) < 4 && Math.abs(editing.y + editing.height / 2 - (hit.y + hit.height / 2)) < 8, `${JSON.stringify(editing)} over ${JSON.stringify(hit)}`);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.run.editing'));

  await typeNewBox(page, { x: 600, y: 200 }, 'Turned');
  await page.click('#next');
  await shown(page, 3);
  await typeNewBox(page, { x: 60, y: 300 }, 'Cropped');
  const dl = await downloadOf(page, () => page.click('#save'));
  assert.equal(dl.name, 'edited-test.pdf');
  const texts = pdfPageTexts(dl.bytes);
  assert.match(texts[1], /Turned/);
  assert.match(texts[2], /Cropped/);
  for (const [n, at, size] of [[2, { x: 600, y: 200 }, [1056, 816]], [3, { x: 60, y: 300 }, [400, 733]]]) {
    const img = renderPageGray(dl.bytes, n, { dpi: 96 });
    assert.ok(Math.abs(img.width - size[0]) <= 1 && Math.abs(img.height - size[1]) <= 1, `page ${n}: ${img.width} × ${img.height}`);
    // 18 pt text from the click to the right, above the click's baseline.
    assert.ok(darkPixelsAt(img, { x: at.x, y: at.y - 18 * S, w: 70, h: 18 * S }) > 100, `page ${n} at the click`);
    assert.equal(darkPixelsAt(img, { x: at.x - 50, y: at.y - 40, w: 45, h: 80 }), 0, `page ${n} before the click`);
  }
});

test('a rubber band shows the format bar; a box dragged to the margin snaps, undo puts it back', { skip: NO_SHELL }, async () => {
  const page = await openEditor();
  const a = await boxOf(page, '#layer [data-key="run:0"]');
  await page.mouse.move(a.x - 3, a.y - 3);
  await page.mouse.down();
  await page.mouse.move(a.x + 30, a.y + 10, { steps: 3 });
  await page.mouse.up();
  await page.waitForFunction(() => getComputedStyle(document.getElementById('fmtbar')).visibility !== 'hidden');
  assert.equal(await page.inputValue('#f-size'), '18');

  await typeNewBox(page, { x: 300, y: 600 }, 'Drag me');
  const wrap = await boxOf(page, '#wrapEl');
  const el = await boxOf(page, '#layer .run.added');
  const from = { x: el.x + el.width / 2, y: el.y + el.height / 2 };
  // The box's right edge to 4 px short of the right margin line.
  const margin = wrap.x + (612 - 36) * S;
  const dx = margin - 4 - (el.x + el.width);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + dx, from.y + 30, { steps: 5 });
  const guides = await page.evaluate(() => [...document.querySelectorAll('#guides .guide.v')].map((g) => parseFloat(g.style.left)));
  await page.mouse.up();
  assert.ok(guides.some((g) => Math.abs(g - (612 - 36) * S) < 0.01), `guides ${guides}`);
  const after = await boxOf(page, '#layer .run.added');
  assert.ok(Math.abs(after.x + after.width - margin) < 0.6, `right edge ${after.x + after.width} on ${margin}`);
  await page.click('#undobtn');
  await page.waitForFunction((x) => Math.abs(document.querySelector('#layer .run.added').getBoundingClientRect().x - x) < 0.6, el.x);
});

test('quick typing with a zoom change ends on the newest picture', { skip: NO_SHELL }, async () => {
  const page = await openEditor();
  for (const [key, text] of [['run:0', 'First'], ['run:2', 'Third']]) {
    await page.dblclick(`#layer [data-key="${key}"]`);
    await page.waitForFunction(() => document.activeElement?.classList.contains('editing'));
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
  }
  await page.selectOption('#zoom', '150');
  await page.waitForFunction(() => {
    const v = window.__v;
    return v.pageState().sig === '0:150:0,2' && !document.querySelector('.run.editing');
  });
  const out = await page.evaluate(() => {
    const cv = document.querySelector('#wrapEl canvas');
    const ctx = cv.getContext('2d');
    const ink = (key, past = 0) => {
      const el = document.querySelector(`#layer [data-key="${key}"]`);
      const r = el.getBoundingClientRect().toJSON();
      // Or the stretch after it, where a longer old text would go on.
      if (past) Object.assign(r, { x: r.x + r.width + 10, width: past });
      const b = cv.getBoundingClientRect();
      const k = cv.width / b.width;
      const d = ctx.getImageData((r.x - b.x) * k, (r.y - b.y) * k, Math.max(1, r.width * k), Math.max(1, r.height * k)).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] < 128) n++;
      return n;
    };
    return { css: cv.style.width, inks: ['run:0', 'run:1', 'run:2'].map((k) => ink(k)), after: ink('run:0', 150), texts: ['run:0', 'run:1', 'run:2'].map((k) => document.querySelector(`#layer [data-key="${k}"]`).textContent) };
  });
  assert.equal(out.css, '1224px');
  assert.deepEqual(out.texts, ['First', '', 'Third']);
  assert.ok(out.inks[1] > 50, 'the untouched line is in the picture');
  // The changed runs are drawn with their new text, the old one gone.
  assert.ok(out.inks[0] > 50 && out.inks[2] > 50, `${out.inks}`);
  assert.equal(out.after, 0, 'nothing of "Alpha line one" is left after "First"');
});

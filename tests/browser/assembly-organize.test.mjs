import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  assertValidPdf,
  downloadOf,
  dropFiles,
  dropText,
  failureOf,
  pdfInfo,
  pdfPageTexts,
  pickFiles,
  settledStatus,
  NO_SHELL,
  toolSuite,
} from './lib/tools.mjs';
import { pdftotext } from '../node/lib/verify-pdf.mjs';

const suite = toolSuite();

async function openWith(file, tiles) {
  const page = await suite.openTool('organize');
  await pickFiles(page, '#odz', [file]);
  await page.waitForFunction((n) => document.querySelectorAll('#og .tcell').length === n, tiles);
  return page;
}

const labels = (page) => page.$$eval('#og .tlbl', (ls) => ls.map((l) => l.textContent));
const turns = (page) => page.$$eval('#og .tcell img', (is) => is.map((i) => i.style.transform));
const cell = (i) => `#og .tcell:nth-child(${i + 1})`;

// A drag from one cell to another as the browser delivers it: dragstart on
// the source, dragover and drop on the target, dragend on the source, all
// with one DataTransfer.
function dragCell(page, from, to) {
  return page.evaluate(
    ([a, b]) => {
      const cells = document.querySelectorAll('#og .tcell');
      const dt = new DataTransfer();
      const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
      fire(cells[a], 'dragstart');
      const marked = cells[a].classList.contains('dragging');
      fire(cells[b], 'dragenter');
      fire(cells[b], 'dragover');
      fire(cells[b], 'drop');
      fire(cells[a], 'dragend');
      return marked;
    },
    [from, to],
  );
}

async function saveTexts(page) {
  const dl = await downloadOf(page, () => page.click('#ob'));
  assert.equal(dl.name, 'organized.pdf');
  assertValidPdf(dl.bytes);
  return { texts: pdfPageTexts(dl.bytes), info: pdfInfo(dl.bytes), dl };
}

describe('organize', { skip: NO_SHELL }, () => {
  test('thumbnails of every page, labelled by position', async () => {
    const page = await suite.openTool('organize');
    assert.equal(await page.textContent('#tool-content h2'), 'Organize PDF');
    assert.equal(await page.textContent('.tsub'), 'Drag pages to reorder, rotate, or remove them.');
    assert.equal(await page.isVisible('#ob'), false);
    await pickFiles(page, '#odz', [suite.fx.rotated]);
    await page.waitForFunction(() => document.querySelectorAll('#og .tcell').length === 4);
    assert.deepEqual(await labels(page), ['Page 1', 'Page 2', 'Page 3', 'Page 4']);
    assert.equal(await page.$eval('#ob', (b) => getComputedStyle(b).display), 'inline-block');
    await page.waitForFunction(() => [...document.querySelectorAll('#og .tcell img')].every((i) => i.complete && i.naturalWidth > 0));
    assert.equal(await page.textContent('#os'), '');
    const thumbs = await page.$$eval('#og .tcell img', (is) =>
      Promise.all(
        is.map(async (i) => [(await (await fetch(i.src)).blob()).type, i.src.slice(0, 5), i.naturalWidth > i.naturalHeight]),
      ),
    );
    // The page's own rotation shows in the thumbnail: 90 and 270 lie on their side.
    assert.deepEqual(thumbs, [
      ['image/jpeg', 'blob:', false],
      ['image/jpeg', 'blob:', true],
      ['image/jpeg', 'blob:', false],
      ['image/jpeg', 'blob:', true],
    ]);
    assert.equal(await page.$eval(cell(0), (c) => c.draggable), true);
    await page.close();
  });

  test('turns add to the page rotation; four turns write none', async () => {
    const page = await openWith(suite.fx.rotated, 4);
    const clicks = [4, 1, 0, 2]; // turns on Rotate 0, 90, 180, 270
    for (const [i, n] of clicks.entries()) {
      for (let k = 0; k < n; k++) await page.click(`${cell(i)} [data-r]`);
    }
    assert.deepEqual(await turns(page), ['rotate(0deg)', 'rotate(90deg)', 'rotate(0deg)', 'rotate(180deg)']);
    const { info, texts } = await saveTexts(page);
    assert.deepEqual(
      info.pageInfo.map((p) => p.rot),
      [0, 180, 180, 90],
    );
    assert.deepEqual(texts, ['Rotate 0', 'Rotate 90', 'Rotate 180', 'Rotate 270']);
    assert.deepEqual(await settledStatus(page, '#os'), { text: 'Done!', cls: 'st ok' });
    assert.equal(await page.textContent('#ob'), 'Save Organized PDF');
    await page.close();
  });

  test('a page of rotation 270 turned by 180 is saved at 90', async () => {
    const page = await openWith(suite.fx.rotate270, 1);
    await page.click(`${cell(0)} [data-r]`);
    await page.click(`${cell(0)} [data-r]`);
    assert.deepEqual((await saveTexts(page)).info.pageInfo.map((p) => p.rot), [90]);
    await page.close();
  });

  test('dragging moves a page to the target position', async () => {
    const page = await openWith(suite.fx.pages10, 10);
    const order = async () => (await saveTexts(page)).texts.map((t) => Number(t.replace('Page ', '')));

    assert.equal(await dragCell(page, 0, 3), true, 'the dragged cell is marked while dragging');
    assert.equal(await page.$$eval('#og .dragging', (d) => d.length), 0, 'and unmarked after');
    assert.deepEqual(await order(), [2, 3, 4, 1, 5, 6, 7, 8, 9, 10], 'forward: lands behind the target');
    await dragCell(page, 9, 1);
    assert.deepEqual(await order(), [2, 10, 3, 4, 1, 5, 6, 7, 8, 9], 'back: lands before the target');
    await dragCell(page, 4, 4);
    assert.deepEqual(await order(), [2, 10, 3, 4, 1, 5, 6, 7, 8, 9], 'onto itself: nothing moves');
    assert.deepEqual(
      await labels(page),
      Array.from({ length: 10 }, (_, i) => `Page ${i + 1}`),
      'labels count positions',
    );

    // The browser's own drag and drop, driven by the mouse.
    await page.dragAndDrop(cell(0), cell(2));
    assert.deepEqual(await order(), [10, 3, 2, 4, 1, 5, 6, 7, 8, 9]);
    await page.close();
  });

  test('a drop that did not start in the grid changes nothing', async () => {
    const page = await openWith(suite.fx.text3, 3);
    await dropFiles(page, cell(2), [suite.fx.onePage]);
    await dropText(page, cell(2), '0');
    await dropText(page, '#og', '1');
    assert.equal(page.url().endsWith('/tools/organize'), true, 'the page is still the tool');
    const { texts } = await saveTexts(page);
    assert.deepEqual(
      texts.map((t) => t.slice(0, 6)),
      ['Page 1', 'Page 2', 'Page 3'],
    );
    await page.close();
  });

  test('removing pages; removing all is an error and downloads nothing', async () => {
    const page = await openWith(suite.fx.text3, 3);
    await page.click(`${cell(1)} [data-x]`);
    assert.deepEqual(await labels(page), ['Page 1', 'Page 2']);
    const { texts } = await saveTexts(page);
    assert.deepEqual(
      texts.map((t) => t.slice(0, 6)),
      ['Page 1', 'Page 3'],
    );
    await page.click(`${cell(0)} [data-x]`);
    await page.click(`${cell(0)} [data-x]`);
    const r = await failureOf(page, '#os', () => page.click('#ob'));
    assert.deepEqual([r.text, r.cls, r.downloaded], [
      'Error: Every page was removed: there is nothing to save.',
      'st er',
      false,
    ]);
    assert.equal(await page.isDisabled('#ob'), false);
    await page.close();
  });

  test('sizes and crop boxes survive a reorder', async () => {
    const page = await openWith(suite.fx.mixedSizes, 3);
    await dragCell(page, 2, 0);
    const { info } = await saveTexts(page);
    assert.deepEqual(
      info.pageInfo.map((p) => [Math.round(p.w), Math.round(p.h)]),
      [
        [595, 420],
        [612, 792],
        [595, 842],
      ],
    );
    await pickFiles(page, '#odz', [suite.fx.cropBox]);
    await page.waitForFunction(() => document.querySelectorAll('#og .tcell').length === 1);
    assert.deepEqual((await saveTexts(page)).info.pageInfo.map((p) => [p.w, p.h]), [[400, 400]]);
    await page.close();
  });

  test('5,000 pages: every tile before the first picture, drawing follows the view, a turn and a move saved before their pictures', async () => {
    const page = await openWith(suite.fx.rotated, 4);
    // How many tiles stand when the first picture of the new document arrives.
    await page.evaluate(() => {
      const grid = document.querySelector('#og');
      window.tilesAtFirstPicture = null;
      new MutationObserver(() => {
        if (window.tilesAtFirstPicture === null && grid.children.length !== 4 && grid.querySelector('img[src]')) {
          window.tilesAtFirstPicture = grid.children.length;
        }
      }).observe(grid, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
    });
    await pickFiles(page, '#odz', [suite.fx.pages5000]);
    await page.waitForFunction(() => document.querySelectorAll('#og .tcell').length === 5000, null, { timeout: 120000 });
    // Save needs no picture.
    assert.equal(await page.isVisible('#ob'), true);
    // The jump to tile 4,000 is drawn before the tiles 100 to 200 past the first screen.
    const jump = await page.evaluate(async () => {
      const cells = [...document.querySelectorAll('#og .tcell')];
      const screen = cells.filter((c) => c.getBoundingClientRect().top < window.innerHeight).length;
      const target = cells[3999];
      target.scrollIntoView();
      const drawn = (c) => !c.querySelector('.tthumb').classList.contains('tpending');
      while (!drawn(target)) await new Promise((r) => requestAnimationFrame(r));
      return { screen, early: cells.slice(screen + 100, screen + 200).filter(drawn).length };
    });
    assert.ok(jump.screen > 0 && jump.screen < 100, `${jump.screen} tiles on the first screen`);
    assert.equal(jump.early, 0, 'no tile below the first screen is drawn before the one in view');
    await page.waitForFunction(() => window.tilesAtFirstPicture !== null);
    assert.equal(await page.evaluate(() => window.tilesAtFirstPicture), 5000);
    assert.match(await page.textContent('#os'), /^Loading\.\.\. \d+ \/ 5000$/);

    // A turn touches its own cell only, whatever pictures arrive meanwhile.
    const touched = await page.evaluate(async () => {
      const grid = document.querySelector('#og');
      const first = grid.children[0];
      const records = [];
      const seen = new MutationObserver((list) => records.push(...list));
      seen.observe(grid, { subtree: true, childList: true, attributes: true, attributeOldValue: true });
      first.querySelector('[data-r]').click();
      await new Promise((r) => requestAnimationFrame(r));
      seen.disconnect();
      const turnOf = (css) => /transform:\s*([^;]*)/.exec(css ?? '')?.[1]?.trim() ?? '';
      const removed = records.reduce((n, m) => n + m.removedNodes.length, 0);
      const turned = records.filter(
        (m) => m.attributeName === 'style' && m.target.tagName === 'IMG' && turnOf(m.oldValue) !== m.target.style.transform,
      );
      return { removed, outside: turned.filter((m) => !first.contains(m.target)).length, turn: first.querySelector('img').style.transform };
    });
    assert.deepEqual(touched, { removed: 0, outside: 0, turn: 'rotate(90deg)' });

    // Tiles 2,001 and 2,006 have no picture yet: one is turned, the other moved to the front.
    const undrawn = await page.$$eval('#og .tcell', (cs) => [2000, 2005].filter((i) => cs[i].querySelector('.tpending')).length);
    assert.equal(undrawn, 2, 'the tiles to change still wait for their pictures');
    // Far from the view, the tile is not laid out: the button is pressed where it stands.
    await page.$eval(`${cell(2000)} [data-r]`, (b) => b.click());
    await dragCell(page, 2005, 0);
    const dl = await downloadOf(page, () => page.click('#ob'), { timeout: 120000 });
    const { pages, pageInfo } = pdfInfo(dl.bytes);
    assert.equal(pages, 5000);
    // pages-5000.pdf repeats ten pages "Page 1" to "Page 10": the moved tile (source page
    // 2,006) reads "Page 6" and the turned ones (source pages 1 and 2,001) "Page 1".
    assert.deepEqual(
      [1, 2, 2001, 2002, 2006, 2007].map((n) => [pdftotext(dl.bytes, n).trim(), pageInfo[n - 1].rot]),
      [['Page 6', 0], ['Page 1', 90], ['Page 10', 0], ['Page 1', 90], ['Page 5', 0], ['Page 7', 0]],
    );
    await page.close();
  });

  test('where the reading worker cannot start, the page reads the file itself', async () => {
    const page = await suite.openTool('organize');
    // The worker started with the panel reads the first file; later ones start afresh.
    await pickFiles(page, '#odz', [suite.fx.text3]);
    await page.waitForFunction(() => document.querySelectorAll('#og .tcell').length === 3);
    await page.route('**/assets/organize-check-worker.js', (route) => route.fulfill({ status: 404, body: '' }));
    const r = await failureOf(page, '#os', () => pickFiles(page, '#odz', [suite.fx.ownerLocked]));
    assert.equal(r.text, 'Error: This PDF is password-protected. Remove its password, then open it again.');
    await pickFiles(page, '#odz', [suite.fx.rotated]);
    await page.waitForFunction(() => document.querySelectorAll('#og .tcell').length === 4);
    const { texts } = await saveTexts(page);
    assert.deepEqual(texts, ['Rotate 0', 'Rotate 90', 'Rotate 180', 'Rotate 270']);
    await page.close();
  });

  test('bad inputs give an error line and the tool stays usable', async () => {
    const page = await suite.openTool('organize');
    // A file that could not be saved is refused when chosen, before any
    // thumbnail: pdf.js alone would show an owner-locked file.
    for (const [bad, want] of [
      [suite.fx.notPdf, /^Error: This PDF is damaged and cannot be read\.$/],
      [suite.fx.truncated, /^Error: This PDF is damaged and cannot be read\.$/],
      [suite.fx.noPages, /^Error: This PDF has no pages\.$/],
      [suite.fx.userLocked, /^Error: This PDF is password-protected\. Remove its password, then open it again\.$/],
      [suite.fx.ownerLocked, /^Error: This PDF is password-protected\. Remove its password, then open it again\.$/],
      [suite.fx.treeLoop, /^Error: The page tree of this PDF is damaged/],
      [suite.fx.treeNoType, /^Error: The page tree of this PDF is damaged/],
    ]) {
      const r = await failureOf(page, '#os', () => pickFiles(page, '#odz', [bad]));
      assert.match(r.text, want, bad);
      assert.equal(r.cls, 'st er');
      assert.equal(await page.isVisible('#ob'), false, 'no save before a document has opened');
      assert.equal(await page.$$eval('#og .tcell', (c) => c.length), 0, `${bad}: no thumbnail drawn`);
    }

    // A failed load after a good one keeps the earlier tiles and their document.
    await pickFiles(page, '#odz', [suite.fx.rotated]);
    await page.waitForFunction(() => document.querySelectorAll('#og .tcell').length === 4);
    const r = await failureOf(page, '#os', () => pickFiles(page, '#odz', [suite.fx.notPdf]));
    assert.equal(r.cls, 'st er');
    assert.equal(await page.$$eval('#og .tcell', (c) => c.length), 4);
    const { texts } = await saveTexts(page);
    assert.deepEqual(texts, ['Rotate 0', 'Rotate 90', 'Rotate 180', 'Rotate 270']);
    assert.equal(page.errors.length, 0, page.errors.join('\n'));
    await page.close();
  });
});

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
    // How many tiles the grid holds when the first picture of the new document
    // arrives: only the cells near the view stand, each saying the list's size.
    await page.evaluate(() => {
      const grid = document.querySelector('#og');
      window.tilesAtFirstPicture = null;
      new MutationObserver(() => {
        const shown = grid.querySelector('img[src]');
        if (window.tilesAtFirstPicture === null && shown && grid.firstChild.getAttribute('aria-setsize') !== '4') {
          window.tilesAtFirstPicture = Number(shown.closest('.tcell').getAttribute('aria-setsize'));
        }
      }).observe(grid, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });
    });
    await pickFiles(page, '#odz', [suite.fx.pages5000]);
    await page.waitForFunction(() => document.querySelector('#og .tcell')?.getAttribute('aria-setsize') === '5000', null, {
      timeout: 120000,
    });
    // Save needs no picture.
    assert.equal(await page.isVisible('#ob'), true);
    // The grid is as tall as its 5,000 tiles, though only those near the view have cells.
    const grid = await page.$eval('#og', (g) => {
      const tops = [...g.children].map((c) => c.getBoundingClientRect().top);
      const cols = tops.filter((t) => t === tops[0]).length;
      const pitch = tops[cols] - tops[0];
      return { cells: tops.length, height: g.getBoundingClientRect().height, rows: Math.ceil(5000 / cols), pitch };
    });
    assert.ok(grid.cells < 500, `${grid.cells} cells stand`);
    assert.ok(Math.abs(grid.height - (grid.rows * grid.pitch - 13)) < 1, `${grid.height} px for ${grid.rows} rows of ${grid.pitch} px`);
    // The jump to tile 4,000 is drawn before the tiles 100 to 200 past the first screen.
    const jump = await page.evaluate(async () => {
      const grid = document.querySelector('#og');
      const at = (i) => grid.querySelector(`.tcell[data-i="${i}"]`);
      const screen = [...grid.children].filter((c) => c.getBoundingClientRect().top < window.innerHeight).length;
      grid.showTile(3999);
      const drawn = (c) => !c.querySelector('.tthumb').classList.contains('tpending');
      const shown = at(3999).getBoundingClientRect();
      const inView = shown.top >= 0 && shown.bottom <= window.innerHeight;
      while (!drawn(at(3999))) await new Promise((r) => requestAnimationFrame(r));
      // Read at once, before another picture can arrive.
      let early = 0;
      for (let i = screen + 100; i < screen + 200; i++) {
        if (!at(i)) grid.showTile(i);
        if (drawn(at(i))) early++;
      }
      grid.showTile(0);
      return { screen, early, inView };
    });
    assert.ok(jump.screen > 0 && jump.screen < 100, `${jump.screen} tiles on the first screen`);
    assert.equal(jump.inView, true, 'the tile brought into view is in view');
    assert.equal(jump.early, 0, 'no tile below the first screen is drawn before the one in view');
    await page.waitForFunction(() => window.tilesAtFirstPicture !== null);
    assert.equal(await page.evaluate(() => window.tilesAtFirstPicture), 5000);
    assert.match(await page.textContent('#os'), /^Loading\.\.\. \d+ \/ 5000$/);

    // A turn touches its own cell only, whatever pictures arrive meanwhile.
    const touched = await page.evaluate(async () => {
      const grid = document.querySelector('#og');
      // The scroll back to the top has been followed.
      for (let k = 0; k < 2; k++) await new Promise((r) => requestAnimationFrame(r));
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

    // Before their pictures: tile 2,001 is turned, tile 2,006 dragged to the
    // front and tile 3 dragged to position 4,501, each drag with a scroll
    // between its start and its drop, as a user's long drag has.
    const far = await page.evaluate(() => {
      const grid = document.querySelector('#og');
      const at = (i) => grid.querySelector(`.tcell[data-i="${i}"]`);
      const pending = (i) => Boolean(at(i).querySelector('.tpending'));
      const dt = new DataTransfer();
      const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
      // Where the dragged cell stands once the drag has ended (null: gone).
      const drag = (from, to, drop = true) => {
        grid.showTile(from);
        const source = at(from);
        fire(source, 'dragstart');
        grid.showTile(to);
        fire(at(to), 'dragover');
        if (drop) fire(at(to), 'drop');
        fire(source, 'dragend');
        return source.isConnected ? Number(source.dataset.i) : null;
      };
      grid.showTile(2000);
      const waiting = [2000, 2005].filter(pending).length;
      at(2000).querySelector('[data-r]').click();
      const moved = [drag(2005, 0), drag(2, 4500), drag(10, 3000, false)];
      const hidden = grid.querySelectorAll('.tcell.off, .tcell.dragging').length;
      return { waiting, moved, hidden };
    });
    assert.equal(far.waiting, 2, 'the tiles to change still wait for their pictures');
    // The last drag, given up far from its cell, lets go of the cell it kept.
    assert.deepEqual(far.moved, [0, 4500, null]);
    assert.equal(far.hidden, 0, 'no cell stays hidden or marked after its drag');
    const dl = await downloadOf(page, () => page.click('#ob'), { timeout: 120000 });
    const { pages, pageInfo } = pdfInfo(dl.bytes);
    assert.equal(pages, 5000);
    // The same moves on a list of source pages.
    const order = Array.from({ length: 5000 }, (_, i) => i);
    for (const [from, to] of [[2005, 0], [2, 4500]]) order.splice(to, 0, ...order.splice(from, 1));
    const turned = new Set([0, 2000]);
    // pages-5000.pdf repeats ten pages "Page 1" to "Page 10".
    const sample = [1, 2, 3, 2001, 2002, 2006, 2007, 4500, 4501, 4502];
    assert.deepEqual(
      sample.map((n) => [pdftotext(dl.bytes, n).trim(), pageInfo[n - 1].rot]),
      sample.map((n) => [`Page ${(order[n - 1] % 10) + 1}`, turned.has(order[n - 1]) ? 90 : 0]),
    );
    assert.deepEqual(
      [2, 2001, 4501].map((n) => order[n - 1]),
      [0, 2000, 1],
      'the sample holds the turned and the moved pages',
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

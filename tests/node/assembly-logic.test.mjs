import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  clampRange,
  combinedRotation,
  dropSource,
  fieldPageNumber,
  isPdfName,
  moveItem,
  nextToDraw,
  distanceFromView,
  gridWindow,
  organizePlan,
  rangeIndices,
  removeItem,
  splitEntryName,
  splitRangeName,
  swapItems,
  thumbSize,
  pageThumbSizes,
  turnQuarter,
} from '../../web/assets/tools-assembly-logic.js';

describe('merge list', () => {
  test('takes PDFs by name in any letter case', () => {
    const cases = [
      ['Report.PDF', true],
      ['a.pdf', true],
      ['x.Pdf', true],
      ['notes.txt', false],
      ['pdf', false],
      ['archive.pdf.zip', false],
      ['', false],
    ];
    for (const [name, want] of cases) assert.equal(isPdfName(name), want, name);
  });

  test('up, down and remove keep every other entry in place', () => {
    const l = ['a', 'b', 'c'];
    assert.deepEqual(swapItems(l, 1, 0), ['b', 'a', 'c']);
    assert.deepEqual(swapItems(l, 1, 2), ['a', 'c', 'b']);
    assert.deepEqual(swapItems(l, 0, -1), l, 'up on the first row changes nothing');
    assert.deepEqual(swapItems(l, 2, 3), l, 'down on the last row changes nothing');
    assert.deepEqual(removeItem(l, 1), ['a', 'c']);
    assert.deepEqual(l, ['a', 'b', 'c'], 'the input list is not changed');
  });
});

describe('split range', () => {
  test('clamps and rounds the fields to whole pages', () => {
    // [from field, to field, n] -> [from, to]
    const cases = [
      ['1', '10', 10, 1, 10],
      ['0', '10', 10, 1, 10],
      ['', '10', 10, 1, 10],
      ['-4', '3', 10, 1, 3],
      ['2', '99', 10, 2, 10],
      ['1', '', 10, 1, 0],
      ['5', '3', 10, 5, 3],
      ['2.4', '3.6', 10, 2, 4],
      ['2.5', '9.5', 9, 3, 9],
      ['1e1', '10', 10, 10, 10],
    ];
    for (const [f, t, n, from, to] of cases) {
      assert.deepEqual(clampRange(f, t, n), { from, to }, `${f}..${t} of ${n}`);
    }
  });

  test('reads a field as a page number', () => {
    assert.equal(fieldPageNumber(''), 0);
    assert.equal(fieldPageNumber('  7 '), 7);
    assert.equal(fieldPageNumber('abc'), 0);
    assert.equal(fieldPageNumber(undefined), 0);
    assert.equal(fieldPageNumber('Infinity'), 0);
  });

  test('page indices and output names', () => {
    assert.deepEqual(rangeIndices(2, 4), [1, 2, 3]);
    assert.deepEqual(rangeIndices(3, 3), [2]);
    assert.deepEqual(rangeIndices(5, 3), []);
    assert.deepEqual(rangeIndices(1, 0), []);
    assert.equal(splitRangeName(1, 0), 'split-1-0.pdf');
    assert.equal(splitEntryName(12), 'page-12.pdf');
  });
});

describe('organize', () => {
  test('quarter turns and the saved rotation', () => {
    let r = 0;
    for (let i = 0; i < 4; i++) r = turnQuarter(r);
    assert.equal(r, 0, 'four turns come back to 0');
    const cases = [
      [270, 180, 90],
      [0, 90, 90],
      [90, 270, 0],
      [-90, 90, 0],
      [-90, 0, 270],
      [450, 90, 180],
    ];
    for (const [cur, add, want] of cases) assert.equal(combinedRotation(cur, add), want, `${cur}+${add}`);
  });

  test('moving a tile lands it at the target position', () => {
    const l = [0, 1, 2, 3, 4];
    assert.deepEqual(moveItem(l, 0, 3), [1, 2, 3, 0, 4], 'forward: behind the target');
    assert.deepEqual(moveItem(l, 4, 1), [0, 4, 1, 2, 3], 'back: before the target');
    assert.deepEqual(moveItem(l, 2, 2), l, 'onto itself');
    for (const bad of [NaN, -1, 5, 1.5, null]) assert.deepEqual(moveItem(l, bad, 0), l, String(bad));
  });

  test('a drop counts only when its drag began in the grid', () => {
    assert.equal(dropSource(2, '2'), 2);
    assert.equal(dropSource(0, '0'), 0);
    assert.equal(dropSource(null, ''), null, 'a file from the desktop');
    assert.equal(dropSource(null, '0'), null, 'text "0" from elsewhere never moves page 1');
    assert.equal(dropSource(3, 'hello'), null);
  });

  test('save plan keeps tile order and turns', () => {
    const plan = organizePlan([
      { orig: 2, rot: 90, url: '' },
      { orig: 0, rot: 0, url: '' },
    ]);
    assert.deepEqual(plan, { indices: [2, 0], turns: [90, 0] });
  });

  test('pictures are drawn in view first, then outward, below before above', () => {
    const order = (first, last, count, drawn = []) => {
      const done = new Set(drawn);
      const out = [];
      for (let i = nextToDraw(first, last, count, (k) => !done.has(k)); i >= 0; i = nextToDraw(first, last, count, (k) => !done.has(k))) {
        out.push(i);
        done.add(i);
      }
      return out;
    };
    const cases = [
      ['view at the top', 0, 2, 6, [], [0, 1, 2, 3, 4, 5]],
      ['view in the middle', 3, 4, 8, [], [3, 4, 5, 2, 6, 1, 7, 0]],
      ['view at the end', 6, 7, 8, [], [6, 7, 5, 4, 3, 2, 1, 0]],
      ['drawn tiles are passed over', 2, 3, 6, [2, 4], [3, 1, 5, 0]],
      ['a view past the end (tiles removed)', 9, 12, 4, [], [3, 2, 1, 0]],
      ['nothing left', 0, 1, 2, [0, 1], []],
      ['no tiles', 0, 0, 0, [], []],
    ];
    for (const [name, first, last, count, drawn, want] of cases) assert.deepEqual(order(first, last, count, drawn), want, name);
  });

  test('a search from a distance passes over the tiles nearer the view', () => {
    // Tiles 3 and 4 in view; 5 (distance 1) still wants its picture but the caller says all below distance 2 are taken.
    const wants = (i) => i !== 3 && i !== 4;
    assert.equal(nextToDraw(3, 4, 10, wants, 0), 5);
    assert.equal(nextToDraw(3, 4, 10, wants, 2), 6);
    assert.equal(nextToDraw(3, 4, 10, () => false, 2), -1);
    assert.deepEqual([1, 3, 5, 9].map((i) => distanceFromView(i, 3, 5)), [2, 0, 0, 4]);
  });

  test('the grid window: the rows in view and a screen of rows above and below', () => {
    const cases = [
      // top of the grid's first row in the view, view height, pitch, columns, tiles
      ['at the top', { top: 100, height: 800, pitch: 200, cols: 8, count: 5000 }, { view: [0, 31], from: 0, to: 63, rowFrom: 0, rowTo: 7 }],
      ['scrolled to row 100', { top: -20000, height: 800, pitch: 200, cols: 8, count: 5000 }, { view: [800, 831], from: 768, to: 863, rowFrom: 96, rowTo: 107 }],
      ['the last row part full', { top: -124200, height: 800, pitch: 200, cols: 8, count: 4999 }, { view: [4968, 4998], from: 4936, to: 4998, rowFrom: 617, rowTo: 624 }],
      ['grid below the view', { top: 900, height: 800, pitch: 200, cols: 4, count: 100 }, { view: [0, 3], from: 0, to: 7, rowFrom: 0, rowTo: 1 }],
      ['grid above the view', { top: -5000, height: 800, pitch: 200, cols: 4, count: 20 }, { view: [16, 19], from: 12, to: 19, rowFrom: 3, rowTo: 4 }],
      ['fewer tiles than a screen', { top: 0, height: 800, pitch: 200, cols: 8, count: 5 }, { view: [0, 4], from: 0, to: 4, rowFrom: 0, rowTo: 0 }],
    ];
    for (const [name, input, want] of cases) {
      const { rows, ...got } = gridWindow(input);
      assert.deepEqual(got, want, name);
      assert.equal(rows, Math.ceil(input.count / input.cols), name);
    }
    assert.equal(gridWindow({ top: 0, height: 800, pitch: 200, cols: 8, count: 0 }), null, 'no tiles');
    assert.equal(gridWindow({ top: 0, height: 800, pitch: 0, cols: 8, count: 9 }), null, 'not laid out');
  });

  test('a thumbnail takes the visible box, turned by the page rotation', () => {
    const cases = [
      [595, 842, 0, { w: 208, h: 294 }],
      [595, 842, 90, { w: 294, h: 208 }],
      [595, 842, 180, { w: 208, h: 294 }],
      [595, 842, -90, { w: 294, h: 208 }],
      [1, 1, 0, { w: 1, h: 1 }],
    ];
    for (const [w, h, rot, want] of cases) assert.deepEqual(thumbSize(w, h, rot, 0.35), want, `${w}x${h}@${rot}`);
  });

  test("a document's thumbnail sizes come packed, width then height, page by page", () => {
    const page = (width, height, angle) => ({ getCropBox: () => ({ width, height }), getRotation: () => ({ angle }) });
    const doc = { getPages: () => [page(595, 842, 0), page(595, 842, 90), page(400, 400, 180)] };
    assert.deepEqual([...pageThumbSizes(doc, 0.35)], [208, 294, 294, 208, 140, 140]);
  });
});

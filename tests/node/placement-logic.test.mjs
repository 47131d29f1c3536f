import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PLACEMENT,
  boxHeightFor,
  hasInk,
  pictureRefusal,
  signedText,
  targetPages,
} from '../../web/assets/tools-placement-logic.js';

test('picture boxes: sizes from the picture as shown, first views on a Letter preview', () => {
  // A drawn 540 x 160 signature, an uploaded 400 x 100 picture, and that picture turned a quarter.
  assert.equal(boxHeightFor(PLACEMENT.sign.width, { width: 540, height: 160 }), 53);
  assert.equal(boxHeightFor(PLACEMENT.sign.width, { width: 400, height: 100 }), 45);
  assert.equal(boxHeightFor(PLACEMENT.insertimg.width, { width: 400, height: 100 }), 50);
  assert.equal(boxHeightFor(PLACEMENT.insertimg.width, { width: 40, height: 80 }), 400);
  // 612 x 792 pt at 1.4 is a preview of 856.8 x 1108.8.
  assert.deepEqual(PLACEMENT.sign.firstView({ w: 180, h: 53 }, 856.8, 1108.8), { x: 338.4, y: 1015.8 });
  const insert = PLACEMENT.insertimg.firstView(PLACEMENT.insertimg.box, 856.8, 1108.8);
  assert.deepEqual([+insert.x.toFixed(6), +insert.y.toFixed(6)], [328.4, 504.4]);
});

test('"Apply to" names pages from 1', () => {
  const cases = [
    ['all', 2, 4, [1, 2, 3, 4]],
    ['first', 3, 4, [1]],
    ['last', 1, 4, [4]],
    ['last', 1, 1, [1]],
    ['current', 3, 4, [3]],
    ['cur', 2, 4, [2]],
    ['all', 1, 0, []],
  ];
  for (const [apply, current, count, want] of cases) assert.deepEqual(targetPages(apply, current, count), want, apply);
  assert.equal(signedText(3), 'Done! Signature placed on 3 page(s). PDF downloaded.');
});

test('only PNG and JPEG pictures are taken; an empty pad has no ink', () => {
  const cases = [
    ['png', null],
    ['jpeg', null],
    ['gif', 'This picture is a GIF image: choose a PNG or JPEG picture.'],
    ['webp', 'This picture is a WebP image: choose a PNG or JPEG picture.'],
    ['svg', 'This picture is an SVG image: choose a PNG or JPEG picture.'],
    ['bmp', 'This picture is a BMP image: choose a PNG or JPEG picture.'],
    [null, 'This file is not a PNG or JPEG picture.'],
  ];
  for (const [kind, want] of cases) assert.equal(pictureRefusal(kind), want, String(kind));
  const pixels = new Uint8ClampedArray(4 * 10);
  assert.equal(hasInk(pixels), false);
  pixels[4 * 7 + 3] = 1;
  assert.equal(hasInk(pixels), true);
  // Colour without alpha is no ink.
  assert.equal(hasInk(new Uint8ClampedArray([255, 255, 255, 0])), false);
});

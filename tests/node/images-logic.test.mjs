import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  compressSummary,
  loweredNote,
  parseLevel,
  pictureProblem,
  picturePageSize,
  scaledNote,
  smallerPercent,
} from '../../web/assets/tools-images-logic.js';

test('compress: level values and the size line, halves rounded upward, larger results 0', () => {
  assert.deepEqual(parseLevel('1.1|0.7'), { scale: 1.1, quality: 0.7 });
  assert.deepEqual(parseLevel('0.8|0.5'), { scale: 0.8, quality: 0.5 });
  const cases = [
    [1000, 500, 50],
    [1000, 995, 1], // 0.5 % rounds up
    [1000, 996, 0],
    [1000, 1000, 0],
    [1000, 3000, 0],
    [1048576, 1024, 100],
  ];
  for (const [oldSize, newSize, want] of cases) assert.equal(smallerPercent(oldSize, newSize), want, `${oldSize} → ${newSize}`);
  assert.equal(compressSummary(2 * 1048576, 524288), 'Done! 2 MB → 512 KB (~75% smaller)');
  assert.equal(compressSummary(1200, 5000), 'Done! 1.2 KB → 4.9 KB (~0% smaller)');
});

test('the lowered-pages note names the pages, and the first five of many', () => {
  const tail = " drawn at a lower resolution to fit the browser's canvas limit.";
  const cases = [
    [[], ''],
    [[2], ` Page 2 was${tail}`],
    [[2, 9], ` Pages 2 and 9 were${tail}`],
    [[1, 2, 3, 4, 5], ` Pages 1, 2, 3, 4 and 5 were${tail}`],
    [[1, 2, 3, 4, 5, 6, 7, 200], ` Pages 1, 2, 3, 4, 5 and 3 more were${tail}`],
  ];
  for (const [pages, want] of cases) assert.equal(loweredNote(pages), want);
});

test('which pictures can go into a PDF, by what their bytes are', () => {
  const cases = [
    ['a.jpg', 10, 'jpeg', null],
    ['a.png', 10, 'png', null],
    ['photo.png', 10, 'jpeg', null],
    ['a.gif', 10, 'gif', 'a.gif is a GIF picture: only JPEG and PNG pictures can be added.'],
    ['a.webp', 10, 'webp', 'a.webp is a WebP picture: only JPEG and PNG pictures can be added.'],
    ['a.svg', 10, 'svg', 'a.svg is an SVG picture: only JPEG and PNG pictures can be added.'],
    ['a.jpg', 0, null, 'a.jpg is empty.'],
    ['a.heic', 10, null, 'a.heic is not a JPEG or PNG picture.'],
  ];
  for (const [name, size, kind, want] of cases) assert.equal(pictureProblem(name, size, kind), want, name);
});

test('pictures past 14,400 pixels on a side get pages scaled to fit, their shape kept, and the note names them', () => {
  const cases = [
    [1200, 800, [1200, 800, false]],
    [14400, 14400, [14400, 14400, false]],
    [65500, 65500, [14400, 14400, true]],
    [16000, 400, [14400, 360, true]],
    [300, 28800, [150, 14400, true]],
  ];
  for (const [w, h, want] of cases) {
    const { width, height, scaled } = picturePageSize(w, h);
    assert.deepEqual([width, height, scaled], want, `${w} x ${h}`);
  }
  const tail = 'larger than 14,400 pt on a side';
  assert.equal(scaledNote([]), '');
  assert.equal(scaledNote(['wide.jpg']), ` wide.jpg is ${tail}: its page was scaled down to fit.`);
  assert.equal(scaledNote(['a.jpg', 'b.png']), ` a.jpg and b.png are ${tail}: their pages were scaled down to fit.`);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pointerToCanvas, dragResult, formatSize } from '../../web/assets/kit.js';

// A canvas of 400 by 200 pixels shown at half size, 100 px from the left, 50 from the top.
const canvas = { width: 400, height: 200, getBoundingClientRect: () => ({ left: 100, top: 50, width: 200, height: 100 }) };

test('pointerToCanvas scales client positions to canvas pixels for mouse and touch events', () => {
  const cases = [
    ['mouse', { clientX: 150, clientY: 75 }, { x: 100, y: 50 }],
    ['touch move', { touches: [{ clientX: 300, clientY: 150 }], changedTouches: [] }, { x: 400, y: 200 }],
    // A touch end lists no touches any more; the lifted finger is in the changed ones.
    ['touch end', { touches: [], changedTouches: [{ clientX: 110, clientY: 60 }] }, { x: 20, y: 20 }],
  ];
  for (const [name, event, want] of cases) assert.deepEqual(pointerToCanvas(event, canvas), want, name);
});

test('dragResult keeps a moved box inside the canvas and a resized one at least 20 by 10', () => {
  const box = { x: 10, y: 10, w: 50, h: 30 };
  const cases = [
    ['move inside', 'move', 20, 5, { x: 30, y: 15, w: 50, h: 30 }],
    ['move past right and bottom', 'move', 500, 500, { x: 150, y: 70, w: 50, h: 30 }],
    ['move past left and top', 'move', -50, -50, { x: 0, y: 0, w: 50, h: 30 }],
    ['shrink below the minimum', 'resize', -100, -100, { x: 10, y: 10, w: 20, h: 10 }],
    ['grow past the canvas', 'resize', 300, 300, { x: 10, y: 10, w: 350, h: 330 }],
  ];
  for (const [name, mode, dx, dy, want] of cases) assert.deepEqual(dragResult(mode, box, dx, dy, 200, 100), want, name);
  // A box larger than the canvas sits at its origin.
  assert.deepEqual(dragResult('move', { x: 5, y: 5, w: 300, h: 300 }, 10, 10, 200, 100), { x: 0, y: 0, w: 300, h: 300 });
});

test('formatSize never names an undefined unit', () => {
  assert.equal(formatSize(1024 ** 4), '1024 GB');
  assert.equal(formatSize(3 * 1024 ** 5), '3145728 GB');
  assert.equal(formatSize(0.5), '0.5 B');
  assert.equal(formatSize(undefined), '0 B');
});

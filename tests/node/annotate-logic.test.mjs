import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  arrowHead,
  boxText,
  darkestColor,
  drawMark,
  nearestEntry,
  pickFont,
  sampleRegion,
  shapeMark,
  textEntries,
  textSize,
} from '../../web/assets/tools-annotate-logic.js';

// A 2D context that records what is drawn.
function recorder() {
  const calls = [];
  const ctx = { calls };
  for (const name of ['save', 'restore', 'beginPath', 'moveTo', 'lineTo', 'stroke', 'fill', 'closePath', 'fillRect', 'strokeRect', 'ellipse', 'fillText']) {
    ctx[name] = (...args) => calls.push([name, ...args.map((a) => (typeof a === 'number' ? +a.toFixed(3) : a))]);
  }
  return ctx;
}
const drawn = (mark) => {
  const ctx = recorder();
  drawMark(ctx, mark);
  return ctx.calls.map((c) => c[0]).filter((n) => n !== 'save' && n !== 'restore');
};

test('a click without movement: nothing freehand, zero-size shapes, an arrow head pointing right', () => {
  const p = { x: 100, y: 50 };
  const cases = [
    ['draw', null, null],
    ['hl', { type: 'hl', x: 100, y: 50, w: 0, h: 0 }, ['fillRect']],
    ['rect', { type: 'rect', x: 100, y: 50, w: 0, h: 0 }, ['strokeRect']],
    ['ellipse', { type: 'ellipse', x: 100, y: 50, w: 0, h: 0 }, ['beginPath', 'ellipse', 'stroke']],
    ['line', { type: 'line', x1: 100, y1: 50, x2: 100, y2: 50 }, ['beginPath', 'moveTo', 'lineTo', 'stroke']],
    ['arrow', { type: 'arrow', x1: 100, y1: 50, x2: 100, y2: 50 }, ['beginPath', 'moveTo', 'lineTo', 'stroke', 'beginPath', 'moveTo', 'lineTo', 'lineTo', 'closePath', 'fill']],
  ];
  for (const [tool, want, ops] of cases) {
    const m = shapeMark(tool, p, p, [p], '#111111', 3, { release: true });
    if (!want) {
      assert.equal(m, null, tool);
      continue;
    }
    assert.deepEqual(m, { ...want, col: '#111111', sz: 3 }, tool);
    assert.deepEqual(drawn(m), ops, tool);
  }
  // The zero-length arrow's head lies left of its tip: angle 0.
  const head = arrowHead({ x1: 100, y1: 50, x2: 100, y2: 50, sz: 3 });
  assert.ok(head.slice(1).every(([x]) => x < 100));
  assert.ok(head[1][1] > 50 && head[2][1] < 50);
  // A drag keeps the box's corner at the smaller coordinates and its sizes positive.
  assert.deepEqual(shapeMark('rect', { x: 50, y: 80 }, { x: 10, y: 20 }, [], '#000000', 2), {
    type: 'rect', x: 10, y: 20, w: 40, h: 60, col: '#000000', sz: 2,
  });
  // A freehand stroke with at least one move is kept while it is drawn and on release.
  assert.equal(shapeMark('draw', p, p, [p, { x: 101, y: 51 }], '#000000', 2, { release: true }).pts.length, 2);
});

test('arrow heads are max(14, 5 x size) long', () => {
  for (const [sz, len] of [[1, 14], [2, 14], [3, 15], [5, 25], [25, 125]]) {
    const [[tx, ty], a, b] = arrowHead({ x1: 0, y1: 0, x2: 200, y2: 100, sz });
    for (const [x, y] of [a, b]) assert.ok(Math.abs(Math.hypot(tx - x, ty - y) - len) < 1e-9, `size ${sz}`);
  }
});

test('fonts of "Match document" follow the family and the name', () => {
  const cases = [
    ['monospace', '', "'Courier New', Courier, monospace"],
    ['sans-serif', 'g_d0_f1 calibri', "Calibri, 'Segoe UI', sans-serif"],
    ['', 'Verdana', 'Verdana, Geneva, sans-serif'],
    ['', 'trebuchet ms', "'Trebuchet MS', sans-serif"],
    ['', 'georgia', "Georgia, 'Times New Roman', serif"],
    ['serif', '', "'Times New Roman', Times, serif"],
    ['sans-serif', '', 'Arial, Helvetica, sans-serif'],
    ['', '', 'Arial, Helvetica, sans-serif'],
  ];
  for (const [family, name, want] of cases) assert.equal(pickFont(family, name), want, `${family} ${name}`);
});

test('text entries lie where the preview shows the text; the nearest one wins, the first on a tie', () => {
  // A Letter page at 1.5: y flips about 792 pt.
  const vt = [1.5, 0, 0, -1.5, 0, 1188];
  const content = {
    styles: { f1: { fontFamily: 'sans-serif' }, f2: { fontFamily: 'serif' }, 'f3-Bold': { fontFamily: 'monospace' } },
    items: [
      { str: 'Page 1', transform: [24, 0, 0, 24, 72, 720], width: 70, height: 24, fontName: 'f1' },
      { str: '   ', transform: [12, 0, 0, 12, 72, 600], width: 10, height: 12, fontName: 'f1' },
      { str: 'Body', transform: [12, 0, 0, 12, 72, 660], width: 30, height: 12, fontName: 'f2' },
      { str: 'tiny', transform: [0, 0, 0, 0, 300, 100], width: 0, height: 10, fontName: 'f3-Bold' },
      { str: 'zero', transform: [0, 0, 0, 0, 300, 50], height: 0, fontName: 'f9' },
    ],
  };
  const e = textEntries(content, vt);
  assert.equal(e.length, 4, 'blank items are left out');
  assert.deepEqual(e[0], { l: 108, r: 213, tp: 72, bt: 108, fs: 36, font: 'Arial, Helvetica, sans-serif', bold: false, italic: false });
  assert.equal(e[1].font, "'Times New Roman', Times, serif");
  assert.deepEqual([e[2].fs, e[2].font, e[2].bold], [15, "'Courier New', Courier, monospace", true]);
  assert.equal(e[3].fs, 16);

  assert.equal(nearestEntry(e, 150, 90), e[0], 'inside the box');
  assert.equal(nearestEntry(e, 5000, -4000), e[0], 'no limit on the distance');
  const twins = [{ l: 0, r: 10, tp: 0, bt: 10 }, { l: 20, r: 30, tp: 0, bt: 10 }];
  assert.equal(nearestEntry(twins, 15, 5), twins[0], 'first on a tie');
  assert.equal(nearestEntry([], 1, 1), null);
});

test('colour sampling takes the darkest opaque pixel unless all are near white', () => {
  const px = (...rgba) => new Uint8ClampedArray(rgba);
  const cases = [
    [px(250, 250, 250, 255, 10, 20, 30, 255, 0, 0, 0, 100), '#0a141e'],
    [px(0, 0, 0, 127, 246, 246, 246, 255), null],
    [px(200, 0, 0, 255, 0, 0, 200, 255), '#0000c8'],
    [px(60, 60, 60, 255, 60, 60, 60, 255), '#3c3c3c'],
    [px(), null],
  ];
  for (const [data, want] of cases) assert.equal(darkestColor(data), want);
  assert.deepEqual(sampleRegion({ l: 10.5, r: 11, tp: -3, bt: 4 }, 100, 100), { x: 10, y: 0, w: 2, h: 7 });
  assert.deepEqual(sampleRegion({ l: 99, r: 140, tp: 90, bt: 130 }, 100, 100), { x: 99, y: 90, w: 1, h: 10 });
  assert.equal(sampleRegion({ l: 120, r: 140, tp: 10, bt: 20 }, 100, 100), null);
});

test('text sizes and box text', () => {
  for (const [value, want] of [['0', 20], ['', 20], ['abc', 20], ['12.5', 12.5], ['301', 301], ['-4', 20]]) {
    assert.equal(textSize(value, 20), want, value);
  }
  assert.equal(boxText('two\nlines\n'), 'two\nlines');
  assert.equal(boxText('kept\n\n'), 'kept\n');
  assert.equal(boxText('a\r\nb'), 'a\nb');
  assert.equal(boxText(undefined), '');
});

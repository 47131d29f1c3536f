import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  arrowHead,
  boxText,
  darkestColor,
  drawMark,
  inkBounds,
  markBounds,
  nearestEntry,
  pickFont,
  sampleRegion,
  shapeMark,
  splitAlpha,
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

test('the saved picture is cropped to the marks, a pixel of margin kept inside the page', () => {
  // A 6 × 4 picture with the given pixels inked.
  const picture = (inked) => {
    const rgba = new Uint8Array(6 * 4 * 4);
    for (const [x, y] of inked) rgba[(y * 6 + x) * 4 + 3] = 255;
    return rgba;
  };
  const cases = [
    ['nothing drawn', [], null],
    ['one pixel inside', [[2, 1]], { x: 1, y: 0, w: 3, h: 3 }],
    ['corners', [[0, 0], [5, 3]], { x: 0, y: 0, w: 6, h: 4 }],
    ['next to the edge', [[4, 2]], { x: 3, y: 1, w: 3, h: 3 }],
    ['two apart', [[1, 1], [4, 2]], { x: 0, y: 0, w: 6, h: 4 }],
  ];
  for (const [name, inked, want] of cases) assert.deepEqual(inkBounds(picture(inked), 6, 4), want, name);
  const faint = picture([]);
  faint[(0 * 6 + 3) * 4 + 3] = 1;
  assert.deepEqual(inkBounds(faint, 6, 4, 0), { x: 3, y: 0, w: 1, h: 1 }, 'no margin');
});

test('colour and alpha planes come apart; a transparent pixel takes the colour left of it', () => {
  const { rgb, alpha } = splitAlpha(Uint8Array.of(0, 0, 0, 0, 1, 2, 3, 4, 250, 251, 252, 0, 9, 9, 9, 255));
  assert.deepEqual([...rgb], [0, 0, 0, 1, 2, 3, 1, 2, 3, 9, 9, 9]);
  assert.deepEqual([...alpha], [0, 4, 0, 255]);
});

test('a mark\'s bounds hold its ink: half the line width and two pixels around its geometry', () => {
  const measure = (line) => ({ left: 1, right: line.length * 10, ascent: 0, descent: 18 });
  const cases = [
    ['stroke', { type: 'draw', pts: [{ x: 10, y: 20 }, { x: 30, y: 5 }], sz: 4 }, { x0: 6, y0: 1, x1: 34, y1: 24 }],
    ['highlight', { type: 'hl', x: 10, y: 10, w: 20, h: 5, sz: 9 }, { x0: 8, y0: 8, x1: 32, y1: 17 }],
    ['rectangle', { type: 'rect', x: 10, y: 10, w: 20, h: 5, sz: 2 }, { x0: 7, y0: 7, x1: 33, y1: 18 }],
    ['line', { type: 'line', x1: 50, y1: 10, x2: 10, y2: 10, sz: 2 }, { x0: 7, y0: 7, x1: 53, y1: 13 }],
    ['text of two lines', { type: 'text', x: 100, y: 50, fs: 20, txt: 'ab\nabcd' }, { x0: 97, y0: 48, x1: 142, y1: 94 }],
    ['unknown', { type: 'other' }, null],
  ];
  for (const [name, m, want] of cases) assert.deepEqual(markBounds(m, measure), want, name);
  // An arrow's head reaches behind its tip.
  const arrow = markBounds({ type: 'arrow', x1: 0, y1: 50, x2: 100, y2: 50, sz: 2 }, measure);
  assert.ok(arrow.y0 < 50 - 3 && arrow.y1 > 50 + 3 && arrow.x1 === 103, JSON.stringify(arrow));
});


// The editor view's arithmetic: fonts, colours, picture sizes, placement of
// runs and boxes on plain, turned and cropped pages, snapping, resizing and
// rotating.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CANVAS_PIXEL_BUDGET } from '../../web/assets/kit.js';
import {
  boxOriginFor,
  boxPlace,
  boxPlacement,
  dragMoved,
  marqueeMoved,
  pictureSignature,
  pictureSize,
  plainPlacement,
  pointerTurn,
  rectsOverlap,
  resizeBox,
  rotateForTurn,
  runHitBox,
  screenTurn,
  snapAxis,
  snapLines,
  toOverlay,
  toPdf,
  turnedBounds,
  viewScale,
} from '../../web/assets/editor/geometry.js';
import {
  EDITOR_FONTS,
  editorFontStack,
  hexToRgb,
  rgbToCss,
  rgbToHex,
  runCssFont,
  standardFontName,
} from '../../web/assets/editor/style.js';

const close = (a, b, eps = 1e-6, msg) => assert.ok(Math.abs(a - b) <= eps, `${msg ?? ''} ${a} ≉ ${b}`);
const TIMES = editorFontStack('times');
const HELV = editorFontStack('helv');
const COURIER = editorFontStack('courier');

test('a run font is guessed from its base name, in any case, anywhere in the name', () => {
  const cases = [
    ['ABCDEF+Times-Roman', TIMES, '400', 'normal'],
    ['Arial-BoldMT', HELV, '700', 'normal'],
    ['CourierNewPS-ItalicMT', COURIER, '400', 'italic'],
    ['Helvetica-Oblique', HELV, '400', 'italic'],
    ['MicrosoftSansSerif', TIMES, '400', 'normal'],
    ['GARAMOND-SEMIBOLD', TIMES, '700', 'normal'],
    ['DejaVuSansMono-BoldOblique', COURIER, '700', 'italic'],
    ['Roboto-Black', HELV, '700', 'normal'],
    [undefined, HELV, '400', 'normal'],
  ];
  for (const [baseFont, family, weight, style] of cases) {
    const run = baseFont === undefined ? { codec: null } : { codec: { baseFont } };
    assert.deepEqual(runCssFont(run), { family, weight, style }, String(baseFont));
  }
  assert.equal(editorFontStack('nope'), HELV);
  assert.deepEqual(EDITOR_FONTS.map((f) => f.label), ['Helvetica', 'Times', 'Courier']);
});

test('a box is drawn in one of the twelve standard fonts', () => {
  const cases = [
    ['helv', false, false, 'Helvetica'], ['helv', true, false, 'HelveticaBold'],
    ['helv', false, true, 'HelveticaOblique'], ['helv', true, true, 'HelveticaBoldOblique'],
    ['times', false, false, 'TimesRoman'], ['times', true, true, 'TimesRomanBoldItalic'],
    ['times', false, true, 'TimesRomanItalic'], ['courier', true, false, 'CourierBold'],
    ['courier', false, true, 'CourierOblique'], ['unknown', false, false, 'Helvetica'],
  ];
  for (const [family, bold, italic, name] of cases) assert.equal(standardFontName(family, bold, italic), name);
});

test('colours convert between records, CSS and hex, clamped and rounded', () => {
  assert.equal(rgbToCss({ r: 1, g: 0.5, b: 0 }), 'rgb(255,128,0)');
  assert.equal(rgbToCss({ r: 1.4, g: -0.2, b: NaN }), 'rgb(255,0,0)');
  assert.equal(rgbToHex({ r: 0.1, g: 0.11372, b: 0.16078 }), '#1a1d29');
  assert.deepEqual(hexToRgb('#ff0080'), { r: 1, g: 0, b: 128 / 255 });
  assert.equal(rgbToHex(hexToRgb('#4D96FF')), '#4d96ff');
});

test('the picture signature lists the hidden runs in numeric order', () => {
  assert.equal(pictureSignature(2, 150, new Set([12, 3, 7])), '2:150:3,7,12');
  assert.equal(pictureSignature(0, 100, new Set()), '0:100:');
});

test('pictures keep within the pixel budget and are stretched, never the view shrunk', () => {
  // A4 at 800 %: 10.67 would be about 57 million pixels.
  const a4 = pictureSize(595, 842, viewScale(800), 1);
  close(a4.renderScale, Math.sqrt(32e6 / 500990), 1e-9);
  close(a4.renderScale, 7.99, 0.005);
  assert.deepEqual([a4.pixelWidth, a4.pixelHeight], [4755, 6729]);
  assert.ok(a4.pixelWidth * a4.pixelHeight <= CANVAS_PIXEL_BUDGET);
  close(a4.cssWidth, 6346.7, 0.1);
  close(a4.cssHeight, 8981.3, 0.1);
  // At 400 % the cap starts from a device pixel ratio of 1.5.
  for (const [dpr, capped] of [[1, false], [1.25, false], [1.5, true], [2, true]]) {
    const p = pictureSize(595, 842, viewScale(400), dpr);
    assert.equal(p.renderScale < viewScale(400) * dpr, capped, `dpr ${dpr}`);
  }
  // A long strip is held to the longest side Chromium draws.
  const strip = pictureSize(14400, 100, viewScale(800), 1);
  assert.ok(strip.pixelWidth <= 32767 && strip.pixelWidth * strip.pixelHeight <= CANVAS_PIXEL_BUDGET);
  close(strip.cssWidth, 14400 * viewScale(800));
});

test('a one-character run at 12 pt has a 32 × 20 px hit box at 100 %', () => {
  const s = viewScale(100);
  const run = { text: 'x', size: 12, x: 100, y: 700, angle: 0 };
  const r = runHitBox(run, s, plainPlacement(612, 792));
  close(r.width, 32);
  close(r.height, 20);
  close(r.left, 100 * s);
  close(r.top, (792 - 700) * s - 0.82 * 12 * s);
  assert.equal(r.turn, 0);
  // A long run is as wide as its measured text where the reader knows the widths.
  const measured = { ...run, text: 'Hello world', sizeRaw: 12, metrics: { em: 5, spacing: 0, hScale: 1 } };
  close(runHitBox(measured, 1, plainPlacement(612, 792)).width, 60);
  close(runHitBox({ ...measured, metrics: null }, 1, plainPlacement(612, 792)).width, 11 * 12 * 0.52);
});

// pdf.js viewports at scale 1 (transform, width, height) for a US Letter media box.
const VIEWPORTS = {
  0: { transform: [1, 0, 0, -1, 0, 792], width: 612, height: 792, rotation: 0 },
  90: { transform: [0, 1, 1, 0, 0, 0], width: 792, height: 612, rotation: 90 },
  180: { transform: [-1, 0, 0, 1, 612, 0], width: 612, height: 792, rotation: 180 },
  270: { transform: [0, -1, -1, 0, 792, 612], width: 792, height: 612, rotation: 270 },
  // Crop box [100 50 400 600]: the shown page starts at its corner.
  crop: { transform: [1, 0, 0, -1, -100, 600], width: 300, height: 550, rotation: 0 },
};

test('a page known only from its boxes is placed as PDF.js shows it', () => {
  const letter = [0, 0, 612, 792];
  for (const [k, view, rotation] of [['0', letter, 0], ['90', letter, 90], ['180', letter, -180], ['270', letter, 270], ['crop', [100, 50, 400, 600], 0]]) {
    const p = boxPlacement(view, rotation);
    assert.deepEqual({ ...p, transform: p.transform.map((v) => v + 0) }, VIEWPORTS[k], k);
  }
  // Crop box [100 50 400 600] turned by 90, as PDF.js gave it.
  assert.deepEqual(boxPlacement([100, 50, 400, 600], 90).transform.map((v) => v + 0), [0, 1, 1, 0, -50, -100]);
});

test('points map to the overlay through the page placement and back', () => {
  const s = viewScale(150);
  const cases = [
    ['0', 100, 700, 100, 92],
    ['90', 100, 700, 700, 100],
    ['180', 100, 700, 512, 700],
    ['270', 100, 700, 92, 512],
    ['crop', 100, 600, 0, 0],
    ['crop', 250, 325, 150, 275],
  ];
  for (const [k, x, y, vx, vy] of cases) {
    const p = toOverlay(VIEWPORTS[k], s, x, y);
    close(p.x, vx * s, 1e-9, `${k} x`);
    close(p.y, vy * s, 1e-9, `${k} y`);
    const back = toPdf(VIEWPORTS[k], s, p.x, p.y);
    close(back.x, x, 1e-9);
    close(back.y, y, 1e-9);
  }
});

test('text turns on screen by the page turn less its own angle', () => {
  const cases = [
    [0, 0, 0], [90, 0, -90], [-30, 0, 30], [0, 90, 90], [90, 90, 0], [0, 270, -90], [180, 0, 180], [45, 180, 135],
  ];
  for (const [angle, rotation, turn] of cases) assert.equal(screenTurn(angle, rotation), turn, `${angle} on ${rotation}`);
});

test('a box turns about the start of its first baseline, where it is saved from', () => {
  const s = 2;
  const box = { x: 100, y: 500, size: 10, rotate: 30 };
  for (const k of ['0', '90', 'crop']) {
    const p = boxPlace(box, s, VIEWPORTS[k]);
    // The pivot, corner plus (0, pivotY), is the box's origin on the overlay.
    const o = toOverlay(VIEWPORTS[k], s, box.x, box.y);
    close(p.left, o.x);
    close(p.top + p.pivotY, o.y);
    const back = boxOriginFor(box, s, VIEWPORTS[k], p.left, p.top);
    close(back.x, 100);
    close(back.y, 500);
  }
  assert.equal(boxPlace(box, s, VIEWPORTS[0]).turn, -30);
  // A new box on a turned page is saved turned so that it reads upright there.
  assert.equal(screenTurn(rotateForTurn(0, 90), 90), 0);
});

test('rubber band and drag thresholds count the pointer travel across plus down', () => {
  const cases = [[4, 0, false], [2, 2, false], [3, 2, true], [-5, 0, true], [0, -4.5, true]];
  for (const [dx, dy, moved] of cases) assert.equal(marqueeMoved(dx, dy), moved, `${dx},${dy}`);
  for (const [dx, dy, moved] of [[1, 0, false], [0.5, -0.5, false], [1, 1, true], [-2, 0, true]]) {
    assert.equal(dragMoved(dx, dy), moved, `${dx},${dy}`);
  }
  const a = { left: 0, top: 0, width: 10, height: 10 };
  assert.equal(rectsOverlap(a, { left: 10, top: 0, width: 5, height: 5 }), false, 'touching edges');
  assert.equal(rectsOverlap(a, { left: 9.5, top: 9.5, width: 5, height: 5 }), true);
  assert.equal(rectsOverlap(a, { left: -5, top: 2, width: 5, height: 2 }), false, 'left of it');
});

test('resizing keeps size within 6–200 and width within 20–2000', () => {
  const cases = [
    // handle, start, dx, dy, layout width, expected
    ['se', { size: 18, width: null }, 10, 10, 80, { size: 26, width: null }],
    ['nw', { size: 18, width: null }, 10, 10, 80, { size: 10, width: null }],
    ['ne', { size: 18, width: 100 }, 10, -10, 80, { size: 26, width: (100 * 26) / 18 }],
    ['sw', { size: 18, width: 100 }, 10, -10, 80, { size: 10, width: (100 * 10) / 18 }],
    ['se', { size: 18, width: 100 }, -1000, -1000, 80, { size: 6, width: 100 / 3 }],
    ['se', { size: 18, width: 100 }, 5000, 5000, 80, { size: 200, width: 1111.111111111111 }],
    ['se', { size: 18, width: 1500 }, 5000, 0, 80, { size: 200, width: 2000 }],
    ['nw', { size: 40, width: 25 }, 500, 0, 80, { size: 6, width: 20 }],
    ['s', { size: 18, width: null }, 0, 10, 80, { size: 22, width: null }],
    ['n', { size: 18, width: null }, 0, 10, 80, { size: 14, width: null }],
    ['e', { size: 18, width: null }, 30, 99, 80, { size: 18, width: 110 }],
    ['e', { size: 18, width: 300 }, -5000, 0, 80, { size: 18, width: 20 }],
    ['w', { size: 18, width: null }, 30, 0, 80, { size: 18, width: 50 }],
    ['w', { size: 18, width: 1990 }, -30, 0, 80, { size: 18, width: 2000 }],
  ];
  for (const [handle, start, dx, dy, lw, want] of cases) {
    const got = resizeBox(handle, start, dx, dy, lw);
    close(got.size, want.size, 1e-9, `${handle} size`);
    if (want.width === null) assert.equal(got.width, null, `${handle} width`);
    else close(got.width, want.width, 1e-9, `${handle} width`);
  }
});

test('the rotation handle turns from straight up, snapping only closer than 4°', () => {
  const centre = { x: 200, y: 200 };
  // The pointer at `deg` counter-clockwise from straight up, 100 px away.
  const at = (deg) => {
    const r = ((deg + 90) * Math.PI) / 180;
    return { x: centre.x + 100 * Math.cos(r), y: centre.y - 100 * Math.sin(r) };
  };
  const cases = [
    [43.5, 45], [356.5, 0], [4, 4], [41, 41], [0, 0], [90, 90], [180, 180], [270, 270],
    [92.5, 90], [133.96, 135], [229.04, 229], [12.34, 12.3], [315, 315], [359.99, 0],
  ];
  for (const [deg, want] of cases) assert.equal(pointerTurn(centre, at(deg)), want, `${deg}°`);
  // On a page turned by 90, the saved rotation adds the page turn.
  assert.equal(rotateForTurn(45, 90), 135);
  assert.equal(rotateForTurn(300, 90), 30);
  assert.equal(rotateForTurn(359.96, 0), 0);
});

test('snap lines: page edges, centre, the 36 pt margins, then other elements', () => {
  const lines = snapLines(612, 792, 1, [{ left: 100, top: 50, width: 40, height: 10 }]);
  assert.deepEqual(lines.v, [0, 306, 612, 36, 576, 100, 140, 120]);
  assert.deepEqual(lines.h, [0, 396, 792, 36, 756, 50, 60, 55]);
  const s = viewScale(100);
  assert.deepEqual(snapLines(300, 550, s).v, [0, 150 * s, 300 * s, 36 * s, 264 * s]);
});

test('a dragged edge closer than 6 px jumps onto the line; a later candidate wins', () => {
  const margin = 48; // 36 pt at 100 %
  const lines = [0, 408, 816, margin, 768, 300];
  const cases = [
    // left, width, expected left, guides
    [margin + 5, 50, margin, [margin]],
    [margin - 5.9, 50, margin, [margin]],
    [margin + 6, 50, margin + 6, []],
    // Left edge near the margin and right edge near 300: the right edge wins, both guides show.
    [margin + 4, 250, 50, [margin, 300]],
    // Left near the margin, right near 768, centre near 408: the centre, tried last, wins.
    [margin + 2, 716, 50, [margin, 768, 408]],
  ];
  for (const [pos, size, want, guides] of cases) {
    const got = snapAxis(pos, size, lines);
    close(got.pos, want, 1e-9, `from ${pos}`);
    assert.deepEqual(got.guides, guides, `guides from ${pos}`);
  }
  // The first line in list order is the one taken.
  assert.deepEqual(snapAxis(10, 20, [12, 9]).pos, 12);
});

test('a turned element is met where it is shown', () => {
  const r = { left: 100, top: 50, width: 80, height: 20 };
  assert.equal(turnedBounds(r, 0, 0, 14), r);
  const q = turnedBounds(r, 90, 0, 14);
  // A quarter turn clockwise about (100, 64): it hangs down from there, its top now to the right.
  for (const [k, v] of Object.entries({ left: 94, top: 64, width: 20, height: 80 })) close(q[k], v, 1e-9, k);
  const h = turnedBounds({ left: 0, top: 0, width: 10, height: 10 }, 45, 0, 0);
  close(h.width, Math.SQRT2 * 10, 1e-9);
  close(h.left, -Math.SQRT1_2 * 10, 1e-9);
});

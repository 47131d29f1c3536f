import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PDFDocument, degrees } from 'pdf-lib';
import { pdfjsOpen } from './lib/verify-pdf.mjs';
import {
  boxOnOtherPage,
  boxToPdfRect,
  pdfRectToBox,
  placePicture,
  toPdfPoint,
  toPreviewPoint,
} from '../../web/assets/page-placement.js';

const LETTER = [612, 792];
const A4 = [595, 842];

// One document whose pages carry the geometry under test; the viewports
// come from pdf.js itself, as the tools' previews do.
const PAGES = {
  letter: { size: LETTER },
  a4: { size: A4 },
  rot90: { size: A4, rotate: 90 },
  rot180: { size: A4, rotate: 180 },
  rot270: { size: A4, rotate: 270 },
  crop: { size: A4, crop: [100, 300, 400, 400] },
  cropRot90: { size: A4, crop: [100, 300, 400, 200], rotate: 90 },
  // A crop box reaching past the media box: pdf.js shows their intersection.
  cropWide: { size: A4, crop: [-50, -50, 750, 1000] },
  offsetMedia: { size: LETTER, media: [100, 200, 612, 792] },
  offsetRot270: { size: LETTER, media: [-306, -396, 612, 792], rotate: 270 },
};
const NAMES = Object.keys(PAGES);

async function viewports(scale) {
  const doc = await PDFDocument.create();
  for (const name of NAMES) {
    const { size, rotate, crop, media } = PAGES[name];
    const page = doc.addPage(size);
    if (media) page.setMediaBox(...media);
    if (crop) page.setCropBox(...crop);
    if (rotate) page.setRotation(degrees(rotate));
  }
  const pdf = await pdfjsOpen(await doc.save());
  try {
    const out = {};
    for (let i = 0; i < NAMES.length; i++) out[NAMES[i]] = (await pdf.getPage(i + 1)).getViewport({ scale });
    return out;
  } finally {
    await pdf.destroy();
  }
}

const near = (actual, want, label, digits = 2) => {
  for (const k of Object.keys(want)) {
    assert.ok(Math.abs(actual[k] - want[k]) < 0.5 * 10 ** -digits, `${label}: ${k} = ${actual[k]}, want ${want[k]}`);
  }
};

// Where pdf-lib's drawImage puts the picture's unit square (translate,
// rotate, scale), seen through the preview: each corner as a preview pixel.
function pictureCorners(vp, p) {
  const r = (p.rotate * Math.PI) / 180;
  const at = (u, v) => {
    const x = p.x + u * p.width * Math.cos(r) - v * p.height * Math.sin(r);
    const y = p.y + u * p.width * Math.sin(r) + v * p.height * Math.cos(r);
    return toPreviewPoint(vp, x, y);
  };
  return { lowerLeft: at(0, 0), lowerRight: at(1, 0), upperLeft: at(0, 1) };
}

function assertUprightInBox(vp, box, p, label) {
  const c = pictureCorners(vp, p);
  near(c.lowerLeft, { x: box.x, y: box.y + box.h }, `${label} lower left`, 6);
  near(c.lowerRight, { x: box.x + box.w, y: box.y + box.h }, `${label} lower right`, 6);
  near(c.upperLeft, { x: box.x, y: box.y }, `${label} upper left`, 6);
}

test('boxes map to the page where the preview shows them, upright, on every page geometry', async () => {
  const vp14 = await viewports(1.4);
  const vp15 = await viewports(1.5);
  const vp1 = await viewports(1);
  const signBox = { x: 338.4, y: 1015.8, w: 180, h: 53 };
  const box = { x: 100, y: 50, w: 200, h: 100 };
  // page, viewports, preview box, expected picture placement, expected user-space rectangle
  const cases = [
    ['letter', vp14, signBox, { x: 241.71, y: 28.57, width: 128.57, height: 37.86, rotate: 0 }],
    ['offsetMedia', vp14, signBox, { x: 341.71, y: 228.57, width: 128.57, height: 37.86, rotate: 0 }],
    ['letter', vp15, { x: 150, y: 300, w: 300, h: 60 }, null, { x: 100, y: 552, width: 200, height: 40 }],
    ['rot90', vp1, box, { x: 150, y: 100, width: 200, height: 100, rotate: 90 }, { x: 50, y: 100, width: 100, height: 200 }],
    ['rot180', vp1, box, { x: 495, y: 150, width: 200, height: 100, rotate: 180 }, { x: 295, y: 50, width: 200, height: 100 }],
    ['rot270', vp1, box, { x: 445, y: 742, width: 200, height: 100, rotate: 270 }, { x: 445, y: 542, width: 100, height: 200 }],
    ['crop', vp15, { x: 150, y: 300, w: 300, h: 60 }, null, { x: 200, y: 460, width: 200, height: 40 }],
    ['crop', vp15, { x: 0, y: 0, w: 600, h: 600 }, { x: 100, y: 300, width: 400, height: 400, rotate: 0 }],
    ['cropWide', vp15, { x: 0, y: 0, w: 892.5, h: 1263 }, null, { x: 0, y: 0, width: 595, height: 842 }],
    ['cropRot90', vp1, { x: 0, y: 0, w: 200, h: 400 }, { x: 500, y: 300, width: 200, height: 400, rotate: 90 }, { x: 100, y: 300, width: 400, height: 200 }],
    ['offsetRot270', vp15, box, null, null],
  ];
  for (const [name, vps, b, picture, rect] of cases) {
    const vp = vps[name];
    const p = placePicture(vp, b);
    if (picture) near(p, picture, `${name} picture`);
    if (rect) near(boxToPdfRect(vp, b), rect, `${name} rectangle`);
    assertUprightInBox(vp, b, p, name);
    // And back: the rectangle a box covers is that box again.
    near(pdfRectToBox(vp, boxToPdfRect(vp, b)), b, `${name} round trip`, 6);
  }
  assert.deepEqual([vp14.letter.width, vp14.letter.height].map((v) => +v.toFixed(2)), [856.8, 1108.8]);
  assert.deepEqual([vp1.rot90.width, vp1.rot90.height], [842, 595]);
  near(toPdfPoint(vp1.rot90, 0, 0), { x: 0, y: 0 }, 'rotated origin');
});

test('"All pages" keeps the box at the same place relative to each page as shown', async () => {
  const vp = await viewports(1.4);
  const signBox = { x: 338.4, y: 1015.8, w: 180, h: 53 };
  // Letter to A4 keeps the relative rule of the numbers users know.
  near(placePicture(vp.a4, boxOnOtherPage(signBox, vp.letter, vp.a4)), {
    x: 235,
    y: 30.38,
    width: 125,
    height: 40.25,
    rotate: 0,
  }, 'A4');
  // Onto a turned or cropped page it lands at the same spot as seen, upright.
  for (const name of ['rot90', 'rot180', 'rot270', 'crop', 'offsetRot270']) {
    const b = boxOnOtherPage(signBox, vp.letter, vp[name]);
    near(
      { fx: b.x / vp[name].width, fy: b.y / vp[name].height },
      { fx: signBox.x / vp.letter.width, fy: signBox.y / vp.letter.height },
      name,
      9,
    );
    assertUprightInBox(vp[name], b, placePicture(vp[name], b), name);
  }
  // A page of the same shape gets the box unchanged.
  assert.deepEqual(boxOnOtherPage(signBox, vp.letter, vp.letter), signBox);
});

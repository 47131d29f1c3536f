import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import * as PDFLib from 'pdf-lib';
import { drawUprightImage, imageKind, imageSize, jpegOrientation, orientedSize } from '../../web/assets/kit.js';
import { placePicture } from '../../web/assets/page-placement.js';
import { assertSoundPdf, pdfjsOpen, renderColor, tempDir } from './lib/verify-pdf.mjs';
import { exifOrientationSegment } from '../fixtures/make-fixtures.mjs';

globalThis.PDFLib = PDFLib;
const dir = tempDir('quillary-images-');
const bytes = (...parts) => new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? [...Buffer.from(p, 'latin1')] : p)));

// An 80 x 40 picture of four quadrants: red, lime over blue, yellow.
function quadrantJpeg() {
  const file = join(dir, 'quadrants.jpg');
  execFileSync('convert', [
    '-size', '40x20', 'xc:red', 'xc:lime', '+append',
    '(', '-size', '40x20', 'xc:blue', 'xc:yellow', '+append', ')', '-append',
    '-strip', '-quality', '95', file,
  ]);
  return new Uint8Array(readFileSync(file));
}

const exifSegment = (o, opts) => exifOrientationSegment(o, { little: true, ...opts });
const withSegments = (jpeg, ...segments) => new Uint8Array([0xff, 0xd8, ...segments.flat(), ...jpeg.subarray(2)]);

test('imageKind tells pictures apart by their bytes', () => {
  const cases = [
    [bytes([0x89], 'PNG\r\n\x1a\n', [0, 0, 0, 13]), 'png'],
    [bytes([0xff, 0xd8, 0xff, 0xe0]), 'jpeg'],
    [bytes('GIF89a', [1, 0, 1, 0]), 'gif'],
    [bytes('GIF87a', [1, 0, 1, 0]), 'gif'],
    [bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8 '), 'webp'],
    [bytes('BM', new Array(30).fill(0)), 'bmp'],
    [bytes('<svg xmlns="http://www.w3.org/2000/svg"/>'), 'svg'],
    [bytes([0xef, 0xbb, 0xbf], '  <?xml version="1.0"?>\n<!-- logo -->\n<svg width="10">'), 'svg'],
    [bytes('RIFF', [0, 0, 0, 0], 'WAVEfmt '), null],
    [bytes('%PDF-1.7\n'), null],
    [bytes('Just some notes about <svg> files.'), null],
    [bytes('BM'), null],
    [bytes([0x89, 0x50]), null],
    [new Uint8Array(0), null],
  ];
  for (const [b, want] of cases) assert.equal(imageKind(b), want, Buffer.from(b.subarray(0, 12)).toString('latin1'));
  assert.equal(imageKind(quadrantJpeg().buffer), 'jpeg', 'an ArrayBuffer works as well');
});

test('imageSize reads the stored size from PNG and JPEG headers', () => {
  const png = join(dir, 'wide.png');
  execFileSync('convert', ['-size', '300x70', 'xc:none', png]);
  const progressive = join(dir, 'progressive.jpg');
  execFileSync('convert', ['-size', '33x17', 'xc:red', '-interlace', 'JPEG', progressive]);
  const jpeg = quadrantJpeg();
  const cases = [
    ['PNG', new Uint8Array(readFileSync(png)), { width: 300, height: 70 }],
    ['JPEG with EXIF first', withSegments(jpeg, exifSegment(6)), { width: 80, height: 40 }],
    ['progressive JPEG', new Uint8Array(readFileSync(progressive)), { width: 33, height: 17 }],
    ['JPEG cut before its frame', jpeg.subarray(0, 30), null],
    ['PNG cut in its header', new Uint8Array(readFileSync(png)).subarray(0, 20), null],
    ['GIF', bytes('GIF89a', [1, 0, 1, 0]), null],
  ];
  for (const [name, b, want] of cases) assert.deepEqual(imageSize(b), want, name);
});

test('jpegOrientation reads the EXIF tag in either byte order, and 1 for anything unsound', () => {
  const jpeg = quadrantJpeg();
  for (let o = 1; o <= 8; o++) {
    assert.equal(jpegOrientation(withSegments(jpeg, exifSegment(o))), o, `little-endian ${o}`);
    assert.equal(jpegOrientation(withSegments(jpeg, exifSegment(o, { little: false }))), o, `big-endian ${o}`);
  }
  // An outside reader sees the same tag in the fixture.
  const six = join(dir, 'six.jpg');
  execFileSync('sh', ['-c', `cat > ${six}`], { input: withSegments(jpeg, exifSegment(6, { little: false })) });
  assert.equal(execFileSync('identify', ['-format', '%[orientation]', six], { encoding: 'utf8' }), 'RightTop');

  const xmp = [0xff, 0xe1, 0, 12, ...Buffer.from('http://ns.a', 'latin1').subarray(0, 10)];
  const cut = exifSegment(6).slice(0, 24); // the IFD promises an entry that is not there
  cut[2] = 0;
  cut[3] = cut.length - 2;
  const cases = [
    ['no EXIF', jpeg, 1],
    ['XMP first', withSegments(jpeg, xmp, exifSegment(8)), 8],
    ['LONG value', withSegments(jpeg, exifSegment(3, { type: 4 })), 3],
    ['out of range', withSegments(jpeg, exifSegment(9)), 1],
    ['cut IFD', withSegments(jpeg, cut), 1],
    ['segment past the end', new Uint8Array([0xff, 0xd8, 0xff, 0xe1, 0x40, 0, 0x45]), 1],
    ['not a JPEG', bytes([0x89], 'PNG\r\n\x1a\n'), 1],
    ['empty', new Uint8Array(0), 1],
  ];
  for (const [name, b, want] of cases) assert.equal(jpegOrientation(b), want, name);
  assert.deepEqual(orientedSize(80, 40, 6), { width: 40, height: 80 });
  assert.deepEqual(orientedSize(80, 40, 3), { width: 80, height: 40 });
});

// The quadrants as seen once the picture is upright, top left, top right,
// bottom left, bottom right.
const R = 'red';
const G = 'lime';
const B = 'blue';
const Y = 'yellow';
const UPRIGHT = {
  1: [R, G, B, Y],
  2: [G, R, Y, B],
  3: [Y, B, G, R],
  4: [B, Y, R, G],
  5: [R, B, G, Y],
  6: [B, R, Y, G],
  7: [Y, G, B, R],
  8: [G, Y, R, B],
};
const COLOURS = { red: [255, 0, 0], lime: [0, 255, 0], blue: [0, 0, 255], yellow: [255, 255, 0] };

function colourAt(img, x, y) {
  const i = (Math.round(y) * img.width + Math.round(x)) * 3;
  const px = [img.data[i], img.data[i + 1], img.data[i + 2]];
  let best = null;
  let bestD = Infinity;
  for (const [name, c] of Object.entries(COLOURS)) {
    const d = c.reduce((s, v, k) => s + (v - px[k]) ** 2, 0);
    if (d < bestD) [best, bestD] = [name, d];
  }
  return bestD < 90 ** 2 ? best : `rgb(${px})`;
}

test('a JPEG is drawn upright for every EXIF orientation, on a plain and a turned page', async () => {
  const jpeg = quadrantJpeg();
  for (const rotate of [0, 90, 270]) {
    const doc = await PDFLib.PDFDocument.create();
    const pdfPages = [];
    for (let o = 1; o <= 8; o++) {
      const page = doc.addPage([300, 200]);
      if (rotate) page.setRotation(PDFLib.degrees(rotate));
      pdfPages.push(page);
    }
    const pdf = await pdfjsOpen(await doc.save());
    const boxes = [];
    for (let o = 1; o <= 8; o++) {
      const vp = (await pdf.getPage(o)).getViewport({ scale: 1 });
      const image = await doc.embedJpg(withSegments(jpeg, exifSegment(o)));
      const shown = orientedSize(image.width, image.height, o);
      const box = { x: 30, y: 20, w: shown.width * 1.5, h: shown.height * 1.5 };
      boxes.push(box);
      drawUprightImage(pdfPages[o - 1], image, placePicture(vp, box), o);
    }
    await pdf.destroy();
    const out = await doc.save();
    assertSoundPdf(out);
    for (let o = 1; o <= 8; o++) {
      const img = renderColor(out, o);
      const b = boxes[o - 1];
      const at = (fx, fy) => colourAt(img, b.x + fx * b.w, b.y + fy * b.h);
      assert.deepEqual([at(0.25, 0.25), at(0.75, 0.25), at(0.25, 0.75), at(0.75, 0.75)], UPRIGHT[o], `orientation ${o}, page turned ${rotate}`);
      assert.equal(colourAt(img, b.x - 4, b.y + b.h / 2).startsWith('rgb(255,255,255'), true, 'nothing left of the box');
    }
  }
});

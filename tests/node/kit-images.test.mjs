import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import * as PDFLib from 'pdf-lib';
import { inflateSync } from 'node:zlib';
import {
  drawUprightImage,
  embedPicture,
  imageKind,
  imageSize,
  jpegOrientation,
  MAX_PICTURE_PIXELS,
  orientedSize,
  pictureSizeProblem,
  pointsText,
} from '../../web/assets/kit.js';
import { placePicture } from '../../web/assets/page-placement.js';
import { assertSoundPdf, pdfjsOpen, renderColor, tempDir } from './lib/verify-pdf.mjs';
import { blackPng, exifOrientationSegment } from '../fixtures/make-fixtures.mjs';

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

test('a picture is measured by its header against one limit, and refused in a sentence naming it', () => {
  // The fixtures' black PNGs: headers that promise gigabytes of pixels in a few MB.
  const headers = [
    [blackPng(20000, 20000), { width: 20000, height: 20000 }],
    [blackPng(40000, 40000, { colour: 0, depth: 1 }), { width: 40000, height: 40000 }],
    [blackPng(7071, 7071, { colour: 0, depth: 1 }), { width: 7071, height: 7071 }],
  ];
  for (const [png, size] of headers) assert.deepEqual(imageSize(png), size);
  const most = `the most is ${MAX_PICTURE_PIXELS.toLocaleString('en')} pixels.`;
  const cases = [
    ['wide.png', { width: 20000, height: 20000 }, 'place', `wide.png is too large to place: 20,000 × 20,000 pixels; ${most}`],
    ['scan.jpg', { width: 65500, height: 800 }, 'add to a PDF', `scan.jpg is too large to add to a PDF: 65,500 × 800 pixels; ${most}`],
    ['tall.png', { width: 1, height: MAX_PICTURE_PIXELS + 1 }, 'place', /^tall\.png is too large to place: 1 × 50,000,001 pixels;/],
    ['edge.png', { width: 1, height: MAX_PICTURE_PIXELS }, 'place', null],
    ['at.png', { width: 7071, height: 7071 }, 'place', null],
    ['past.png', { width: 7072, height: 7072 }, 'place', /^past\.png is too large to place: 7,072 × 7,072 pixels;/],
    ['photo.jpg', { width: 8000, height: 6000 }, 'add to a PDF', null],
    ['none.png', null, 'place', null],
  ];
  for (const [name, size, use, want] of cases) {
    const got = pictureSizeProblem(name, size, use);
    if (want instanceof RegExp) assert.match(got, want, name);
    else assert.equal(got, want, name);
  }
});

test('page sizes in sentences are whole points, however large', () => {
  const cases = [
    [[612, 792], '612 × 792 pt'],
    [[595.28, 841.89], '595 × 842 pt'],
    [[24000, 300], '24000 × 300 pt'],
    [[1.0000000000000001e29, 1e38], '100000000000000010000000000000 × 100000000000000000000000000000000000000 pt'],
    [[-0.3, 0.4], '0 × 0 pt'],
  ];
  for (const [[w, h], want] of cases) assert.equal(pointsText(w, h), want);
});

// The image XObjects of a saved document: [{ dict entries, inflated pixels }].
async function imageObjects(bytes) {
  const doc = await PDFLib.PDFDocument.load(bytes);
  const { PDFName, PDFRawStream } = PDFLib;
  const out = [];
  for (const [, obj] of doc.context.enumerateIndirectObjects()) {
    if (!(obj instanceof PDFRawStream) || obj.dict.get(PDFName.of('Subtype'))?.toString() !== '/Image') continue;
    const keys = ['Width', 'Height', 'BitsPerComponent', 'ColorSpace', 'Decode', 'Filter'];
    const entries = Object.fromEntries(keys.map((k) => [k, obj.dict.get(PDFName.of(k))?.toString()]));
    entries.SMask = obj.dict.has(PDFName.of('SMask'));
    out.push({ ...entries, pixels: inflateSync(obj.contents) });
  }
  return out.sort((a, b) => String(a.ColorSpace).localeCompare(String(b.ColorSpace)));
}

test("embedPicture writes a PNG as pdf-lib's own embedder does, alpha and grey included", async () => {
  const alpha = join(dir, 'alpha.png');
  execFileSync('convert', ['-size', '40x30', 'xc:none', '-fill', 'rgba(0,128,0,0.5)', '-draw', 'circle 20,15 20,4', `png32:${alpha}`]);
  const grey = join(dir, 'grey.png');
  execFileSync('convert', ['-size', '33x17', 'gradient:white-black', '-depth', '8', `png8:${grey}`]);
  const pictures = [
    ['with alpha', new Uint8Array(readFileSync(alpha))],
    ['palette grey', new Uint8Array(readFileSync(grey))],
    ['1-bit black', new Uint8Array(blackPng(301, 77, { colour: 0, depth: 1 }))],
  ];
  for (const [name, png] of pictures) {
    const ours = await PDFLib.PDFDocument.create();
    const image = await embedPicture(ours, png, 'png');
    assert.deepEqual([image.width, image.height], [imageSize(png).width, imageSize(png).height], name);
    drawUprightImage(ours.addPage([100, 100]), image, { x: 0, y: 0, width: 100, height: 100 });
    const theirs = await PDFLib.PDFDocument.create();
    theirs.addPage([100, 100]).drawImage(await theirs.embedPng(png), { x: 0, y: 0, width: 100, height: 100 });
    const a = await ours.save();
    assertSoundPdf(a);
    assert.deepEqual(await imageObjects(a), await imageObjects(await theirs.save()), name);
  }
  // A JPEG goes in as its own bytes.
  const jpeg = quadrantJpeg();
  const doc = await PDFLib.PDFDocument.create();
  const image = await embedPicture(doc, jpeg, 'jpeg');
  assert.deepEqual([image.width, image.height], [80, 40]);
  drawUprightImage(doc.addPage([80, 40]), image, { x: 0, y: 0, width: 80, height: 40 });
  assert.ok(Buffer.from(await doc.save({ useObjectStreams: false })).indexOf(Buffer.from(jpeg.subarray(0, 200))) > 0);
});

// Pure rules of the placement tools (sign, insert image): no DOM and no PDF
// library, so Node tests reach them directly.
import { boxOnOtherPage, placePicture } from './page-placement.js';

export const SIGN_SCALE = 1.4;
export const INSERT_SCALE = 1.4;
export const SIGN_NAME = 'signed.pdf';
export const INSERT_NAME = 'image-added.pdf';
export const PAD_WIDTH = 540;
export const PAD_HEIGHT = 160;

// Per tool: the box before the first page view, its width once a picture is
// chosen, the smallest size a resize leaves, and where a page's first view
// puts the box (cw, ch: the preview's size in pixels).
export const PLACEMENT = {
  sign: {
    box: { x: 60, y: 60, w: 180, h: 70 },
    width: 180,
    min: { w: 30, h: 15 },
    firstView: (box, cw, ch) => ({ x: cw / 2 - box.w / 2, y: ch - box.h - 40 }),
  },
  insertimg: {
    box: { x: 80, y: 80, w: 200, h: 100 },
    width: 200,
    min: { w: 20, h: 10 },
    firstView: (box, cw, ch) => ({ x: cw / 2 - box.w / 2, y: ch / 2 - box.h / 2 }),
  },
};

// The box's height for a picture shown at `width` pixels wide, keeping the
// picture's aspect as it is displayed.
export const boxHeightFor = (width, shown) => Math.round((shown.height / shown.width) * width);

// The pages (from 1) that "Apply to" names. Sign says `current`, insert image `cur`.
export function targetPages(apply, current, count) {
  if (count < 1) return [];
  if (apply === 'all') return Array.from({ length: count }, (_, i) => i + 1);
  if (apply === 'first') return [1];
  if (apply === 'last') return [count];
  return [Math.min(Math.max(1, current), count)];
}

const KIND_NAMES = { gif: 'a GIF', webp: 'a WebP', svg: 'an SVG', bmp: 'a BMP' };

// Why a chosen file cannot be placed, or null for a PNG or JPEG picture.
export function pictureRefusal(kind) {
  if (kind === 'png' || kind === 'jpeg') return null;
  if (KIND_NAMES[kind]) return `This picture is ${KIND_NAMES[kind]} image: choose a PNG or JPEG picture.`;
  return 'This file is not a PNG or JPEG picture.';
}

export const PAD_EMPTY = 'Draw your signature first.';
export const NO_SIGNATURE = 'Create a signature first.';
export const NO_PDF = 'Upload a PDF first.';
export const INSERT_MISSING = 'Upload both an image and a PDF first.';

export const signedText = (k) => `Done! Signature placed on ${k} page(s). PDF downloaded.`;

// Whether a picture's RGBA pixels hold anything visible.
export function hasInk(rgba) {
  for (let i = 3; i < rgba.length; i += 4) if (rgba[i] !== 0) return true;
  return false;
}

// Where the picture goes on each target page: the box as placed over the
// reference page's preview, at the same place relative to each page as
// shown. `reference` and each target are pdf.js viewports at the preview scale.
export const placementsFor = (box, reference, targets) =>
  targets.map((viewport) => placePicture(viewport, boxOnOtherPage(box, reference, viewport)));

// Box's style as CSS pixel values.
export const boxStyle = (box) => ({ left: `${box.x}px`, top: `${box.y}px`, width: `${box.w}px`, height: `${box.h}px` });

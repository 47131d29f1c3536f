// Pure rules of compress, PDF to JPG and JPG to PDF: levels, names, the
// status texts and which pictures can go into a PDF. No DOM and no PDF
// library, so Node tests reach them.
import { formatSize, listed, loweredNote } from './kit.js';

export const COMPRESS_NAME = 'compressed.pdf';
export const SINGLE_JPG_NAME = 'page-1.jpg';
export const JPG_ZIP_NAME = 'pdf-images.zip';
export const IMAGES_PDF_NAME = 'images.pdf';
export const JPG_QUALITY = 0.92;

export const jpgEntryName = (i) => `page-${i}.jpg`;

export const COMPRESS_LEVELS = [
  { value: '1.5|0.85', caption: 'Low' },
  { value: '1.1|0.7', caption: 'Medium', selected: true },
  { value: '0.8|0.5', caption: 'High' },
];

export const JPG_QUALITIES = [
  { value: '1', caption: 'Standard' },
  { value: '2', caption: 'High', selected: true },
  { value: '3', caption: 'Very High' },
];

// "scale|quality" as numbers.
export function parseLevel(value) {
  const [scale, quality] = String(value).split('|').map(Number);
  return { scale, quality };
}

// Whole percent smaller, halves upward; a larger result is 0.
export const smallerPercent = (oldSize, newSize) => Math.max(0, Math.round((1 - newSize / oldSize) * 100));

export const compressSummary = (oldSize, newSize) =>
  `Done! ${formatSize(oldSize)} → ${formatSize(newSize)} (~${smallerPercent(oldSize, newSize)}% smaller)`;

// A result that is not smaller is never handed over: this says why nothing came.
export const alreadyCompact = (oldSize, newSize) =>
  `This PDF is already compact: as pictures it would grow from ${formatSize(oldSize)} to ${formatSize(newSize)}, so nothing was saved.`;

// Whether a compressed result is worth handing over.
export const compressHelps = (oldSize, newSize) => newSize < oldSize;

export const OPENING = 'Opening the PDF...';
export const compressProgress = (n, count) => `Compressing... page ${n} of ${count}`;
export const convertProgress = (n, count) => `Converting... page ${n} of ${count}`;
export const createProgress = (n, count) => `Creating... picture ${n} of ${count}`;

// The note on pages drawn below the chosen scale is the kit's, shared with the previews.
export { loweredNote };

// The largest page side viewers are expected to show, in points.
export const MAX_PAGE_SIDE = 14400;

// The page for a picture of width by height pixels: one point per pixel, or,
// past the largest page side, scaled down to it with the picture's shape.
export function picturePageSize(width, height) {
  const longest = Math.max(width, height);
  if (longest <= MAX_PAGE_SIDE) return { width, height, scaled: false };
  const s = MAX_PAGE_SIDE / longest;
  return { width: width * s, height: height * s, scaled: true };
}

// The status line's addition for pictures whose pages were scaled down.
export function scaledNote(names) {
  if (!names.length) return '';
  const why = `larger than ${MAX_PAGE_SIDE.toLocaleString('en')} pt on a side`;
  if (names.length === 1) return ` ${names[0]} is ${why}: its page was scaled down to fit.`;
  return ` ${listed(names)} are ${why}: their pages were scaled down to fit.`;
}

// A picture the browser could not decode (damaged data, or past its limits).
export const undecodableText = (name) => `${name} could not be opened as a picture: it is damaged or too large for this browser.`;

const KIND_NAMES = { gif: 'a GIF', webp: 'a WebP', svg: 'an SVG', bmp: 'a BMP' };

// Why a picture cannot go into the PDF, as a sentence, or null when it can:
// `kind` is what its bytes are (never what its name says).
export function pictureProblem(name, size, kind) {
  if (!size) return `${name} is empty.`;
  if (kind === 'jpeg' || kind === 'png') return null;
  if (KIND_NAMES[kind]) return `${name} is ${KIND_NAMES[kind]} picture: only JPEG and PNG pictures can be added.`;
  return `${name} is not a JPEG or PNG picture.`;
}

// The list takes every file whose type says it is a picture.
export const isImageFile = (file) => String(file?.type ?? '').startsWith('image/');

// Pure rules of the page-assembly tools (merge, split, organize): no DOM and
// no PDF library, so Node tests reach them directly.

export const MERGE_NAME = 'merged.pdf';
export const SPLIT_ZIP_NAME = 'split-pages.zip';
export const ORGANIZE_NAME = 'organized.pdf';

export const splitRangeName = (from, to) => `split-${from}-${to}.pdf`;
export const splitEntryName = (i) => `page-${i}.pdf`;

// The status lines of a long copy: "Merging... file 1 of 2, page 5 of 90".
export const mergeProgress = (f, files, k, count) =>
  `Merging... file ${f} of ${files}${k ? `, page ${k} of ${count}` : ''}`;
export const pageProgress = (verb, k, count) => `${verb}... page ${k} of ${count}`;

// The merge list takes PDFs by name only, in any letter case.
export const isPdfName = (name) => String(name ?? '').toLowerCase().endsWith('.pdf');

// A number field's value as a whole page number: empty reads as 0, and a
// fraction is rounded so it never reaches the copy as a page index.
export function fieldPageNumber(value) {
  const text = String(value ?? '').trim();
  if (text === '') return 0;
  const n = Number(text);
  return Number.isFinite(n) ? Math.round(n) : 0;
}

// Range mode of split: From is at least 1, To at most n.
export function clampRange(fromValue, toValue, n) {
  const from = Math.max(1, fieldPageNumber(fromValue));
  const to = Math.min(n, fieldPageNumber(toValue));
  return { from, to };
}

// Page indices (from 0) of pages from..to (from 1, inclusive); none when
// from exceeds to.
export function rangeIndices(from, to) {
  const out = [];
  for (let p = from; p <= to; p++) out.push(p - 1);
  return out;
}

// One quarter turn clockwise.
export const turnQuarter = (rot) => (rot + 90) % 360;

// A page's own /Rotate plus the user's turns, as 0, 90, 180 or 270 for any
// multiple of 90 (negative and over-full angles included).
export const combinedRotation = (current, added) => ((((current + added) % 360) + 360) % 360);

// Takes the item at `from` out and inserts it at `to`, so it ends at `to`.
// Positions that name no item leave the list as it is.
export function moveItem(list, from, to) {
  const ok = (i) => Number.isInteger(i) && i >= 0 && i < list.length;
  if (!ok(from) || !ok(to) || from === to) return list.slice();
  const out = list.slice();
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

// The list moves live in the kit: JPG to PDF's list moves the same way.
export { swapItems, removeItem } from './kit.js';

// A grid drop's source position, or null when the drag did not start in
// this grid (a file from the desktop, text from another program).
export function dropSource(dragFrom, data) {
  if (!Number.isInteger(dragFrom)) return null;
  if (String(data ?? '') !== String(dragFrom)) return null;
  return dragFrom;
}

// The save plan of organize: which source pages, in order, and the turn to
// add to each. One copy call takes all indices.
export function organizePlan(tiles) {
  return { indices: tiles.map((t) => t.orig), turns: tiles.map((t) => t.rot) };
}

// Organize draws the tiles in view first, then outward from them, one step
// below and one above in turn. The position (from 0) of the next tile to
// draw, given the first and last positions in view, the tile count and
// whether the tile at a position still wants its picture; -1 when none does.
// `from` (a distance from the view) says every tile nearer than it is drawn
// or being drawn, so a long document is not searched from the view each time.
export function nextToDraw(first, last, count, wants, from = 0) {
  if (!(count > 0)) return -1;
  const a = Math.max(0, Math.min(first, count - 1));
  const b = Math.max(a, Math.min(last, count - 1));
  if (from <= 0) for (let i = a; i <= b; i++) if (wants(i)) return i;
  for (let d = Math.max(1, from); b + d < count || a - d >= 0; d++) {
    if (b + d < count && wants(b + d)) return b + d;
    if (a - d >= 0 && wants(a - d)) return a - d;
  }
  return -1;
}

// How far position i lies from the view [first, last], in positions.
export const distanceFromView = (i, first, last) => (i < first ? first - i : i > last ? i - last : 0);

// Organize's grid holds elements for the tiles near the view only; the rest of
// its height is arithmetic. Given where its first row's top stands in the view
// (`top`, px), the view's height, the row pitch (a cell's height and the gap),
// the columns and the tile count: the positions in view ([first, last]; the
// first or last row when the grid lies past the view) and the rows and
// positions to make, a screen's worth above and below the view.
export function gridWindow({ top, height, pitch, cols, count }) {
  const rows = Math.ceil(count / cols);
  if (!(rows > 0) || !(pitch > 0)) return null;
  const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
  const first = clamp(Math.floor(-top / pitch), 0, rows - 1);
  const last = clamp(Math.ceil((height - top) / pitch) - 1, first, rows - 1);
  const span = last - first + 1;
  const rowFrom = Math.max(0, first - span);
  const rowTo = Math.min(rows - 1, last + span);
  const end = (row) => Math.min(count, (row + 1) * cols) - 1;
  return { rows, rowFrom, rowTo, view: [first * cols, end(last)], from: rowFrom * cols, to: end(rowTo) };
}

// A page's thumbnail size in whole pixels at `scale`, from its visible box
// (width and height in points) and its own rotation, as pdf.js draws it.
export function thumbSize(width, height, rotation, scale) {
  const side = ((rotation % 360) + 360) % 180 === 90;
  const w = Math.max(1, Math.floor((side ? height : width) * scale));
  const h = Math.max(1, Math.floor((side ? width : height) * scale));
  return { w, h };
}

// Every page's thumbnail size in a pdf-lib document (its crop box and own
// turn), packed as width, height, width, height...: a list of 100,000 objects
// costs the page a long pause to receive from a worker, the packed one none.
export function pageThumbSizes(doc, scale) {
  const pages = doc.getPages();
  const out = new Uint32Array(pages.length * 2);
  pages.forEach((page, i) => {
    const box = page.getCropBox();
    const { w, h } = thumbSize(box.width, box.height, page.getRotation().angle, scale);
    out[2 * i] = w;
    out[2 * i + 1] = h;
  });
  return out;
}

// Pure rules of the text-stamping tools (page numbers, watermark, header and
// footer, stamp): where each text goes on a page, field defaults, and the
// preview runner. No DOM and no PDF library, so Node tests reach them.
//
// Positions are in the page's own space, y upward, from its media box width w
// and height h; a text is placed by the left end of its baseline, tw wide.

export const PAGENUM_NAME = 'numbered.pdf';
export const WATERMARK_NAME = 'watermarked.pdf';
export const HF_NAME = 'hf-added.pdf';
export const STAMP_NAME = 'stamped.pdf';

export const PAGENUM_SIZE = 11;
export const PAGENUM_GREY = 0.2;
export const STAMP_SIZE = 46;

export const STAMP_PRESETS = [
  { t: 'APPROVED', c: '#15803d' },
  { t: 'REJECTED', c: '#dc2626' },
  { t: 'DRAFT', c: '#ea580c' },
  { t: 'CONFIDENTIAL', c: '#7c3aed' },
  { t: 'FOR REVIEW', c: '#1d4ed8' },
  { t: 'FINAL', c: '#15803d' },
  { t: 'VOID', c: '#dc2626' },
  { t: 'COPY', c: '#6b7280' },
];

// A number field read as typed; empty, 0 or unreadable gives the default.
export function numberOr(value, fallback) {
  const text = String(value ?? '').trim();
  const n = Number(text);
  return text === '' || !Number.isFinite(n) || n === 0 ? fallback : n;
}

// "#rrggbb" as red, green and blue from 0 to 1 (black for anything else).
export function hexToRgb(hex) {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(String(hex ?? '').trim());
  if (!m) return { r: 0, g: 0, b: 0 };
  return { r: parseInt(m[1], 16) / 255, g: parseInt(m[2], 16) / 255, b: parseInt(m[3], 16) / 255 };
}

// Page g (from 0) of n, numbered from `start`: the count stays n whatever the start.
export function pageNumberText(format, start, g, n) {
  const k = start + g;
  return format === 'no' ? `Page ${k} of ${n}` : String(k);
}

export function pageNumberPlace(pos, w, h, tw) {
  const x = pos[1] === 'c' ? (w - tw) / 2 : pos[1] === 'r' ? w - tw - 36 : 36;
  const y = pos[0] === 't' ? h - 36 : 24;
  return { x, y };
}

// The baseline's left end; the text turns about it.
export const watermarkPlace = (w, h, tw) => ({ x: w / 2 - tw / 2, y: h / 2 });

// Header and footer slots: 'hl', 'hc', 'hr', 'fl', 'fc', 'fr'.
export const HF_SLOTS = ['hl', 'hc', 'hr', 'fl', 'fc', 'fr'];

export function hfPlace(slot, w, h, tw, margin, size) {
  const x = slot[1] === 'l' ? margin : slot[1] === 'c' ? (w - tw) / 2 : w - tw - margin;
  const y = slot[0] === 'h' ? h - margin : margin - 0.3 * size;
  return { x, y };
}

export function stampPlace(pos, w, h, tw) {
  switch (pos) {
    case 'br':
      return { x: w - tw - 28, y: 28 };
    case 'bl':
      return { x: 28, y: 28 };
    case 'tr':
      return { x: w - tw - 28, y: h - 60 };
    case 'tl':
      return { x: 28, y: h - 60 };
    default:
      return { x: (w - tw) / 2, y: h / 2 };
  }
}

// The canvas pixels a stamp's text of `width` at `size` (both in the text's
// own units, y down from the baseline) can cover, through `toCanvas(x, y)`:
// an em box with room for any glyph's overhang and a pixel of smoothing,
// clipped to the canvas of cw by ch. { x, y, w, h }, or null when none.
export function stampCover(width, size, toCanvas, cw, ch) {
  const corners = [
    [-0.25 * size, -1.25 * size],
    [width + 0.25 * size, -1.25 * size],
    [-0.25 * size, 0.5 * size],
    [width + 0.25 * size, 0.5 * size],
  ].map(([x, y]) => toCanvas(x, y));
  const xs = corners.map((p) => p.x);
  const ys = corners.map((p) => p.y);
  const x0 = Math.max(0, Math.floor(Math.min(...xs)) - 2);
  const y0 = Math.max(0, Math.floor(Math.min(...ys)) - 2);
  const x1 = Math.min(cw, Math.ceil(Math.max(...xs)) + 2);
  const y1 = Math.min(ch, Math.ceil(Math.max(...ys)) + 2);
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, w: x1 - x0, h: y1 - y0 } : null;
}

// Page indices (from 0) that "Apply to" names in a document of n pages.
export function stampPageIndices(apply, n) {
  if (n <= 0) return [];
  if (apply === 'first') return [0];
  if (apply === 'last') return [n - 1];
  return Array.from({ length: n }, (_, i) => i);
}

// The previewed page (from 1): the last for "last", else the first.
export const previewPageNumber = (apply, n) => (apply === 'last' ? n : 1);

// At most 640 px wide; narrower pages at 1.5.
export const previewScale = (width) => Math.min(1.5, 640 / width);

export const previewCaption = (page, pages) => (pages > 1 ? `Preview — page ${page} of ${pages}` : 'Preview');

// Runs `work` for the latest request only: a request made while a run is
// under way is kept (the newest of them replaces the older ones) and run once
// the current one ends, so a burst of changes costs one run more, not one per
// change, and the last run always starts after the last request.
// request() resolves when no run is left to do; idle() likewise, without
// asking for a run.
export function latestRunner(work) {
  let pending = false;
  let loop = null;
  const drain = async () => {
    try {
      while (pending) {
        pending = false;
        try {
          await work();
        } catch {
          // work reports its own failures; the next request still runs.
        }
      }
    } finally {
      loop = null;
    }
  };
  return {
    request() {
      pending = true;
      if (!loop) loop = drain();
      return loop;
    },
    idle: () => loop ?? Promise.resolve(),
    get busy() {
      return loop !== null;
    },
  };
}

// Progress of the page loops, "Numbering... 120 of 300" and the like.
export const stampingProgress = (verb, n, count) => `${verb}... ${n} of ${count}`;

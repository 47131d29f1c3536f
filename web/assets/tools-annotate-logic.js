// Pure rules of the annotate tool: marks, their drawing on any 2D context,
// the text-matching rules and the colour sampling. No DOM and no PDF library.

import { multiplyMatrix } from './pdf/matrix.js';

export const ANNOTATE_SCALE = 1.5;
export const ANNOTATE_NAME = 'annotated.pdf';
export const HIGHLIGHT_ALPHA = 0.35;
export const LINE_HEIGHT = 1.2;
export const DEFAULT_TEXT_SIZE = 20;
export const ARIAL = 'Arial, Helvetica, sans-serif';

// The font list: value, caption.
export const FONTS = [
  [ARIAL, 'Arial / Helvetica'],
  ["'Times New Roman', Times, serif", 'Times New Roman'],
  ["'Courier New', Courier, monospace", 'Courier New'],
  ["Georgia, 'Times New Roman', serif", 'Georgia'],
  ["Calibri, 'Segoe UI', sans-serif", 'Calibri'],
  ['Verdana, Geneva, sans-serif', 'Verdana'],
  ["'Trebuchet MS', sans-serif", 'Trebuchet MS'],
];

export const ANNOTATE_TOOLS = [
  ['draw', '✏️ Draw'],
  ['text', 'T Text'],
  ['hl', '🖌 Highlight'],
  ['rect', '▭ Rect'],
  ['ellipse', '○ Ellipse'],
  ['line', '— Line'],
  ['arrow', '→ Arrow'],
];

export const ANNOTATE_HINTS = {
  draw: 'Click and drag to draw freely',
  text: "Click on the page to drop a text box; it copies the nearest text's font, size and colour. Type, then drag the blue handle to move it.",
  hl: 'Drag to highlight an area',
  rect: 'Drag to draw a rectangle',
  ellipse: 'Drag to draw an ellipse',
  line: 'Drag to draw a line',
  arrow: 'Drag to draw an arrow',
};

export const NO_ANNOTATIONS = 'No annotations yet.';
export const SAVED_TEXT = '✅ Annotated PDF downloaded!';

// The font stack for a text item's generic family and font name.
export function pickFont(family, name) {
  const q = `${family ?? ''} ${name ?? ''}`.toLowerCase();
  if (/courier|mono|consol/.test(q)) return "'Courier New', Courier, monospace";
  if (q.includes('calibri')) return "Calibri, 'Segoe UI', sans-serif";
  if (q.includes('verdana')) return 'Verdana, Geneva, sans-serif';
  if (q.includes('trebuchet')) return "'Trebuchet MS', sans-serif";
  if (q.includes('georgia')) return "Georgia, 'Times New Roman', serif";
  if (/times|serif/.test(q) && !q.includes('sans')) return "'Times New Roman', Times, serif";
  return ARIAL;
}

// m1 · m2 for [a, b, c, d, e, f] matrices (m2 applied first).
export const multiply = (m1, m2) => multiplyMatrix(m2, m1);

// The text entries of a page (its text content read through the preview's
// viewport transform): where each non-blank item lies in preview pixels,
// with the font, size and flags a text box placed near it takes.
export function textEntries(content, viewportTransform, scale = ANNOTATE_SCALE) {
  const styles = content.styles || {};
  const out = [];
  for (const item of content.items || []) {
    if (typeof item.str !== 'string' || !item.str.trim()) continue;
    const tr = multiply(viewportTransform, item.transform);
    const size = Math.hypot(tr[2], tr[3]) || item.height * scale || 16;
    const width = (item.width || 0) * scale;
    const family = styles[item.fontName]?.fontFamily || '';
    const name = `${item.fontName ?? ''} ${family}`.toLowerCase();
    out.push({
      l: tr[4],
      r: tr[4] + width,
      tp: tr[5] - size,
      bt: tr[5],
      fs: size,
      font: pickFont(family, name),
      bold: /bold|black|heavy|semib/.test(name),
      italic: /italic|oblique/.test(name),
    });
  }
  return out;
}

// The entry nearest to a point (squared distance to its box, 0 inside), the
// first on a tie; null when there is none.
export function nearestEntry(entries, x, y) {
  let best = null;
  let bestD = Infinity;
  for (const e of entries) {
    const dx = x < e.l ? e.l - x : x > e.r ? x - e.r : 0;
    const dy = y < e.tp ? e.tp - y : y > e.bt ? y - e.bt : 0;
    const d = dx * dx + dy * dy;
    if (d < bestD) [best, bestD] = [e, d];
  }
  return best;
}

// The region of the page canvas that sampling reads for an entry, or null.
export function sampleRegion(entry, cw, ch) {
  const x = Math.max(0, Math.floor(entry.l));
  const y = Math.max(0, Math.floor(entry.tp));
  const w = Math.min(cw - x, Math.max(2, Math.ceil(entry.r - entry.l)));
  const h = Math.min(ch - y, Math.max(2, Math.ceil(entry.bt - entry.tp)));
  return w > 0 && h > 0 ? { x, y, w, h } : null;
}

const hex2 = (v) => v.toString(16).padStart(2, '0');

// The colour of the darkest opaque-enough pixel of RGBA data, or null when
// none is darker than near-white.
export function darkestColor(rgba) {
  let best = -1;
  let lum = Infinity;
  for (let i = 0; i < rgba.length; i += 4) {
    if (rgba[i + 3] < 128) continue;
    const l = 0.299 * rgba[i] + 0.587 * rgba[i + 1] + 0.114 * rgba[i + 2];
    if (l < lum) [best, lum] = [i, l];
  }
  if (best < 0 || lum > 245) return null;
  return `#${hex2(rgba[best])}${hex2(rgba[best + 1])}${hex2(rgba[best + 2])}`;
}

// A text size field's value: a positive number, or `fallback` for 0, empty
// or not a number.
export function textSize(value, fallback) {
  const n = parseFloat(value);
  return Number.isFinite(n) && n > 0 ? n : fallback;
}

// The shape mark of a stroke from press point p to point q (the freehand
// tool takes the points list). A release makes no freehand mark of a press
// without movement; every other shape is kept, even of zero size.
export function shapeMark(tool, p, q, points, col, sz, { release = false } = {}) {
  if (tool === 'draw') {
    if (release && points.length < 2) return null;
    return { type: 'draw', pts: points.map((pt) => ({ x: pt.x, y: pt.y })), col, sz };
  }
  if (tool === 'hl' || tool === 'rect' || tool === 'ellipse') {
    return {
      type: tool,
      x: Math.min(p.x, q.x),
      y: Math.min(p.y, q.y),
      w: Math.abs(q.x - p.x),
      h: Math.abs(q.y - p.y),
      col,
      sz,
    };
  }
  if (tool === 'line' || tool === 'arrow') return { type: tool, x1: p.x, y1: p.y, x2: q.x, y2: q.y, col, sz };
  return null;
}

// The three corners of an arrow's head.
export function arrowHead(m) {
  const a = Math.atan2(m.y2 - m.y1, m.x2 - m.x1);
  const L = Math.max(14, 5 * m.sz);
  return [
    [m.x2, m.y2],
    [m.x2 - L * Math.cos(a - 0.4), m.y2 - L * Math.sin(a - 0.4)],
    [m.x2 - L * Math.cos(a + 0.4), m.y2 - L * Math.sin(a + 0.4)],
  ];
}

// The canvas font of a text mark at `size` pixels.
export const textFont = (m, size) => `${m.italic ? 'italic ' : ''}${m.bold ? '700' : '400'} ${size}px ${m.font || ARIAL}`;

// Draws one mark on a 2D context, in the mark's own pixels.
export function drawMark(ctx, m) {
  ctx.save();
  ctx.strokeStyle = m.col;
  ctx.fillStyle = m.col;
  ctx.lineWidth = m.sz;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  switch (m.type) {
    case 'draw':
      if (m.pts.length >= 2) {
        ctx.beginPath();
        ctx.moveTo(m.pts[0].x, m.pts[0].y);
        for (const pt of m.pts.slice(1)) ctx.lineTo(pt.x, pt.y);
        ctx.stroke();
      }
      break;
    case 'text': {
      const size = m.fs || DEFAULT_TEXT_SIZE;
      ctx.font = textFont(m, size);
      ctx.textBaseline = 'top';
      String(m.txt ?? '')
        .split('\n')
        .forEach((line, k) => ctx.fillText(line, m.x, m.y + k * LINE_HEIGHT * size));
      break;
    }
    case 'hl':
      ctx.globalAlpha = HIGHLIGHT_ALPHA;
      ctx.fillRect(m.x, m.y, m.w, m.h);
      break;
    case 'rect':
      ctx.strokeRect(m.x, m.y, m.w, m.h);
      break;
    case 'ellipse':
      ctx.beginPath();
      ctx.ellipse(m.x + m.w / 2, m.y + m.h / 2, Math.abs(m.w / 2), Math.abs(m.h / 2), 0, 0, Math.PI * 2);
      ctx.stroke();
      break;
    case 'line':
    case 'arrow':
      ctx.beginPath();
      ctx.moveTo(m.x1, m.y1);
      ctx.lineTo(m.x2, m.y2);
      ctx.stroke();
      if (m.type === 'arrow') {
        const [a, b, c] = arrowHead(m);
        ctx.beginPath();
        ctx.moveTo(...a);
        ctx.lineTo(...b);
        ctx.lineTo(...c);
        ctx.closePath();
        ctx.fill();
      }
      break;
    default:
      break;
  }
  ctx.restore();
}

// The text a box's body holds, as a mark keeps it: one trailing line break,
// which editable elements add, is dropped.
export const boxText = (innerText) => String(innerText ?? '').replace(/\r\n?/g, '\n').replace(/\n$/, '');

// The smallest box holding every pixel the marks touched (alpha above 0) of a
// width × height RGBA picture, grown by `margin` pixels on each side and kept
// inside the picture: {x, y, w, h} in pixels, or null when nothing was drawn.
export function inkBounds(rgba, width, height, margin = 1) {
  const inked = (x, y) => rgba[(y * width + x) * 4 + 3] !== 0;
  const rowInked = (y) => {
    for (let x = 0; x < width; x++) if (inked(x, y)) return true;
    return false;
  };
  let top = 0;
  while (top < height && !rowInked(top)) top++;
  if (top === height) return null;
  let bottom = height - 1;
  while (!rowInked(bottom)) bottom--;
  const colInked = (x) => {
    for (let y = top; y <= bottom; y++) if (inked(x, y)) return true;
    return false;
  };
  let left = 0;
  while (!colInked(left)) left++;
  let right = width - 1;
  while (!colInked(right)) right--;
  const x = Math.max(0, left - margin);
  const y = Math.max(0, top - margin);
  return { x, y, w: Math.min(width - 1, right + margin) - x + 1, h: Math.min(height - 1, bottom + margin) - y + 1 };
}

// An RGBA picture as the colour and the alpha planes of a PDF image and its
// soft mask (values as they are: canvas pixels read back are not premultiplied).
// A fully transparent pixel shows no colour, so it takes its left neighbour's:
// the colour plane then holds long runs and deflates to little.
export function splitAlpha(rgba) {
  const n = rgba.length >> 2;
  const rgb = new Uint8Array(n * 3);
  const alpha = new Uint8Array(n);
  for (let i = 0, j = 0, k = 0; i < n; i++, j += 4, k += 3) {
    alpha[i] = rgba[j + 3];
    if (alpha[i] === 0 && k > 0) {
      rgb[k] = rgb[k - 3];
      rgb[k + 1] = rgb[k - 2];
      rgb[k + 2] = rgb[k - 1];
    } else {
      rgb[k] = rgba[j];
      rgb[k + 1] = rgba[j + 1];
      rgb[k + 2] = rgba[j + 2];
    }
  }
  return { rgb, alpha };
}

// A box sure to hold every pixel mark m inks, in the mark's own pixels
// ({x0, y0, x1, y1}): its geometry grown by half its line width and a little
// for antialiasing. `measure(line)` gives a text line's ink extents from the
// left end of its top ({left, right, ascent, descent}, as canvas measureText
// does with the font of the mark and textBaseline "top").
export function markBounds(m, measure) {
  const pad = 2;
  const box = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
  const add = (x, y, r) => {
    box.x0 = Math.min(box.x0, x - r);
    box.y0 = Math.min(box.y0, y - r);
    box.x1 = Math.max(box.x1, x + r);
    box.y1 = Math.max(box.y1, y + r);
  };
  const half = (m.sz || 0) / 2 + pad;
  switch (m.type) {
    case 'draw':
      for (const pt of m.pts) add(pt.x, pt.y, half);
      break;
    case 'hl':
      add(m.x, m.y, pad);
      add(m.x + m.w, m.y + m.h, pad);
      break;
    case 'rect':
    case 'ellipse':
      add(m.x, m.y, half);
      add(m.x + m.w, m.y + m.h, half);
      break;
    case 'line':
      add(m.x1, m.y1, half);
      add(m.x2, m.y2, half);
      break;
    case 'arrow':
      add(m.x1, m.y1, half);
      add(m.x2, m.y2, half);
      for (const [x, y] of arrowHead(m)) add(x, y, pad);
      break;
    case 'text': {
      const size = m.fs || DEFAULT_TEXT_SIZE;
      String(m.txt ?? '')
        .split('\n')
        .forEach((line, k) => {
          const e = measure(line);
          const top = m.y + k * LINE_HEIGHT * size;
          add(m.x - e.left, top - e.ascent, pad);
          add(m.x + e.right, top + e.descent, pad);
        });
      break;
    }
    default:
      break;
  }
  return box.x0 <= box.x1 ? box : null;
}

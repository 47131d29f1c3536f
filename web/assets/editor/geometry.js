// The editor view's arithmetic: PDF points to overlay pixels through the page's
// placement, picture sizes within the pixel budget, hit boxes, snapping,
// resizing and rotating (the fonts and colours are style.js's). No DOM:
// Node's tests run it as tables.
//
// A placement is how PDF.js shows a page at scale 1: `transform` (six numbers,
// PDF user space to CSS pixels, as a viewport's transform), `width` and
// `height` (the shown page in points, after its rotation and crop) and
// `rotation` (the page's turn, 0, 90, 180 or 270 degrees clockwise). Every
// position on the overlay goes through it, so turned and cropped pages place
// runs and boxes where PDF.js draws them (through the shared page-placement
// module, as every tool that places marks does).

import { fitCanvasScale, CANVAS_PIXEL_BUDGET } from '../kit.js';
import { toPdfPoint, toPreviewPoint } from '../page-placement.js';

export const PX_PER_PT = 96 / 72;
export const MARGIN_PT = 36;
export const SNAP_DISTANCE_PX = 6;
export const MARQUEE_THRESHOLD_PX = 4;
export const DRAG_THRESHOLD_PX = 1;
export const HANDLE_LIFT_PX = 26;

// A line's top stands this many font sizes above its baseline.
export const BASELINE_RISE = 0.82;
export const HIT_MIN_WIDTH_PT = 24;
export const HIT_CHAR_WIDTH = 0.52;
export const HIT_LINE_HEIGHT = 1.25;
export const RUN_LINE_HEIGHT = '1.15';
export const RESIZE_GAIN = 0.4;
export const BOX_SIZE_MIN = 6;
export const BOX_SIZE_MAX = 200;
export const BOX_WIDTH_MIN = 20;
export const BOX_WIDTH_MAX = 2000;
export const ROTATION_SNAP_DEG = 4;
export const ROTATION_SNAPS = [0, 45, 90, 135, 180, 225, 270, 315, 360];

// ------------------------------------------------------------- picture

/** CSS pixels per point on screen at a zoom percentage. */
export function viewScale(zoomPercent) {
  return (zoomPercent / 100) * PX_PER_PT;
}

/** The key of a page picture: page, zoom and the hidden runs in numeric order. */
export function pictureSignature(pageIndex, zoomPercent, hidden) {
  const ids = [...hidden].map(Number).sort((a, b) => a - b);
  return `${pageIndex}:${zoomPercent}:${ids.join(',')}`;
}

/**
 * Picture size of a page of `width` × `height` points shown at `scale` CSS
 * pixels per point: the render scale (lowered to keep the canvas within the
 * pixel budget and Chromium's side limit), the canvas pixels and the CSS size,
 * which never shrinks with the cap.
 */
export function pictureSize(width, height, scale, devicePixelRatio = 1) {
  let r = scale * (devicePixelRatio > 0 ? devicePixelRatio : 1);
  if (width * height * r * r > CANVAS_PIXEL_BUDGET) r = Math.sqrt(CANVAS_PIXEL_BUDGET / (width * height));
  // A long strip can pass the side limit within the budget.
  r = fitCanvasScale(width, height, r);
  return {
    renderScale: r,
    pixelWidth: Math.max(1, Math.floor(width * r)),
    pixelHeight: Math.max(1, Math.floor(height * r)),
    cssWidth: width * scale,
    cssHeight: height * scale,
  };
}

// ------------------------------------------------------------- placement

/** The placement of an unturned page whose boxes start at the origin. */
export function plainPlacement(pw, ph) {
  return { transform: [1, 0, 0, -1, 0, ph], width: pw, height: ph, rotation: 0 };
}

/**
 * The placement PDF.js gives a page shown through `view` ([x1, y1, x2, y2],
 * its crop box within its media box) turned by `rotation`: for a page known
 * only from its dictionary (before or without a picture).
 */
export function boxPlacement(view, rotation = 0) {
  const [x1, y1, x2, y2] = view;
  const turn = ((Math.round(rotation / 90) * 90) % 360 + 360) % 360;
  const [a, b, c, d] = { 0: [1, 0, 0, -1], 90: [0, 1, 1, 0], 180: [-1, 0, 0, 1], 270: [0, -1, -1, 0] }[turn];
  const cx = (x1 + x2) / 2;
  const cy = (y1 + y2) / 2;
  const across = Math.abs(x2 - x1);
  const up = Math.abs(y2 - y1);
  const [ox, oy, width, height] = a === 0
    ? [Math.abs(cy - y1), Math.abs(cx - x1), up, across]
    : [Math.abs(cx - x1), Math.abs(cy - y1), across, up];
  return { transform: [a, b, c, d, ox - a * cx - c * cy, oy - b * cx - d * cy], width, height, rotation: turn };
}

/** The placement of a pdf-lib page: its crop box cut to its media box, and its turn. */
export function pagePlacement(page) {
  const m = page.getMediaBox();
  const c = page.getCropBox();
  const x1 = Math.max(Math.min(m.x, m.x + m.width), Math.min(c.x, c.x + c.width));
  const y1 = Math.max(Math.min(m.y, m.y + m.height), Math.min(c.y, c.y + c.height));
  const x2 = Math.min(Math.max(m.x, m.x + m.width), Math.max(c.x, c.x + c.width));
  const y2 = Math.min(Math.max(m.y, m.y + m.height), Math.max(c.y, c.y + c.height));
  const view = x2 > x1 && y2 > y1 ? [x1, y1, x2, y2] : [m.x, m.y, m.x + m.width, m.y + m.height];
  return boxPlacement(view, page.getRotation().angle);
}

// The placement as a viewport at `scale`.
const scaled = (placement, scale) => ({ transform: placement.transform.map((v) => v * scale) });

/** Overlay pixels of a PDF point at `scale`. */
export function toOverlay(placement, scale, x, y) {
  return toPreviewPoint(scaled(placement, scale), x, y);
}

/** The PDF point under overlay pixels at `scale`. */
export function toPdf(placement, scale, px, py) {
  return toPdfPoint(scaled(placement, scale), px, py);
}

/** A move of (dx, dy) overlay pixels as a move in PDF points. */
export function overlayDeltaToPdf(placement, scale, dx, dy) {
  const a = toPdf(placement, scale, 0, 0);
  const b = toPdf(placement, scale, dx, dy);
  return { x: b.x - a.x, y: b.y - a.y };
}

const mod360 = (a) => ((a % 360) + 360) % 360;

/**
 * The clockwise screen turn (CSS degrees) of text whose baseline runs at
 * `angle` degrees counter-clockwise in PDF space, on a page turned by
 * `rotation`. 0 for upright text on an unturned page.
 */
export function screenTurn(angle, rotation = 0) {
  const t = mod360(rotation - angle);
  return t > 180 ? t - 360 : t;
}

// ------------------------------------------------------------- elements

/** How wide a run's text is in points: measured where the reader knows its font's widths. */
export function runTextWidth(run) {
  const m = run.metrics;
  if (m && !m.vertical && run.sizeRaw) {
    const advance = (run.sizeRaw * m.em + m.spacing) * m.hScale;
    const w = Math.abs(advance * (run.size / run.sizeRaw));
    if (Number.isFinite(w) && w > 0) return w;
  }
  return [...String(run.text ?? '')].length * run.size * HIT_CHAR_WIDTH;
}

/** An unchanged run's hit box: left, top, width, height and turn in overlay pixels. */
export function runHitBox(run, scale, placement) {
  const p = toOverlay(placement, scale, run.x, run.y);
  return {
    left: p.x,
    top: p.y - BASELINE_RISE * run.size * scale,
    width: Math.max(HIT_MIN_WIDTH_PT, runTextWidth(run)) * scale,
    height: run.size * HIT_LINE_HEIGHT * scale,
    turn: screenTurn(run.angle || 0, placement.rotation),
  };
}

// `rise` below: how far the element's first baseline lies below its top, in
// font sizes, as the browser lays out its font (BASELINE_RISE when unknown).

/** Left, top and turn of a run's element shown at font size `size`. */
export function runPlace(run, size, scale, placement, rise = BASELINE_RISE) {
  const p = toOverlay(placement, scale, run.x, run.y);
  return { left: p.x, top: p.y - rise * size * scale, turn: screenTurn(run.angle || 0, placement.rotation) };
}

/**
 * Left, top, turn and pivot of an added box's element. It turns about the
 * start of its first baseline, the point the save turns it about.
 */
export function boxPlace(box, scale, placement, rise = BASELINE_RISE) {
  const p = toOverlay(placement, scale, box.x, box.y);
  const px = rise * box.size * scale;
  return { left: p.x, top: p.y - px, turn: screenTurn(box.rotate || 0, placement.rotation), pivotY: px };
}

/** Where a box's first baseline starts for an element corner at (left, top). */
export function boxOriginFor(box, scale, placement, left, top, rise = BASELINE_RISE) {
  return toPdf(placement, scale, left, top + rise * box.size * scale);
}

// ------------------------------------------------------------- gestures

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

/** Whether a pointer that travelled (dx, dy) makes a rubber band. */
export function marqueeMoved(dx, dy) {
  return Math.abs(dx) + Math.abs(dy) > MARQUEE_THRESHOLD_PX;
}

/** Whether a pointer that travelled (dx, dy) moves a box. */
export function dragMoved(dx, dy) {
  return Math.abs(dx) + Math.abs(dy) > DRAG_THRESHOLD_PX;
}

/** The rectangle between two points. */
export function rectBetween(a, b) {
  return { left: Math.min(a.x, b.x), top: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

/**
 * The bounding rectangle of `rect` ({left, top, width, height}) turned
 * clockwise by `deg` about the point (left + px, top + py).
 */
export function turnedBounds(rect, deg, px, py) {
  if (!deg) return rect;
  const a = (deg * Math.PI) / 180;
  const [c, s] = [Math.cos(a), Math.sin(a)];
  const ox = rect.left + px;
  const oy = rect.top + py;
  const corners = [[0, 0], [rect.width, 0], [0, rect.height], [rect.width, rect.height]].map(([x, y]) => {
    const dx = x - px;
    const dy = y - py;
    return [ox + dx * c - dy * s, oy + dx * s + dy * c];
  });
  const xs = corners.map((p) => p[0]);
  const ys = corners.map((p) => p[1]);
  const left = Math.min(...xs);
  const top = Math.min(...ys);
  return { left, top, width: Math.max(...xs) - left, height: Math.max(...ys) - top };
}

/** Whether two rectangles share a positive area. */
export function rectsOverlap(a, b) {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}

/**
 * A box's font size and wrap width after its `handle` moved by (dx, dy)
 * points from where it was pressed. `start` holds the size and width at the
 * press, `layoutWidth` the element's width in points then (for a box without
 * a wrap width).
 */
export function resizeBox(handle, start, dx, dy, layoutWidth) {
  const size = (d) => clamp(start.size + RESIZE_GAIN * d, BOX_SIZE_MIN, BOX_SIZE_MAX);
  const width = (w) => clamp(w, BOX_WIDTH_MIN, BOX_WIDTH_MAX);
  const base = start.width ?? layoutWidth;
  switch (handle) {
    case 'nw':
    case 'ne':
    case 'sw':
    case 'se': {
      const d = (handle.includes('e') ? dx : -dx) + (handle.includes('s') ? dy : -dy);
      const s = size(d);
      return { size: s, width: start.width == null ? start.width : width((start.width * s) / start.size) };
    }
    case 'e':
      return { size: start.size, width: width(base + dx) };
    case 'w':
      return { size: start.size, width: width(base - dx) };
    case 's':
      return { size: size(dy), width: start.width };
    case 'n':
      return { size: size(-dy), width: start.width };
    default:
      return { size: start.size, width: start.width };
  }
}

/** Centres of the eight resize handles and the rotation handle of a box rectangle. */
export function handlePoints(rect) {
  const { left: l, top: t, w, h } = rect;
  return {
    nw: [l, t], n: [l + w / 2, t], ne: [l + w, t],
    w: [l, t + h / 2], e: [l + w, t + h / 2],
    sw: [l, t + h], s: [l + w / 2, t + h], se: [l + w, t + h],
    rot: [l + w / 2, t - HANDLE_LIFT_PX],
  };
}

/**
 * The screen turn set by the rotation handle: counter-clockwise degrees from
 * straight up of the pointer around the centre (screen coordinates, y down),
 * snapped to the nearest multiple of 45 closer than 4 degrees, to 0.1.
 */
export function pointerTurn(centre, pointer) {
  // Rounded first so that a pointer at exactly 4 degrees reads as 4, not 3.9999.
  let a = mod360(Math.round(((Math.atan2(centre.y - pointer.y, pointer.x - centre.x) * 180) / Math.PI - 90) * 1e6) / 1e6);
  for (const m of ROTATION_SNAPS) {
    if (Math.abs(a - m) < ROTATION_SNAP_DEG) {
      a = m % 360;
      break;
    }
  }
  return Math.round(a * 10) / 10;
}

/** A box's `rotate` that shows it turned by `turn` on a page turned by `rotation`. */
export function rotateForTurn(turn, rotation = 0) {
  return Math.round(mod360(turn + rotation) * 10) / 10 % 360;
}

/**
 * Snap lines of a page shown `width` × `height` points at `scale`: edges,
 * centre and margin lines, then the edges and centres of the given element
 * rectangles ({left, top, width, height} in overlay pixels).
 */
export function snapLines(width, height, scale, rects = []) {
  const v = [0, width / 2, width, MARGIN_PT, width - MARGIN_PT].map((n) => n * scale);
  const h = [0, height / 2, height, MARGIN_PT, height - MARGIN_PT].map((n) => n * scale);
  for (const r of rects) {
    v.push(r.left, r.left + r.width, r.left + r.width / 2);
    h.push(r.top, r.top + r.height, r.top + r.height / 2);
  }
  return { v, h };
}

/**
 * Snaps one axis of a dragged box: its start edge at `pos`, its extent
 * `size`. The start edge, the end edge and the centre each try the lines in
 * order; the last one that finds a line closer than the snap distance wins,
 * and every one that found a line keeps its guide.
 */
export function snapAxis(pos, size, lines) {
  let out = pos;
  const guides = [];
  for (const [candidate, offset] of [[pos, 0], [pos + size, -size], [pos + size / 2, -size / 2]]) {
    const line = lines.find((s) => Math.abs(candidate - s) < SNAP_DISTANCE_PX);
    if (line === undefined) continue;
    out = line + offset;
    guides.push(line);
  }
  return { pos: out, guides };
}

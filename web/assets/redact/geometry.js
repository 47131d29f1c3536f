// Plane geometry of the removal: polygons (flat [x, y, x, y, ...]) against
// axis-aligned boxes ([x0, y0, x1, y1]). Meeting means sharing some area:
// shapes that only touch a box's edge do not meet it.

const EPSILON = 1e-9;
// A box edge on a cell edge, give or take rounding, does not take the next cell.
const GRID_SLACK = 1e-6;

// The part of a polygon on one side of an axis-aligned line: `axis` 0 for x,
// 1 for y; `keepBelow` keeps coordinates up to `at`, else from `at` on.
function clipHalf(points, axis, at, keepBelow) {
  const out = [];
  const n = points.length / 2;
  const inside = (i) => (keepBelow ? points[2 * i + axis] <= at : points[2 * i + axis] >= at);
  for (let i = 0; i < n; i++) {
    const j = (i + 1) % n;
    const a = inside(i);
    const b = inside(j);
    if (a) out.push(points[2 * i], points[2 * i + 1]);
    if (a !== b) {
      const pa = points[2 * i + axis];
      const pb = points[2 * j + axis];
      const t = (at - pa) / (pb - pa);
      const x = points[2 * i] + t * (points[2 * j] - points[2 * i]);
      const y = points[2 * i + 1] + t * (points[2 * j + 1] - points[2 * i + 1]);
      if (axis === 0) out.push(at, y);
      else out.push(x, at);
    }
  }
  return out;
}

/**
 * The polygon clipped to the region x0 <= x <= x1, y0 <= y <= y1 (any bound
 * may be infinite). For a closed polygon the winding number of every point
 * inside the region is kept, so fills of either rule stay exact there.
 */
export function clipToRegion(points, [x0, y0, x1, y1]) {
  let p = points;
  if (x0 > -Infinity) p = clipHalf(p, 0, x0, false);
  if (p.length && x1 < Infinity) p = clipHalf(p, 0, x1, true);
  if (p.length && y0 > -Infinity) p = clipHalf(p, 1, y0, false);
  if (p.length && y1 < Infinity) p = clipHalf(p, 1, y1, true);
  return p;
}

/** The signed area of a polygon. */
export function polygonArea(points) {
  let a = 0;
  const n = points.length / 2;
  for (let i = 0; i < n; i++) {
    const j = (i + 1) % n;
    a += points[2 * i] * points[2 * j + 1] - points[2 * j] * points[2 * i + 1];
  }
  return a / 2;
}

/** Whether a convex polygon shares area with a box. */
export function convexMeetsBox(points, box) {
  const clipped = clipToRegion(points, box);
  return clipped.length >= 6 && Math.abs(polygonArea(clipped)) > EPSILON;
}

// The four regions around a box, apart from each other: below, above, and
// left and right of it between its bottom and top.
const aroundBox = ([x0, y0, x1, y1]) => [
  [-Infinity, -Infinity, Infinity, y0],
  [-Infinity, y1, Infinity, Infinity],
  [-Infinity, y0, x0, y1],
  [x1, y0, Infinity, y1],
];

/**
 * The closed polygons `subpaths` less the box: each clipped to the four
 * regions around it. Filled together with the original rule they paint what
 * the originals painted outside the box and nothing inside it.
 */
export function cutPolygons(subpaths, box) {
  const out = [];
  for (const region of aroundBox(box)) {
    for (const p of subpaths) {
      const piece = clipToRegion(p, region);
      if (piece.length >= 6 && Math.abs(polygonArea(piece)) > EPSILON) out.push(piece);
    }
  }
  return out;
}

/**
 * The parameter interval [t0, t1] of the segment a-b inside the box
 * (Liang-Barsky), or null when it misses the box's inside.
 */
export function segmentInside(ax, ay, bx, by, [x0, y0, x1, y1]) {
  let t0 = 0;
  let t1 = 1;
  const dx = bx - ax;
  const dy = by - ay;
  for (const [p, q] of [[-dx, ax - x0], [dx, x1 - ax], [-dy, ay - y0], [dy, y1 - ay]]) {
    if (p === 0) {
      if (q <= 0) return null;
      continue;
    }
    const r = q / p;
    if (p < 0) t0 = Math.max(t0, r);
    else t1 = Math.min(t1, r);
    if (t0 >= t1) return null;
  }
  return t1 - t0 > EPSILON ? [t0, t1] : null;
}

/**
 * For each row j (0 at the top) of a width by height grid over the unit
 * square (v from 1 at the top to 0), the columns [i0, i1) whose cells share
 * area with the convex polygon (in unit-square coordinates), as
 * [i0, j, i1, j + 1] rectangles.
 */
export function gridCells(points, width, height) {
  const out = [];
  let vmin = Infinity;
  let vmax = -Infinity;
  for (let i = 1; i < points.length; i += 2) {
    vmin = Math.min(vmin, points[i]);
    vmax = Math.max(vmax, points[i]);
  }
  const jFirst = Math.max(0, Math.floor((1 - vmax) * height + GRID_SLACK));
  const jLast = Math.min(height, Math.ceil((1 - vmin) * height - GRID_SLACK));
  for (let j = jFirst; j < jLast; j++) {
    const band = clipToRegion(points, [-Infinity, 1 - (j + 1) / height, Infinity, 1 - j / height]);
    if (band.length < 6 || Math.abs(polygonArea(band)) <= EPSILON / (width * height)) continue;
    let umin = Infinity;
    let umax = -Infinity;
    for (let i = 0; i < band.length; i += 2) {
      umin = Math.min(umin, band[i]);
      umax = Math.max(umax, band[i]);
    }
    const i0 = Math.max(0, Math.floor(umin * width + GRID_SLACK));
    const i1 = Math.min(width, Math.ceil(umax * width - GRID_SLACK));
    if (i0 < i1) out.push([i0, j, i1, j + 1]);
  }
  return out;
}

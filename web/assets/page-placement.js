// Where a box over a page preview lies on the page itself, and back.
//
// A preview is drawn through a pdf.js viewport, whose `transform` maps PDF
// user space to preview pixels with the page's /Rotate, its crop box and a
// media box that does not start at 0,0 folded in. Every mapping here goes
// through that transform (any {transform, width, height} will do), so a mark
// lands where the preview showed it, on any page. No DOM, no library.

// [a, b, c, d, e, f]: x' = a x + c y + e, y' = b x + d y + f.
function apply(m, x, y) {
  return { x: m[0] * x + m[2] * y + m[4], y: m[1] * x + m[3] * y + m[5] };
}

function applyInverse(m, x, y) {
  const det = m[0] * m[3] - m[1] * m[2];
  if (!det) throw new Error('This page has no area to place anything on.');
  return {
    x: (x * m[3] - y * m[2] + m[2] * m[5] - m[4] * m[3]) / det,
    y: (-x * m[1] + y * m[0] + m[4] * m[1] - m[5] * m[0]) / det,
  };
}

// A preview pixel as a point of PDF user space.
export function toPdfPoint(viewport, x, y) {
  return applyInverse(viewport.transform, x, y);
}

// A point of PDF user space as a preview pixel.
export function toPreviewPoint(viewport, x, y) {
  return apply(viewport.transform, x, y);
}

// Preview pixels per point (the viewport's scale, read from its transform).
export function pixelsPerPoint(viewport) {
  const m = viewport.transform;
  return Math.sqrt(Math.abs(m[0] * m[3] - m[1] * m[2]));
}

function boundsOf(points) {
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y };
}

// The rectangle of PDF user space ({x, y, width, height}, x and y its lower
// left corner) that a preview box {x, y, w, h} covers. Viewports turn by
// quarter turns only, so the rectangle is upright in user space too.
export function boxToPdfRect(viewport, box) {
  const a = toPdfPoint(viewport, box.x, box.y);
  const b = toPdfPoint(viewport, box.x + box.w, box.y + box.h);
  const r = boundsOf([a, b]);
  return { x: r.x, y: r.y, width: r.w, height: r.h };
}

// The preview box {x, y, w, h} that a rectangle of PDF user space covers.
export function pdfRectToBox(viewport, rect) {
  const a = toPreviewPoint(viewport, rect.x, rect.y);
  const b = toPreviewPoint(viewport, rect.x + rect.width, rect.y + rect.height);
  return boundsOf([a, b]);
}

// How to draw a picture so that it fills the preview box and stands upright
// as the page is shown: the user-space point of the picture's lower left
// corner (as seen), its width and height in points, and the turn in degrees
// (counter-clockwise) that the picture's own axes take on the page. These
// are the x, y, width, height and rotate of pdf-lib's drawImage.
export function placePicture(viewport, box) {
  const m = viewport.transform;
  const corner = toPdfPoint(viewport, box.x, box.y + box.h);
  // Where the preview's "right" points in user space: the picture's x axis.
  const det = m[0] * m[3] - m[1] * m[2];
  const rightX = m[3] / det;
  const rightY = -m[1] / det;
  const turn = Math.round((Math.atan2(rightY, rightX) * 180) / Math.PI / 90) * 90;
  const s = pixelsPerPoint(viewport);
  return { x: corner.x, y: corner.y, width: box.w / s, height: box.h / s, rotate: ((turn % 360) + 360) % 360 };
}

// The box at the same place and size relative to another page as shown, for
// "all pages" on a document of mixed page sizes or turns.
export function boxOnOtherPage(box, from, to) {
  const fx = from.width ? to.width / from.width : 1;
  const fy = from.height ? to.height / from.height : 1;
  return { x: box.x * fx, y: box.y * fy, w: box.w * fx, h: box.h * fy };
}

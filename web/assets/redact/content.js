// Removes what lies under the boxes from one content stream, on top of the
// editor's interpreter: glyphs whose boxes meet a box leave their show
// operators (the rest keep their exact places through spacing numbers),
// paths wholly inside a box go, straight paths crossing one are cut at it,
// and pictures under a box are listed for the caller to black out.
// Whatever the removal cannot account for is a reason to draw the page as a
// picture instead.
import { interpret, runPieces } from '../pdf/interpreter.js';
import { applyMatrix as apply, invertMatrix, multiplyMatrix } from '../pdf/matrix.js';
import { decodeNameEscapes } from '../pdf/objects.js';
import { escapePdfString, formatPdfNumber } from '../pdf/rewriter.js';
import { convexMeetsBox, cutPolygons, segmentInside } from './geometry.js';

export const FALLBACK_REASONS = {
  unreadable: 'its content could not be read',
  font: 'a font on it could not be measured',
  vertical: 'it has vertical text',
  pattern: 'a shading or pattern crosses a box',
  inlineImage: 'an inline image lies under a box',
  type3: 'a Type 3 glyph lies under a box',
  form: 'a form object lies under a box',
  image: 'a picture under a box could not be read',
  drawing: 'a drawing crosses a box',
  softMask: 'a soft mask lies under a box',
};

// A glyph's height when its font gives none: 0.8 em above the baseline and
// 0.2 em below, in units of the font size.
export const DEFAULT_EXTENT = Object.freeze({ ascent: 0.8, descent: 0.2 });

// Path coordinates as written back: finer than the removal's other numbers,
// as a cut edge sits on the box's edge.
const pathNumber = (v) => {
  const r = Math.round(v * 10000) / 10000;
  return Object.is(r, -0) || !Number.isFinite(r) ? '0' : String(r);
};

// Half a stroke's width in user space: the line width (a hairline as a
// point) scaled by the matrix's largest stretch.
function halfWidth(state, ctm) {
  const [a, b, c, d] = ctm;
  const stretch = Math.sqrt((a * a + b * b + c * c + d * d + Math.hypot(a * a + b * b - c * c - d * d, 2 * (a * c + b * d))) / 2);
  return Math.max((state.lineWidth * stretch) / 2, 0.5);
}

// How far a stroke's ink reaches from its path, in user space: half its
// width times what square caps and miter joins add.
function strokeReach(state, ctm, subpaths) {
  const half = halfWidth(state, ctm);
  let factor = state.cap === 2 ? Math.SQRT2 : 1;
  if (state.join === 0) {
    for (const sp of subpaths) {
      const p = sp.user;
      const n = p.length / 2;
      for (let i = 0; i < n; i++) {
        if (!sp.closed && (i === 0 || i === n - 1)) continue;
        const a = (i + n - 1) % n;
        const b = (i + 1) % n;
        const ux = p[2 * a] - p[2 * i];
        const uy = p[2 * a + 1] - p[2 * i + 1];
        const vx = p[2 * b] - p[2 * i];
        const vy = p[2 * b + 1] - p[2 * i + 1];
        const lu = Math.hypot(ux, uy);
        const lv = Math.hypot(vx, vy);
        if (!lu || !lv) continue;
        const cos = Math.max(-1, Math.min(1, (ux * vx + uy * vy) / (lu * lv)));
        const sinHalf = Math.sqrt((1 - cos) / 2);
        const miter = sinHalf > 0 ? 1 / sinHalf : Infinity;
        if (miter <= state.miter) factor = Math.max(factor, miter);
      }
    }
  }
  return half * factor;
}

const grow = ([x0, y0, x1, y1], d) => [x0 - d, y0 - d, x1 + d, y1 + d];

// The kept parts of a polyline (user and local points alike, flat) outside
// the boxes: [{ user, local, from }] with `from` the local length along the
// subpath where the part begins, for the dash phase.
function cutPolyline(sp, boxes) {
  const { user, local } = sp;
  const n = user.length / 2;
  const edges = sp.closed ? n : n - 1;
  const parts = [];
  let open = null; // the part being extended
  let along = 0;
  const lerp = (p, i, j, t) => [p[2 * i] + t * (p[2 * j] - p[2 * i]), p[2 * i + 1] + t * (p[2 * j + 1] - p[2 * i + 1])];
  for (let e = 0; e < edges; e++) {
    const i = e;
    const j = (e + 1) % n;
    const len = Math.hypot(local[2 * j] - local[2 * i], local[2 * j + 1] - local[2 * i + 1]);
    // The edge's inside intervals, merged, in order.
    const cuts = boxes
      .map((b) => segmentInside(user[2 * i], user[2 * i + 1], user[2 * j], user[2 * j + 1], b))
      .filter(Boolean)
      .sort((a, b) => a[0] - b[0]);
    const kept = [];
    let t = 0;
    for (const [t0, t1] of cuts) {
      if (t0 > t) kept.push([t, t0]);
      t = Math.max(t, t1);
    }
    if (t < 1) kept.push([t, 1]);
    if (!cuts.length) kept.splice(0, kept.length, [0, 1]);
    for (const [t0, t1] of kept) {
      if (open && t0 === 0) {
        open.user.push(...lerp(user, i, j, t1));
        open.local.push(...lerp(local, i, j, t1));
      } else {
        open = { user: [...lerp(user, i, j, t0), ...lerp(user, i, j, t1)], local: [...lerp(local, i, j, t0), ...lerp(local, i, j, t1)], from: along + t0 * len };
        parts.push(open);
      }
      if (t1 < 1) open = null;
    }
    if (!kept.length || kept[kept.length - 1][1] < 1) open = null;
    along += len;
  }
  // A closed subpath cut somewhere: its last part runs on into its first.
  if (sp.closed && parts.length > 1 && parts[0].from === 0 && open) {
    const first = parts.shift();
    open.user.push(...first.user.slice(2));
    open.local.push(...first.local.slice(2));
  }
  // An uncut closed subpath is written closed again, keeping its last join.
  if (sp.closed && parts.length === 1 && parts[0].from === 0 && parts[0].local.length / 2 === edges + 1) {
    parts[0].local.length -= 2;
    parts[0].user.length -= 2;
    parts[0].closed = true;
  }
  return parts;
}


/** The bounding box [x0, y0, x1, y1] of points (flat [x, y, x, y, ...]). */
export function boundsOf(points) {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (let i = 0; i < points.length; i += 2) {
    x0 = Math.min(x0, points[i]);
    x1 = Math.max(x1, points[i]);
    y0 = Math.min(y0, points[i + 1]);
    y1 = Math.max(y1, points[i + 1]);
  }
  return [x0, y0, x1, y1];
}

/** The box of a rectangle of `m`'s space, in the space `m` maps to. */
export function mappedBounds(m, x0, y0, x1, y1) {
  return boundsOf([...apply(m, x0, y0), ...apply(m, x1, y0), ...apply(m, x0, y1), ...apply(m, x1, y1)]);
}

const meets = (a, b) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
const inside = (a, b) => a[0] >= b[0] && a[2] <= b[2] && a[1] >= b[1] && a[3] <= b[3];

/**
 * Plans the removal from `text` (a joined content stream, one character a
 * byte). `boxes`: [x0, y0, x1, y1] in the stream's user space; `codecs`:
 * font key -> codec (null when unreadable); `type3`: font keys of Type 3
 * fonts; `xobject(name)`: { kind: 'image' } or { kind: 'form', matrix, bbox }
 * or undefined; `propertyMcid(name)`: the MCID of a property list resource,
 * or null; `patternSpace(name)`:
 * whether a colour space resource is a pattern space; `shadingBox(name)`:
 * the shading's /BBox or null.
 * Returns { fallback } with a FALLBACK_REASONS key, or { splices, words,
 * marks, images, codes, properties }: the changes to the stream, the removed
 * texts, the marked-content ids that lost content, the pictures under a box
 * ({ name, matrix, start, end } of their Do operators), per font key, the
 * codes removed, and the marked sequences that lost content and name a
 * property list ({ name, tag, start, end } of their BDC operators).
 */
export function planRemoval(
  text,
  { boxes, codecs, type3 = new Set(), xobject = () => undefined, propertyMcid = () => null, patternSpace = () => false, shadingBox = () => null, fontExtent = () => DEFAULT_EXTENT, extGState = () => null },
) {
  const splices = [];
  const words = [];
  const marks = new Set();
  const images = [];
  const codes = new Map();
  let fallback = null;
  const fail = (reason) => {
    fallback ??= reason;
  };

  // Marked content in force: [{ mcid, tok, operands }] per BDC/BMC.
  const marked = [];
  // Path under construction: its subpaths (points in user and local
  // space, whether closed), where it began, whether it clips or has curves.
  let path = null;
  // What the removal follows of the graphics state through q and Q: whether
  // fill and stroke paint with a pattern, the stroke's shape, the dash, and
  // the soft mask's reach in user space.
  let paint = { fill: false, stroke: false, lineWidth: 1, cap: 0, join: 0, miter: 10, dash: null, smask: null };
  const paintStack = [];
  // Something painted meets box `b` where a soft mask group may reach.
  const masked = (b) => {
    if (paint.smask && meets(paint.smask, b)) fail('softMask');
  };
  const subpath = () => path.subpaths[path.subpaths.length - 1];
  const spans = []; // every BDC, to rewrite those whose text went
  // Every marked sequence in force loses content.
  const lose = () => {
    for (const m of marked) {
      m.lost = true;
      if (m.mcid !== null) marks.add(m.mcid);
    }
  };

  // What a straight path painted across boxes `hit` becomes: its fill less
  // the boxes, its stroke's segments less the boxes grown by the ink's
  // reach, then its clip as it was.
  const cutPath = (p, subpaths, { op, fills, strokes, reach, hit, inv, tok }) => {
    const local = (u) => {
      const out = [];
      for (let i = 0; i < u.length; i += 2) out.push(...apply(inv, u[i], u[i + 1]));
      return out;
    };
    const moves = (pts, close) => {
      const out = [];
      for (let i = 0; i < pts.length; i += 2) out.push(`${pathNumber(pts[i])} ${pathNumber(pts[i + 1])} ${i ? 'l' : 'm'}`);
      if (close) out.push('h');
      return out.join(' ');
    };
    const out = [];
    if (fills) {
      let polygons = subpaths.filter((sp) => sp.user.length >= 6).map((sp) => sp.user);
      for (const b of hit) polygons = cutPolygons(polygons, b);
      const rule = op.endsWith('*') ? 'f*' : 'f';
      if (polygons.length) out.push(`${polygons.map((u) => moves(local(u), true)).join(' ')} ${rule}`);
    }
    if (strokes) {
      const grown = hit.map((b) => grow(b, reach));
      const parts = subpaths.flatMap((sp) => cutPolyline(sp, grown));
      const { dash } = paint;
      const dashOp = (phase) => `[${dash.array.map(pathNumber).join(' ')}] ${pathNumber(phase)} d`;
      if (dash) {
        for (const part of parts) out.push(`${dashOp(dash.phase + part.from)} ${moves(part.local, part.closed)} S`);
        if (parts.length) out.push(dashOp(dash.phase));
      } else if (parts.length) out.push(`${parts.map((part) => moves(part.local, part.closed)).join(' ')} S`);
    }
    if (p.clip) out.push(`${text.slice(p.start, tok.start).trim()} n`);
    return out.join(' ');
  };

  const onOperator = (tok, operands, gs) => {
    const op = tok.value;
    const last = operands[operands.length - 1];
    const startOf = () => (operands.length ? operands[0].start : tok.start);
    switch (op) {
      case 'q':
        paintStack.push({ ...paint });
        return;
      case 'Q':
        paint = paintStack.pop() ?? { fill: false, stroke: false, lineWidth: 1, cap: 0, join: 0, miter: 10, dash: null, smask: null };
        return;
      case 'w':
      case 'J':
      case 'j':
      case 'M': {
        const v = last?.type === 'num' && Number.isFinite(last.value) ? last.value : 0;
        paint[{ w: 'lineWidth', J: 'cap', j: 'join', M: 'miter' }[op]] = v;
        return;
      }
      case 'd': {
        const nums = operands.filter((t) => t.type === 'num').map((t) => t.value);
        const phase = last?.type === 'num' ? nums.pop() : 0;
        paint.dash = nums.some((v) => v > 0) ? { array: nums, phase } : null;
        return;
      }
      case 'gs': {
        const g = last?.type === 'name' ? extGState(last.value) : null;
        if (!g) return;
        for (const k of ['lineWidth', 'cap', 'join', 'miter']) if (g[k] !== undefined) paint[k] = g[k];
        if (g.dash !== undefined) paint.dash = g.dash && g.dash.array.some((v) => v > 0) ? g.dash : null;
        if (g.smask === 'none') paint.smask = null;
        else if (g.smask) paint.smask = mappedBounds(multiplyMatrix(g.smask.matrix, gs.ctm), ...g.smask.bbox);
        return;
      }
      case 'cs':
      case 'CS': {
        const isPattern = last?.type === 'name' && (last.value === 'Pattern' || patternSpace(last.value));
        paint[op === 'cs' ? 'fill' : 'stroke'] = isPattern;
        return;
      }
      case 'scn':
      case 'SCN':
        if (last?.type === 'name') paint[op === 'scn' ? 'fill' : 'stroke'] = true;
        return;
      case 'g':
      case 'rg':
      case 'k':
        paint.fill = false;
        return;
      case 'G':
      case 'RG':
      case 'K':
        paint.stroke = false;
        return;
      case 'BMC':
        marked.push({ mcid: null });
        return;
      case 'BDC': {
        let mcid = null;
        let meta = false;
        for (let i = 0; i < operands.length; i++) {
          const t = operands[i];
          if (t.type !== 'name') continue;
          if (t.value === 'MCID' && operands[i + 1]?.type === 'num') mcid = operands[i + 1].value;
          if (t.value === 'ActualText' || t.value === 'Alt' || t.value === 'E') meta = true;
        }
        const tag = operands[0]?.type === 'name' ? operands[0].value : 'Span';
        // Optional content is no description: its sequence stays as it is.
        const named = operands[1]?.type === 'name' && tag !== 'OC' ? operands[1].value : null;
        if (named !== null) mcid = propertyMcid(named);
        const entry = { mcid, meta, tag, named, start: startOf(), end: tok.end, lost: false };
        marked.push(entry);
        spans.push(entry);
        return;
      }
      case 'EMC':
        marked.pop();
        return;
      case 'm':
      case 'l':
      case 'c':
      case 'v':
      case 'y':
      case 're':
      case 'h': {
        if (!path) path = { subpaths: [], start: startOf(), clip: false, curved: false, points: [] };
        const nums = operands.filter((t) => t.type === 'num').map((t) => t.value);
        const add = (sp, x, y) => {
          sp.local.push(x, y);
          sp.user.push(...apply(gs.ctm, x, y));
        };
        if (op === 're' && nums.length === 4) {
          const [x, y, w, h] = nums;
          const sp = { local: [], user: [], closed: true };
          for (const [px, py] of [[x, y], [x + w, y], [x + w, y + h], [x, y + h]]) add(sp, px, py);
          path.subpaths.push(sp);
          // The next segment starts a new subpath at the rectangle's corner.
          path.subpaths.push({ local: [x, y], user: apply(gs.ctm, x, y), closed: false, implicit: true });
        } else if (op === 'm' && nums.length >= 2) {
          const sp = { local: [], user: [], closed: false };
          add(sp, nums[nums.length - 2], nums[nums.length - 1]);
          path.subpaths.push(sp);
        } else if (op === 'h') {
          const sp = path.subpaths.length ? subpath() : null;
          if (sp && !sp.implicit) {
            sp.closed = true;
            // After h the path goes on from the subpath's first point.
            path.subpaths.push({ local: sp.local.slice(0, 2), user: sp.user.slice(0, 2), closed: false, implicit: true });
          }
        } else if (nums.length >= 2) {
          if (!path.subpaths.length) path.subpaths.push({ local: [0, 0], user: apply(gs.ctm, 0, 0), closed: false });
          const sp = subpath();
          delete sp.implicit;
          if (op !== 'l') {
            path.curved = true;
            for (let i = 0; i + 1 < nums.length; i += 2) path.points.push(...apply(gs.ctm, nums[i], nums[i + 1]));
          }
          add(sp, nums[nums.length - 2], nums[nums.length - 1]);
        }
        return;
      }
      case 'W':
      case 'W*':
        if (path) path.clip = true;
        return;
      case 'S':
      case 's':
      case 'f':
      case 'F':
      case 'f*':
      case 'B':
      case 'B*':
      case 'b':
      case 'b*':
      case 'n': {
        const p = path;
        path = null;
        if (!p || op === 'n') return;
        const subpaths = p.subpaths.filter((sp) => !sp.implicit);
        if (!subpaths.length) return;
        const fills = op !== 'S' && op !== 's';
        const strokes = !op.startsWith('f') && op !== 'F';
        if (op === 's' || op === 'b' || op === 'b*') subpaths[subpaths.length - 1].closed = true;
        const points = [...p.points];
        for (const sp of subpaths) points.push(...sp.user);
        const bounds = boundsOf(points);
        // The joins are measured only where the ink may reach a box at all.
        const most = strokes ? halfWidth(paint, gs.ctm) * Math.max(Math.SQRT2, paint.join === 0 ? paint.miter : 1) : 0;
        if (!boxes.some((b) => meets(grow(bounds, most), b))) return;
        const reach = strokes ? strokeReach(paint, gs.ctm, subpaths) : 0;
        const box = grow(bounds, reach);
        const hit = boxes.filter((b) => meets(box, b));
        if (!hit.length) return;
        if ((fills && paint.fill) || (strokes && paint.stroke)) fail('pattern');
        hit.forEach(masked);
        if (!p.clip && boxes.some((b) => inside(box, b))) {
          splices.push({ start: p.start, end: tok.end, text: '' });
          lose();
          return;
        }
        const inv = invertMatrix(gs.ctm);
        if (p.curved || !inv) {
          fail('drawing');
          return;
        }
        lose();
        splices.push({ start: p.start, end: tok.end, text: cutPath(p, subpaths, { op, fills, strokes, reach, hit, inv, tok }) });
        return;
      }
      case 'sh': {
        const bbox = last?.type === 'name' ? shadingBox(last.value) : null;
        if (!bbox || boxes.some((b) => meets(mappedBounds(gs.ctm, ...bbox), b))) fail('pattern');
        return;
      }
      case 'ID': {
        const box = mappedBounds(gs.ctm, 0, 0, 1, 1);
        if (boxes.some((b) => meets(box, b))) fail('inlineImage');
        return;
      }
      case 'Do': {
        if (last?.type !== 'name') return;
        const x = xobject(last.value);
        if (x?.kind === 'image') {
          const corners = [...apply(gs.ctm, 0, 0), ...apply(gs.ctm, 1, 0), ...apply(gs.ctm, 1, 1), ...apply(gs.ctm, 0, 1)];
          const met = boxes.filter((b) => convexMeetsBox(corners, b));
          met.forEach(masked);
          if (met.length) {
            images.push({ name: last.value, matrix: gs.ctm, start: last.start, end: tok.end });
            lose();
          }
        } else if (x?.kind === 'form') {
          const box = mappedBounds(multiplyMatrix(x.matrix, gs.ctm), ...x.bbox);
          if (boxes.some((b) => meets(box, b))) fail('form');
        }
        return;
      }
      default:
        return;
    }
  };

  const onRun = (run, matrix) => {
    const codec = run.codec;
    if (!codec || !run.metrics) {
      fail('font');
      return;
    }
    if (codec.vertical) {
      fail('vertical');
      return;
    }
    const { charSpacing, wordSpacing, hScale } = run.metrics.textState;
    const size = run.sizeRaw;
    const { pieces, tokens } = runPieces(text, run);
    const extent = fontExtent(decodeNameEscapes(run.fontKey ?? '')) ?? DEFAULT_EXTENT;
    const below = -extent.descent * size;
    const above = extent.ascent * size;
    let x = 0;
    const removed = [];
    let any = false;
    for (const piece of pieces) {
      if (piece.type === 'num') {
        x -= (piece.value / 1000) * size * hScale;
        removed.push(false);
        continue;
      }
      const code = codec.codes(piece.bytes)[0];
      const w = codec.width(code) ?? 0;
      const glyph = (w / 1000) * size * hScale;
      const lo = Math.min(x, x + glyph);
      const hi = Math.max(x, x + glyph, lo + Math.abs(size) * 0.05);
      // The glyph's advance by its font's height, where it lies on the page.
      const quad = [...apply(matrix, lo, below), ...apply(matrix, hi, below), ...apply(matrix, hi, above), ...apply(matrix, lo, above)];
      const near = boundsOf(quad);
      const met = boxes.filter((b) => meets(near, b) && convexMeetsBox(quad, b));
      met.forEach(masked);
      const hit = met.length > 0;
      removed.push(hit);
      if (hit) any = true;
      piece.advance = glyph + (charSpacing + (!codec.twoByte && code === 32 ? wordSpacing : 0)) * hScale;
      piece.code = code;
      x += piece.advance;
    }
    if (!any) return;
    if (type3.has(decodeNameEscapes(run.fontKey ?? ''))) {
      fail('type3');
      return;
    }
    if (!size || !hScale) {
      fail('font');
      return;
    }
    lose();
    const fontKey = decodeNameEscapes(run.fontKey ?? '');
    let fontCodes = codes.get(fontKey);
    if (!fontCodes) codes.set(fontKey, (fontCodes = new Set()));
    // The new show: kept strings as they were, removed glyphs as moves.
    const items = [];
    let word = '';
    pieces.forEach((piece, i) => {
      if (piece.type === 'num') {
        items.push({ num: piece.value });
        return;
      }
      if (removed[i]) {
        fontCodes.add(piece.code);
        word += piece.text;
        items.push({ num: -(piece.advance * 1000) / (size * hScale) });
        return;
      }
      if (word) words.push(word);
      word = '';
      const prev = items[items.length - 1];
      if (prev && prev.bytes !== undefined && prev.token === piece.token) prev.bytes += piece.bytes;
      else items.push({ bytes: piece.bytes, token: piece.token });
    });
    if (word) words.push(word);
    const parts = [];
    for (const it of items) {
      const prev = parts[parts.length - 1];
      if (it.num !== undefined) {
        if (prev && prev.num !== undefined) prev.num += it.num;
        else parts.push({ num: it.num });
      } else parts.push(it);
    }
    const array = parts
      .map((p) => {
        if (p.num !== undefined) return formatPdfNumber(p.num);
        const hex = codec.twoByte || tokens[p.token]?.hex;
        return hex ? `<${[...p.bytes].map((c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join('')}>` : `(${escapePdfString(p.bytes)})`;
      })
      .join(' ');
    let show = `[${array}] TJ`;
    let start = run.opStart;
    if (run.kind === "'") show = `T* ${show}`;
    else if (run.kind === '"') {
      if (run.spacingStart === undefined) {
        fail('font');
        return;
      }
      const [aw, ac] = text.slice(run.spacingStart, run.opStart).trim().split(/\s+/);
      show = `${aw} Tw ${ac} Tc T* ${show}`;
      start = run.spacingStart;
    }
    splices.push({ start, end: run.opEnd, text: show });
  };

  try {
    interpret(text, codecs, { onOperator, onRun });
  } catch {
    fail('unreadable');
  }
  if (fallback) return { fallback };
  // Marked sequences whose content went lose the texts that repeat it.
  const properties = [];
  for (const m of spans) {
    if (m.lost && m.named !== null) properties.push({ name: m.named, tag: m.tag, start: m.start, end: m.end });
    if (!m.meta || !m.lost) continue;
    const props = m.mcid === null ? 'BMC' : `<</MCID ${m.mcid}>> BDC`;
    splices.push({ start: m.start, end: m.end, text: `/${m.tag} ${props}` });
  }
  return { splices, words, marks, images, codes, properties };
}

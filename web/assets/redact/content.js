// Removes what lies under the boxes from one content stream, on top of the
// editor's interpreter: glyphs whose boxes meet a box leave their show
// operators (the rest keep their exact places through spacing numbers),
// paths wholly inside a box go, and pictures under a box are listed for the
// caller to black out. Whatever the removal cannot account for is a reason
// to draw the page as a picture instead.
import { interpret, runPieces } from '../pdf/interpreter.js';
import { applyMatrix as apply, multiplyMatrix } from '../pdf/matrix.js';
import { escapePdfString, formatPdfNumber } from '../pdf/rewriter.js';

export const FALLBACK_REASONS = {
  unreadable: 'its content could not be read',
  font: 'a font on it could not be measured',
  vertical: 'it has vertical text',
  pattern: 'a shading or pattern crosses a box',
  inlineImage: 'an inline image lies under a box',
  type3: 'a Type 3 glyph lies under a box',
  form: 'a form object lies under a box',
  image: 'a picture under a box could not be read',
};

// How far a glyph's box reaches below and above the baseline, in units of
// the font size: generous, so that accents and descenders count.
const GLYPH_BELOW = 0.3;
const GLYPH_ABOVE = 1.05;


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
  { boxes, codecs, type3 = new Set(), xobject = () => undefined, propertyMcid = () => null, patternSpace = () => false, shadingBox = () => null },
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
  // Path under construction: points in user space, where it began, whether it clips.
  let path = null;
  // Whether fill and stroke paint with a pattern, through q and Q.
  let paint = { fill: false, stroke: false };
  const paintStack = [];
  const spans = []; // every BDC, to rewrite those whose text went
  // Every marked sequence in force loses content.
  const lose = () => {
    for (const m of marked) {
      m.lost = true;
      if (m.mcid !== null) marks.add(m.mcid);
    }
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
        paint = paintStack.pop() ?? { fill: false, stroke: false };
        return;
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
        if (!path) path = { points: [], start: startOf(), clip: false };
        const nums = operands.filter((t) => t.type === 'num').map((t) => t.value);
        if (op === 're' && nums.length === 4) {
          const [x, y, w, h] = nums;
          for (const [px, py] of [[x, y], [x + w, y], [x, y + h], [x + w, y + h]]) path.points.push(...apply(gs.ctm, px, py));
        } else {
          for (let i = 0; i + 1 < nums.length; i += 2) path.points.push(...apply(gs.ctm, nums[i], nums[i + 1]));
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
        if (!p || !p.points.length || op === 'n') return;
        const box = boundsOf(p.points);
        const hit = boxes.filter((b) => meets(box, b));
        if (!hit.length) return;
        const fills = op !== 'S' && op !== 's';
        const strokes = !op.startsWith('f') && op !== 'F';
        if ((fills && paint.fill) || (strokes && paint.stroke)) fail('pattern');
        if (!p.clip && boxes.some((b) => inside(box, b))) {
          splices.push({ start: p.start, end: tok.end, text: '' });
          lose();
        }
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
          const box = mappedBounds(gs.ctm, 0, 0, 1, 1);
          if (boxes.some((b) => meets(box, b))) {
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
      const box = mappedBounds(matrix, lo, -GLYPH_BELOW * Math.abs(size), hi, GLYPH_ABOVE * Math.abs(size));
      const hit = boxes.some((b) => meets(box, b));
      removed.push(hit);
      if (hit) any = true;
      piece.advance = glyph + (charSpacing + (!codec.twoByte && code === 32 ? wordSpacing : 0)) * hScale;
      piece.code = code;
      x += piece.advance;
    }
    if (!any) return;
    if (type3.has(run.fontKey)) {
      fail('type3');
      return;
    }
    if (!size || !hScale) {
      fail('font');
      return;
    }
    lose();
    let fontCodes = codes.get(run.fontKey);
    if (!fontCodes) codes.set(run.fontKey, (fontCodes = new Set()));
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

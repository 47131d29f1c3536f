// Rules of the redact tool that need no DOM: the boxes a drag makes, the
// pixels of a page picture, and the rewrite of a pdf-lib document in which
// every boxed page becomes that picture and nothing of the old page stays
// reachable. The PDF functions take pdf-lib's namespace (`lib`) as an argument,
// so the page passes its global and Node tests the npm package.
import { fitCanvasScale } from '../kit.js';
import { annotationsToRemove, pruneFields, pruneStructure, removeAnnotations } from './annots.js';
import { fontExtent, makeFontCodec } from '../pdf/fontcodec.js';
import { INFLATE_LIMIT_TEXT, decodeNameEscapes, keyOf, oversizedStreams } from '../pdf/objects.js';
import { contentStreamsOf } from '../pdf/interpreter.js';
import { binaryStringToBytes } from '../pdf/tokenizer.js';
import { applySplices } from '../pdf/rewriter.js';
import { FALLBACK_REASONS, planRemoval } from './content.js';
import { blackedImage } from './images.js';
import { pruneFonts } from './fonts.js';
import { pruneKeys } from './keys.js';
import { contentText, settleOwnership } from './resources.js';

export const REDACTED_NAME = 'redacted.pdf';

/** The refusal of a document whose drawing unpacks past the limit (`page` from 1, 0 for none of its own). */
export const oversizedSentence = (page) =>
  page
    ? `Page ${page} is too large to redact: its content unpacks to more than ${INFLATE_LIMIT_TEXT}.`
    : `This PDF is too large to redact: a drawing in it unpacks to more than ${INFLATE_LIMIT_TEXT}.`;

/**
 * Refuses, with its sentence, a document holding drawing content past the
 * unpacking limit: neither reading it nor drawing its picture would end.
 */
export async function refuseOversized(doc, lib) {
  const big = await oversizedStreams(doc, lib);
  if (!big.length) return;
  const count = doc.getPageCount();
  let page = 0;
  for (let i = 0; i < count && !page; i++) if (contentStreamsOf(doc, i, lib).some((s) => big.includes(s))) page = i + 1;
  throw new Error(oversizedSentence(page));
}
export const PREVIEW_SCALE = 1.5;
// The picture is drawn at twice the preview's scale, and never below 2 px/pt
// where the browser's canvas limits would force it lower.
export const PICTURE_SCALE = 3;
export const MIN_PICTURE_SCALE = 2;
// A page picture deflated to more than this many bytes per pixel is a photo
// rather than text and lines; it is also tried as a JPEG, and the smaller wins.
export const PHOTO_BYTES_PER_PIXEL = 0.3;
export const JPEG_QUALITY = 0.92;

// The picture's scale for a page of width by height points (as shown): 3, or
// less where the canvas limits demand; 0 when even 2 does not fit.
export function pictureScale(width, height) {
  const s = fitCanvasScale(width, height, PICTURE_SCALE);
  return s >= MIN_PICTURE_SCALE ? s : 0;
}

// The box between a drag's start point and its current or end point.
export function dragBox(p, q) {
  return { x: Math.min(p.x, q.x), y: Math.min(p.y, q.y), w: Math.abs(q.x - p.x), h: Math.abs(q.y - p.y) };
}

// A drag of 3 pixels or less either way (a click) makes no box.
export const keepsBox = (box) => box.w > 3 && box.h > 3;

// The page numbers, ascending, that have at least one box.
export function boxedPages(boxes) {
  return [...boxes.entries()]
    .filter(([, list]) => list.length > 0)
    .map(([n]) => n)
    .sort((a, b) => a - b);
}

// A box in preview pixels as whole pixels of a picture drawn `factor` times
// larger, rounded outwards so no partly covered pixel keeps any of the page.
export function burnRect(box, factor) {
  const x0 = Math.floor(box.x * factor);
  const y0 = Math.floor(box.y * factor);
  return { x: x0, y: y0, w: Math.ceil((box.x + box.w) * factor) - x0, h: Math.ceil((box.y + box.h) * factor) - y0 };
}

// RGBA pixels of an opaque canvas as DeviceGray bytes when every pixel is
// grey, else as DeviceRGB bytes; alpha is dropped.
export function packPixels(rgba) {
  const n = rgba.length >> 2;
  let gray = true;
  for (let i = 0; i < rgba.length; i += 4) {
    if (rgba[i] !== rgba[i + 1] || rgba[i] !== rgba[i + 2]) {
      gray = false;
      break;
    }
  }
  if (gray) {
    const out = new Uint8Array(n);
    for (let i = 0, j = 0; j < n; i += 4, j++) out[j] = rgba[i];
    return { gray, bytes: out };
  }
  const out = new Uint8Array(n * 3);
  for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
    out[j] = rgba[i];
    out[j + 1] = rgba[i + 1];
    out[j + 2] = rgba[i + 2];
  }
  return { gray, bytes: out };
}

// The image matrix that lays a picture over the page: the picture's lower
// left, lower right and upper left corners as points of user space.
export function pictureMatrix(lowerLeft, lowerRight, upperLeft) {
  return [
    lowerRight.x - lowerLeft.x,
    lowerRight.y - lowerLeft.y,
    upperLeft.x - lowerLeft.x,
    upperLeft.y - lowerLeft.y,
    lowerLeft.x,
    lowerLeft.y,
  ];
}

// Numbers as content-stream operands: a few decimals, never an exponent.
export function pdfNumber(v) {
  const r = Math.round(v * 10000) / 10000;
  return Object.is(r, -0) ? '0' : String(r);
}

// The whole content of a replaced page: the picture, then a black rectangle
// over each box.
export function pictureContent(imageName, matrix, rects) {
  const lines = [`q ${matrix.map(pdfNumber).join(' ')} cm /${imageName} Do Q`];
  if (rects.length) lines.push('0 g');
  for (const r of rects) lines.push(`${[r.x, r.y, r.width, r.height].map(pdfNumber).join(' ')} re f`);
  return `${lines.join('\n')}\n`;
}


function names(lib) {
  const N = (s) => lib.PDFName.of(s);
  return { N, Resources: N('Resources'), Contents: N('Contents'), Parent: N('Parent'), Type: N('Type') };
}

// Empties a page object in place (its ref stays, so links, outlines and
// destinations that point at it still do) and gives it the picture and the
// rectangles only. `view` is the shown part of the page in user space
// ([x0, y0, x1, y1]), `rotate` its turn; both stay, so the page is shown as
// before. Every inheritable attribute is set, so nothing comes from a parent.
function rewritePage(doc, lib, leaf, n, { view, rotate, picture, matrix, rects }) {
  const ctx = doc.context;
  const imageDict = {
    Type: 'XObject',
    Subtype: 'Image',
    Width: picture.width,
    Height: picture.height,
    ColorSpace: picture.gray ? 'DeviceGray' : 'DeviceRGB',
    BitsPerComponent: 8,
    Filter: picture.filter,
  };
  const imageRef = ctx.register(ctx.stream(picture.bytes, imageDict));
  const contentRef = ctx.register(ctx.flateStream(pictureContent('Im0', matrix, rects)));
  for (const key of leaf.keys()) if (key !== n.Parent) leaf.delete(key);
  const box = ctx.obj(view.map((v) => lib.PDFNumber.of(v)));
  leaf.set(n.Type, n.N('Page'));
  leaf.set(n.N('MediaBox'), box);
  leaf.set(n.N('CropBox'), box.clone(ctx));
  leaf.set(n.N('Rotate'), lib.PDFNumber.of(rotate));
  leaf.set(n.Resources, ctx.obj({ XObject: { Im0: imageRef } }));
  leaf.set(n.Contents, contentRef);
}

// Follows objects from `roots`, each indirect object once; `visit` gets every
// object reached (refs resolved) and returns the objects to follow from it, or
// true to stop. Returns the keys of the indirect objects reached, and whether
// the walk was stopped.
function walkObjects(ctx, lib, roots, visit) {
  const seen = new Set();
  const stack = [...roots];
  while (stack.length) {
    let obj = stack.pop();
    if (obj instanceof lib.PDFRef) {
      const key = keyOf(obj);
      if (seen.has(key)) continue;
      seen.add(key);
      obj = ctx.lookup(obj);
    }
    const next = visit(obj);
    if (next === true) return { seen, stopped: true };
    stack.push(...next);
  }
  return { seen, stopped: false };
}

// Deletes every indirect object that the trailer (document catalog, info
// dictionary) does not reach: pdf-lib would otherwise write all it loaded,
// old page content and earlier revisions included. Returns how many went.
export function dropUnreachable(doc, lib) {
  const ctx = doc.context;
  const roots = [ctx.trailerInfo.Root, ctx.trailerInfo.Info, ctx.trailerInfo.Encrypt].filter(Boolean);
  const { seen } = walkObjects(ctx, lib, roots, (obj) => {
    const dict = obj instanceof lib.PDFStream ? obj.dict : obj;
    if (dict instanceof lib.PDFDict) return dict.values();
    return dict instanceof lib.PDFArray ? dict.asArray() : [];
  });
  let dropped = 0;
  for (const [ref] of ctx.enumerateIndirectObjects()) {
    if (!seen.has(keyOf(ref))) {
      ctx.delete(ref);
      dropped++;
    }
  }
  return dropped;
}

// Replaces each listed page (index from 0, with its picture, matrix, view,
// rotate and vector rectangles) and removes all that the removed content
// held: annotations on those pages or under a box (`boxes`: page index ->
// [x0, y0, x1, y1] rectangles in user space) and what hangs on them, the
// fields' widgets and values, structure elements of removed content
// (`marks`: "pageIndex:mcid" of marked sequences that lost text), and every
// object no page uses any more.
// `codes` (font object key -> codes removed from its text) lets the fonts'
// maps and TrueType programs forget the codes no kept text shows; `programs`
// in the report counts the embedded fonts whose outlines still draw them.
// Every dictionary a boxed page reaches keeps only the keys drawing needs.
export function redactDocument(doc, lib, replacements, { boxes = new Map(), marks = new Set(), codes = new Map() } = {}) {
  const n = names(lib);
  const pages = doc.getPages();
  for (const r of replacements) if (!pages[r.index]) throw new Error(`The document has no page ${r.index + 1}.`);
  const pictured = new Set(replacements.map((r) => r.index));
  const { gone, underBox } = annotationsToRemove(doc, lib, { pictured, boxes });
  const fields = pruneFields(doc, lib, gone, underBox);
  const annots = removeAnnotations(doc, lib, gone);
  const structElems = pruneStructure(doc, lib, { pictured, marks, annots: gone });
  for (const r of replacements) rewritePage(doc, lib, pages[r.index].node, n, r);
  const programs = pruneFonts(doc, lib, codes);
  const { omitted, dropped } = settleOwnership(doc, lib, { dropUnreachable });
  // What the cut keys held (thumbnails, metadata, alternates) leaves too.
  const keys = pruneKeys(doc, lib, [...boxes.keys()]);
  return { fields, annots, structElems, programs, omitted, keys, dropped: dropped + (keys ? dropUnreachable(doc, lib) : 0) };
}

// What the page's resources say about each name the removal asks of.
function resourceLookups(ctx, lib, resources) {
  const N = (s) => lib.PDFName.of(s);
  const look = (v) => (v instanceof lib.PDFRef ? ctx.lookup(v) : v);
  const sub = (kind) => {
    const d = resources instanceof lib.PDFDict ? look(resources.get(N(kind))) : undefined;
    return d instanceof lib.PDFDict ? d : null;
  };
  const fonts = sub('Font');
  const xobjects = sub('XObject');
  const spaces = sub('ColorSpace');
  const shadings = sub('Shading');
  const properties = sub('Properties');
  const states = sub('ExtGState');
  const codecs = new Map();
  const type3 = new Set();
  const fontRefs = new Map();
  const extents = new Map();
  for (const [key, value] of fonts?.entries() ?? []) {
    const name = key.decodeText();
    const dict = look(value);
    if (value instanceof lib.PDFRef) fontRefs.set(name, keyOf(value));
    if (dict instanceof lib.PDFDict && dict.get(N('Subtype'))?.decodeText?.() === 'Type3') type3.add(name);
    try {
      codecs.set(name, makeFontCodec(dict, ctx, lib));
      extents.set(name, fontExtent(dict, ctx, lib));
    } catch {
      codecs.set(name, null);
    }
  }
  const propertyList = (raw) => {
    const d = look(properties?.get(N(decodeNameEscapes(raw))));
    return d instanceof lib.PDFDict ? d : null;
  };
  const numbersOf = (arr) => (arr instanceof lib.PDFArray ? arr.asArray().map((v) => look(v)?.asNumber?.() ?? 0) : null);
  const numberIn = (dict, key) => look(dict.get(N(key)))?.asNumber?.();
  return {
    codecs,
    type3,
    fontRefs,
    fontExtent: (name) => extents.get(name) ?? undefined,
    // What an ExtGState sets of the stroke's shape, and its soft mask: 'none',
    // or the group's box and matrix.
    extGState(raw) {
      const g = look(states?.get(N(decodeNameEscapes(raw))));
      if (!(g instanceof lib.PDFDict)) return null;
      const out = { lineWidth: numberIn(g, 'LW'), cap: numberIn(g, 'LC'), join: numberIn(g, 'LJ'), miter: numberIn(g, 'ML') };
      const dash = look(g.get(N('D')));
      if (dash instanceof lib.PDFArray) {
        out.dash = { array: numbersOf(look(dash.get(0))) ?? [], phase: look(dash.get(1))?.asNumber?.() ?? 0 };
      }
      const mask = look(g.get(N('SMask')));
      if (mask instanceof lib.PDFName) out.smask = 'none';
      else if (mask instanceof lib.PDFDict) {
        const group = look(mask.get(N('G')));
        const gd = group instanceof lib.PDFStream ? group.dict : null;
        const far = 1e9;
        out.smask = {
          matrix: (gd && numbersOf(gd.lookup(N('Matrix')))) ?? [1, 0, 0, 1, 0, 0],
          bbox: (gd && numbersOf(gd.lookup(N('BBox')))) ?? [-far, -far, far, far],
        };
      }
      return out;
    },
    xobject(raw) {
      const x = look(xobjects?.get(N(decodeNameEscapes(raw))));
      const dict = x instanceof lib.PDFStream ? x.dict : null;
      const subtype = dict?.get(N('Subtype'))?.decodeText?.();
      if (subtype === 'Image') return { kind: 'image' };
      if (subtype === 'Form') {
        return { kind: 'form', matrix: numbersOf(dict.lookup(N('Matrix'))) ?? [1, 0, 0, 1, 0, 0], bbox: numbersOf(dict.lookup(N('BBox'))) ?? [0, 0, 0, 0] };
      }
      return undefined;
    },
    patternSpace(raw) {
      const cs = look(spaces?.get(N(decodeNameEscapes(raw))));
      return cs instanceof lib.PDFArray && look(cs.get(0))?.decodeText?.() === 'Pattern';
    },
    shadingBox(raw) {
      const sh = look(shadings?.get(N(decodeNameEscapes(raw))));
      const dict = sh instanceof lib.PDFStream ? sh.dict : sh;
      return dict instanceof lib.PDFDict ? numbersOf(dict.lookup(N('BBox'))) : null;
    },
    imageRef: (raw) => xobjects?.get(N(decodeNameEscapes(raw))),
    propertyList,
    propertyMcid(raw) {
      const mcid = look(propertyList(raw)?.get(N('MCID')));
      return mcid instanceof lib.PDFNumber ? mcid.asNumber() : null;
    },
  };
}

/**
 * Removes what lies under `rects` ([x0, y0, x1, y1], user space) from page
 * `index` and draws the black rectangles on top. Returns { fallback } (a
 * sentence) when the page must be turned into a picture instead, leaving
 * it as it was; otherwise { words, marks, codes }: the removed texts, the
 * marked-content ids that lost text and, per font object, the codes removed.
 */
export async function removeUnderBoxes(doc, lib, index, rects, { jpeg } = {}) {
  const ctx = doc.context;
  const N = (s) => lib.PDFName.of(s);
  const leaf = doc.getPage(index).node;
  const text = contentText(ctx, lib, leaf.get(N('Contents')));
  if (text === null) return { fallback: FALLBACK_REASONS.unreadable };
  const resources = leaf.Resources();
  const look = resourceLookups(ctx, lib, resources);
  const plan = planRemoval(text, { boxes: rects, ...look });
  if (plan.fallback) return { fallback: FALLBACK_REASONS[plan.fallback] };
  const own = resources instanceof lib.PDFDict ? resources.clone(ctx) : ctx.obj({});
  const splices = [...plan.splices];
  if (plan.images.length) {
    const old = own.lookup(N('XObject'));
    const xobjects = old instanceof lib.PDFDict ? old.clone(ctx) : ctx.obj({});
    own.set(N('XObject'), xobjects);
    for (const [k, use] of plan.images.entries()) {
      const ref = await blackedImage(doc, lib, look.imageRef(use.name), use.matrix, rects, { jpeg });
      if (!ref) return { fallback: FALLBACK_REASONS.image };
      let name = `Rd${k}`;
      while (xobjects.has(N(name))) name += 'x';
      xobjects.set(N(name), ref);
      splices.push({ start: use.start, end: use.end, text: `/${name} Do` });
    }
  }
  if (plan.properties.length) {
    // A sequence that lost content names a copy of its list without the
    // texts that repeat it; the list itself goes once nothing names it.
    const old = own.lookup(N('Properties'));
    const lists = old instanceof lib.PDFDict ? old.clone(ctx) : ctx.obj({});
    own.set(N('Properties'), lists);
    for (const [k, use] of plan.properties.entries()) {
      const list = look.propertyList(use.name);
      const copy = list ? list.clone(ctx) : ctx.obj({});
      for (const t of ['ActualText', 'Alt', 'E']) copy.delete(N(t));
      let name = `Rp${k}`;
      while (lists.has(N(name))) name += 'x';
      lists.set(N(name), copy);
      splices.push({ start: use.start, end: use.end, text: `/${use.tag} /${name} BDC` });
    }
  }
  const black = rects.map(([x0, y0, x1, y1]) => `${[x0, y0, x1 - x0, y1 - y0].map(pdfNumber).join(' ')} re f`);
  const content = `q\n${applySplices(text, splices)}\nQ\nq 0 g\n${black.join('\n')}\nQ\n`;
  leaf.set(N('Resources'), own);
  leaf.set(N('Contents'), ctx.register(ctx.flateStream(binaryStringToBytes(content))));
  const codes = new Map();
  for (const [fontKey, set] of plan.codes) {
    const ref = look.fontRefs.get(fontKey);
    if (ref) codes.set(ref, set);
  }
  return { words: plan.words, marks: [...plan.marks].map((m) => `${index}:${m}`), codes };
}

const pageList = (pages) => (pages.length < 2 ? `${pages[0]}` : `${pages.slice(0, -1).join(', ')} and ${pages[pages.length - 1]}`);

/**
 * The sentence naming the pages turned into pictures and why
 * (`list`: [{ page, reason }]), or "" when there are none.
 */
export function fallbackMessage(list) {
  if (!list.length) return '';
  if (list.length === 1) return `Page ${list[0].page} was turned into a picture: ${list[0].reason}.`;
  const reasons = new Set(list.map((f) => f.reason));
  const pages = pageList(list.map((f) => f.page));
  if (reasons.size === 1) return `Pages ${pages} were turned into pictures: ${list[0].reason}.`;
  return `Pages ${pages} were turned into pictures: ${list.map((f) => `page ${f.page}, ${f.reason}`).join('; ')}.`;
}

/** The note on fonts whose programs still draw letters only removed text used. */
export const fontMessage = (n) =>
  `⚠️ ${n === 1 ? 'One embedded font still holds' : `${n} embedded fonts still hold`} the shapes of removed letters.`;

// The first of `pageNumbers` on which a pdf.js document still shows any text
// or holds any annotation; 0 when none does.
export async function pageWithLeftovers(pdf, pageNumbers) {
  for (const n of pageNumbers) {
    const page = await pdf.getPage(n);
    if ((await page.getTextContent()).items.length) return n;
    if ((await page.getAnnotations({ intent: 'any' })).length) return n;
  }
  return 0;
}

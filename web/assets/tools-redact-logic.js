// Rules of the redact tool that need no DOM: the boxes a drag makes, the
// pixels of a page picture, and the rewrite of a pdf-lib document in which
// every boxed page becomes that picture and nothing of the old page stays
// reachable. The PDF functions take pdf-lib's namespace (`lib`) as an argument,
// so the page passes its global and Node tests the npm package.
import { fitCanvasScale } from './kit.js';

export const REDACTED_NAME = 'redacted.pdf';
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

const keyOf = (ref) => `${ref.objectNumber} ${ref.generationNumber}`;

function names(lib) {
  const N = (s) => lib.PDFName.of(s);
  return {
    N,
    Annots: N('Annots'),
    Kids: N('Kids'),
    Fields: N('Fields'),
    AcroForm: N('AcroForm'),
    XFA: N('XFA'),
    CO: N('CO'),
    Resources: N('Resources'),
    XObject: N('XObject'),
    Contents: N('Contents'),
    StructTreeRoot: N('StructTreeRoot'),
    StructParents: N('StructParents'),
    StructParent: N('StructParent'),
    MarkInfo: N('MarkInfo'),
    K: N('K'),
    Pg: N('Pg'),
    Parent: N('Parent'),
    Type: N('Type'),
  };
}

// Refs (as keys) of the values of a dictionary or array entry.
function refsIn(obj, lib) {
  const out = [];
  if (obj instanceof lib.PDFArray) {
    for (const v of obj.asArray()) if (v instanceof lib.PDFRef) out.push(v);
  } else if (obj instanceof lib.PDFDict) {
    for (const [, v] of obj.entries()) if (v instanceof lib.PDFRef) out.push(v);
  }
  return out;
}

// What a page hands to the clean-up before it is replaced: its annotations,
// the XObjects its resources name and whether it took part in a structure tree.
function pageTraces(doc, lib, leaf, n) {
  const annotsObj = leaf.lookup(n.Annots);
  const annotKeys = new Set();
  let structured = leaf.has(n.StructParents);
  if (annotsObj instanceof lib.PDFArray) {
    for (let i = 0; i < annotsObj.size(); i++) {
      const v = annotsObj.get(i);
      if (v instanceof lib.PDFRef) annotKeys.add(keyOf(v));
      const annot = annotsObj.lookup(i);
      if (annot instanceof lib.PDFDict && annot.has(n.StructParent)) structured = true;
    }
  }
  const xobjectKeys = new Set();
  const resources = leaf.Resources();
  const xobjects = resources instanceof lib.PDFDict ? resources.lookup(n.XObject) : undefined;
  for (const ref of refsIn(xobjects, lib)) xobjectKeys.add(keyOf(ref));
  return { annotKeys, xobjectKeys, structured };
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

// Form fields whose widgets were all on replaced pages leave the form, with
// their values; a field keeps its widgets on other pages. Returns the number
// of fields (and widgets) taken out.
function pruneForm(doc, lib, n, gone) {
  const catalog = doc.catalog;
  const form = catalog.lookup(n.AcroForm);
  if (!(form instanceof lib.PDFDict)) return 0;
  const fields = form.lookup(n.Fields);
  let removed = 0;
  const seen = new Set();
  // Removes from `arr` every entry that was on a replaced page or has no
  // widget left; tells whether it removed anything.
  const prune = (arr) => {
    let changed = false;
    for (let i = arr.size() - 1; i >= 0; i--) {
      const v = arr.get(i);
      if (!(v instanceof lib.PDFRef)) continue;
      const key = keyOf(v);
      if (gone.has(key)) {
        arr.remove(i);
        removed++;
        changed = true;
        continue;
      }
      if (seen.has(key)) continue;
      seen.add(key);
      const node = doc.context.lookup(v);
      const kids = node instanceof lib.PDFDict ? node.lookup(n.Kids) : undefined;
      if (kids instanceof lib.PDFArray && prune(kids) && kids.size() === 0) {
        arr.remove(i);
        gone.add(key);
        removed++;
        changed = true;
      }
    }
    return changed;
  };
  if (fields instanceof lib.PDFArray) prune(fields);
  if (!removed) return 0;
  const order = form.lookup(n.CO);
  if (order instanceof lib.PDFArray) {
    for (let i = order.size() - 1; i >= 0; i--) {
      const v = order.get(i);
      if (v instanceof lib.PDFRef && gone.has(keyOf(v))) order.remove(i);
    }
  }
  // An XFA form keeps its own copy of every value.
  form.delete(n.XFA);
  if (!(fields instanceof lib.PDFArray) || fields.size() === 0) catalog.delete(n.AcroForm);
  return removed;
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

// Whether a structure tree names one of the pages (by key) anywhere.
function treeNamesPage(doc, lib, n, root, pageKeys) {
  return walkObjects(doc.context, lib, [root], (obj) => {
    if (obj instanceof lib.PDFArray) return obj.asArray();
    if (!(obj instanceof lib.PDFDict)) return [];
    const pg = obj.get(n.Pg);
    if (pg instanceof lib.PDFRef && pageKeys.has(keyOf(pg))) return true;
    const kids = obj.get(n.K);
    return kids ? [kids] : [];
  }).stopped;
}

// The structure tree holds the page's text again (actual text, alternate
// descriptions) and points into its old content: it goes when it touched a
// replaced page.
function dropStructTree(doc, lib, n, pageKeys, structured) {
  const catalog = doc.catalog;
  const root = catalog.get(n.StructTreeRoot);
  if (!root) return false;
  if (!structured && !treeNamesPage(doc, lib, n, root, pageKeys)) return false;
  catalog.delete(n.StructTreeRoot);
  catalog.delete(n.MarkInfo);
  return true;
}

function decodeName(raw) {
  return raw.replace(/#([0-9a-fA-F]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16)));
}

// The XObject names a page's content paints, or null when a stream cannot be
// read (the page then keeps all it names).
function paintedNames(doc, lib, leaf, n) {
  const contents = leaf.Contents();
  const streams = contents instanceof lib.PDFArray ? contents.asArray().map((v) => doc.context.lookup(v)) : [contents];
  const used = new Set();
  for (const s of streams) {
    if (!s) continue;
    if (!(s instanceof lib.PDFRawStream)) return null;
    let text;
    try {
      const data = lib.decodePDFRawStream(s).decode();
      text = Array.from(data, (c) => String.fromCharCode(c)).join('');
    } catch {
      return null;
    }
    for (const m of text.matchAll(/\/([^\s/[\]<>(){}%]+)\s*Do\b/g)) used.add(decodeName(m[1]));
  }
  return used;
}

// A page left as it was may share its resources with a replaced one: an
// image or form that only the replaced page painted would stay reachable
// through it. Such a page gets its own resources without those entries;
// what it paints itself stays.
function unshareXObjects(doc, lib, n, keptLeaves, replacedXObjects) {
  let dropped = 0;
  for (const leaf of keptLeaves) {
    const resources = leaf.Resources();
    if (!(resources instanceof lib.PDFDict)) continue;
    const xobjects = resources.lookup(n.XObject);
    if (!(xobjects instanceof lib.PDFDict)) continue;
    const candidates = xobjects
      .entries()
      .filter(([, v]) => v instanceof lib.PDFRef && replacedXObjects.has(keyOf(v)))
      .map(([k]) => k);
    if (!candidates.length) continue;
    const used = paintedNames(doc, lib, leaf, n);
    if (!used) continue;
    const unused = candidates.filter((k) => !used.has(k.decodeText()));
    if (!unused.length) continue;
    const own = resources.clone(doc.context);
    const ownX = xobjects.clone(doc.context);
    for (const k of unused) ownX.delete(k);
    own.set(n.XObject, ownX);
    leaf.set(n.Resources, own);
    dropped += unused.length;
  }
  return dropped;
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
// rotate and vector rectangles) and removes all that only those pages held.
export function redactDocument(doc, lib, replacements) {
  const n = names(lib);
  const pages = doc.getPages();
  const byIndex = new Map(replacements.map((r) => [r.index, r]));
  const pageKeys = new Set();
  const widgets = new Set();
  const xobjects = new Set();
  let structured = false;
  for (const r of replacements) {
    const page = pages[r.index];
    if (!page) throw new Error(`The document has no page ${r.index + 1}.`);
    pageKeys.add(keyOf(page.ref));
    const traces = pageTraces(doc, lib, page.node, n);
    for (const k of traces.annotKeys) widgets.add(k);
    for (const k of traces.xobjectKeys) xobjects.add(k);
    structured ||= traces.structured;
  }
  for (const r of replacements) rewritePage(doc, lib, pages[r.index].node, n, r);
  const kept = pages.filter((_, i) => !byIndex.has(i)).map((p) => p.node);
  return {
    fields: pruneForm(doc, lib, n, widgets),
    structTree: dropStructTree(doc, lib, n, pageKeys, structured),
    unshared: unshareXObjects(doc, lib, n, kept, xobjects),
    dropped: dropUnreachable(doc, lib),
  };
}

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

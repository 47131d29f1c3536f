// The forms a page draws, followed down through the forms they draw: where a
// form draws one that is already being drawn (a loop no drawing would ever
// leave) and how many form drawings the page makes in all. No DOM here.

import { decodeNameEscapes, decodeStream, dictValue, isDict, isStream, libOf, nameText } from './objects.js';
import { bytesToBinaryString } from './tokenizer.js';

// Past this many form drawings a page is not handed to the drawing library:
// each one is drawn afresh, and nesting multiplies them.
export const FORM_DRAW_LIMIT = 20_000;

// A name operand followed by Do.
const DO_NAME = /\/([^\s/[\]()<>{}%]*)[\s]*Do(?=[\s/[\]()<>{}%]|$)/g;

function drawnNames(text) {
  const names = [];
  for (const m of text.matchAll(DO_NAME)) names.push(decodeNameEscapes(m[1]));
  return names;
}

/**
 * The forms of page `pageIndex` whose content is `pageText` (its joined
 * content): `loops` lists each form that draws, under `name`, a form already
 * being drawn ({ref, stream, resources, name}: `resources` is the dictionary
 * the name is found in), and `draws` counts the page's form drawings, up to
 * just past FORM_DRAW_LIMIT.
 */
export function pageForms(document, pageIndex, pageText, lib) {
  lib = libOf(lib);
  const context = document.context;
  const node = document.getPage(pageIndex).node;
  const pageResources = (typeof node.Resources === 'function' && node.Resources()) || dictValue(node, 'Resources', context, lib);
  const texts = new Map();
  const textOf = (stream) => {
    if (!texts.has(stream)) {
      const { bytes, ok } = decodeStream(stream, lib);
      texts.set(stream, ok ? bytesToBinaryString(bytes) : '');
    }
    return texts.get(stream);
  };
  const loops = [];
  const drawing = new Set();
  const counted = new Map(); // form with its own resources -> its drawings, itself included
  let draws = 0;
  const walk = (text, resources, owner) => {
    const xobjects = dictValue(resources, 'XObject', context, lib);
    if (!isDict(xobjects, lib)) return 0;
    let total = 0;
    for (const name of drawnNames(text)) {
      if (draws > FORM_DRAW_LIMIT) break;
      const raw = xobjects.get(lib.PDFName.of(name));
      const ref = raw instanceof lib.PDFRef ? raw : null;
      const form = ref ? context.lookup(ref) : raw;
      if (!isStream(form, lib) || nameText(dictValue(form.dict, 'Subtype', context, lib)) !== 'Form') continue;
      if (drawing.has(form)) {
        if (owner) loops.push({ ...owner, resources, name });
        continue;
      }
      const own = dictValue(form.dict, 'Resources', context, lib);
      if (isDict(own, lib) && counted.has(form)) {
        total += counted.get(form);
        draws += counted.get(form);
        continue;
      }
      draws += 1;
      drawing.add(form);
      const inner = 1 + walk(textOf(form), isDict(own, lib) ? own : resources, { ref, stream: form });
      drawing.delete(form);
      if (isDict(own, lib)) counted.set(form, inner);
      total += inner;
    }
    return total;
  };
  walk(pageText, pageResources, null);
  return { loops, draws };
}

/**
 * In `context` (a copy of the document's object table), every loop of
 * `loops` is cut: the drawing form gets resources of its own in which the
 * looping name draws an empty form. Returns the references it changed.
 */
export function cutFormLoops(context, loops, lib) {
  lib = libOf(lib);
  const { PDFName, PDFDict, PDFRawStream } = lib;
  const empty = context.register(context.stream('', { Type: 'XObject', Subtype: 'Form', BBox: [0, 0, 0, 0] }));
  const byForm = new Map();
  for (const loop of loops) {
    if (!loop.ref || !(loop.stream instanceof PDFRawStream)) continue;
    let entry = byForm.get(loop.stream);
    if (!entry) {
      const dict = loop.stream.dict.clone(context);
      const resources = loop.resources instanceof PDFDict ? loop.resources.clone(context) : context.obj({});
      const old = resources.lookup(PDFName.of('XObject'));
      const xobjects = old instanceof PDFDict ? old.clone(context) : context.obj({});
      resources.set(PDFName.of('XObject'), xobjects);
      dict.set(PDFName.of('Resources'), resources);
      entry = { ref: loop.ref, xobjects, copy: PDFRawStream.of(dict, loop.stream.contents) };
      byForm.set(loop.stream, entry);
    }
    entry.xobjects.set(PDFName.of(loop.name), empty);
  }
  for (const { ref, copy } of byForm.values()) context.assign(ref, copy);
  return [...byForm.values()].map((e) => e.ref);
}

// Who owns what after a redaction: every page gets a resource dictionary of
// its own holding only what its content (and what that content paints, down
// through forms, tiling patterns, soft masks, Type 3 glyphs and annotation
// appearances) names; the page tree's inherited dictionaries go; whatever the
// root no longer reaches leaves the file. Nothing here knows about boxes:
// whatever was removed from a page is simply no longer named.
import { decodeNameEscapes, decodeStream, keyOf } from '../pdf/objects.js';
import { bytesToBinaryString, tokenizeContent } from '../pdf/tokenizer.js';

export const RESOURCE_KINDS = ['Font', 'XObject', 'ExtGState', 'ColorSpace', 'Pattern', 'Shading', 'Properties'];


// Inline image abbreviations that name no resource.
const INLINE_SPACES = new Set(['G', 'RGB', 'CMYK', 'I', 'DeviceGray', 'DeviceRGB', 'DeviceCMYK', 'Indexed']);

/**
 * The resource names a content stream uses, by kind. Null when the text
 * cannot be tokenized (it then keeps everything it could name).
 */
export function namesUsed(text) {
  const used = Object.fromEntries(RESOURCE_KINDS.map((k) => [k, new Set()]));
  let operands = [];
  const lastName = (k = 1) => {
    const t = operands[operands.length - k];
    return t && t.type === 'name' ? decodeNameEscapes(t.value) : undefined;
  };
  const add = (kind, name) => name !== undefined && used[kind].add(name);
  for (const t of tokenizeContent(text)) {
    if (t.type !== 'op') {
      operands.push(t);
      continue;
    }
    switch (t.value) {
      case 'Tf':
        add('Font', lastName(2) ?? lastName(1));
        break;
      case 'Do':
        add('XObject', lastName());
        break;
      case 'gs':
        add('ExtGState', lastName());
        break;
      case 'cs':
      case 'CS':
        add('ColorSpace', lastName());
        break;
      case 'sc':
      case 'scn':
      case 'SC':
      case 'SCN':
        add('Pattern', lastName());
        break;
      case 'sh':
        add('Shading', lastName());
        break;
      case 'BDC':
      case 'DP':
        add('Properties', lastName());
        break;
      case 'ID': {
        // The inline image's dictionary: /CS or /ColorSpace may name a resource.
        for (let i = 0; i + 1 < operands.length; i++) {
          const k = operands[i];
          const v = operands[i + 1];
          if (k.type === 'name' && (k.value === 'CS' || k.value === 'ColorSpace') && v.type === 'name') {
            if (!INLINE_SPACES.has(v.value)) add('ColorSpace', decodeNameEscapes(v.value));
          }
        }
        break;
      }
      default:
        break;
    }
    operands = [];
  }
  return used;
}

// The joined, decoded text of a page's or form's content, or null when any
// part cannot be decoded.
export function contentText(ctx, lib, contents) {
  const obj = contents instanceof lib.PDFRef ? ctx.lookup(contents) : contents;
  const streams = obj instanceof lib.PDFArray ? obj.asArray().map((v) => ctx.lookup(v)) : obj ? [obj] : [];
  let text = '';
  for (const s of streams) {
    if (!(s instanceof lib.PDFStream)) return null;
    const { bytes, ok } = decodeStream(s, lib);
    if (!ok) return null;
    text += bytesToBinaryString(bytes) + '\n';
  }
  return text;
}

const lookupDict = (ctx, lib, v) => {
  const o = v instanceof lib.PDFRef ? ctx.lookup(v) : v;
  return o instanceof lib.PDFDict ? o : o instanceof lib.PDFStream ? o.dict : undefined;
};

/**
 * Gives every page its own, minimal resources and drops what nothing reaches.
 * Returns how many resource entries were left out and objects dropped.
 */
export function settleOwnership(doc, lib, { dropUnreachable }) {
  const ctx = doc.context;
  const N = (s) => lib.PDFName.of(s);
  const R = N('Resources');
  const done = new Set(); // objects whose own resources are settled
  let omitted = 0;

  // The dictionary `resources` cut down to what `text` (and what it paints)
  // uses; `extra` carries names of inheriting children. Unreadable content
  // keeps the whole dictionary.
  const trimmed = (resources, texts) => {
    if (!(resources instanceof lib.PDFDict)) return resources;
    const keep = Object.fromEntries(RESOURCE_KINDS.map((k) => [k, new Set()]));
    let all = false;
    const visitText = (text) => {
      if (text === null) {
        all = true;
        return;
      }
      const used = namesUsed(text);
      for (const kind of RESOURCE_KINDS) {
        const dict = lookupDict(ctx, lib, resources.get(N(kind)));
        for (const name of used[kind]) {
          if (keep[kind].has(name)) continue;
          keep[kind].add(name);
          const value = dict?.get(N(name));
          if (value !== undefined) visitChild(kind, value, visitText);
        }
      }
    };
    for (const t of texts) visitText(t);
    if (all) return resources.clone(ctx);
    const own = ctx.obj({});
    for (const [key, value] of resources.entries()) {
      const kind = key.decodeText();
      if (!RESOURCE_KINDS.includes(kind)) {
        own.set(key, value);
        continue;
      }
      const dict = lookupDict(ctx, lib, value);
      if (!dict) continue;
      const sub = ctx.obj({});
      for (const [name, v] of dict.entries()) {
        if (keep[kind].has(name.decodeText())) sub.set(name, v);
        else omitted++;
      }
      if (sub.keys().length) own.set(key, sub);
    }
    return own;
  };

  // A stream with content of its own (form, tiling pattern, appearance):
  // its own resources are settled once; without them its names count in
  // the dictionary it inherits from (`inherit` visits its text there).
  const settleStream = (ref, inherit) => {
    const stream = ref instanceof lib.PDFRef ? ctx.lookup(ref) : ref;
    if (!(stream instanceof lib.PDFStream)) return;
    const own = stream.dict.get(R);
    const text = contentText(ctx, lib, stream);
    if (!own) {
      if (inherit) inherit(text);
      return;
    }
    const key = ref instanceof lib.PDFRef ? keyOf(ref) : null;
    if (key && done.has(key)) return;
    if (key) done.add(key);
    stream.dict.set(R, trimmed(lookupDict(ctx, lib, own), [text]));
  };

  const visitChild = (kind, value, inherit) => {
    const obj = value instanceof lib.PDFRef ? ctx.lookup(value) : value;
    const dict = obj instanceof lib.PDFStream ? obj.dict : obj;
    if (!(dict instanceof lib.PDFDict)) return;
    const subtype = dict.get(N('Subtype'))?.decodeText?.();
    if (kind === 'XObject' && subtype === 'Form') settleStream(value, inherit);
    else if (kind === 'Pattern' && obj instanceof lib.PDFStream) settleStream(value, inherit);
    else if (kind === 'ExtGState') {
      const mask = lookupDict(ctx, lib, dict.get(N('SMask')));
      const group = mask?.get(N('G'));
      if (group) settleStream(group, null);
    } else if (kind === 'Font' && subtype === 'Type3') settleType3(value, dict, inherit);
  };

  const settleType3 = (ref, font, inherit) => {
    const procs = lookupDict(ctx, lib, font.get(N('CharProcs')));
    if (!procs) return;
    const texts = procs.values().map((p) => {
      const s = p instanceof lib.PDFRef ? ctx.lookup(p) : p;
      return s instanceof lib.PDFStream ? contentText(ctx, lib, s) : '';
    });
    const own = font.get(R);
    if (!own) {
      if (inherit) texts.forEach(inherit);
      return;
    }
    const key = ref instanceof lib.PDFRef ? keyOf(ref) : null;
    if (key && done.has(key)) return;
    if (key) done.add(key);
    font.set(R, trimmed(lookupDict(ctx, lib, own), texts));
  };

  // Appearance streams: /N, /R, /D, each a stream or a dictionary of states.
  const settleAppearances = (annot) => {
    const ap = lookupDict(ctx, lib, annot.get(N('AP')));
    if (!ap) return;
    for (const v of ap.values()) {
      const o = v instanceof lib.PDFRef ? ctx.lookup(v) : v;
      if (o instanceof lib.PDFStream) settleStream(v, null);
      else if (o instanceof lib.PDFDict) for (const s of o.values()) settleStream(s, null);
    }
  };

  for (const page of doc.getPages()) {
    const leaf = page.node;
    const resources = leaf.Resources();
    const text = contentText(ctx, lib, leaf.get(N('Contents')));
    leaf.set(R, resources ? trimmed(resources, [text]) : ctx.obj({}));
    const annots = leaf.lookup(N('Annots'));
    if (annots instanceof lib.PDFArray) {
      for (const a of annots.asArray()) {
        const annot = lookupDict(ctx, lib, a);
        if (annot) settleAppearances(annot);
      }
    }
  }
  // Inherited dictionaries on the page tree's inner nodes go.
  const walkTree = (node) => {
    if (!(node instanceof lib.PDFDict)) return;
    node.delete(R);
    const kids = node.lookup(N('Kids'));
    if (!(kids instanceof lib.PDFArray)) return;
    for (const k of kids.asArray()) {
      const kid = ctx.lookup(k);
      if (kid instanceof lib.PDFDict && kid.get(N('Type'))?.decodeText?.() === 'Pages') walkTree(kid);
    }
  };
  walkTree(doc.catalog.Pages());
  return { omitted, dropped: dropUnreachable(doc, lib) };
}

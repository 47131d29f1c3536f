// Fonts after a redaction: a font's ToUnicode map and Differences keep only
// the codes that text still on some page (or form, or appearance) shows, and
// its TrueType program only the outlines those codes draw; codes only the
// removed text used leave them, so they no longer spell the removed line.
import { makeFontCodec } from '../pdf/fontcodec.js';
import { decodeNameEscapes, decodeStream, keyOf } from '../pdf/objects.js';
import { tokenizeContent } from '../pdf/tokenizer.js';
import { contentText } from './resources.js';
import { emptyGlyphs } from './truetype.js';

const hex = (n, bytes) => n.toString(16).toUpperCase().padStart(bytes * 2, '0');

/** A ToUnicode CMap of one- or two-byte codes: code -> text. */
export function toUnicodeText(entries, bytes) {
  const list = [...entries].sort((a, b) => a[0] - b[0]);
  const out = [
    '/CIDInit /ProcSet findresource begin', '12 dict begin', 'begincmap',
    '/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def',
    '/CMapName /Adobe-Identity-UCS def', '/CMapType 2 def',
    '1 begincodespacerange', `<${hex(0, bytes)}> <${'FF'.repeat(bytes)}>`, 'endcodespacerange',
  ];
  for (let i = 0; i < list.length; i += 100) {
    const chunk = list.slice(i, i + 100);
    out.push(`${chunk.length} beginbfchar`);
    for (const [code, text] of chunk) {
      const units = [...text].flatMap((ch) => {
        const cp = ch.codePointAt(0);
        return cp > 0xffff ? [0xd800 + ((cp - 0x10000) >> 10), 0xdc00 + ((cp - 0x10000) & 0x3ff)] : [cp];
      });
      out.push(`<${hex(code, bytes)}> <${units.map((u) => hex(u, 2)).join('')}>`);
    }
    out.push('endbfchar');
  }
  out.push('endcmap', 'CMapName currentdict /CMap defineresource pop', 'end', 'end');
  return out.join('\n');
}

/**
 * Codes each of the `fonts` (font object keys) still shows anywhere: every
 * page's content, the forms and tiling patterns it paints, the annotations'
 * appearances.
 */
export function codesInUse(doc, lib, fonts) {
  const ctx = doc.context;
  const N = (s) => lib.PDFName.of(s);
  const look = (v) => (v instanceof lib.PDFRef ? ctx.lookup(v) : v);
  const used = new Map([...fonts].map((k) => [k, new Set()]));
  const codecs = new Map();
  const codecOf = (key) => {
    if (!codecs.has(key)) {
      let codec = null;
      try {
        codec = makeFontCodec(ctx.lookup(lib.PDFRef.of(...key.split(' ').map(Number))), ctx, lib);
      } catch {
        codec = null;
      }
      codecs.set(key, codec);
    }
    return codecs.get(key);
  };
  const seen = new Set();
  const scan = (text, resources) => {
    if (text === null) return;
    const fontDict = look(resources?.get?.(N('Font')));
    const xobjects = look(resources?.get?.(N('XObject')));
    const patterns = look(resources?.get?.(N('Pattern')));
    const fontKey = (name) => {
      const v = fontDict instanceof lib.PDFDict ? fontDict.get(N(name)) : undefined;
      return v instanceof lib.PDFRef ? keyOf(v) : null;
    };
    let current = null;
    let operands = [];
    const visitStream = (v) => {
      if (!(v instanceof lib.PDFRef) || seen.has(keyOf(v))) return;
      seen.add(keyOf(v));
      const s = ctx.lookup(v);
      if (s instanceof lib.PDFStream) scan(contentText(ctx, lib, s), look(s.dict.get(N('Resources'))) ?? resources);
    };
    for (const t of tokenizeContent(text)) {
      if (t.type !== 'op') {
        operands.push(t);
        continue;
      }
      const name = (k = 1) => {
        const o = operands[operands.length - k];
        return o?.type === 'name' ? decodeNameEscapes(o.value) : undefined;
      };
      if (t.value === 'Tf') current = fontKey(name(2));
      else if (['Tj', 'TJ', "'", '"'].includes(t.value) && current && used.has(current)) {
        const codec = codecOf(current);
        for (const o of operands) if (o.type === 'str' && codec) for (const c of codec.codes(o.bytes)) used.get(current).add(c);
      } else if (t.value === 'Do' && xobjects instanceof lib.PDFDict) visitStream(xobjects.get(N(name())));
      else if ((t.value === 'scn' || t.value === 'SCN') && patterns instanceof lib.PDFDict) visitStream(patterns.get(N(name())));
      operands = [];
    }
  };
  for (const page of doc.getPages()) {
    scan(contentText(ctx, lib, page.node.get(N('Contents'))), page.node.Resources());
    const annots = page.node.lookup(N('Annots'));
    if (!(annots instanceof lib.PDFArray)) continue;
    for (const a of annots.asArray()) {
      const ap = look(look(a)?.get?.(N('AP')));
      if (!(ap instanceof lib.PDFDict)) continue;
      for (const v of ap.values()) {
        const o = look(v);
        if (o instanceof lib.PDFStream) scan(contentText(ctx, lib, o), look(o.dict.get(N('Resources'))));
        else if (o instanceof lib.PDFDict) {
          for (const s of o.values()) {
            const st = look(s);
            if (st instanceof lib.PDFStream) scan(contentText(ctx, lib, st), look(st.dict.get(N('Resources'))));
          }
        }
      }
    }
  }
  return { used, codecOf };
}

const refOf = (lib, key) => lib.PDFRef.of(...key.split(' ').map(Number));

/** A Differences array naming only `codes` (code -> glyph name), in code order. */
function differencesOf(ctx, lib, names) {
  const items = [];
  let next = -1;
  for (const [code, name] of [...names].sort((a, b) => a[0] - b[0])) {
    if (code !== next) items.push(lib.PDFNumber.of(code));
    items.push(lib.PDFName.of(name));
    next = code + 1;
  }
  return ctx.obj(items);
}

// The glyph names a Differences array gives, code -> name.
function differenceNames(arr, lib) {
  const names = new Map();
  let code = 0;
  for (const item of arr.asArray()) {
    if (item instanceof lib.PDFNumber) code = item.asNumber();
    else if (item instanceof lib.PDFName) names.set(code++, item.decodeText());
  }
  return names;
}

/**
 * For each font (object key -> codes the removal took), drops from its
 * ToUnicode map and its Differences the codes no kept text shows, and
 * empties in an embedded TrueType program the glyphs only those codes drew.
 * Returns the number of fonts whose embedded program (CFF or Type 1, or a
 * TrueType one that cannot be read here) still draws a code only removed
 * text used.
 */
export function pruneFonts(doc, lib, removedCodes) {
  const ctx = doc.context;
  const N = (s) => lib.PDFName.of(s);
  const look = (v) => (v instanceof lib.PDFRef ? ctx.lookup(v) : v);
  const keys = [...removedCodes.keys()].filter((k) => ctx.lookup(refOf(lib, k)) instanceof lib.PDFDict);
  if (!keys.length) return 0;
  const descendantOf = (font) => (font.get(N('Subtype'))?.decodeText?.() === 'Type0' ? look(look(font.lookup(N('DescendantFonts')))?.get?.(0)) : font);
  const programRef = (font) => {
    const descriptor = look(descendantOf(font)?.get?.(N('FontDescriptor')));
    const ref = descriptor instanceof lib.PDFDict ? descriptor.get(N('FontFile2')) : undefined;
    return ref instanceof lib.PDFRef ? ref : null;
  };
  // A Type 0 font's codes are its CIDs only through an identity CMap.
  const identityCodes = (font) => {
    if (font?.get?.(N('Subtype'))?.decodeText?.() !== 'Type0') return true;
    const enc = font.get(N('Encoding'))?.decodeText?.();
    return enc === 'Identity-H' || enc === 'Identity-V';
  };
  // A font the form fills fields with may show any code later.
  const formFonts = new Set();
  const dr = look(look(doc.catalog.get(N('AcroForm')))?.get?.(N('DR')));
  for (const v of look(dr?.get?.(N('Font')))?.values?.() ?? []) if (v instanceof lib.PDFRef) formFonts.add(keyOf(v));
  // Every font drawn by a TrueType program that a boxed font uses.
  const sharing = new Map(); // program key -> keys of the fonts it draws
  const share = (programKey, fontKey) => {
    if (!sharing.has(programKey)) sharing.set(programKey, new Set());
    sharing.get(programKey).add(fontKey);
  };
  for (const k of keys) {
    const p = programRef(ctx.lookup(refOf(lib, k)));
    if (p) share(keyOf(p), k);
  }
  if (sharing.size) {
    for (const [ref, obj] of ctx.enumerateIndirectObjects()) {
      if (!(obj instanceof lib.PDFDict) || obj.get(N('Type'))?.decodeText?.() !== 'Font') continue;
      if (obj.get(N('Subtype'))?.decodeText?.() === 'CIDFontType2') continue;
      const p = programRef(obj);
      if (p && sharing.has(keyOf(p))) share(keyOf(p), keyOf(ref));
    }
  }
  const { used, codecOf } = codesInUse(doc, lib, new Set([...keys, ...[...sharing.values()].flatMap((s) => [...s])]));
  let stillDrawn = 0;
  const emptied = new Map(); // program key -> glyphs only removed codes drew
  for (const key of keys) {
    const font = ctx.lookup(refOf(lib, key));
    const kept = used.get(key);
    const onlyRemoved = [...removedCodes.get(key)].filter((c) => !kept.has(c));
    if (!onlyRemoved.length) continue;
    const codec = codecOf(key);
    const twoByte = codec?.twoByte;
    const program = programRef(font);
    if (program && codec && !formFonts.has(key)) {
      const glyphs = identityCodes(font) ? onlyRemoved.map((c) => codec.glyphs(c)) : [null];
      if (glyphs.every(Boolean)) {
        const list = emptied.get(keyOf(program)) ?? { ref: program, glyphs: new Set() };
        for (const g of glyphs.flat()) list.glyphs.add(g);
        emptied.set(keyOf(program), list);
      } else stillDrawn++;
    } else {
      const descriptor = look(descendantOf(font)?.get?.(N('FontDescriptor')));
      if (descriptor instanceof lib.PDFDict && ['FontFile', 'FontFile2', 'FontFile3'].some((k) => descriptor.has(N(k)))) stillDrawn++;
    }
    if (font.has(N('ToUnicode')) && codec) {
      const entries = [...kept].map((c) => [c, codec.decode(twoByte ? String.fromCharCode(c >> 8, c & 255) : String.fromCharCode(c))]);
      font.set(N('ToUnicode'), ctx.register(ctx.flateStream(toUnicodeText(entries.filter(([, t]) => t), twoByte ? 2 : 1))));
    }
    const encoding = look(font.get(N('Encoding')));
    const diffs = encoding instanceof lib.PDFDict ? look(encoding.get(N('Differences'))) : undefined;
    if (!twoByte && diffs instanceof lib.PDFArray && !formFonts.has(key)) {
      // A copy: another font may share the encoding.
      const own = encoding.clone(ctx);
      const names = [...differenceNames(diffs, lib)].filter(([code]) => kept.has(code));
      if (names.length) own.set(N('Differences'), differencesOf(ctx, lib, names));
      else own.delete(N('Differences'));
      font.set(N('Encoding'), own);
    }
  }
  for (const [programKey, { ref, glyphs }] of emptied) {
    // Every code a font on this program still shows keeps its glyphs; a font
    // whose codes cannot be followed to glyphs keeps the program whole.
    const keep = new Set();
    let known = true;
    for (const fontKey of sharing.get(programKey)) {
      const codec = codecOf(fontKey);
      for (const c of used.get(fontKey) ?? []) {
        const gs = identityCodes(ctx.lookup(refOf(lib, fontKey))) ? codec?.glyphs(c) : null;
        if (gs) for (const g of gs) keep.add(g);
        else known = false;
      }
    }
    const stream = ctx.lookup(ref);
    const { bytes, ok } = known && stream instanceof lib.PDFStream ? decodeStream(stream, lib) : { ok: false };
    const out = ok ? emptyGlyphs(bytes, glyphs, keep) : null;
    if (!out) {
      stillDrawn += [...sharing.get(programKey)].filter((k) => keys.includes(k)).length || 1;
      continue;
    }
    if (out.emptied) ctx.assign(ref, ctx.flateStream(out.bytes, { Length1: out.bytes.length }));
  }
  return stillDrawn;
}

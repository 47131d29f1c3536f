// Fonts after a redaction: a font's ToUnicode map keeps only the codes that
// text still on some page (or form, or appearance) shows; codes only the
// removed text used leave it, so the map no longer spells the removed line.
import { makeFontCodec } from '../pdf/fontcodec.js';
import { decodeNameEscapes, keyOf } from '../pdf/objects.js';
import { tokenizeContent } from '../pdf/tokenizer.js';
import { contentText } from './resources.js';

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

/**
 * For each font (object key -> codes the removal took), drops from its
 * ToUnicode map the codes no kept text shows. Returns the number of fonts
 * whose embedded program still draws a code that only removed text used.
 */
export function pruneFonts(doc, lib, removedCodes) {
  const ctx = doc.context;
  const N = (s) => lib.PDFName.of(s);
  const look = (v) => (v instanceof lib.PDFRef ? ctx.lookup(v) : v);
  const keys = [...removedCodes.keys()].filter((k) => ctx.lookup(lib.PDFRef.of(...k.split(' ').map(Number))) instanceof lib.PDFDict);
  const { used, codecOf } = codesInUse(doc, lib, keys);
  let programs = 0;
  for (const key of keys) {
    const font = ctx.lookup(lib.PDFRef.of(...key.split(' ').map(Number)));
    const kept = used.get(key);
    const onlyRemoved = [...removedCodes.get(key)].filter((c) => !kept.has(c));
    if (!onlyRemoved.length) continue;
    const codec = codecOf(key);
    const twoByte = codec?.twoByte;
    if (font.has(N('ToUnicode')) && codec) {
      const entries = [...kept].map((c) => [c, codec.decode(twoByte ? String.fromCharCode(c >> 8, c & 255) : String.fromCharCode(c))]);
      font.set(N('ToUnicode'), ctx.register(ctx.flateStream(toUnicodeText(entries.filter(([, t]) => t), twoByte ? 2 : 1))));
    }
    const descendant = font.get(N('Subtype'))?.decodeText?.() === 'Type0' ? look(look(font.lookup(N('DescendantFonts')))?.get?.(0)) : font;
    const descriptor = look(descendant?.get?.(N('FontDescriptor')));
    if (descriptor instanceof lib.PDFDict && ['FontFile', 'FontFile2', 'FontFile3'].some((k) => descriptor.has(N(k)))) programs++;
  }
  return programs;
}

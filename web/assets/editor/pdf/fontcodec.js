// The codec of one font resource: which text its codes show, which codes give a
// text back, whether the font can draw them and how wide each one is.

import { readTrueType } from './fontfile.js';
import { bytesToBinaryString } from './tokenizer.js';
import {
  CMAP_RANGE_LIMIT,
  REPLACEMENT_CHAR,
  blocks,
  glyphNameToUnicode,
  hexOnly,
  parseToUnicodeCMap,
  unicodeToWinAnsi,
  winAnsiToUnicode,
} from './encodings.js';
import {
  arrayItems,
  decodeStream,
  decodeStreamContents,
  dictValue,
  isArray,
  isDict,
  isName,
  isStream,
  libOf,
  nameText,
  numberOf,
} from './objects.js';

const TWO_BYTE_CMAP = /^(Identity-[HV]|Uni(GB|CNS|JIS|KS)-UCS2(-HW)?-[HV])$/;
const FLAG_SYMBOLIC = 4;
const FLAG_NONSYMBOLIC = 32;

// Base names of the standard fonts, and common names that viewers take for them.
const STANDARD_ALIASES = [
  [/^(Arial|Helvetica)(MT)?(,|-)?(Bold(MT)?)?(,|-)?(Italic|Oblique)?(MT)?$/i, 'Helvetica'],
  [/^(TimesNewRoman|Times)(PS)?(MT)?(,|-)?(Roman)?(Bold)?(Italic)?(MT)?$/i, 'Times'],
  [/^(CourierNew|Courier)(PS)?(MT)?(,|-)?(Bold)?(Italic|Oblique)?(MT)?$/i, 'Courier'],
];
function standardFontName(baseFont) {
  const name = baseFont.replace(/^[A-Z]{6}\+/, '');
  if (/^(Symbol|ZapfDingbats)$/.test(name)) return undefined;
  for (const [re, family] of STANDARD_ALIASES) {
    if (!re.test(name)) continue;
    const bold = /bold/i.test(name);
    const italic = /italic|oblique/i.test(name);
    if (family === 'Times') {
      return bold && italic ? 'Times-BoldItalic' : bold ? 'Times-Bold' : italic ? 'Times-Italic' : 'Times-Roman';
    }
    const slant = italic ? 'Oblique' : '';
    return bold || italic ? `${family}-${bold ? 'Bold' : ''}${slant}` : family;
  }
  return undefined;
}

function readWidthsArray(wArr, context, lib) {
  // CID widths: `c [w1 w2 …]` or `cFirst cLast w`.
  const widths = new Map();
  const items = arrayItems(wArr, context, lib);
  for (let i = 0; i < items.length; ) {
    const first = numberOf(items[i]);
    const next = items[i + 1];
    if (first === undefined) break;
    if (isArray(next, lib)) {
      arrayItems(next, context, lib).forEach((w, k) => widths.set(first + k, numberOf(w) ?? 0));
      i += 2;
    } else {
      const last = numberOf(next);
      const w = numberOf(items[i + 2]);
      if (last === undefined || w === undefined) break;
      for (let c = first; c <= last && c - first < CMAP_RANGE_LIMIT; c++) widths.set(c, w);
      i += 3;
    }
  }
  return widths;
}

const embedderCache = new WeakMap();
function standardEmbedder(lib, name) {
  let byName = embedderCache.get(lib);
  if (!byName) embedderCache.set(lib, (byName = new Map()));
  if (!byName.has(name)) byName.set(name, lib.StandardFontEmbedder.for(name));
  return byName.get(name);
}

const isBlankChar = (ch) => /^\s$/u.test(ch) || ch === '\u200B';

// A ToUnicode map is read once per stream object: large maps (a 65,536-code
// range) would otherwise be parsed again on every reading of every page.
const toUnicodeCache = new WeakMap();
function toUnicodeOf(stream, lib) {
  if (toUnicodeCache.has(stream)) return toUnicodeCache.get(stream);
  let cmap;
  try {
    cmap = parseToUnicodeCMap(bytesToBinaryString(decodeStreamContents(stream, lib)));
  } catch {
    cmap = null;
  }
  toUnicodeCache.set(stream, cmap);
  return cmap;
}

/**
 * Builds the codec of one font resource.
 * @returns {{decode:(bytes:string)=>string,
 *   encode:(text:string, prefer?:Map<string,number>)=>{bytes:string,missing:string[],spaces?:number[]},
 *   twoByte:boolean, baseFont:string, hasMap:boolean, vertical:boolean,
 *   width:(code:number)=>number|null, codes:(bytes:string)=>number[]}}
 */
export function makeFontCodec(fontDict, context, lib) {
  lib = libOf(lib);
  if (!isDict(fontDict, lib)) throw new Error('not a font dictionary');
  const get = (d, k) => dictValue(d, k, context, lib);
  const subtype = nameText(get(fontDict, 'Subtype'));
  const twoByte = subtype === 'Type0';
  const baseFontObj = get(fontDict, 'BaseFont');
  const baseFont = isName(baseFontObj, lib) ? nameText(baseFontObj) : '';

  const toUniObj = get(fontDict, 'ToUnicode');
  const cmap = isStream(toUniObj, lib) ? toUnicodeOf(toUniObj, lib) : null;

  let winAnsi = false;
  let differences = null; // code -> char
  let diffReverse = null; // char -> code
  let diffCodes = null; // every code that Differences names
  let diffNames = null; // code -> glyph name
  let descriptor;
  let vertical = false;
  let twoByteOk = true;
  const enc = get(fontDict, 'Encoding');

  // Widths and the embedded program, for advances and for glyph presence.
  let widthOf = () => null;
  // Built on first use, since it inflates the font program: () => {program, glyphOf}.
  let loadProgram = null;
  let symbolic = false;
  let inRange = null; // simple fonts with Widths: code -> has a non-zero width

  if (twoByte) {
    if (isName(enc, lib)) {
      const encName = nameText(enc);
      twoByteOk = TWO_BYTE_CMAP.test(encName);
      vertical = /-V$/.test(encName);
    } else if (isStream(enc, lib)) {
      // An embedded CMap: usable only when every code space range is two bytes.
      const text = bytesToBinaryString(decodeStreamContents(enc, lib));
      const ranges = blocks(text, 'begincodespacerange', 'endcodespacerange').join(' ');
      const bounds = [...ranges.matchAll(/<([^<>]*)>/g)].map((m) => hexOnly(m[1]).length);
      twoByteOk = bounds.length > 0 && bounds.every((len) => len === 4);
      vertical = /\/WMode\s+1/.test(text);
    } else twoByteOk = false;
    const descendants = get(fontDict, 'DescendantFonts');
    const cidFont = isArray(descendants, lib) ? arrayItems(descendants, context, lib)[0] : undefined;
    if (isDict(cidFont, lib)) {
      descriptor = get(cidFont, 'FontDescriptor');
      const dw = numberOf(get(cidFont, 'DW')) ?? 1000;
      const wArr = get(cidFont, 'W');
      const widths = isArray(wArr, lib) ? readWidthsArray(wArr, context, lib) : new Map();
      widthOf = (code) => (vertical ? -1000 : widths.has(code) ? widths.get(code) : dw);
      const file2 = isDict(descriptor, lib) ? get(descriptor, 'FontFile2') : undefined;
      const map = get(cidFont, 'CIDToGIDMap');
      if (isStream(file2, lib) && nameText(get(cidFont, 'Subtype')) === 'CIDFontType2') {
        loadProgram = () => {
          const prog = decodeStream(file2, lib);
          const program = prog.ok ? readTrueType(prog.bytes) : null;
          if (!program) return null;
          if (!isStream(map, lib)) return { program, glyphOf: (code) => code };
          const m = decodeStream(map, lib);
          if (!m.ok) return null;
          const b = m.bytes;
          return { program, glyphOf: (code) => (code * 2 + 1 < b.length ? (b[code * 2] << 8) | b[code * 2 + 1] : 0) };
        };
      }
    }
  } else {
    if (isDict(enc, lib)) {
      const base = get(enc, 'BaseEncoding');
      winAnsi = !base || (nameText(base) || '').includes('WinAnsi');
      const diffs = get(enc, 'Differences');
      if (isArray(diffs, lib)) {
        differences = new Map();
        diffReverse = new Map();
        diffCodes = new Set();
        diffNames = new Map();
        let code = 0;
        for (const item of arrayItems(diffs, context, lib)) {
          const num = numberOf(item);
          if (num !== undefined) {
            code = num;
            continue;
          }
          if (!isName(item, lib)) continue;
          const glyph = String(item).replace(/^\//, '');
          const ch = glyphNameToUnicode(glyph);
          diffCodes.add(code);
          diffNames.set(code, glyph);
          if (ch !== undefined) {
            differences.set(code, ch);
            if (!diffReverse.has(ch)) diffReverse.set(ch, code);
          }
          code++;
        }
      }
    } else if (isName(enc, lib)) {
      winAnsi = nameText(enc).includes('WinAnsi');
    } else {
      winAnsi = enc === undefined;
    }
    descriptor = get(fontDict, 'FontDescriptor');
    const flags = isDict(descriptor, lib) ? numberOf(get(descriptor, 'Flags')) ?? 0 : 0;
    symbolic = (flags & FLAG_SYMBOLIC) !== 0 && (flags & FLAG_NONSYMBOLIC) === 0;
    const firstChar = numberOf(get(fontDict, 'FirstChar'));
    const widthsArr = get(fontDict, 'Widths');
    const missingWidth = isDict(descriptor, lib) ? numberOf(get(descriptor, 'MissingWidth')) ?? 0 : 0;
    let scale = 1;
    if (subtype === 'Type3') {
      const fm = get(fontDict, 'FontMatrix');
      const a = isArray(fm, lib) ? numberOf(arrayItems(fm, context, lib)[0]) : undefined;
      scale = a !== undefined ? a * 1000 : 1;
    }
    if (isArray(widthsArr, lib) && firstChar !== undefined) {
      const list = arrayItems(widthsArr, context, lib).map((w) => numberOf(w) ?? 0);
      widthOf = (code) => {
        const i = code - firstChar;
        return (i >= 0 && i < list.length ? list[i] : missingWidth) * scale;
      };
      inRange = (code) => {
        const i = code - firstChar;
        return i >= 0 && i < list.length && list[i] !== 0;
      };
    } else {
      const std = standardFontName(baseFont);
      if (std && lib.StandardFontEmbedder) {
        widthOf = (code, ch) => {
          try {
            const embedder = standardEmbedder(lib, std);
            const glyph = diffNames?.get(code) ?? embedder.encoding.encodeUnicodeCodePoint(ch.codePointAt(0)).name;
            return embedder.font.getWidthOfGlyph(glyph) ?? null;
          } catch {
            return null;
          }
        };
      }
    }
    const file2 = isDict(descriptor, lib) ? get(descriptor, 'FontFile2') : undefined;
    if (isStream(file2, lib)) {
      loadProgram = () => {
        const prog = decodeStream(file2, lib);
        const program = prog.ok ? readTrueType(prog.bytes) : null;
        if (!program) return null;
        const sym = program.cmap(3, 0);
        const uni = program.cmap(3, 1);
        const mac = program.cmap(1, 0);
        if (!uni && !sym && !mac) return null;
        // Which glyph a code draws, the way viewers look it up.
        const glyphOf = (code, ch) => {
          let gid = 0;
          if (!symbolic && uni) gid = uni(ch.codePointAt(0));
          if (!gid && sym) gid = sym(0xf000 + code) || sym(code);
          if (!gid && mac) gid = mac(code);
          return gid;
        };
        return { program, glyphOf };
      };
    }
  }

  // A symbolic font without an encoding of its own draws codes through its
  // built-in encoding: only the ToUnicode map says which code draws what.
  const noUsableEncoding = !twoByte && symbolic && enc === undefined;
  if (noUsableEncoding) winAnsi = false;
  const hasMap = twoByte ? !!cmap && twoByteOk : !!cmap || winAnsi || !!differences;

  const codes = (bytes) => {
    const out = [];
    if (twoByte) {
      for (let i = 0; i + 1 < bytes.length; i += 2) out.push((bytes.charCodeAt(i) << 8) | bytes.charCodeAt(i + 1));
    } else for (let i = 0; i < bytes.length; i++) out.push(bytes.charCodeAt(i) & 255);
    return out;
  };

  const decodeCode = (code) => {
    if (cmap && cmap.toUni.has(code)) return cmap.toUni.get(code);
    if (twoByte) return REPLACEMENT_CHAR;
    if (differences && differences.has(code)) return differences.get(code);
    if (winAnsi) {
      const u = winAnsiToUnicode(code);
      return u === undefined || u === 0 ? REPLACEMENT_CHAR : String.fromCharCode(u);
    }
    return String.fromCharCode(code);
  };

  const decode = (bytes) => codes(bytes).map(decodeCode).join('');

  // Whether the font can really draw `ch` with `code`.
  let embedded;
  const drawable = (code, ch) => {
    if (inRange && !inRange(code)) return false;
    if (loadProgram) {
      if (embedded === undefined) embedded = loadProgram();
      if (embedded && !embedded.program.hasGlyph(embedded.glyphOf(code, ch), isBlankChar(ch))) return false;
    }
    return true;
  };

  const codeFor = (ch) => {
    if (cmap && cmap.fromUni.has(ch)) return cmap.fromUni.get(ch);
    if (twoByte) return undefined;
    if (diffReverse && diffReverse.has(ch)) return diffReverse.get(ch);
    if (winAnsi) {
      const code = unicodeToWinAnsi(ch.codePointAt(0));
      // A code that Differences gives to another glyph draws that glyph.
      if (code !== undefined && diffCodes && diffCodes.has(code) && differences.get(code) !== ch) return undefined;
      return code;
    }
    return undefined;
  };

  // `prefer` (optional, char -> code) names codes the caller would rather keep,
  // such as the ones the page already shows a character with; a preferred code
  // is taken only when it gives that character and the font can draw it. A space
  // the font has no glyph for is no missing character: its place in `bytes` is
  // listed in `spaces` (present only then), for the writer to show as a
  // spacing number.
  const encode = (text, prefer) => {
    let bytes = '';
    const missing = [];
    const spaces = [];
    for (const ch of text) {
      if (!hasMap) {
        missing.push(ch);
        continue;
      }
      let code = prefer ? prefer.get(ch) : undefined;
      if (code !== undefined && !(decodeCode(code) === ch && drawable(code, ch))) code = undefined;
      if (code === undefined) code = codeFor(ch);
      // A code the font's own map reads as another text draws that text (a
      // WinAnsi space at a code whose ToUnicode says "␣").
      if (code !== undefined && decodeCode(code) !== ch) code = undefined;
      if (code === undefined || !drawable(code, ch)) {
        if (ch === ' ') spaces.push(bytes.length);
        else missing.push(ch);
        continue;
      }
      bytes += twoByte
        ? String.fromCharCode((code >> 8) & 255, code & 255)
        : String.fromCharCode(code & 255);
    }
    return spaces.length ? { bytes, missing, spaces } : { bytes, missing };
  };

  const widthCache = new Map();
  const width = (code) => {
    let w = widthCache.get(code);
    if (w === undefined) {
      w = widthOf(code, decodeCode(code));
      if (w === undefined || !Number.isFinite(w)) w = null;
      widthCache.set(code, w);
    }
    return w;
  };

  return { decode, encode, twoByte, baseFont, hasMap, vertical, width, codes };
}


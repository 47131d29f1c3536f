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

// Base names of the standard fonts, and common names that viewers take for them:
// the standard font whose widths stand in for a simple font without Widths.
const STANDARD_ALIASES = [
  [/^(Arial|Helvetica)(MT)?(,|-)?(Bold(MT)?)?(,|-)?(Italic|Oblique)?(MT)?$/i, 'Helvetica'],
  [/^(TimesNewRoman|Times)(PS)?(MT)?(,|-)?(Roman)?(Bold)?(Italic)?(MT)?$/i, 'Times'],
  [/^(CourierNew|Courier)(PS)?(MT)?(,|-)?(Bold)?(Italic|Oblique)?(MT)?$/i, 'Courier'],
];
function standardMetricsFont(baseFont) {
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
 *   width:(code:number)=>number|null, codes:(bytes:string)=>number[],
 *   glyphs:(code:number)=>number[]|null}}
 */
export function makeFontCodec(fontDict, context, lib) {
  lib = libOf(lib);
  if (!isDict(fontDict, lib)) throw new Error('not a font dictionary');
  const get = (d, k) => dictValue(d, k, context, lib);
  const baseFontObj = get(fontDict, 'BaseFont');
  const toUniObj = get(fontDict, 'ToUnicode');
  const font = {
    dict: fontDict,
    get,
    context,
    lib,
    subtype: nameText(get(fontDict, 'Subtype')),
    baseFont: isName(baseFontObj, lib) ? nameText(baseFontObj) : '',
    cmap: isStream(toUniObj, lib) ? toUnicodeOf(toUniObj, lib) : null,
  };
  const reading = font.subtype === 'Type0' ? type0Reading(font) : simpleReading(font);
  return assembleCodec(font, reading);
}

// A font's reading: how its strings split into codes and back, which text a
// code shows and which code shows a character, its widths and (where
// embedded) its program. The two kinds of font differ only here.

/** A Type 0 font: two-byte codes through its CMap, widths and program of its CID font. */
function type0Reading({ dict, get, context, lib, cmap }) {
  const { usable, vertical } = type0Encoding(get(dict, 'Encoding'), lib);
  const descendants = get(dict, 'DescendantFonts');
  const cidFont = isArray(descendants, lib) ? arrayItems(descendants, context, lib)[0] : undefined;
  let widthOf = () => null;
  let loadProgram = null;
  if (isDict(cidFont, lib)) {
    const descriptor = get(cidFont, 'FontDescriptor');
    const dw = numberOf(get(cidFont, 'DW')) ?? 1000;
    const wArr = get(cidFont, 'W');
    const widths = isArray(wArr, lib) ? readWidthsArray(wArr, context, lib) : new Map();
    widthOf = (code) => (vertical ? -1000 : widths.has(code) ? widths.get(code) : dw);
    const file2 = isDict(descriptor, lib) ? get(descriptor, 'FontFile2') : undefined;
    if (isStream(file2, lib) && nameText(get(cidFont, 'Subtype')) === 'CIDFontType2') {
      loadProgram = () => cidProgram(file2, get(cidFont, 'CIDToGIDMap'), lib);
    }
  }
  return {
    twoByte: true,
    vertical,
    hasMap: !!cmap && usable,
    widthOf,
    loadProgram,
    inRange: null,
    inSubset: null,
    codes(bytes) {
      const out = [];
      for (let i = 0; i + 1 < bytes.length; i += 2) out.push((bytes.charCodeAt(i) << 8) | bytes.charCodeAt(i + 1));
      return out;
    },
    bytesOf: (code) => String.fromCharCode((code >> 8) & 255, code & 255),
    textOf: (code) => (cmap && cmap.toUni.has(code) ? cmap.toUni.get(code) : REPLACEMENT_CHAR),
    codeFor: (ch) => (cmap && cmap.fromUni.has(ch) ? cmap.fromUni.get(ch) : undefined),
  };
}

// A Type 0 font's codes are readable only through a two-byte CMap.
function type0Encoding(enc, lib) {
  if (isName(enc, lib)) {
    const encName = nameText(enc);
    return { usable: TWO_BYTE_CMAP.test(encName), vertical: /-V$/.test(encName) };
  }
  if (isStream(enc, lib)) {
    // An embedded CMap: usable only when every code space range is two bytes.
    const text = bytesToBinaryString(decodeStreamContents(enc, lib));
    const ranges = blocks(text, 'begincodespacerange', 'endcodespacerange').join(' ');
    const bounds = [...ranges.matchAll(/<([^<>]*)>/g)].map((m) => hexOnly(m[1]).length);
    return { usable: bounds.length > 0 && bounds.every((len) => len === 4), vertical: /\/WMode\s+1/.test(text) };
  }
  return { usable: false, vertical: false };
}

// The TrueType program of a CID font and its CID-to-glyph map.
function cidProgram(file2, map, lib) {
  const prog = decodeStream(file2, lib);
  const program = prog.ok ? readTrueType(prog.bytes) : null;
  if (!program) return null;
  const withAll = (glyphOf) => ({ program, glyphOf, glyphsOf: (code) => [glyphOf(code)] });
  if (!isStream(map, lib)) return withAll((code) => code);
  const m = decodeStream(map, lib);
  if (!m.ok) return null;
  const b = m.bytes;
  return withAll((code) => (code * 2 + 1 < b.length ? (b[code * 2] << 8) | b[code * 2 + 1] : 0));
}

/** A simple font: one-byte codes through its encoding and Differences, or its ToUnicode map. */
function simpleReading(font) {
  const { dict, get, lib, cmap } = font;
  const enc = get(dict, 'Encoding');
  const encoding = simpleEncoding(enc, font);
  const { differences, diffReverse, diffCodes } = encoding;
  const descriptor = get(dict, 'FontDescriptor');
  const flags = isDict(descriptor, lib) ? numberOf(get(descriptor, 'Flags')) ?? 0 : 0;
  const symbolic = (flags & FLAG_SYMBOLIC) !== 0 && (flags & FLAG_NONSYMBOLIC) === 0;
  // A symbolic font without an encoding of its own draws codes through its
  // built-in encoding: only the ToUnicode map says which code draws what.
  const winAnsi = encoding.winAnsi && !(symbolic && enc === undefined);
  const { widthOf, inRange } = simpleWidths(font, descriptor, encoding.diffNames);
  const file2 = isDict(descriptor, lib) ? get(descriptor, 'FontFile2') : undefined;
  return {
    twoByte: false,
    vertical: false,
    hasMap: !!cmap || winAnsi || !!differences,
    widthOf,
    loadProgram: isStream(file2, lib) ? () => simpleProgram(file2, symbolic, lib) : null,
    inRange,
    inSubset: type1Subset(font, descriptor, encoding.diffNames, winAnsi),
    codes(bytes) {
      const out = [];
      for (let i = 0; i < bytes.length; i++) out.push(bytes.charCodeAt(i) & 255);
      return out;
    },
    bytesOf: (code) => String.fromCharCode(code & 255),
    textOf(code) {
      if (cmap && cmap.toUni.has(code)) return cmap.toUni.get(code);
      if (differences && differences.has(code)) return differences.get(code);
      if (winAnsi) {
        const u = winAnsiToUnicode(code);
        return u === undefined || u === 0 ? REPLACEMENT_CHAR : String.fromCharCode(u);
      }
      return String.fromCharCode(code);
    },
    codeFor(ch) {
      if (cmap && cmap.fromUni.has(ch)) return cmap.fromUni.get(ch);
      if (diffReverse && diffReverse.has(ch)) return diffReverse.get(ch);
      if (!winAnsi) return undefined;
      const code = unicodeToWinAnsi(ch.codePointAt(0));
      // A code that Differences gives to another glyph draws that glyph.
      if (code !== undefined && diffCodes && diffCodes.has(code) && differences.get(code) !== ch) return undefined;
      return code;
    },
  };
}

// A simple font's encoding: WinAnsi or not, and what its Differences name.
function simpleEncoding(enc, { get, context, lib }) {
  const out = { winAnsi: false, differences: null, diffReverse: null, diffCodes: null, diffNames: null };
  if (isName(enc, lib)) out.winAnsi = nameText(enc).includes('WinAnsi');
  else if (!isDict(enc, lib)) out.winAnsi = enc === undefined;
  else {
    const base = get(enc, 'BaseEncoding');
    out.winAnsi = !base || (nameText(base) || '').includes('WinAnsi');
    const diffs = get(enc, 'Differences');
    if (isArray(diffs, lib)) Object.assign(out, readDifferences(arrayItems(diffs, context, lib), lib));
  }
  return out;
}

function readDifferences(items, lib) {
  const differences = new Map(); // code -> char
  const diffReverse = new Map(); // char -> code
  const diffCodes = new Set(); // every code that Differences names
  const diffNames = new Map(); // code -> glyph name
  let code = 0;
  for (const item of items) {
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
  return { differences, diffReverse, diffCodes, diffNames };
}

// Which codes a Type 1 subset can draw: its descriptor's CharSet lists the
// glyphs it holds, while its Widths may cover the whole FirstChar–LastChar
// range (pdfTeX). A code is judged by the glyph its Differences or WinAnsi
// name; null when the font lists no glyphs.
function type1Subset({ get, lib, subtype }, descriptor, diffNames, winAnsi) {
  if (subtype !== 'Type1' && subtype !== 'MMType1') return null;
  const charSet = isDict(descriptor, lib) ? get(descriptor, 'CharSet') : undefined;
  if (!charSet || typeof charSet.decodeText !== 'function') return null;
  const names = new Set(
    charSet
      .decodeText()
      .split('/')
      .map((n) => n.trim())
      .filter(Boolean),
  );
  if (!names.size) return null;
  return (code) => {
    const name = diffNames?.get(code) ?? (winAnsi ? winAnsiGlyphName(lib, code) : undefined);
    return name === undefined || names.has(name);
  };
}

function winAnsiGlyphName(lib, code) {
  const cp = winAnsiToUnicode(code);
  if (!cp || !lib.StandardFontEmbedder) return undefined;
  try {
    return standardEmbedder(lib, 'Helvetica').encoding.encodeUnicodeCodePoint(cp).name;
  } catch {
    return undefined;
  }
}

// A simple font's advances: its Widths (scaled by a Type 3 font's matrix), or
// the metrics of the standard font it names; and which codes Widths covers.
function simpleWidths({ dict, get, context, lib, subtype, baseFont }, descriptor, diffNames) {
  const firstChar = numberOf(get(dict, 'FirstChar'));
  const widthsArr = get(dict, 'Widths');
  const missingWidth = isDict(descriptor, lib) ? numberOf(get(descriptor, 'MissingWidth')) ?? 0 : 0;
  let scale = 1;
  if (subtype === 'Type3') {
    const fm = get(dict, 'FontMatrix');
    const a = isArray(fm, lib) ? numberOf(arrayItems(fm, context, lib)[0]) : undefined;
    scale = a !== undefined ? a * 1000 : 1;
  }
  if (isArray(widthsArr, lib) && firstChar !== undefined) {
    const list = arrayItems(widthsArr, context, lib).map((w) => numberOf(w) ?? 0);
    return {
      widthOf(code) {
        const i = code - firstChar;
        return (i >= 0 && i < list.length ? list[i] : missingWidth) * scale;
      },
      inRange(code) {
        const i = code - firstChar;
        return i >= 0 && i < list.length && list[i] !== 0;
      },
    };
  }
  const std = standardMetricsFont(baseFont);
  if (!std || !lib.StandardFontEmbedder) return { widthOf: () => null, inRange: null };
  const widthOf = (code, ch) => {
    try {
      const embedder = standardEmbedder(lib, std);
      const glyph = diffNames?.get(code) ?? embedder.encoding.encodeUnicodeCodePoint(ch.codePointAt(0)).name;
      return embedder.font.getWidthOfGlyph(glyph) ?? null;
    } catch {
      return null;
    }
  };
  return { widthOf, inRange: null };
}

// A simple font's TrueType program, and which glyph a code draws the way
// viewers look it up.
function simpleProgram(file2, symbolic, lib) {
  const prog = decodeStream(file2, lib);
  const program = prog.ok ? readTrueType(prog.bytes) : null;
  if (!program) return null;
  const sym = program.cmap(3, 0);
  const uni = program.cmap(3, 1);
  const mac = program.cmap(1, 0);
  if (!uni && !sym && !mac) return null;
  const glyphOf = (code, ch) => {
    let gid = 0;
    if (!symbolic && uni) gid = uni(ch.codePointAt(0));
    if (!gid && sym) gid = sym(0xf000 + code) || sym(code);
    if (!gid && mac) gid = mac(code);
    return gid;
  };
  // Every glyph some viewer's lookup could take for the code.
  const glyphsOf = (code, ch) => {
    const all = [uni?.(ch.codePointAt(0)), sym?.(0xf000 + code), sym?.(code), mac?.(code)];
    return [...new Set(all.filter((g) => g > 0))];
  };
  return { program, glyphOf, glyphsOf };
}

// The codec both kinds of font share, built on their reading.
function assembleCodec({ baseFont }, reading) {
  const { twoByte, vertical, hasMap, codes, bytesOf, textOf, codeFor, inRange, inSubset, loadProgram, widthOf } = reading;
  const decode = (bytes) => codes(bytes).map(textOf).join('');

  // Whether the font can really draw `ch` with `code`.
  let embedded;
  const drawable = (code, ch) => {
    if (inRange && !inRange(code)) return false;
    if (inSubset && !inSubset(code)) return false;
    if (loadProgram) {
      if (embedded === undefined) embedded = loadProgram();
      if (embedded && !embedded.program.hasGlyph(embedded.glyphOf(code, ch), isBlankChar(ch))) return false;
    }
    return true;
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
      if (code !== undefined && !(textOf(code) === ch && drawable(code, ch))) code = undefined;
      if (code === undefined) code = codeFor(ch);
      // A code the font's own map reads as another text draws that text (a
      // WinAnsi space at a code whose ToUnicode says "␣").
      if (code !== undefined && textOf(code) !== ch) code = undefined;
      if (code === undefined || !drawable(code, ch)) {
        if (ch === ' ') spaces.push(bytes.length);
        else missing.push(ch);
        continue;
      }
      bytes += bytesOf(code);
    }
    return spaces.length ? { bytes, missing, spaces } : { bytes, missing };
  };

  const widthCache = new Map();
  const width = (code) => {
    let w = widthCache.get(code);
    if (w === undefined) {
      w = widthOf(code, textOf(code));
      if (w === undefined || !Number.isFinite(w)) w = null;
      widthCache.set(code, w);
    }
    return w;
  };

  // The glyphs of the embedded TrueType program a code may draw; null
  // without one.
  const glyphs = (code) => {
    if (!loadProgram) return null;
    if (embedded === undefined) embedded = loadProgram();
    return embedded ? embedded.glyphsOf(code, textOf(code)) : null;
  };

  return { decode, encode, twoByte, baseFont, hasMap, vertical, width, codes, glyphs };
}

// The codec of one font resource: which text its codes show, which codes give a
// text back, whether the font can draw them and how wide each one is.

import { readCff, readTrueType, readType1 } from './fontfile.js';
import { BASE_ENCODINGS, CFF_STANDARD_STRINGS, GLYPH_CODE_POINTS } from './base-encodings.js';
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

const STANDARD_14 = new Set([
  'Courier', 'Courier-Bold', 'Courier-Oblique', 'Courier-BoldOblique', 'Helvetica', 'Helvetica-Bold', 'Helvetica-Oblique',
  'Helvetica-BoldOblique', 'Times-Roman', 'Times-Bold', 'Times-Italic', 'Times-BoldItalic', 'Symbol', 'ZapfDingbats',
]);

/**
 * How far a font's glyphs reach above and below the baseline, in em (both
 * positive): its descriptor's Ascent and Descent, else the standard font's
 * metrics it names, else null.
 */
export function fontExtent(fontDict, context, lib) {
  lib = libOf(lib);
  if (!isDict(fontDict, lib)) return null;
  const get = (d, k) => dictValue(d, k, context, lib);
  let holder = fontDict;
  if (nameText(get(fontDict, 'Subtype')) === 'Type0') {
    const kids = get(fontDict, 'DescendantFonts');
    const kid = isArray(kids, lib) ? arrayItems(kids, context, lib)[0] : null;
    if (isDict(kid, lib)) holder = kid;
  }
  const descriptor = get(holder, 'FontDescriptor');
  if (isDict(descriptor, lib)) {
    const ascent = numberOf(get(descriptor, 'Ascent'));
    const descent = numberOf(get(descriptor, 'Descent'));
    if (ascent > 0 && descent !== undefined && descent <= 0) return { ascent: ascent / 1000, descent: -descent / 1000 };
  }
  const base = get(fontDict, 'BaseFont');
  const name = isName(base, lib) ? nameText(base).replace(/^[A-Z]{6}\+/, '') : '';
  const std = STANDARD_14.has(name) ? name : standardMetricsFont(name);
  if (!std || !lib.StandardFontEmbedder) return null;
  try {
    const { font } = standardEmbedder(lib, std);
    const ascent = font.Ascender ?? font.FontBBox?.[3];
    const descent = font.Descender ?? font.FontBBox?.[1];
    return ascent > 0 && descent <= 0 ? { ascent: ascent / 1000, descent: -descent / 1000 } : null;
  } catch {
    return null;
  }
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
  const { usable, vertical, identity } = type0Encoding(get(dict, 'Encoding'), lib);
  const descendants = get(dict, 'DescendantFonts');
  const cidFont = isArray(descendants, lib) ? arrayItems(descendants, context, lib)[0] : undefined;
  let widthOf = () => null;
  let loadProgram = null;
  let inSubset = null;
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
    // A CFF program: with Identity codes are CIDs, which its charset lists.
    const file3 = isDict(descriptor, lib) ? get(descriptor, 'FontFile3') : undefined;
    if (identity && isStream(file3, lib) && nameText(get(cidFont, 'Subtype')) === 'CIDFontType0') {
      const read = cffProgram(file3, lib);
      inSubset = (code) => {
        const p = read();
        if (p?.cids) return code > 0 && p.cids.has(code);
        return p?.glyphCount ? code > 0 && code < p.glyphCount : true;
      };
    }
  }
  return {
    twoByte: true,
    vertical,
    hasMap: !!cmap && usable,
    widthOf,
    loadProgram,
    inRange: null,
    inSubset,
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
    return { usable: TWO_BYTE_CMAP.test(encName), vertical: /-V$/.test(encName), identity: /^Identity-[HV]$/.test(encName) };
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
  const descriptor = get(dict, 'FontDescriptor');
  const flags = isDict(descriptor, lib) ? numberOf(get(descriptor, 'Flags')) ?? 0 : 0;
  const symbolic = (flags & FLAG_SYMBOLIC) !== 0 && (flags & FLAG_NONSYMBOLIC) === 0;
  const program = namedProgram(font, descriptor);
  const file2 = isDict(descriptor, lib) ? get(descriptor, 'FontFile2') : undefined;
  const encoding = simpleEncoding(enc, font, { program, file2, symbolic, cmap });
  const { differences, diffReverse, diffCodes, base } = encoding;
  // A symbolic font without an encoding of its own draws codes through its
  // built-in encoding: only the ToUnicode map says which code draws what.
  const winAnsi = encoding.winAnsi && !(symbolic && enc === undefined);
  const glyphName = (code) => encoding.diffNames?.get(code) ?? (base ? base.names[code] : undefined);
  const { widthOf, inRange } = simpleWidths(font, descriptor, encoding.diffNames);
  return {
    twoByte: false,
    vertical: false,
    hasMap: !!cmap || winAnsi || !!differences || !!base,
    widthOf,
    loadProgram: isStream(file2, lib) ? () => simpleProgram(file2, symbolic, lib) : null,
    inRange,
    inSubset: glyphSubset(font, descriptor, program, base ? glyphName : encoding.diffNames, winAnsi, !!base || winAnsi),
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
      if (base) return base.textOf(code) ?? REPLACEMENT_CHAR;
      return String.fromCharCode(code);
    },
    codeFor(ch) {
      if (cmap && cmap.fromUni.has(ch)) return cmap.fromUni.get(ch);
      if (diffReverse && diffReverse.has(ch)) return diffReverse.get(ch);
      let code;
      if (winAnsi) code = unicodeToWinAnsi(ch.codePointAt(0));
      else if (base) code = base.codeOf(ch, diffCodes);
      else return undefined;
      // A code that Differences gives to another glyph draws that glyph.
      if (code !== undefined && diffCodes && diffCodes.has(code) && differences.get(code) !== ch) return undefined;
      return code;
    },
  };
}

/** The character a glyph name stands for: the names of Differences and of the base encodings. */
export function glyphText(name) {
  const ch = glyphNameToUnicode(name);
  if (ch !== undefined) return ch;
  const cp = GLYPH_CODE_POINTS.get(name);
  return cp === undefined ? undefined : String.fromCodePoint(cp);
}

// A base encoding as glyph names by code: the text each code gives, and the
// first code (not taken by Differences) that gives a character.
function baseEncoding(names) {
  const texts = names.map((n) => (n === undefined ? undefined : glyphText(n)));
  return {
    names,
    textOf: (code) => texts[code],
    codeOf(ch, taken) {
      for (let code = 0; code < 256; code++) if (texts[code] === ch && !taken?.has(code)) return code;
      return undefined;
    },
  };
}

const baseByName = new Map();
function namedBase(name) {
  if (!Object.prototype.hasOwnProperty.call(BASE_ENCODINGS, name)) return null;
  if (!baseByName.has(name)) baseByName.set(name, baseEncoding(BASE_ENCODINGS[name]));
  return baseByName.get(name);
}

// The built-in encoding of an embedded program, where the font names none: a
// Type 1 or CFF program's own, or the Mac Roman codes of a symbolic TrueType
// program whose only cmap is the (1,0) one.
function builtInBase({ program, file2, symbolic, cmap }, lib) {
  const p = program?.();
  if (p?.encoding) return typeof p.encoding === 'string' ? namedBase(p.encoding) : baseEncoding(p.encoding);
  if (symbolic && !cmap && isStream(file2, lib)) {
    if (!macOnlyCache.has(file2)) {
      const prog = decodeStream(file2, lib);
      const tt = prog.ok ? readTrueType(prog.bytes) : null;
      macOnlyCache.set(file2, !!tt && !!tt.cmap(1, 0) && !tt.cmap(3, 0) && !tt.cmap(3, 1));
    }
    if (macOnlyCache.get(file2)) return namedBase('MacRomanEncoding');
  }
  return null;
}
const macOnlyCache = new WeakMap();

// A simple font's encoding: WinAnsi, a base encoding by glyph names, or none;
// and what its Differences name.
function simpleEncoding(enc, { get, context, lib }, embedded) {
  const out = { winAnsi: false, base: null, differences: null, diffReverse: null, diffCodes: null, diffNames: null };
  const byName = (name) => {
    if (name.includes('WinAnsi')) out.winAnsi = true;
    else out.base = namedBase(name);
  };
  if (isName(enc, lib)) byName(nameText(enc));
  else if (!isDict(enc, lib)) {
    out.base = enc === undefined ? builtInBase(embedded, lib) : null;
    out.winAnsi = enc === undefined && !out.base;
  } else {
    const baseName = get(enc, 'BaseEncoding');
    if (isName(baseName, lib)) byName(nameText(baseName) || '');
    else {
      out.base = builtInBase(embedded, lib);
      out.winAnsi = !out.base;
    }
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
    const ch = glyphText(glyph);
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

// The embedded Type 1 or CFF program of a simple font, read once per stream
// on first use: its glyph names and built-in encoding.
const programCache = new WeakMap();
function namedProgram({ get, lib, subtype }, descriptor) {
  if (!isDict(descriptor, lib)) return null;
  const file = get(descriptor, 'FontFile');
  const file3 = get(descriptor, 'FontFile3');
  if (isStream(file, lib)) return cachedProgram(file, readType1, lib);
  if (isStream(file3, lib) && nameText(get(file3.dict, 'Subtype')) === 'Type1C' && subtype !== 'TrueType') {
    return cffProgram(file3, lib);
  }
  return null;
}

function cachedProgram(stream, read, lib) {
  return () => {
    if (!programCache.has(stream)) {
      const decoded = decodeStream(stream, lib);
      programCache.set(stream, decoded.ok ? read(decoded.bytes) : null);
    }
    return programCache.get(stream);
  };
}

const cffProgram = (stream, lib) => cachedProgram(stream, (bytes) => readCff(bytes, CFF_STANDARD_STRINGS), lib);

// Which codes a simple font can draw. A Type 1 subset: its descriptor's
// CharSet lists the glyphs it holds, else its embedded program does (the
// CharStrings of a Type 1 program, the charset of a CFF one), while its Widths
// may cover the whole FirstChar–LastChar range (pdfTeX). A Type 3 font: its
// CharProcs. A code is judged by the glyph its Differences, base encoding or
// WinAnsi name; null when nothing lists glyphs.
function glyphSubset({ dict, get, lib, subtype }, descriptor, program, names, winAnsi, known) {
  const nameOf = typeof names === 'function' ? names : (code) => names?.get(code);
  if (subtype === 'Type3') {
    // A Type 3 font draws the glyphs its CharProcs hold, no others.
    const procs = get(dict, 'CharProcs');
    if (!isDict(procs, lib)) return null;
    const procNames = new Set(procs.entries().map(([k]) => nameText(k)));
    return (code) => {
      const name = nameOf(code) ?? (winAnsi ? winAnsiGlyphName(lib, code) : undefined);
      return name === undefined ? !known : procNames.has(name);
    };
  }
  if (subtype !== 'Type1' && subtype !== 'MMType1') return null;
  const charSet = isDict(descriptor, lib) ? get(descriptor, 'CharSet') : undefined;
  let held = null;
  if (charSet && typeof charSet.decodeText === 'function') {
    held = new Set(
      charSet
        .decodeText()
        .split('/')
        .map((n) => n.trim())
        .filter(Boolean),
    );
  }
  if (!held?.size && !program) return null;
  return (code) => {
    if (!held?.size) held = program()?.glyphNames ?? null;
    if (!held?.size) return true;
    const name = nameOf(code) ?? (winAnsi ? winAnsiGlyphName(lib, code) : undefined);
    // A code the encoding names no glyph for draws .notdef.
    if (name === undefined) return !known;
    return held.has(name);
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
function assembleCodec({ baseFont, cmap }, reading) {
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

  // What one code shows beyond a single UTF-16 unit (a ligature such as "لا"
  // or "fi", a letter outside the BMP, a letter and its mark), compared as
  // typed: by code points after NFC. Characters with no code of their own are
  // looked up here: single ones, then the longest sequence first.
  let extra;
  const extraCodes = () => {
    if (extra) return extra;
    extra = { single: new Map(), sequences: [] };
    const seen = new Set();
    for (const [code, t] of cmap ? cmap.toUni : []) {
      if (!t || t.length === 1) continue;
      const key = t.normalize('NFC');
      if (seen.has(key)) continue;
      seen.add(key);
      const chars = [...key];
      if (chars.length === 1) extra.single.set(key, code);
      else extra.sequences.push({ chars, code });
    }
    extra.sequences.sort((a, b) => b.chars.length - a.chars.length);
    return extra;
  };
  const sameText = (a, b) => a === b || (a !== undefined && a.normalize('NFC') === b);

  // The code that draws `ch` alone, or undefined.
  const codeOfChar = (ch, prefer) => {
    let code = prefer ? prefer.get(ch) : undefined;
    if (code !== undefined && !(sameText(textOf(code), ch) && drawable(code, ch))) code = undefined;
    if (code === undefined) code = codeFor(ch);
    if (code === undefined) code = extraCodes().single.get(ch);
    // A code the font's own map reads as another text draws that text (a
    // WinAnsi space at a code whose ToUnicode says "␣").
    if (code !== undefined && !sameText(textOf(code), ch)) code = undefined;
    return code !== undefined && drawable(code, ch) ? code : undefined;
  };

  // The code of a sequence that begins at `chars[i]`, with its length.
  const sequenceAt = (chars, i) => {
    for (const seq of extraCodes().sequences) {
      if (i + seq.chars.length > chars.length) continue;
      if (!seq.chars.every((c, k) => chars[i + k] === c)) continue;
      if (drawable(seq.code, seq.chars.join(''))) return seq;
    }
    return null;
  };

  // `prefer` (optional, char -> code) names codes the caller would rather keep,
  // such as the ones the page already shows a character with; a preferred code
  // is taken only when it gives that character and the font can draw it. A space
  // the font has no glyph for is no missing character: its place in `bytes` is
  // listed in `spaces` (present only then), for the writer to show as a
  // spacing number. The text is taken as typed, after NFC.
  const encode = (text, prefer) => {
    let bytes = '';
    const missing = [];
    const spaces = [];
    const chars = [...String(text).normalize('NFC')];
    for (let i = 0; i < chars.length; i++) {
      const ch = chars[i];
      if (!hasMap) {
        missing.push(ch);
        continue;
      }
      const code = codeOfChar(ch, prefer);
      if (code !== undefined) {
        bytes += bytesOf(code);
        continue;
      }
      const seq = sequenceAt(chars, i);
      if (seq) {
        bytes += bytesOf(seq.code);
        i += seq.chars.length - 1;
        continue;
      }
      // A letter the font shows only as its base letter and mark.
      const parts = [...ch.normalize('NFD')];
      const partCodes = parts.length > 1 ? parts.map((p) => codeOfChar(p, prefer)) : [];
      if (partCodes.length && partCodes.every((c) => c !== undefined)) {
        bytes += partCodes.map(bytesOf).join('');
        continue;
      }
      if (ch === ' ') spaces.push(bytes.length);
      else missing.push(ch);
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

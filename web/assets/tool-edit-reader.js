// Reads a page for the in-place editor: joins its content streams into one
// text (one character per byte), tokenizes it with exact offsets, builds a
// codec per font and interprets the text operators into runs. No DOM here: the
// same module runs in the page and under Node's test runner.

import { readTrueType } from './tool-edit-fontfile.js';

export const BYTE_CHUNK_SIZE = 32768;
export const CMAP_RANGE_LIMIT = 65536;
export const TJ_SPACE_THRESHOLD = -180;
export const IDENTITY_MATRIX = Object.freeze([1, 0, 0, 1, 0, 0]);
export const REPLACEMENT_CHAR = '\uFFFD';

export const FORM_XOBJECT_WARNING =
  'This page contains embedded form objects; text inside them is not editable yet.';
export const INVISIBLE_TEXT_WARNING =
  'This page has invisible text (such as the text layer of a scanned page); it is listed but not drawn.';
export const UNREADABLE_CONTENT_WARNING =
  'The content of this page could not be decoded; its text is not editable.';

/** Codes 128–159 whose WinAnsi character differs from the code (Windows-1252). */
export const WIN_ANSI_HIGH = Object.freeze({
  128: 0x20ac, 130: 0x201a, 131: 0x0192, 132: 0x201e, 133: 0x2026, 134: 0x2020, 135: 0x2021,
  136: 0x02c6, 137: 0x2030, 138: 0x0160, 139: 0x2039, 140: 0x0152, 142: 0x017d, 145: 0x2018,
  146: 0x2019, 147: 0x201c, 148: 0x201d, 149: 0x2022, 150: 0x2013, 151: 0x2014, 152: 0x02dc,
  153: 0x2122, 154: 0x0161, 155: 0x203a, 156: 0x0153, 158: 0x017e, 159: 0x0178,
});
const WIN_ANSI_REVERSE = new Map(Object.entries(WIN_ANSI_HIGH).map(([c, u]) => [u, Number(c)]));

/** Glyph names known by table (single letters, digit names and uniXXXX are rules). */
export const GLYPH_NAMES = Object.freeze({
  space: ' ', exclam: '!', quotedbl: '"', numbersign: '#', dollar: '$', percent: '%',
  ampersand: '&', quotesingle: "'", parenleft: '(', parenright: ')', asterisk: '*', plus: '+',
  comma: ',', hyphen: '-', period: '.', slash: '/', colon: ':', semicolon: ';', less: '<',
  equal: '=', greater: '>', question: '?', at: '@', bracketleft: '[', backslash: '\\',
  bracketright: ']', underscore: '_', braceleft: '{', bar: '|', braceright: '}',
  quoteleft: '\u2018', quoteright: '\u2019', quotedblleft: '\u201C', quotedblright: '\u201D',
  endash: '\u2013', emdash: '\u2014', bullet: '\u2022',
});
const DIGIT_NAMES = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine'];

// ---------------------------------------------------------------- bytes

export function bytesToBinaryString(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i += BYTE_CHUNK_SIZE) {
    out += String.fromCharCode.apply(null, bytes.subarray(i, i + BYTE_CHUNK_SIZE));
  }
  return out;
}

export function binaryStringToBytes(text) {
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i) & 255;
  return out;
}

export function multiplyMatrix(m, n) {
  return [
    m[0] * n[0] + m[1] * n[2],
    m[0] * n[1] + m[1] * n[3],
    m[2] * n[0] + m[3] * n[2],
    m[2] * n[1] + m[3] * n[3],
    m[4] * n[0] + m[5] * n[2] + n[4],
    m[4] * n[1] + m[5] * n[3] + n[5],
  ];
}

// ---------------------------------------------------------------- tokenizer

// Character classes by code: 1 whitespace, 2 delimiter.
const CLASS = new Uint8Array(256);
for (const c of [32, 10, 13, 9, 12, 0]) CLASS[c] = 1;
for (const ch of '()<>[]{}/%') CLASS[ch.charCodeAt(0)] = 2;
const isRegular = (c) => c > 255 || CLASS[c] === 0;
const NUMBER_RE = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/;

function hexValue(c) {
  if (c >= 48 && c <= 57) return c - 48;
  if (c >= 65 && c <= 70) return c - 55;
  if (c >= 97 && c <= 102) return c - 87;
  return -1;
}

// Past the data of an inline image: `ID`, one whitespace byte, the data, then
// `EI` standing alone. Binary data can hold "EI" too, so a candidate must be
// followed by text that looks like content.
function skipInlineImageData(text, pos) {
  const n = text.length;
  if (pos < n && CLASS[text.charCodeAt(pos)] === 1) pos++;
  let first = -1;
  for (let i = text.indexOf('EI', pos); i >= 0; i = text.indexOf('EI', i + 1)) {
    const before = i === pos ? 32 : text.charCodeAt(i - 1);
    const after = i + 2 < n ? text.charCodeAt(i + 2) : 32;
    if (CLASS[before] !== 1 || CLASS[after] !== 1) continue;
    if (first < 0) first = i;
    let plain = true;
    for (let k = i + 2; k < Math.min(n, i + 34); k++) {
      const c = text.charCodeAt(k);
      if (c > 126 || (c < 32 && CLASS[c] !== 1)) {
        plain = false;
        break;
      }
    }
    if (plain) return i;
  }
  return first >= 0 ? first : n;
}

/** @returns {Array<{type:string,value?:any,bytes?:string,hex?:boolean,start:number,end:number}>} */
export function tokenizeContent(text) {
  const tokens = [];
  const n = text.length;
  let i = 0;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c < 256 && CLASS[c] === 1) {
      i++;
      continue;
    }
    const start = i;
    if (c === 37) {
      // %
      while (i < n && text.charCodeAt(i) !== 10 && text.charCodeAt(i) !== 13) i++;
      continue;
    }
    if (c === 40) {
      // (
      let depth = 1;
      let bytes = '';
      i++;
      let from = i; // start of the plain characters not yet taken
      while (i < n) {
        const ch = text.charCodeAt(i);
        if (ch !== 92 && ch !== 40 && ch !== 41) {
          i++;
          continue;
        }
        bytes += text.slice(from, i);
        if (ch === 92) {
          if (i + 1 >= n) {
            i = n;
            from = n;
            break;
          }
          const e = text.charCodeAt(i + 1);
          i += 2;
          if (e === 110) bytes += '\n';
          else if (e === 114) bytes += '\r';
          else if (e === 116) bytes += '\t';
          else if (e === 98) bytes += '\b';
          else if (e === 102) bytes += '\f';
          else if (e >= 48 && e <= 55) {
            let v = e - 48;
            for (let k = 0; k < 2 && i < n; k++) {
              const d = text.charCodeAt(i);
              if (d < 48 || d > 55) break;
              v = v * 8 + (d - 48);
              i++;
            }
            bytes += String.fromCharCode(v & 255);
          } else if (e === 13) {
            if (i < n && text.charCodeAt(i) === 10) i++;
          } else if (e !== 10) bytes += String.fromCharCode(e); // a line feed continues the line
          from = i;
          continue;
        }
        if (ch === 40) depth++;
        else if (--depth === 0) {
          from = i;
          i++;
          break;
        }
        from = i;
        i++;
      }
      if (depth !== 0) from = Math.min(from, n);
      bytes += text.slice(from, depth === 0 ? i - 1 : n);
      tokens.push({ type: 'str', bytes, start, end: i });
      continue;
    }
    if (c === 60) {
      // <
      if (text.charCodeAt(i + 1) === 60) {
        tokens.push({ type: 'dictopen', start, end: i + 2 });
        i += 2;
        continue;
      }
      let close = text.indexOf('>', i + 1);
      if (close < 0) close = n;
      const codes = [];
      let hi = -2; // -2: waiting for the first digit of a pair
      for (let k = i + 1; k < close; k++) {
        const d = text.charCodeAt(k);
        if (d < 256 && CLASS[d] === 1) continue;
        if (hi === -2) hi = hexValue(d);
        else {
          const lo = hexValue(d);
          codes.push(hi < 0 ? 0 : lo < 0 ? hi : hi * 16 + lo);
          hi = -2;
        }
      }
      if (hi !== -2) codes.push(hi < 0 ? 0 : hi * 16);
      i = close < n ? close + 1 : n;
      let bytes = '';
      for (let k = 0; k < codes.length; k += BYTE_CHUNK_SIZE) {
        bytes += String.fromCharCode.apply(null, codes.slice(k, k + BYTE_CHUNK_SIZE));
      }
      tokens.push({ type: 'str', bytes, hex: true, start, end: i });
      continue;
    }
    if (c === 62 && text.charCodeAt(i + 1) === 62) {
      tokens.push({ type: 'dictclose', start, end: i + 2 });
      i += 2;
      continue;
    }
    if (c === 91 || c === 93) {
      tokens.push({ type: c === 91 ? 'arrayopen' : 'arrayclose', start, end: i + 1 });
      i++;
      continue;
    }
    if (c === 47) {
      // /
      i++;
      while (i < n && isRegular(text.charCodeAt(i))) i++;
      tokens.push({ type: 'name', value: text.slice(start + 1, i), start, end: i });
      continue;
    }
    if (c < 256 && CLASS[c] === 2) {
      i++; // lone ) > { }
      continue;
    }
    while (i < n && isRegular(text.charCodeAt(i))) i++;
    const word = text.slice(start, i);
    if (c === 43 || c === 45 || c === 46 || (c >= 48 && c <= 57)) {
      const m = NUMBER_RE.exec(word);
      tokens.push({ type: 'num', value: m ? Number(m[0]) : NaN, start, end: i });
      continue;
    }
    tokens.push({ type: 'op', value: word, start, end: i });
    if (word === 'ID') i = skipInlineImageData(text, i);
  }
  return tokens;
}

// ---------------------------------------------------------------- CMaps and glyph names

export function winAnsiToUnicode(code) {
  if (code < 128 || code > 159) return code;
  return WIN_ANSI_HIGH[code];
}

const hexOnly = (s) => s.replace(/[^0-9a-fA-F]/g, '');
function unitsOf(hex) {
  const units = [];
  for (let k = 0; k < hex.length; k += 4) units.push(parseInt(hex.slice(k, k + 4), 16));
  return units;
}

function blocks(text, open, close) {
  const out = [];
  let at = 0;
  for (;;) {
    const s = text.indexOf(open, at);
    if (s < 0) break;
    const e = text.indexOf(close, s + open.length);
    out.push(text.slice(s + open.length, e < 0 ? text.length : e));
    if (e < 0) break;
    at = e + close.length;
  }
  return out;
}

/** @returns {{toUni: Map<number,string>, fromUni: Map<string,number>}} */
export function parseToUnicodeCMap(text) {
  const toUni = new Map();
  for (const block of blocks(text, 'beginbfchar', 'endbfchar')) {
    for (const m of block.matchAll(/<([^<>]*)>\s*<([^<>]*)>/g)) {
      const src = hexOnly(m[1]);
      let dst = hexOnly(m[2]);
      if (!src || !dst) continue;
      if (dst.length % 4) dst = '0'.repeat(4 - (dst.length % 4)) + dst;
      toUni.set(parseInt(src, 16), String.fromCharCode(...unitsOf(dst)));
    }
  }
  const entry = /<([^<>]*)>\s*<([^<>]*)>\s*(?:<([^<>]*)>|\[([^\]]*)\])/g;
  for (const block of blocks(text, 'beginbfrange', 'endbfrange')) {
    for (const m of block.matchAll(entry)) {
      const lo = parseInt(hexOnly(m[1]), 16);
      const hi = parseInt(hexOnly(m[2]), 16);
      if (!Number.isFinite(lo)) continue;
      if (m[3] !== undefined) {
        let dst = hexOnly(m[3]);
        if (!dst || !Number.isFinite(hi)) continue;
        if (dst.length % 4) dst = '0'.repeat(4 - (dst.length % 4)) + dst;
        // A longer destination (a surrogate pair, a ligature) counts up in its last unit.
        const units = unitsOf(dst);
        const last = units.pop();
        const head = String.fromCharCode(...units);
        const count = Math.min(hi - lo + 1, CMAP_RANGE_LIMIT);
        for (let k = 0; k < count; k++) {
          toUni.set(lo + k, head + String.fromCharCode((last + k) % 65536));
        }
      } else {
        let k = 0;
        for (const d of m[4].matchAll(/<([^<>]*)>/g)) {
          const hex = hexOnly(d[1]);
          if (hex) toUni.set(lo + k, String.fromCharCode(...unitsOf(hex)));
          k++;
        }
      }
    }
  }
  const fromUni = new Map();
  for (const [code, s] of toUni) if (s.length === 1 && !fromUni.has(s)) fromUni.set(s, code);
  return { toUni, fromUni };
}

export function glyphNameToUnicode(name) {
  if (Object.prototype.hasOwnProperty.call(GLYPH_NAMES, name)) return GLYPH_NAMES[name];
  if (/^[A-Za-z]$/.test(name)) return name;
  const digit = DIGIT_NAMES.indexOf(name);
  if (digit >= 0) return String(digit);
  const m = /^uni([0-9A-Fa-f]{4})$/.exec(name);
  if (m) return String.fromCharCode(parseInt(m[1], 16));
  return undefined;
}

// ---------------------------------------------------------------- PDF objects

const libOf = (lib) => lib || globalThis.PDFLib;

/** The decoded text of a name object, without its slash. */
function nameText(obj) {
  if (!obj) return undefined;
  if (typeof obj.decodeText === 'function') return obj.decodeText();
  return String(obj).replace(/^\//, '');
}

/** A name operand as written, with its #xx escapes decoded. */
export function decodeNameEscapes(raw) {
  return raw.replace(/#([0-9A-Fa-f]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16)));
}

function dictValue(dict, key, context, lib) {
  if (!dict || typeof dict.get !== 'function') return undefined;
  const v = dict.get(lib.PDFName.of(key));
  return v instanceof lib.PDFRef ? context.lookup(v) : v;
}

const isName = (o, lib) => o instanceof lib.PDFName;
const isDict = (o, lib) => o instanceof lib.PDFDict;
const isArray = (o, lib) => o instanceof lib.PDFArray;
const isStream = (o, lib) => o instanceof lib.PDFStream;
const numberOf = (o) => (o && typeof o.asNumber === 'function' ? o.asNumber() : undefined);

function arrayItems(arr, context, lib) {
  return arr.asArray().map((v) => (v instanceof lib.PDFRef ? context.lookup(v) : v));
}

/**
 * Decodes a stream through its filters. `ok` is false when the library could
 * not decode it and the stored bytes were given instead.
 */
export function decodeStream(stream, lib) {
  lib = libOf(lib);
  if (!stream) return { bytes: new Uint8Array(0), ok: true };
  if (typeof stream.getUnencodedContents === 'function') {
    return { bytes: stream.getUnencodedContents(), ok: true };
  }
  if (stream.contents) {
    try {
      return { bytes: lib.decodePDFRawStream(stream).decode(), ok: true };
    } catch {
      return { bytes: stream.contents, ok: false };
    }
  }
  if (typeof stream.getContents === 'function') return { bytes: stream.getContents(), ok: true };
  return { bytes: new Uint8Array(0), ok: true };
}

export function decodeStreamContents(stream, lib) {
  return decodeStream(stream, lib).bytes;
}

// ---------------------------------------------------------------- font codecs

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

/**
 * Builds the codec of one font resource.
 * @returns {{decode:(bytes:string)=>string, encode:(text:string)=>{bytes:string,missing:string[]},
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

  let cmap = null;
  const toUniObj = get(fontDict, 'ToUnicode');
  if (isStream(toUniObj, lib)) {
    try {
      cmap = parseToUnicodeCMap(bytesToBinaryString(decodeStreamContents(toUniObj, lib)));
    } catch {
      cmap = null;
    }
  }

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
      const cp = ch.codePointAt(0);
      let code;
      if (cp >= 32 && cp <= 255 && !(cp >= 128 && cp <= 159)) code = cp;
      else if (WIN_ANSI_REVERSE.has(cp)) code = WIN_ANSI_REVERSE.get(cp);
      // A code that Differences gives to another glyph draws that glyph.
      if (code !== undefined && diffCodes && diffCodes.has(code) && differences.get(code) !== ch) return undefined;
      return code;
    }
    return undefined;
  };

  const encode = (text) => {
    let bytes = '';
    const missing = [];
    for (const ch of text) {
      const code = hasMap ? codeFor(ch) : undefined;
      if (code === undefined || !drawable(code, ch)) {
        missing.push(ch);
        continue;
      }
      bytes += twoByte
        ? String.fromCharCode((code >> 8) & 255, code & 255)
        : String.fromCharCode(code & 255);
    }
    return { bytes, missing };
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

// ---------------------------------------------------------------- page reading

/**
 * How far showing `bytes` moves along the writing direction, split into the
 * part that scales with the font size (`em`, in text space per unit of size,
 * TJ numbers included) and the part that does not (`spacing`: character and
 * word spacing). Null when the font's widths are unknown.
 */
export function measureShow(codec, items, state) {
  if (!codec) return null;
  let em = 0;
  let spacing = 0;
  for (const item of items) {
    if (typeof item === 'number') {
      em -= (Number.isFinite(item) ? item : 0) / 1000;
      continue;
    }
    const bytes = item;
    const codes = codec.codes(bytes);
    for (const code of codes) {
      const w = codec.width(code);
      if (w === null) return null;
      em += w / 1000;
      spacing += state.charSpacing;
      if (!codec.twoByte && code === 32) spacing += state.wordSpacing;
    }
  }
  const textState = { charSpacing: state.charSpacing, wordSpacing: state.wordSpacing, hScale: state.hScale };
  return { em, spacing, hScale: codec.vertical ? 1 : state.hScale, vertical: codec.vertical, textState };
}

/** The advance of a measured show at the given font size. */
export function advanceAt(metrics, size) {
  if (!metrics) return 0;
  return (size * metrics.em + metrics.spacing) * metrics.hScale;
}

// Measures a TJ array of numbers alone, which needs no font widths.
const NUMBERS_ONLY = { codes: () => [], width: () => null, twoByte: false, vertical: false };

function snapshotState(s) {
  return { ...s, ctm: s.ctm };
}

function pageContentStreams(page, context, lib) {
  const contents = page.node.get(lib.PDFName.of('Contents'));
  const resolved = contents instanceof lib.PDFRef ? context.lookup(contents) : contents;
  if (isArray(resolved, lib)) return arrayItems(resolved, context, lib).filter((s) => isStream(s, lib));
  if (isStream(resolved, lib)) return [resolved];
  return [];
}

/** Whether every content stream of the page can be decoded. */
export function pageContentReadable(document, pageIndex, lib) {
  lib = libOf(lib);
  const page = document.getPage(pageIndex);
  return pageContentStreams(page, document.context, lib).every((s) => decodeStream(s, lib).ok);
}

function pageResources(page, context, lib) {
  if (typeof page.node.Resources === 'function') {
    const r = page.node.Resources();
    if (r) return r;
  }
  return dictValue(page.node, 'Resources', context, lib);
}

/**
 * Reads the text runs of one page.
 * @returns {{runs: object[], stream: string, warnings: string[], editable: boolean}}
 */
export function extractRuns(document, pageIndex, lib) {
  lib = libOf(lib);
  const context = document.context;
  const page = document.getPage(pageIndex);
  if (!page) throw new Error(`Page ${pageIndex + 1} does not exist.`);
  const warnings = [];

  let stream = '';
  let editable = true;
  for (const s of pageContentStreams(page, context, lib)) {
    const { bytes, ok } = decodeStream(s, lib);
    if (!ok) editable = false;
    stream += bytesToBinaryString(bytes) + '\n';
  }

  const codecs = new Map();
  const resources = pageResources(page, context, lib);
  const fonts = dictValue(resources, 'Font', context, lib);
  if (isDict(fonts, lib)) {
    for (const [key, value] of fonts.entries()) {
      const name = nameText(key);
      try {
        const dict = value instanceof lib.PDFRef ? context.lookup(value) : value;
        codecs.set(name, makeFontCodec(dict, context, lib));
      } catch {
        codecs.set(name, null);
      }
    }
  }
  const xobjects = dictValue(resources, 'XObject', context, lib);
  if (isDict(xobjects, lib)) {
    for (const [, value] of xobjects.entries()) {
      const x = value instanceof lib.PDFRef ? context.lookup(value) : value;
      const dict = isStream(x, lib) ? x.dict : x;
      if (isDict(dict, lib) && nameText(dictValue(dict, 'Subtype', context, lib)) === 'Form') {
        warnings.push(FORM_XOBJECT_WARNING);
        break;
      }
    }
  }

  if (!editable) {
    // Stored bytes of an undecodable stream are no content: offer nothing to edit.
    warnings.push(UNREADABLE_CONTENT_WARNING);
    return { runs: [], stream, warnings, editable };
  }

  const runs = interpret(stream, codecs);
  if (runs.some((r) => r.invisible)) warnings.push(INVISIBLE_TEXT_WARNING);
  return { runs, stream, warnings, editable };
}

function interpret(stream, codecs) {
  const tokens = tokenizeContent(stream);
  const runs = [];
  const initial = {
    ctm: IDENTITY_MATRIX,
    color: { r: 0, g: 0, b: 0 },
    fillSpace: null, // source text of the `cs` in force
    fillColor: null, // source text of the colour operator in force
    fillColorKind: null, // 'device' (rg/g/k) or 'space' (sc/scn)
    fontKey: undefined,
    fontSize: 0,
    charSpacing: 0,
    wordSpacing: 0,
    hScale: 1,
    leading: 0,
    rise: 0,
    renderMode: 0,
  };
  let gs = { ...initial };
  const stack = [];
  let tm = IDENTITY_MATRIX;
  let tlm = IDENTITY_MATRIX;
  let operands = [];
  let firstOperand = -1; // index of the first operand token of the current operator

  const num = (k) => {
    const t = operands[operands.length - k];
    return t && t.type === 'num' && Number.isFinite(t.value) ? t.value : 0;
  };
  const nextLine = () => {
    tlm = multiplyMatrix([1, 0, 0, 1, 0, -gs.leading], tlm);
    tm = tlm;
  };
  const codecOf = (key) => (key === undefined ? undefined : codecs.get(decodeNameEscapes(key)));

  const makeRun = (opTok, startTok, items, text, spacingStart) => {
    const codec = codecOf(gs.fontKey) ?? null;
    const p = multiplyMatrix(multiplyMatrix([1, 0, 0, 1, 0, gs.rise], tm), gs.ctm);
    let scale = Math.hypot(p[0], p[1]);
    if (!(scale > 0) || !Number.isFinite(scale)) scale = 1;
    const metrics = measureShow(codec, items, gs);
    const run = {
      id: runs.length,
      text,
      fontKey: gs.fontKey,
      codec,
      size: gs.fontSize * scale,
      sizeRaw: gs.fontSize,
      x: p[4],
      y: p[5],
      angle: (Math.atan2(p[1], p[0]) * 180) / Math.PI,
      color: { ...gs.color },
      opStart: startTok.start,
      opEnd: opTok.end,
      kind: opTok.value,
      metrics,
      fillRestore: fillRestoreText(gs),
      invisible: gs.renderMode === 3 || gs.renderMode === 7,
    };
    if (spacingStart !== undefined) run.spacingStart = spacingStart;
    runs.push(run);
    moveBy(metrics);
  };
  // Showing moves the text position along the writing direction.
  const moveBy = (metrics) => {
    if (!metrics) return;
    const adv = advanceAt(metrics, gs.fontSize);
    tm = multiplyMatrix(metrics.vertical ? [1, 0, 0, 1, 0, adv] : [1, 0, 0, 1, adv, 0], tm);
  };
  const decodeWith = (bytes) => {
    const codec = codecOf(gs.fontKey);
    return codec ? codec.decode(bytes) : bytes;
  };
  const opSource = (tok) => (firstOperand >= 0 ? stream.slice(tokens[firstOperand].start, tok.end) : tok.value);

  for (let ti = 0; ti < tokens.length; ti++) {
    const tok = tokens[ti];
    if (tok.type !== 'op') {
      if (!operands.length) firstOperand = ti;
      operands.push(tok);
      continue;
    }
    switch (tok.value) {
      case 'q':
        stack.push(snapshotState(gs));
        break;
      case 'Q':
        gs = stack.length ? stack.pop() : { ...initial };
        break;
      case 'cm':
        gs.ctm = multiplyMatrix([num(6), num(5), num(4), num(3), num(2), num(1)], gs.ctm);
        break;
      case 'BT':
        tm = tlm = IDENTITY_MATRIX;
        break;
      case 'Tf': {
        gs.fontSize = num(1);
        const nameTok = operands[operands.length - 2];
        gs.fontKey = nameTok && nameTok.type === 'name' ? nameTok.value : undefined;
        break;
      }
      case 'TL':
        gs.leading = num(1);
        break;
      case 'Tc':
        gs.charSpacing = num(1);
        break;
      case 'Tw':
        gs.wordSpacing = num(1);
        break;
      case 'Tz':
        gs.hScale = num(1) / 100;
        break;
      case 'Ts':
        gs.rise = num(1);
        break;
      case 'Tr':
        gs.renderMode = num(1);
        break;
      case 'TD':
        gs.leading = -num(1);
      // falls through
      case 'Td':
        tlm = multiplyMatrix([1, 0, 0, 1, num(2), num(1)], tlm);
        tm = tlm;
        break;
      case 'Tm':
        tm = tlm = [num(6), num(5), num(4), num(3), num(2), num(1)];
        break;
      case 'T*':
        nextLine();
        break;
      case 'rg':
        gs.color = { r: num(3), g: num(2), b: num(1) };
        setFill(gs, 'device', opSource(tok));
        break;
      case 'g':
        gs.color = { r: num(1), g: num(1), b: num(1) };
        setFill(gs, 'device', opSource(tok));
        break;
      case 'k': {
        const k = num(1);
        gs.color = { r: (1 - num(4)) * (1 - k), g: (1 - num(3)) * (1 - k), b: (1 - num(2)) * (1 - k) };
        setFill(gs, 'device', opSource(tok));
        break;
      }
      case 'cs':
        gs.fillSpace = opSource(tok);
        gs.fillColor = null;
        gs.fillColorKind = null;
        break;
      case 'sc':
      case 'scn': {
        const nums = operands.filter((t) => t.type === 'num').map((t) => (Number.isFinite(t.value) ? t.value : 0));
        if (nums.length === 3) gs.color = { r: nums[0], g: nums[1], b: nums[2] };
        else if (nums.length === 1) gs.color = { r: nums[0], g: nums[0], b: nums[0] };
        gs.fillColor = opSource(tok);
        gs.fillColorKind = 'space';
        break;
      }
      case 'Tj':
      case "'":
      case '"': {
        let spacingStart;
        if (tok.value === '"') {
          gs.wordSpacing = num(3);
          gs.charSpacing = num(2);
          const aw = operands[operands.length - 3];
          if (aw && aw.type === 'num') spacingStart = aw.start;
        }
        if (tok.value !== 'Tj') nextLine();
        const s = operands[operands.length - 1];
        if (s && s.type === 'str') makeRun(tok, s, [s.bytes], decodeWith(s.bytes), spacingStart);
        break;
      }
      case 'TJ': {
        let open = -1;
        for (let k = operands.length - 1; k >= 0; k--) {
          if (operands[k].type === 'arrayopen') {
            open = k;
            break;
          }
        }
        if (open < 0) break;
        let text = '';
        const items = [];
        for (let k = open + 1; k < operands.length; k++) {
          const t = operands[k];
          if (t.type === 'str') {
            text += decodeWith(t.bytes);
            items.push(t.bytes);
          } else if (t.type === 'num') {
            if (t.value < TJ_SPACE_THRESHOLD) text += ' ';
            items.push(t.value);
          }
        }
        if (items.some((item) => typeof item === 'string')) makeRun(tok, operands[open], items, text);
        else moveBy(measureShow(codecOf(gs.fontKey) ?? NUMBERS_ONLY, items, gs));
        break;
      }
      default:
        break;
    }
    operands = [];
    firstOperand = -1;
  }
  return runs;
}

function setFill(gs, kind, source) {
  gs.fillSpace = null;
  gs.fillColor = source;
  gs.fillColorKind = kind;
}

// The operators that set the fill colour now in force, as they were written.
function fillRestoreText(gs) {
  if (gs.fillColorKind === 'device') return gs.fillColor;
  const space = gs.fillSpace ?? '/DeviceGray cs';
  if (gs.fillColorKind === 'space') return `${space} ${gs.fillColor}`;
  return gs.fillSpace ?? '0 g';
}

// Minimal reader of an embedded TrueType program: just enough to tell whether a
// subset still holds the glyph that a character code would draw. Subsets keep
// only the glyphs the document used; the rest are dropped or left empty.

import { bytesToBinaryString, joinBytes } from './tokenizer.js';

export function u16(b, o) {
  return (b[o] << 8) | b[o + 1];
}
export function i16(b, o) {
  const v = u16(b, o);
  return v & 0x8000 ? v - 0x10000 : v;
}
export function u32(b, o) {
  return ((b[o] << 24) >>> 0) + ((b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3]);
}

/** A program's table directory: tag -> { offset, length }, in the file's order, or null. */
export function readTables(b) {
  const tag = String.fromCharCode(b[0], b[1], b[2], b[3]);
  const version = u32(b, 0);
  if (version !== 0x00010000 && tag !== 'true' && tag !== 'OTTO') return null;
  const count = u16(b, 4);
  const tables = new Map();
  for (let i = 0; i < count; i++) {
    const r = 12 + i * 16;
    if (r + 16 > b.length) return null;
    const name = String.fromCharCode(b[r], b[r + 1], b[r + 2], b[r + 3]);
    const offset = u32(b, r + 8);
    const length = u32(b, r + 12);
    if (offset + length > b.length) continue;
    tables.set(name, { offset, length });
  }
  return tables;
}

function cmapLookup(b, start, end) {
  const format = u16(b, start);
  if (format === 0) {
    return (code) => (code >= 0 && code < 256 && start + 6 + code < end ? b[start + 6 + code] : 0);
  }
  if (format === 6) {
    const first = u16(b, start + 6);
    const count = u16(b, start + 8);
    return (code) => {
      const i = code - first;
      return i >= 0 && i < count ? u16(b, start + 10 + i * 2) : 0;
    };
  }
  if (format === 4) {
    const segX2 = u16(b, start + 6);
    const ends = start + 14;
    const starts = ends + segX2 + 2;
    const deltas = starts + segX2;
    const ranges = deltas + segX2;
    if (ranges + segX2 > end) return null;
    return (code) => {
      for (let s = 0; s < segX2; s += 2) {
        if (code > u16(b, ends + s)) continue;
        const first = u16(b, starts + s);
        if (code < first) return 0;
        const delta = u16(b, deltas + s);
        const rangeOffset = u16(b, ranges + s);
        if (rangeOffset === 0) return (code + delta) & 0xffff;
        const at = ranges + s + rangeOffset + (code - first) * 2;
        if (at + 2 > end) return 0;
        const gid = u16(b, at);
        return gid === 0 ? 0 : (gid + delta) & 0xffff;
      }
      return 0;
    };
  }
  if (format === 12) {
    const groups = u32(b, start + 12);
    return (code) => {
      for (let g = 0; g < groups; g++) {
        const o = start + 16 + g * 12;
        if (o + 12 > end) return 0;
        const lo = u32(b, o);
        const hi = u32(b, o + 4);
        if (code >= lo && code <= hi) return u32(b, o + 8) + (code - lo);
      }
      return 0;
    };
  }
  return null;
}

/**
 * Reads a TrueType program. Returns null when the bytes are not one this
 * reader understands; callers then take every glyph as present.
 * @returns {{numGlyphs:number, hasGlyph:(gid:number, blankOk:boolean)=>boolean,
 *           cmap:(platform:number, encoding:number)=>((code:number)=>number)|null}|null}
 */
export function readTrueType(bytes) {
  try {
    const b = bytes;
    if (!b || b.length < 12) return null;
    const tables = readTables(b);
    if (!tables) return null;
    const maxp = tables.get('maxp');
    if (!maxp) return null;
    const numGlyphs = u16(b, maxp.offset + 4);
    const head = tables.get('head');
    const loca = tables.get('loca');
    const longLoca = head ? i16(b, head.offset + 50) === 1 : false;
    const locaAt = (g) => {
      if (longLoca) return u32(b, loca.offset + g * 4);
      return u16(b, loca.offset + g * 2) * 2;
    };
    const locaEntries = loca ? loca.length / (longLoca ? 4 : 2) : 0;
    const hasGlyph = (gid, blankOk) => {
      if (!(gid > 0 && gid < numGlyphs)) return false;
      if (!loca || gid + 1 >= locaEntries) return true;
      return blankOk || locaAt(gid + 1) > locaAt(gid);
    };
    const subtables = [];
    const cm = tables.get('cmap');
    if (cm) {
      const n = u16(b, cm.offset + 2);
      for (let i = 0; i < n; i++) {
        const r = cm.offset + 4 + i * 8;
        const start = cm.offset + u32(b, r + 4);
        if (start >= cm.offset + cm.length) continue;
        subtables.push({ platform: u16(b, r), encoding: u16(b, r + 2), start });
      }
    }
    const cmap = (platform, encoding) => {
      const t = subtables.find((s) => s.platform === platform && s.encoding === encoding);
      return t ? cmapLookup(b, t.start, cm.offset + cm.length) : null;
    };
    return { numGlyphs, hasGlyph, cmap };
  } catch {
    return null;
  }
}

// ------------------------------------------------------------ Type 1

const isSpaceByte = (c) => c === 32 || c === 10 || c === 13 || c === 9 || c === 12 || c === 0;
const isHexByte = (c) => (c >= 48 && c <= 57) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);
const latin1 = (b, from = 0, to = b.length) => bytesToBinaryString(b.subarray(from, to));

// A program stored as PFB segments (0x80, type, length) loses the segment
// headers; a plain one stays as it is.
function withoutSegments(b) {
  if (b[0] !== 0x80) return b;
  const parts = [];
  let total = 0;
  for (let at = 0; at + 6 <= b.length && b[at] === 0x80 && b[at + 1] !== 3; ) {
    const len = b[at + 2] | (b[at + 3] << 8) | (b[at + 4] << 16) | (b[at + 5] << 24);
    const part = b.subarray(at + 6, Math.min(b.length, at + 6 + len));
    parts.push(part);
    total += part.length;
    at += 6 + len;
  }
  return joinBytes(parts, total);
}

/** Decrypts eexec data (binary or hexadecimal), without its four leading bytes. */
export function eexecDecrypt(b) {
  let data = b;
  if (b.length >= 4 && [0, 1, 2, 3].every((i) => isHexByte(b[i]))) {
    const nibble = (c) => (c <= 57 ? c - 48 : (c | 32) - 87);
    data = new Uint8Array(b.length >> 1);
    let n = 0;
    let high = -1;
    for (const c of b) {
      if (!isHexByte(c)) continue;
      if (high < 0) high = nibble(c);
      else {
        data[n++] = (high << 4) | nibble(c);
        high = -1;
      }
    }
    data = data.subarray(0, n);
  }
  const out = new Uint8Array(Math.max(0, data.length - 4));
  let r = 55665;
  for (let i = 0; i < data.length; i++) {
    const c = data[i];
    if (i >= 4) out[i - 4] = c ^ (r >> 8);
    r = ((c + r) * 52845 + 22719) & 0xffff;
  }
  return out;
}

// The glyph names of the decrypted private part's CharStrings: each entry is
// `/name length RD <length bytes> ND`, the bytes skipped unread.
function charStringNames(text) {
  const names = new Set();
  const at = text.indexOf('/CharStrings');
  if (at < 0) return null;
  const begin = text.indexOf('begin', at);
  if (begin < 0) return null;
  const entry = /\s*\/([^\s/[\]{}()<>%]+)\s+(\d+)\s+\S+ /y;
  let pos = begin + 5;
  for (;;) {
    entry.lastIndex = pos;
    const m = entry.exec(text);
    if (!m) break;
    names.add(m[1]);
    pos = entry.lastIndex + Number(m[2]);
    // The entry's closing token (ND, |-, or "noaccess def").
    const end = /\s*(?:ND|\|-|noaccess\s+def|def)/y;
    end.lastIndex = pos;
    if (end.exec(text)) pos = end.lastIndex;
  }
  return names.size ? names : null;
}

// The built-in encoding of the clear-text part: a named standard encoding or
// `dup code /name put` entries up to the array's `def`.
function clearTextEncoding(text) {
  const at = text.indexOf('/Encoding');
  if (at < 0) return null;
  const rest = text.slice(at + 9);
  const named = /^\s*\/?(StandardEncoding|ISOLatin1Encoding)\b/.exec(rest);
  if (named) return named[1] === 'StandardEncoding' ? 'StandardEncoding' : null;
  const end = rest.search(/\bdef\b/);
  const body = end < 0 ? rest : rest.slice(0, end);
  const names = new Array(256).fill(undefined);
  for (const m of body.matchAll(/dup\s+(\d+)\s*\/([^\s/[\]{}()<>%]+)\s+put/g)) {
    const code = Number(m[1]);
    if (code < 256 && m[2] !== '.notdef') names[code] = m[2];
  }
  return names;
}

/**
 * Reads a Type 1 program (clear text, then the eexec-encrypted private part):
 * the names of its CharStrings and its built-in encoding (a list of glyph
 * names by code, or "StandardEncoding"). Null when the bytes are not one.
 * @returns {{glyphNames:Set<string>|null, encoding:Array<string|undefined>|string|null}|null}
 */
export function readType1(bytes) {
  try {
    const b = withoutSegments(bytes);
    const head = latin1(b, 0, Math.min(b.length, 1 << 20));
    const ee = head.indexOf('eexec');
    if (ee < 0) return null;
    let start = ee + 5;
    while (start < b.length && isSpaceByte(b[start])) start++;
    const clear = head.slice(0, ee);
    const priv = latin1(eexecDecrypt(b.subarray(start)));
    return { glyphNames: charStringNames(priv), encoding: clearTextEncoding(clear) };
  } catch {
    return null;
  }
}

// ------------------------------------------------------------ CFF

function cffIndex(b, at) {
  const count = u16(b, at);
  if (count === 0) return { items: [], end: at + 2 };
  const offSize = b[at + 2];
  const offAt = at + 3;
  const off = (i) => {
    let v = 0;
    for (let k = 0; k < offSize; k++) v = v * 256 + b[offAt + i * offSize + k];
    return v;
  };
  const dataAt = offAt + (count + 1) * offSize - 1;
  const items = [];
  for (let i = 0; i < count; i++) items.push([dataAt + off(i), dataAt + off(i + 1)]);
  return { items, end: dataAt + off(count) };
}

// A Top DICT's operators and their operands (numbers only; reals are skipped).
function cffDict(b, from, to) {
  const ops = new Map();
  let operands = [];
  for (let i = from; i < to; ) {
    const c = b[i];
    if (c <= 21) {
      const op = c === 12 ? 1200 + b[i + 1] : c;
      i += c === 12 ? 2 : 1;
      ops.set(op, operands);
      operands = [];
    } else if (c === 28) {
      operands.push(i16(b, i + 1));
      i += 3;
    } else if (c === 29) {
      operands.push((u16(b, i + 1) << 16) | u16(b, i + 3));
      i += 5;
    } else if (c === 30) {
      i++;
      while (i < to && (b[i] & 0x0f) !== 0x0f && (b[i] & 0xf0) !== 0xf0) i++;
      i++;
      operands.push(0);
    } else if (c >= 32 && c <= 246) {
      operands.push(c - 139);
      i++;
    } else if (c >= 247 && c <= 250) {
      operands.push((c - 247) * 256 + b[i + 1] + 108);
      i += 2;
    } else if (c >= 251 && c <= 254) {
      operands.push(-(c - 251) * 256 - b[i + 1] - 108);
      i += 2;
    } else i++;
  }
  return ops;
}

// The string ids (or CIDs) of glyphs 1 … count − 1, by the charset's format.
function cffCharset(b, at, count) {
  const ids = [0];
  const format = b[at];
  let p = at + 1;
  if (format === 0) {
    while (ids.length < count) {
      ids.push(u16(b, p));
      p += 2;
    }
  } else if (format === 1 || format === 2) {
    while (ids.length < count && p < b.length) {
      const first = u16(b, p);
      const left = format === 1 ? b[p + 2] : u16(b, p + 2);
      p += format === 1 ? 3 : 4;
      for (let k = 0; k <= left && ids.length < count; k++) ids.push(first + k);
    }
  } else return null;
  return ids;
}

// The built-in encoding of a name-keyed CFF program: glyph names by code.
function cffEncoding(b, at, names) {
  const out = new Array(256).fill(undefined);
  const format = b[at] & 0x7f;
  let p = at + 1;
  if (format === 0) {
    const n = b[p++];
    for (let g = 1; g <= n; g++) out[b[p++]] = names[g];
  } else if (format === 1) {
    const ranges = b[p++];
    let g = 1;
    for (let r = 0; r < ranges; r++) {
      const first = b[p];
      const left = b[p + 1];
      p += 2;
      for (let k = 0; k <= left; k++) out[(first + k) & 255] = names[g++];
    }
  } else return null;
  if (b[at] & 0x80) {
    const sups = b[p++];
    for (let s = 0; s < sups; s++) {
      out[b[p]] = names.sid(u16(b, p + 1));
      p += 3;
    }
  }
  return out;
}

/**
 * Reads the first font of a CFF program: its glyph names (name-keyed) or the
 * CIDs it holds (CID-keyed), and a name-keyed font's built-in encoding. Null
 * when the bytes are not one.
 * @returns {{glyphNames:Set<string>|null, cids:Set<number>|null, glyphCount:number,
 *           encoding:Array<string|undefined>|string|null}|null}
 */
export function readCff(bytes, standardStrings) {
  try {
    const b = bytes;
    if (!b || b.length < 4 || b[0] !== 1) return null;
    const names = cffIndex(b, b[2]);
    const top = cffIndex(b, names.end);
    const strings = cffIndex(b, top.end);
    if (!top.items.length) return null;
    const dict = cffDict(b, ...top.items[0]);
    const charStrings = dict.get(17);
    if (!charStrings) return null;
    const count = u16(b, charStrings[0]);
    const charsetAt = dict.get(15)?.[0] ?? 0;
    const cidKeyed = dict.has(1230);
    let ids;
    if (charsetAt > 2) ids = cffCharset(b, charsetAt, count);
    else if (charsetAt === 0 && !cidKeyed) ids = Array.from({ length: Math.min(count, 229) }, (_, g) => g);
    else ids = null; // the expert charsets: not judged
    if (!ids) return { glyphNames: null, cids: null, encoding: null, glyphCount: count };
    if (cidKeyed) return { glyphNames: null, cids: new Set(ids), encoding: null, glyphCount: count };
    const sid = (id) => {
      if (id < standardStrings.length) return standardStrings[id];
      const item = strings.items[id - standardStrings.length];
      return item ? latin1(b, item[0], item[1]) : undefined;
    };
    const glyphs = ids.map(sid);
    glyphs.sid = sid;
    const encAt = dict.get(16)?.[0] ?? 0;
    const encoding = encAt === 0 ? 'StandardEncoding' : encAt === 1 ? null : cffEncoding(b, encAt, glyphs);
    return { glyphNames: new Set(glyphs.slice(1).filter(Boolean)), cids: null, encoding, glyphCount: count };
  } catch {
    return null;
  }
}

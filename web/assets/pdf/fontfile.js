// Minimal reader of an embedded TrueType program: just enough to tell whether a
// subset still holds the glyph that a character code would draw. Subsets keep
// only the glyphs the document used; the rest are dropped or left empty.

function u16(b, o) {
  return (b[o] << 8) | b[o + 1];
}
function i16(b, o) {
  const v = u16(b, o);
  return v & 0x8000 ? v - 0x10000 : v;
}
function u32(b, o) {
  return ((b[o] << 24) >>> 0) + ((b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3]);
}

function readTables(b) {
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

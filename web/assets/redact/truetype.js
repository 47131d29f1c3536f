// Emptying glyphs of a TrueType program: their entries in 'glyf' become zero
// length and 'loca' moves the rest up; every other table (widths included)
// stays as it was. Composite glyphs that stay keep the glyphs they are made of.

import { i16, readTables, u16, u32 } from '../pdf/fontfile.js';
import { joinBytes } from '../pdf/tokenizer.js';

function setU32(b, o, v) {
  b[o] = v >>> 24;
  b[o + 1] = (v >>> 16) & 255;
  b[o + 2] = (v >>> 8) & 255;
  b[o + 3] = v & 255;
}

function checksum(b, start, length) {
  let sum = 0;
  for (let i = 0; i < length; i += 4) {
    let word = 0;
    for (let k = 0; k < 4; k++) word = (word << 8) | (i + k < length ? b[start + i + k] : 0);
    sum = (sum + (word >>> 0)) >>> 0;
  }
  return sum;
}

// Composite glyph flags.
const WORDS = 0x1;
const SCALE = 0x8;
const MORE = 0x20;
const XY_SCALE = 0x40;
const TWO_BY_TWO = 0x80;

// The glyphs a composite glyph's data names.
function components(b, start, end) {
  if (end - start < 10 || i16(b, start) >= 0) return [];
  const out = [];
  let at = start + 10;
  for (;;) {
    if (at + 4 > end) break;
    const flags = u16(b, at);
    out.push(u16(b, at + 2));
    at += 4 + (flags & WORDS ? 4 : 2);
    if (flags & SCALE) at += 2;
    else if (flags & XY_SCALE) at += 4;
    else if (flags & TWO_BY_TWO) at += 8;
    if (!(flags & MORE)) break;
  }
  return out;
}

/**
 * The program `bytes` with the glyphs in `remove` emptied, except glyph 0
 * and those that `keep` (or a composite among them) needs. Returns
 * { bytes, emptied }, or null when the program is not one with 'glyf'
 * outlines this can read.
 */
export function emptyGlyphs(bytes, remove, keep) {
  const b = bytes;
  if (!b || b.length < 12) return null;
  const directory = readTables(b);
  // Every table is written again, so one that lies past the end leaves it unread.
  const count = u16(b, 4);
  if (!directory || directory.size !== count) return null;
  const tables = [...directory].map(([tag, t]) => ({ tag, ...t }));
  const table = (tag) => tables.find((t) => t.tag === tag);
  const head = table('head');
  const maxp = table('maxp');
  const loca = table('loca');
  const glyf = table('glyf');
  if (!head || !maxp || !loca || !glyf || head.length < 54) return null;
  const long = i16(b, head.offset + 50) === 1;
  const numGlyphs = u16(b, maxp.offset + 4);
  if (loca.length < (numGlyphs + 1) * (long ? 4 : 2)) return null;
  const at = (g) => (long ? u32(b, loca.offset + g * 4) : u16(b, loca.offset + g * 2) * 2);
  const starts = [];
  for (let g = 0; g <= numGlyphs; g++) {
    starts.push(at(g));
    if (starts[g] > glyf.length || (g && starts[g] < starts[g - 1])) return null;
  }
  // What the kept glyphs are made of stays too.
  const needed = new Set([0]);
  const stack = [...keep];
  while (stack.length) {
    const g = stack.pop();
    if (needed.has(g) || !(g >= 0 && g < numGlyphs)) continue;
    needed.add(g);
    stack.push(...components(b, glyf.offset + starts[g], glyf.offset + starts[g + 1]));
  }
  const gone = new Set([...remove].filter((g) => g > 0 && g < numGlyphs && !needed.has(g) && starts[g + 1] > starts[g]));
  if (!gone.size) return { bytes, emptied: 0 };

  const newGlyf = [];
  const newStarts = [0];
  let size = 0;
  for (let g = 0; g < numGlyphs; g++) {
    if (!gone.has(g)) {
      newGlyf.push(b.subarray(glyf.offset + starts[g], glyf.offset + starts[g + 1]));
      size += starts[g + 1] - starts[g];
    }
    newStarts.push(size);
  }
  const glyfBytes = joinBytes(newGlyf, size);
  const locaBytes = new Uint8Array(loca.length);
  locaBytes.set(b.subarray(loca.offset, loca.offset + loca.length));
  newStarts.forEach((v, g) => {
    if (long) setU32(locaBytes, g * 4, v);
    else {
      locaBytes[g * 2] = (v / 2) >> 8;
      locaBytes[g * 2 + 1] = (v / 2) & 255;
    }
  });

  // The file again: the same tables in the same order, each on four bytes.
  const data = tables.map((t) => (t.tag === 'glyf' ? glyfBytes : t.tag === 'loca' ? locaBytes : b.slice(t.offset, t.offset + t.length)));
  const headAt = tables.indexOf(head);
  setU32(data[headAt], 8, 0);
  let total = 12 + count * 16;
  const offsets = data.map((d) => {
    const off = total;
    total += (d.length + 3) & ~3;
    return off;
  });
  const out = new Uint8Array(total);
  out.set(b.subarray(0, 12));
  tables.forEach((t, i) => {
    const r = 12 + i * 16;
    out.set(b.subarray(r, r + 4), r);
    setU32(out, r + 4, checksum(data[i], 0, data[i].length));
    setU32(out, r + 8, offsets[i]);
    setU32(out, r + 12, data[i].length);
    out.set(data[i], offsets[i]);
  });
  setU32(out, offsets[headAt] + 8, (0xb1b0afba - checksum(out, 0, out.length)) >>> 0);
  return { bytes: out, emptied: gone.size };
}

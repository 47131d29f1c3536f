// How far a package (.docx, .xlsx) unpacks, read from its central directory
// before anything is inflated, then checked again as it inflates. A file of a
// megabyte can hold gigabytes, and the libraries that read these packages
// inflate what they read whole, so an archive past the limit is refused before
// they see it. No DOM: Word to PDF and the bulk renamer both use it, and Node
// tests reach it.

import { pacer } from './pacing.js';
import { joinBytes } from './pdf/tokenizer.js';

const MB = 1024 * 1024;

// At most this much in all, and at most this many times the file's size, but
// never less than the floor: a small document is cheap to unpack whatever its ratio.
export const UNPACKED_CAP = 200 * MB;
export const UNPACKED_RATIO = 100;
export const UNPACKED_FLOOR = 10 * MB;

// The most a file of `size` bytes may unpack to, in whole megabytes.
export function unpackedLimit(size) {
  const ratio = Math.round((UNPACKED_RATIO * Math.max(0, size)) / MB) * MB;
  return Math.min(UNPACKED_CAP, Math.max(UNPACKED_FLOOR, ratio));
}

export const expandsText = (limit) =>
  `This file expands to more than ${Math.round(limit / MB)} MB when unpacked; it cannot be read.`;

// The sentence for entries that unpack to `sizes` bytes from a file of
// `fileSize` bytes, or null when they fit. A size that is no count (a broken
// directory) is refused too.
export function expansionProblem(sizes, fileSize) {
  const limit = unpackedLimit(fileSize);
  let total = 0;
  for (const size of sizes) {
    if (!(size >= 0)) return expandsText(limit);
    total += size;
    if (total > limit) return expandsText(limit);
  }
  return null;
}

const declaredProblem = (zip, fileSize) =>
  expansionProblem(
    Object.values(zip.files).map((entry) => (entry.dir ? 0 : entry._data?.uncompressedSize)),
    fileSize,
  );

// ---- Unpacking with the limit ----
//
// A directory can lie: it may declare a kilobyte for a part that inflates to
// a gigabyte, and the readers trust it. So the parts are inflated here, the
// running total held to the same limit, and the readers get an archive
// rebuilt from the parts as stored: nothing is left in it for them to inflate.

// The inflater is fed this much compressed data at a time. Deflate packs at
// most about 1032 to 1, so one slice never unpacks past some 2 MB before the
// total is looked at again, and the engine inflates a whole slice in one go.
const SLICE = 2 * 1024;

export const DAMAGED_PART_TEXT = 'This file is damaged: one of its parts cannot be unpacked.';

class PastLimit extends Error {}

// The stream's reads resolve one after another without ever leaving the
// microtask queue, so the page gets a turn this often.
const TURN_MS = 25;

// The inflated bytes of one deflated part, or PastLimit once they pass `budget`.
async function inflateWithin(raw, budget) {
  const stream = new DecompressionStream('deflate-raw');
  const writer = stream.writable.getWriter();
  const reader = stream.readable.getReader();
  const feeding = (async () => {
    for (let at = 0; at < raw.length; at += SLICE) await writer.write(raw.subarray(at, at + SLICE));
    await writer.close();
  })();
  feeding.catch(() => {});
  const chunks = [];
  let size = 0;
  const turn = pacer(TURN_MS);
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.length;
      if (size > budget) throw new PastLimit();
      chunks.push(value);
      await turn();
    }
    await feeding;
  } catch (e) {
    reader.cancel().catch(() => {});
    writer.abort().catch(() => {});
    throw e instanceof PastLimit ? e : new Error(DAMAGED_PART_TEXT);
  }
  return chunks.length === 1 ? chunks[0] : joinBytes(chunks, size);
}

const utf8 = new TextEncoder();

function dosTime(date) {
  const d = date instanceof Date && !Number.isNaN(date.getTime()) ? date : new Date(1980, 0, 1);
  const year = Math.min(2107, Math.max(1980, d.getFullYear()));
  return {
    time: (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1),
    day: ((year - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate(),
  };
}

// A ZIP of `parts` ({name, data, crc, date}), every entry stored. The CRC-32
// is the one the source declared: the readers do not check it, and working it
// out again would cost a pass over every byte.
export function storedArchive(parts) {
  const names = parts.map((p) => utf8.encode(p.name));
  let local = 0;
  let central = 0;
  parts.forEach((p, i) => {
    local += 30 + names[i].length + p.data.length;
    central += 46 + names[i].length;
  });
  if (local > 0xffffffff || parts.length > 0xffff) throw new Error('This file has too many parts to read.');
  const out = new Uint8Array(local + central + 22);
  const view = new DataView(out.buffer);
  const offsets = [];
  let at = 0;
  // The fields the local header and the directory record share, from the
  // version needed on: at 4 in the one, at 6 in the other.
  const common = (base, p, name) => {
    const { time, day } = dosTime(p.date);
    view.setUint16(base, 20, true);
    view.setUint16(base + 2, 0x0800, true); // names in UTF-8
    view.setUint16(base + 4, 0, true); // stored
    view.setUint16(base + 6, time, true);
    view.setUint16(base + 8, day, true);
    view.setUint32(base + 10, p.crc >>> 0, true);
    view.setUint32(base + 14, p.data.length, true);
    view.setUint32(base + 18, p.data.length, true);
    view.setUint16(base + 22, name.length, true);
  };
  parts.forEach((p, i) => {
    offsets.push(at);
    view.setUint32(at, 0x04034b50, true);
    common(at + 4, p, names[i]);
    out.set(names[i], at + 30);
    out.set(p.data, at + 30 + names[i].length);
    at += 30 + names[i].length + p.data.length;
  });
  const dirStart = at;
  parts.forEach((p, i) => {
    view.setUint32(at, 0x02014b50, true);
    view.setUint16(at + 4, 20, true);
    common(at + 6, p, names[i]);
    if (p.dir) view.setUint32(at + 38, 0x10, true);
    view.setUint32(at + 42, offsets[i], true);
    out.set(names[i], at + 46);
    at += 46 + names[i].length;
  });
  view.setUint32(at, 0x06054b50, true);
  view.setUint16(at + 8, parts.length, true);
  view.setUint16(at + 10, parts.length, true);
  view.setUint32(at + 12, at - dirStart, true);
  view.setUint32(at + 16, dirStart, true);
  return out.buffer;
}

const STORED = '\x00\x00';
const DEFLATED = '\x08\x00';

// The archive in `bytes`, for a reader that would inflate it without a
// bound: the same parts, stored. Throws the archive sentence once the parts
// pass the limit (from the directory, or while they inflate), JSZip's words
// when it cannot read the bytes as an archive, and DAMAGED_PART_TEXT for a
// part that does not inflate.
export async function checkedArchive(JSZip, bytes) {
  const limit = unpackedLimit(bytes.byteLength);
  const zip = await JSZip.loadAsync(bytes);
  const declared = declaredProblem(zip, bytes.byteLength);
  if (declared) throw new Error(declared);
  const parts = [];
  let left = limit;
  for (const entry of Object.values(zip.files)) {
    const packed = entry._data;
    const raw = entry.dir ? new Uint8Array(0) : packed?.compressedContent;
    if (!(raw instanceof Uint8Array)) throw new Error(DAMAGED_PART_TEXT);
    const method = entry.dir ? STORED : packed.compression?.magic;
    let data;
    if (method === STORED) data = raw;
    else if (method === DEFLATED) {
      try {
        data = await inflateWithin(raw, left);
      } catch (e) {
        throw e instanceof PastLimit ? new Error(expandsText(limit)) : e;
      }
    } else throw new Error(DAMAGED_PART_TEXT);
    left -= data.length;
    if (left < 0) throw new Error(expandsText(limit));
    parts.push({ name: entry.name, data, crc: entry.dir ? 0 : packed.crc32, date: entry.date, dir: entry.dir });
  }
  return storedArchive(parts);
}

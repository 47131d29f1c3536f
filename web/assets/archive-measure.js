// How far a package (.docx, .xlsx) unpacks, read from its central directory
// before anything is inflated. A file of a megabyte can hold gigabytes, and the
// libraries that read these packages inflate what they read whole, so an
// archive past the limit is refused before they see it. No DOM: Word to PDF and
// the bulk renamer both use it, and Node tests reach it.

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

// The sentence for an archive that unpacks past its limit, or null. JSZip
// reads only the directory here (entries are inflated when asked for, which
// this never does). Bytes JSZip cannot read as an archive give null: the
// document's own reader then fails with its words.
export async function archiveProblem(JSZip, bytes) {
  let zip;
  try {
    zip = await JSZip.loadAsync(bytes);
  } catch {
    return null;
  }
  const sizes = Object.values(zip.files).map((entry) => (entry.dir ? 0 : entry._data?.uncompressedSize));
  return expansionProblem(sizes, bytes.byteLength);
}

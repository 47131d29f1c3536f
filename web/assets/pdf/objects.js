// Reading pdf-lib objects for the editor: dictionary values through references,
// names, numbers, arrays and decoded streams.

import { pacer } from '../pacing.js';
import { joinBytes } from './tokenizer.js';

export const libOf = (lib) => lib || globalThis.PDFLib;

/** A reference as a map key: "object generation". */
export const keyOf = (ref) => `${ref.objectNumber} ${ref.generationNumber}`;

/** The decoded text of a name object, without its slash. */
export function nameText(obj) {
  if (!obj) return undefined;
  if (typeof obj.decodeText === 'function') return obj.decodeText();
  return String(obj).replace(/^\//, '');
}

/** A name operand as written, with its #xx escapes decoded. */
export function decodeNameEscapes(raw) {
  return raw.replace(/#([0-9A-Fa-f]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16)));
}

export function dictValue(dict, key, context, lib) {
  if (!dict || typeof dict.get !== 'function') return undefined;
  const v = dict.get(lib.PDFName.of(key));
  return v instanceof lib.PDFRef ? context.lookup(v) : v;
}

export const isName = (o, lib) => o instanceof lib.PDFName;
export const isDict = (o, lib) => o instanceof lib.PDFDict;
export const isArray = (o, lib) => o instanceof lib.PDFArray;
export const isStream = (o, lib) => o instanceof lib.PDFStream;
export const numberOf = (o) => (o && typeof o.asNumber === 'function' ? o.asNumber() : undefined);

export function arrayItems(arr, context, lib) {
  return arr.asArray().map((v) => (v instanceof lib.PDFRef ? context.lookup(v) : v));
}

// The most a stream is unpacked to for reading: several times the content of
// the largest real pages, and far from what a string or the page's memory holds.
export const INFLATE_LIMIT = 64 * 1024 * 1024;
export const INFLATE_LIMIT_TEXT = '64 MB';

// The most one filter can multiply a stream's size by (deflate's ceiling is
// about 1032; LZW's codes give at most 4096 bytes a code).
const FILTER_GROWTH = { FlateDecode: 1032, LZWDecode: 4096, RunLengthDecode: 128, ASCII85Decode: 1, ASCIIHexDecode: 1 };

function filterNames(stream, lib) {
  const f = stream.dict.lookup(lib.PDFName.of('Filter'));
  if (!f) return [];
  if (isArray(f, lib)) return f.asArray().map((x) => (isName(x, lib) ? nameText(x) : '?'));
  return [isName(f, lib) ? nameText(f) : '?'];
}

/** Whether a stream's stored bytes could unpack past `limit`: only then is it measured. */
export function mayPassLimit(stream, lib, limit = INFLATE_LIMIT) {
  lib = libOf(lib);
  if (!stream?.contents) return false;
  let most = stream.contents.length;
  for (const name of filterNames(stream, lib)) most *= FILTER_GROWTH[name] ?? Infinity;
  return most > limit;
}

/**
 * Decodes a stream through its filters, at most `limit` bytes of it. `ok` is
 * false when the library could not decode it and the stored bytes were given
 * instead; `tooLarge` when it unpacks past the limit (no bytes then).
 */
export function decodeStream(stream, lib, limit = INFLATE_LIMIT) {
  lib = libOf(lib);
  if (!stream) return { bytes: new Uint8Array(0), ok: true };
  if (typeof stream.getUnencodedContents === 'function') {
    return { bytes: stream.getUnencodedContents(), ok: true };
  }
  if (stream.contents) {
    try {
      const decoder = lib.decodePDFRawStream(stream);
      const bytes = decoder.getBytes(limit);
      // At the limit, one more byte tells whether the stream goes on.
      if (bytes.length >= limit && decoder.getByte() !== -1) return { bytes: new Uint8Array(0), ok: false, tooLarge: true };
      return { bytes, ok: true };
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

/** What `inflateStreams` gives for a stream that unpacks past the limit. */
export const STREAM_TOO_LARGE = Object.freeze({ tooLarge: true });

// A plain Flate stream (one FlateDecode filter, no parameters).
function plainFlate(s, lib) {
  if (!s?.contents || s.dict.get(lib.PDFName.of('DecodeParms'))) return false;
  const names = filterNames(s, lib);
  return names.length === 1 && names[0] === 'FlateDecode';
}

// Bytes the library's decoder unpacks at a time (it may decode a whole
// deflate block, up to a few MB, at once).
const INFLATE_SLICE = 1 << 18;

// The page gets a turn of its loop once this long has gone by: a turn after
// every slice would cost more than the unpacking (timers wait 4 ms or more).
const TURN_MS = 30;

// Compressed bytes handed to the platform's decompressor at a time: it
// unpacks all it is given in one go, up to about a thousand times as much.
const INFLATE_PIECE = 4096;

// The platform's decompressor fed a small piece at a time, as its output is
// read, the page answering between pieces, and stopped once more than
// `limit` bytes have come.
async function inflateCapped(bytes, limit) {
  let fed = 0;
  let ended = false;
  const source = new ReadableStream(
    {
      pull(controller) {
        if (ended) return;
        if (fed < bytes.length) controller.enqueue(bytes.slice(fed, (fed += INFLATE_PIECE)));
        if (fed >= bytes.length) {
          ended = true;
          controller.close();
        }
      },
    },
    { highWaterMark: 0 },
  );
  const reader = source.pipeThrough(new DecompressionStream('deflate')).getReader();
  const chunks = [];
  let total = 0;
  const turn = pacer(TURN_MS);
  for (;;) {
    const step = await reader.read();
    if (step.done) break;
    total += step.value.length;
    if (total > limit) {
      // Nothing more is fed or read; the pipe is left to the collector
      // (cancelling it mid-piece trips some decompressors).
      ended = true;
      reader.releaseLock();
      return STREAM_TOO_LARGE;
    }
    chunks.push(step.value);
    // The pieces follow each other as promises alone: the page's own turn
    // (its timers, its input) comes only when given.
    await turn();
  }
  return joinBytes(chunks, total);
}


// The library's decoder read a slice at a time, the page answering between
// slices, and stopped once more than `limit` bytes have come.
async function inflateSliced(stream, lib, limit) {
  const decoder = lib.decodePDFRawStream(stream);
  let total = 0;
  const turn = pacer(TURN_MS);
  for (;;) {
    const want = Math.min(INFLATE_SLICE, limit + 1 - total);
    const piece = decoder.getBytes(want);
    total += piece.length;
    if (total > limit) return STREAM_TOO_LARGE;
    if (piece.length < want) break;
    await turn();
  }
  decoder.reset();
  return decoder.getBytes(total);
}

/**
 * The content of `streams` decoded off the page's critical path, as a map
 * stream -> bytes, or STREAM_TOO_LARGE for one past `limit`: plain Flate
 * streams by the platform's own decompressor, others that could pass the
 * limit by the library's decoder a slice at a time. A stream that cannot be
 * decoded so is left for `decodeStream`.
 */
export async function inflateStreams(streams, lib, limit = INFLATE_LIMIT) {
  lib = libOf(lib);
  const out = new Map();
  const native = typeof DecompressionStream === 'function' && typeof Response === 'function';
  for (const s of streams) {
    if (!s?.contents) continue;
    try {
      if (native && plainFlate(s, lib)) out.set(s, await inflateCapped(s.contents, limit));
      else if (mayPassLimit(s, lib, limit)) out.set(s, await inflateSliced(s, lib, limit));
    } catch {
      // Damaged data: the library's own, more forgiving decoder has its say.
    }
  }
  return out;
}

/** Whether any of `streams` unpacks past `limit`; only those that could are inflated. */
export async function anyTooLarge(streams, lib, limit = INFLATE_LIMIT) {
  lib = libOf(lib);
  const suspects = streams.filter((s) => mayPassLimit(s, lib, limit));
  if (!suspects.length) return false;
  for (const v of (await inflateStreams(suspects, lib, limit)).values()) if (v === STREAM_TOO_LARGE) return true;
  return false;
}


/**
 * The streams of `doc` that draw (page contents, forms, patterns, glyphs;
 * pictures are measured by their own rules) and unpack past `limit`.
 */
export async function oversizedStreams(doc, lib, limit = INFLATE_LIMIT) {
  lib = libOf(lib);
  const suspects = [];
  for (const [, obj] of doc.context.enumerateIndirectObjects()) {
    if (!(obj instanceof lib.PDFRawStream) || !mayPassLimit(obj, lib, limit)) continue;
    if (nameText(obj.dict.lookup(lib.PDFName.of('Subtype'))) === 'Image') continue;
    suspects.push(obj);
  }
  if (!suspects.length) return [];
  const inflated = await inflateStreams(suspects, lib, limit);
  return suspects.filter((s) => inflated.get(s) === STREAM_TOO_LARGE);
}

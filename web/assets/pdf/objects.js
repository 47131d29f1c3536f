// Reading pdf-lib objects for the editor: dictionary values through references,
// names, numbers, arrays and decoded streams.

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

/**
 * The content of plain Flate streams (one FlateDecode filter, no parameters)
 * inflated by the platform's own decompressor, off the page's thread, as a
 * map stream -> bytes; a stream it cannot inflate is left for `decodeStream`.
 */
export async function inflateStreams(streams, lib) {
  lib = libOf(lib);
  const out = new Map();
  if (typeof DecompressionStream !== 'function' || typeof Response !== 'function') return out;
  for (const s of streams) {
    if (!s?.contents || s.dict.get(lib.PDFName.of('DecodeParms'))) continue;
    let filter = s.dict.lookup(lib.PDFName.of('Filter'));
    if (isArray(filter, lib) && filter.size() === 1) filter = filter.lookup(0);
    if (!isName(filter, lib) || nameText(filter) !== 'FlateDecode') continue;
    try {
      const inflated = new Response(new Blob([s.contents]).stream().pipeThrough(new DecompressionStream('deflate')));
      out.set(s, new Uint8Array(await inflated.arrayBuffer()));
    } catch {
      // Damaged data: the library's own, more forgiving decoder has its say.
    }
  }
  return out;
}


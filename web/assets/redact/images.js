// Pictures under a box: the pixels the box covers are set to black in the
// image itself (a stencil mask there paints nothing, a soft mask is made
// opaque), and the image is written anew. Samples are read from the stream
// with pdf-lib's decoders (plus PNG predictors); a JPEG goes through the
// caller's `jpeg` codec ({ decode(bytes) -> { width, height, rgb },
// encode({ width, height, rgb }) -> bytes }), which the page provides.

import { invertMatrix } from '../pdf/matrix.js';

const PLAIN_FILTERS = new Set(['FlateDecode', 'LZWDecode', 'ASCII85Decode', 'ASCIIHexDecode', 'RunLengthDecode']);

/**
 * The pixel rectangles [i0, j0, i1, j1) (row 0 at the top) of a width by
 * height picture painted through `matrix` that the user-space boxes
 * ([x0, y0, x1, y1]) touch. A turned picture gets the bounding rectangle.
 */
export function pixelRects(matrix, width, height, boxes) {
  const inv = invertMatrix(matrix);
  if (!inv) return [];
  const out = [];
  for (const [x0, y0, x1, y1] of boxes) {
    const us = [];
    const vs = [];
    for (const [x, y] of [[x0, y0], [x1, y0], [x0, y1], [x1, y1]]) {
      us.push(inv[0] * x + inv[2] * y + inv[4]);
      vs.push(inv[1] * x + inv[3] * y + inv[5]);
    }
    const i0 = Math.max(0, Math.floor(Math.min(...us) * width));
    const i1 = Math.min(width, Math.ceil(Math.max(...us) * width));
    const j0 = Math.max(0, Math.floor((1 - Math.max(...vs)) * height));
    const j1 = Math.min(height, Math.ceil((1 - Math.min(...vs)) * height));
    if (i0 < i1 && j0 < j1) out.push([i0, j0, i1, j1]);
  }
  return out;
}

// Undoes PNG predictors (Predictor 10 and up), row by row.
function unpredict(data, colors, bpc, columns) {
  const bpp = Math.max(1, Math.ceil((colors * bpc) / 8));
  const rowBytes = Math.ceil((colors * bpc * columns) / 8);
  const rows = Math.floor(data.length / (rowBytes + 1));
  const out = new Uint8Array(rows * rowBytes);
  for (let r = 0; r < rows; r++) {
    const type = data[r * (rowBytes + 1)];
    const src = r * (rowBytes + 1) + 1;
    const dst = r * rowBytes;
    for (let i = 0; i < rowBytes; i++) {
      const raw = data[src + i];
      const left = i >= bpp ? out[dst + i - bpp] : 0;
      const up = r > 0 ? out[dst - rowBytes + i] : 0;
      const upLeft = r > 0 && i >= bpp ? out[dst - rowBytes + i - bpp] : 0;
      let v = raw;
      if (type === 1) v = raw + left;
      else if (type === 2) v = raw + up;
      else if (type === 3) v = raw + ((left + up) >> 1);
      else if (type === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - upLeft);
        v = raw + (pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft);
      } else if (type !== 0) return null;
      out[dst + i] = v & 255;
    }
  }
  return out;
}

// The number of components and each one's black sample, or null for a
// colour space whose black is not known here.
function blackOf(ctx, lib, dict, bpc) {
  const N = (s) => lib.PDFName.of(s);
  const max = (1 << bpc) - 1;
  const look = (v) => (v instanceof lib.PDFRef ? ctx.lookup(v) : v);
  const space = (cs) => {
    cs = look(cs);
    const name = cs instanceof lib.PDFName ? cs.decodeText() : cs instanceof lib.PDFArray ? look(cs.get(0))?.decodeText?.() : undefined;
    if (name === 'DeviceGray' || name === 'CalGray' || name === 'G') return [0];
    if (name === 'DeviceRGB' || name === 'CalRGB' || name === 'RGB') return [0, 0, 0];
    if (name === 'DeviceCMYK' || name === 'CMYK') return [0, 0, 0, max];
    if (name === 'ICCBased') {
      const n = look(cs.get(1))?.dict?.lookup(N('N'))?.asNumber?.();
      return n === 1 ? [0] : n === 3 ? [0, 0, 0] : n === 4 ? [0, 0, 0, max] : null;
    }
    if (name === 'Indexed') {
      const base = space(cs.get(1));
      const hival = look(cs.get(2))?.asNumber?.();
      const table = look(cs.get(3));
      if (!base || !Number.isFinite(hival)) return null;
      let bytes;
      if (table instanceof lib.PDFString) bytes = Uint8Array.from(table.asString(), (c) => c.charCodeAt(0));
      else if (table instanceof lib.PDFHexString) bytes = table.asBytes();
      else if (table instanceof lib.PDFStream) bytes = lib.decodePDFRawStream(table).decode();
      else return null;
      const n = base.length;
      let best = 0;
      let dark = Infinity;
      for (let i = 0; i <= hival && (i + 1) * n <= bytes.length; i++) {
        const e = bytes.subarray(i * n, i * n + n);
        const d = n === 4 ? 255 * 3 - e[3] * 3 + (e[0] + e[1] + e[2]) : n === 3 ? e[0] + e[1] + e[2] : e[0] * 3;
        if (d < dark) {
          dark = d;
          best = i;
        }
      }
      return [best];
    }
    return null;
  };
  return space(dict.get(N('ColorSpace')));
}

// Sets the samples of the pixels in `rects` to `values` (one per component).
function fillSamples(data, width, comps, bpc, rects, values) {
  const rowBytes = Math.ceil((width * comps * bpc) / 8);
  for (const [i0, j0, i1, j1] of rects) {
    for (let j = j0; j < j1; j++) {
      const row = j * rowBytes;
      for (let i = i0; i < i1; i++) {
        for (let c = 0; c < comps; c++) {
          const k = i * comps + c;
          const v = values[c];
          if (bpc === 8) data[row + k] = v;
          else if (bpc === 16) {
            data[row + 2 * k] = v >> 8;
            data[row + 2 * k + 1] = v & 255;
          } else {
            const bit = k * bpc;
            const at = row + (bit >> 3);
            const shift = 8 - bpc - (bit & 7);
            const mask = ((1 << bpc) - 1) << shift;
            data[at] = (data[at] & ~mask) | ((v << shift) & mask);
          }
        }
      }
    }
  }
}

const filterNames = (lib, dict) => {
  const f = dict.lookup(lib.PDFName.of('Filter'));
  if (!f) return [];
  if (f instanceof lib.PDFName) return [f.decodeText()];
  if (f instanceof lib.PDFArray) return f.asArray().map((v) => v.decodeText?.() ?? '');
  return ['?'];
};

// The decoded samples of an image stream without JPEG, or null.
function plainSamples(lib, stream, comps, bpc, width) {
  const dict = stream.dict;
  const filters = filterNames(lib, dict);
  if (!filters.every((f) => PLAIN_FILTERS.has(f))) return null;
  let data;
  try {
    data = filters.length ? lib.decodePDFRawStream(stream).decode() : stream.contents;
  } catch {
    return null;
  }
  let parms = dict.lookup(lib.PDFName.of('DecodeParms'));
  if (parms instanceof lib.PDFArray) parms = parms.asArray().map((p) => (p instanceof lib.PDFRef ? stream.dict.context.lookup(p) : p)).find((p) => p instanceof lib.PDFDict);
  const predictor = parms instanceof lib.PDFDict ? parms.lookup(lib.PDFName.of('Predictor'))?.asNumber?.() ?? 1 : 1;
  if (predictor >= 10) data = unpredict(data, comps, bpc, width);
  else if (predictor !== 1) return null;
  if (!data) return null;
  const need = Math.ceil((width * comps * bpc) / 8) * (dict.lookup(lib.PDFName.of('Height'))?.asNumber?.() ?? 0);
  if (data.length < need) return null;
  return new Uint8Array(data.subarray(0, need));
}

/**
 * A new image stream (registered) that is `ref`'s picture with the pixels
 * under the boxes black, or null when the picture cannot be read here.
 * `matrix` is the user-space matrix it is painted with.
 */
export async function blackedImage(doc, lib, ref, matrix, boxes, { jpeg } = {}) {
  const ctx = doc.context;
  const N = (s) => lib.PDFName.of(s);
  const stream = ref instanceof lib.PDFRef ? ctx.lookup(ref) : ref;
  if (!(stream instanceof lib.PDFStream)) return null;
  const dict = stream.dict;
  const num = (k) => dict.lookup(N(k))?.asNumber?.();
  const width = num('Width');
  const height = num('Height');
  if (!(width > 0 && height > 0)) return null;
  const mask = dict.lookup(N('ImageMask'))?.asBoolean?.() === true;
  const decode = dict.lookup(N('Decode'));
  const rects = pixelRects(matrix, width, height, boxes);
  const out = dict.clone(ctx);
  for (const k of ['Filter', 'DecodeParms', 'Length']) out.delete(N(k));
  const filters = filterNames(lib, dict);
  let samples;
  if (filters.length === 1 && filters[0] === 'DCTDecode') {
    if (!jpeg || mask) return null;
    let rgb;
    try {
      rgb = await jpeg.decode(stream.contents);
    } catch {
      return null;
    }
    if (!rgb || rgb.width !== width || rgb.height !== height) return null;
    fillSamples(rgb.rgb, width, 3, 8, rects, [0, 0, 0]);
    out.set(N('ColorSpace'), N('DeviceRGB'));
    out.set(N('BitsPerComponent'), lib.PDFNumber.of(8));
    out.delete(N('Decode'));
    const bytes = await jpeg.encode(rgb);
    out.set(N('Filter'), N('DCTDecode'));
    samples = { raw: bytes };
  } else {
    const bpc = mask ? 1 : num('BitsPerComponent');
    if (![1, 2, 4, 8, 16].includes(bpc)) return null;
    let black;
    if (mask) {
      const inverted = decode instanceof lib.PDFArray && decode.lookup(0)?.asNumber?.() === 1;
      black = [inverted ? 0 : 1];
    } else {
      if (decode) return null;
      black = blackOf(ctx, lib, dict, bpc);
    }
    if (!black) return null;
    const data = plainSamples(lib, stream, black.length, bpc, width);
    if (!data) return null;
    fillSamples(data, width, black.length, bpc, rects, black);
    samples = { data };
  }
  // A soft mask shows its shape under the box too: opaque there.
  const smaskRef = dict.get(N('SMask'));
  if (smaskRef) {
    const smask = ctx.lookup(smaskRef);
    const sw = smask?.dict?.lookup(N('Width'))?.asNumber?.();
    const sbpc = smask?.dict?.lookup(N('BitsPerComponent'))?.asNumber?.();
    const sdata = smask instanceof lib.PDFStream && sw ? plainSamples(lib, smask, 1, sbpc, sw) : null;
    if (!sdata) return null;
    const sh = smask.dict.lookup(N('Height')).asNumber();
    fillSamples(sdata, sw, 1, sbpc, pixelRects(matrix, sw, sh, boxes), [(1 << sbpc) - 1]);
    const sdict = smask.dict.clone(ctx);
    for (const k of ['Filter', 'DecodeParms', 'Length']) sdict.delete(N(k));
    out.set(N('SMask'), ctx.register(ctx.flateStream(sdata, Object.fromEntries(sdict.entries().map(([k, v]) => [k.decodeText(), v])))));
  }
  const entries = Object.fromEntries(out.entries().map(([k, v]) => [k.decodeText(), v]));
  if (samples.raw) return ctx.register(ctx.stream(samples.raw, entries));
  return ctx.register(ctx.flateStream(samples.data, entries));
}

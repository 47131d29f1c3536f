// Pictures under a box: the pixels the box covers are set to black in the
// image itself (a stencil mask there paints nothing, a soft mask is made
// opaque), and the image is written anew. Samples are read from the stream
// with pdf-lib's decoders (plus PNG predictors); a JPEG goes through the
// caller's `jpeg` codec ({ decode(bytes) -> { width, height, rgb },
// encode({ width, height, rgb }) -> bytes }), which the page provides.

import { applyMatrix, invertMatrix } from '../pdf/matrix.js';
import { gridCells } from './geometry.js';

const PLAIN_FILTERS = new Set(['FlateDecode', 'LZWDecode', 'ASCII85Decode', 'ASCIIHexDecode', 'RunLengthDecode']);

/**
 * The pixel rectangles [i0, j0, i1, j1) (row 0 at the top) of a width by
 * height picture painted through `matrix` whose cells share area with the
 * user-space boxes ([x0, y0, x1, y1]): each box is mapped into the picture
 * as the parallelogram it covers there, so a turned picture loses only the
 * cells under the box.
 */
export function pixelRects(matrix, width, height, boxes) {
  const inv = invertMatrix(matrix);
  if (!inv) return [];
  const out = [];
  for (const [x0, y0, x1, y1] of boxes) {
    const quad = [...applyMatrix(inv, x0, y0), ...applyMatrix(inv, x1, y0), ...applyMatrix(inv, x1, y1), ...applyMatrix(inv, x0, y1)];
    out.push(...gridCells(quad, width, height));
  }
  return out;
}

// A picture's cells are at most this wide and tall on the page (points)
// where a box cuts it, so the black goes at most this far past the box.
export const MAX_CELL = 1;
// The most pixels a finer picture may have.
const MAX_RESAMPLED_PIXELS = 16 * 1024 * 1024;

/**
 * How many times finer (columns, rows) a width by height picture painted
 * through `matrix` must be so that each cell spans at most MAX_CELL across
 * and up the page; [1, 1] for a fine picture.
 */
export function refinement(matrix, width, height) {
  const [a, b, c, d] = matrix;
  const straight = (Math.abs(b) < 1e-9 && Math.abs(c) < 1e-9) || (Math.abs(a) < 1e-9 && Math.abs(d) < 1e-9);
  // A turned cell's extent is its two sides' projections added: each side
  // at half the largest cell then keeps the sum within it.
  const share = straight ? 1 : 2;
  let kx = Math.max(1, Math.ceil((share * Math.hypot(a, b)) / width / MAX_CELL - 1e-9));
  let ky = Math.max(1, Math.ceil((share * Math.hypot(c, d)) / height / MAX_CELL - 1e-9));
  const over = (width * kx * height * ky) / MAX_RESAMPLED_PIXELS;
  if (over > 1) {
    const f = Math.sqrt(over);
    kx = Math.max(1, Math.floor(kx / f));
    ky = Math.max(1, Math.floor(ky / f));
  }
  return [kx, ky];
}

// Samples one value per component (Uint16Array) from packed rows, and back.
function unpack(data, width, height, comps, bpc) {
  const rowBytes = Math.ceil((width * comps * bpc) / 8);
  const out = new Uint16Array(width * height * comps);
  for (let j = 0, o = 0; j < height; j++) {
    const row = j * rowBytes;
    for (let k = 0; k < width * comps; k++, o++) {
      if (bpc === 8) out[o] = data[row + k];
      else if (bpc === 16) out[o] = (data[row + 2 * k] << 8) | data[row + 2 * k + 1];
      else {
        const bit = k * bpc;
        out[o] = (data[row + (bit >> 3)] >> (8 - bpc - (bit & 7))) & ((1 << bpc) - 1);
      }
    }
  }
  return out;
}

function pack(values, width, height, comps, bpc) {
  const rowBytes = Math.ceil((width * comps * bpc) / 8);
  const out = new Uint8Array(rowBytes * height);
  for (let j = 0, o = 0; j < height; j++) {
    const row = j * rowBytes;
    for (let k = 0; k < width * comps; k++, o++) {
      const v = values[o];
      if (bpc === 8) out[row + k] = v;
      else if (bpc === 16) {
        out[row + 2 * k] = v >> 8;
        out[row + 2 * k + 1] = v & 255;
      } else {
        const bit = k * bpc;
        out[row + (bit >> 3)] |= v << (8 - bpc - (bit & 7));
      }
    }
  }
  return out;
}

// Each cell split into kx by ky cells of the same value (nearest neighbour).
function resample(values, width, height, comps, kx, ky) {
  if (kx === 1 && ky === 1) return values;
  const w = width * kx;
  const out = new Uint16Array(w * height * ky * comps);
  for (let j = 0; j < height * ky; j++) {
    const src = Math.floor(j / ky) * width * comps;
    const dst = j * w * comps;
    for (let i = 0; i < w; i++) {
      const s = src + Math.floor(i / kx) * comps;
      for (let c = 0; c < comps; c++) out[dst + i * comps + c] = values[s + c];
    }
  }
  return out;
}

// Sets the cells in `rects` to `black` (one value per component).
function fillValues(values, width, comps, rects, black) {
  for (const [i0, j0, i1, j1] of rects) {
    for (let j = j0; j < j1; j++) {
      for (let i = i0; i < i1; i++) for (let c = 0; c < comps; c++) values[(j * width + i) * comps + c] = black[c];
    }
  }
}

/**
 * A picture's samples with the cells under the boxes set to `black`, made
 * finer first where its cells are coarse: { values, width, height }.
 */
export function blackOut(values, width, height, comps, matrix, boxes, black) {
  const [kx, ky] = refinement(matrix, width, height);
  const fine = resample(values, width, height, comps, kx, ky);
  const w = width * kx;
  const h = height * ky;
  const out = fine === values ? new Uint16Array(values) : fine;
  fillValues(out, w, comps, pixelRects(matrix, w, h, boxes), black);
  return { values: out, width: w, height: h };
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

// How black is written in an image's colour space: { black } (one sample
// per component), and for an indexed space without black either a new
// space with a black entry added (`space`) or its table to write the
// picture in the base space (`expand`: { table, base, baseSpace }). Null for
// a colour space whose black is not known here.
function blackOf(ctx, lib, dict, bpc) {
  const N = (s) => lib.PDFName.of(s);
  const look = (v) => (v instanceof lib.PDFRef ? ctx.lookup(v) : v);
  const direct = (cs, max) => {
    cs = look(cs);
    const name = cs instanceof lib.PDFName ? cs.decodeText() : cs instanceof lib.PDFArray ? look(cs.get(0))?.decodeText?.() : undefined;
    if (name === 'DeviceGray' || name === 'CalGray' || name === 'G') return [0];
    if (name === 'DeviceRGB' || name === 'CalRGB' || name === 'RGB') return [0, 0, 0];
    if (name === 'DeviceCMYK' || name === 'CMYK') return [0, 0, 0, max];
    if (name === 'ICCBased') {
      const n = look(cs.get(1))?.dict?.lookup(N('N'))?.asNumber?.();
      return n === 1 ? [0] : n === 3 ? [0, 0, 0] : n === 4 ? [0, 0, 0, max] : null;
    }
    return null;
  };
  const cs = look(dict.get(N('ColorSpace')));
  const family = cs instanceof lib.PDFArray ? look(cs.get(0))?.decodeText?.() : undefined;
  if (family !== 'Indexed' && family !== 'I') {
    const black = direct(cs, (1 << bpc) - 1);
    return black && { black };
  }
  const baseSpace = cs.get(1);
  const base = direct(baseSpace, 255);
  const hival = look(cs.get(2))?.asNumber?.();
  const table = look(cs.get(3));
  if (!base || !Number.isInteger(hival) || hival < 0) return null;
  let bytes;
  if (table instanceof lib.PDFString) bytes = Uint8Array.from(table.asString(), (c) => c.charCodeAt(0));
  else if (table instanceof lib.PDFHexString) bytes = table.asBytes();
  else if (table instanceof lib.PDFStream) bytes = lib.decodePDFRawStream(table).decode();
  else return null;
  const n = base.length;
  const entries = Math.min(hival + 1, Math.floor(bytes.length / n));
  for (let i = 0; i < entries; i++) {
    if (base.every((v, c) => bytes[i * n + c] === v)) return { black: [i] };
  }
  // No black entry: one is added where the samples can name it.
  if (entries < Math.min(256, 1 << bpc)) {
    const grown = new Uint8Array((entries + 1) * n);
    grown.set(bytes.subarray(0, entries * n));
    grown.set(base, entries * n);
    const hex = [...grown].map((v) => v.toString(16).padStart(2, '0')).join('');
    return { black: [entries], space: ctx.obj([N('Indexed'), baseSpace, lib.PDFNumber.of(entries), lib.PDFHexString.of(hex)]) };
  }
  return { black: base, expand: { table: bytes, entries, n, baseSpace } };
}

// Indexed samples as the base space's, 8 bits each.
function expandIndexed(values, { table, entries, n }) {
  const out = new Uint16Array(values.length * n);
  for (let i = 0; i < values.length; i++) {
    const e = Math.min(values[i], entries - 1) * n;
    for (let c = 0; c < n; c++) out[i * n + c] = table[e + c];
  }
  return out;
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

// A stencil or soft mask of an image painted through `matrix`, with its
// cells under the boxes set to `value` (from the mask's decoded samples),
// as a new registered stream; null when it cannot be read.
function maskUnderBoxes(ctx, lib, mask, matrix, boxes, value) {
  const N = (s) => lib.PDFName.of(s);
  if (!(mask instanceof lib.PDFStream)) return null;
  const d = mask.dict;
  const w = d.lookup(N('Width'))?.asNumber?.();
  const h = d.lookup(N('Height'))?.asNumber?.();
  const stencil = d.lookup(N('ImageMask'))?.asBoolean?.() === true;
  const bpc = stencil ? 1 : d.lookup(N('BitsPerComponent'))?.asNumber?.();
  if (!(w > 0 && h > 0) || ![1, 2, 4, 8, 16].includes(bpc)) return null;
  const data = plainSamples(lib, mask, 1, bpc, w);
  if (!data) return null;
  const out = blackOut(unpack(data, w, h, 1, bpc), w, h, 1, matrix, boxes, [value(bpc, d)]);
  const dict = d.clone(ctx);
  for (const k of ['Filter', 'DecodeParms', 'Length']) dict.delete(N(k));
  dict.set(N('Width'), lib.PDFNumber.of(out.width));
  dict.set(N('Height'), lib.PDFNumber.of(out.height));
  const entries = Object.fromEntries(dict.entries().map(([k, v]) => [k.decodeText(), v]));
  return ctx.register(ctx.flateStream(pack(out.values, out.width, out.height, 1, bpc), entries));
}

// Whether a mask's Decode array turns its samples round.
const inverted = (lib, dict) => {
  const decode = dict.lookup(lib.PDFName.of('Decode'));
  return decode instanceof lib.PDFArray && decode.lookup(0)?.asNumber?.() === 1;
};

/**
 * A new image stream (registered) that is `ref`'s picture with the pixels
 * under the boxes black, or null when the picture cannot be read here.
 * `matrix` is the user-space matrix it is painted with. A picture with
 * coarse cells is made finer first, so the black stays close to the box.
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
    const done = blackOut(Uint16Array.from(rgb.rgb), width, height, 3, matrix, boxes, [0, 0, 0]);
    out.set(N('ColorSpace'), N('DeviceRGB'));
    out.set(N('BitsPerComponent'), lib.PDFNumber.of(8));
    out.delete(N('Decode'));
    const bytes = await jpeg.encode({ width: done.width, height: done.height, rgb: Uint8Array.from(done.values) });
    out.set(N('Filter'), N('DCTDecode'));
    out.set(N('Width'), lib.PDFNumber.of(done.width));
    out.set(N('Height'), lib.PDFNumber.of(done.height));
    samples = { raw: bytes };
  } else {
    let bpc = mask ? 1 : num('BitsPerComponent');
    if (![1, 2, 4, 8, 16].includes(bpc)) return null;
    let colour;
    if (mask) colour = { black: [inverted(lib, dict) ? 0 : 1] };
    else {
      if (decode) return null;
      colour = blackOf(ctx, lib, dict, bpc);
    }
    if (!colour) return null;
    const comps = colour.expand ? 1 : colour.black.length;
    const data = plainSamples(lib, stream, comps, bpc, width);
    if (!data) return null;
    let values = unpack(data, width, height, comps, bpc);
    let n = comps;
    if (colour.expand) {
      values = expandIndexed(values, colour.expand);
      n = colour.expand.n;
      bpc = 8;
      out.set(N('ColorSpace'), colour.expand.baseSpace);
      out.set(N('BitsPerComponent'), lib.PDFNumber.of(8));
    } else if (colour.space) out.set(N('ColorSpace'), colour.space);
    const done = blackOut(values, width, height, n, matrix, boxes, colour.black);
    out.set(N('Width'), lib.PDFNumber.of(done.width));
    out.set(N('Height'), lib.PDFNumber.of(done.height));
    samples = { data: pack(done.values, done.width, done.height, n, bpc) };
  }
  // A soft mask shows its shape under the box too: opaque there. An
  // explicit stencil mask there masks the picture out.
  const smaskRef = dict.get(N('SMask'));
  if (smaskRef) {
    const smask = maskUnderBoxes(ctx, lib, ctx.lookup(smaskRef), matrix, boxes, (bpc) => (1 << bpc) - 1);
    if (!smask) return null;
    out.set(N('SMask'), smask);
  }
  const maskRef = dict.get(N('Mask'));
  const explicit = maskRef instanceof lib.PDFRef ? ctx.lookup(maskRef) : maskRef;
  if (explicit instanceof lib.PDFStream) {
    const stencil = maskUnderBoxes(ctx, lib, explicit, matrix, boxes, (bpc, d) => (inverted(lib, d) ? 0 : 1));
    if (!stencil) return null;
    out.set(N('Mask'), stencil);
  }
  const entries = Object.fromEntries(out.entries().map(([k, v]) => [k.decodeText(), v]));
  if (samples.raw) return ctx.register(ctx.stream(samples.raw, entries));
  return ctx.register(ctx.flateStream(samples.data, entries));
}

// Writes the editor's changes back into a page's joined content stream: only the
// operators that show the changed runs are replaced, everything else stays
// byte for byte. Text a font cannot draw comes back as fallback text for the
// save to draw in a standard font.

import { advanceAt, binaryStringToBytes, decodeStream, measureShow } from './tool-edit-reader.js';

/** Rounded to three decimals (halves up), shortest form, never "-0". */
export function formatPdfNumber(n) {
  if (!Number.isFinite(n)) return '0';
  const r = Math.floor(n * 1000 + 0.5 + 1e-9) / 1000;
  if (r === 0) return '0';
  let s = r.toFixed(3);
  if (s.includes('.')) s = s.replace(/0+$/, '').replace(/\.$/, '');
  return s === '-0' ? '0' : s;
}

/**
 * Escapes a literal string's bytes: backslash and parentheses get a
 * backslash; line ends and other control bytes are written as escapes so that
 * no reader turns a carriage return into a line feed.
 */
export function escapePdfString(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i++) {
    const ch = bytes[i];
    const c = ch.charCodeAt(0);
    if (c === 92 || c === 40 || c === 41) out += '\\' + ch;
    else if (c === 10) out += '\\n';
    else if (c === 13) out += '\\r';
    else if (c === 9) out += '\\t';
    else if (c === 8) out += '\\b';
    else if (c === 12) out += '\\f';
    else if (c < 32 || c === 127) out += '\\' + c.toString(8).padStart(3, '0');
    else out += ch;
  }
  return out;
}

function hexOf(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i++) out += (bytes.charCodeAt(i) & 255).toString(16).padStart(2, '0');
  return out;
}

// Not whitespace and not a delimiter: such characters join into one token.
const isRegular = (c) => !' \n\r\t\f\0()<>[]{}/%'.includes(String.fromCharCode(c));

const rgbText = (c) => `${formatPdfNumber(c.r)} ${formatPdfNumber(c.g)} ${formatPdfNumber(c.b)}`;

// A `[n] TJ` that moves the text position by `delta` along the writing
// direction at font size `size`, or nothing when no move is needed or possible.
function advanceFix(delta, size, metrics) {
  if (!metrics || !Number.isFinite(delta)) return '';
  const unit = size * metrics.hScale;
  if (!unit || !Number.isFinite(unit)) return '';
  const n = formatPdfNumber((-delta * 1000) / unit);
  return n === '0' ? '' : ` [${n}] TJ`;
}

// The show operation written for the new bytes, with the run's own operator.
function showText(run, codec, bytes) {
  const str = codec.twoByte ? `<${hexOf(bytes)}>` : `(${escapePdfString(bytes)})`;
  return `${str} ${run.kind === 'TJ' ? 'Tj' : run.kind}`;
}

// What stands in the stream for a run whose text is gone: nothing, or for `'`
// and `"` an empty string with the operator so the line move is kept; then a
// move that keeps the rest of the line in place.
function removedText(run) {
  const base = run.kind === "'" || run.kind === '"' ? `() ${run.kind}` : '';
  const fix = advanceFix(advanceAt(run.metrics, run.sizeRaw), run.sizeRaw, run.metrics).trim();
  return [base, fix].filter(Boolean).join(' ');
}

/**
 * @param {string} stream the joined stream
 * @param {Array<{run:object, remove?:boolean, newText?:string, style?:{sizeRaw?:number, color?:object}}>} edits
 * @returns {{stream:string, tier2:Array<{run:object,newText:string,missing:string[]}>}}
 */
export function rewriteContent(stream, edits) {
  const splices = [];
  const tier2 = [];
  for (const edit of edits) {
    const run = edit.run;
    if (!run) continue;
    if (edit.remove) {
      splices.push({ start: run.opStart, end: run.opEnd, text: removedText(run) });
      continue;
    }
    const text = edit.newText ?? run.text;
    const style = edit.style;
    if (text === run.text && !style) continue;

    const codec = run.codec;
    const origAdvance = advanceAt(run.metrics, run.sizeRaw);
    const newSize = style && style.sizeRaw && run.fontKey !== undefined ? style.sizeRaw : run.sizeRaw;
    let show;
    let metrics;
    let start = run.opStart;
    if (text === run.text) {
      // Style only: the run's own bytes stay, kerning and all.
      if (run.kind === '"' && run.spacingStart !== undefined) start = run.spacingStart;
      show = stream.slice(start, run.opEnd);
      metrics = run.metrics;
    } else {
      const encoded = codec && codec.hasMap ? codec.encode(text) : null;
      if (!encoded || encoded.missing.length) {
        tier2.push({ run, newText: text, missing: encoded ? encoded.missing : [...text] });
        splices.push({ start: run.opStart, end: run.opEnd, text: removedText(run) });
        continue;
      }
      show = showText(run, codec, encoded.bytes);
      if (style && run.kind === '"' && run.spacingStart !== undefined) {
        show = stream.slice(run.spacingStart, run.opStart) + show;
        start = run.spacingStart;
      }
      metrics = run.metrics ? measureShow(codec, [encoded.bytes], run.metrics.textState) : null;
    }
    const fix = run.metrics && metrics ? advanceFix(origAdvance - advanceAt(metrics, newSize), newSize, metrics) : '';

    let prefix = '';
    let suffix = '';
    if (style && newSize !== run.sizeRaw) {
      prefix += `/${run.fontKey} ${formatPdfNumber(newSize)} Tf `;
      suffix += ` /${run.fontKey} ${formatPdfNumber(run.sizeRaw)} Tf`;
    }
    if (style && style.color) {
      prefix += `${rgbText(style.color)} rg `;
      suffix += ` ${run.fillRestore ?? rgbText(run.color) + ' rg'}`;
    }
    splices.push({ start, end: run.opEnd, text: prefix + show + fix + suffix });
  }
  return { stream: applySplices(stream, splices), tier2 };
}

/**
 * Applies non-overlapping splices in one pass, as if from the end backwards
 * (so offsets stay those of the original stream).
 */
export function applySplices(stream, splices) {
  const sorted = [...splices].sort((a, b) => a.start - b.start);
  const pieces = [];
  let pos = 0;
  let last = -1; // code of the last character written
  const push = (piece) => {
    if (!piece) return;
    pieces.push(piece);
    last = piece.charCodeAt(piece.length - 1);
  };
  for (const s of sorted) {
    push(stream.slice(pos, s.start));
    // Operators may touch delimiters ("Tf[...]TJ"): keep tokens apart.
    let text = s.text;
    if (text && isRegular(text.charCodeAt(0)) && last >= 0 && isRegular(last)) text = ' ' + text;
    if (text && isRegular(text.charCodeAt(text.length - 1)) && s.end < stream.length && isRegular(stream.charCodeAt(s.end))) {
      text += ' ';
    }
    push(text);
    pos = s.end;
  }
  push(stream.slice(pos));
  return pieces.join('');
}

/** Removes the given indirect objects that nothing in the document refers to any more. */
function deleteUnreferenced(context, candidates, lib) {
  if (!candidates.length) return;
  const wanted = new Set(candidates.map((r) => r.tag));
  const seen = new Set();
  const walk = (obj) => {
    if (!obj) return;
    if (obj instanceof lib.PDFRef) {
      if (wanted.has(obj.tag)) seen.add(obj.tag);
      return;
    }
    if (obj instanceof lib.PDFDict) {
      for (const [, v] of obj.entries()) walk(v);
    } else if (obj instanceof lib.PDFArray) {
      for (const v of obj.asArray()) walk(v);
    } else if (obj instanceof lib.PDFStream) {
      walk(obj.dict);
    }
  };
  // Candidates do not keep each other alive, unless one of them is kept.
  for (const [ref, obj] of context.enumerateIndirectObjects()) if (!wanted.has(ref.tag)) walk(obj);
  const trailer = context.trailerInfo || {};
  for (const v of Object.values(trailer)) walk(v);
  const walked = new Set();
  for (let grew = true; grew; ) {
    grew = false;
    for (const ref of candidates) {
      if (seen.has(ref.tag) && !walked.has(ref.tag)) {
        walked.add(ref.tag);
        walk(context.lookup(ref));
        grew = true;
      }
    }
  }
  for (const ref of candidates) if (!seen.has(ref.tag)) context.delete(ref);
}

/**
 * Stores `text` (one character per byte) as the page's only, uncompressed
 * content stream. The streams it replaces leave the document unless another
 * page still uses them. A page whose content could not be decoded is refused.
 */
export function setPageContent(document, pageIndex, text, lib) {
  lib = lib || globalThis.PDFLib;
  const context = document.context;
  const page = document.getPage(pageIndex);
  const key = lib.PDFName.of('Contents');
  const old = page.node.get(key);
  const resolved = old instanceof lib.PDFRef ? context.lookup(old) : old;
  const oldStreams = resolved instanceof lib.PDFArray ? resolved.asArray() : resolved ? [old] : [];
  for (const s of oldStreams) {
    const stream = s instanceof lib.PDFRef ? context.lookup(s) : s;
    if (stream instanceof lib.PDFStream && !decodeStream(stream, lib).ok) {
      throw new Error('The content of this page could not be decoded, so it was left unchanged.');
    }
  }
  const bytes = binaryStringToBytes(text);
  const dict = context.obj({ Length: bytes.length });
  const ref = context.register(lib.PDFRawStream.of(dict, bytes));
  page.node.set(key, ref);
  const candidates = [];
  if (old instanceof lib.PDFRef) candidates.push(old);
  if (resolved instanceof lib.PDFArray) {
    for (const s of resolved.asArray()) if (s instanceof lib.PDFRef) candidates.push(s);
  }
  // A stream's Length may be an object of its own.
  for (const ref of [...candidates]) {
    const stream = context.lookup(ref);
    const length = stream instanceof lib.PDFStream ? stream.dict.get(lib.PDFName.of('Length')) : undefined;
    if (length instanceof lib.PDFRef) candidates.push(length);
  }
  deleteUnreferenced(context, candidates, lib);
  return ref;
}

// Writes the editor's changes back into a page's joined content stream: only the
// operators that show the changed runs are replaced, everything else stays
// byte for byte. Text a font cannot draw comes back as fallback text for the
// save to draw in a standard font.

import { alignPieces, addedCharacters } from './align.js';
import { advanceAt, binaryStringToBytes, decodeStream, measureShow, runPieces } from './reader.js';
import { commonCodes, median } from './interpreter.js';

/**
 * The spacing number (thousandths of an em) for a space typed into a font that
 * has no space glyph, when neither the run nor the page shows the font's gaps:
 * a third of an em, a common word space.
 */
export const DEFAULT_WORD_GAP = -333;

/**
 * How much of the space after a changed word may be given to a longer new
 * word: at least this share of the space stays; beyond it the rest of the
 * run moves on.
 */
export const WORD_GAP_KEEP_RATIO = 0.5;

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

// The TJ number that moves the text position by `delta` along the writing
// direction at font size `size`, as written ("0" when no move is possible).
function moveNumber(delta, size, metrics) {
  if (!metrics || !Number.isFinite(delta)) return '0';
  const unit = size * metrics.hScale;
  if (!unit || !Number.isFinite(unit)) return '0';
  return formatPdfNumber((-delta * 1000) / unit);
}

// A `[n] TJ` that moves the text position by `delta`, or nothing when no move
// is needed or possible.
function advanceFix(delta, size, metrics) {
  const n = moveNumber(delta, size, metrics);
  return n === '0' ? '' : ` [${n}] TJ`;
}

const stringText = (bytes, hex) => (hex ? `<${hexOf(bytes)}>` : `(${escapePdfString(bytes)})`);

/**
 * The show operation for a run whose text changed, with the move that keeps
 * what follows the run in place. Every piece whose characters stayed keeps its
 * code, and every string and spacing number left whole is written as it was;
 * new characters are encoded in the run's font, preferring the codes the page
 * already shows them with, and a space the font has no glyph for becomes a
 * spacing number of the font's word gap. In a TJ array each changed word is
 * followed by the move that puts the next unchanged word back where it was.
 * @returns {{show:string, start:number, missing:string[]}}
 */
function writeChangedText(stream, run, text, newSize) {
  const codec = run.codec;
  let { pieces, tokens } = runPieces(stream, run);
  if (pieces.map((p) => p.text).join('') !== run.text) pieces = [];
  const prefer = preferredCodes(stream, run, pieces);
  const gap = wordGapOf(stream, run, pieces);
  const textState = run.metrics ? run.metrics.textState : null;
  const advanceOf = (list, size = run.sizeRaw) => {
    const m = textState ? measureShow(codec, list.map(measured), textState) : null;
    return m ? advanceAt(m, size) : null;
  };

  const items = []; // {bytes, token?} or {num, src?}
  const missing = [];
  let kept = false;
  let changeAt = -1; // where in `items` the change begins
  const changedOld = []; // what the change replaced, up to the word the move goes before
  let moved = false;
  for (const step of alignPieces(pieces, text)) {
    if (step.op === 'add') {
      if (changeAt < 0) changeAt = items.length;
      const enc = codec.encode(text.slice(step.from, step.to), prefer);
      missing.push(...enc.missing);
      let at = 0;
      for (const sp of enc.spaces ?? []) {
        if (sp > at) items.push({ bytes: enc.bytes.slice(at, sp) });
        items.push({ num: gap });
        at = sp;
      }
      if (at < enc.bytes.length) items.push({ bytes: enc.bytes.slice(at) });
      continue;
    }
    const p = pieces[step.piece];
    const first = step.piece === 0 || pieces[step.piece - 1].token !== p.token;
    const item = p.type === 'num' ? { num: p.value, src: p.src } : { bytes: p.bytes, token: p.token, first };
    if (step.op === 'drop') {
      if (changeAt < 0) changeAt = items.length;
      changedOld.push(item);
      continue;
    }
    kept = true;
    // In a TJ array the first kept word after the change (or the space before
    // it) goes back where it was, and so do the words after it.
    if (changeAt >= 0 && !moved && run.kind === 'TJ' && p.text) {
      const space = wordStart(pieces, step.piece);
      if (space) {
        const n = wordMove(changedOld, items.slice(changeAt), space, advanceOf, run);
        const last = items[items.length - 1];
        if (n !== '0' && last && last.num !== undefined) {
          // One number, not two: two gaps in a row would read as two spaces.
          items[items.length - 1] = { num: last.num + Number(n) };
        } else if (n !== '0') items.push({ num: Number(n), src: n });
        moved = true;
      }
    }
    items.push(item);
    if (changeAt >= 0 && !moved) changedOld.push(item);
  }
  if (missing.length) return { show: '', start: run.opStart, missing };

  const oldAdvance = advanceAt(run.metrics, run.sizeRaw);
  const newAdvance = advanceOf(items, newSize);
  const end = run.metrics && newAdvance !== null ? moveNumber(oldAdvance - newAdvance, newSize, run.metrics) : '0';
  const hasNumbers = items.some((it) => it.num !== undefined);
  if (!hasNumbers && !(run.kind === 'TJ' && kept)) {
    // One string, as the run's own operator (a TJ array becomes Tj).
    const bytes = items.map((it) => it.bytes).join('');
    const op = run.kind === 'TJ' ? 'Tj' : run.kind;
    return { show: `${stringText(bytes, codec.twoByte)} ${op}${end === '0' ? '' : ` [${end}] TJ`}`, start: run.opStart, missing };
  }
  if (end !== '0') items.push({ num: Number(end), src: end });
  const array = `[${arrayText(items, tokens, codec)}] TJ`;
  if (run.kind === 'TJ' || run.kind === 'Tj') return { show: array, start: run.opStart, missing };
  // ' and " cannot show an array: their line move (and the spacing " sets) is written out.
  if (run.kind === '"' && run.spacingStart !== undefined) {
    const [aw, ac] = stream.slice(run.spacingStart, run.opStart).trim().split(/\s+/);
    return { show: `${aw} Tw ${ac} Tc T* ${array}`, start: run.spacingStart, missing };
  }
  return { show: `T* ${array}`, start: run.opStart, missing };
}

const measured = (item) => (item.num !== undefined ? item.num : item.bytes);

// When piece `i` begins a word (it is a space, or the piece with text before it
// is one): the item of that space, whose width a longer new word may share.
function wordStart(pieces, i) {
  const asItem = (p) => (p.type === 'num' ? { num: p.value } : { bytes: p.bytes });
  if (/^\s+$/.test(pieces[i].text)) return asItem(pieces[i]);
  for (let k = i - 1; k >= 0; k--) {
    if (!pieces[k].text) continue;
    return /^\s+$/.test(pieces[k].text) ? asItem(pieces[k]) : null;
  }
  return null;
}

// The number that puts the word after a change where it was: the width the
// change took or gave back. A longer new text may take part of the space
// before that word, never all of it; beyond that the rest of the run moves on.
function wordMove(oldItems, newItems, space, advanceOf, run) {
  const before = advanceOf(oldItems);
  const after = advanceOf(newItems);
  if (before === null || after === null) return '0';
  let delta = before - after;
  const width = advanceOf([space]);
  if (width !== null && width > 0) delta = Math.max(delta, -width * (1 - WORD_GAP_KEEP_RATIO));
  return moveNumber(delta, run.sizeRaw, run.metrics);
}

// Strings and numbers of a TJ array. Consecutive codes make one string; a
// string whose codes all stayed together is written exactly as it was.
function arrayText(items, tokens, codec) {
  const parts = [];
  let group = null;
  const flush = () => {
    if (!group) return;
    const token = group.token !== undefined ? tokens[group.token] : null;
    const whole = token && group.pure && group.count === token.pieceCount;
    parts.push({ text: whole ? token.src : stringText(group.bytes, codec.twoByte || !!token?.hex), num: false });
    group = null;
  };
  for (const it of items) {
    if (it.num !== undefined) {
      flush();
      parts.push({ text: it.src ?? formatPdfNumber(it.num), num: true });
      continue;
    }
    const whole = group && group.pure && group.token !== undefined && group.count === tokens[group.token].pieceCount;
    if (it.token === undefined) {
      if (whole) flush(); // new text after a string kept whole starts a string of its own
    } else if (group && (group.token !== undefined ? it.token !== group.token : it.first)) flush();
    if (!group) group = { bytes: '', token: undefined, count: 0, pure: true };
    group.bytes += it.bytes;
    if (it.token === undefined) group.pure = false;
    else {
      if (group.token === undefined) {
        if (group.bytes !== it.bytes) group.pure = false;
        group.token = it.token;
      }
      group.count++;
    }
  }
  flush();
  return parts.map((p, i) => (i > 0 && p.num && parts[i - 1].num ? ' ' : '') + p.text).join('');
}

// The codes a new character is best written with: the one this run shows it
// with, else the one the page shows it with most in the same font.
function preferredCodes(stream, run, pieces) {
  const prefer = new Map(run.fontUse ? run.fontUse.codes(stream) : []);
  for (const [ch, code] of commonCodes(pieces, run.codec)) prefer.set(ch, code);
  return prefer;
}

// The spacing number of a typed space in a font without a space glyph: the
// run's own word gaps, else the page's in the same font.
function wordGapOf(stream, run, pieces) {
  const own = median(pieces.filter((p) => p.type === 'num' && p.text).map((p) => p.value));
  return own ?? run.fontUse?.wordGap(stream) ?? DEFAULT_WORD_GAP;
}

/**
 * The characters of `newText` that the run's font cannot show, counting only
 * what the edit adds (the rest keeps its codes), as `rewriteContent` will find
 * them; every character when the run has no usable codec.
 */
export function missingForEdit(run, newText) {
  const codec = run.codec;
  if (!codec || !codec.hasMap) return [...newText];
  // As typed: both texts by code point after NFC, never by shaped forms.
  return codec.encode(addedCharacters(run.text.normalize('NFC'), newText.normalize('NFC'))).missing;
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

    const origAdvance = advanceAt(run.metrics, run.sizeRaw);
    const newSize = style && style.sizeRaw && run.fontKey !== undefined ? style.sizeRaw : run.sizeRaw;
    let show;
    let start = run.opStart;
    if (text === run.text) {
      // Style only: the run's own bytes stay, kerning and all.
      if (run.kind === '"' && run.spacingStart !== undefined) start = run.spacingStart;
      const fix = run.metrics ? advanceFix(origAdvance - advanceAt(run.metrics, newSize), newSize, run.metrics) : '';
      show = stream.slice(start, run.opEnd) + fix;
    } else {
      const written = run.codec && run.codec.hasMap ? writeChangedText(stream, run, text, newSize) : null;
      if (!written || written.missing.length) {
        tier2.push({ run, newText: text, missing: written ? written.missing : [...text] });
        splices.push({ start: run.opStart, end: run.opEnd, text: removedText(run) });
        continue;
      }
      ({ show, start } = written);
      if (style && run.kind === '"' && run.spacingStart !== undefined && start === run.opStart) {
        show = stream.slice(run.spacingStart, run.opStart) + show;
        start = run.spacingStart;
      }
    }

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
    splices.push({ start, end: run.opEnd, text: prefix + show + suffix });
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

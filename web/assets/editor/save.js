// The editor's save: the page records applied to a fresh copy of the loaded
// bytes. Changed runs go through the rewriter; text the run's font cannot
// encode is drawn in Helvetica at the run's place; added boxes are drawn in a
// standard font. No DOM here: the same function runs under Node's tests.

import { extractRuns } from '../pdf/reader.js';
import { rewriteContent, setPageContent } from '../pdf/rewriter.js';
import { SAVE_OPTIONS } from '../kit.js';
import { loadWithExactStreams } from '../pdf/document.js';
import { hexToRgb, standardFontName } from './style.js';

export const SIZE_FACTOR_EPSILON = 0.001;
export const SAVED_FILE_NAME = 'edited-test.pdf';

const clamp01 = (v) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

/** A colour as the PDF library takes it; components read from a page may lie outside 0..1. */
export function clampedRgb(c, lib) {
  return lib.rgb(clamp01(c?.r), clamp01(c?.g), clamp01(c?.b));
}

const libOf = (lib) => lib || globalThis.PDFLib;

/**
 * The characters of `text` that a standard font cannot write (its WinAnsi
 * encoding), each once, in order of first appearance. Line breaks separate
 * lines and are never written, so they do not count.
 */
export function unwritableChars(text, fontName = 'Helvetica', lib) {
  lib = libOf(lib);
  const encoding = lib.StandardFontEmbedder.for(lib.StandardFonts[fontName] ?? fontName).encoding;
  const seen = new Set();
  const out = [];
  for (const ch of String(text)) {
    if (ch === '\n' || seen.has(ch)) continue;
    seen.add(ch);
    if (!encoding.canEncodeUnicodeCodePoint(ch.codePointAt(0))) out.push(ch);
  }
  return out;
}

const CHAR_NAMES = { ' ': 'space', '\t': 'tab', '\u00a0': 'no-break space' };

/**
 * Characters for a message, separated by spaces: blanks by name, invisible
 * ones and the mark of text that could not be decoded by their code.
 */
export function describeChars(chars) {
  const code = (ch) => `U+${ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
  const name = (ch) => CHAR_NAMES[ch] ?? (ch !== '\uFFFD' && /[\p{L}\p{N}\p{P}\p{S}]/u.test(ch) ? ch : code(ch));
  return chars.map(name).join(' ');
}

export function lineAdvance(box) {
  return box.size * box.lineHeight;
}

const charCount = (s) => [...s].length;

/** The box's lines, wrapped at its `width` (in points) when it has one. */
export function wrapBoxLines(box, font) {
  const paragraphs = String(box.text ?? '').split('\n');
  if (box.width == null) return paragraphs;
  const spacing = box.charSpacing || 0;
  const widthOf = (s) => font.widthOfTextAtSize(s, box.size) + spacing * charCount(s);
  const lines = [];
  for (const para of paragraphs) {
    let line = '';
    for (const piece of para.match(/\s+|\S+/g) || []) {
      const candidate = line + piece;
      if (line && widthOf(candidate) > box.width) {
        lines.push(line.trimEnd());
        line = piece.trimStart();
      } else {
        line = candidate;
      }
    }
    lines.push(line.trimEnd());
  }
  return lines;
}

/**
 * Where each line of a box goes, in page points: the start of its baseline,
 * its own width, whether it is spread to the box width, and the length of its
 * decorations. The box's `x`, `y` is the start of the first baseline and the
 * pivot of its rotation.
 */
export function layoutBox(box, font) {
  const theta = ((box.rotate || 0) * Math.PI) / 180;
  const along = { x: Math.cos(theta), y: Math.sin(theta) };
  const down = { x: Math.sin(theta), y: -Math.cos(theta) };
  const spacing = box.charSpacing || 0;
  const texts = wrapBoxLines(box, font);
  const widths = texts.map((t) => font.widthOfTextAtSize(t, box.size) + spacing * Math.max(0, charCount(t) - 1));
  const W = box.width != null ? box.width : Math.max(1, ...widths);
  const advance = lineAdvance(box);
  const lines = texts.map((text, i) => {
    const w = widths[i];
    const offset = box.align === 'center' ? (W - w) / 2 : box.align === 'right' ? W - w : 0;
    const last = i === texts.length - 1;
    const justified = box.align === 'justify' && !last && text.includes(' ');
    return {
      text,
      width: w,
      start: {
        x: box.x + along.x * offset + down.x * i * advance,
        y: box.y + along.y * offset + down.y * i * advance,
      },
      justified,
      decoration: box.align === 'justify' && !last ? W : w,
    };
  });
  return { along, down, boxWidth: W, lines };
}

const moved = (p, dir, d) => ({ x: p.x + dir.x * d, y: p.y + dir.y * d });

/** Draws one added box onto a page of the output document. */
export async function drawAddedBox(document, page, box, fontCache, lib) {
  lib = libOf(lib);
  const name = standardFontName(box.font, box.bold, box.italic);
  if (!fontCache[name]) fontCache[name] = await document.embedFont(lib.StandardFonts[name]);
  const font = fontCache[name];
  const { along, down, lines } = layoutBox(box, font);
  const color = clampedRgb(hexToRgb(box.color), lib);
  const opacity = Number.isFinite(box.opacity) ? Math.min(1, Math.max(0.05, box.opacity)) : 1;
  const rotate = lib.degrees(box.rotate || 0);
  const size = box.size;
  const spacing = box.charSpacing || 0;
  for (const line of lines) {
    if (box.highlight) {
      const anchor = moved(moved(line.start, down, 0.25 * size), along, -1);
      page.drawRectangle({
        x: anchor.x,
        y: anchor.y,
        width: line.decoration + 2,
        height: 1.15 * size,
        color: clampedRgb(hexToRgb(box.highlight), lib),
        opacity,
        rotate,
      });
    }
    const text = (t, p) => page.drawText(t, { x: p.x, y: p.y, size, font, color, opacity, rotate });
    if (line.justified) {
      const words = line.text.split(/\s+/).filter(Boolean);
      const sum = words.reduce((acc, w) => acc + font.widthOfTextAtSize(w, size), 0);
      const gap = (line.decoration - sum) / Math.max(1, words.length - 1);
      let pen = line.start;
      for (const word of words) {
        text(word, pen);
        pen = moved(pen, along, font.widthOfTextAtSize(word, size) + gap);
      }
    } else if (spacing !== 0) {
      let pen = line.start;
      for (const ch of line.text) {
        text(ch, pen);
        pen = moved(pen, along, font.widthOfTextAtSize(ch, size) + spacing);
      }
    } else if (line.text) {
      text(line.text, line.start);
    }
    const thickness = Math.max(0.6, 0.06 * size);
    const segment = (shift) => {
      const start = moved(line.start, down, shift);
      page.drawLine({ start, end: moved(start, along, line.decoration), thickness, color, opacity });
    };
    if (box.underline) segment(0.12 * size);
    if (box.strike) segment(-0.28 * size);
  }
}

// Records may come as Maps or plain objects keyed by number.
function entriesOf(m) {
  if (!m) return [];
  if (m instanceof Map) return [...m.entries()];
  return Object.entries(m);
}

const shorten = (t, n = 40) => {
  const chars = [...String(t).replace(/\s+/g, ' ').trim()];
  return chars.length > n ? chars.slice(0, n - 1).join('') + '…' : chars.join('');
};

function note(pageIndex, what, text, chars, tail = '') {
  return `page ${pageIndex + 1}, ${what} “${shorten(text)}”${tail}: the standard font cannot write ${describeChars(chars)}`;
}

// The rewriter's list for a page: deleted runs, new text, size and colour. A
// run in `skip` keeps its text, or with `removeSkipped` is taken out.
function pageRewrites(runs, edits, skip, removeSkipped = false) {
  const list = [];
  for (const [key, edit] of entriesOf(edits)) {
    const run = runs[Number(key)];
    if (!run || !edit) continue;
    if (skip.has(run.id)) {
      if (removeSkipped) list.push({ run, remove: true });
      continue;
    }
    if (edit.deleted) {
      list.push({ run, remove: true });
      continue;
    }
    const style = {};
    if (Number.isFinite(edit.sizeF) && Math.abs(edit.sizeF - 1) > SIZE_FACTOR_EPSILON) style.sizeRaw = run.sizeRaw * edit.sizeF;
    if (edit.color) style.color = edit.color;
    const rewrite = { run, newText: edit.text ?? run.text, edit };
    if (style.sizeRaw !== undefined || style.color) rewrite.style = style;
    list.push(rewrite);
  }
  return list;
}

/**
 * Writes one page's records into `document`: its changed runs through the
 * rewriter, text their fonts cannot encode in Helvetica at their place, then
 * its added boxes. The save and the editor's picture both come through here,
 * so the screen shows what the file gets.
 * @param {object} state {edits: run id -> RunEdit, added: TextBox[]}
 * @param {object} options `fontCache` (standard font name -> embedded font,
 *   shared over a document's pages); `reading` ({runs, stream} of this page,
 *   when already read from the same bytes); `removeLeftOut`: a run whose new
 *   text no standard font can write is taken out instead of keeping its text
 * @returns {Promise<{total: number, substituted: number, notes: string[], written: {runs: Set, boxes: Set}}>}
 *   `written` names the run ids and boxes written as their records say
 */
export async function writePageEdits(document, pageIndex, state, { lib, fontCache = {}, reading, removeLeftOut = false } = {}) {
  lib = libOf(lib);
  const page = document.getPage(pageIndex);
  const out = { total: 0, substituted: 0, notes: [], written: { runs: new Set(), boxes: new Set() } };
  const helvetica = async () => {
    if (!fontCache.Helvetica) fontCache.Helvetica = await document.embedFont(lib.StandardFonts.Helvetica);
    return fontCache.Helvetica;
  };
  if (entriesOf(state.edits).length) {
    const { runs, stream } = reading ?? extractRuns(document, pageIndex, lib);
    // A fallback that Helvetica cannot write either leaves its run as it was.
    const skip = new Set();
    const rewrites = pageRewrites(runs, state.edits, skip);
    out.total += rewrites.length;
    let result = rewriteContent(stream, rewrites);
    for (const fb of result.tier2) {
      const chars = unwritableChars(fb.newText, 'Helvetica', lib);
      if (chars.length) {
        skip.add(fb.run.id);
        out.notes.push(note(pageIndex, 'text', fb.newText, chars, ' (the original text stays)'));
      }
    }
    if (skip.size) result = rewriteContent(stream, pageRewrites(runs, state.edits, skip, removeLeftOut));
    setPageContent(document, pageIndex, result.stream, lib);
    for (const r of rewrites) if (!skip.has(r.run.id)) out.written.runs.add(r.run.id);
    const byRun = new Map(entriesOf(state.edits).map(([k, e]) => [Number(k), e]));
    for (const fb of result.tier2) {
      if (skip.has(fb.run.id)) continue;
      const edit = byRun.get(fb.run.id) || {};
      const factor = Number.isFinite(edit.sizeF) ? edit.sizeF : 1;
      page.drawText(fb.newText, {
        x: fb.run.x,
        y: fb.run.y,
        size: fb.run.size * factor,
        font: await helvetica(),
        color: clampedRgb(edit.color || fb.run.color, lib),
        rotate: lib.degrees(fb.run.angle || 0),
      });
      out.substituted++;
    }
  }
  for (const box of state.added || []) {
    out.total++;
    const fontName = standardFontName(box.font, box.bold, box.italic);
    const chars = unwritableChars(box.text ?? '', fontName, lib);
    if (chars.length) {
      out.notes.push(note(pageIndex, 'text box', box.text, chars));
      continue;
    }
    await drawAddedBox(document, page, box, fontCache, lib);
    out.written.boxes.add(box);
  }
  return out;
}

/**
 * Applies every page's records to a fresh copy of `docBytes`.
 * @param {Uint8Array|ArrayBuffer} docBytes the file as it was loaded (not changed)
 * @param {Map<number, {edits: Map<number, object>, added: object[]}>} pageStates
 * @returns {Promise<{bytes: Uint8Array, substituted: number, notes: string[], total: number}>}
 *   `notes` names each item left out because a standard font cannot write it;
 *   such a run keeps its original text. `total` counts the edits of runs and
 *   the added boxes the save took up, written or left out.
 */
export async function saveEditedDocument(docBytes, pageStates, { lib, saveOptions = SAVE_OPTIONS, removeLeftOut = false, onPage } = {}) {
  lib = libOf(lib);
  const source = ArrayBuffer.isView(docBytes)
    ? new Uint8Array(docBytes.buffer, docBytes.byteOffset, docBytes.byteLength).slice()
    : new Uint8Array(docBytes).slice();
  const document = await loadWithExactStreams(source, {}, lib);
  const fontCache = { Helvetica: await document.embedFont(lib.StandardFonts.Helvetica) };
  let substituted = 0;
  let total = 0;
  const notes = [];
  const pages = entriesOf(pageStates)
    .map(([k, state]) => [Number(k), state])
    .sort((a, b) => a[0] - b[0]);
  for (const [pageIndex, state] of pages) {
    if (!state) continue;
    const page = await writePageEdits(document, pageIndex, state, { lib, fontCache, removeLeftOut });
    substituted += page.substituted;
    total += page.total;
    notes.push(...page.notes);
    onPage?.(page, pageIndex);
  }
  const bytes = await document.save(saveOptions);
  return { bytes, substituted, notes, total };
}

/**
 * The status text that ends a successful save. A save that left anything out
 * says how many edits it wrote, never that all were.
 */
export function savedMessage({ substituted, notes = [], total = 0 }) {
  if (notes.length) {
    const written = Math.max(0, total - notes.length);
    const helvetica = substituted > 0 ? ` (${substituted} in Helvetica, approved)` : '';
    return `✅ Saved — ${written} of ${total} edits written${helvetica}; left out: ${notes.join('; ')}.`;
  }
  return substituted > 0
    ? `✅ Done — ${substituted} edit(s) used a substituted font (approved); the rest keep the original font exactly.`
    : '✅ Done — all text edits rewritten in the content stream with the original fonts.';
}

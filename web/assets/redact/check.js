// The words under the boxes, read with pdf.js before the redaction, and what
// the result must no longer hold: no text item on a boxed page with a
// character inside a box, and no stream or font map of the file holding a
// word that was under a box (unless the kept text still shows that word).
// The document's own texts (title, subject, keywords, author, XMP
// metadata, bookmarks) are not changed; a warning names those that hold a
// boxed word.
import { parseToUnicodeCMap } from '../pdf/encodings.js';
import { bytesToBinaryString } from '../pdf/tokenizer.js';

// Words shorter than this are too common to search for or warn about.
export const MIN_WORD = 4;

const centreIn = (x, y, r) => x > r[0] && x < r[2] && y > r[1] && y < r[3];

/**
 * Each character of a pdf.js text item with its centre in user space,
 * widths shared out evenly along the item.
 */
export function itemChars(item) {
  const [a, b, c, d, e, f] = item.transform;
  const chars = [...item.str];
  const len = Math.hypot(a, b) || 1;
  const ux = a / len;
  const uy = b / len;
  const h = Math.hypot(c, d) || item.height || 0;
  const vx = h ? c / h : -uy;
  const vy = h ? d / h : ux;
  const step = chars.length ? item.width / chars.length : 0;
  return chars.map((ch, i) => {
    const along = step * (i + 0.5);
    const up = h * 0.35;
    return { ch, x: e + ux * along + vx * up, y: f + uy * along + vy * up };
  });
}

/** The words (and parts of words) whose characters lie inside a box. */
export function wordsUnder(items, rects) {
  const words = [];
  for (const item of items) {
    if (!item.str) continue;
    let word = '';
    let whole = '';
    let hit = false;
    const flush = () => {
      if (hit && whole) words.push(whole);
      if (word) words.push(word);
      word = '';
      whole = '';
      hit = false;
    };
    for (const ch of itemChars(item)) {
      if (/\s/.test(ch.ch)) {
        flush();
        continue;
      }
      whole += ch.ch;
      if (rects.some((r) => centreIn(ch.x, ch.y, r))) {
        word += ch.ch;
        hit = true;
      } else if (word) {
        words.push(word);
        word = '';
      }
    }
    flush();
  }
  return words;
}

/** The first text item with a visible character inside a box, or null. */
export function textInside(items, rects) {
  for (const item of items) {
    for (const ch of itemChars(item)) if (!/\s/.test(ch.ch) && rects.some((r) => centreIn(ch.x, ch.y, r))) return item.str;
  }
  return null;
}

const lower = (s) => s.toLowerCase();

/** The words worth searching for: long enough, once each. */
export function searchWords(words, keptText) {
  const kept = lower(keptText);
  const out = new Set();
  for (const w of words) {
    for (const part of w.split(/\s+/)) if ([...part].length >= MIN_WORD && !kept.includes(lower(part))) out.add(part);
  }
  return [...out];
}

const utf16Hex = (s) => [...s].map((ch) => ch.charCodeAt(0).toString(16).padStart(4, '0')).join('');
const latinHex = (s) => [...s].map((ch) => (ch.charCodeAt(0) & 255).toString(16).padStart(2, '0')).join('');

// Whether latin1 text holds a word as plain bytes, as hexadecimal bytes or
// as hexadecimal UTF-16.
function holds(text, word) {
  if (text.includes(word)) return true;
  const low = lower(text);
  return low.includes(latinHex(word)) || low.includes(utf16Hex(word));
}

/**
 * The first word that a stream of the document holds (decoded where
 * pdf-lib can), or that a ToUnicode map spells in code order; null when none.
 */
export function wordInStreams(doc, lib, words) {
  if (!words.length) return null;
  const N = (s) => lib.PDFName.of(s);
  for (const [, obj] of doc.context.enumerateIndirectObjects()) {
    if (!(obj instanceof lib.PDFStream)) continue;
    if (obj.dict.get(N('Type'))?.decodeText?.() === 'Metadata') continue;
    let bytes;
    try {
      bytes = obj instanceof lib.PDFRawStream ? lib.decodePDFRawStream(obj).decode() : obj.getContents();
    } catch {
      bytes = obj.getContents?.() ?? new Uint8Array(0);
    }
    const text = bytesToBinaryString(bytes);
    for (const w of words) if (holds(text, w)) return w;
    if (text.includes('beginbf')) {
      try {
        const map = parseToUnicodeCMap(text);
        const spelled = [...(map?.toUni ?? new Map())].sort((a, b) => a[0] - b[0]).map(([, t]) => t).join('');
        for (const w of words) if (spelled.includes(w)) return w;
      } catch {
        // not a map after all
      }
    }
  }
  return null;
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

function listed(parts) {
  return parts.length < 2 ? parts.join('') : `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`;
}

/**
 * The warning about the document's own texts that still hold a boxed word
 * ("⚠️ The document's title and 2 bookmarks still contain boxed words."),
 * or "". `texts`: { title, subject, keywords, author, xmp, bookmarks: [] }.
 */
export function documentWarning(texts, words) {
  const wanted = [...new Set(words.flatMap((w) => w.split(/\s+/)).filter((w) => [...w].length >= MIN_WORD).map(lower))];
  if (!wanted.length) return '';
  const has = (t) => !!t && wanted.some((w) => new RegExp(`(^|[^\\p{L}\\p{N}])${w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}($|[^\\p{L}\\p{N}])`, 'u').test(lower(t)));
  const parts = [];
  for (const [key, name] of [['title', 'title'], ['subject', 'subject'], ['keywords', 'keywords'], ['author', 'author'], ['xmp', 'XMP metadata']]) {
    if (has(texts[key])) parts.push(name);
  }
  const marks = (texts.bookmarks ?? []).filter(has).length;
  if (!parts.length && !marks) return '';
  const subject = parts.length ? `The document's ${listed(parts)}` : '';
  const books = marks ? plural(marks, 'bookmark', 'bookmarks') : '';
  const whole = subject && books ? `${subject} and ${books}` : subject || books.charAt(0).toUpperCase() + books.slice(1);
  const verb = !subject && marks === 1 ? 'still contains' : 'still contain';
  return `⚠️ ${whole} ${verb} boxed words.`;
}

/** The document's own texts: info dictionary, XMP metadata, bookmark titles. */
export function documentTexts(doc, lib) {
  const N = (s) => lib.PDFName.of(s);
  const ctx = doc.context;
  const look = (v) => (v instanceof lib.PDFRef ? ctx.lookup(v) : v);
  const safe = (f) => {
    try {
      return f() ?? '';
    } catch {
      return '';
    }
  };
  let xmp = '';
  const meta = look(doc.catalog.get(N('Metadata')));
  if (meta instanceof lib.PDFStream) {
    xmp = safe(() => new TextDecoder().decode(meta instanceof lib.PDFRawStream ? lib.decodePDFRawStream(meta).decode() : meta.getContents()));
  }
  const bookmarks = [];
  const seen = new Set();
  const walk = (v) => {
    for (let node = look(v); node instanceof lib.PDFDict; node = look(node.get(N('Next')))) {
      if (seen.has(node)) return;
      seen.add(node);
      const t = look(node.get(N('Title')));
      if (t && typeof t.decodeText === 'function') bookmarks.push(t.decodeText());
      walk(node.get(N('First')));
    }
  };
  const outlines = look(doc.catalog.get(N('Outlines')));
  if (outlines instanceof lib.PDFDict) walk(outlines.get(N('First')));
  return {
    title: safe(() => doc.getTitle()),
    subject: safe(() => doc.getSubject()),
    keywords: safe(() => doc.getKeywords()),
    author: safe(() => doc.getAuthor()),
    xmp,
    bookmarks,
  };
}

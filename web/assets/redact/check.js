// The words under the boxes, read with pdf.js before the redaction, and what
// the result must no longer hold: no text item on a boxed page with a
// character inside a box, and no stream, font map, string or name of the
// file holding a word that was under a box (unless the kept text still
// shows that word).
// The document's own texts (title, subject, keywords, author, XMP
// metadata, bookmarks) are not changed; a warning names those that hold a
// boxed word.
import { glyphNameToUnicode, parseToUnicodeCMap } from '../pdf/encodings.js';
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
// as hexadecimal UTF-16, and (where `wide`) as UTF-16 bytes.
function holds(text, word, wide) {
  if (text.includes(word) || (wide && text.includes(`\0${[...word].join('\0')}`))) return true;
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
    // A font program names itself and its makers in UTF-16; a picture's
    // samples are no text.
    const d = obj.dict;
    const wide = !['Length1', 'Length2', 'Length3'].some((k) => d.has(N(k))) && !['Image', 'Type1C', 'CIDFontType0C', 'OpenType'].includes(d.get(N('Subtype'))?.decodeText?.());
    for (const w of words) if (holds(text, w, wide)) return w;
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

// Values of these keys name the format's own things (types, filters, fonts,
// colour spaces, icons, languages, field styles), never what a page said.
const FORMAT_STRINGS = new Set(['FontFamily', 'Registry', 'Ordering', 'Lang', 'DA', 'DS']);
const FORMAT_NAMES = new Set([
  'Type', 'Subtype', 'S', 'Filter', 'BaseFont', 'FontName', 'BaseEncoding', 'Encoding', 'ColorSpace', 'CS', 'BM',
  'Intent', 'RI', 'FT', 'CIDToGIDMap', 'TR', 'TR2', 'Name', 'Event', 'PageLayout', 'PageMode', 'NonFullScreenPageMode',
  'Direction', 'PrintScaling', 'Duplex', 'ViewArea', 'ViewClip', 'PrintArea', 'PrintClip', 'Tabs', 'Trapped', 'H',
  'IT', 'LE', 'N', 'Role', 'ListMode', 'BaseState', 'Version',
]);

// The letters a run of glyph names spells ("/Q /u /a" spells "Qua"); a
// name that is no glyph's, or anything else (null), ends the run.
function spelled(names) {
  const runs = [];
  let run = '';
  for (const name of names) {
    const ch = name === null ? undefined : glyphNameToUnicode(name);
    if (ch === undefined) {
      if (run) runs.push(run);
      run = '';
    } else run += ch;
  }
  if (run) runs.push(run);
  return runs;
}

/**
 * The first word that a string or a name of the document holds, or that an
 * array of glyph names (or a CharSet) spells; null when none. The info
 * dictionary and XMP metadata are the document's own texts, warned about
 * apart. Names of the format's own things are no text.
 */
export function wordInObjects(doc, lib, words) {
  if (!words.length) return null;
  const N = (s) => lib.PDFName.of(s);
  const info = doc.context.trailerInfo.Info;
  const inText = (t) => words.find((w) => t.includes(w)) ?? null;
  const stringText = (v) => {
    let raw = '';
    try {
      raw = v instanceof lib.PDFHexString ? bytesToBinaryString(v.asBytes()) : v.asString();
    } catch {
      raw = '';
    }
    let text = '';
    try {
      text = v.decodeText();
    } catch {
      text = '';
    }
    return `${text}\n${raw}`;
  };
  const visit = (v, depth) => {
    if (depth > 64) return null;
    if (v instanceof lib.PDFString || v instanceof lib.PDFHexString) return inText(stringText(v));
    if (v instanceof lib.PDFStream) return visit(v.dict, depth + 1);
    if (v instanceof lib.PDFArray) {
      const items = v.asArray();
      // A number that skips codes starts a new run.
      const names = [];
      let next = null;
      for (const i of items) {
        if (i instanceof lib.PDFNumber) {
          if (i.asNumber() !== next) names.push(null);
          next = i.asNumber();
        } else {
          names.push(i instanceof lib.PDFName ? i.decodeText() : null);
          if (next !== null) next++;
        }
      }
      for (const run of spelled(names)) if (inText(run)) return inText(run);
      for (const item of items) {
        const hit = visit(item, depth + 1);
        if (hit) return hit;
      }
      return null;
    }
    if (v instanceof lib.PDFDict) {
      for (const [key, value] of v.entries()) {
        const k = key.decodeText();
        if (value instanceof lib.PDFName) {
          if (!FORMAT_NAMES.has(k) && inText(value.decodeText())) return inText(value.decodeText());
          continue;
        }
        if (value instanceof lib.PDFString || value instanceof lib.PDFHexString) {
          if (FORMAT_STRINGS.has(k)) continue;
          if (k === 'CharSet') for (const run of spelled(value.decodeText().split('/').filter(Boolean))) if (inText(run)) return inText(run);
        }
        const hit = visit(value, depth + 1);
        if (hit) return hit;
      }
    }
    return null;
  };
  for (const [ref, obj] of doc.context.enumerateIndirectObjects()) {
    if (info && ref === info) continue;
    if (obj instanceof lib.PDFStream && obj.dict.get(N('Type'))?.decodeText?.() === 'Metadata') continue;
    const hit = visit(obj, 0);
    if (hit) return hit;
  }
  return null;
}

/**
 * The texts that annotations still on the pages hold (their own strings,
 * their actions' and their fields') and those of the structure elements
 * still in the tree: what they describe was not under a box, so a word they
 * share with a box is no secret.
 */
export function keptTexts(doc, lib) {
  const ctx = doc.context;
  const N = (s) => lib.PDFName.of(s);
  const look = (v) => (v instanceof lib.PDFRef ? ctx.lookup(v) : v);
  const out = [];
  const strings = (v, depth) => {
    v = look(v);
    if (depth > 4) return;
    if (v instanceof lib.PDFString || v instanceof lib.PDFHexString) {
      try {
        out.push(v.decodeText());
      } catch {
        // not text
      }
    } else if (v instanceof lib.PDFArray) for (const i of v.asArray()) strings(i, depth + 1);
    else if (v instanceof lib.PDFDict) {
      for (const [k, i] of v.entries()) if (!['P', 'Parent', 'Popup', 'IRT', 'Kids', 'AP', 'Next'].includes(k.decodeText())) strings(i, depth + 1);
    }
  };
  const seenElems = new Set();
  const elements = (v, depth) => {
    const d = look(v);
    if (depth > 256 || !(d instanceof lib.PDFDict || d instanceof lib.PDFArray) || seenElems.has(d)) return;
    seenElems.add(d);
    if (d instanceof lib.PDFArray) {
      for (const k of d.asArray()) elements(k, depth + 1);
      return;
    }
    for (const t of ['Alt', 'ActualText', 'T', 'E']) if (d.has(N(t))) strings(d.get(N(t)), 0);
    elements(d.get(N('K')), depth + 1);
  };
  elements(look(doc.catalog.get(N('StructTreeRoot')))?.get?.(N('K')), 0);
  for (const page of doc.getPages()) {
    const annots = page.node.lookup(N('Annots'));
    if (!(annots instanceof lib.PDFArray)) continue;
    for (const a of annots.asArray()) {
      const seen = new Set();
      for (let d = look(a); d instanceof lib.PDFDict && !seen.has(d) && seen.size < 32; d = look(d.get(N('Parent')))) {
        seen.add(d);
        strings(d, 0);
      }
    }
  }
  return out.join(' ');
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

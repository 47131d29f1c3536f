// Character maps and simple-font encodings: ToUnicode CMaps, WinAnsi and glyph
// names, each from a code to its text and back.

export const CMAP_RANGE_LIMIT = 65536;
export const REPLACEMENT_CHAR = '\uFFFD';

/** Codes 128–159 whose WinAnsi character differs from the code (Windows-1252). */
export const WIN_ANSI_HIGH = Object.freeze({
  128: 0x20ac, 130: 0x201a, 131: 0x0192, 132: 0x201e, 133: 0x2026, 134: 0x2020, 135: 0x2021,
  136: 0x02c6, 137: 0x2030, 138: 0x0160, 139: 0x2039, 140: 0x0152, 142: 0x017d, 145: 0x2018,
  146: 0x2019, 147: 0x201c, 148: 0x201d, 149: 0x2022, 150: 0x2013, 151: 0x2014, 152: 0x02dc,
  153: 0x2122, 154: 0x0161, 155: 0x203a, 156: 0x0153, 158: 0x017e, 159: 0x0178,
});
const WIN_ANSI_REVERSE = new Map(Object.entries(WIN_ANSI_HIGH).map(([c, u]) => [u, Number(c)]));

/** Glyph names known by table (single letters, digit names and uniXXXX are rules). */
export const GLYPH_NAMES = Object.freeze({
  space: ' ', exclam: '!', quotedbl: '"', numbersign: '#', dollar: '$', percent: '%',
  ampersand: '&', quotesingle: "'", parenleft: '(', parenright: ')', asterisk: '*', plus: '+',
  comma: ',', hyphen: '-', period: '.', slash: '/', colon: ':', semicolon: ';', less: '<',
  equal: '=', greater: '>', question: '?', at: '@', bracketleft: '[', backslash: '\\',
  bracketright: ']', underscore: '_', braceleft: '{', bar: '|', braceright: '}',
  quoteleft: '\u2018', quoteright: '\u2019', quotedblleft: '\u201C', quotedblright: '\u201D',
  endash: '\u2013', emdash: '\u2014', bullet: '\u2022',
});
const DIGIT_NAMES = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine'];

export function winAnsiToUnicode(code) {
  if (code < 128 || code > 159) return code;
  return WIN_ANSI_HIGH[code];
}

/** The WinAnsi code of a code point, or undefined where WinAnsi has none. */
export function unicodeToWinAnsi(cp) {
  if (cp >= 32 && cp <= 255 && !(cp >= 128 && cp <= 159)) return cp;
  return WIN_ANSI_REVERSE.get(cp);
}

export const hexOnly = (s) => s.replace(/[^0-9a-fA-F]/g, '');
function unitsOf(hex) {
  const units = [];
  for (let k = 0; k < hex.length; k += 4) units.push(parseInt(hex.slice(k, k + 4), 16));
  return units;
}

/** The texts between each `open` and its `close` keyword. */
export function blocks(text, open, close) {
  const out = [];
  let at = 0;
  for (;;) {
    const s = text.indexOf(open, at);
    if (s < 0) break;
    const e = text.indexOf(close, s + open.length);
    out.push(text.slice(s + open.length, e < 0 ? text.length : e));
    if (e < 0) break;
    at = e + close.length;
  }
  return out;
}

/** @returns {{toUni: Map<number,string>, fromUni: Map<string,number>}} */
export function parseToUnicodeCMap(text) {
  const toUni = new Map();
  for (const block of blocks(text, 'beginbfchar', 'endbfchar')) {
    for (const m of block.matchAll(/<([^<>]*)>\s*<([^<>]*)>/g)) {
      const src = hexOnly(m[1]);
      let dst = hexOnly(m[2]);
      if (!src) continue;
      // An empty destination (<0003> <>) is a glyph that stands for no text.
      if (dst.length % 4) dst = '0'.repeat(4 - (dst.length % 4)) + dst;
      toUni.set(parseInt(src, 16), String.fromCharCode(...unitsOf(dst)));
    }
  }
  const entry = /<([^<>]*)>\s*<([^<>]*)>\s*(?:<([^<>]*)>|\[([^\]]*)\])/g;
  for (const block of blocks(text, 'beginbfrange', 'endbfrange')) {
    for (const m of block.matchAll(entry)) {
      const lo = parseInt(hexOnly(m[1]), 16);
      const hi = parseInt(hexOnly(m[2]), 16);
      if (!Number.isFinite(lo)) continue;
      if (m[3] !== undefined) {
        let dst = hexOnly(m[3]);
        if (!dst || !Number.isFinite(hi)) continue;
        if (dst.length % 4) dst = '0'.repeat(4 - (dst.length % 4)) + dst;
        // A longer destination (a surrogate pair, a ligature) counts up in its last unit.
        const units = unitsOf(dst);
        const last = units.pop();
        const head = String.fromCharCode(...units);
        const count = Math.min(hi - lo + 1, CMAP_RANGE_LIMIT);
        for (let k = 0; k < count; k++) {
          toUni.set(lo + k, head + String.fromCharCode((last + k) % 65536));
        }
      } else {
        let k = 0;
        for (const d of m[4].matchAll(/<([^<>]*)>/g)) {
          toUni.set(lo + k, String.fromCharCode(...unitsOf(hexOnly(d[1]))));
          k++;
        }
      }
    }
  }
  const fromUni = new Map();
  for (const [code, s] of toUni) if (s.length === 1 && !fromUni.has(s)) fromUni.set(s, code);
  return { toUni, fromUni };
}

export function glyphNameToUnicode(name) {
  if (Object.prototype.hasOwnProperty.call(GLYPH_NAMES, name)) return GLYPH_NAMES[name];
  if (/^[A-Za-z]$/.test(name)) return name;
  const digit = DIGIT_NAMES.indexOf(name);
  if (digit >= 0) return String(digit);
  const m = /^uni([0-9A-Fa-f]{4})$/.exec(name);
  if (m) return String.fromCharCode(parseInt(m[1], 16));
  return undefined;
}


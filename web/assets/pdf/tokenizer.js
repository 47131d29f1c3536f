// The lexical layer of the editor's reader: content bytes as a binary string
// (one character per byte) and the tokens of a content stream with their exact
// offsets, so that the rewriter can replace operators in place.

export const BYTE_CHUNK_SIZE = 32768;

/** The parts one after another in one array; `total` when the caller has summed them. */
export function joinBytes(parts, total = parts.reduce((n, p) => n + p.length, 0)) {
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function bytesToBinaryString(bytes) {
  let out = '';
  for (let i = 0; i < bytes.length; i += BYTE_CHUNK_SIZE) {
    out += String.fromCharCode.apply(null, bytes.subarray(i, i + BYTE_CHUNK_SIZE));
  }
  return out;
}

export function binaryStringToBytes(text) {
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i) & 255;
  return out;
}

const CLASS = new Uint8Array(256);
for (const c of [32, 10, 13, 9, 12, 0]) CLASS[c] = 1;
for (const ch of '()<>[]{}/%') CLASS[ch.charCodeAt(0)] = 2;
const isRegular = (c) => c > 255 || CLASS[c] === 0;
const NUMBER_RE = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/;

function hexValue(c) {
  if (c >= 48 && c <= 57) return c - 48;
  if (c >= 65 && c <= 70) return c - 55;
  if (c >= 97 && c <= 102) return c - 87;
  return -1;
}

// Past the data of an inline image: `ID`, one whitespace byte, the data, then
// `EI` standing alone. Binary data can hold "EI" too, so a candidate must be
// followed by text that looks like content.
function skipInlineImageData(text, pos) {
  const n = text.length;
  if (pos < n && CLASS[text.charCodeAt(pos)] === 1) pos++;
  let first = -1;
  for (let i = text.indexOf('EI', pos); i >= 0; i = text.indexOf('EI', i + 1)) {
    const before = i === pos ? 32 : text.charCodeAt(i - 1);
    const after = i + 2 < n ? text.charCodeAt(i + 2) : 32;
    if (CLASS[before] !== 1 || CLASS[after] !== 1) continue;
    if (first < 0) first = i;
    let plain = true;
    for (let k = i + 2; k < Math.min(n, i + 34); k++) {
      const c = text.charCodeAt(k);
      if (c > 126 || (c < 32 && CLASS[c] !== 1)) {
        plain = false;
        break;
      }
    }
    if (plain) return i;
  }
  return first >= 0 ? first : n;
}

/** @returns {Array<{type:string,value?:any,bytes?:string,hex?:boolean,start:number,end:number}>} */
export function tokenizeContent(text) {
  return tokenizeSlice(text, 0, Infinity).tokens;
}

/**
 * Up to `count` tokens from offset `from`, and the offset after the last one:
 * a long content is read a slice at a time from there.
 * @returns {{tokens: object[], end: number}}
 */
export function tokenizeSlice(text, from, count) {
  const tokens = [];
  const n = text.length;
  let i = from;
  while (i < n && tokens.length < count) {
    const c = text.charCodeAt(i);
    if (c < 256 && CLASS[c] === 1) {
      i++;
      continue;
    }
    const start = i;
    if (c === 37) {
      // %
      while (i < n && text.charCodeAt(i) !== 10 && text.charCodeAt(i) !== 13) i++;
      continue;
    }
    if (c === 40) {
      // (
      let depth = 1;
      let bytes = '';
      i++;
      let from = i; // start of the plain characters not yet taken
      while (i < n) {
        const ch = text.charCodeAt(i);
        if (ch !== 92 && ch !== 40 && ch !== 41) {
          i++;
          continue;
        }
        bytes += text.slice(from, i);
        if (ch === 92) {
          if (i + 1 >= n) {
            i = n;
            from = n;
            break;
          }
          const e = text.charCodeAt(i + 1);
          i += 2;
          if (e === 110) bytes += '\n';
          else if (e === 114) bytes += '\r';
          else if (e === 116) bytes += '\t';
          else if (e === 98) bytes += '\b';
          else if (e === 102) bytes += '\f';
          else if (e >= 48 && e <= 55) {
            let v = e - 48;
            for (let k = 0; k < 2 && i < n; k++) {
              const d = text.charCodeAt(i);
              if (d < 48 || d > 55) break;
              v = v * 8 + (d - 48);
              i++;
            }
            bytes += String.fromCharCode(v & 255);
          } else if (e === 13) {
            if (i < n && text.charCodeAt(i) === 10) i++;
          } else if (e !== 10) bytes += String.fromCharCode(e); // a line feed continues the line
          from = i;
          continue;
        }
        if (ch === 40) depth++;
        else if (--depth === 0) {
          from = i;
          i++;
          break;
        }
        from = i;
        i++;
      }
      if (depth !== 0) from = Math.min(from, n);
      bytes += text.slice(from, depth === 0 ? i - 1 : n);
      tokens.push({ type: 'str', bytes, start, end: i });
      continue;
    }
    if (c === 60) {
      // <
      if (text.charCodeAt(i + 1) === 60) {
        tokens.push({ type: 'dictopen', start, end: i + 2 });
        i += 2;
        continue;
      }
      let close = text.indexOf('>', i + 1);
      if (close < 0) close = n;
      const codes = [];
      let hi = -2; // -2: waiting for the first digit of a pair
      for (let k = i + 1; k < close; k++) {
        const d = text.charCodeAt(k);
        if (d < 256 && CLASS[d] === 1) continue;
        if (hi === -2) hi = hexValue(d);
        else {
          const lo = hexValue(d);
          codes.push(hi < 0 ? 0 : lo < 0 ? hi : hi * 16 + lo);
          hi = -2;
        }
      }
      if (hi !== -2) codes.push(hi < 0 ? 0 : hi * 16);
      i = close < n ? close + 1 : n;
      let bytes = '';
      for (let k = 0; k < codes.length; k += BYTE_CHUNK_SIZE) {
        bytes += String.fromCharCode.apply(null, codes.slice(k, k + BYTE_CHUNK_SIZE));
      }
      tokens.push({ type: 'str', bytes, hex: true, start, end: i });
      continue;
    }
    if (c === 62 && text.charCodeAt(i + 1) === 62) {
      tokens.push({ type: 'dictclose', start, end: i + 2 });
      i += 2;
      continue;
    }
    if (c === 91 || c === 93) {
      tokens.push({ type: c === 91 ? 'arrayopen' : 'arrayclose', start, end: i + 1 });
      i++;
      continue;
    }
    if (c === 47) {
      // /
      i++;
      while (i < n && isRegular(text.charCodeAt(i))) i++;
      tokens.push({ type: 'name', value: text.slice(start + 1, i), start, end: i });
      continue;
    }
    if (c < 256 && CLASS[c] === 2) {
      i++; // lone ) > { }
      continue;
    }
    while (i < n && isRegular(text.charCodeAt(i))) i++;
    const word = text.slice(start, i);
    if (c === 43 || c === 45 || c === 46 || (c >= 48 && c <= 57)) {
      const m = NUMBER_RE.exec(word);
      tokens.push({ type: 'num', value: m ? Number(m[0]) : NaN, start, end: i });
      continue;
    }
    tokens.push({ type: 'op', value: word, start, end: i });
    if (word === 'ID') i = skipInlineImageData(text, i);
  }
  return { tokens, end: i };
}


// Pure rules of the bulk renamer: default columns, name building, the
// archive's unique names, matching rows to files and the texts it shows.
// No DOM and no library, so Node tests reach them directly.
import { NAME_BYTES, cutToUtf8Bytes } from './kit.js';

export const ZIP_NAME = 'renamed-pdfs.zip';
export const NONE = '__none__';

export const PART_WORDS = [['name'], ['passport', 'id', 'number', 'iqama'], ['agent', 'code', 'type']];

// The leftmost column whose lower-cased name holds any of the words; the
// first column when none does.
export function pickDefaultColumn(columns, words) {
  const hit = columns.find((c) => {
    const lower = String(c).toLowerCase();
    return words.some((w) => lower.includes(w));
  });
  return hit ?? columns[0];
}

// Characters no file name may carry on the systems the archive is unpacked
// on, control characters, and the invisible format characters (bidirectional
// controls, zero-width spaces and joiners, the byte-order mark) that would
// make a name look like another one.
const FORBIDDEN = /[\\/:*?"<>|\u0000-\u001f\u007f-\u009f\u200b-\u200f\u202a-\u202e\u2066-\u2069\ufeff]/g;
// A line break or a tab inside a cell separates words.
const BREAKS = /\r\n|[\t\n\v\f\r\u0085\u2028\u2029]/g;

// The first `max` UTF-16 units of `text`, never half of a character.
const cutUnits = (text, max) => {
  const code = text.charCodeAt(max - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? max - 1 : max);
};

// A cell is read up to this many characters past its leading white space: a
// name keeps 200 bytes of it, and reading a cell of megabytes whole takes
// seconds for nothing.
export const CELL_CHARS = 1000;

export function sanitizeNamePart(value) {
  if (value === null || value === undefined) return '';
  const text = String(value).trimStart();
  const kept = text.length > CELL_CHARS ? cutUnits(text, CELL_CHARS) : text.trimEnd();
  return kept.replace(BREAKS, ' ').replace(FORBIDDEN, '');
}

// The separator as typed, cleaned like a part but not trimmed (a space is a
// separator); what cleans away to nothing joins with "-" like an empty field.
export function separatorOf(sep) {
  const cleaned = String(sep ?? '').replace(BREAKS, ' ').replace(FORBIDDEN, '');
  return cleaned === '' ? '-' : cleaned;
}

// Names that Windows keeps for devices, alone or before an extension.
const DEVICE_NAME = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(?=\.|$)/i;


// The new name of a row, without ".pdf". A leading dot would hide the file
// (and "." or ".." are no names), so the name never starts with one and a
// part of dots alone is left out. Composed and decomposed accents read alike
// (one file on most file systems), so the name is in composed form.
export function buildBaseName(row, opts) {
  const picks = [opts.c1, opts.c2, opts.c3].filter((c) => c && c !== NONE);
  const parts = picks.map((c) => sanitizeNamePart(row[c])).filter((p) => p !== '' && !/^\.+$/.test(p));
  let name = parts.join(separatorOf(opts.sep));
  if (opts.upper) name = name.toUpperCase();
  if (opts.su) name = name.replace(/\s+/g, '_');
  name = name.replace(/^\.+/, '').normalize('NFC').replace(DEVICE_NAME, '$1_');
  // Before ".pdf" and a repeated name's " (n)": file systems take 255 bytes.
  name = cutToUtf8Bytes(name, NAME_BYTES);
  return name === '' ? 'UNNAMED' : name;
}

export const buildFileName = (row, opts) => `${buildBaseName(row, opts)}.pdf`;

// Archive names for the built names, in order: a name already used (in any
// letter case, so a case-blind file system keeps every file) gets " (n)",
// n counting up per name until the result is free too.
export function uniqueEntryNames(baseNames) {
  const used = new Set();
  const next = new Map();
  return baseNames.map((base) => {
    const key = base.toLowerCase();
    let name = base;
    if (used.has(`${name.toLowerCase()}.pdf`)) {
      let n = next.get(key) ?? 1;
      while (used.has(`${base} (${n}).pdf`.toLowerCase())) n++;
      name = `${base} (${n})`;
      next.set(key, n + 1);
    }
    used.add(`${name.toLowerCase()}.pdf`);
    return `${name}.pdf`;
  });
}

export const isPdfFile = (file) =>
  file.type === 'application/pdf' || String(file.name).toLowerCase().endsWith('.pdf');

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// By name, digit runs as numbers, case and accents ignored; a stable sort.
export const sortByName = (list) => list.slice().sort((a, b) => collator.compare(a.name, b.name));

const keyOf = (value) => (value ? String(value).toLowerCase().trim() : '');
const stem = (name) => name.toLowerCase().replace(/\.pdf$/, '');

// One entry per row: the index of its file in `files`, or null.
// Order mode pairs row n with file n. Filename mode first gives each row the
// file whose name without ".pdf" is its key exactly (so "1" takes 1.pdf,
// never 11.pdf), then lets the rows still without one take the first unused
// file whose name holds the key or whose name is held by the key.
export function matchRowsToFiles(rows, files, mode, keyColumn) {
  if (mode !== 'filename') return rows.map((_, i) => (i < files.length ? i : null));
  const used = new Set();
  const keys = rows.map((row) => keyOf(row[keyColumn]));
  const names = files.map((f) => String(f.name).toLowerCase());
  const match = rows.map(() => null);
  const take = (r, test) => {
    const i = names.findIndex((name, k) => !used.has(k) && test(name));
    if (i < 0) return;
    used.add(i);
    match[r] = i;
  };
  keys.forEach((key, r) => {
    if (key) take(r, (name) => stem(name) === key);
  });
  keys.forEach((key, r) => {
    if (key && match[r] === null) take(r, (name) => name.includes(key) || key.includes(stem(name)));
  });
  return match;
}

// The preview's "Row" cell: the raw values of parts 1 and 2 (each cut
// first, so a huge cell is never copied whole).
export function rowSummary(row, opts) {
  const cols = [opts.c1, opts.c2].filter((c) => c && c !== NONE);
  return cols
    .map((c) => String(row[c] ?? '').slice(0, 60))
    .join(' · ')
    .slice(0, 60);
}

// What the panel shows of a name or a column name: a readable slice, then "…".
export const SHOWN_CHARS = 120;
export function shownText(value) {
  const text = String(value);
  return text.length > SHOWN_CHARS ? `${cutUnits(text, SHOWN_CHARS)}…` : text;
}

// The info line after the sheet's name.
export function sheetInfoAfter(rows, columns) {
  const names = columns.slice(0, 4).map(shownText).join(', ') + (columns.length > 4 ? '…' : '');
  return ` — ${rows.length} rows, ${columns.length} columns (${names})`;
}

export const sheetInfo = (fileName, rows, columns) => `✅ ${fileName}${sheetInfoAfter(rows, columns)}`;

// The preview lists this many rows at most: a browser takes minutes to lay
// out a table of a hundred thousand rows, and the archive takes every row anyway.
export const PREVIEW_ROWS = 1000;
export const previewMoreText = (total) =>
  `Showing the first ${PREVIEW_ROWS} of ${total} rows; the ZIP takes every matched row.`;

export const fileCountText = (n) => `${n} PDF ${n === 1 ? 'file' : 'files'} loaded`;
export const doneText = (n) => `✅ Done — ${n} ${n === 1 ? 'file' : 'files'} renamed and zipped.`;

// What a chosen sheet file is, by its first bytes: the sheet reader takes
// ZIP (xlsx), OLE and BIFF (xls) files and text (csv); it would read a PDF or
// any other binary file as lines of text, so those are refused up front.
export function sheetFileProblem(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (b.length === 0) return 'The file is empty.';
  const starts = (...sig) => sig.every((v, i) => b[i] === v);
  if (starts(0x25, 0x50, 0x44, 0x46)) return 'This is a PDF, not an Excel or CSV sheet.';
  if (starts(0x50, 0x4b, 0x03, 0x04) || starts(0xd0, 0xcf, 0x11, 0xe0)) return null;
  if (b[0] === 0x09 && [0x00, 0x02, 0x04, 0x08].includes(b[1])) return null;
  // Text: UTF-16 has zero bytes, anything else of text has none.
  if (starts(0xff, 0xfe) || starts(0xfe, 0xff)) return null;
  const head = b.subarray(0, 65536);
  if (head.includes(0)) return 'This file is not an Excel or CSV sheet.';
  return null;
}

// Whether the sheet reader takes the file for a ZIP package (xlsx), as it
// does by its first two bytes.
export const isZipSheet = (bytes) => {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes, 0, Math.min(2, bytes.byteLength));
  return b[0] === 0x50 && b[1] === 0x4b;
};

// The time a sheet may take to read: enough for a large sheet on a slow
// machine, and a bound on a crafted one.
export const sheetTimeLimitMs = (size) => Math.min(180000, Math.round(15000 + (size / 1048576) * 5000));

// The reader's answer as records keyed by column name; anything but text
// and finite numbers reads as "".
export function rowsFromReader(message) {
  if (!message || !Array.isArray(message.columns) || !Array.isArray(message.rows)) {
    throw new Error('the sheet reader gave no rows');
  }
  const columns = message.columns.map((c) => String(c));
  const plain = (v) => (typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v)) ? v : '');
  const rows = message.rows.map((values) =>
    Object.fromEntries(columns.map((c, i) => [c, plain(Array.isArray(values) ? values[i] : '')])),
  );
  return { columns, rows };
}

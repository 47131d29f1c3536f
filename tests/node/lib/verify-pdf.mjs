// Checks a produced PDF the way other programs read it: structure (qpdf),
// strict interpretation (Ghostscript), text (pdf.js, pdftotext, Ghostscript
// txtwrite), characters with fonts and positions (mutool stext) and pixels
// (pdftoppm). Shared by the editor's suites.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/** A temporary folder removed when the process exits. */
export function tempDir(prefix = 'quillary-test-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

const scratch = () => (scratch.dir ??= tempDir());
let counter = 0;

/** Writes bytes to a fresh file and returns its path. */
export function writeTemp(bytes, name = 'doc.pdf') {
  const path = join(scratch(), `${++counter}-${name}`);
  writeFileSync(path, bytes);
  return path;
}

const asPath = (pdf) => (typeof pdf === 'string' ? pdf : writeTemp(pdf));

function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'latin1', maxBuffer: 64 << 20, timeout: 60000, ...opts });
  return { status: r.status, stdout: r.stdout ?? '', stderr: r.stderr ?? '' };
}

/** qpdf --check: ok when it exits 0 (3 means warnings). */
export function qpdfCheck(pdf) {
  const r = run('qpdf', ['--check', asPath(pdf)]);
  return { ok: r.status === 0, output: r.stdout + r.stderr };
}

/** qpdf --check of `edited` finds no more warnings than of a plain pdf-lib load and save of `source`. */
export async function assertQpdfNoWorse(edited, source) {
  const PDFLib = await import('pdf-lib');
  const plain = new Uint8Array(await (await PDFLib.PDFDocument.load(source)).save());
  const warnings = (pdf) => {
    const r = qpdfCheck(pdf);
    return { ok: r.ok, count: (r.output.match(/WARNING/gi) ?? []).length, output: r.output };
  };
  const a = warnings(edited);
  const b = warnings(plain);
  if ((b.ok && !a.ok) || a.count > b.count) throw new Error(`qpdf --check is worse than a plain save:\n${a.output}`);
}

/** The data of every stream as qpdf reads it (its /Length bytes, filters left on), as Buffers. */
export function rawStreams(pdf) {
  const r = run('qpdf', ['--json=2', '--json-key=qpdf', '--json-stream-data=inline', '--decode-level=none', asPath(pdf)], { encoding: 'utf8' });
  if (r.status !== 0 && r.status !== 3) throw new Error(`qpdf --json failed:\n${r.stderr}`);
  const objects = JSON.parse(r.stdout).qpdf[1];
  return Object.values(objects).flatMap((o) => (o.stream?.data === undefined ? [] : [Buffer.from(o.stream.data, 'base64')]));
}

/** Streams of `source` whose data no stream of `output` holds byte for byte. */
export function streamsLost(output, source) {
  const kept = new Set(rawStreams(output).map((data) => data.toString('latin1')));
  return rawStreams(source).filter((data) => !kept.has(data.toString('latin1')));
}

/** Ghostscript interprets every page and stops at the first error. */
export function ghostscriptCheck(pdf) {
  const r = run('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dPDFSTOPONERROR', '-sDEVICE=nullpage', asPath(pdf)]);
  const output = r.stdout + r.stderr;
  return { ok: r.status === 0 && !/error/i.test(output), output };
}

/** All structural checks at once; throws with the checkers' output on failure. */
export function assertSoundPdf(pdf) {
  const path = asPath(pdf);
  const q = qpdfCheck(path);
  if (!q.ok) throw new Error(`qpdf --check failed:\n${q.output}`);
  const g = ghostscriptCheck(path);
  if (!g.ok) throw new Error(`Ghostscript failed:\n${g.output}`);
  const p = run('pdftoppm', ['-r', '18', '-gray', path, join(scratch(), `probe-${++counter}`)]);
  if (/Syntax Error/i.test(p.stderr)) throw new Error(`pdftoppm:\n${p.stderr}`);
  return path;
}

/**
 * The whole file as latin1 text with every stream qpdf can decode written out
 * plainly and no object streams; objects that nothing references are kept,
 * so a search finds all the file holds.
 */
export function qdfText(pdf) {
  const out = join(scratch(), `qdf-${++counter}.pdf`);
  const r = run('qpdf', ['--qdf', '--object-streams=disable', '--preserve-unreferenced', asPath(pdf), out]);
  if (r.status !== 0 && r.status !== 3) throw new Error(`qpdf --qdf failed:\n${r.stdout}${r.stderr}`);
  return readFileSync(out, 'latin1');
}

/**
 * Whether qdfText output holds a text in any form a PDF string takes: literal,
 * hexadecimal bytes, or hexadecimal UTF-16 with its byte-order mark.
 */
export function holdsText(qdf, text) {
  const hex = (bytes) => Buffer.from(bytes).toString('hex');
  const utf16 = Buffer.from(text, 'utf16le').swap16();
  // qpdf's own comments name pages ("%% Page 1"): they are not the file's.
  const body = qdf.replace(/^%%.*$/gm, '');
  const lower = body.toLowerCase();
  return body.includes(text) || lower.includes(hex(Buffer.from(text, 'latin1'))) || lower.includes(`feff${hex(utf16)}`);
}

/** Text of one page (from 1) as pdftotext reads it. */
export function pdftotext(pdf, page = 1, { layout = false } = {}) {
  const args = ['-f', String(page), '-l', String(page), '-enc', 'UTF-8'];
  if (layout) args.push('-layout');
  return execFileSync('pdftotext', [...args, asPath(pdf), '-'], { encoding: 'utf8' });
}

/** The words of one page as pdftotext boxes them: {text, xMin, yMin, xMax, yMax} in points from the top left. */
export function wordBoxes(pdf, page = 1) {
  const html = execFileSync('pdftotext', ['-bbox', '-f', String(page), '-l', String(page), asPath(pdf), '-'], {
    encoding: 'utf8',
  });
  const words = [];
  const re = /<word xMin="([^"]*)" yMin="([^"]*)" xMax="([^"]*)" yMax="([^"]*)">([^<]*)<\/word>/g;
  for (const m of html.matchAll(re)) {
    words.push({ text: unescapeXml(m[5]), xMin: +m[1], yMin: +m[2], xMax: +m[3], yMax: +m[4] });
  }
  return words;
}

/** Text of one page as Ghostscript's txtwrite device reads it. */
export function ghostscriptText(pdf, page = 1) {
  const r = run(
    'gs',
    ['-q', '-dNOPAUSE', '-dBATCH', `-dFirstPage=${page}`, `-dLastPage=${page}`, '-sDEVICE=txtwrite', '-sOutputFile=-', asPath(pdf)],
    { encoding: 'utf8' },
  );
  return r.stdout;
}

/**
 * Every character of a page from mutool's structured text: {c, x, y, font,
 * size, box}; `box` ({x0, y0, x1, y1}, top-down points) bounds its quad.
 */
export function mutoolChars(pdf, page = 1) {
  const xml = execFileSync('mutool', ['draw', '-q', '-F', 'stext', '-o', '-', asPath(pdf), String(page)], {
    encoding: 'utf8',
  });
  const chars = [];
  const fontRe = /<font name="([^"]*)" size="([^"]*)">([\s\S]*?)<\/font>/g;
  for (const f of xml.matchAll(fontRe)) {
    for (const c of f[3].matchAll(/<char ([^>]*?)x="([^"]*)" y="([^"]*)"[^>]*?c="([^"]*)"/g)) {
      const quad = (/quad="([^"]*)"/.exec(c[1])?.[1] ?? '').split(/\s+/).map(Number);
      const xs = quad.filter((_, i) => i % 2 === 0);
      const ys = quad.filter((_, i) => i % 2 === 1);
      const box = quad.length === 8 ? { x0: Math.min(...xs), y0: Math.min(...ys), x1: Math.max(...xs), y1: Math.max(...ys) } : null;
      chars.push({ c: unescapeXml(c[4]), x: Number(c[2]), y: Number(c[3]), font: f[1], size: Number(f[2]), box });
    }
  }
  return chars;
}

/**
 * Every line of a page from mutool's structured text, with the origin of its
 * first character (top-down y), its direction, font size and fill colour:
 * {text, x, y, dir: [dx, dy], size, font, color}.
 */
export function mutoolLines(pdf, page = 1) {
  const xml = execFileSync('mutool', ['draw', '-q', '-F', 'stext', '-o', '-', asPath(pdf), String(page)], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const lines = [];
  for (const l of xml.matchAll(/<line [^>]*?dir="([^"]*)"[^>]*>([\s\S]*?)<\/line>/g)) {
    const font = /<font name="([^"]*)" size="([^"]*)">/.exec(l[2]);
    const chars = [...l[2].matchAll(/<char [^>]*?x="([^"]*)" y="([^"]*)"[^>]*?color="([^"]*)"[^>]*?c="([^"]*)"/g)];
    if (!chars.length) continue;
    lines.push({
      text: chars.map((c) => unescapeXml(c[4])).join(''),
      x: Number(chars[0][1]),
      y: Number(chars[0][2]),
      dir: l[1].split(' ').map(Number),
      size: Number(font?.[2]),
      font: font?.[1],
      color: chars[0][3],
    });
  }
  return lines;
}

function unescapeXml(s) {
  return s
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&#x([0-9a-f]+);/gi, (_, h) => String.fromCodePoint(parseInt(h, 16)))
    .replace(/&amp;/g, '&');
}

let pdfjs;
async function loadPdfjs() {
  if (!pdfjs) {
    // The legacy build runs in Node once these two exist; text needs no canvas.
    globalThis.DOMMatrix ??= class DOMMatrix {};
    globalThis.Path2D ??= class Path2D {};
    const mod = await import('pdfjs-dist/legacy/build/pdf.js');
    pdfjs = mod.getDocument ? mod : mod.default;
  }
  return pdfjs;
}

/** Opens a document with pdf.js in Node (a copy of the bytes is given). */
export async function pdfjsOpen(bytes) {
  const lib = await loadPdfjs();
  return lib.getDocument({ data: new Uint8Array(bytes), isEvalSupported: false, verbosity: 0 }).promise;
}

/** Text of one page (from 1) as pdf.js reads it: the joined items and the items. */
export async function pdfjsText(bytes, page = 1) {
  const doc = await pdfjsOpen(bytes);
  try {
    const p = await doc.getPage(page);
    const content = await p.getTextContent();
    const items = content.items.filter((i) => 'str' in i);
    return { text: items.map((i) => i.str).join(''), items };
  } finally {
    await doc.destroy();
  }
}

/** Renders one page to a grey image: {width, height, data}. */
export function renderGray(pdf, page = 1, dpi = 72) {
  const out = join(scratch(), `r-${++counter}`);
  execFileSync('pdftoppm', ['-r', String(dpi), '-gray', '-f', String(page), '-l', String(page), '-singlefile', asPath(pdf), out]);
  return readPgm(readFileSync(`${out}.pgm`));
}

/** One page in colour as pdftoppm draws it: { width, height, channels: 3, data } (RGB rows). */
export function renderColor(pdf, page = 1, dpi = 72) {
  const out = join(scratch(), `c-${++counter}`);
  execFileSync('pdftoppm', ['-r', String(dpi), '-f', String(page), '-l', String(page), '-singlefile', asPath(pdf), out]);
  return readPgm(readFileSync(`${out}.ppm`));
}

/** The pictures a page draws, decoded by pdfimages: [{ width, height, channels, data }]. */
export function pageImages(pdf, page = 1) {
  const prefix = join(scratch(), `i-${++counter}`);
  execFileSync('pdfimages', ['-f', String(page), '-l', String(page), asPath(pdf), prefix]);
  const dir = scratch();
  const base = prefix.slice(dir.length + 1);
  return readdirSync(dir)
    .filter((f) => f.startsWith(`${base}-`))
    .sort()
    .map((f) => readPgm(readFileSync(join(dir, f))));
}

// Reads a binary PGM (P5) or PPM (P6).
function readPgm(buf) {
  let pos = 0;
  const fields = [];
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(buf[pos]))) pos++;
    if (buf[pos] === 35) {
      while (buf[pos] !== 10) pos++;
      continue;
    }
    let s = '';
    while (!/\s/.test(String.fromCharCode(buf[pos]))) s += String.fromCharCode(buf[pos++]);
    fields.push(s);
  }
  pos++;
  const [, w, h] = fields.map(Number);
  const channels = fields[0] === 'P6' ? 3 : 1;
  return { width: w, height: h, channels, data: buf.subarray(pos, pos + w * h * channels) };
}

/**
 * Boxes are in PDF points of the page ({x, y, w, h}, origin bottom left),
 * converted with the rendering's scale.
 */
function inBoxes(boxes, px, py, img, dpi, pageHeight) {
  const s = dpi / 72;
  for (const b of boxes) {
    const left = b.x * s;
    const right = (b.x + b.w) * s;
    const top = (pageHeight - b.y - b.h) * s;
    const bottom = (pageHeight - b.y) * s;
    if (px >= left && px <= right && py >= top && py <= bottom) return true;
  }
  return false;
}

/** Pixels that differ by more than `tolerance` between two renderings, outside `boxes`. */
export function pixelsChangedOutside(a, b, boxes, { dpi = 72, pageHeight = 792, tolerance = 48 } = {}) {
  if (a.width !== b.width || a.height !== b.height) return Infinity;
  let changed = 0;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const i = y * a.width + x;
      if (Math.abs(a.data[i] - b.data[i]) > tolerance && !inBoxes(boxes, x, y, a, dpi, pageHeight)) changed++;
    }
  }
  return changed;
}

/** Dark pixels (below `threshold`) inside a box of PDF points. */
export function darkPixelsIn(img, box, { dpi = 72, pageHeight = 792, threshold = 128 } = {}) {
  let dark = 0;
  for (let y = 0; y < img.height; y++) {
    for (let x = 0; x < img.width; x++) {
      if (img.data[y * img.width + x] < threshold && inBoxes([box], x, y, img, dpi, pageHeight)) dark++;
    }
  }
  return dark;
}

/** Every file `mutool extract` writes out of a PDF (pictures and font programs): [{ name, data }]. */
export function mutoolExtract(pdf) {
  const file = asPath(pdf);
  const dir = mkdtempSync(join(tmpdir(), 'quillary-extract-'));
  try {
    execFileSync('mutool', ['extract', file], { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
    return readdirSync(dir).map((name) => ({ name, data: readFileSync(join(dir, name)) }));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** Whether a command-line checker is installed (suites skip what they cannot run). */
export function hasTool(name) {
  return run('sh', ['-c', `command -v ${name}`]).status === 0;
}

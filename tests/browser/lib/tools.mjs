// Browser harness for the tools: opens a tool by its route in headless
// Chromium against build/page-server, feeds files to its drop zones or
// pickers, captures downloads, and checks outputs with poppler-utils, qpdf
// and Ghostscript.
//
//   const s = await startToolSession();          // one server + browser per test file
//   const page = await s.openTool('merge');      // fresh tab on /tools/merge
//   await pickFiles(page, '#mdz', [fx.text3, { name: 'Report.PDF', path: fx.onePage }]);
//   const dl = await downloadOf(page, () => page.click('#mb'));
//   assert.deepEqual(pdfPageTexts(dl.bytes), [...]);
//   await s.close();
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { ROOT, launchBrowser, newPage, startPageServer } from './harness.mjs';
import { mutoolExtract } from '../../node/lib/verify-pdf.mjs';
import { fixtureVersion, makeFixtures, makeOfficeFixtures, makeOfficePdfFixtures, makeRedactFixtures, officeConvert } from '../../fixtures/make-fixtures.mjs';

export { makeFixtures };

// Tools render only inside the page shell; a tree without it (a tool branch
// before the shell has landed) skips its tool tests with this reason.
export const NO_SHELL = ['web/assets/index.js', 'web/assets/kit.js'].every((f) => existsSync(path.join(ROOT, f)))
  ? false
  : 'the page shell is not in this tree';

// The hooks of a test file of tools: one session and the fixtures, ready
// before its first test: suite.openTool(id), suite.fx.text3.
export function toolSuite() {
  let session = null;
  const suite = {
    fx: null,
    openTool: (id, opts) => session.openTool(id, opts),
  };
  before(async () => {
    if (NO_SHELL) return;
    suite.fx = await fixtures();
    session = await startToolSession();
  });
  after(() => session?.close());
  return suite;
}

// One page server and one browser for a whole test file.
export async function startToolSession() {
  const server = await startPageServer();
  let browser;
  try {
    browser = await launchBrowser();
  } catch (e) {
    await server.close();
    throw e;
  }
  const pages = [];
  return {
    url: server.url,
    context: browser.context,
    // A fresh tab on the tool's route, once its panel has been rendered.
    async openTool(id, { timeout = 20000 } = {}) {
      const page = await newPage(browser.context);
      pages.push(page);
      trackDownloads(page);
      await page.goto(`${server.url}/tools/${id}`);
      await waitForPanel(page, { timeout });
      return page;
    },
    async close() {
      await browser.close().catch(() => {});
      await server.close();
    },
  };
}

// The panel is ready once the loading placeholder has gone and the tool's
// own drop zone is in it; a failed load shows its error line instead.
export async function waitForPanel(page, { timeout = 20000 } = {}) {
  await page.waitForFunction(
    () => {
      const panel = document.getElementById('tool-content');
      return panel && !panel.querySelector('.tool-loading') && panel.querySelector('.dz, .st.er, #dz');
    },
    null,
    { timeout },
  );
  const failed = await page.$('#tool-content > .st.er');
  if (failed) throw new Error(`tool did not load: ${await failed.textContent()}`);
}

// A file to feed: a path, or { path, name } to give it another name, or
// { name, bytes, type } for bytes made in the test.
function toPayload(f) {
  if (typeof f === 'string') return { name: path.basename(f), mimeType: mimeOf(f), buffer: readFileSync(f) };
  const name = f.name ?? path.basename(f.path);
  const buffer = f.bytes ? Buffer.from(f.bytes) : readFileSync(f.path);
  return { name, mimeType: f.type ?? mimeOf(name), buffer };
}

function mimeOf(name) {
  const ext = path.extname(name).toLowerCase();
  return (
    { '.pdf': 'application/pdf', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.png': 'image/png', '.txt': 'text/plain' }[
      ext
    ] ?? 'application/octet-stream'
  );
}

// Through the picker: the file input inside the drop zone (or the input
// the selector names).
export async function pickFiles(page, zoneSelector, files) {
  const input = page.locator(`${zoneSelector} input[type=file]`).first();
  const target = (await input.count()) ? input : page.locator(zoneSelector);
  // Plain paths go as they are: the browser reads them from disk, whatever their size.
  await target.setInputFiles(files.every((f) => typeof f === 'string') ? files : files.map(toPayload));
}

// As a user's drop: dragenter, dragover and drop with the files in a real
// DataTransfer. The files reach the page through a scratch input, so large
// files cost no copy through page text.
export async function dropFiles(page, selector, files) {
  const scratch = await page.evaluateHandle(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.style.display = 'none';
    input.dataset.harness = '1';
    document.body.appendChild(input);
    return input;
  });
  await scratch.asElement().setInputFiles(files.map(toPayload));
  await page.evaluate(
    ([sel, input]) => {
      const target = document.querySelector(sel);
      if (!target) throw new Error(`no element ${sel}`);
      const dt = new DataTransfer();
      for (const f of input.files) dt.items.add(f);
      input.remove();
      for (const type of ['dragenter', 'dragover', 'drop']) {
        target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
      }
    },
    [selector, scratch],
  );
}

// A drag that carries no file, as text from another program does.
export async function dropText(page, selector, text) {
  await page.evaluate(
    ([sel, t]) => {
      const target = document.querySelector(sel);
      const dt = new DataTransfer();
      dt.setData('text/plain', t);
      for (const type of ['dragenter', 'dragover', 'drop']) {
        target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
      }
    },
    [selector, text],
  );
}

// Every download of the tab, in order: { name, bytes }.
function trackDownloads(page) {
  page.downloads = [];
  page.downloadWaiters = [];
  page.on('download', async (d) => {
    const file = await d.path();
    const entry = { name: d.suggestedFilename(), bytes: new Uint8Array(readFileSync(file)) };
    page.downloads.push(entry);
    for (const w of page.downloadWaiters.splice(0)) w();
  });
}

// Runs `action` and resolves to the first download that follows it.
export async function downloadOf(page, action, { timeout = 30000 } = {}) {
  const before = page.downloads.length;
  await action();
  const until = Date.now() + timeout;
  while (page.downloads.length === before) {
    const left = until - Date.now();
    if (left <= 0) {
      const status = await page.evaluate(() => [...document.querySelectorAll('.st')].map((e) => e.textContent).join(' | '));
      throw new Error(`no download within ${timeout} ms (status: ${status})`);
    }
    await new Promise((r) => {
      page.downloadWaiters.push(r);
      setTimeout(r, Math.min(left, 200));
    });
  }
  return page.downloads[before];
}

// Waits until the status line reads something other than its progress text
// and returns { text, cls }.
export async function settledStatus(page, selector, { timeout = 30000 } = {}) {
  await page.waitForFunction(
    (sel) => {
      const el = document.querySelector(sel);
      return el && /\b(ok|er)\b/.test(el.className);
    },
    selector,
    { timeout },
  );
  return page.$eval(selector, (el) => ({ text: el.textContent, cls: el.className }));
}

// A timer in the page that counts its ticks: a page whose thread is held
// stops counting. `stillTicking` waits for a few more ticks, so it fails
// (by the runner's timeout) only on a page that no longer answers.
export function startTicker(page) {
  return page.evaluate(() => {
    window.__ticks = 0;
    setInterval(() => {
      window.__ticks += 1;
    }, 20);
  });
}

export async function stillTicking(page, more = 5) {
  const now = await page.evaluate(() => window.__ticks);
  await page.waitForFunction((want) => window.__ticks >= want, now + more);
}

// Runs `action`, then waits a little to make sure no download started.
export async function noDownloadDuring(page, action, { settleMs = 700 } = {}) {
  const before = page.downloads.length;
  await action();
  await page.waitForTimeout(settleMs);
  return page.downloads.length === before;
}

// ---- Output checks -------------------------------------------------------

let scratchDir;
function scratchFile(bytes, ext = '.pdf') {
  scratchDir ??= mkdtempSync(path.join(tmpdir(), 'quillary-out-'));
  const file = path.join(scratchDir, `${Date.now()}-${Math.random().toString(36).slice(2)}${ext}`);
  writeFileSync(file, bytes);
  return file;
}
process.once('exit', () => scratchDir && rmSync(scratchDir, { recursive: true, force: true }));

const text = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 28 });

// { pages, encrypted, pageInfo: [{ w, h, rot }] } from pdfinfo.
export function pdfInfo(bytes) {
  const file = scratchFile(bytes);
  const head = text('pdfinfo', [file]);
  const pages = Number(/^Pages:\s+(\d+)/m.exec(head)?.[1] ?? 0);
  const pageInfo = [];
  if (pages > 0) {
    const detail = text('pdfinfo', ['-f', '1', '-l', String(pages), file]);
    for (const m of detail.matchAll(/^Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+)/gm)) {
      pageInfo[Number(m[1]) - 1] = { w: Number(m[2]), h: Number(m[3]), rot: 0 };
    }
    for (const m of detail.matchAll(/^Page\s+(\d+) rot:\s+(\d+)/gm)) pageInfo[Number(m[1]) - 1].rot = Number(m[2]);
  }
  return { pages, encrypted: /^Encrypted:\s+yes/m.test(head), pageInfo };
}

// The text of each page, trimmed, from pdftotext (pages end in form feeds).
export function pdfPageTexts(bytes) {
  const out = text('pdftotext', ['-layout', scratchFile(bytes), '-']);
  const pages = out.split('\f');
  pages.pop();
  return pages.map((p) => p.replace(/\s+/g, ' ').trim());
}

// The names of the fonts the pages use, from pdffonts.
export function pdfFontNames(bytes) {
  return text('pdffonts', [scratchFile(bytes)])
    .split('\n')
    .slice(2)
    .map((line) => line.split(/\s+/)[0])
    .filter(Boolean);
}

// Throws with qpdf's own words unless the file checks clean (warnings fail
// too unless allowed), and with Ghostscript's when it cannot draw a page.
export function assertValidPdf(bytes, { allowWarnings = false, ghostscript = true } = {}) {
  const file = scratchFile(bytes);
  const q = spawnSync('qpdf', ['--check', file], { encoding: 'utf8' });
  if (q.status !== 0 && !(allowWarnings && q.status === 3)) {
    throw new Error(`qpdf --check exited ${q.status}: ${q.stdout}${q.stderr}`);
  }
  if (ghostscript) {
    const g = spawnSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dPDFSTOPONERROR', '-sDEVICE=nullpage', file], {
      encoding: 'utf8',
    });
    if (g.status !== 0 || /error/i.test(g.stdout + g.stderr)) {
      throw new Error(`gs could not draw the file: ${g.stdout}${g.stderr}`);
    }
  }
}

// One page as a grey PGM: { width, height, data }. Like a viewer it shows
// the crop box (pdftoppm's own default is the media box).
export function renderPageGray(bytes, pageNo = 1, { dpi = 72, cropBox = true } = {}) {
  const file = scratchFile(bytes);
  const args = ['-f', String(pageNo), '-l', String(pageNo), '-r', String(dpi), '-gray'];
  if (cropBox) args.push('-cropbox');
  const out = execFileSync('pdftoppm', [...args, file], { maxBuffer: 1 << 28 });
  const m = /^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(out.toString('latin1', 0, 64));
  if (!m) throw new Error('pdftoppm gave no PGM');
  return { width: Number(m[1]), height: Number(m[2]), data: out.subarray(m[0].length) };
}

// A PNG (a screenshot) as a grey image like renderPageGray's, through ImageMagick.
export function pngGray(png) {
  const out = execFileSync('convert', [scratchFile(png, '.png'), '-colorspace', 'gray', '-depth', '8', 'pgm:-'], {
    maxBuffer: 1 << 28,
  });
  const m = /^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(out.toString('latin1', 0, 64));
  if (!m) throw new Error('ImageMagick gave no PGM');
  return { width: Number(m[1]), height: Number(m[2]), data: out.subarray(m[0].length) };
}

// The bounding box of the pixels darker than `threshold`, or null; with
// `rows` ({top, bottom}) only in those rows.
export function inkBox(img, threshold = 100, rows = { top: 0, bottom: img.height }) {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -1;
  let y1 = -1;
  for (let y = Math.max(0, Math.floor(rows.top)); y < Math.min(img.height, rows.bottom); y++) {
    for (let x = 0; x < img.width; x++) {
      if (img.data[y * img.width + x] >= threshold) continue;
      x0 = Math.min(x0, x);
      y0 = Math.min(y0, y);
      x1 = Math.max(x1, x);
      y1 = Math.max(y1, y);
    }
  }
  return x1 < 0 ? null : { x0, y0, x1, y1 };
}

// Dark pixels (below 128) of a grey rendering inside a rectangle of its pixels {x, y, w, h}.
export function darkPixelsAt(img, r) {
  let n = 0;
  for (let y = Math.max(0, Math.round(r.y)); y < Math.min(img.height, r.y + r.h); y++) {
    for (let x = Math.max(0, Math.round(r.x)); x < Math.min(img.width, r.x + r.w); x++) if (img.data[y * img.width + x] < 128) n++;
  }
  return n;
}

// The pictures of a PDF as pdfimages lists them:
// [{ page, type, width, height, color, enc }] (enc "jpeg" for DCT, "image" for Flate).
export function pdfImages(bytes) {
  const out = text('pdfimages', ['-list', scratchFile(bytes)]);
  return out
    .split('\n')
    .slice(2)
    .filter((l) => l.trim())
    .map((l) => {
      const f = l.trim().split(/\s+/);
      return {
        page: Number(f[0]), type: f[2], width: Number(f[3]), height: Number(f[4]), color: f[5], enc: f[8],
        object: Number(f[10]), xppi: Number(f[12]), yppi: Number(f[13]),
      };
    });
}

// Every picture `mutool extract` writes out of a PDF, decoded to 8-bit RGB:
// [{ width, height, rgb }].
export function extractedImages(bytes) {
  const dir = mkdtempSync(path.join(tmpdir(), 'quillary-extract-'));
  try {
    execFileSync('mutool', ['extract', scratchFile(bytes)], { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
    return readdirSync(dir)
      .filter((f) => /^image-/.test(f))
      .map((f) => {
        const [w, h] = text('identify', ['-format', '%w %h', path.join(dir, f)]).split(' ').map(Number);
        const rgb = execFileSync('convert', [path.join(dir, f), '-depth', '8', 'rgb:-'], { maxBuffer: 1 << 28 });
        return { width: w, height: h, rgb };
      });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The bytes of every file `mutool extract` writes out of a PDF (pictures and
// font programs), as latin1 text.
export function extractedFiles(bytes) {
  return mutoolExtract(scratchFile(bytes)).map((f) => f.data.toString('latin1'));
}

// The mean difference (0-255) between two pictures of the same size.
export function meanDifference(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

// Width and height of a JPEG from its frame header.
export function jpegSize(bytes) {
  const b = Buffer.from(bytes);
  let at = 2;
  while (at + 9 < b.length) {
    if (b[at] !== 0xff) throw new Error('not a JPEG');
    const marker = b[at + 1];
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { width: b.readUInt16BE(at + 7), height: b.readUInt16BE(at + 5) };
    }
    at += 2 + b.readUInt16BE(at + 2);
  }
  throw new Error('no JPEG frame header');
}

// The entries of a ZIP archive from its central directory:
// [{ name, method (0 stored, 8 deflated), size }], in archive order.
export function zipEntries(bytes) {
  const b = Buffer.from(bytes);
  let eocd = -1;
  for (let i = b.length - 22; i >= Math.max(0, b.length - 65557); i--) {
    if (b.readUInt32LE(i) === 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) throw new Error('not a ZIP archive');
  const count = b.readUInt16LE(eocd + 10);
  let at = b.readUInt32LE(eocd + 16);
  const entries = [];
  for (let k = 0; k < count; k++) {
    if (b.readUInt32LE(at) !== 0x02014b50) throw new Error('bad central directory');
    const method = b.readUInt16LE(at + 10);
    const size = b.readUInt32LE(at + 24);
    const nameLen = b.readUInt16LE(at + 28);
    const extraLen = b.readUInt16LE(at + 30);
    const commentLen = b.readUInt16LE(at + 32);
    const local = b.readUInt32LE(at + 42);
    const name = b.toString('utf8', at + 46, at + 46 + nameLen);
    entries.push({ name, method, size, local });
    at += 46 + nameLen + extraLen + commentLen;
  }
  return entries;
}

// The bytes of one stored entry of a ZIP archive.
export function zipEntryBytes(bytes, entry) {
  const b = Buffer.from(bytes);
  if (entry.method !== 0) throw new Error(`entry ${entry.name} is compressed`);
  const at = entry.local;
  const start = at + 30 + b.readUInt16LE(at + 26) + b.readUInt16LE(at + 28);
  return new Uint8Array(b.subarray(start, start + entry.size));
}

// Entry names of a ZIP archive as unzip lists them, in archive order.
export function unzipNames(bytes, ext = '.zip') {
  return text('unzip', ['-Z1', scratchFile(bytes, ext)]).split('\n').filter(Boolean);
}

// Word documents opened by LibreOffice and written as PDF, all in one office
// start: the PDF bytes of each, in order. A document the office cannot open
// gives no PDF, and this throws.
export function docxToPdfs(docs) {
  const dir = mkdtempSync(path.join(tmpdir(), 'quillary-docx-'));
  try {
    const files = docs.map((bytes, i) => {
      const file = path.join(dir, `doc${i}.docx`);
      writeFileSync(file, bytes);
      return file;
    });
    officeConvert(files, 'pdf', dir);
    return files.map((f) => {
      const pdf = f.replace(/\.docx$/, '.pdf');
      if (!existsSync(pdf)) throw new Error(`LibreOffice could not open ${path.basename(f)}`);
      return new Uint8Array(readFileSync(pdf));
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Word files written by LibreOffice, in the shared fixture folder.
export function officeFixtures() {
  return makeOfficeFixtures(path.join(tmpdir(), 'quillary-fixtures'));
}

// PDFs LibreOffice writes, beside the other fixtures of this script version.
export function officePdfFixtures() {
  return makeOfficePdfFixtures(path.join(tmpdir(), `quillary-fixtures-${fixtureVersion()}`));
}

// The redaction's geometry pages, beside the other fixtures of this script version.
export function redactFixtures() {
  return makeRedactFixtures(path.join(tmpdir(), `quillary-fixtures-${fixtureVersion()}`));
}

// The pictures past the size limit that every picture-taking tool refuses,
// with the size its sentence names.
export const pictureBombs = (fx) => [
  [fx.bombRgb20k, '20,000 × 20,000'],
  [fx.bombBit20k, '20,000 × 20,000'],
  [fx.bombRgb40k, '40,000 × 40,000'],
  [fx.bombBit40k, '40,000 × 40,000'],
  [fx.pastLimitPng, '7,072 × 7,072'],
];

// Fixtures live in one folder for the whole run; made once, idempotently. The
// folder is named after the fixture script's version, so runs of another
// version (another worktree) never replace files under this one.
export async function fixtures() {
  const dir = path.join(tmpdir(), `quillary-fixtures-${fixtureVersion()}`);
  mkdirSync(dir, { recursive: true });
  return makeFixtures(dir);
}

// Runs an action that must fail: resolves to the status line's settled text
// and class, and whether a download started meanwhile. `within` (ms) is how
// long the line may take to settle after the action.
export async function failureOf(page, statusSelector, action, { settleMs = 500, within = 30000 } = {}) {
  const before = page.downloads.length;
  await page.$eval(statusSelector, (el) => {
    el.className = 'st';
    el.textContent = '';
  });
  await action();
  const status = await settledStatus(page, statusSelector, { timeout: within });
  await page.waitForTimeout(settleMs);
  return { ...status, downloaded: page.downloads.length > before };
}

// ---- Pointer gestures ----------------------------------------------------

// Client positions of points given in an element's own pixels (a canvas's
// pixels, or CSS pixels for any other element). The first point is scrolled
// to the middle of the view first, through every scroll box around it.
export async function clientPoints(page, selector, points) {
  return page.evaluate(
    ([sel, pts]) => {
      const el = document.querySelector(sel);
      if (!el) throw new Error(`no element ${sel}`);
      const host = el.offsetParent || document.body;
      const r0 = el.getBoundingClientRect();
      const fx = r0.width / (el.width || r0.width);
      const fy = r0.height / (el.height || r0.height);
      const mark = document.createElement('div');
      mark.style.cssText = `position:absolute;width:1px;height:1px;left:${el.offsetLeft + pts[0].x * fx}px;top:${el.offsetTop + pts[0].y * fy}px`;
      host.appendChild(mark);
      mark.scrollIntoView({ block: 'center', inline: 'center' });
      mark.remove();
      const r = el.getBoundingClientRect();
      return pts.map((p) => ({ x: r.left + p.x * fx, y: r.top + p.y * fy }));
    },
    [selector, points],
  );
}

// A mouse press at the first point, moves through the others and a release
// at the last, in the element's own pixels.
export async function strokeOn(page, selector, points) {
  const at = await clientPoints(page, selector, points);
  await page.mouse.move(at[0].x, at[0].y);
  await page.mouse.down();
  for (const p of at.slice(1)) await page.mouse.move(p.x, p.y, { steps: 2 });
  await page.mouse.up();
}

// A click without movement at a point in the element's own pixels.
export const clickOn = (page, selector, point) => strokeOn(page, selector, [point]);

// The bounding box {x, y, w, h} (pixels) of what differs by more than
// `tolerance` between two grey renderings of one size; null when nothing does.
export function changedBox(before, after, { tolerance = 64 } = {}) {
  if (before.width !== after.width || before.height !== after.height) throw new Error('renderings differ in size');
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -1;
  let y1 = -1;
  for (let y = 0; y < after.height; y++) {
    for (let x = 0; x < after.width; x++) {
      const i = y * after.width + x;
      if (Math.abs(before.data[i] - after.data[i]) <= tolerance) continue;
      x0 = Math.min(x0, x);
      y0 = Math.min(y0, y);
      x1 = Math.max(x1, x);
      y1 = Math.max(y1, y);
    }
  }
  return x1 < 0 ? null : { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
}

// A mouse drag over a canvas between two points given in the canvas's own
// pixels (whatever size it is shown at). The window first scrolls the drag's
// middle into view, as a user would.
export async function dragInCanvas(page, selector, from, to, { steps = 4 } = {}) {
  const { x, y, sx, sy } = await page.$eval(
    selector,
    (cv, mid) => {
      let r = cv.getBoundingClientRect();
      window.scrollBy(0, r.top + (mid * r.height) / cv.height - window.innerHeight / 2);
      r = cv.getBoundingClientRect();
      return { x: r.left, y: r.top, sx: r.width / cv.width, sy: r.height / cv.height };
    },
    (from.y + to.y) / 2,
  );
  await page.mouse.move(x + from.x * sx, y + from.y * sy);
  await page.mouse.down();
  await page.mouse.move(x + to.x * sx, y + to.y * sy, { steps });
  await page.mouse.up();
}

// The UI kit the tools share: lookups, text helpers, file reading, drop zones,
// status and message boxes, downloads, page previews and the draggable box.
// Nothing here reads a library global when the module is evaluated, so it can be
// imported on its own (and by Node tests for the pure helpers).

export function qs(selector, root = document) {
  return root.querySelector(selector);
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(value) {
  return String(value).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'];

export function formatSize(bytes) {
  if (!(bytes > 0)) return '0 B';
  // Sizes past the table stay in its last unit rather than naming no unit at all.
  const index = Math.max(0, Math.min(SIZE_UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024))));
  return `${Number((bytes / 1024 ** index).toFixed(1))} ${SIZE_UNITS[index]}`;
}

export function readFileBytes(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

export function downloadBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 3000);
}

// Readable text for anything a library may throw: pdf-lib throws plain
// strings in places, and some objects carry no message at all.
export function errorMessage(e) {
  if (typeof e === 'string' && e) return e;
  if (e && typeof e.message === 'string' && e.message) return e.message;
  if (e && typeof e === 'object') {
    if (e.name && typeof e.name === 'string' && e.name !== 'Error') return e.name;
    const text = String(e);
    if (text && text !== '[object Object]') return text;
  }
  if (typeof e === 'number' || typeof e === 'boolean') return String(e);
  return 'Unknown error';
}

// A failure a helper worker posts, and the page's Error made from it again
// (its name kept: the user's sentences are chosen by it).
export const failureAnswer = (e) => ({ failure: { name: e?.name ?? '', message: errorMessage(e) } });
export const answeredFailure = ({ failure }) => Object.assign(new Error(failure.message), { name: failure.name });

// `run` once the page is idle, or at the next turn where idle callbacks are missing.
export function whenIdle(run, options) {
  if (globalThis.requestIdleCallback) requestIdleCallback(run, options);
  else setTimeout(run, 0);
}

// ---- Failures in the user's words ------------------------------------------

export const PASSWORD_SENTENCE = 'This PDF is password-protected. Remove its password, then open it again.';
export const DAMAGED_SENTENCE = 'This PDF is damaged and cannot be read.';
export const NESTED_SENTENCE = 'This PDF is built in a way this tool cannot read (its objects are nested too deeply).';
export const PICTURE_TOO_LARGE_SENTENCE = 'This picture is too large to read.';
export const PAGE_TREE_SENTENCE = 'The page tree of this PDF is damaged.';
export const UNREADABLE_RESULT_SENTENCE = 'The new PDF did not open again as a sound document, so it was not saved.';

// What the libraries throw, by kind: pdf-lib names encryption in its message,
// pdf.js throws named exceptions, a recursive parser runs out of stack, and a
// picture decoder past its limits cannot allocate its pixels.
const FAILURE_KINDS = [
  [PASSWORD_SENTENCE, (e, text) => e?.name === 'PasswordException' || /encrypt/i.test(text)],
  [NESTED_SENTENCE, (e, text) => /call stack|too much recursion/i.test(text)],
  [PICTURE_TOO_LARGE_SENTENCE, (e, text) => /invalid typed array length|array buffer allocation failed|invalid array length/i.test(text)],
  [
    DAMAGED_SENTENCE,
    (e, text) =>
      ['InvalidPDFException', 'MissingPDFException'].includes(e?.name) ||
      /^Failed to parse PDF document|No PDF header found|Invalid PDF structure|Invalid (Root|XRef|trailer)/i.test(text),
  ],
];

// The text a tool shows for a failure: a sentence for what the libraries
// throw about the file, otherwise the failure's own message.
export function failureText(e) {
  const text = errorMessage(e);
  const kind = FAILURE_KINDS.find(([, test]) => test(e, text));
  return kind ? kind[0] : text;
}

// ---- Pacing (web/assets/pacing.js) -------------------------------------------

export { jobSteps, pacer, timeSlice } from './pacing.js';

// ---- Documents through pdf-lib (web/assets/pdf/document.js) -----------------

export {
  LOAD_OPTIONS,
  SAVE_OPTIONS,
  checkSavedPdf,
  copyPagesInto,
  ensurePages,
  loadPdfLibDocument,
  pageSizes,
  savePdfAndDownload,
  savePdfBytes,
} from './pdf/document.js';

// One pdf.js worker for the whole page: starting one takes seconds, opening a
// document on one already running milliseconds. Documents are destroyed as
// before; the worker stays (a new one starts only if it was destroyed).
let pageWorker = null;
export function pdfWorker() {
  if (!pageWorker || pageWorker.destroyed) pageWorker = new window.pdfjsLib.PDFWorker();
  return pageWorker;
}

// Bytes (an ArrayBuffer or any view) as a Uint8Array over the same memory.
export const byteView = (bytes) =>
  ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength) : new Uint8Array(bytes);

// A module worker started before its first job (loading its libraries takes
// a moment): { worker, failed, onFail }, or null where none can start. Only a
// worker that did not start fails here, and then calls `onFail`: its own
// failures are answers.
export function startHelperWorker(url) {
  let worker;
  try {
    worker = new Worker(url, { type: 'module' });
  } catch {
    return null;
  }
  const helper = { worker, failed: false, onFail: null };
  worker.onerror = (e) => {
    e.preventDefault();
    worker.terminate();
    helper.failed = true;
    helper.onFail?.();
  };
  return helper;
}

// How many documents the page has asked pdf.js for, so far.
let openings = 0;
export const pdfOpenings = () => openings;

// Opens bytes with PDF.js on the page's worker. The library empties the buffer
// it is given, so it gets a copy, unless `handOver` says the caller is done
// with it (copying a file of megabytes holds the page for tens of
// milliseconds); and eval stays off (a font-program flaw of this version
// reaches it). `options` adds loading parameters.
export async function openPdfJsDocument(bytes, { handOver = false, ...options } = {}, lib = window.pdfjsLib) {
  const view = byteView(bytes);
  openings++;
  const task = lib.getDocument({ worker: pdfWorker(), ...options, data: handOver ? view : view.slice(), isEvalSupported: false });
  try {
    return await task.promise;
  } catch (e) {
    task.destroy();
    throw e;
  }
}

export const NO_PAGES_SENTENCE = 'This PDF has no pages.';

export function makeDropZone({ accept = '', multiple = false, onFiles, caption = 'drag and drop' } = {}) {
  const zone = document.createElement('div');
  zone.className = 'dz';
  const text = document.createElement('p');
  const strong = document.createElement('b');
  strong.textContent = 'Click to upload';
  text.append('⬆️ ', strong, ` or ${caption}`);
  const input = document.createElement('input');
  input.type = 'file';
  input.hidden = true;
  if (accept) input.accept = accept;
  if (multiple) input.multiple = true;
  zone.append(text, input);

  const deliver = (files) => {
    if (files && files.length) onFiles(Array.from(files));
  };
  zone.addEventListener('click', () => input.click());
  // The input's own click would bubble back to the zone and open the picker again.
  input.addEventListener('click', (e) => e.stopPropagation());
  for (const type of ['dragenter', 'dragover']) {
    zone.addEventListener(type, (e) => {
      e.preventDefault();
      zone.classList.add('drag');
    });
  }
  for (const type of ['dragleave', 'dragend']) zone.addEventListener(type, () => zone.classList.remove('drag'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('drag');
    deliver(e.dataTransfer && e.dataTransfer.files);
  });
  input.addEventListener('change', () => {
    const files = Array.from(input.files || []);
    // Cleared so that choosing the same file again fires again.
    input.value = '';
    deliver(files);
  });
  return zone;
}

// Swaps two neighbours; out-of-range swaps change nothing.
export function swapItems(list, i, j) {
  const out = list.slice();
  if (i < 0 || j < 0 || i >= out.length || j >= out.length) return out;
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

export const removeItem = (list, i) => list.filter((_, k) => k !== i);

// ---- File names ----
//
// A name's own direction must not act on the text around it (a right-to-left
// override in it would turn "(2 KB)" and the rest of the line around), and a
// long one must not push the line's buttons out of the card. In text (messages,
// titles) a name is wrapped in first-strong isolates; on the page it is a
// <bdi> cut to one line with "…", its full text in its title.

export const isolated = (name) => `\u2068${name}\u2069`;

export const nameHtml = (name) => `<bdi class="fname" title="${escapeHtml(name)}">${escapeHtml(name)}</bdi>`;

// A line of text naming a file: `before`, the name, `after`.
export function showNameLine(el, before, name, after = '') {
  const bdi = document.createElement('bdi');
  bdi.className = 'fname';
  bdi.title = name;
  bdi.textContent = name;
  el.classList.add('fline');
  el.replaceChildren(before, bdi, after);
}

const utf8Bytes = (cp) => (cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4);
const utf8Length = (text) => {
  let n = 0;
  for (const ch of text) n += utf8Bytes(ch.codePointAt(0));
  return n;
};
const graphemes = globalThis.Intl?.Segmenter ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;

// The start of `text` that fits in `max` bytes of UTF-8, cut between
// characters as a reader sees them (a letter keeps its accents, an emoji its
// joined parts), or between code points when one such character alone is
// past `max`.
export function cutToUtf8Bytes(text, max) {
  let bytes = 0;
  let end = 0;
  const pieces = graphemes ? Array.from(graphemes.segment(text), (g) => g.segment) : text;
  for (const piece of pieces) {
    bytes += utf8Length(piece);
    if (bytes > max) {
      if (end > 0 || !graphemes) return text.slice(0, end);
      let cut = 0;
      let used = 0;
      for (const ch of piece) {
        used += utf8Bytes(ch.codePointAt(0));
        if (used > max) break;
        cut += ch.length;
      }
      return text.slice(0, cut);
    }
    end += piece.length;
  }
  return text;
}

// File systems take names of 255 bytes; the names the page makes stay well inside.
export const NAME_BYTES = 200;

// `name` cut to `max` bytes of UTF-8, its extension kept.
export function fitFileName(name, max = NAME_BYTES) {
  const text = String(name);
  if (utf8Length(text) <= max) return text;
  const ext = /\.[A-Za-z0-9]{1,8}$/.exec(text)?.[0] ?? '';
  return cutToUtf8Bytes(text.slice(0, text.length - ext.length), max - ext.length) + ext;
}

// The rows of an ordered file list: icon, name, size, and ↑ ↓ ✕ buttons
// (↑ off on the first row, ↓ on the last).
export function fileRowsHtml(files, icon) {
  const last = files.length - 1;
  return files
    .map(
      (f, i) => `
      <div class="frow">
        <span class="fline">${icon} ${nameHtml(f.name)}<small> (${formatSize(f.size)})</small></span>
        <span class="fbtns">
          <button type="button" data-u="${i}" title="Move up" aria-label="Move up"${i === 0 ? ' disabled' : ''}>↑</button>
          <button type="button" data-d="${i}" title="Move down" aria-label="Move down"${i === last ? ' disabled' : ''}>↓</button>
          <button type="button" data-x="${i}" title="Remove" aria-label="Remove">✕</button>
        </span>
      </div>`,
    )
    .join('');
}

// The list after a click on one of those rows' buttons, or null when the
// click named no move.
export function fileListAfterClick(files, target) {
  const b = target?.closest?.('button');
  if (!b || b.disabled) return null;
  if (b.dataset.u !== undefined) return swapItems(files, +b.dataset.u, +b.dataset.u - 1);
  if (b.dataset.d !== undefined) return swapItems(files, +b.dataset.d, +b.dataset.d + 1);
  if (b.dataset.x !== undefined) return removeItem(files, +b.dataset.x);
  return null;
}

// An ordered list of chosen files under a drop zone: files the drop or the
// picker gives are appended when `keep` takes them, and the rows' ↑ ↓ ✕ move
// and remove them; `onChange` hears every change. Returns a getter of the list.
export function bindFileList(root, { zone, list, accept, icon, keep, onChange }) {
  const listEl = qs(list, root);
  let files = [];
  const draw = () => {
    listEl.innerHTML = fileRowsHtml(files, icon);
    onChange(files);
  };
  qs(zone, root).appendChild(
    makeDropZone({
      accept,
      multiple: true,
      onFiles: (chosen) => {
        files = files.concat([...chosen].filter(keep));
        draw();
      },
    }),
  );
  listEl.addEventListener('click', (e) => {
    const next = fileListAfterClick(files, e.target);
    if (!next) return;
    files = next;
    draw();
  });
  return () => files;
}

// A one-file drop zone: the first file given is kept, the info line shows its
// name and `infoAfter` of it, the options are shown and the button is enabled
// unless a run holds it. Returns a getter of the kept file.
export function bindOneFile(root, {
  zone, info, opts, optsDisplay = 'flex', accept, caption, button, isRunning, infoAfter = () => '', onChosen,
}) {
  let file = null;
  qs(zone, root).appendChild(
    makeDropZone({
      accept,
      caption,
      onFiles: (chosen) => {
        if (!chosen[0]) return;
        file = chosen[0];
        showNameLine(qs(info, root), '', file.name, infoAfter(file));
        qs(opts, root).style.display = optsDisplay;
        if (!isRunning()) qs(button, root).disabled = false;
        if (onChosen) onChosen(file);
      },
    }),
  );
  return () => file;
}

// Status line: text and class in one step ('' neutral, 'ok' success, 'er' failure).
export function setStatus(line, text, kind = '') {
  if (!line) return;
  line.className = kind ? `st ${kind}` : 'st';
  line.textContent = text;
}

export function showMessage(box, text, cls) {
  if (!box) return;
  box.textContent = text;
  box.className = cls;
  box.style.display = 'block';
}

export function hideMessage(box) {
  if (!box) return;
  box.style.display = 'none';
}

// The message-box tools' one rule: a message in one box hides the other, so
// no earlier success stands beside a new error, nor an error beside a success.
// `boxes` is {ok, er}; `kind` 'ok' or 'er'.
export function showBoxMessage(boxes, text, kind) {
  showMessage(kind === 'er' ? boxes.er : boxes.ok, text, kind);
  hideMessage(kind === 'er' ? boxes.ok : boxes.er);
}

// Busy action button: disabled with a progress caption while `work` runs, then
// restored whether it succeeded or failed. Resolves or rejects as `work` does.
export async function withBusyButton(button, caption, work) {
  const label = button.textContent;
  button.disabled = true;
  button.textContent = caption;
  try {
    return await work();
  } finally {
    button.textContent = label;
    button.disabled = false;
  }
}

export function showError(line, e) {
  setStatus(line, `Error: ${failureText(e)}`, 'er');
}

// One run of a tool's action: the busy button, then the success text ("Done!",
// or the text `work` resolves with) or the error in the status line, then
// `settle`, which applies the tool's own button rule.
export async function runAction(button, caption, line, work, settle) {
  try {
    const text = await withBusyButton(button, caption, work);
    setStatus(line, typeof text === 'string' && text ? text : 'Done!', 'ok');
  } catch (e) {
    showError(line, e);
  } finally {
    if (settle) settle();
  }
}

function pointOf(e) {
  if (e.touches && e.touches.length) return e.touches[0];
  // A touch end has no touches left; where the finger lifted is in the changed ones.
  if (e.changedTouches && e.changedTouches.length) return e.changedTouches[0];
  return e;
}

export function pointerToCanvas(e, canvas) {
  const p = pointOf(e);
  const r = canvas.getBoundingClientRect();
  return {
    x: ((p.clientX - r.left) * canvas.width) / r.width,
    y: ((p.clientY - r.top) * canvas.height) / r.height,
  };
}

// The browser's canvas limits: past them a canvas draws nothing and encodes as
// "data:," (Chromium's; WebKit's are the same or larger).
export const MAX_CANVAS_SIDE = 32767;
export const MAX_CANVAS_AREA = 268435456;
// What one page drawn for the screen may hold (4 bytes a pixel): sharper than any
// screen shows, and a few of them at once stay within memory.
export const CANVAS_PIXEL_BUDGET = 32_000_000;

// The largest scale up to `scale` at which a page of width by height (at scale
// 1) gives a canvas inside those limits; the canvas takes whole pixels.
export function fitCanvasScale(width, height, scale) {
  if (!(width > 0) || !(height > 0) || !(scale > 0)) return scale;
  let s = Math.min(scale, MAX_CANVAS_SIDE / width, MAX_CANVAS_SIDE / height, Math.sqrt(MAX_CANVAS_AREA / (width * height)));
  // Rounding in the square root may leave the area a pixel over.
  while (s > 0 && Math.floor(width * s) * Math.floor(height * s) > MAX_CANVAS_AREA) s *= 1 - 1e-9;
  return s;
}

// The largest scale up to `scale` at which a page of width by height (at
// scale 1) is drawn for the screen: inside the canvas limits and the pixel budget.
export function screenCanvasScale(width, height, scale) {
  return fitCanvasScale(width, height, Math.min(scale, Math.sqrt(CANVAS_PIXEL_BUDGET / (width * height))));
}

// Whether a canvas a page was rendered into really holds pixels: pdf.js paints
// an opaque background first, and a canvas the browser could not allocate reads
// back transparent (or throws).
export function canvasHoldsPage(canvas) {
  if (!canvas || !(canvas.width > 0) || !(canvas.height > 0)) return false;
  if (canvas.width > MAX_CANVAS_SIDE || canvas.height > MAX_CANVAS_SIDE) return false;
  if (canvas.width * canvas.height > MAX_CANVAS_AREA) return false;
  try {
    const ctx = canvas.getContext('2d');
    if (!ctx) return false;
    const corners = [
      [0, 0],
      [canvas.width - 1, canvas.height - 1],
    ];
    return corners.every(([x, y]) => ctx.getImageData(x, y, 1, 1).data[3] === 255);
  } catch {
    return false;
  }
}

// A preview the browser could not draw (past its canvas limits, or a canvas
// it could not allocate), said so instead of shown blank.
export const previewTooLarge = (n) => `Page ${n} is too large to preview.`;

const LISTED = 5;

// "a, b and c", or the first five and how many more.
export function listed(items) {
  const shown = items.slice(0, LISTED);
  const rest = items.length - shown.length;
  return rest > 0 ? `${shown.join(', ')} and ${rest} more` : `${shown.slice(0, -1).join(', ')} and ${shown.at(-1)}`;
}

// The addition to a status for pages drawn below the chosen scale so that
// their canvas fits the browser (page numbers from 1); empty when none were.
export function loweredNote(pages) {
  if (!pages.length) return '';
  if (pages.length === 1) return ` Page ${pages[0]} was drawn at a lower resolution to fit the browser's canvas limit.`;
  return ` Pages ${listed(pages)} were drawn at a lower resolution to fit the browser's canvas limit.`;
}

// Page n's preview, drawn once per document and kept in `cache`; null when
// `isCurrent()` says another document took over while it was drawing. With
// `lower`, a page past the canvas limits or the pixel budget at `scale` is
// drawn at the largest scale that fits (the render says `lowered`; its
// viewport maps it).
export async function cachedPreview(cache, pdf, n, scale, isCurrent, { lower = false } = {}) {
  let render = cache.get(n);
  if (render) return render;
  let fit = scale;
  if (lower) {
    const base = (await pdf.getPage(n)).getViewport({ scale: 1 });
    fit = screenCanvasScale(base.width, base.height, scale);
  }
  render = await renderPageToCanvas(pdf, n, fit);
  if (!isCurrent()) return null;
  if (!canvasHoldsPage(render.cv)) throw new Error(previewTooLarge(n));
  render.lowered = fit < scale;
  cache.set(n, render);
  return render;
}

// The "Page n of count" label and the ← / → buttons of a paged preview.
export function setPageNav(prev, next, label, n, count) {
  label.textContent = `Page ${n} of ${count}`;
  prev.disabled = n <= 1;
  next.disabled = n >= count;
}

export async function renderPageToCanvas(pdf, pageNumber, scale) {
  const page = await pdf.getPage(pageNumber);
  const viewport = page.getViewport({ scale });
  const cv = document.createElement('canvas');
  cv.width = Math.floor(viewport.width);
  cv.height = Math.floor(viewport.height);
  await page.render({ canvasContext: cv.getContext('2d'), viewport }).promise;
  // The viewport goes along: marks placed over the preview map through it.
  return { cv, pdfW: viewport.width / scale, pdfH: viewport.height / scale, cw: viewport.width, ch: viewport.height, viewport };
}

// Where a move or resize of `start` ends for a pointer offset (dx, dy), inside a
// canvas of cw by ch pixels. Moves stay inside the canvas; resizes keep the
// minimum size (20 by 10 unless the tool asks for another).
function dragResult(mode, start, dx, dy, cw, ch, minW = 20, minH = 10) {
  if (mode === 'move') {
    return {
      x: Math.max(0, Math.min(cw - start.w, start.x + dx)),
      y: Math.max(0, Math.min(ch - start.h, start.y + dy)),
      w: start.w,
      h: start.h,
    };
  }
  return { x: start.x, y: start.y, w: Math.max(minW, start.w + dx), h: Math.max(minH, start.h + dy) };
}

const TOUCH_OPTS = { passive: false };

export function makeDraggableBox(root, boxSelector, handleSelector, canvasSelector, box, onChange, { minW, minH } = {}) {
  const boxEl = qs(boxSelector, root);
  const handle = qs(handleSelector, root);
  let drag = null;

  const onMove = (e) => {
    e.preventDefault();
    const p = pointOf(e);
    const canvas = qs(canvasSelector, root);
    if (!canvas) return;
    // A canvas shown smaller than its pixels (a preview fitted to its box)
    // moves the box by as many canvas pixels as the pointer passes over.
    const shown = canvas.getBoundingClientRect().width;
    const k = shown > 0 && canvas.width > 0 ? canvas.width / shown : 1;
    const next = dragResult(drag.mode, drag.start, (p.clientX - drag.px) * k, (p.clientY - drag.py) * k, canvas.width, canvas.height, minW, minH);
    Object.assign(box, next);
    if (onChange) onChange(box);
  };
  // The document listeners live only while a move or resize is under way, so a
  // tool that renders again leaves nothing behind.
  const onEnd = () => {
    drag = null;
    document.removeEventListener('mousemove', onMove);
    document.removeEventListener('touchmove', onMove, TOUCH_OPTS);
    document.removeEventListener('mouseup', onEnd);
    document.removeEventListener('touchend', onEnd);
    document.removeEventListener('touchcancel', onEnd);
  };
  const begin = (mode) => (e) => {
    if (e.type === 'mousedown' && e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    if (drag) onEnd();
    const p = pointOf(e);
    drag = { mode, px: p.clientX, py: p.clientY, start: { x: box.x, y: box.y, w: box.w, h: box.h } };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('touchmove', onMove, TOUCH_OPTS);
    document.addEventListener('mouseup', onEnd);
    document.addEventListener('touchend', onEnd);
    document.addEventListener('touchcancel', onEnd);
  };

  const startMove = begin('move');
  const startResize = begin('resize');
  if (boxEl) {
    const onBox = (e) => {
      if (handle && handle.contains(e.target)) return;
      startMove(e);
    };
    boxEl.addEventListener('mousedown', onBox);
    boxEl.addEventListener('touchstart', onBox, TOUCH_OPTS);
  }
  if (handle) {
    handle.addEventListener('mousedown', startResize);
    handle.addEventListener('touchstart', startResize, TOUCH_OPTS);
  }
}

// ---- Pictures -------------------------------------------------------------

const startsWith = (b, sig, at = 0) => b.length >= at + sig.length && sig.every((v, i) => b[at + i] === v);
const ascii = (s) => [...s].map((c) => c.charCodeAt(0));

// What a picture file is, by its first bytes, never by its name:
// 'png' | 'jpeg' | 'gif' | 'webp' | 'svg' | 'bmp' | null.
export function imageKind(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (startsWith(b, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'png';
  if (startsWith(b, [0xff, 0xd8, 0xff])) return 'jpeg';
  if (startsWith(b, ascii('GIF87a')) || startsWith(b, ascii('GIF89a'))) return 'gif';
  if (startsWith(b, ascii('RIFF')) && startsWith(b, ascii('WEBP'), 8)) return 'webp';
  if (startsWith(b, ascii('BM')) && b.length >= 26) return 'bmp';
  // SVG is text: an XML prologue, comments or a doctype may come before <svg.
  let head = new TextDecoder('utf-8').decode(b.subarray(0, 4096));
  head = head.replace(/^\uFEFF/, '').trimStart();
  if (head.startsWith('<') && /<svg[\s>/]/i.test(head)) return 'svg';
  return null;
}

// The EXIF orientation of a JPEG, 1 to 8; 1 when it has none or the data is
// not sound. Reads only the segments before the image data.
export function jpegOrientation(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (!startsWith(b, [0xff, 0xd8])) return 1;
  let at = 2;
  while (at + 4 <= b.length) {
    if (b[at] !== 0xff) return 1;
    const marker = b[at + 1];
    if (marker === 0xff) {
      at += 1; // fill byte
      continue;
    }
    if (marker === 0xda || marker === 0xd9) return 1; // image data or end: no EXIF came first
    const length = (b[at + 2] << 8) | b[at + 3];
    if (length < 2 || at + 2 + length > b.length) return 1;
    if (marker === 0xe1 && startsWith(b, ascii('Exif\0\0'), at + 4)) {
      return exifOrientation(b.subarray(at + 10, at + 2 + length));
    }
    at += 2 + length;
  }
  return 1;
}

function exifOrientation(t) {
  if (t.length < 8) return 1;
  const little = t[0] === 0x49 && t[1] === 0x49;
  if (!little && !(t[0] === 0x4d && t[1] === 0x4d)) return 1;
  const u16 = (i) => (little ? t[i] | (t[i + 1] << 8) : (t[i] << 8) | t[i + 1]);
  const u32 = (i) => (little ? u16(i) + u16(i + 2) * 65536 : u16(i) * 65536 + u16(i + 2));
  if (u16(2) !== 42) return 1;
  const ifd = u32(4);
  if (ifd + 2 > t.length) return 1;
  const count = u16(ifd);
  for (let k = 0; k < count; k++) {
    const e = ifd + 2 + k * 12;
    if (e + 12 > t.length) return 1;
    if (u16(e) === 0x0112) {
      const type = u16(e + 2);
      const value = type === 3 ? u16(e + 8) : type === 4 ? u32(e + 8) : 0;
      return value >= 1 && value <= 8 ? value : 1;
    }
  }
  return 1;
}

// The stored width and height of a PNG or JPEG, from its header; null when
// the bytes hold no sound header.
export function imageSize(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const kind = imageKind(b);
  const u16 = (i) => (b[i] << 8) | b[i + 1];
  if (kind === 'png') {
    if (b.length < 24) return null;
    const u32 = (i) => u16(i) * 65536 + u16(i + 2);
    return { width: u32(16), height: u32(20) };
  }
  if (kind !== 'jpeg') return null;
  let at = 2;
  while (at + 4 <= b.length && b[at] === 0xff) {
    const marker = b[at + 1];
    if (marker === 0xff) {
      at += 1;
      continue;
    }
    const length = u16(at + 2);
    // Start-of-frame markers, all but the DHT, JPG and DAC ones in their range.
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      if (at + 9 > b.length) return null;
      return { width: u16(at + 7), height: u16(at + 5) };
    }
    if (marker === 0xda || length < 2) return null;
    at += 2 + length;
  }
  return null;
}

// The most pixels a chosen picture may hold. Its decoded pixels (4 bytes
// each, and a copy or two while it is embedded) stay within a few hundred MB,
// far inside the browser's canvas area; a picture is measured by its header
// against this before anything decodes it.
export const MAX_PICTURE_PIXELS = 50_000_000;

const counted = (n) => n.toLocaleString('en');

// The sentence refusing a picture of `size` (its header's) named `name`, or
// null when it is within the limit; `use` is what the tool would do with it.
export function pictureSizeProblem(name, size, use = 'place') {
  if (!size || size.width * size.height <= MAX_PICTURE_PIXELS) return null;
  return `${name} is too large to ${use}: ${counted(size.width)} × ${counted(size.height)} pixels; the most is ${counted(MAX_PICTURE_PIXELS)} pixels.`;
}

// A page size in whole points, as sentences show it: "612 × 792 pt".
export function pointsText(width, height) {
  const whole = (n) => (Math.round(n) || 0).toLocaleString('en', { useGrouping: false, maximumFractionDigits: 0 });
  return `${whole(width)} × ${whole(height)} pt`;
}

// pdf-lib decodes a PNG whole and deflates its pixels again on the thread
// that calls it: seconds on a large picture. That work runs in a worker of
// its own, one for the page, started with the first picture.
const PICTURE_SCRIPT = new URL('./picture-worker.js', import.meta.url);
let pictureHelper = null;
let pictureJobs = 0;
const pictureWaiting = new Map();

function pictureWorker() {
  if (pictureHelper && !pictureHelper.failed) return pictureHelper;
  pictureHelper = typeof Worker === 'function' ? startHelperWorker(PICTURE_SCRIPT) : null;
  if (!pictureHelper) return null;
  const helper = pictureHelper;
  helper.worker.onmessage = ({ data }) => {
    const job = pictureWaiting.get(data.id);
    pictureWaiting.delete(data.id);
    if (!job) return;
    if (data.failure) job.reject(answeredFailure(data));
    else job.resolve(data.streams);
  };
  // A worker that did not start leaves its pictures to the page.
  helper.onFail = () => {
    for (const [id, job] of pictureWaiting) {
      pictureWaiting.delete(id);
      pngStreams(job.bytes).then(job.resolve, job.reject);
    }
  };
  return helper;
}

// A PNG's pixels as pdf-lib embeds them: { width, height, colorSpace, rgb,
// alpha } with `rgb` and `alpha` (null when the picture is opaque) deflated.
export async function pngStreams(bytes) {
  const PDFLib = globalThis.PDFLib;
  const embedder = await PDFLib.PngEmbedder.for(bytes);
  const context = PDFLib.PDFContext.create();
  const image = context.lookup(await embedder.embedIntoContext(context));
  const mask = image.dict.get(PDFLib.PDFName.of('SMask'));
  return {
    width: embedder.width,
    height: embedder.height,
    colorSpace: embedder.colorSpace,
    rgb: image.contents,
    alpha: mask ? context.lookup(mask).contents : null,
  };
}

// pngStreams off the page's thread where a worker can run.
function pngStreamsAside(bytes) {
  const helper = pictureWorker();
  if (!helper) return pngStreams(bytes);
  return new Promise((resolve, reject) => {
    const id = ++pictureJobs;
    pictureWaiting.set(id, { bytes, resolve, reject });
    const copy = byteView(bytes).slice();
    helper.worker.postMessage({ id, bytes: copy }, [copy.buffer]);
  });
}

// A PNG or JPEG (`kind`) embedded in a pdf-lib document: { ref, width,
// height }. A JPEG goes in as it is; a PNG's pixels are made ready in the
// worker and only written into the document here.
export async function embedPicture(doc, bytes, kind) {
  if (kind !== 'png') return doc.embedJpg(bytes);
  const s = await pngStreamsAside(bytes);
  const { context } = doc;
  const common = { Type: 'XObject', Subtype: 'Image', BitsPerComponent: 8, Width: s.width, Height: s.height, Filter: 'FlateDecode' };
  const SMask = s.alpha ? context.register(context.stream(s.alpha, { ...common, ColorSpace: 'DeviceGray', Decode: [0, 1] })) : undefined;
  const ref = context.register(context.stream(s.rgb, { ...common, ColorSpace: s.colorSpace, SMask }));
  return { ref, width: s.width, height: s.height };
}

// The size a picture of stored width by height shows at, once its EXIF
// orientation is applied (5 to 8 turn it a quarter).
export function orientedSize(width, height, orientation = 1) {
  return orientation >= 5 && orientation <= 8 ? { width: height, height: width } : { width, height };
}

// The matrix taking the stored picture's unit square to the upright one, by
// EXIF orientation (PDF image space: u to the right, v up).
const ORIENTATION_MATRIX = {
  1: [1, 0, 0, 1, 0, 0],
  2: [-1, 0, 0, 1, 1, 0],
  3: [-1, 0, 0, -1, 1, 1],
  4: [1, 0, 0, -1, 0, 1],
  5: [0, -1, -1, 0, 1, 1],
  6: [0, -1, 1, 0, 0, 1],
  7: [0, 1, 1, 0, 0, 0],
  8: [0, 1, -1, 0, 1, 0],
};

// cos and sin of a quarter turn, exact (pdf-lib would write 6e-17 for cos 90°).
function quarterTurn(deg) {
  const q = ((Math.round(deg / 90) % 4) + 4) % 4;
  return [[1, 0], [0, 1], [-1, 0], [0, -1]][q];
}

// Draws an embedded picture on a pdf-lib page upright as seen: `placement`
// is {x, y, width, height, rotate} (the lower left corner as seen, the size
// in points and the quarter turn of the picture's axes, as page-placement's
// placePicture gives it), `orientation` the picture's EXIF orientation.
export function drawUprightImage(page, image, placement, orientation = 1) {
  const { pushGraphicsState, popGraphicsState, concatTransformationMatrix, drawObject } = globalThis.PDFLib;
  const { x, y, width, height, rotate = 0 } = placement;
  const [cos, sin] = quarterTurn(rotate);
  const key = page.node.newXObject('Image', image.ref);
  page.pushOperators(
    pushGraphicsState(),
    concatTransformationMatrix(width * cos, width * sin, -height * sin, height * cos, x, y),
    concatTransformationMatrix(...(ORIENTATION_MATRIX[orientation] ?? ORIENTATION_MATRIX[1])),
    drawObject(key),
    popGraphicsState(),
  );
}

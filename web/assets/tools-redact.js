// Redact: the user drags boxes over page previews; applying replaces every
// boxed page by a picture of it as shown (annotations and form fields drawn
// in, the boxes burned black) with black rectangles on top, removes all the
// old page held from the file, checks the result and only then offers it.
import {
  qs,
  makeDropZone,
  readFileBytes,
  downloadBlob,
  showMessage,
  hideMessage,
  errorMessage,
  pointerToCanvas,
  renderPageToCanvas,
  cachedPreview,
  setPageNav,
  withBusyButton,
  loadPdfLibDocument,
  ensurePages,
  openPdfJsDocument,
  canvasHoldsPage,
  SAVE_OPTIONS,
} from './kit.js';
import { boxToPdfRect, toPdfPoint } from './page-placement.js';
import {
  JPEG_QUALITY,
  PHOTO_BYTES_PER_PIXEL,
  PREVIEW_SCALE,
  REDACTED_NAME,
  boxedPages,
  burnRect,
  dragBox,
  keepsBox,
  packPixels,
  pageWithLeftovers,
  pictureMatrix,
  pictureScale,
  redactDocument,
} from './tools-redact-logic.js';

// The libraries are loaded by the shell before this module is imported.
const { PDFLib } = globalThis;

const NO_PAGES = 'This PDF has no pages.';


// pdf-lib's own words name an option of its API; the user gets a sentence.
function openFailure(e) {
  const text = errorMessage(e);
  if (/encrypt/i.test(text) || e?.name === 'PasswordException') {
    return 'This PDF is password-protected. Remove its password, then open it again.';
  }
  return text;
}

// One write of the whole buffer: fed through a Blob's stream, the same
// bytes take several times as long.
async function deflate(bytes) {
  const stream = new CompressionStream('deflate');
  const writer = stream.writable.getWriter();
  writer.write(bytes);
  writer.close();
  return new Uint8Array(await new Response(stream.readable).arrayBuffer());
}

function canvasJpeg(canvas) {
  return new Promise((resolve) => {
    canvas.toBlob((blob) => resolve(blob ? blob.arrayBuffer().then((b) => new Uint8Array(b)) : null), 'image/jpeg', JPEG_QUALITY);
  });
}

// The picture's pixels as an image XObject's data: lossless and grey where
// the page is grey; a photo-like page also as a JPEG, whichever is smaller.
async function encodePicture(canvas) {
  const { width, height } = canvas;
  const { gray, bytes } = packPixels(canvas.getContext('2d').getImageData(0, 0, width, height).data);
  let best = { width, height, gray, filter: 'FlateDecode', bytes: await deflate(bytes) };
  if (best.bytes.length > width * height * PHOTO_BYTES_PER_PIXEL) {
    const jpeg = await canvasJpeg(canvas);
    if (jpeg && jpeg.length < best.bytes.length) best = { width, height, gray: false, filter: 'DCTDecode', bytes: jpeg };
  }
  return best;
}

// One boxed page as its replacement: the picture at up to 3 px/pt with the
// boxes burned in, where it lies in user space, and the boxes as rectangles.
async function pagePicture(pdf, n, boxes) {
  const page = await pdf.getPage(n);
  const base = page.getViewport({ scale: 1 });
  const scale = pictureScale(base.width, base.height);
  if (!scale) throw new Error(`Page ${n} is too large to be redacted.`);
  const { cv } = await renderPageToCanvas(pdf, n, scale);
  try {
    if (!canvasHoldsPage(cv)) throw new Error(`Page ${n} could not be drawn for redaction.`);
    const ctx = cv.getContext('2d');
    ctx.fillStyle = '#000';
    for (const b of boxes) {
      const r = burnRect(b, scale / PREVIEW_SCALE);
      ctx.fillRect(r.x, r.y, r.w, r.h);
    }
    const picture = await encodePicture(cv);
    const viewport = page.getViewport({ scale });
    const preview = page.getViewport({ scale: PREVIEW_SCALE });
    return {
      index: n - 1,
      view: page.view,
      rotate: page.rotate,
      picture,
      matrix: pictureMatrix(
        toPdfPoint(viewport, 0, cv.height),
        toPdfPoint(viewport, cv.width, cv.height),
        toPdfPoint(viewport, 0, 0),
      ),
      rects: boxes.map((b) => boxToPdfRect(preview, b)),
    };
  } finally {
    cv.width = cv.height = 0;
  }
}

// The result read back as a viewer reads it: a replaced page that still
// shows text or carries an annotation fails the whole run.
async function checkResult(bytes, pageNumbers, count) {
  const pdf = await openPdfJsDocument(bytes);
  try {
    if (pdf.numPages !== count) throw new Error('The redacted document lost pages.');
    const n = await pageWithLeftovers(pdf, pageNumbers);
    if (n) throw new Error(`Page ${n} of the redacted document still holds text or annotations.`);
  } finally {
    pdf.destroy();
  }
}

// The whole run on the bytes and boxes as they were when it started;
// `progress` hears of each page before it is drawn.
async function redactedBytes(source, boxes, progress) {
  const pageNumbers = boxedPages(boxes);
  const doc = await loadPdfLibDocument(source);
  ensurePages(doc, NO_PAGES);
  const count = doc.getPageCount();
  const pdf = await openPdfJsDocument(source);
  const replacements = [];
  try {
    if (pdf.numPages !== count) throw new Error('This PDF is damaged: its page tree cannot be read.');
    const todo = pageNumbers.filter((n) => n <= count);
    for (const [i, n] of todo.entries()) {
      progress(i, todo.length);
      replacements.push(await pagePicture(pdf, n, boxes.get(n)));
    }
  } finally {
    pdf.destroy();
  }
  redactDocument(doc, PDFLib, replacements);
  const bytes = await doc.save(SAVE_OPTIONS);
  await checkResult(bytes, replacements.map((r) => r.index + 1), count);
  return bytes;
}

export function renderRedact(root) {
  root.innerHTML = `
    <h2>⬛ Redact PDF</h2>
    <p class="sub">Drag black boxes over sensitive content, then apply permanently.</p>
    <div id="dz"></div>
    <div id="main" style="display:none;margin-top:16px">
      <div class="navrow">
        <button id="pprev" class="sbtn">← Prev</button>
        <span id="plbl" class="lbl"></span>
        <button id="pnext" class="sbtn">Next →</button>
        <button id="undo" class="sbtn" style="color:#dc2626">↩ Undo</button>
        <button id="save" class="abtn danger" style="margin:0 0 0 auto">🔒 Apply &amp; Download</button>
      </div>
      <p style="font-size:12px;color:#6b7280;margin:0 0 10px">⬛ Drag to draw redaction boxes.</p>
      <div class="scroll">
        <div id="pgw" class="pgwrap">
          <canvas id="bgcv"></canvas>
          <canvas id="ovcv" class="overlay"></canvas>
        </div>
      </div>
    </div>
    <div id="ok" class="ok"></div>
    <div id="er" class="er"></div>`;
  const main = qs('#main', root);
  const prev = qs('#pprev', root);
  const next = qs('#pnext', root);
  const label = qs('#plbl', root);
  const undo = qs('#undo', root);
  const save = qs('#save', root);
  const pgw = qs('#pgw', root);
  const bg = qs('#bgcv', root);
  const ov = qs('#ovcv', root);
  const okBox = qs('#ok', root);
  const erBox = qs('#er', root);

  let bytes = null;
  let pdf = null;
  let pageCount = 0;
  let current = 1;
  let renders = new Map();
  let boxes = new Map();
  let drag = null;
  let loadSeq = 0;
  let showSeq = 0;

  const fail = (e) => showMessage(erBox, `Error: ${errorMessage(e)}`, 'er');

  const redraw = (preview) => {
    const ctx = ov.getContext('2d');
    ctx.clearRect(0, 0, ov.width, ov.height);
    ctx.fillStyle = '#000';
    for (const b of boxes.get(current) ?? []) ctx.fillRect(b.x, b.y, b.w, b.h);
    if (preview) {
      ctx.fillStyle = 'rgba(0,0,0,.6)';
      ctx.fillRect(preview.x, preview.y, preview.w, preview.h);
    }
  };

  const showPage = async (n) => {
    const seq = ++showSeq;
    const doc = pdf;
    const render = await cachedPreview(renders, doc, n, PREVIEW_SCALE, () => doc === pdf);
    if (!render) return; // another document took over
    if (seq !== showSeq) return; // a later page was asked for meanwhile
    current = n;
    drag = null;
    const { cv } = render;
    for (const c of [bg, ov]) {
      c.width = cv.width;
      c.height = cv.height;
    }
    pgw.style.width = `${cv.width}px`;
    pgw.style.height = `${cv.height}px`;
    bg.getContext('2d').drawImage(cv, 0, 0);
    if (!boxes.has(n)) boxes.set(n, []);
    redraw();
    setPageNav(prev, next, label, n, pageCount);
  };

  const open = async (files) => {
    const file = files[0];
    if (!file) return;
    const seq = ++loadSeq;
    hideMessage(erBox);
    showMessage(okBox, 'Loading...', 'ok');
    let doc = null;
    try {
      const data = await readFileBytes(file);
      // pdf-lib reads it first: a file it cannot save is refused before the
      // user draws a single box.
      ensurePages(await loadPdfLibDocument(data), NO_PAGES);
      doc = await openPdfJsDocument(data);
      if (seq !== loadSeq) return;
      pdf?.destroy();
      pdf = doc;
      doc = null;
      bytes = data;
      pageCount = pdf.numPages;
      renders = new Map();
      boxes = new Map();
      main.style.display = 'block';
      hideMessage(okBox);
      await showPage(1);
    } catch (e) {
      if (seq !== loadSeq) return;
      hideMessage(okBox);
      showMessage(erBox, `Error: ${openFailure(e)}`, 'er');
    } finally {
      doc?.destroy();
    }
  };

  qs('#dz', root).appendChild(makeDropZone({ accept: '.pdf', caption: 'drag & drop', onFiles: open }));

  prev.addEventListener('click', () => current > 1 && showPage(current - 1).catch(fail));
  next.addEventListener('click', () => current < pageCount && showPage(current + 1).catch(fail));

  const onMove = (e) => {
    if (!drag) return;
    redraw(dragBox(drag, pointerToCanvas(e, ov)));
  };
  const onUp = (e) => {
    document.removeEventListener('mousemove', onMove);
    document.removeEventListener('mouseup', onUp);
    if (!drag) return;
    const box = dragBox(drag, pointerToCanvas(e, ov));
    const page = drag.page;
    drag = null;
    if (keepsBox(box) && page === current) boxes.get(page).push(box);
    redraw();
  };
  ov.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    drag = { ...pointerToCanvas(e, ov), page: current };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
  });

  undo.addEventListener('click', () => {
    const list = boxes.get(current);
    if (!list || !list.length) return;
    list.pop();
    redraw();
  });

  save.addEventListener('click', async () => {
    if (save.disabled) return;
    if (!boxedPages(boxes).length) {
      showMessage(erBox, 'No redactions drawn yet.', 'er');
      return;
    }
    hideMessage(erBox);
    const source = bytes;
    const snapshot = new Map([...boxes].map(([n, list]) => [n, list.map((b) => ({ ...b }))]));
    try {
      // A long run counts its pages, so it is never mistaken for a hang.
      const progress = (done, total) => {
        if (total > 1) save.textContent = `Applying... ${done + 1} of ${total}`;
      };
      const out = await withBusyButton(save, 'Applying...', () => redactedBytes(source, snapshot, progress));
      downloadBlob(new Blob([out], { type: 'application/pdf' }), REDACTED_NAME);
      showMessage(okBox, '✅ Redacted PDF downloaded!', 'ok');
    } catch (e) {
      fail(e);
    }
  });
}

export const REDACT_RENDERERS = [{ id: 'redact', render: renderRedact }];

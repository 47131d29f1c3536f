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
  renderPageToCanvas,
  withBusyButton,
  loadPdfLibDocument,
  ensurePages,
  openPdfJsDocument,
  canvasHoldsPage,
  SAVE_OPTIONS,
} from './kit.js';
import { boxToPdfRect, toPdfPoint } from './page-placement.js';
import { PageStage } from './page-stage.js';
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

// One PDF.js worker for every document the tool opens (previews, the run's
// own copy, the read-back), so none of them waits for a worker to start.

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

// A chosen file as the stage opens it. pdf-lib reads it first: a file it
// cannot save is refused before the user draws a single box.
async function openRedactable(file) {
  const bytes = await readFileBytes(file);
  ensurePages(await loadPdfLibDocument(bytes), NO_PAGES);
  return { bytes, pdf: await openPdfJsDocument(bytes) };
}

const REDACT_TEMPLATE = `
    <h2>⬛ Redact PDF</h2>
    <p class="sub">Drag black boxes over sensitive content, then apply permanently.</p>
    <div id="dz"></div>
    <div id="main" class="redact-main off">
      <div class="navrow">
        <button id="pprev" class="sbtn">← Prev</button>
        <span id="plbl" class="lbl"></span>
        <button id="pnext" class="sbtn">Next →</button>
        <button id="undo" class="sbtn redact-undo">↩ Undo</button>
        <button id="save" class="abtn danger">🔒 Apply &amp; Download</button>
      </div>
      <p class="redact-hint">⬛ Drag to draw redaction boxes.</p>
      <div class="scroll">
        <div id="pgw" class="pgwrap">
          <canvas id="bgcv"></canvas>
          <canvas id="ovcv" class="overlay"></canvas>
        </div>
      </div>
    </div>
    <div id="ok" class="ok"></div>
    <div id="er" class="er"></div>`;

class RedactTool {
  boxes = new Map(); // page -> [box] in preview pixels
  #drag = null; // where the box being drawn was pressed

  constructor(root) {
    root.innerHTML = REDACT_TEMPLATE;
    const $ = (sel) => qs(sel, root);
    this.main = $('#main');
    this.ov = $('#ovcv');
    this.save = $('#save');
    this.okBox = $('#ok');
    this.erBox = $('#er');
    this.stage = new PageStage(
      { canvas: $('#bgcv'), overlay: this.ov, wrap: $('#pgw'), prev: $('#pprev'), next: $('#pnext'), label: $('#plbl') },
      {
        scale: PREVIEW_SCALE,
        // Boxes map to the page at the preview's own scale: a page past the
        // canvas limits is refused rather than drawn smaller.
        lower: false,
        open: openRedactable,
        onOpen: () => this.onOpen(),
        onShow: (n) => this.onShow(n),
        onError: (e) => this.fail(e),
        pointer: {
          press: (p) => this.onPointerDown(p),
          motion: (p) => this.redraw(dragBox(this.#drag, p)),
          release: (p) => this.onPointerUp(p),
          cancel: () => this.onPointerCancel(),
        },
      },
    );
    $('#dz').appendChild(makeDropZone({ accept: '.pdf', caption: 'drag & drop', onFiles: (files) => this.open(files[0]) }));
    $('#undo').addEventListener('click', () => this.undo());
    this.save.addEventListener('click', () => this.apply());
  }

  fail(e) {
    showMessage(this.erBox, `Error: ${errorMessage(e)}`, 'er');
  }

  async open(file) {
    if (!file) return;
    hideMessage(this.erBox);
    showMessage(this.okBox, 'Loading...', 'ok');
    try {
      await this.stage.open(file);
    } catch (e) {
      hideMessage(this.okBox);
      showMessage(this.erBox, `Error: ${openFailure(e)}`, 'er');
    }
  }

  onOpen() {
    this.boxes = new Map();
    this.main.classList.remove('off');
    hideMessage(this.okBox);
  }

  onShow(n) {
    if (!this.boxes.has(n)) this.boxes.set(n, []);
    this.redraw();
  }

  // The page's boxes, and the one being drawn lighter.
  redraw(preview) {
    const ctx = this.ov.getContext('2d');
    ctx.clearRect(0, 0, this.ov.width, this.ov.height);
    ctx.fillStyle = '#000';
    for (const b of this.boxes.get(this.stage.current) ?? []) ctx.fillRect(b.x, b.y, b.w, b.h);
    if (preview) {
      ctx.fillStyle = 'rgba(0,0,0,.6)';
      ctx.fillRect(preview.x, preview.y, preview.w, preview.h);
    }
  }

  onPointerDown(p) {
    this.#drag = p;
    return true;
  }

  onPointerUp(p) {
    const box = dragBox(this.#drag, p);
    this.#drag = null;
    if (keepsBox(box)) this.boxes.get(this.stage.current).push(box);
    this.redraw();
  }

  onPointerCancel() {
    this.#drag = null;
    this.redraw();
  }

  undo() {
    const list = this.boxes.get(this.stage.current);
    if (!list || !list.length) return;
    list.pop();
    this.redraw();
  }

  async apply() {
    const { save } = this;
    if (save.disabled) return;
    if (!boxedPages(this.boxes).length) {
      showMessage(this.erBox, 'No redactions drawn yet.', 'er');
      return;
    }
    hideMessage(this.erBox);
    const source = this.stage.doc.bytes;
    const snapshot = new Map([...this.boxes].map(([n, list]) => [n, list.map((b) => ({ ...b }))]));
    try {
      // A long run counts its pages, so it is never mistaken for a hang.
      const progress = (done, total) => {
        if (total > 1) save.textContent = `Applying... ${done + 1} of ${total}`;
      };
      const out = await withBusyButton(save, 'Applying...', () => redactedBytes(source, snapshot, progress));
      downloadBlob(new Blob([out], { type: 'application/pdf' }), REDACTED_NAME);
      showMessage(this.okBox, '✅ Redacted PDF downloaded!', 'ok');
    } catch (e) {
      this.fail(e);
    }
  }
}

export function renderRedact(root) {
  new RedactTool(root);
}

export const REDACT_RENDERERS = [{ id: 'redact', render: renderRedact }];

// Redact: the user drags boxes over page previews; applying removes what
// lies under the boxes from each boxed page (or, where that cannot be
// accounted for, replaces the page by a picture of it as shown with the
// boxes burned black), draws black rectangles on top, removes all the
// removed content held from the file, checks the result and only then
// offers it.
import {
  qs,
  makeDropZone,
  readFileBytes,
  downloadBlob,
  showMessage,
  hideMessage,
  failureText,
  renderPageToCanvas,
  withBusyButton,
  screenCanvasScale,
  loweredNote,
  loadPdfLibDocument,
  ensurePages,
  openPdfJsDocument,
  canvasHoldsPage,
  savePdfBytes,
} from '../kit.js';
import { boxToPdfRect, pixelsPerPoint, toPdfPoint } from '../page-placement.js';
import { PageStage } from '../page-stage.js';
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
  refuseOversized,
  removeUnderBoxes,
  fallbackMessage,
  fontMessage,
} from './tools-redact-logic.js';
import {
  documentTexts,
  documentWarning,
  keptTexts,
  searchWords,
  textInside,
  wordInObjects,
  wordInStreams,
  wordsUnder,
} from './check.js';
import { rectsMeet } from './annots.js';
import { extractRuns } from '../pdf/interpreter.js';

// The libraries are loaded by the shell before this module is imported.
const { PDFLib } = globalThis;

const NO_PAGES = 'This PDF has no pages.';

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
// boxes (in pixels of the `preview` viewport) burned in, where it lies in
// user space, and the boxes as rectangles.
async function pagePicture(pdf, n, boxes, preview) {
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
      const r = burnRect(b, scale / pixelsPerPoint(preview));
      ctx.fillRect(r.x, r.y, r.w, r.h);
    }
    const picture = await encodePicture(cv);
    const viewport = page.getViewport({ scale });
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

// Pictures in JPEG, through the browser's own decoder and encoder.
const JPEG = {
  async decode(bytes) {
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
    const cv = document.createElement('canvas');
    try {
      cv.width = bitmap.width;
      cv.height = bitmap.height;
      const ctx = cv.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      const rgba = ctx.getImageData(0, 0, cv.width, cv.height).data;
      const rgb = new Uint8Array((rgba.length / 4) * 3);
      for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
        rgb[j] = rgba[i];
        rgb[j + 1] = rgba[i + 1];
        rgb[j + 2] = rgba[i + 2];
      }
      return { width: cv.width, height: cv.height, rgb };
    } finally {
      bitmap.close();
      cv.width = cv.height = 0;
    }
  },
  async encode({ width, height, rgb }) {
    const cv = document.createElement('canvas');
    try {
      cv.width = width;
      cv.height = height;
      const ctx = cv.getContext('2d');
      const img = ctx.createImageData(width, height);
      for (let i = 0, j = 0; j < rgb.length; i += 4, j += 3) {
        img.data[i] = rgb[j];
        img.data[i + 1] = rgb[j + 1];
        img.data[i + 2] = rgb[j + 2];
        img.data[i + 3] = 255;
      }
      ctx.putImageData(img, 0, 0);
      const jpeg = await canvasJpeg(cv);
      if (!jpeg) throw new Error('The picture could not be encoded.');
      return jpeg;
    } finally {
      cv.width = cv.height = 0;
    }
  },
};

const asRect = (r) => [r.x, r.y, r.x + r.width, r.y + r.height];

// Every text item of a pdf.js page.
const pageItems = async (page) => (await page.getTextContent()).items.filter((i) => 'str' in i);

// Whether every pixel under each box (less a 2 px edge) is black when the
// page is drawn (at 1 px/pt, less on a page past the pixel budget).
async function boxesBlack(pdf, n, rects) {
  const page = await pdf.getPage(n);
  const base = page.getViewport({ scale: 1 });
  const scale = screenCanvasScale(base.width, base.height, 1);
  const { cv, viewport } = await renderPageToCanvas(pdf, n, scale);
  try {
    // A canvas that could not be drawn reads as black everywhere.
    if (!canvasHoldsPage(cv)) throw new Error(`Page ${n} of the redacted document could not be drawn to check it.`);
    const ctx = cv.getContext('2d');
    for (const r of rects) {
      const [a, b, c, d] = viewport.convertToViewportRectangle(r);
      const x0 = Math.ceil(Math.min(a, c)) + 2;
      const y0 = Math.ceil(Math.min(b, d)) + 2;
      const x1 = Math.min(cv.width, Math.floor(Math.max(a, c)) - 2);
      const y1 = Math.min(cv.height, Math.floor(Math.max(b, d)) - 2);
      if (x1 <= Math.max(0, x0) || y1 <= Math.max(0, y0)) continue;
      const data = ctx.getImageData(Math.max(0, x0), Math.max(0, y0), x1 - Math.max(0, x0), y1 - Math.max(0, y0)).data;
      for (let i = 0; i < data.length; i += 4) if (data[i] > 60 || data[i + 1] > 60 || data[i + 2] > 60) return false;
    }
    return true;
  } finally {
    cv.width = cv.height = 0;
  }
}

// The result read back as a viewer reads it: on a boxed page no text item,
// annotation or lit pixel inside a box (a page turned into a picture holds
// no text or annotation at all), and no stream, font map, string or name of
// the file holding a word that was under a box. Any failure fails the whole run.
async function checkResult(bytes, { count, boxes, pictured, words, documentText }) {
  const pdf = await openPdfJsDocument(bytes);
  try {
    if (pdf.numPages !== count) throw new Error('The redacted document lost pages.');
    const left = await pageWithLeftovers(pdf, [...pictured].map((i) => i + 1));
    if (left) throw new Error(`Page ${left} of the redacted document still holds text or annotations.`);
    let kept = documentText;
    for (let n = 1; n <= count; n++) {
      const page = await pdf.getPage(n);
      const items = await pageItems(page);
      kept += ` ${items.map((i) => i.str).join(' ')}`;
      const rects = boxes.get(n - 1);
      if (!rects) continue;
      if (textInside(items, rects) !== null) throw new Error(`Page ${n} of the redacted document still holds text under a box.`);
      const annots = await page.getAnnotations({ intent: 'any' });
      if (annots.some((a) => a.rect && rects.some((r) => rectsMeet(a.rect, r)))) {
        throw new Error(`Page ${n} of the redacted document still holds an annotation under a box.`);
      }
      if (!(await boxesBlack(pdf, n, rects))) throw new Error(`Page ${n} of the redacted document still shows something under a box.`);
    }
    const out = await PDFLib.PDFDocument.load(bytes, { updateMetadata: false });
    // Text pdf.js does not report (outside the crop box, say) is kept text too.
    for (let i = 0; i < count; i++) kept += ` ${extractRuns(out, i, PDFLib).runs.map((r) => r.text).join(' ')}`;
    // So is what the annotations and structure left in the file say.
    kept += ` ${keptTexts(out, PDFLib)}`;
    const secrets = searchWords(words, kept);
    const word = wordInStreams(out, PDFLib, secrets) ?? wordInObjects(out, PDFLib, secrets);
    if (word !== null) throw new Error('The redacted document still holds a word that was under a box.');
  } finally {
    pdf.destroy();
  }
}

// The whole run on the bytes and boxes as they were when it started; a
// page's boxes are in pixels of its preview's viewport (`views`: page ->
// viewport). `progress` hears of each page before it is handled. Returns
// the bytes and the sentences that follow the success text.
async function redactedBytes(source, boxes, views, progress) {
  const pageNumbers = boxedPages(boxes);
  const doc = await loadPdfLibDocument(source);
  ensurePages(doc, NO_PAGES);
  const count = doc.getPageCount();
  const documentBefore = documentTexts(doc, PDFLib);
  const pdf = await openPdfJsDocument(source);
  const replacements = [];
  const userBoxes = new Map();
  const words = [];
  const marks = new Set();
  const codes = new Map();
  const fallbacks = [];
  try {
    if (pdf.numPages !== count) throw new Error('This PDF is damaged: its page tree cannot be read.');
    const todo = pageNumbers.filter((n) => n <= count);
    for (const [i, n] of todo.entries()) {
      progress(i, todo.length);
      const page = await pdf.getPage(n);
      const preview = views.get(n);
      const rects = boxes.get(n).map((b) => asRect(boxToPdfRect(preview, b)));
      userBoxes.set(n - 1, rects);
      words.push(...wordsUnder(await pageItems(page), rects));
      const removal = await removeUnderBoxes(doc, PDFLib, n - 1, rects, { jpeg: JPEG });
      if (removal.fallback) {
        fallbacks.push({ page: n, reason: removal.fallback });
        replacements.push(await pagePicture(pdf, n, boxes.get(n), preview));
        continue;
      }
      words.push(...removal.words);
      for (const m of removal.marks) marks.add(m);
      for (const [font, set] of removal.codes) codes.set(font, new Set([...(codes.get(font) ?? []), ...set]));
    }
  } finally {
    pdf.destroy();
  }
  const { programs } = redactDocument(doc, PDFLib, replacements, { boxes: userBoxes, marks, codes });
  const bytes = await savePdfBytes(doc);
  const texts = documentBefore;
  const documentText = [texts.title, texts.subject, texts.keywords, texts.author, texts.xmp, ...texts.bookmarks].join(' ');
  await checkResult(bytes, { count, boxes: userBoxes, pictured: new Set(replacements.map((r) => r.index)), words, documentText });
  const notes = [fallbackMessage(fallbacks), programs ? fontMessage(programs) : '', documentWarning(texts, words)];
  return { bytes, notes: notes.filter(Boolean) };
}

// A chosen file as the stage opens it. pdf-lib reads it first: a file it
// cannot save is refused before the user draws a single box.
async function openRedactable(file) {
  const bytes = await readFileBytes(file);
  const doc = await loadPdfLibDocument(bytes);
  ensurePages(doc, NO_PAGES);
  await refuseOversized(doc, PDFLib);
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
  noteShown = false; // the ok box holds the lower-resolution note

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
        open: openRedactable,
        onOpen: () => this.onOpen(),
        onShow: (n, render) => this.onShow(n, render),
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
    showMessage(this.erBox, `Error: ${failureText(e)}`, 'er');
  }

  async open(file) {
    if (!file) return;
    hideMessage(this.erBox);
    showMessage(this.okBox, 'Loading...', 'ok');
    try {
      await this.stage.open(file);
    } catch (e) {
      hideMessage(this.okBox);
      showMessage(this.erBox, `Error: ${failureText(e)}`, 'er');
    }
  }

  onOpen() {
    this.boxes = new Map();
    this.main.classList.remove('off');
    hideMessage(this.okBox);
    this.noteShown = false;
  }

  onShow(n, render) {
    if (!this.boxes.has(n)) this.boxes.set(n, []);
    this.redraw();
    // A page past the canvas limits is shown at the largest scale that fits;
    // its boxes map through that preview's viewport.
    if (render.lowered) {
      showMessage(this.okBox, loweredNote([n]).trim(), 'ok');
      this.noteShown = true;
    } else if (this.noteShown) {
      hideMessage(this.okBox);
      this.noteShown = false;
    }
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
    const views = new Map([...this.stage.renders].map(([n, render]) => [n, render.viewport]));
    try {
      // A long run counts its pages, so it is never mistaken for a hang.
      const progress = (done, total) => {
        if (total > 1) save.textContent = `Applying... ${done + 1} of ${total}`;
      };
      const out = await withBusyButton(save, 'Applying...', () => redactedBytes(source, snapshot, views, progress));
      downloadBlob(new Blob([out.bytes], { type: 'application/pdf' }), REDACTED_NAME);
      showMessage(this.okBox, ['✅ Redacted PDF downloaded!', ...out.notes].join(' '), 'ok');
      this.noteShown = false;
    } catch (e) {
      this.fail(e);
    }
  }
}

export function renderRedact(root) {
  new RedactTool(root);
}

export const REDACT_RENDERERS = [{ id: 'redact', render: renderRedact }];

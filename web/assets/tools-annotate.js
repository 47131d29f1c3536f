// Annotate: freehand, text boxes, highlights, rectangles, ellipses, lines and
// arrows over a page preview. Marks live per page in preview pixels; saving
// draws each marked page's marks as one transparent picture of the pixels
// they inked, laid over the page as it is shown (turned and cropped pages
// included).
import {
  qs,
  makeDropZone,
  showBoxMessage,
  loweredNote,
  hideMessage,
  failureText,
  withBusyButton,
  savePdfAndDownload,
  loadPdfLibDocument,
  ensurePages,
  drawUprightImage,
  escapeHtml,
  NO_PAGES_SENTENCE,
  MAX_CANVAS_SIDE,
  MAX_CANVAS_AREA,
} from './kit.js';
import { placePicture } from './page-placement.js';
import { PageStage } from './page-stage.js';
import { TextBoxLayer } from './tools-annotate-text.js';
import {
  ANNOTATE_HINTS,
  ANNOTATE_NAME,
  ANNOTATE_SCALE,
  ANNOTATE_TOOLS,
  DEFAULT_TEXT_SIZE,
  FONTS,
  NO_ANNOTATIONS,
  SAVED_TEXT,
  darkestColor,
  drawMark,
  inkBounds,
  markBounds,
  splitAlpha,
  textFont,
  nearestEntry,
  sampleRegion,
  shapeMark,
  textEntries,
  textSize,
} from './tools-annotate-logic.js';

// An image XObject of `pixels` (canvas ImageData), its alpha as the soft
// mask, made from the canvas pixels as they are: no picture is encoded only
// to be decoded again.
function embedPixels(doc, { data, width, height }) {
  const { context } = doc;
  const { rgb, alpha } = splitAlpha(data);
  const image = { Type: 'XObject', Subtype: 'Image', Width: width, Height: height, BitsPerComponent: 8 };
  const mask = context.register(context.flateStream(alpha, { ...image, ColorSpace: 'DeviceGray', Decode: [0, 1] }));
  return { ref: context.register(context.flateStream(rgb, { ...image, ColorSpace: 'DeviceRGB', SMask: mask })) };
}

// The box of the sheet's pixels that the marks inked (a pixel of margin),
// read only where the marks' geometry says ink can be; null for none.
function inkedBox(ctx, list, width, height) {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const m of list) {
    const b = markBounds(m, (line) => {
      ctx.save();
      ctx.font = textFont(m, m.fs || DEFAULT_TEXT_SIZE);
      ctx.textBaseline = 'top';
      const e = ctx.measureText(line);
      ctx.restore();
      return { left: e.actualBoundingBoxLeft, right: e.actualBoundingBoxRight, ascent: e.actualBoundingBoxAscent, descent: e.actualBoundingBoxDescent };
    });
    if (!b) continue;
    x0 = Math.min(x0, b.x0);
    y0 = Math.min(y0, b.y0);
    x1 = Math.max(x1, b.x1);
    y1 = Math.max(y1, b.y1);
  }
  const rx = Math.max(0, Math.floor(x0));
  const ry = Math.max(0, Math.floor(y0));
  const rw = Math.min(width, Math.ceil(x1)) - rx;
  const rh = Math.min(height, Math.ceil(y1)) - ry;
  if (!(rw > 0 && rh > 0)) return null;
  // The geometry leaves room around the ink, so its margin pixel stays inside.
  const ink = inkBounds(ctx.getImageData(rx, ry, rw, rh).data, rw, rh);
  return ink && { x: rx + ink.x, y: ry + ink.y, w: ink.w, h: ink.h };
}

// A copy of the document with each planned page's marks drawn as one
// picture over the page as shown: the box of the preview's pixels that the
// marks inked, at the preview's pixel scale and where those pixels lie, so the
// page looks as with a picture of the whole page.
async function annotatedDocument(bytes, plan) {
  const out = await loadPdfLibDocument(bytes);
  ensurePages(out, NO_PAGES_SENTENCE);
  const docPages = out.getPages();
  const sheet = document.createElement('canvas');
  // The same marks on a sheet of the same size ink the same pixels: such
  // pages share one picture.
  const pictures = new Map(); // sheet size and marks -> { image, box } or null
  try {
    for (const { n, render, list } of plan) {
      if (n > docPages.length) continue;
      const { width, height } = render.cv;
      // A canvas past the browser's limits would read back empty.
      if (width > MAX_CANVAS_SIDE || height > MAX_CANVAS_SIDE || width * height > MAX_CANVAS_AREA) {
        throw new Error('This page is too large to save its marks.');
      }
      const key = JSON.stringify([width, height, list]);
      if (!pictures.has(key)) {
        if (sheet.width !== width || sheet.height !== height) {
          sheet.width = width;
          sheet.height = height;
        }
        const ctx = sheet.getContext('2d', { willReadFrequently: true });
        ctx.clearRect(0, 0, width, height);
        for (const m of list) drawMark(ctx, m);
        const box = inkedBox(ctx, list, width, height);
        pictures.set(key, box && { image: embedPixels(out, ctx.getImageData(box.x, box.y, box.w, box.h)), box });
      }
      const picture = pictures.get(key);
      if (picture) drawUprightImage(docPages[n - 1], picture.image, placePicture(render.viewport, picture.box));
    }
  } finally {
    sheet.width = sheet.height = 0;
  }
  return out;
}

const TOOL_BUTTONS = ANNOTATE_TOOLS.map(
  ([t, caption]) => `<button type="button" class="atbtn${t === 'draw' ? ' on' : ''}" data-t="${t}">${caption}</button>`,
).join('');
const FONT_OPTIONS = FONTS.map(([v, caption]) => `<option value="${escapeHtml(v)}">${escapeHtml(caption)}</option>`).join('');

const ANNOTATE_TEMPLATE = `
    <h2>🖊️ Annotate PDF</h2>
    <p class="sub">Draw, highlight, add text, shapes and arrows on any page.</p>
    <div id="dz"></div>
    <div id="main" class="off">
      <div class="abar">
        ${TOOL_BUTTONS}
        <span class="sep"></span>
        <label class="alb">Color <input type="color" id="acol" value="#111111"></label>
        <label class="alb" id="szlbl">Size <input type="range" id="asz" min="1" max="25" value="3"></label>
        <span id="txtctl">
          <label class="alb">Font <select id="afont">${FONT_OPTIONS}</select></label>
          <label class="alb">Text size <input type="number" id="afs" class="afs" min="6" max="300" value="${DEFAULT_TEXT_SIZE}"></label>
          <button type="button" class="sbtn abold" id="abold">B</button>
          <button type="button" class="sbtn aital" id="aital">I</button>
          <label class="alb amatch"><input type="checkbox" id="amatch" checked> Match document</label>
        </span>
        <span class="sep"></span>
        <button type="button" class="sbtn" id="undo">↩ Undo</button>
        <button type="button" class="sbtn" id="clr">🗑 Clear page</button>
      </div>
      <div class="navrow">
        <button type="button" class="sbtn" id="pprev">← Prev</button>
        <span id="plbl" class="lbl"></span>
        <button type="button" class="sbtn" id="pnext">Next →</button>
        <button type="button" class="abtn" id="save">💾 Save PDF</button>
      </div>
      <div id="hint" class="ahint">✏️ Click and drag to draw</div>
      <div class="scroll">
        <div id="pgw" class="pgwrap">
          <canvas id="bgcv"></canvas>
          <canvas id="ovcv" class="overlay aov"></canvas>
        </div>
      </div>
    </div>
    <div id="ok" class="ok"></div>
    <div id="er" class="er"></div>`;

// What a press on the overlay does, by the tool chosen in the bar: press,
// motion, release and cancel get points in preview pixels; a press that
// begins a session says true.
class MarkTool {
  cursor = 'crosshair';

  constructor(screen, name) {
    this.screen = screen;
    this.name = name;
  }

  get hint() {
    return `💡 ${ANNOTATE_HINTS[this.name]}`;
  }

  press() {
    return false;
  }

  motion() {}

  release() {}

  cancel() {}
}

// Freehand, highlight, rectangle, ellipse, line and arrow: drawn by a drag,
// shown as it goes, kept as a mark on release (the logic's shapeMark says
// which shape, and whether a press without movement makes one).
class ShapeTool extends MarkTool {
  #stroke = null; // { p, pts }: the press point and every point since

  press(p) {
    this.#stroke = { p, pts: [p] };
    return true;
  }

  motion(q) {
    this.#stroke.pts.push(q);
    this.screen.redrawOverlay(this.#mark(q, false));
  }

  release(q) {
    const m = this.#mark(q, true);
    this.#stroke = null;
    if (m) this.screen.pageMarks().push(m);
    this.screen.redrawOverlay();
  }

  cancel() {
    this.#stroke = null;
    this.screen.redrawOverlay();
  }

  #mark(q, release) {
    const { p, pts } = this.#stroke;
    return shapeMark(this.name, p, q, pts, this.screen.acol.value, Number(this.screen.asz.value), { release });
  }
}

// Text: a press drops a text box there.
class TextTool extends MarkTool {
  cursor = 'text';

  press(p) {
    this.screen.placeText(p);
    return false;
  }
}

// Page n's text items as "Match document" reads them; none where pdf.js
// cannot read them.
async function pageTextEntries(pdf, n) {
  try {
    const page = await pdf.getPage(n);
    const viewport = page.getViewport({ scale: ANNOTATE_SCALE });
    return textEntries(await page.getTextContent(), viewport.transform, ANNOTATE_SCALE);
  } catch {
    return [];
  }
}

class AnnotateTool {
  marks = new Map(); // page -> [AnnotationMark]
  texts = new Map(); // page -> the page's text entries, for "Match document"
  #drawing = null; // the tool whose session runs on the overlay
  #textReads = new WeakMap(); // pdf -> page -> its text entries (a promise)

  constructor(root) {
    root.innerHTML = ANNOTATE_TEMPLATE;
    this.root = root;
    const $ = (sel) => qs(sel, root);
    Object.assign(this, {
      okBox: $('#ok'),
      erBox: $('#er'),
      bar: $('.abar'),
      ovcv: $('#ovcv'),
      hint: $('#hint'),
      acol: $('#acol'),
      asz: $('#asz'),
      afont: $('#afont'),
      afs: $('#afs'),
      bold: $('#abold'),
      ital: $('#aital'),
      amatch: $('#amatch'),
      saveBtn: $('#save'),
    });
    this.tools = Object.fromEntries(ANNOTATE_TOOLS.map(([t]) => [t, t === 'text' ? new TextTool(this, t) : new ShapeTool(this, t)]));
    this.tool = this.tools.draw;
    this.messages = { ok: this.okBox, er: this.erBox };
    this.boxes = new TextBoxLayer($('#pgw'), { scale: () => this.scale(), removeMark: (m) => this.removeMark(m) });
    this.stage = new PageStage(
      { canvas: $('#bgcv'), overlay: this.ovcv, wrap: $('#pgw'), prev: $('#pprev'), next: $('#pnext'), label: $('#plbl') },
      {
        scale: ANNOTATE_SCALE,
        onOpen: () => this.onOpen($('#main')),
        prepare: (n, pdf) => this.loadText(n, pdf),
        onShow: (n, render) => this.onShow(n, render),
        onError: (e) => this.fail(e),
        pointer: {
          press: (p) => this.onPointerDown(p),
          motion: (p) => this.#drawing.motion(p),
          release: (p) => this.onPointerUp(p),
          cancel: () => this.onPointerCancel(),
        },
      },
    );
    $('#dz').appendChild(makeDropZone({ accept: '.pdf', caption: 'drag & drop', onFiles: (files) => this.open(files[0]) }));
    this.bindBar();
    $('#undo').addEventListener('click', () => this.undo(false));
    $('#clr').addEventListener('click', () => this.undo(true));
    this.saveBtn.addEventListener('click', () => this.save());
  }

  fail(e) {
    showBoxMessage(this.messages, `Error: ${failureText(e)}`, 'er');
  }

  async open(file) {
    showBoxMessage(this.messages, 'Loading...', 'ok');
    try {
      await this.stage.open(file);
    } catch (e) {
      this.fail(e);
    }
  }

  onOpen(main) {
    this.marks = new Map();
    this.texts = new Map();
    this.boxes.current = null;
    main.classList.remove('off');
    hideMessage(this.okBox);
  }

  onShow(n, render) {
    if (!this.marks.has(n)) this.marks.set(n, []);
    // The stage has just sized the overlay, which leaves it clear: clearing a
    // page-sized canvas that was never drawn on costs a first allocation.
    if (this.pageMarks().some((m) => m.type !== 'text')) this.redrawOverlay();
    this.boxes.show(this.pageMarks());
    // A page past the canvas limits is shown at the largest scale that fits.
    if (render.lowered) showBoxMessage(this.messages, loweredNote([n]).trim(), 'ok');
  }

  pageMarks() {
    return this.marks.get(this.stage.current) || [];
  }

  removeMark(m) {
    const list = this.marks.get(this.stage.current);
    const i = list ? list.indexOf(m) : -1;
    if (i >= 0) list.splice(i, 1);
  }

  // Preview pixels per CSS pixel of the frame the boxes stand in. The frame
  // may be scaled as one to fit its box; that scaling carries the boxes with
  // it, so it is left out (layout width, not the shown one).
  scale() {
    const w = this.ovcv.offsetWidth;
    return this.ovcv.isConnected && w > 0 ? this.ovcv.width / w : 1;
  }

  redrawOverlay(preview) {
    const ov = this.ovcv.getContext('2d');
    ov.clearRect(0, 0, this.ovcv.width, this.ovcv.height);
    for (const m of this.pageMarks()) if (m.type !== 'text') drawMark(ov, m);
    if (preview) drawMark(ov, preview);
  }

  // ---- the bar ----
  bindBar() {
    for (const btn of this.root.querySelectorAll('.atbtn')) {
      btn.addEventListener('click', () => this.chooseTool(btn));
    }
    for (const btn of [this.bold, this.ital]) {
      // The focused text box keeps the focus (and so its place) while styled.
      btn.addEventListener('mousedown', (e) => e.preventDefault());
      btn.addEventListener('click', () => {
        btn.classList.toggle('on');
        this.styleText();
      });
    }
    for (const field of [this.acol, this.afont, this.afs]) field.addEventListener('input', () => this.styleText());
  }

  chooseTool(btn) {
    this.tool = this.tools[btn.dataset.t];
    for (const b of this.root.querySelectorAll('.atbtn')) b.classList.toggle('on', b === btn);
    const text = this.tool instanceof TextTool;
    this.hint.textContent = this.tool.hint;
    this.ovcv.style.cursor = this.tool.cursor;
    this.bar.classList.toggle('texting', text);
    this.boxes.setEditing(text);
  }

  // The bar's values onto the focused text box.
  styleText() {
    const box = this.boxes.styled();
    if (!box) return;
    const m = box.mark;
    m.col = this.acol.value;
    m.font = this.afont.value;
    m.fs = textSize(this.afs.value, m.fs);
    m.bold = this.bold.classList.contains('on');
    m.italic = this.ital.classList.contains('on');
    box.style(this.scale());
  }

  // A text box's values shown in the bar.
  showTextStyle(m) {
    this.afont.value = m.font;
    this.afs.value = String(Math.round(m.fs));
    if (m.col) this.acol.value = m.col;
    this.bold.classList.toggle('on', !!m.bold);
    this.ital.classList.toggle('on', !!m.italic);
  }

  undo(all) {
    const list = this.marks.get(this.stage.current);
    if (!list || !list.length) return;
    if (all) list.length = 0;
    else list.pop();
    this.redrawOverlay();
    this.boxes.show(this.pageMarks());
  }

  // ---- drawing on the overlay (mouse, pen or finger) ----
  onPointerDown(p) {
    const tool = this.tool;
    if (!tool.press(p)) return false;
    this.#drawing = tool;
    return true;
  }

  onPointerUp(p) {
    const tool = this.#drawing;
    this.#drawing = null;
    tool.release(p);
  }

  onPointerCancel() {
    const tool = this.#drawing;
    this.#drawing = null;
    tool?.cancel();
  }

  // ---- text boxes ----
  // Page n's text entries, read once per document (page 1's after its first
  // drawing, before the stage takes the document).
  async loadText(n, pdf) {
    let reads = this.#textReads.get(pdf);
    if (!reads) this.#textReads.set(pdf, (reads = new Map()));
    if (!reads.has(n)) reads.set(n, pageTextEntries(pdf, n));
    const entries = await reads.get(n);
    if (pdf === this.stage.doc?.pdf) this.texts.set(n, entries);
  }

  sampleColor(entry) {
    try {
      const { canvas } = this.stage;
      const region = sampleRegion(entry, canvas.width, canvas.height);
      if (!region) return null;
      return darkestColor(canvas.getContext('2d').getImageData(region.x, region.y, region.w, region.h).data);
    } catch {
      return null;
    }
  }

  // The look of the document's text nearest to a point, for "Match document".
  nearestTextStyle(x, y) {
    const entry = nearestEntry(this.texts.get(this.stage.current) || [], x, y);
    if (!entry) return null;
    return { font: entry.font, fs: entry.fs, bold: entry.bold, italic: entry.italic, col: this.sampleColor(entry) };
  }

  placeText(p) {
    let font = this.afont.value;
    let fs = textSize(this.afs.value, DEFAULT_TEXT_SIZE);
    let col = this.acol.value;
    let b = this.bold.classList.contains('on');
    let it = this.ital.classList.contains('on');
    const found = this.amatch.checked ? this.nearestTextStyle(p.x, p.y) : null;
    if (found) {
      font = found.font;
      fs = Math.round(found.fs) || fs;
      col = found.col || col;
      b = found.bold;
      it = found.italic;
    }
    const m = { type: 'text', x: p.x, y: p.y, txt: '', col, font, fs, bold: b, italic: it };
    this.pageMarks().push(m);
    const box = this.boxes.add(m);
    this.showTextStyle(m);
    setTimeout(() => box.body.focus(), 0);
  }

  // ---- saving ----
  async save() {
    if (document.activeElement?.classList?.contains('atxt-c')) document.activeElement.blur();
    const { marks } = this;
    const pages = [...marks.keys()].filter((n) => marks.get(n).length).sort((a, b) => a - b);
    if (!pages.length) return showBoxMessage(this.messages, NO_ANNOTATIONS, 'er');
    const bytes = this.stage.doc.bytes;
    const plan = pages.map((n) => ({ n, render: this.stage.renders.get(n), list: marks.get(n).map((m) => ({ ...m })) }));
    try {
      await withBusyButton(this.saveBtn, 'Saving...', async () => {
        await savePdfAndDownload(await annotatedDocument(bytes, plan), ANNOTATE_NAME);
      });
      showBoxMessage(this.messages, SAVED_TEXT, 'ok');
    } catch (e) {
      this.fail(e);
    }
  }
}

export function renderAnnotate(root) {
  new AnnotateTool(root);
}

export const ANNOTATE_RENDERERS = [{ id: 'annotate', render: renderAnnotate }];

// Text stamping tools: page numbers, watermark, header and footer, and stamp.
// Each draws standard-font text onto the pages of one PDF, loaded afresh from
// the chosen file for every run, and offers the result as a new document.
import {
  qs,
  bindOneFile,
  showMessage,
  showBoxMessage,
  hideMessage,
  failureText,
  withBusyButton,
  runAction,
  savePdfAndDownload,
  loadPdfLibDocument,
  ensurePages,
  openPdfJsDocument,
  renderPageToCanvas,
  fitCanvasScale,
  readFileBytes,
  setStatus,
  jobSteps,
  whenIdle,
} from './kit.js';
import { prepareWritableCheck, readPageSizes } from './writable-check.js';
import {
  PAGENUM_NAME,
  WATERMARK_NAME,
  HF_NAME,
  STAMP_NAME,
  PAGENUM_SIZE,
  PAGENUM_GREY,
  STAMP_SIZE,
  STAMP_PRESETS,
  HF_SLOTS,
  numberOr,
  hexToRgb,
  pageNumberText,
  pageNumberPlace,
  watermarkPlace,
  hfPlace,
  stampPlace,
  stampCover,
  stampPageIndices,
  previewPageNumber,
  previewScale,
  previewCaption,
  latestRunner,
  stampingProgress,
} from './tools-stamping-logic.js';

// The libraries are loaded by the shell before this module is imported.
const { PDFLib } = globalThis;

const NO_PAGES = 'This PDF has no pages to stamp.';

// pdf-lib's width of a stamp's text, as the stamping measures it, without a document.
const stampTextWidth = (text) =>
  PDFLib.StandardFontEmbedder.for(PDFLib.StandardFonts.HelveticaBold).widthOfTextAtSize(text, STAMP_SIZE);

// Resolves once the page has painted what was just put on it (or soon, where
// frames are held back, as in a window out of view): the work after it would
// otherwise hold the frame.
const afterPaint = () =>
  new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, 100);
  });

const colorOf = (hex) => {
  const { r, g, b } = hexToRgb(hex);
  return PDFLib.rgb(r, g, b);
};

// The kept file's document with its standard font, for one run.
async function openForStamping(file, fontName) {
  const doc = await loadPdfLibDocument(file);
  ensurePages(doc, NO_PAGES);
  const font = await doc.embedFont(PDFLib.StandardFonts[fontName]);
  return { doc, font };
}

// A run of a message-box tool: the busy button, then `done` in the box ok or
// the error in the box er.
async function runBoxed(button, caption, boxes, work) {
  try {
    const text = await withBusyButton(button, caption, work);
    if (text) showBoxMessage(boxes, text, 'ok');
  } catch (e) {
    showBoxMessage(boxes, `Error: ${failureText(e)}`, 'er');
  }
}

export function renderPagenum(root) {
  root.innerHTML = `
    <h2>Add Page Numbers</h2>
    <p class="tsub">Stamp page numbers onto your PDF.</p>
    <div id="pndz"></div>
    <div id="pni" class="info"></div>
    <div id="pno" class="opts off">
      <label>Position
        <select id="pnpos">
          <option value="bc" selected>Bottom Center</option>
          <option value="br">Bottom Right</option>
          <option value="bl">Bottom Left</option>
          <option value="tc">Top Center</option>
          <option value="tr">Top Right</option>
        </select>
      </label>
      <label>Format
        <select id="pnfmt">
          <option value="n" selected>1, 2, 3</option>
          <option value="no">Page 1 of N</option>
        </select>
      </label>
      <label>Start at <input id="pnst" type="number" value="1" min="1" class="w-65"></label>
    </div>
    <button id="pnb" class="abtn" disabled>Add Page Numbers</button>
    <div id="pns" class="st"></div>`;
  const btn = qs('#pnb', root);
  const status = qs('#pns', root);
  let running = false;
  const fileOf = bindOneFile(root, {
    zone: '#pndz', info: '#pni', opts: '#pno', optsDisplay: 'flex', accept: 'application/pdf',
    caption: 'drag and drop', button: '#pnb', isRunning: () => running,
  });

  btn.addEventListener('click', async () => {
    const file = fileOf();
    if (running || !file) return;
    const pos = qs('#pnpos', root).value;
    const format = qs('#pnfmt', root).value;
    const start = numberOr(qs('#pnst', root).value, 1);
    running = true;
    await runAction(btn, 'Processing...', status, async () => {
      const { doc, font } = await openForStamping(file, 'Helvetica');
      const pages = doc.getPages();
      const color = PDFLib.rgb(PAGENUM_GREY, PAGENUM_GREY, PAGENUM_GREY);
      const step = jobSteps((text) => setStatus(status, text));
      for (const [g, page] of pages.entries()) {
        await step(stampingProgress('Numbering', g + 1, pages.length));
        const { width, height } = page.getSize();
        const text = pageNumberText(format, start, g, pages.length);
        const { x, y } = pageNumberPlace(pos, width, height, font.widthOfTextAtSize(text, PAGENUM_SIZE));
        page.drawText(text, { x, y, size: PAGENUM_SIZE, font, color });
      }
      setStatus(status, 'Saving...');
      await savePdfAndDownload(doc, PAGENUM_NAME);
    }, () => {
      running = false;
      btn.disabled = !fileOf();
    });
  });
}

export function renderWatermark(root) {
  root.innerHTML = `
    <h2>Add Watermark</h2>
    <p class="tsub">Overlay a text watermark across every page.</p>
    <div id="wdz"></div>
    <div id="wi" class="info"></div>
    <div id="wo" class="opts off">
      <label>Text <input id="wt" type="text" value="CONFIDENTIAL" class="w-180"></label>
      <label>Size <input id="ws" type="number" value="48" min="8" max="120" class="w-65"></label>
      <label>Opacity <input id="wo2" type="range" min="0.05" max="1" step="0.05" value="0.25"></label>
      <label>Angle° <input id="wa" type="number" value="45" min="-90" max="90" class="w-65"></label>
      <label>Color <input id="wc" type="color" value="#888888"></label>
    </div>
    <button id="wb" class="abtn" disabled>Add Watermark</button>
    <div id="wst" class="st"></div>`;
  const btn = qs('#wb', root);
  const status = qs('#wst', root);
  let running = false;
  const fileOf = bindOneFile(root, {
    zone: '#wdz', info: '#wi', opts: '#wo', optsDisplay: 'flex', accept: 'application/pdf',
    caption: 'drag and drop', button: '#wb', isRunning: () => running,
  });

  btn.addEventListener('click', async () => {
    const file = fileOf();
    if (running || !file) return;
    const text = qs('#wt', root).value || 'WATERMARK';
    const size = numberOr(qs('#ws', root).value, 48);
    const opacity = Number(qs('#wo2', root).value);
    const angle = numberOr(qs('#wa', root).value, 45);
    const color = colorOf(qs('#wc', root).value);
    running = true;
    await runAction(btn, 'Processing...', status, async () => {
      const { doc, font } = await openForStamping(file, 'HelveticaBold');
      // Measured once: a character the font cannot encode ends the run here.
      const tw = font.widthOfTextAtSize(text, size);
      const pages = doc.getPages();
      const step = jobSteps((line) => setStatus(status, line));
      for (const [g, page] of pages.entries()) {
        await step(stampingProgress('Watermarking', g + 1, pages.length));
        const { width, height } = page.getSize();
        const { x, y } = watermarkPlace(width, height, tw);
        page.drawText(text, { x, y, size, font, color, opacity, rotate: PDFLib.degrees(angle) });
      }
      setStatus(status, 'Saving...');
      await savePdfAndDownload(doc, WATERMARK_NAME);
    }, () => {
      running = false;
      btn.disabled = !fileOf();
    });
  });
}

export function renderHf(root) {
  const caption = (text, next) => `<div class="opt-caption${next ? ' next' : ''}">${text}</div>`;
  const field = (id, label) => `<label>${label} <input id="${id}" type="text" class="w-130"></label>`;
  root.innerHTML = `
    <h2>📰 Header &amp; Footer</h2>
    <p class="sub">Add custom text to the top and bottom of every page.</p>
    <div id="dz"></div>
    <div id="info" class="info"></div>
    <div id="opts" class="off">
      ${caption('Header', false)}
      <div class="opts flush">${field('hl', 'Left')}${field('hc', 'Center')}${field('hr', 'Right')}</div>
      ${caption('Footer', true)}
      <div class="opts flush">${field('fl', 'Left')}${field('fc', 'Center')}${field('fr', 'Right')}</div>
      <div class="opts">
        <label>Font size <input id="fs" type="number" value="10" min="6" max="24" class="w-62"></label>
        <label>Color <input id="col" type="color" value="#333333"></label>
        <label>Margin(pt) <input id="mg" type="number" value="18" min="5" max="60" class="w-62"></label>
      </div>
    </div>
    <button id="btn" class="abtn" disabled>Add Header &amp; Footer</button>
    <div id="ok" class="ok"></div>
    <div id="er" class="er"></div>`;
  const btn = qs('#btn', root);
  const boxes = { ok: qs('#ok', root), er: qs('#er', root) };
  let running = false;
  const fileOf = bindOneFile(root, {
    zone: '#dz', info: '#info', opts: '#opts', optsDisplay: 'block', accept: '.pdf',
    caption: 'drag & drop', button: '#btn', isRunning: () => running,
  });

  btn.addEventListener('click', async () => {
    const file = fileOf();
    if (running || !file) return;
    const size = numberOr(qs('#fs', root).value, 10);
    const margin = numberOr(qs('#mg', root).value, 18);
    const color = colorOf(qs('#col', root).value);
    const texts = HF_SLOTS.map((slot) => ({ slot, text: qs(`#${slot}`, root).value })).filter((t) => t.text);
    running = true;
    hideMessage(boxes.ok);
    hideMessage(boxes.er);
    await runBoxed(btn, 'Processing...', boxes, async () => {
      const { doc, font } = await openForStamping(file, 'Helvetica');
      const widths = texts.map((t) => font.widthOfTextAtSize(t.text, size));
      const pages = doc.getPages();
      const step = jobSteps((line) => showBoxMessage(boxes, line, 'ok'));
      for (const [g, page] of pages.entries()) {
        await step(stampingProgress('Adding', g + 1, pages.length));
        const { width, height } = page.getSize();
        texts.forEach(({ slot, text }, i) => {
          const { x, y } = hfPlace(slot, width, height, widths[i], margin, size);
          page.drawText(text, { x, y, size, font, color });
        });
      }
      await savePdfAndDownload(doc, HF_NAME);
      return '✅ Done!';
    });
    running = false;
    btn.disabled = !fileOf();
  });
}

// One button per preset; its colour is set when the panel is built.
const STAMP_PICKS = STAMP_PRESETS.map((p, i) => `<button type="button" class="sbtn stamp-pick" data-i="${i}">${p.t}</button>`).join('');

const STAMP_HTML = `
    <h2>📋 Stamp PDF</h2>
    <p class="sub">Apply a pre-made stamp to your PDF pages.</p>
    <div id="dz"></div>
    <div id="info" class="info"></div>
    <div id="opts" class="off">
      <div class="opt-caption">Choose stamp:</div>
      <div id="picks" class="stamp-picks">${STAMP_PICKS}</div>
      <div class="opts">
        <label>Position
          <select id="pos">
            <option value="center" selected>Center</option>
            <option value="br">Bottom Right</option>
            <option value="bl">Bottom Left</option>
            <option value="tr">Top Right</option>
            <option value="tl">Top Left</option>
          </select>
        </label>
        <label>Opacity <input id="op" type="range" min="0.1" max="1" step="0.1" value="0.6"></label>
        <label>Angle° <input id="ang" type="number" value="-30" min="-90" max="90" class="w-62"></label>
        <label>Apply to
          <select id="apply">
            <option value="all" selected>All pages</option>
            <option value="first">First page</option>
            <option value="last">Last page</option>
          </select>
        </label>
      </div>
    </div>
    <div id="stamp-preview" class="stamp-preview"></div>
    <div class="set-row-btns gap-8">
      <button id="btn" class="abtn" disabled>Preview stamp</button>
      <button id="dl" class="abtn grad off">⬇ Download stamped PDF</button>
    </div>
    <div id="ok" class="ok"></div>
    <div id="er" class="er"></div>`;

// The stamp tool: one preset, the settings fields and a preview of the stamped
// page, redrawn (latest settings winning) on every change.
class StampTool {
  constructor(root) {
    root.innerHTML = STAMP_HTML;
    this.root = root;
    this.btn = qs('#btn', root);
    this.dl = qs('#dl', root);
    this.area = qs('#stamp-preview', root);
    this.boxes = { ok: qs('#ok', root), er: qs('#er', root) };
    this.pickButtons = [...root.querySelectorAll('#picks button')];
    this.preset = STAMP_PRESETS[0];
    // The last stamping that succeeded, for the file it was made from: { doc, file }.
    this.lastDoc = null;
    // The chosen file's bytes, pdf.js document and pdf-lib's page sizes, kept
    // while the file stays the same, with its preview pages drawn once: a
    // change of settings only redraws the stamp over the kept page.
    // { file, bytes, pdf, sizes (promises), pages: Map n -> PageRender }
    this.source = null;
    this.runner = latestRunner(() => this.runPreview());
    this.fileOf = bindOneFile(root, {
      zone: '#dz', info: '#info', opts: '#opts', optsDisplay: 'block', accept: '.pdf',
      caption: 'drag & drop', button: '#btn', isRunning: () => this.runner.busy,
      onChosen: () => this.onChosen(),
    });
    this.pickButtons.forEach((b) => b.style.setProperty('--stamp', STAMP_PRESETS[+b.dataset.i].c));
    this.tint();
    qs('#picks', root).addEventListener('click', (e) => this.onPick(e));
    // 'input' comes with every step of a drag, every keystroke and every choice.
    const preview = () => this.preview();
    for (const id of ['#pos', '#op', '#ang', '#apply']) qs(id, root).addEventListener('input', preview);
    this.btn.addEventListener('click', preview);
    this.dl.addEventListener('click', () => this.download());
    // pdf-lib's reader, and the font's metrics (decoded the first time they
    // are asked for), are made ready before a file comes.
    prepareWritableCheck();
    whenIdle(() => stampTextWidth(''));
  }

  tint() {
    this.pickButtons.forEach((b) => {
      b.style.background = STAMP_PRESETS[+b.dataset.i] === this.preset ? `${this.preset.c}22` : '';
    });
  }

  settings() {
    const { root } = this;
    return {
      file: this.fileOf(),
      preset: this.preset,
      pos: qs('#pos', root).value,
      opacity: Number(qs('#op', root).value),
      angle: Number(qs('#ang', root).value) || 0,
      apply: qs('#apply', root).value,
    };
  }

  onChosen() {
    // A stamping of the previous file must not be saved as this one's.
    this.lastDoc = null;
    this.forgetSource();
    this.dl.disabled = true;
    this.area.replaceChildren();
    this.preview();
  }

  onPick(e) {
    const b = e.target.closest('button');
    if (!b) return;
    this.preset = STAMP_PRESETS[+b.dataset.i];
    this.tint();
    this.preview();
  }

  preview() {
    if (this.fileOf()) this.runner.request();
  }

  async stampDocument(s) {
    const { doc, font } = await openForStamping(await this.bytesOf(s.file), 'HelveticaBold');
    const pages = doc.getPages();
    const tw = font.widthOfTextAtSize(s.preset.t, STAMP_SIZE);
    const color = colorOf(s.preset.c);
    const chosen = stampPageIndices(s.apply, pages.length);
    const step = jobSteps((line) => showMessage(this.boxes.ok, line, 'ok'));
    for (const [k, i] of chosen.entries()) {
      await step(stampingProgress('Stamping', k + 1, chosen.length));
      const { width, height } = pages[i].getSize();
      const { x, y } = stampPlace(s.pos, width, height, tw);
      pages[i].drawText(s.preset.t, {
        x, y, size: STAMP_SIZE, font, color, opacity: s.opacity, rotate: PDFLib.degrees(s.angle),
      });
    }
    return doc;
  }

  // What is kept of the chosen file while it stays: a new file forgets the last one's.
  sourceOf(file) {
    if (this.source?.file !== file) {
      this.forgetSource();
      this.source = { file, bytes: null, pdf: null, sizes: null, pages: new Map() };
    }
    return this.source;
  }

  // The file's `key` (a promise), made once; one that fails is made again next time.
  kept(file, key, make) {
    const source = this.sourceOf(file);
    if (!source[key]) {
      const made = make();
      source[key] = made;
      made.catch(() => {
        if (source[key] === made) source[key] = null;
      });
    }
    return source[key];
  }

  forgetSource() {
    this.source?.pdf?.then((pdf) => pdf.destroy(), () => {});
    this.source = null;
  }

  bytesOf(file) {
    return this.kept(file, 'bytes', () => readFileBytes(file));
  }

  // pdf-lib's page sizes of the file, which the stamping places by (pdf.js
  // gives crop boxes): read beside the preview's drawing, in a worker where
  // one is ready, so a long file's parsing does not hold up pdf.js.
  pageSizesOf(file, drawn) {
    return this.kept(file, 'sizes', async () => readPageSizes(await this.bytesOf(file), { drawn }));
  }

  // Page `pick(count)` (or the last) of the chosen file, drawn once while
  // the file stays.
  async previewPage(file, pick) {
    const { pages } = this.sourceOf(file);
    const pdf = await this.kept(file, 'pdf', async () => openPdfJsDocument(await this.bytesOf(file)));
    const shown = Math.min(pick(pdf.numPages), pdf.numPages);
    if (!pages.has(shown)) {
      const page = await pdf.getPage(shown);
      const { width, height } = page.getViewport({ scale: 1 });
      pages.set(shown, await renderPageToCanvas(pdf, shown, fitCanvasScale(width, height, previewScale(width))));
    }
    return { n: shown, count: pdf.numPages, render: pages.get(shown) };
  }

  // The kept page (`shownPage`, as previewPage gives it) with the stamp
  // drawn as the stamping places it: in the page's own space (through the
  // preview's viewport), at pdf-lib's width, turned about the baseline's
  // start. It is drawn on the page's own canvas, which goes on screen (a copy
  // would fill a fresh page-sized canvas, as costly as drawing the page);
  // the pixels under the last stamp are kept to put back before the next.
  drawPreview(sizes, s, shownPage) {
    const { n, count, render } = shownPage;
    const { cv } = render;
    const ctx = cv.getContext('2d');
    if (render.under) ctx.putImageData(render.under.pixels, render.under.x, render.under.y);
    render.under = null;
    if (n <= sizes.length && stampPageIndices(s.apply, sizes.length).includes(n - 1)) {
      const { width, height } = sizes[n - 1];
      const tw = stampTextWidth(s.preset.t);
      const { x, y } = stampPlace(s.pos, width, height, tw);
      ctx.save();
      ctx.transform(...render.viewport.transform);
      ctx.translate(x, y);
      ctx.rotate((s.angle * Math.PI) / 180);
      ctx.scale(1, -1);
      ctx.font = `bold ${STAMP_SIZE}px Helvetica, Arial, "Liberation Sans", sans-serif`;
      const measured = ctx.measureText(s.preset.t).width;
      if (measured > 0) ctx.scale(tw / measured, 1);
      const m = ctx.getTransform();
      const rect = stampCover(measured, STAMP_SIZE, (px, py) => m.transformPoint({ x: px, y: py }), cv.width, cv.height);
      if (rect) render.under = { x: rect.x, y: rect.y, pixels: ctx.getImageData(rect.x, rect.y, rect.w, rect.h) };
      ctx.globalAlpha = s.opacity;
      ctx.fillStyle = s.preset.c;
      ctx.fillText(s.preset.t, 0, 0);
      ctx.restore();
    }
    cv.className = 'stamp-cv';
    const caption = document.createElement('p');
    caption.className = 'tsub stamp-caption';
    caption.textContent = previewCaption(n, count);
    return [cv, caption];
  }

  // One preview cycle on the settings as they are when it starts; the runner
  // starts another once it ends if anything changed meanwhile.
  async previewOnce() {
    const s = this.settings();
    if (!s.file) return;
    hideMessage(this.boxes.ok);
    hideMessage(this.boxes.er);
    try {
      // pdf.js draws the page while pdf-lib reads the file; pdf-lib's failure
      // is the one told first. The stamping the download saves follows the
      // preview, and a failed drawing is told after it.
      const drawn = this.previewPage(s.file, (count) => previewPageNumber(s.apply, count));
      const [page, read] = await Promise.allSettled([drawn, this.pageSizesOf(s.file, drawn)]);
      if (read.status === 'rejected') throw read.reason;
      const sizes = read.value;
      if (!sizes.length) throw new Error(NO_PAGES);
      if (page.status === 'fulfilled') {
        this.area.replaceChildren(...this.drawPreview(sizes, s, page.value));
        this.dl.classList.remove('off');
        await afterPaint();
      }
      this.lastDoc = { doc: await this.stampDocument(s), file: s.file };
      if (page.status === 'rejected') throw page.reason;
      hideMessage(this.boxes.ok);
    } catch (e) {
      showBoxMessage(this.boxes, `Error: ${failureText(e)}`, 'er');
    }
  }

  async runPreview() {
    const { btn } = this;
    btn.disabled = true;
    btn.textContent = 'Rendering…';
    try {
      await this.previewOnce();
    } finally {
      btn.disabled = false;
      btn.textContent = 'Update preview';
      this.dl.disabled = !this.lastDoc;
    }
  }

  async download() {
    // A download pressed while settings are still being previewed saves the
    // stamping of the latest settings.
    await this.runner.idle();
    const made = this.lastDoc;
    if (!made) return;
    try {
      await savePdfAndDownload(made.doc, STAMP_NAME);
      showBoxMessage(this.boxes, '✅ Stamped PDF downloaded!', 'ok');
    } catch (e) {
      showBoxMessage(this.boxes, `Error: ${failureText(e)}`, 'er');
    }
  }
}

export function renderStamp(root) {
  new StampTool(root);
}

export const STAMPING_RENDERERS = [
  { id: 'pagenum', render: renderPagenum },
  { id: 'watermark', render: renderWatermark },
  { id: 'hf', render: renderHf },
  { id: 'stamp', render: renderStamp },
];

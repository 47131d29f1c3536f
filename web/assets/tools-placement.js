// Placement tools: sign and insert image. The user moves a box over a page
// preview; the picture is drawn where the box lies, mapped through the
// preview's viewport so it lands as seen on turned and cropped pages too.
import {
  qs,
  readFileBytes,
  downloadBlob,
  makeDropZone,
  setStatus,
  showError,
  runAction,
  showBoxMessage,
  loweredNote,
  hideMessage,
  failureText,
  withBusyButton,
  pointerToCanvas,
  makeDraggableBox,
  savePdfAndDownload,
  loadPdfLibDocument,
  ensurePages,
  NO_PAGES_SENTENCE,
  imageKind,
  imageSize,
  pictureSizeProblem,
  embedPicture,
  jpegOrientation,
  orientedSize,
  drawUprightImage,
  savePdfBytes,
  isolated,
} from './kit.js';
import { PageStage } from './page-stage.js';
import {
  INSERT_MISSING,
  INSERT_NAME,
  INSERT_SCALE,
  NO_PDF,
  NO_SIGNATURE,
  PAD_EMPTY,
  PAD_HEIGHT,
  PAD_WIDTH,
  PLACEMENT,
  SIGN_NAME,
  SIGN_SCALE,
  boxHeightFor,
  boxStyle,
  hasInk,
  pictureRefusal,
  placementsFor,
  signedText,
  targetPages,
} from './tools-placement-logic.js';

const UNREADABLE_PICTURE = 'This picture could not be read.';

// A chosen picture file as the tools keep it: its bytes and kind, its EXIF
// orientation and its size as displayed, and an address to show it. Anything
// but a sound PNG or JPEG is refused here, before the user places it, and a
// picture past the size limit by its header, before anything decodes it.
async function readPicture(file) {
  const bytes = new Uint8Array(await readFileBytes(file));
  return pictureFromBytes(bytes, isolated(file.name));
}

async function pictureFromBytes(bytes, name) {
  const kind = imageKind(bytes);
  const refusal = pictureRefusal(kind);
  if (refusal) throw new Error(refusal);
  const size = imageSize(bytes);
  if (!size || !size.width || !size.height) throw new Error(UNREADABLE_PICTURE);
  const tooLarge = pictureSizeProblem(name, size);
  if (tooLarge) throw new Error(tooLarge);
  const orientation = kind === 'jpeg' ? jpegOrientation(bytes) : 1;
  const url = URL.createObjectURL(new Blob([bytes], { type: `image/${kind}` }));
  try {
    // The browser decodes it off the page's thread.
    const probe = new Image();
    probe.src = url;
    await probe.decode();
  } catch {
    URL.revokeObjectURL(url);
    throw new Error(UNREADABLE_PICTURE);
  }
  return { bytes, kind, orientation, shown: orientedSize(size.width, size.height, orientation), url };
}

// A fresh copy of the document with the picture drawn on the given pages,
// each at the box's place relative to that page as shown.
async function embedPlacement({ bytes, pdf, picture, box, reference, pages, scale }) {
  const doc = await loadPdfLibDocument(bytes);
  ensurePages(doc, NO_PAGES_SENTENCE);
  const image = await embedPicture(doc, picture.bytes, picture.kind);
  const docPages = doc.getPages();
  const targets = pages.filter((n) => n <= docPages.length && n <= pdf.numPages);
  if (targets.length === 0) throw new Error(NO_PAGES_SENTENCE);
  const viewports = [];
  for (const n of targets) viewports.push((await pdf.getPage(n)).getViewport({ scale }));
  placementsFor(box, reference, viewports).forEach((place, i) => {
    drawUprightImage(docPages[targets[i] - 1], image, place, picture.orientation);
  });
  return { doc, count: targets.length };
}


// What sign and insert image share: a picture in a box the user moves over
// the page stage. A page's first view puts the box where the tool's rules
// say; later views leave it where the user put it.
class PlacementTool {
  picture = null;
  #placed = new Set(); // pages whose first view placed the box

  constructor(root, template, rules, scale, ids) {
    root.innerHTML = template;
    this.root = root;
    this.rules = rules;
    this.scale = scale;
    this.box = { ...rules.box };
    this.boxEl = this.$(ids.box);
    this.img = this.$(ids.img);
    this.placer = this.$(ids.placer);
    this.applyTo = this.$(ids.applyTo);
    this.saveBtn = this.$(ids.save);
    this.stage = new PageStage(
      { canvas: this.$(ids.canvas), wrap: this.$(ids.wrap), prev: this.$(ids.prev), next: this.$(ids.next), label: this.$(ids.label) },
      {
        scale,
        onOpen: () => this.onOpen(),
        onShow: (n, render) => this.onShow(n, render),
        onError: (e) => this.fail(e),
      },
    );
    makeDraggableBox(root, ids.box, ids.handle, ids.canvas, this.box, () => this.applyBox(), {
      minW: rules.min.w,
      minH: rules.min.h,
    });
  }

  $(selector) {
    return qs(selector, this.root);
  }

  applyBox() {
    Object.assign(this.boxEl.style, boxStyle(this.box));
  }

  // A picture taken: the box keeps its place and takes the picture's aspect.
  takePicture(picture) {
    if (this.picture) URL.revokeObjectURL(this.picture.url);
    this.picture = picture;
    this.img.src = picture.url;
    this.box.w = this.rules.width;
    this.box.h = boxHeightFor(this.rules.width, picture.shown);
    this.applyBox();
  }

  onOpen() {
    this.#placed = new Set();
    this.placer.classList.remove('off');
  }

  onShow(n, render) {
    const first = !this.#placed.has(n);
    if (first) {
      this.#placed.add(n);
      Object.assign(this.box, this.rules.firstView(this.box, render.cw, render.ch));
    }
    if (this.picture) {
      this.boxEl.classList.remove('off');
      this.applyBox();
      // Where the box starts may lie below the fold of a tall page.
      if (first) this.boxEl.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    }
    // A page past the canvas limits is shown at the largest scale that fits.
    if (render.lowered) this.note(loweredNote([n]).trim());
  }

  // The embedding as it stands now, for `embedPlacement`.
  placementRun() {
    const { doc, current, count, renders } = this.stage;
    return {
      bytes: doc.bytes,
      pdf: doc.pdf,
      picture: this.picture,
      box: { ...this.box },
      reference: renders.get(current)?.viewport,
      pages: targetPages(this.applyTo.value, current, count),
      scale: this.scale,
    };
  }
}

const SIGN_TEMPLATE = `
    <h2>Sign PDF</h2>
    <p class="tsub">Draw your signature or upload an image. Then open your PDF and drag it exactly where you want.</p>
    <p><b>Step 1 — Create your signature:</b></p>
    <div class="sig-tabs">
      <button type="button" class="sig-tab active" id="st-draw">✍️ Draw</button>
      <button type="button" class="sig-tab" id="st-img">🖼 Upload Image</button>
    </div>
    <div id="sp-draw">
      <canvas id="sig-draw-canvas" width="${PAD_WIDTH}" height="${PAD_HEIGHT}"></canvas>
      <div class="sig-actions">
        <button type="button" class="sbtn" id="sig-clear">🗑 Clear</button>
        <label>Color <input type="color" id="sig-color" value="#000080"></label>
        <label>Thickness <input type="range" id="sig-thick" class="sig-thick" min="1" max="10" value="3"></label>
        <button type="button" class="abtn" id="sig-use-draw">Use this signature →</button>
      </div>
    </div>
    <div id="sp-img" class="off">
      <div id="sig-img-dz"></div>
      <p class="sig-tip">Tip: PNG with a transparent background blends in cleanly.</p>
    </div>
    <div id="sig-step2" class="off">
      <hr class="sig-rule">
      <p><b>Step 2 — Upload your PDF and drag the signature to position it:</b></p>
      <div id="sig-pdf-dz"></div>
      <div id="sig-placer" class="off">
        <div class="sig-nav-bar">
          <button type="button" class="sbtn" id="sprev">← Prev</button>
          <span id="splbl"></span>
          <button type="button" class="sbtn" id="snext">Next →</button>
          <label>Apply to
            <select id="sig-apply">
              <option value="current" selected>This page only</option>
              <option value="all">All pages</option>
              <option value="first">First page</option>
              <option value="last">Last page</option>
            </select>
          </label>
        </div>
        <p class="sig-help">🖱 <b>Drag</b> the signature to move it&nbsp;|&nbsp;Drag the <span class="sig-chip">■</span> corner to resize</p>
        <div class="sig-place-scroll">
          <div id="sig-place-inner" class="sig-place-inner">
            <canvas id="sig-page-canvas"></canvas>
            <div id="sig-drag" class="sig-drag off">
              <img id="sig-drag-img" alt="">
              <div id="sig-resize" class="sig-resize" title="Drag to resize"></div>
            </div>
          </div>
        </div>
        <div class="stage-actions">
          <button type="button" class="abtn" id="sig-save">✅ Embed Signature &amp; Download PDF</button>
          <button type="button" class="sbtn" id="sig-reset">Reset position</button>
        </div>
      </div>
    </div>
    <div id="sig-st" class="st"></div>`;

// The drawing pad of sign's first step: one pointer draws at a time, in the
// colour and thickness the fields say when it moves.
class SignaturePad {
  #stroke = null; // the pointer drawing now

  constructor(canvas, color, thickness) {
    this.canvas = canvas;
    this.color = color;
    this.thickness = thickness;
    this.ctx = canvas.getContext('2d');
    this.ctx.lineCap = 'round';
    this.ctx.lineJoin = 'round';
    canvas.addEventListener('pointerdown', (e) => this.onPointerDown(e));
    canvas.addEventListener('pointermove', (e) => this.onPointerMove(e));
    for (const type of ['pointerup', 'pointerleave', 'pointercancel']) canvas.addEventListener(type, (e) => this.onPointerEnd(e));
  }

  onPointerDown(e) {
    if (e.button !== 0 || this.#stroke !== null) return;
    e.preventDefault();
    this.#stroke = e.pointerId;
    const p = pointerToCanvas(e, this.canvas);
    this.ctx.beginPath();
    this.ctx.moveTo(p.x, p.y);
  }

  onPointerMove(e) {
    if (e.pointerId !== this.#stroke) return;
    e.preventDefault();
    const p = pointerToCanvas(e, this.canvas);
    this.ctx.strokeStyle = this.color.value;
    this.ctx.lineWidth = Number(this.thickness.value);
    this.ctx.lineTo(p.x, p.y);
    this.ctx.stroke();
  }

  onPointerEnd(e) {
    if (e.pointerId === this.#stroke) this.#stroke = null;
  }

  clear() {
    this.ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
  }

  hasInk() {
    return hasInk(this.ctx.getImageData(0, 0, this.canvas.width, this.canvas.height).data);
  }

  async picture() {
    const blob = await new Promise((r) => this.canvas.toBlob(r, 'image/png'));
    return pictureFromBytes(new Uint8Array(await blob.arrayBuffer()), 'The drawing');
  }
}

class SignTool extends PlacementTool {
  constructor(root) {
    super(root, SIGN_TEMPLATE, PLACEMENT.sign, SIGN_SCALE, {
      box: '#sig-drag',
      img: '#sig-drag-img',
      handle: '#sig-resize',
      canvas: '#sig-page-canvas',
      wrap: '#sig-place-inner',
      placer: '#sig-placer',
      prev: '#sprev',
      next: '#snext',
      label: '#splbl',
      applyTo: '#sig-apply',
      save: '#sig-save',
    });
    this.status = this.$('#sig-st');
    this.step2 = this.$('#sig-step2');
    this.pdfZone = this.$('#sig-pdf-dz');
    this.pad = new SignaturePad(this.$('#sig-draw-canvas'), this.$('#sig-color'), this.$('#sig-thick'));
    this.bindTabs();
    this.$('#sig-clear').addEventListener('click', () => this.pad.clear());
    this.$('#sig-use-draw').addEventListener('click', () => this.useDrawing());
    this.$('#sig-img-dz').appendChild(
      makeDropZone({ accept: 'image/png,image/jpeg', onFiles: (files) => this.usePictureFile(files[0]) }),
    );
    this.$('#sig-reset').addEventListener('click', () => this.resetBox());
    this.saveBtn.addEventListener('click', () => this.save());
  }

  bindTabs() {
    const tabs = { draw: [this.$('#st-draw'), this.$('#sp-draw')], img: [this.$('#st-img'), this.$('#sp-img')] };
    for (const [key, [tab]] of Object.entries(tabs)) {
      tab.addEventListener('click', () => {
        for (const [k, [t, panel]] of Object.entries(tabs)) {
          t.classList.toggle('active', k === key);
          panel.classList.toggle('off', k !== key);
        }
      });
    }
  }

  fail(e) {
    showError(this.status, e);
  }

  async useDrawing() {
    // An empty pad would place an invisible picture and report success.
    if (!this.pad.hasInk()) {
      setStatus(this.status, PAD_EMPTY, 'er');
      return;
    }
    this.choose(await this.pad.picture());
  }

  async usePictureFile(file) {
    try {
      this.choose(await readPicture(file));
    } catch (e) {
      setStatus(this.status, failureText(e), 'er');
    }
  }

  // A signature taken opens step 2, whose PDF zone exists from then on.
  choose(picture) {
    setStatus(this.status, '');
    this.step2.classList.remove('off');
    setTimeout(() => this.step2.scrollIntoView({ behavior: 'smooth', block: 'start' }), 50);
    if (!this.pdfZone.firstChild) {
      this.pdfZone.appendChild(makeDropZone({ accept: 'application/pdf', onFiles: (files) => this.loadPdf(files[0]) }));
    }
    this.takePicture(picture);
  }

  async loadPdf(file) {
    if (!file) return;
    setStatus(this.status, 'Loading PDF...');
    try {
      if ((await this.stage.open(file)) && !this.stage.render?.lowered) setStatus(this.status, '');
    } catch (e) {
      this.fail(e);
    }
  }

  onOpen() {
    super.onOpen();
    this.img.src = this.picture.url;
  }

  note(text) {
    setStatus(this.status, text);
  }

  resetBox() {
    const { canvas } = this.stage;
    this.box.x = canvas.width / 2 - this.box.w / 2;
    this.box.y = canvas.height - this.box.h - 40;
    this.applyBox();
  }

  async save() {
    if (!this.picture) return setStatus(this.status, NO_SIGNATURE, 'er');
    if (!this.stage.doc) return setStatus(this.status, NO_PDF, 'er');
    const run = this.placementRun();
    await runAction(this.saveBtn, 'Embedding...', this.status, async () => {
      const { doc: out, count: k } = await embedPlacement(run);
      const bytes = await savePdfBytes(out);
      downloadBlob(new Blob([bytes], { type: 'application/pdf' }), SIGN_NAME);
      return signedText(k);
    });
  }
}

export function renderSign(root) {
  new SignTool(root);
}

const INSERT_TEMPLATE = `
    <h2>🖼️ Insert Image</h2>
    <p class="sub">Place a logo, photo or image anywhere on your PDF page.</p>
    <div class="ins-cols">
      <div><p><b>1 — Choose image</b></p><div id="idz"></div></div>
      <div><p><b>2 — Upload PDF</b></p><div id="pdz"></div></div>
    </div>
    <div id="placer" class="off">
      <div class="navrow">
        <button type="button" class="sbtn" id="pprev">← Prev</button>
        <span id="plbl" class="lbl"></span>
        <button type="button" class="sbtn" id="pnext">Next →</button>
        <label>Apply to
          <select id="apl">
            <option value="cur" selected>This page</option>
            <option value="all">All pages</option>
            <option value="first">First page</option>
            <option value="last">Last page</option>
          </select>
        </label>
        <button type="button" class="abtn" id="save">✅ Embed &amp; Download</button>
      </div>
      <p class="ins-hint">🖱 Drag image to move · Blue corner to resize</p>
      <div class="scroll">
        <div id="pgw" class="pgwrap">
          <canvas id="bgcv"></canvas>
          <div id="dbox" class="dragbox off">
            <img id="dimg" alt="">
            <div id="rsz" class="rsz"></div>
          </div>
        </div>
      </div>
    </div>
    <div id="ok" class="ok"></div>
    <div id="er" class="er"></div>`;

class InsertImageTool extends PlacementTool {
  constructor(root) {
    super(root, INSERT_TEMPLATE, PLACEMENT.insertimg, INSERT_SCALE, {
      box: '#dbox',
      img: '#dimg',
      handle: '#rsz',
      canvas: '#bgcv',
      wrap: '#pgw',
      placer: '#placer',
      prev: '#pprev',
      next: '#pnext',
      label: '#plbl',
      applyTo: '#apl',
      save: '#save',
    });
    this.okBox = this.$('#ok');
    this.erBox = this.$('#er');
    this.boxes = { ok: this.okBox, er: this.erBox };
    this.$('#idz').appendChild(
      makeDropZone({ accept: 'image/png,image/jpeg', caption: 'drag & drop', onFiles: (files) => this.usePictureFile(files[0]) }),
    );
    this.$('#pdz').appendChild(makeDropZone({ accept: '.pdf', caption: 'drag & drop', onFiles: (files) => this.loadPdf(files[0]) }));
    this.saveBtn.addEventListener('click', () => this.save());
  }

  fail(e) {
    showBoxMessage(this.boxes, `Error: ${failureText(e)}`, 'er');
  }

  async usePictureFile(file) {
    let picture;
    try {
      picture = await readPicture(file);
    } catch (e) {
      showBoxMessage(this.boxes, failureText(e), 'er');
      return;
    }
    this.boxEl.classList.remove('off');
    this.takePicture(picture);
  }

  async loadPdf(file) {
    showBoxMessage(this.boxes, 'Loading...', 'ok');
    try {
      await this.stage.open(file);
    } catch (e) {
      this.fail(e);
    }
  }

  onOpen() {
    super.onOpen();
    hideMessage(this.okBox);
  }

  note(text) {
    showBoxMessage(this.boxes, text, 'ok');
  }

  async save() {
    if (!this.picture || !this.stage.doc) return showBoxMessage(this.boxes, INSERT_MISSING, 'er');
    const run = this.placementRun();
    if (!run.reference) return;
    try {
      await withBusyButton(this.saveBtn, 'Embedding...', async () => {
        const { doc: out } = await embedPlacement(run);
        await savePdfAndDownload(out, INSERT_NAME);
      });
      showBoxMessage(this.boxes, '✅ Done! PDF downloaded.', 'ok');
    } catch (e) {
      this.fail(e);
    }
  }
}

export function renderInsertimg(root) {
  new InsertImageTool(root);
}

export const PLACEMENT_RENDERERS = [
  { id: 'sign', render: renderSign },
  { id: 'insertimg', render: renderInsertimg },
];

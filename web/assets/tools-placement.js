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
  showMessage,
  hideMessage,
  failureText,
  withBusyButton,
  pointerToCanvas,
  cachedPreview,
  setPageNav,
  makeDraggableBox,
  savePdfAndDownload,
  loadPdfLibDocument,
  ensurePages,
  openWritableDocument,
  NO_PAGES_SENTENCE,
  imageKind,
  imageSize,
  jpegOrientation,
  orientedSize,
  drawUprightImage,
  savePdfBytes,
  canvasHoldsPage,
  previewTooLarge,
} from './kit.js';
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

function applyBox(el, box) {
  Object.assign(el.style, boxStyle(box));
}

// A chosen picture file as the tools keep it: its bytes and kind, its EXIF
// orientation and its size as displayed, and an address to show it. Anything
// but a sound PNG or JPEG is refused here, before the user places it.
async function readPicture(file) {
  const bytes = new Uint8Array(await readFileBytes(file));
  return pictureFromBytes(bytes);
}

async function pictureFromBytes(bytes) {
  const kind = imageKind(bytes);
  const refusal = pictureRefusal(kind);
  if (refusal) throw new Error(refusal);
  const size = imageSize(bytes);
  if (!size || !size.width || !size.height) throw new Error(UNREADABLE_PICTURE);
  const orientation = kind === 'jpeg' ? jpegOrientation(bytes) : 1;
  const url = URL.createObjectURL(new Blob([bytes], { type: `image/${kind}` }));
  try {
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
async function embedPicture({ bytes, pdf, picture, box, reference, pages, scale }) {
  const doc = await loadPdfLibDocument(bytes);
  ensurePages(doc, NO_PAGES_SENTENCE);
  const image = picture.kind === 'png' ? await doc.embedPng(picture.bytes) : await doc.embedJpg(picture.bytes);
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

// Draws a page into a canvas the tool keeps; a view that starts while the
// last one still draws cancels it (a canvas takes one render at a time).
function pageDrawer(canvas) {
  let task = null;
  return async (page, viewport) => {
    if (task) {
      task.cancel();
      await task.promise.catch(() => {});
    }
    canvas.width = viewport.width;
    canvas.height = viewport.height;
    const mine = page.render({ canvasContext: canvas.getContext('2d'), viewport });
    task = mine;
    try {
      await mine.promise;
    } catch (e) {
      if (e?.name !== 'RenderingCancelledException') throw e;
    } finally {
      if (task === mine) task = null;
    }
  };
}

export function renderSign(root) {
  root.innerHTML = `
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
        <label>Thickness <input type="range" id="sig-thick" min="1" max="10" value="3" style="width:80px"></label>
        <button type="button" class="abtn" id="sig-use-draw">Use this signature →</button>
      </div>
    </div>
    <div id="sp-img" style="display:none">
      <div id="sig-img-dz"></div>
      <p class="sig-tip">Tip: PNG with a transparent background blends in cleanly.</p>
    </div>
    <div id="sig-step2" style="display:none">
      <hr class="sig-rule">
      <p><b>Step 2 — Upload your PDF and drag the signature to position it:</b></p>
      <div id="sig-pdf-dz"></div>
      <div id="sig-placer" style="display:none">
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
            <div id="sig-drag" class="sig-drag" style="display:none">
              <img id="sig-drag-img" alt="">
              <div id="sig-resize" class="sig-resize" title="Drag to resize"></div>
            </div>
          </div>
        </div>
        <button type="button" class="abtn" id="sig-save">✅ Embed Signature &amp; Download PDF</button>
        <button type="button" class="sbtn" id="sig-reset">Reset position</button>
      </div>
    </div>
    <div id="sig-st" class="st"></div>`;

  const $ = (sel) => qs(sel, root);
  const pad = $('#sig-draw-canvas');
  const padCtx = pad.getContext('2d');
  const status = $('#sig-st');
  const step2 = $('#sig-step2');
  const placer = $('#sig-placer');
  const pageCanvas = $('#sig-page-canvas');
  const inner = $('#sig-place-inner');
  const dragEl = $('#sig-drag');
  const dragImg = $('#sig-drag-img');
  const prev = $('#sprev');
  const next = $('#snext');
  const label = $('#splbl');
  const saveBtn = $('#sig-save');
  const rules = PLACEMENT.sign;
  const box = { ...rules.box };
  const drawPage = pageDrawer(pageCanvas);

  let signature = null;
  let doc = null; // { bytes, pdf }
  let count = 0;
  let current = 1;
  let viewports = new Map(); // page -> viewport of its first view
  let placed = new Set();
  let viewSeq = 0;
  let loadSeq = 0;

  const apply = () => applyBox(dragEl, box);

  // ---- step 1: the pad and the upload ----
  const tabs = { draw: [$('#st-draw'), $('#sp-draw')], img: [$('#st-img'), $('#sp-img')] };
  for (const [key, [tab]] of Object.entries(tabs)) {
    tab.addEventListener('click', () => {
      for (const [k, [t, panel]] of Object.entries(tabs)) {
        t.classList.toggle('active', k === key);
        panel.style.display = k === key ? '' : 'none';
      }
    });
  }

  padCtx.lineCap = 'round';
  padCtx.lineJoin = 'round';
  let stroke = null; // the pointer drawing now
  pad.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || stroke !== null) return;
    e.preventDefault();
    stroke = e.pointerId;
    const p = pointerToCanvas(e, pad);
    padCtx.beginPath();
    padCtx.moveTo(p.x, p.y);
  });
  pad.addEventListener('pointermove', (e) => {
    if (e.pointerId !== stroke) return;
    e.preventDefault();
    const p = pointerToCanvas(e, pad);
    padCtx.strokeStyle = $('#sig-color').value;
    padCtx.lineWidth = Number($('#sig-thick').value);
    padCtx.lineTo(p.x, p.y);
    padCtx.stroke();
  });
  for (const type of ['pointerup', 'pointerleave', 'pointercancel']) {
    pad.addEventListener(type, (e) => {
      if (e.pointerId === stroke) stroke = null;
    });
  }
  $('#sig-clear').addEventListener('click', () => padCtx.clearRect(0, 0, pad.width, pad.height));

  $('#sig-use-draw').addEventListener('click', async () => {
    // An empty pad would place an invisible picture and report success.
    if (!hasInk(padCtx.getImageData(0, 0, pad.width, pad.height).data)) {
      setStatus(status, PAD_EMPTY, 'er');
      return;
    }
    const blob = await new Promise((r) => pad.toBlob(r, 'image/png'));
    choose(await pictureFromBytes(new Uint8Array(await blob.arrayBuffer())));
  });

  $('#sig-img-dz').appendChild(
    makeDropZone({
      accept: 'image/png,image/jpeg',
      onFiles: async (files) => {
        try {
          choose(await readPicture(files[0]));
        } catch (e) {
          setStatus(status, failureText(e), 'er');
        }
      },
    }),
  );

  function choose(picture) {
    if (signature) URL.revokeObjectURL(signature.url);
    signature = picture;
    setStatus(status, '');
    dragImg.src = picture.url;
    step2.style.display = '';
    setTimeout(() => step2.scrollIntoView({ behavior: 'smooth', block: 'start' }), 50);
    if (!$('#sig-pdf-dz').firstChild) {
      $('#sig-pdf-dz').appendChild(makeDropZone({ accept: 'application/pdf', onFiles: (files) => loadPdf(files[0]) }));
    }
    box.w = rules.width;
    box.h = boxHeightFor(rules.width, picture.shown);
    apply();
  }

  // ---- step 2: the document and the box ----
  async function loadPdf(file) {
    if (!file) return;
    const seq = ++loadSeq;
    setStatus(status, 'Loading PDF...');
    try {
      const opened = await openWritableDocument(file);
      if (seq !== loadSeq) {
        opened.pdf.destroy();
        return;
      }
      // The document is taken only once it opened: a failed load leaves the
      // one on screen, and its bytes, as they were.
      doc?.pdf.destroy();
      doc = opened;
      count = doc.pdf.numPages;
      current = 1;
      viewports = new Map();
      placed = new Set();
      placer.style.display = '';
      dragImg.src = signature.url;
      await showPage(1);
      if (seq === loadSeq) setStatus(status, '');
    } catch (e) {
      if (seq === loadSeq) showError(status, e);
    }
  }

  async function showPage(n) {
    const seq = ++viewSeq;
    current = n;
    const page = await doc.pdf.getPage(n);
    if (seq !== viewSeq) return;
    const viewport = page.getViewport({ scale: SIGN_SCALE });
    const drawing = drawPage(page, viewport);
    if (!viewports.has(n)) viewports.set(n, viewport);
    inner.style.width = `${viewport.width}px`;
    inner.style.height = `${viewport.height}px`;
    if (!placed.has(n)) {
      placed.add(n);
      Object.assign(box, rules.firstView(box, viewport.width, viewport.height));
    }
    dragEl.style.display = '';
    apply();
    setPageNav(prev, next, label, n, count);
    await drawing;
    if (seq === viewSeq && !canvasHoldsPage(pageCanvas)) throw new Error(previewTooLarge(n));
  }

  const showOrReport = (n) => showPage(n).catch((e) => showError(status, e));
  prev.addEventListener('click', () => current > 1 && showOrReport(current - 1));
  next.addEventListener('click', () => current < count && showOrReport(current + 1));
  $('#sig-reset').addEventListener('click', () => {
    box.x = pageCanvas.width / 2 - box.w / 2;
    box.y = pageCanvas.height - box.h - 40;
    apply();
  });
  makeDraggableBox(root, '#sig-drag', '#sig-resize', '#sig-page-canvas', box, apply, { minW: rules.min.w, minH: rules.min.h });

  saveBtn.addEventListener('click', async () => {
    if (!signature) return setStatus(status, NO_SIGNATURE, 'er');
    if (!doc) return setStatus(status, NO_PDF, 'er');
    const run = {
      bytes: doc.bytes,
      pdf: doc.pdf,
      picture: signature,
      box: { ...box },
      reference: viewports.get(current),
      pages: targetPages($('#sig-apply').value, current, count),
      scale: SIGN_SCALE,
    };
    await runAction(saveBtn, 'Embedding...', status, async () => {
      const { doc: out, count: k } = await embedPicture(run);
      const bytes = await savePdfBytes(out);
      downloadBlob(new Blob([bytes], { type: 'application/pdf' }), SIGN_NAME);
      return signedText(k);
    });
  });
}

export function renderInsertimg(root) {
  root.innerHTML = `
    <h2>🖼️ Insert Image</h2>
    <p class="sub">Place a logo, photo or image anywhere on your PDF page.</p>
    <div class="ins-cols">
      <div><p><b>1 — Choose image</b></p><div id="idz"></div></div>
      <div><p><b>2 — Upload PDF</b></p><div id="pdz"></div></div>
    </div>
    <div id="placer" style="display:none">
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
          <div id="dbox" class="dragbox" style="display:none">
            <img id="dimg" alt="">
            <div id="rsz" class="rsz"></div>
          </div>
        </div>
      </div>
    </div>
    <div id="ok" class="ok"></div>
    <div id="er" class="er"></div>`;

  const $ = (sel) => qs(sel, root);
  const okBox = $('#ok');
  const erBox = $('#er');
  const placer = $('#placer');
  const canvas = $('#bgcv');
  const wrap = $('#pgw');
  const dbox = $('#dbox');
  const dimg = $('#dimg');
  const prev = $('#pprev');
  const next = $('#pnext');
  const label = $('#plbl');
  const saveBtn = $('#save');
  const rules = PLACEMENT.insertimg;
  const box = { ...rules.box };

  let picture = null;
  let doc = null; // { bytes, pdf }
  let count = 0;
  let current = 1;
  let renders = new Map(); // page -> PageRender
  let placed = new Set();
  let viewSeq = 0;
  let loadSeq = 0;

  const apply = () => applyBox(dbox, box);
  const fail = (e) => showMessage(erBox, `Error: ${failureText(e)}`, 'er');

  $('#idz').appendChild(
    makeDropZone({
      accept: 'image/png,image/jpeg',
      caption: 'drag & drop',
      onFiles: async (files) => {
        try {
          const chosen = await readPicture(files[0]);
          if (picture) URL.revokeObjectURL(picture.url);
          picture = chosen;
        } catch (e) {
          showMessage(erBox, failureText(e), 'er');
          return;
        }
        dimg.src = picture.url;
        dbox.style.display = '';
        box.w = rules.width;
        box.h = boxHeightFor(rules.width, picture.shown);
        apply();
      },
    }),
  );

  $('#pdz').appendChild(
    makeDropZone({
      accept: '.pdf',
      caption: 'drag & drop',
      onFiles: async (files) => {
        const file = files[0];
        const seq = ++loadSeq;
        showMessage(okBox, 'Loading...', 'ok');
        try {
          const opened = await openWritableDocument(file);
          if (seq !== loadSeq) {
            opened.pdf.destroy();
            return;
          }
          doc?.pdf.destroy();
          doc = opened;
          count = doc.pdf.numPages;
          current = 1;
          renders = new Map();
          placed = new Set();
          placer.style.display = '';
          hideMessage(okBox);
          await showPage(1);
        } catch (e) {
          if (seq === loadSeq) fail(e);
        }
      },
    }),
  );

  async function showPage(n) {
    const seq = ++viewSeq;
    const pdf = doc.pdf;
    const render = await cachedPreview(renders, pdf, n, INSERT_SCALE, () => pdf === doc?.pdf);
    if (!render || seq !== viewSeq) return;
    // Taken only once it can be shown: a page that fails leaves the one on screen current.
    current = n;
    canvas.width = render.cw;
    canvas.height = render.ch;
    wrap.style.width = `${render.cw}px`;
    wrap.style.height = `${render.ch}px`;
    canvas.getContext('2d').drawImage(render.cv, 0, 0);
    if (!placed.has(n)) {
      placed.add(n);
      Object.assign(box, rules.firstView(box, render.cw, render.ch));
    }
    if (picture) {
      dbox.style.display = '';
      apply();
    }
    setPageNav(prev, next, label, n, count);
  }

  const showOrReport = (n) => showPage(n).catch(fail);
  prev.addEventListener('click', () => current > 1 && showOrReport(current - 1));
  next.addEventListener('click', () => current < count && showOrReport(current + 1));
  makeDraggableBox(root, '#dbox', '#rsz', '#bgcv', box, apply);

  saveBtn.addEventListener('click', async () => {
    if (!picture || !doc) return showMessage(erBox, INSERT_MISSING, 'er');
    const render = renders.get(current);
    if (!render) return;
    const run = {
      bytes: doc.bytes,
      pdf: doc.pdf,
      picture,
      box: { ...box },
      reference: render.viewport,
      pages: targetPages($('#apl').value, current, count),
      scale: INSERT_SCALE,
    };
    try {
      await withBusyButton(saveBtn, 'Embedding...', async () => {
        const { doc: out } = await embedPicture(run);
        await savePdfAndDownload(out, INSERT_NAME);
      });
      showMessage(okBox, '✅ Done! PDF downloaded.', 'ok');
    } catch (e) {
      fail(e);
    }
  });
}

export const PLACEMENT_RENDERERS = [
  { id: 'sign', render: renderSign },
  { id: 'insertimg', render: renderInsertimg },
];

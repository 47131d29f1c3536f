// Annotate: freehand, text boxes, highlights, rectangles, ellipses, lines and
// arrows over a page preview. Marks live per page in preview pixels; saving
// draws each marked page's marks as one transparent PNG laid over the page
// as it is shown (turned and cropped pages included).
import {
  qs,
  makeDropZone,
  showBoxMessage,
  hideMessage,
  errorMessage,
  withBusyButton,
  pointerToCanvas,
  cachedPreview,
  loweredNote,
  setPageNav,
  savePdfAndDownload,
  loadPdfLibDocument,
  ensurePages,
  openWritableDocument,
  drawUprightImage,
  escapeHtml,
  NO_PAGES_SENTENCE,
} from './kit.js';
import { placePicture } from './page-placement.js';
import {
  ANNOTATE_HINTS,
  ANNOTATE_NAME,
  ANNOTATE_SCALE,
  ANNOTATE_TOOLS,
  DEFAULT_TEXT_SIZE,
  FONTS,
  LINE_HEIGHT,
  NO_ANNOTATIONS,
  SAVED_TEXT,
  boxText,
  darkestColor,
  drawMark,
  nearestEntry,
  sampleRegion,
  shapeMark,
  textEntries,
  textFont,
  textSize,
} from './tools-annotate-logic.js';

// Editable as plain text where the engine offers it: pasted or dropped
// markup never enters the page.
const EDITABLE = (() => {
  try {
    const probe = document.createElement('div');
    probe.contentEditable = 'plaintext-only';
    return probe.contentEditable === 'plaintext-only' ? 'plaintext-only' : 'true';
  } catch {
    return 'true';
  }
})();

// Inserts text at the caret inside `body` as plain text.
function insertPlainText(body, text) {
  if (!text) return;
  if (document.execCommand && document.execCommand('insertText', false, text)) return;
  const sel = window.getSelection();
  if (!sel || !sel.rangeCount || !body.contains(sel.anchorNode)) {
    body.append(text);
  } else {
    const range = sel.getRangeAt(0);
    range.deleteContents();
    const node = document.createTextNode(text);
    range.insertNode(node);
    range.setStartAfter(node);
    range.collapse(true);
    sel.removeAllRanges();
    sel.addRange(range);
  }
  body.dispatchEvent(new Event('input', { bubbles: true }));
}

const canvasBytes = (canvas) =>
  new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      // A canvas past the browser's limits gives no picture at all.
      if (!blob) reject(new Error('This page is too large to save its marks.'));
      else blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), reject);
    }, 'image/png');
  });

export function renderAnnotate(root) {
  const toolButtons = ANNOTATE_TOOLS.map(
    ([t, caption]) => `<button type="button" class="atbtn${t === 'draw' ? ' on' : ''}" data-t="${t}">${caption}</button>`,
  ).join('');
  const fontOptions = FONTS.map(([v, caption]) => `<option value="${escapeHtml(v)}">${escapeHtml(caption)}</option>`).join('');
  root.innerHTML = `
    <h2>🖊️ Annotate PDF</h2>
    <p class="sub">Draw, highlight, add text, shapes and arrows on any page.</p>
    <div id="dz"></div>
    <div id="main" style="display:none">
      <div class="abar">
        ${toolButtons}
        <span class="sep"></span>
        <label class="alb">Color <input type="color" id="acol" value="#111111"></label>
        <label class="alb" id="szlbl">Size <input type="range" id="asz" min="1" max="25" value="3"></label>
        <span id="txtctl" style="display:none">
          <label class="alb">Font <select id="afont">${fontOptions}</select></label>
          <label class="alb">Text size <input type="number" id="afs" min="6" max="300" value="${DEFAULT_TEXT_SIZE}" style="width:58px"></label>
          <button type="button" class="sbtn" id="abold" style="font-weight:700">B</button>
          <button type="button" class="sbtn" id="aital" style="font-style:italic">I</button>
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

  const $ = (sel) => qs(sel, root);
  const okBox = $('#ok');
  const erBox = $('#er');
  const main = $('#main');
  const bgcv = $('#bgcv');
  const ovcv = $('#ovcv');
  const ov = ovcv.getContext('2d');
  const pgw = $('#pgw');
  const hint = $('#hint');
  const acol = $('#acol');
  const asz = $('#asz');
  const afont = $('#afont');
  const afs = $('#afs');
  const bold = $('#abold');
  const ital = $('#aital');
  const amatch = $('#amatch');
  const prev = $('#pprev');
  const next = $('#pnext');
  const label = $('#plbl');
  const saveBtn = $('#save');

  let doc = null; // { bytes, pdf }
  let count = 0;
  let current = 1;
  let renders = new Map(); // page -> PageRender
  let marks = new Map(); // page -> [AnnotationMark]
  let TX = new Map(); // page -> [text entry]
  let tool = 'draw';
  let stroke = null; // { id, p, pts }
  let cur = null; // { el, mark }
  let viewSeq = 0;
  let loadSeq = 0;

  const messages = { ok: okBox, er: erBox };
  const fail = (e) => showBoxMessage(messages, `Error: ${errorMessage(e)}`, 'er');
  const pageMarks = () => marks.get(current) || [];

  function scale() {
    const r = ovcv.getBoundingClientRect();
    return ovcv.isConnected && r.width > 0 ? ovcv.width / r.width : 1;
  }

  function sampleColor(entry) {
    try {
      const region = sampleRegion(entry, bgcv.width, bgcv.height);
      if (!region) return null;
      return darkestColor(bgcv.getContext('2d').getImageData(region.x, region.y, region.w, region.h).data);
    } catch {
      return null;
    }
  }

  function detect(x, y) {
    const entry = nearestEntry(TX.get(current) || [], x, y);
    if (!entry) return null;
    return { font: entry.font, fs: entry.fs, bold: entry.bold, italic: entry.italic, col: sampleColor(entry) };
  }

  async function ensureText(n) {
    if (TX.has(n)) return;
    const pdf = doc.pdf;
    let entries = [];
    try {
      const page = await pdf.getPage(n);
      const viewport = page.getViewport({ scale: ANNOTATE_SCALE });
      entries = textEntries(await page.getTextContent(), viewport.transform, ANNOTATE_SCALE);
    } catch {
      entries = [];
    }
    if (pdf === doc?.pdf) TX.set(n, entries);
  }

  const setBtn = (btn, on) => btn.classList.toggle('on', !!on);

  function styleBox(el, m, f) {
    el.style.left = `${m.x / f}px`;
    el.style.top = `${m.y / f}px`;
    const body = el.firstChild;
    body.style.font = textFont(m, m.fs / f);
    body.style.lineHeight = String(LINE_HEIGHT);
    body.style.color = m.col;
  }

  function syncUI(m) {
    afont.value = m.font;
    afs.value = String(Math.round(m.fs));
    if (m.col) acol.value = m.col;
    setBtn(bold, m.bold);
    setBtn(ital, m.italic);
  }

  function upd() {
    if (!cur || !cur.el.isConnected) return;
    const m = cur.mark;
    m.col = acol.value;
    m.font = afont.value;
    m.fs = textSize(afs.value, m.fs);
    m.bold = bold.classList.contains('on');
    m.italic = ital.classList.contains('on');
    styleBox(cur.el, m, scale());
  }

  function removeMark(m) {
    const list = marks.get(current);
    const i = list ? list.indexOf(m) : -1;
    if (i >= 0) list.splice(i, 1);
  }

  function mkbox(m, f) {
    const el = document.createElement('div');
    el.className = 'atxt';
    const body = document.createElement('div');
    body.className = 'atxt-c';
    // From the mark's text, never from markup.
    body.textContent = m.txt;
    const handle = document.createElement('div');
    handle.className = 'atxt-h';
    handle.contentEditable = 'false';
    handle.textContent = '✥ drag';
    el.append(body, handle);
    styleBox(el, m, f);

    const take = () => {
      m.txt = boxText(body.innerText);
    };
    body.addEventListener('focus', () => {
      cur = { el, mark: m };
    });
    body.addEventListener('input', take);
    body.addEventListener('blur', () => {
      take();
      if (m.txt.trim()) return;
      removeMark(m);
      if (cur && cur.el === el) cur = null;
      el.remove();
    });
    const plain = (e, data) => {
      e.preventDefault();
      insertPlainText(body, data ? data.getData('text/plain') : '');
    };
    body.addEventListener('paste', (e) => plain(e, e.clipboardData));
    body.addEventListener('drop', (e) => plain(e, e.dataTransfer));

    let hold = null;
    handle.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      e.stopPropagation();
      hold = { id: e.pointerId, x: e.clientX, y: e.clientY, left: parseFloat(el.style.left), top: parseFloat(el.style.top) };
      try {
        handle.setPointerCapture(e.pointerId);
      } catch {
        // A refused capture still leaves the move working over the handle.
      }
    });
    handle.addEventListener('pointermove', (e) => {
      if (!hold || e.pointerId !== hold.id) return;
      el.style.left = `${hold.left + e.clientX - hold.x}px`;
      el.style.top = `${hold.top + e.clientY - hold.y}px`;
    });
    const drop = (e) => {
      if (!hold || e.pointerId !== hold.id) return;
      hold = null;
      try {
        handle.releasePointerCapture(e.pointerId);
      } catch {
        // Already released.
      }
      const f = scale();
      m.x = parseFloat(el.style.left) * f;
      m.y = parseFloat(el.style.top) * f;
    };
    handle.addEventListener('pointerup', drop);
    handle.addEventListener('pointercancel', drop);
    return el;
  }

  function applyMode() {
    const on = tool === 'text';
    for (const el of pgw.querySelectorAll('.atxt')) {
      const body = el.querySelector('.atxt-c');
      el.style.pointerEvents = on ? 'auto' : 'none';
      body.contentEditable = on ? EDITABLE : 'false';
      body.style.outline = on ? '1px dashed #4d96ff' : 'none';
      body.style.background = on ? 'rgba(77,150,255,.06)' : 'transparent';
      el.querySelector('.atxt-h').style.display = on ? 'block' : 'none';
    }
  }

  function boxes() {
    for (const el of pgw.querySelectorAll('.atxt')) el.remove();
    cur = null;
    const f = scale();
    for (const m of pageMarks()) if (m.type === 'text') pgw.appendChild(mkbox(m, f));
    applyMode();
  }

  function redrawOverlay(preview) {
    ov.clearRect(0, 0, ovcv.width, ovcv.height);
    for (const m of pageMarks()) if (m.type !== 'text') drawMark(ov, m);
    if (preview) drawMark(ov, preview);
  }

  async function showAnnotatePage(n) {
    const seq = ++viewSeq;
    const pdf = doc.pdf;
    const render = await cachedPreview(renders, pdf, n, ANNOTATE_SCALE, () => pdf === doc?.pdf, { lower: true });
    if (!render || seq !== viewSeq) return;
    // Taken only once it can be shown: until then marks go to the page on screen.
    current = n;
    stroke = null;
    for (const c of [bgcv, ovcv]) {
      c.width = render.cw;
      c.height = render.ch;
    }
    pgw.style.width = `${render.cw}px`;
    pgw.style.height = `${render.ch}px`;
    bgcv.getContext('2d').drawImage(render.cv, 0, 0);
    if (!marks.has(n)) marks.set(n, []);
    await ensureText(n);
    if (seq !== viewSeq) return;
    redrawOverlay();
    boxes();
    setPageNav(prev, next, label, n, count);
    if (render.lowered) showBoxMessage(messages, loweredNote([n]).trim(), 'ok');
  }

  const showOrReport = (n) => showAnnotatePage(n).catch(fail);

  $('#dz').appendChild(
    makeDropZone({
      accept: '.pdf',
      caption: 'drag & drop',
      onFiles: async (files) => {
        const seq = ++loadSeq;
        showBoxMessage(messages, 'Loading...', 'ok');
        try {
          const opened = await openWritableDocument(files[0]);
          if (seq !== loadSeq) {
            opened.pdf.destroy();
            return;
          }
          doc?.pdf.destroy();
          doc = opened;
          count = doc.pdf.numPages;
          current = 1;
          renders = new Map();
          marks = new Map();
          TX = new Map();
          cur = null;
          main.style.display = '';
          hideMessage(okBox);
          await showAnnotatePage(1);
        } catch (e) {
          if (seq === loadSeq) fail(e);
        }
      },
    }),
  );

  // ---- the bar ----
  for (const btn of root.querySelectorAll('.atbtn')) {
    btn.addEventListener('click', () => {
      tool = btn.dataset.t;
      for (const b of root.querySelectorAll('.atbtn')) b.classList.toggle('on', b === btn);
      hint.textContent = `💡 ${ANNOTATE_HINTS[tool]}`;
      ovcv.style.cursor = tool === 'text' ? 'text' : 'crosshair';
      $('#txtctl').style.display = tool === 'text' ? 'inline-flex' : 'none';
      $('#szlbl').style.display = tool === 'text' ? 'none' : '';
      applyMode();
    });
  }
  for (const btn of [bold, ital]) {
    // The focused text box keeps the focus (and so its place) while styled.
    btn.addEventListener('mousedown', (e) => e.preventDefault());
    btn.addEventListener('click', () => {
      btn.classList.toggle('on');
      upd();
    });
  }
  for (const field of [acol, afont, afs]) field.addEventListener('input', upd);

  function undoLast(all) {
    const list = marks.get(current);
    if (!list || !list.length) return;
    if (all) list.length = 0;
    else list.pop();
    redrawOverlay();
    boxes();
  }
  $('#undo').addEventListener('click', () => undoLast(false));
  $('#clr').addEventListener('click', () => undoLast(true));
  prev.addEventListener('click', () => current > 1 && showOrReport(current - 1));
  next.addEventListener('click', () => current < count && showOrReport(current + 1));

  // ---- drawing on the overlay (mouse, pen or finger) ----
  function placeText(p) {
    let font = afont.value;
    let fs = textSize(afs.value, DEFAULT_TEXT_SIZE);
    let col = acol.value;
    let b = bold.classList.contains('on');
    let it = ital.classList.contains('on');
    const found = amatch.checked ? detect(p.x, p.y) : null;
    if (found) {
      font = found.font;
      fs = Math.round(found.fs) || fs;
      col = found.col || col;
      b = found.bold;
      it = found.italic;
    }
    const m = { type: 'text', x: p.x, y: p.y, txt: '', col, font, fs, bold: b, italic: it };
    marks.get(current).push(m);
    const el = mkbox(m, scale());
    pgw.appendChild(el);
    applyMode();
    cur = { el, mark: m };
    syncUI(m);
    setTimeout(() => el.firstChild.focus(), 0);
  }

  const strokeMark = (q, release) => shapeMark(tool, stroke.p, q, stroke.pts, acol.value, Number(asz.value), { release });

  ovcv.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || stroke || !doc || !marks.has(current)) return;
    e.preventDefault();
    const p = pointerToCanvas(e, ovcv);
    if (tool === 'text') {
      placeText(p);
      return;
    }
    stroke = { id: e.pointerId, p, pts: [p] };
    try {
      ovcv.setPointerCapture(e.pointerId);
    } catch {
      // Moves outside the overlay are then missed; the stroke still ends on release.
    }
  });
  ovcv.addEventListener('pointermove', (e) => {
    if (!stroke || e.pointerId !== stroke.id) return;
    e.preventDefault();
    const q = pointerToCanvas(e, ovcv);
    stroke.pts.push(q);
    redrawOverlay(strokeMark(q, false));
  });
  ovcv.addEventListener('pointerup', (e) => {
    if (!stroke || e.pointerId !== stroke.id) return;
    const m = strokeMark(pointerToCanvas(e, ovcv), true);
    stroke = null;
    if (m) pageMarks().push(m);
    redrawOverlay();
  });
  ovcv.addEventListener('pointercancel', (e) => {
    if (!stroke || e.pointerId !== stroke.id) return;
    stroke = null;
    redrawOverlay();
  });

  // ---- saving ----
  saveBtn.addEventListener('click', async () => {
    if (document.activeElement?.classList?.contains('atxt-c')) document.activeElement.blur();
    const pages = [...marks.keys()].filter((n) => marks.get(n).length).sort((a, b) => a - b);
    if (!pages.length) return showBoxMessage(messages, NO_ANNOTATIONS, 'er');
    const bytes = doc.bytes;
    const plan = pages.map((n) => ({ n, render: renders.get(n), list: marks.get(n).map((m) => ({ ...m })) }));
    try {
      await withBusyButton(saveBtn, 'Saving...', async () => {
        const out = await loadPdfLibDocument(bytes);
        ensurePages(out, NO_PAGES_SENTENCE);
        const docPages = out.getPages();
        for (const { n, render, list } of plan) {
          if (n > docPages.length) continue;
          const sheet = document.createElement('canvas');
          sheet.width = render.cv.width;
          sheet.height = render.cv.height;
          const ctx = sheet.getContext('2d');
          for (const m of list) drawMark(ctx, m);
          const png = await out.embedPng(await canvasBytes(sheet));
          sheet.width = sheet.height = 0;
          // The picture covers the page as shown, pixel for pixel of the preview.
          const place = placePicture(render.viewport, { x: 0, y: 0, w: render.cv.width, h: render.cv.height });
          drawUprightImage(docPages[n - 1], png, place);
        }
        await savePdfAndDownload(out, ANNOTATE_NAME);
      });
      showBoxMessage(messages, SAVED_TEXT, 'ok');
    } catch (e) {
      fail(e);
    }
  });
}

export const ANNOTATE_RENDERERS = [{ id: 'annotate', render: renderAnnotate }];

// The edit tool as the user meets it: the screen around the page view, loading,
// page and zoom changes, inline editing of runs and added boxes, the format
// bar, undo and redo, the keys and the save. The records and the view are
// view.js's; the rules behind each command are commands.js's.

import { errorMessage, loadPdfLibDocument, readFileBytes, setStatus as setLine } from '../kit.js';
import {
  bindEditorView,
  placeBoxElement,
  placeRunElement,
  pushUndo,
  renderEditorPage,
  renderLayer,
  resetEditorView,
  styleBoxElement,
  viewLayers,
} from './view.js';
import {
  adoptDocument,
  clearSelection,
  editor,
  effectiveRun,
  pageState,
  pendingChangeCount,
  redoLast,
  runKey,
  selectedBoxes,
  selectedRuns,
  undoLast,
} from './records.js';
import { EDITOR_FONTS, hexToRgb, rgbToCss, rgbToHex, runCssFont, standardFontName } from './style.js';
import {
  NO_MAP_DIALOG,
  ZOOM_LEVELS,
  boxText,
  boxTextEntry,
  charSpacingFromField,
  deleteEntry,
  discardQuestion,
  duplicateEntry,
  formatBoxesEntry,
  formatRunsEntry,
  lineHeightFromField,
  missingGlyphsDialog,
  opacityFromField,
  openErrorText,
  pageIndexFromField,
  pendingLine,
  rotationFromField,
  runTextEntry,
  runTextPlan,
  singleLine,
  sizeEntries,
  sizeFromField,
  toggleBoxesEntry,
  unwritableDialog,
  zoomFromValue,
} from './commands.js';
import { SAVED_FILE_NAME, describeChars, saveEditedDocument, savedMessage, unwritableChars } from './save.js';

const SUBTITLE =
  'True text editing — the PDF\u2019s own text objects are rewritten in place; backgrounds, images and layout are never touched. Double-click text to edit live, select it to format.';

const fmtGroups = `
  <div class="grp">
    <select id="f-font" data-box-only>${EDITOR_FONTS.map((f) => `<option value="${f.key}">${f.label}</option>`).join('')}</select>
    <input type="number" id="f-size" min="4" max="300" title="Font size">
    <button type="button" id="f-dec" title="Decrease size">A−</button>
    <button type="button" id="f-inc" title="Increase size">A+</button>
  </div>
  <div class="grp">
    <button type="button" id="f-b" title="Bold" data-box-only><b>B</b></button>
    <button type="button" id="f-i" title="Italic" data-box-only><i>I</i></button>
    <button type="button" id="f-u" title="Underline" data-box-only><u>U</u></button>
    <button type="button" id="f-s" title="Strikeout" data-box-only><s>S</s></button>
  </div>
  <div class="grp">
    <label>Text</label><input type="color" id="f-color" title="Text colour">
    <label>HL</label><input type="color" id="f-hl" title="Highlight colour" data-box-only>
    <button type="button" id="f-hl-off" title="Remove highlight" data-box-only>\u20e0</button>
    <label>Op</label><input type="number" id="f-op" min="5" max="100" step="5" title="Opacity %" data-box-only>
  </div>
  <div class="grp">
    <label>Char</label><input type="number" id="f-cs" min="-2" max="20" step="0.5" title="Character spacing" data-box-only>
    <label>Line</label><input type="number" id="f-lh" min="0.7" max="3" step="0.05" title="Line spacing" data-box-only>
  </div>
  <div class="grp">
    <button type="button" id="f-al-left" title="Align left" data-box-only>⯇</button>
    <button type="button" id="f-al-center" title="Center" data-box-only>≡</button>
    <button type="button" id="f-al-right" title="Align right" data-box-only>⯈</button>
    <button type="button" id="f-al-justify" title="Justify" data-box-only>☰</button>
  </div>
  <div class="grp">
    <label>↻</label><input type="number" id="f-rot" min="0" max="359" title="Rotation" data-box-only>
  </div>
  <div class="grp">
    <button type="button" id="f-dup" title="Duplicate (Ctrl+D)">⧉</button>
    <button type="button" id="f-del" title="Delete (Del)">🗑</button>
  </div>`;

const SCREEN = `
  <h2>✏️ Edit PDF Text</h2>
  <p class="tsub">${SUBTITLE}</p>
  <div class="dz" id="dz" role="button" tabindex="0"><p>📄 Drop a PDF here or click to choose</p></div>
  <input type="file" id="file" accept="application/pdf" hidden>
  <div class="st" id="dzst" role="status"></div>
  <div id="ui" class="off">
    <div class="edit-head">
    <div class="edit-bar">
      <div class="edit-nav">
        <button type="button" id="prev" aria-label="Previous page">←</button>
        <input type="number" id="pgnum" min="1" value="1" aria-label="Page number">
        <span id="pg"></span>
        <button type="button" id="next" aria-label="Next page">→</button>
        <select id="zoom" aria-label="Zoom">${ZOOM_LEVELS.map(
          (z) => `<option value="${z}"${z === 100 ? ' selected' : ''}>${z}%</option>`,
        ).join('')}</select>
      </div>
      <div class="tools">
        <button type="button" class="sbtn" id="addbtn">➕ Add text</button>
        <button type="button" class="sbtn" id="undobtn" title="Ctrl+Z">↩ Undo</button>
        <button type="button" class="sbtn" id="redobtn" title="Ctrl+Y">↪ Redo</button>
      </div>
    </div>
    <div id="fmtbar" class="idle">${fmtGroups}</div>
    </div>
    <div class="count" id="count"></div>
    <div id="warn"></div>
    <div class="scroll qle-scroll"><div class="ewrap" id="wrapEl"></div></div>
    <div class="edit-foot">
    <button type="button" class="abtn" id="save" disabled>💾 Save — download edited PDF</button>
    <div class="st" id="st" role="status"></div>
    </div>
  </div>`;

// The screen of the current rendering; the key handler, installed once, acts on it.
let screen = null;

export function render(panel) {
  panel.innerHTML = SCREEN;
  const $ = (id) => panel.querySelector(`#${id}`);
  screen = {
    panel,
    $,
    wrapEl: $('wrapEl'),
    st: $('st'),
    save: $('save'),
    count: $('count'),
    fmtbar: $('fmtbar'),
    saving: false,
    loadSeq: 0,
  };
  resetEditorView();
  bindEditorView({
    wrapEl: screen.wrapEl,
    pg: $('pg'),
    pgnum: $('pgnum'),
    prev: $('prev'),
    next: $('next'),
    warn: $('warn'),
    editRun,
    editBox,
    syncFormatBar,
    updatePendingCount,
    setAddMode,
    readingProgress,
  });
  wireDropZone(screen);
  wireNavigation(screen);
  $('save').addEventListener('click', () => saveEditedPdf());
  $('addbtn').addEventListener('click', () => setAddMode(!editor.addMode));
  $('undobtn').addEventListener('click', () => undo());
  $('redobtn').addEventListener('click', () => redo());
  wireFormatBar();
  installEditorKeys();
}

// Before a document is open the working area is hidden: the line under the
// drop zone speaks instead.
export function setStatus(text, isError = false) {
  if (!screen) return;
  const line = screen.$('ui').classList.contains('off') ? screen.$('dzst') : screen.st;
  setLine(line, text, isError ? 'er' : String(text).startsWith('✅') ? 'ok' : '');
}

// ------------------------------------------------------------ loading

const READING_PREFIX = 'Reading page…';
const LOADING_STATUS = 'Loading…';

// A long page is read in slices; `share` null when the reading has ended.
function readingProgress(share) {
  if (!screen) return;
  if (share !== null) setStatus(`${READING_PREFIX} ${Math.floor(share * 100)} %`);
  else if (screen.st.textContent.startsWith(READING_PREFIX)) setStatus(screen.drawing ? LOADING_STATUS : '');
}

function wireDropZone(s) {
  const zone = s.$('dz');
  const input = s.$('file');
  zone.addEventListener('click', () => input.click());
  zone.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    input.click();
  });
  input.addEventListener('click', (e) => e.stopPropagation());
  input.addEventListener('change', () => {
    const file = input.files && input.files[0];
    // Cleared so that choosing the same file again loads it again.
    input.value = '';
    if (file) openFile(file);
  });
  zone.addEventListener('dragover', (e) => {
    e.preventDefault();
    zone.classList.add('drag');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('drag'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('drag');
    const file = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
    if (file) openFile(file);
  });
}

// A new document drops every pending change of the one on screen: only when the user agrees.
async function openFile(file) {
  const s = screen;
  const pending = editor.pdfDoc ? pendingChangeCount() : 0;
  if (pending > 0 && !window.confirm(discardQuestion(pending))) return;
  let bytes;
  try {
    bytes = await readFileBytes(file);
  } catch (e) {
    if (s === screen) setStatus(`Could not read this file: ${errorMessage(e)}`, true);
    return;
  }
  if (s === screen) await loadEditorDocument(bytes);
}

export async function loadEditorDocument(bytes) {
  const s = screen;
  const seq = ++s.loadSeq;
  setStatus(LOADING_STATUS);
  const view = ArrayBuffer.isView(bytes)
    ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength).slice()
    : new Uint8Array(bytes).slice();
  let doc;
  try {
    doc = await loadPdfLibDocument(view);
    if (doc.getPageCount() === 0) throw new Error('no pages');
  } catch (e) {
    if (seq === s.loadSeq && s === screen) setStatus(openErrorText(errorMessage(e)), true);
    return;
  }
  // A later load, or a fresh rendering of the tool, has taken over.
  if (seq !== s.loadSeq || s !== screen) return;
  clearEditLayer();
  adoptDocument(view, doc);
  setLine(s.$('dzst'), '', '');
  s.$('ui').classList.remove('off');
  s.$('zoom').value = String(editor.zoomPercent);
  // Until the first picture shows, the line under the page says the load goes on.
  setStatus(LOADING_STATUS);
  s.drawing = true;
  try {
    await renderEditorPage(true);
    if (seq === s.loadSeq) setStatus('');
    // The bars at the top of the window, the page under them.
    if (seq === s.loadSeq) s.$('ui').scrollIntoView({ block: 'start' });
  } catch (e) {
    if (seq === s.loadSeq) setStatus(openErrorText(errorMessage(e)), true);
  } finally {
    if (seq === s.loadSeq) s.drawing = false;
  }
  updatePendingCount();
}

// ------------------------------------------------------------ pages and zoom

function wireNavigation(s) {
  s.$('prev').addEventListener('click', () => goToPage(editor.pageIndex - 1));
  s.$('next').addEventListener('click', () => goToPage(editor.pageIndex + 1));
  s.$('pgnum').addEventListener('change', (e) => goToPage(pageIndexFromField(e.target.value, editor.pageTotal)));
  s.$('zoom').addEventListener('change', async (e) => {
    await commitEdit();
    editor.zoomPercent = zoomFromValue(e.target.value);
    await renderEditorPage(true).catch(() => {});
  });
}

async function goToPage(index) {
  if (!editor.pdfDoc) return;
  await commitEdit();
  const target = Math.min(Math.max(0, index), editor.pageTotal - 1);
  clearSelection();
  editor.pageIndex = target;
  await renderEditorPage(true).catch(() => {});
}

export function setAddMode(on) {
  editor.addMode = !!on;
  if (!screen) return;
  screen.$('addbtn').classList.toggle('on', editor.addMode);
  screen.wrapEl.style.cursor = editor.addMode ? 'crosshair' : 'default';
}

// ------------------------------------------------------------ recording

// Every change goes through the view's history; the pending line follows at once.
function record(entry) {
  if (!entry) return;
  pushUndo(entry);
  updatePendingCount();
}

export async function undo() {
  await commitEdit();
  if (undoLast()) await renderEditorPage().catch(() => {});
  afterHistoryStep();
}

export async function redo() {
  await commitEdit();
  if (redoLast()) await renderEditorPage().catch(() => {});
  afterHistoryStep();
}

// An entry of another page leaves the page on screen as it is, but not the count.
function afterHistoryStep() {
  updatePendingCount();
  syncFormatBar();
}

export function updatePendingCount() {
  if (!screen) return;
  const n = editor.pdfDoc ? pendingChangeCount() : 0;
  screen.count.textContent = pendingLine(n);
  screen.save.disabled = screen.saving || n === 0;
}

// ------------------------------------------------------------ inline editing

export function clearEditLayer() {
  viewLayers()?.editLayer.replaceChildren();
}

export function openInlineEditor(style, text, multiLine, place) {
  const layer = viewLayers()?.editLayer;
  if (!layer) return null;
  layer.replaceChildren();
  const el = document.createElement('div');
  el.className = 'run editing';
  // Plain text only where the engine offers it: no pasted or dropped markup.
  el.contentEditable = 'plaintext-only';
  if (el.contentEditable !== 'plaintext-only') el.contentEditable = 'true';
  el.spellcheck = false;
  el.textContent = text;
  style(el);
  place(el);
  el.style.minWidth = '14px';
  el.style.paddingRight = '3px';
  el.style.pointerEvents = 'auto';
  el.addEventListener('compositionstart', () => {
    editor.composing = true;
  });
  el.addEventListener('compositionend', () => {
    editor.composing = false;
  });
  el.addEventListener('keydown', (e) => {
    if (editor.composing || e.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter') {
      if (multiLine && e.shiftKey) return;
      e.preventDefault();
      commitEdit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      cancelEdit();
    }
  });
  el.addEventListener('paste', (e) => {
    e.preventDefault();
    let pasted = (e.clipboardData && e.clipboardData.getData('text/plain')) || '';
    pasted = multiLine ? pasted.replace(/\r\n?/g, '\n') : singleLine(pasted);
    // Through the editing command, so the element's own undo covers it.
    document.execCommand('insertText', false, pasted);
  });
  el.addEventListener('blur', () => {
    if (editor.activeEdit && editor.activeEdit.el === el) commitEdit();
  });
  layer.appendChild(el);
  const focus = () => {
    el.focus({ preventScroll: true });
    const range = document.createRange();
    range.selectNodeContents(el);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  };
  requestAnimationFrame(() => {
    if (!el.isConnected) return;
    focus();
    if (document.activeElement !== el) setTimeout(() => el.isConnected && focus(), 60);
  });
  return el;
}

export async function editRun(run) {
  await commitEdit();
  const ps = pageState();
  const eff = effectiveRun(ps, run);
  const active = { type: 'run', id: run.id, run, before: eff.text, el: null, ps };
  editor.activeEdit = active;
  editor.selectedKeys = new Set([runKey(run.id)]);
  ps.hidden.add(run.id);
  await renderEditorPage().catch(() => {});
  // A load, another edit or a page change while the picture was drawn ends this one.
  if (editor.activeEdit !== active) return;
  const font = runCssFont(run);
  active.el = openInlineEditor(
    (el) => {
      Object.assign(el.style, {
        fontSize: `${eff.size * ps.scale}px`,
        lineHeight: '1.15',
        fontFamily: font.family,
        fontWeight: font.weight,
        fontStyle: font.style,
        color: rgbToCss(eff.color),
        caretColor: rgbToCss(eff.color),
        whiteSpace: 'pre',
      });
    },
    eff.text,
    false,
    (el) => placeRunElement(el, run, eff.size, ps.scale, ps.ph),
  );
  syncFormatBar();
}

export function editBox(box) {
  // Its text is taken at once: no need to wait.
  commitEdit();
  const ps = pageState();
  const active = { type: 'add', id: box.id, box, before: box.text, el: null, ps };
  editor.activeEdit = active;
  // The picture drops the box while it is typed; the overlay follows at once.
  renderEditorPage().catch(() => {});
  renderLayer();
  active.el = openInlineEditor(
    (el) => styleBoxElement(el, box, ps.scale),
    box.text,
    true,
    (el) => placeBoxElement(el, box, ps.scale, ps.ph),
  );
  syncFormatBar();
}

// Shows the run again in the picture, as it was before the edit began.
async function giveUpRunEdit(ps, run) {
  if (!ps.edits.has(run.id)) ps.hidden.delete(run.id);
  await renderEditorPage().catch(() => {});
}

export async function commitEdit() {
  const a = editor.activeEdit;
  if (!a) return;
  editor.activeEdit = null;
  editor.composing = false;
  const raw = a.el ? a.el.innerText : a.before;
  clearEditLayer();
  if (a.type === 'add') {
    const text = boxText(raw);
    // The box goes back into the picture as it stands.
    if (text === a.before) {
      await renderEditorPage().catch(() => {});
      return;
    }
    const chars = unwritableChars(text, standardFontName(a.box.font, a.box.bold, a.box.italic));
    if (chars.length && !window.confirm(unwritableDialog(describeChars(chars), false))) {
      await renderEditorPage().catch(() => {});
      return;
    }
    record(boxTextEntry(a.box, a.before, text));
    return;
  }
  const { ps, run } = a;
  const text = singleLine(raw);
  const current = ps.edits.get(run.id)?.text ?? run.text;
  if (text === current || text.normalize('NFC') === current.normalize('NFC')) {
    await giveUpRunEdit(ps, run);
    return;
  }
  const plan = runTextPlan(run, text);
  if (plan.noMap) {
    if (!window.confirm(NO_MAP_DIALOG)) return giveUpRunEdit(ps, run);
  } else if (plan.missing.length && !window.confirm(missingGlyphsDialog(plan.missing))) {
    return giveUpRunEdit(ps, run);
  }
  if (plan.fallback) {
    const chars = unwritableChars(text, 'Helvetica');
    if (chars.length && !window.confirm(unwritableDialog(describeChars(chars), true))) return giveUpRunEdit(ps, run);
  }
  record(runTextEntry(ps, run, text));
}

export async function cancelEdit() {
  const a = editor.activeEdit;
  if (!a) return;
  editor.activeEdit = null;
  editor.composing = false;
  clearEditLayer();
  if (a.type === 'run') await giveUpRunEdit(a.ps, a.run);
  else await renderEditorPage().catch(() => {});
}

// ------------------------------------------------------------ format bar

export function formatBoxes(boxes, props) {
  if (boxes.length) record(formatBoxesEntry(boxes, props));
}

export function formatRuns(runs, fieldsFor) {
  if (runs.length) record(formatRunsEntry(pageState(), runs, fieldsFor));
}

function sizeCommand(change) {
  if (!editor.pdfDoc) return;
  for (const entry of sizeEntries(pageState(), selectedBoxes(), selectedRuns(), change)) record(entry);
}

export function wireFormatBar() {
  const $ = screen.$;
  const boxes = () => (editor.pdfDoc ? selectedBoxes() : []);
  const runs = () => (editor.pdfDoc ? selectedRuns() : []);
  const on = (id, type, fn) => $(id).addEventListener(type, (e) => fn(e.target.value, e));
  on('f-font', 'change', (v) => formatBoxes(boxes(), { font: v }));
  on('f-size', 'change', (v) => sizeCommand({ value: sizeFromField(v) }));
  on('f-dec', 'click', () => sizeCommand({ delta: -1 }));
  on('f-inc', 'click', () => sizeCommand({ delta: 1 }));
  for (const [id, field] of [['f-b', 'bold'], ['f-i', 'italic'], ['f-u', 'underline'], ['f-s', 'strike']]) {
    on(id, 'click', () => record(toggleBoxesEntry(boxes(), field)));
  }
  on('f-color', 'input', (v) => {
    formatBoxes(boxes(), { color: v });
    const color = hexToRgb(v);
    formatRuns(runs(), () => ({ color }));
  });
  on('f-hl', 'input', (v) => formatBoxes(boxes(), { highlight: v }));
  on('f-hl-off', 'click', () => formatBoxes(boxes(), { highlight: null }));
  on('f-op', 'input', (v) => formatBoxes(boxes(), { opacity: opacityFromField(v) }));
  on('f-cs', 'change', (v) => formatBoxes(boxes(), { charSpacing: charSpacingFromField(v) }));
  on('f-lh', 'change', (v) => formatBoxes(boxes(), { lineHeight: lineHeightFromField(v) }));
  for (const align of ['left', 'center', 'right', 'justify']) {
    on(`f-al-${align}`, 'click', () => formatBoxes(boxes(), { align }));
  }
  on('f-rot', 'change', (v) => formatBoxes(boxes(), { rotate: rotationFromField(v) }));
  on('f-dup', 'click', () => duplicateSelection());
  on('f-del', 'click', () => deleteSelection());
}

// A field the user is typing in keeps what they typed unless the value it stands for changed.
function setField(el, value) {
  const text = String(value);
  const before = el.syncedValue;
  el.syncedValue = text;
  // A picture that arrives while the user types syncs the bar again: the
  // typing stays unless the record itself changed.
  if (document.activeElement === el && (before === text || Number(el.value) === Number(text))) return;
  el.value = text;
}

export function syncFormatBar() {
  if (!screen) return;
  const $ = screen.$;
  const boxes = editor.pdfDoc ? selectedBoxes() : [];
  const runs = editor.pdfDoc ? selectedRuns() : [];
  const bar = screen.fmtbar;
  // Hidden in place: a bar that came and went would move the page under the
  // pointer between the two clicks of a double-click.
  bar.classList.toggle('idle', !(boxes.length || runs.length));
  for (const el of bar.querySelectorAll('[data-box-only]')) el.disabled = !boxes.length;
  const box = boxes[0];
  if (box) {
    $('f-font').value = box.font;
    setField($('f-size'), Math.round(box.size));
    $('f-color').value = box.color;
    $('f-hl').value = box.highlight || '#fff59d';
    setField($('f-op'), Math.round(box.opacity * 100));
    setField($('f-cs'), box.charSpacing);
    setField($('f-lh'), box.lineHeight);
    setField($('f-rot'), box.rotate);
    for (const [id, field] of [['f-b', 'bold'], ['f-i', 'italic'], ['f-u', 'underline'], ['f-s', 'strike']]) {
      $(id).classList.toggle('on', !!box[field]);
    }
    for (const align of ['left', 'center', 'right', 'justify']) {
      $(`f-al-${align}`).classList.toggle('on', box.align === align);
    }
    return;
  }
  for (const id of ['f-b', 'f-i', 'f-u', 'f-s', 'f-al-left', 'f-al-center', 'f-al-right', 'f-al-justify']) {
    $(id).classList.remove('on');
  }
  const run = runs[0];
  if (run) {
    const eff = effectiveRun(pageState(), run);
    setField($('f-size'), Math.round(eff.size));
    $('f-color').value = rgbToHex(eff.color);
  }
}

// ------------------------------------------------------------ duplicate and delete

export function duplicateSelection() {
  if (!editor.pdfDoc) return;
  record(duplicateEntry(pageState(), selectedBoxes(), selectedRuns()));
}

export function deleteSelection() {
  if (!editor.pdfDoc) return;
  record(deleteEntry(pageState(), selectedBoxes(), selectedRuns()));
}

// ------------------------------------------------------------ keys

// On screen: this rendering's page box is in the document, shown (not on the
// home screen, not in a hidden working area) and no full-window viewer covers it.
function editorOnScreen() {
  const wrap = screen?.wrapEl;
  return !!wrap && wrap.isConnected && wrap.getClientRects().length > 0 && !document.getElementById('qlv');
}

function typingIn(el) {
  if (!el) return false;
  if (el.isContentEditable) return true;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}

export function installEditorKeys() {
  if (editor.keysInstalled) return;
  editor.keysInstalled = true;
  document.addEventListener('keydown', (e) => {
    if (!editorOnScreen() || !editor.pdfDoc || typingIn(document.activeElement)) return;
    const ctrl = e.ctrlKey || e.metaKey;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (ctrl && key === 'z' && !e.shiftKey) {
      e.preventDefault();
      undo();
    } else if (ctrl && (key === 'y' || (key === 'z' && e.shiftKey))) {
      e.preventDefault();
      redo();
    } else if (ctrl && key === 'd') {
      e.preventDefault();
      duplicateSelection();
    } else if ((key === 'Delete' || key === 'Backspace') && !ctrl) {
      if (!editor.selectedKeys.size) return;
      e.preventDefault();
      deleteSelection();
    } else if (key === 'Escape') {
      clearSelection();
      setAddMode(false);
      renderLayer();
    }
  });
}

// ------------------------------------------------------------ saving

export async function saveEditedPdf() {
  const s = screen;
  if (!s || !editor.docBytes || s.saving) return;
  setStatus('Applying edits with the PDF engine…');
  s.saving = true;
  s.save.disabled = true;
  try {
    if (editor.activeEdit) await commitEdit();
    const result = await saveEditedDocument(editor.docBytes, editor.pageStates, { lib: window.PDFLib });
    const url = URL.createObjectURL(new Blob([result.bytes], { type: 'application/pdf' }));
    const a = document.createElement('a');
    a.href = url;
    a.download = SAVED_FILE_NAME;
    a.click();
    setTimeout(() => URL.revokeObjectURL(url), 4000);
    if (s === screen) setStatus(savedMessage(result));
  } catch (e) {
    if (s === screen) setStatus(`Could not save: ${errorMessage(e)}`, true);
  } finally {
    s.saving = false;
    if (s === screen) updatePendingCount();
  }
}

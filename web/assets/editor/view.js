// The editor's page view: the picture of the page on screen, drawn as the save
// writes it (picture.js), and over it the overlay of hit boxes, see-through
// elements over the changes the picture shows, live ones over what is typed
// or dragged, with selection, rubber band, add mode, moving with snap
// guides, resizing and rotating. The records live in records.js, the
// arithmetic in geometry.js, the fonts and colours in style.js; the screen
// imports each from its own module.
//
// Entry points for the editor screen:
//   bindEditorView({wrapEl, pg, pgnum, prev, next, warn,
//                   editRun, editBox, syncFormatBar, updatePendingCount, setAddMode})
//       the page box (class ewrap, empty) and page controls the view fills, and the
//       screen's actions it calls; call after each rendering of the tool panel
//   resetEditorView()      no document, no pictures (keeps box numbering); call from render
//   adoptDocument(bytes, pdfDoc) then await renderEditorPage(true)   a load
//   renderEditorPage(force)   picture when its signature changed, then overlay and controls;
//                             resolves once the newest picture is shown, rejects when it cannot be made
//   renderLayer()          overlay only, from the records
//   pushUndo(entry, applied)  records a change and starts renderEditorPage()
//   selectItem(key, additive), selectedBoxes(), selectedRuns(), pageState(i), effectiveRun(ps, run)
//   styleBoxElement(el, box, scale), placeBoxElement(el, box, scale, ph),
//   placeRunElement(el, run, size, scale, ph)   for the inline editor: these follow the
//       page's placement (turned and cropped pages), placeRunElement also sets the run's turn
//   viewLayers()           {layer, guides, editLayer, handles} of the page box
// The editor state is `editor` (records); its elementMap holds the overlay's elements.

import { canvasHoldsPage, errorMessage, openPdfJsDocument } from '../kit.js';
import { pictureBytes } from './picture.js';
import { FORM_DRAW_LIMIT, pageForms } from '../pdf/forms.js';
import { FORM_XOBJECT_WARNING } from '../pdf/reader.js';
import {
  addBoxEntry,
  boxKey,
  boxesEntry,
  docBytesCopy,
  editor,
  effectiveRun,
  newTextBox,
  pageState,
  readPageState,
  recordUndo,
  resetEditorRecords,
  runKey,
  selectKey,
  selectedBoxes,
} from './records.js';
import {
  BASELINE_RISE,
  boxPlace,
  dragMoved,
  handlePoints,
  marqueeMoved,
  overlayDeltaToPdf,
  pictureSignature,
  pictureSize,
  plainPlacement,
  pointerTurn,
  rectBetween,
  rectsOverlap,
  resizeBox,
  rotateForTurn,
  RUN_LINE_HEIGHT,
  runHitBox,
  runPlace,
  snapAxis,
  snapLines,
  toOverlay,
  toPdf,
  turnedBounds,
  viewScale,
} from './geometry.js';
import { editorFontStack, rgbToCss, runCssFont } from './style.js';

export const RUN_TITLE = 'Click selects · Shift+Click adds · double-click edits';
export const EDITED_RUN_TITLE = 'Double-click to edit again';
export const BOX_TITLE = 'Drag moves · double-click edits';
export const PICTURE_FAILED_WARNING = 'This page could not be drawn';
export const PICTURE_TOO_LARGE = 'the browser could not make a picture this large';
export const TOO_MANY_FORM_DRAWINGS = `its forms draw each other more than ${FORM_DRAW_LIMIT.toLocaleString('en-US')} times`;

// What the page's forms need of its picture, read once a page: the loops to
// cut and how many drawings they make.
function formsOf(ps) {
  if (!ps.forms) {
    ps.forms = { loops: [], draws: 0 };
    if (ps.warnings.includes(FORM_XOBJECT_WARNING)) {
      try {
        ps.forms = pageForms(editor.pdfDoc, ps.index, ps.stream ?? '');
      } catch {
        // Forms that cannot be followed are left to the drawing library.
      }
    }
  }
  return ps.forms;
}

const view = {
  wrapEl: null,
  controls: {},
  hooks: {},
  layers: null,
  seq: 0, // bumped by every picture request: only the newest may show
  job: null, // the picture being drawn
  shownKey: null, // key of the picture in the page box
  layerPage: -1, // page whose elements the layer holds
  base: null, // {serial, promise}: PDF.js document of the loaded bytes, drawn from when nothing is hidden
  press: null, // the current press on an element: {key, selected, moved}
  live: new Set(), // keys of boxes under a gesture, out of the picture meanwhile
  layerMore: null, // the timer that makes the next slice of a page's hit boxes
  hitQueue: null, // the hit boxes still to make: {index, items, at, s, placement, sig}
  layerWaiters: [], // callers waiting for the page's hit boxes to be all made
  drawn: { index: -1, items: new Map() }, // what the picture on screen drew: key -> record as drawn
};

// ------------------------------------------------------------ binding

export function bindEditorView(options) {
  const { wrapEl, pg, pgnum, prev, next, warn, ...hooks } = options;
  view.wrapEl = wrapEl;
  view.controls = { pg, pgnum, prev, next, warn };
  view.hooks = hooks;
  view.layers = null;
  view.shownKey = null;
  view.layerPage = -1;
}

export function viewLayers() {
  return view.layers;
}

export function resetEditorView() {
  cancelJob();
  view.seq++;
  view.shownKey = null;
  view.layerPage = -1;
  view.live = new Set();
  view.drawn = { index: -1, items: new Map() };
  stopLayerSlices();
  dropBase();
  destroyQuietly(editor.viewDoc);
  resetEditorRecords();
}

function destroyQuietly(doc) {
  if (!doc) return;
  try {
    Promise.resolve(doc.destroy()).catch(() => {});
  } catch {
    // A document that cannot be destroyed is simply dropped.
  }
}

function dropBase() {
  const base = view.base;
  view.base = null;
  if (base) base.promise.then((doc) => doc !== editor.viewDoc && destroyQuietly(doc), () => {});
}

function cancelJob() {
  const job = view.job;
  view.job = null;
  if (job) job.cancel();
}

// On the page's one PDF.js worker (the kit's), so a redraw starts no worker.
function openPicture(bytes) {
  return openPdfJsDocument(bytes);
}

function baseDocument() {
  if (!view.base || view.base.serial !== editor.docSerial) {
    dropBase();
    const promise = openPicture(docBytesCopy());
    const base = { serial: editor.docSerial, promise, doc: null };
    view.base = base;
    promise.then(
      (doc) => {
        base.doc = doc;
      },
      () => {
        if (view.base === base) view.base = null;
      },
    );
  }
  return view.base.promise;
}

// ------------------------------------------------------------ picture content

// What the picture draws of a page's records: its committed run edits and
// boxes, written as the save writes them. The run or box being typed and the
// boxes under the pointer stay out: their live elements show them meanwhile.
function pictureContent(ps) {
  const active = editor.activeEdit && ps.index === editor.pageIndex ? editor.activeEdit : null;
  const edits = new Map();
  const runSigs = new Map();
  for (const id of [...ps.hidden].sort((a, b) => a - b)) {
    const edit = ps.edits.get(id);
    if (!edit || (active?.type === 'run' && active.id === id)) {
      edits.set(id, { deleted: true });
      continue;
    }
    edits.set(id, edit);
    runSigs.set(id, JSON.stringify(edit));
  }
  const added = ps.added.filter((b) => !(active?.type === 'add' && active.id === b.id) && !view.live.has(boxKey(b.id)));
  const boxSigs = new Map(added.map((b) => [b, JSON.stringify(b)]));
  const empty = !edits.size && !added.length;
  const key = empty ? '' : JSON.stringify([[...edits], [...boxSigs.values()]]);
  return { state: { edits, added }, runSigs, boxSigs, empty, key };
}

// The keys of the items the picture shows as their records said when it was made.
function drawnItems(content, written) {
  const drawn = new Map();
  for (const id of written.runs) if (content.runSigs.has(id)) drawn.set(runKey(id), content.runSigs.get(id));
  for (const box of written.boxes) drawn.set(boxKey(box.id), content.boxSigs.get(box));
  return drawn;
}

// Whether the picture on screen already shows this item as its record now says.
function drawnAsIs(key, record) {
  return view.drawn.index === editor.pageIndex && view.drawn.items.get(key) === JSON.stringify(record);
}

// Boxes under a gesture leave the picture until it ends.
function goLive(keys) {
  if (keys.every((k) => view.live.has(k))) return;
  keys.forEach((k) => view.live.add(k));
  renderEditorPage().catch(() => {});
}

function endLive() {
  const was = view.live.size > 0;
  view.live = new Set();
  return was;
}

// ------------------------------------------------------------ showing a page

function currentCanvas() {
  const first = view.wrapEl?.firstElementChild;
  return first && first.tagName === 'CANVAS' ? first : null;
}

/**
 * Shows the page at `pageIndex`: its picture when the signature changed (or
 * always with `force`), then the overlay and the page controls. Overlapping
 * calls end on the newest picture: an older one still drawing is cancelled,
 * and its caller waits for the newer one.
 */
export function renderEditorPage(force = false) {
  if (!editor.pdfDoc || !view.wrapEl) return Promise.resolve();
  const index = editor.pageIndex;
  if (!editor.pageStates.has(index) && index >= 0 && index < editor.pageTotal) return readThenRender(index, force);
  let ps;
  try {
    ps = pageState(index);
  } catch (e) {
    return Promise.reject(e);
  }
  const sig = pictureSignature(index, editor.zoomPercent, ps.hidden);
  const dpr = (typeof window !== 'undefined' && window.devicePixelRatio) || 1;
  const content = pictureContent(ps);
  const key = `${editor.docSerial}|${dpr}|${sig}|${content.key}`;
  if (view.job && view.job.key === key) {
    // The same picture is on its way: the overlay follows the records at once.
    if (view.layerPage === index) renderLayer();
    return view.job.promise;
  }
  if (!force && view.shownKey === key && currentCanvas()) {
    // The records came back to the picture on screen: one still drawing for
    // the records in between must not replace it.
    cancelJob();
    finishPage(ps);
    return Promise.resolve();
  }
  cancelJob();
  const job = makeJob(key, ++view.seq);
  view.job = job;
  // Until the new picture shows, what it will draw is shown live over the old one.
  if (view.layerPage === index && !force) renderLayer();
  job.promise = drawPicture(job, ps, sig, dpr, content).finally(() => {
    if (view.job === job) view.job = null;
  });
  return job.promise;
}

// A page not read yet is read a slice at a time first, the page answering
// meanwhile; one reading a page at once, whoever asks for it.
function readThenRender(index, force) {
  const serial = editor.docSerial;
  if (view.reading?.index !== index || view.reading.serial !== serial) {
    const reading = { index, serial };
    reading.promise = readPageState(index, (share) => view.hooks.readingProgress?.(share)).finally(() => {
      if (view.reading === reading) view.reading = null;
      view.hooks.readingProgress?.(null);
    });
    view.reading = reading;
  }
  return view.reading.promise.then(() => {
    // Another document, or a page that is still not read: their own calls draw.
    if (serial !== editor.docSerial || !editor.pageStates.has(editor.pageIndex)) return undefined;
    return renderEditorPage(force);
  });
}

function makeJob(key, seq) {
  const job = {
    key,
    seq,
    task: null,
    cancelled: false,
    cancel() {
      job.cancelled = true;
      try {
        job.task?.cancel();
      } catch {
        // Already finished.
      }
    },
  };
  return job;
}

async function drawPicture(job, ps, sig, dpr, content) {
  const stale = () => job.cancelled || view.seq !== job.seq;
  // A superseded picture hands its caller to the newest one.
  const newest = () => (view.job && view.job !== job ? view.job.promise : undefined);
  const index = ps.index;
  let doc = null;
  let own = false;
  let canvas = null;
  let drawn = new Map();
  try {
    const reading = ps.stream != null ? { runs: ps.runs, stream: ps.stream } : undefined;
    const leaveOut = ps.leaveOut ?? [];
    const forms = formsOf(ps);
    // Drawn afresh each time, nested forms multiply past any wait.
    if (forms.draws > FORM_DRAW_LIMIT) {
      showFailedPage(ps, new Error(TOO_MANY_FORM_DRAWINGS));
      return undefined;
    }
    const loops = forms.loops;
    const picture =
      content.empty && !leaveOut.length && !loops.length
        ? null
        : await pictureBytes(editor.docBytes, editor.pdfDoc, index, content.state, { reading, leaveOut, loops });
    if (stale()) return newest();
    if (picture) {
      drawn = drawnItems(content, picture.written);
      doc = await openPicture(picture.bytes);
      own = true;
    } else {
      doc = await baseDocument();
    }
    if (stale()) {
      if (own) destroyQuietly(doc);
      return newest();
    }
    const page = await doc.getPage(index + 1);
    const shown = page.getViewport({ scale: 1 });
    const scale = viewScale(editor.zoomPercent);
    const size = pictureSize(shown.width, shown.height, scale, dpr);
    canvas = document.createElement('canvas');
    canvas.width = size.pixelWidth;
    canvas.height = size.pixelHeight;
    canvas.style.width = `${size.cssWidth}px`;
    canvas.style.height = `${size.cssHeight}px`;
    const viewport = page.getViewport({ scale: size.renderScale });
    job.task = page.render({ canvasContext: canvas.getContext('2d'), viewport });
    await job.task.promise;
    // Visited pages keep records, not the library's drawing caches.
    page.cleanup();
    if (stale()) {
      if (own) destroyQuietly(doc);
      releaseCanvas(canvas);
      return newest();
    }
    const placement = {
      transform: [...shown.transform],
      width: shown.width,
      height: shown.height,
      rotation: shown.rotation || 0,
    };
    // A canvas the browser could not give its pixels reads back empty.
    if (!canvasHoldsPage(canvas)) throw new Error(PICTURE_TOO_LARGE);
    showPicture(canvas, size);
    canvas = null;
    if (editor.viewDoc && editor.viewDoc !== doc && view.base?.doc !== editor.viewDoc) destroyQuietly(editor.viewDoc);
    editor.viewDoc = doc;
    own = false;
    const pdfPage = editor.pdfDoc.getPage(index);
    Object.assign(ps, { scale, pw: pdfPage.getWidth(), ph: pdfPage.getHeight(), sig, placement });
    view.shownKey = job.key;
    view.drawn = { index, items: drawn };
  } catch (e) {
    if (own) destroyQuietly(doc);
    if (canvas) releaseCanvas(canvas);
    if (stale() || e?.name === 'RenderingCancelledException') return newest();
    showFailedPage(ps, e);
    throw e;
  }
  finishPage(ps);
  await layerSettled();
  return undefined;
}

function releaseCanvas(canvas) {
  canvas.width = 0;
  canvas.height = 0;
}

function makeLayers() {
  const make = (id, z) => {
    const el = document.createElement('div');
    el.id = id;
    el.className = `elayer elayer-${id}`;
    if (z) el.style.zIndex = String(z);
    return el;
  };
  return { layer: make('layer'), guides: make('guides', 40), editLayer: make('editLayer', 50), handles: make('handles', 60) };
}

function showPicture(canvas, size) {
  const wrap = view.wrapEl;
  const old = currentCanvas();
  if (old && view.layers && view.layers.layer.parentNode === wrap) {
    old.replaceWith(canvas);
    releaseCanvas(old);
  } else {
    view.layers = makeLayers();
    wireLayer(view.layers.layer);
    const { layer, guides, editLayer, handles } = view.layers;
    wrap.replaceChildren(canvas, layer, guides, editLayer, handles);
    view.layerPage = -1;
  }
  wrap.style.width = `${size.cssWidth}px`;
  wrap.style.height = `${size.cssHeight}px`;
}

// A page PDF.js cannot draw still gets its overlay and controls, on a blank
// page, with the reason in its warning note.
function showFailedPage(ps, e) {
  if (!view.wrapEl) return;
  const scale = viewScale(editor.zoomPercent);
  const page = editor.pdfDoc.getPage(ps.index);
  ps.pw = page.getWidth();
  ps.ph = page.getHeight();
  ps.scale = scale;
  ps.placement = ps.placement ?? plainPlacement(ps.pw, ps.ph);
  const size = pictureSize(ps.placement.width, ps.placement.height, scale);
  const blank = document.createElement('canvas');
  blank.width = 1;
  blank.height = 1;
  blank.style.width = `${size.cssWidth}px`;
  blank.style.height = `${size.cssHeight}px`;
  showPicture(blank, size);
  view.shownKey = null;
  view.drawn = { index: -1, items: new Map() };
  ps.sig = null;
  finishPage(ps, `${PICTURE_FAILED_WARNING}: ${errorMessage(e)}`);
}

function finishPage(ps, failure) {
  renderLayer();
  const { pg, pgnum, prev, next, warn } = view.controls;
  if (pg) pg.textContent = `/ ${editor.pageTotal}`;
  if (pgnum) pgnum.value = String(ps.index + 1);
  if (prev) prev.disabled = ps.index <= 0;
  if (next) next.disabled = ps.index >= editor.pageTotal - 1;
  if (warn) {
    const texts = failure ? [...ps.warnings, failure] : ps.warnings;
    if (texts.length) {
      const note = document.createElement('div');
      note.className = 'note';
      note.textContent = `⚠️ ${texts.join(' ')}`;
      warn.replaceChildren(note);
    } else warn.replaceChildren();
  }
}

// ------------------------------------------------------------ overlay

function placementOf(ps) {
  return ps.placement ?? plainPlacement(ps.pw, ps.ph);
}

// Runs turn about their left edge at 70 % of their height.
const RUN_PIVOT = 0.7;
const RUN_ORIGIN = '0 70%';

function turnStyle(el, turn, origin) {
  el.style.transform = turn ? `rotate(${turn}deg)` : '';
  el.style.transformOrigin = turn ? origin : '';
  const px = origin === RUN_ORIGIN ? undefined : parseFloat(origin.split(' ')[1]);
  el.viewTurn = turn ? { deg: turn, frac: RUN_PIVOT, px } : null;
}

const baselines = new Map();

/**
 * How far below an element's top its first baseline lies, in font sizes, for
 * a CSS font at a pixel size and line height: measured once per font, since it
 * depends on the font's own ascent and descent. The save puts the baseline at
 * the record's y, so the screen must too.
 */
export function measuredRise(font, sizePx, lineHeight) {
  const px = Math.round(sizePx * 10) / 10;
  const key = `${font.family}|${font.weight}|${font.style}|${px}|${lineHeight}`;
  if (baselines.has(key)) return baselines.get(key);
  let rise = BASELINE_RISE;
  if (px > 0 && typeof document !== 'undefined' && document.body) {
    const probe = document.createElement('div');
    Object.assign(probe.style, {
      position: 'absolute', visibility: 'hidden', left: '-10000px', top: '0', margin: '0', padding: '0', border: '0',
      whiteSpace: 'pre', fontFamily: font.family, fontWeight: font.weight, fontStyle: font.style,
      fontSize: `${px}px`, lineHeight: String(lineHeight),
    });
    probe.textContent = 'Hg';
    // A mark of no height sitting on the baseline: its top is the baseline.
    const mark = document.createElement('span');
    Object.assign(mark.style, { display: 'inline-block', width: '0', height: '0', verticalAlign: 'baseline' });
    probe.appendChild(mark);
    document.body.appendChild(probe);
    const measured = mark.offsetTop / px;
    probe.remove();
    if (Number.isFinite(measured) && measured > 0) rise = measured;
  }
  baselines.set(key, rise);
  return rise;
}

function boxRise(box, scale) {
  const font = { family: editorFontStack(box.font), weight: box.bold ? '700' : '400', style: box.italic ? 'italic' : 'normal' };
  return measuredRise(font, box.size * scale, box.lineHeight);
}

/** Left, top and turn of a run's element at font size `size` (page placement included). */
export function placeRunElement(el, run, size, scale, ph) {
  const ps = pageState();
  const placement = ps.placement ?? plainPlacement(ps.pw, ph ?? ps.ph);
  const s = scale ?? ps.scale;
  const p = runPlace(run, size, s, placement, measuredRise(runCssFont(run), size * s, RUN_LINE_HEIGHT));
  el.style.left = `${p.left}px`;
  el.style.top = `${p.top}px`;
  turnStyle(el, p.turn, RUN_ORIGIN);
}

/** Left and top of a box's element. */
export function placeBoxElement(el, box, scale, ph) {
  const ps = pageState();
  const placement = ps.placement ?? plainPlacement(ps.pw, ph ?? ps.ph);
  const s = scale ?? ps.scale;
  const p = boxPlace(box, s, placement, boxRise(box, s));
  el.style.left = `${p.left}px`;
  el.style.top = `${p.top}px`;
}

/** Font, colours, spacing, width, highlight and turn of a box's element. */
export function styleBoxElement(el, box, scale) {
  const ps = pageState();
  const s = scale ?? ps.scale;
  const st = el.style;
  st.fontSize = `${box.size * s}px`;
  st.lineHeight = String(box.lineHeight);
  st.fontFamily = editorFontStack(box.font);
  st.fontWeight = box.bold ? '700' : '400';
  st.fontStyle = box.italic ? 'italic' : 'normal';
  const lines = [box.underline && 'underline', box.strike && 'line-through'].filter(Boolean);
  st.textDecorationLine = lines.length ? lines.join(' ') : 'none';
  st.color = box.color;
  st.caretColor = box.color;
  st.opacity = String(box.opacity);
  st.letterSpacing = `${(box.charSpacing || 0) * s}px`;
  st.textAlign = box.align;
  st.whiteSpace = 'pre-wrap';
  st.background = box.highlight || 'transparent';
  st.width = box.width == null ? '' : `${box.width * s}px`;
  const p = boxPlace(box, s, placementOf(ps), boxRise(box, s));
  turnStyle(el, p.turn, `0 ${p.pivotY}px`);
}

function element(map, key, kind) {
  const el = map.get(key);
  if (el && el.dataset.kind === kind) return el;
  const fresh = document.createElement('div');
  fresh.dataset.kind = kind;
  fresh.dataset.key = key;
  return fresh;
}

const px = (v) => `${v}px`;

// A group of hit boxes made together: the browser lays out the group that
// changed, not every box of the page, when boxes come and go.
function hitGroup(els) {
  const group = document.createElement('div');
  group.className = 'hitgroup';
  group.append(...els);
  return group;
}

// Hit boxes made at once from one piece of markup: a page of tens of
// thousands of runs would spend seconds making them one by one.
function freshHits(items, s, placement, sig) {
  const html = items.map(({ run, key, cls }) => {
    const r = runHitBox(run, s, placement);
    const turn = r.turn ? `;transform:rotate(${r.turn}deg);transform-origin:${RUN_ORIGIN}` : '';
    return `<div data-kind="hit" data-key="${key}" class="${cls}" title="${RUN_TITLE}" style="left:${px(r.left)};top:${px(r.top)};width:${px(r.width)};height:${px(r.height)}${turn}"></div>`;
  });
  const t = document.createElement('template');
  t.innerHTML = html.join('');
  const els = [...t.content.children];
  els.forEach((el, i) => {
    el.viewSig = { cls: items[i].cls, sig, own: '' };
    const turn = runHitBox(items[i].run, s, placement).turn;
    el.viewTurn = turn ? { deg: turn, frac: RUN_PIVOT } : null;
  });
  return els;
}

function styleRunHit(el, run, s, placement) {
  const r = runHitBox(run, s, placement);
  el.textContent = '';
  el.style.cssText = `left:${px(r.left)};top:${px(r.top)};width:${px(r.width)};height:${px(r.height)}`;
  turnStyle(el, r.turn, RUN_ORIGIN);
}

// The element keeps its place and size for pointing; the picture under it shows the text.
function seeThrough(el) {
  Object.assign(el.style, { color: 'transparent', background: 'transparent', caretColor: 'transparent' });
}

function styleRunEdited(el, ps, run, s, drawn) {
  const eff = effectiveRun(ps, run);
  const font = runCssFont(run);
  el.removeAttribute('style');
  el.textContent = eff.text;
  Object.assign(el.style, {
    fontSize: `${eff.size * s}px`,
    lineHeight: RUN_LINE_HEIGHT,
    fontFamily: font.family,
    fontWeight: font.weight,
    fontStyle: font.style,
    color: rgbToCss(eff.color),
    background: 'transparent',
  });
  placeRunElement(el, run, eff.size, s);
  if (drawn) seeThrough(el);
}

// Whether an element must be styled again for what it is to show now: its
// classes, the page's scale and placement (`sig`, one text for all) and its
// own record. Compared part by part, so that a page of many hit boxes builds
// no text per box.
function restyle(el, cls, sig, own = '') {
  const v = el.viewSig;
  if (v && v.cls === cls && v.sig === sig && v.own === own) return false;
  el.viewSig = { cls, sig, own };
  return true;
}

/** Rebuilds the overlay's elements from the records of the page on screen. */
export function renderLayer() {
  const layer = view.layers?.layer;
  if (!layer || !editor.pdfDoc) return;
  const ps = pageState();
  const s = ps.scale || viewScale(editor.zoomPercent);
  const placement = placementOf(ps);
  // Elements of another page are never taken over.
  const old = view.layerPage === ps.index ? editor.elementMap : new Map();
  const map = new Map();
  const active = editor.activeEdit;
  const order = [];
  // A page of many runs gets its hit boxes a slice at a time, the page
  // answering (and drawing what it has) between slices.
  let budget = HIT_SLICE;
  const later = [];
  // What an element shows depends on these and its own record alone:
  // unchanged ones are left as they are.
  const sig = `${s}|${JSON.stringify(placement)}`;
  const fresh = [];
  for (const run of ps.runs) {
    const edit = ps.edits.get(run.id);
    if (edit?.deleted) continue;
    if (!edit && (run.invisible || !String(run.text ?? '').trim())) continue;
    if (active && active.type === 'run' && active.id === run.id) continue;
    const key = runKey(run.id);
    const cls = `run ${edit ? 'edited' : 'hit'}${editor.selectedKeys.has(key) ? ' sel' : ''}`;
    const kept = old.get(key);
    if (!edit && !(kept && kept.dataset.kind === 'hit')) {
      if (budget-- <= 0) {
        later.push({ run, key });
        continue;
      }
      fresh.push({ run, key, cls });
      continue;
    }
    const el = element(old, key, edit ? 'edited' : 'hit');
    // A change the picture shows as written needs no preview over it.
    const drawn = !!edit && drawnAsIs(key, edit);
    if (restyle(el, cls, sig, edit && `${JSON.stringify(effectiveRun(ps, run))}|${drawn}`)) {
      if (edit) styleRunEdited(el, ps, run, s, drawn);
      else styleRunHit(el, run, s, placement);
      el.className = cls;
      el.title = edit ? EDITED_RUN_TITLE : RUN_TITLE;
    }
    map.set(key, el);
    if (edit) order.push(el);
  }
  const group = fresh.length ? hitGroup(freshHits(fresh, s, placement, sig)) : null;
  group?.childNodes.forEach((el, i) => map.set(fresh[i].key, el));
  for (const box of ps.added) {
    if (active && active.type === 'add' && active.id === box.id) continue;
    const key = boxKey(box.id);
    const el = element(old, key, 'box');
    const cls = `run added${editor.selectedKeys.has(key) ? ' sel' : ''}`;
    const drawn = drawnAsIs(key, box);
    if (restyle(el, cls, sig, `${JSON.stringify(box)}|${drawn}`)) {
      el.removeAttribute('style');
      el.textContent = box.text;
      styleBoxElement(el, box, s);
      placeBoxElement(el, box, s);
      if (drawn) seeThrough(el);
      el.className = cls;
      el.title = BOX_TITLE;
    }
    map.set(key, el);
    order.push(el);
  }
  // Kept elements stay in the document (a press or double-click on one goes on).
  if (view.layerPage !== ps.index) layer.replaceChildren();
  for (const [key, el] of old) if (map.get(key) !== el) el.remove();
  const isGroup = (el) => el.classList.contains('hitgroup');
  for (const child of [...layer.children]) if (isGroup(child) && !child.firstElementChild) child.remove();
  // Hit boxes first, in groups, then changed runs and boxes in their order.
  const keep = new Set(order);
  for (const child of [...layer.children]) if (!isGroup(child) && !keep.has(child)) child.remove();
  let next = layer.firstElementChild;
  while (next && isGroup(next)) next = next.nextElementSibling;
  if (group) layer.insertBefore(group, next);
  // One walk along the children: indexing them while inserting costs a walk each.
  const pending = document.createDocumentFragment();
  for (const el of order) {
    if (el === next) {
      if (pending.firstChild) layer.insertBefore(pending, next);
      next = next.nextElementSibling;
    } else pending.appendChild(el);
  }
  if (pending.firstChild) layer.insertBefore(pending, next);
  editor.elementMap = map;
  view.layerPage = ps.index;
  view.hitQueue = later.length ? { index: ps.index, items: later, at: 0, s, placement, sig } : null;
  if (later.length) nextLayerSlice();
  else stopLayerSlices();
  renderHandles();
  view.hooks.syncFormatBar?.();
  view.hooks.updatePendingCount?.();
}

export const HIT_SLICE = 500;

function nextLayerSlice() {
  if (view.layerMore) return;
  view.layerMore = setTimeout(() => {
    view.layerMore = null;
    moreHits();
  }, 0);
}

// The next slice of the hit boxes still to make, without going over the
// page's other elements again; another page on its way makes its own.
function moreHits() {
  const q = view.hitQueue;
  const layer = view.layers?.layer;
  if (!q || !layer || q.index !== editor.pageIndex || view.layerPage !== q.index) {
    stopLayerSlices();
    return;
  }
  const ps = pageState();
  const map = editor.elementMap;
  const active = editor.activeEdit;
  const items = [];
  while (q.at < q.items.length && items.length < HIT_SLICE) {
    const { run, key } = q.items[q.at++];
    if (map.has(key) || ps.edits.has(run.id) || (active?.type === 'run' && active.id === run.id)) continue;
    items.push({ run, key, cls: `run hit${editor.selectedKeys.has(key) ? ' sel' : ''}` });
  }
  if (items.length) {
    const group = hitGroup(freshHits(items, q.s, q.placement, q.sig));
    group.childNodes.forEach((el, i) => map.set(items[i].key, el));
    let next = layer.firstElementChild;
    while (next && next.classList.contains('hitgroup')) next = next.nextElementSibling;
    layer.insertBefore(group, next);
  }
  if (q.at < q.items.length) nextLayerSlice();
  else stopLayerSlices();
}

function stopLayerSlices() {
  clearTimeout(view.layerMore);
  view.layerMore = null;
  view.hitQueue = null;
  const waiters = view.layerWaiters;
  view.layerWaiters = [];
  waiters.forEach((resolve) => resolve());
}

/** Resolves once the page's hit boxes are all made (at once when they are). */
export function layerSettled() {
  if (!view.layerMore) return Promise.resolve();
  return new Promise((resolve) => view.layerWaiters.push(resolve));
}

function itemOf(key) {
  const ps = pageState();
  if (key.startsWith('run:')) return { run: ps.runs[Number(key.slice(4))] };
  return { box: ps.added.find((b) => boxKey(b.id) === key) };
}

// The layer answers for its elements: one listener each, not one per element.
const itemElement = (e) => {
  const layer = view.layers?.layer;
  const el = e.target.closest?.('[data-key]');
  return el && layer && el !== layer && layer.contains(el) ? el : null;
};

function onElementClick(e, el) {
  e.stopPropagation();
  const key = el.dataset.key;
  const press = view.press;
  view.press = null;
  // A drag, or a press that already chose the box, has done what the click would.
  if (press && press.key === key && (press.moved || press.selected)) return;
  selectItem(key, e.shiftKey);
}

function onElementDoubleClick(e, el) {
  e.stopPropagation();
  const { run, box } = itemOf(el.dataset.key);
  if (run) view.hooks.editRun?.(run);
  else if (box) view.hooks.editBox?.(box);
}

export function selectItem(key, additive) {
  selectKey(key, additive);
  renderLayer();
}

function wireLayer(layer) {
  layer.addEventListener('pointerdown', (e) => {
    const el = itemElement(e);
    if (el) {
      if (el.dataset.kind === 'box') onBoxPointerDown(e, el);
      return;
    }
    if (e.target !== layer || e.button !== 0 || editor.addMode || editor.activeEdit) return;
    startMarquee(e);
  });
  layer.addEventListener('dblclick', (e) => {
    const el = itemElement(e);
    if (el) onElementDoubleClick(e, el);
  });
  layer.addEventListener('click', (e) => {
    const el = itemElement(e);
    if (el) {
      onElementClick(e, el);
      return;
    }
    if (e.target !== layer || editor.activeEdit) return;
    if (editor.addMode) {
      addBoxAt(e);
      return;
    }
    if (editor.marqueeMoved) return;
    editor.selectedKeys = new Set();
    renderLayer();
  });
}

function layerPoint(e) {
  const r = view.layers.layer.getBoundingClientRect();
  return { x: e.clientX - r.left, y: e.clientY - r.top };
}

function addBoxAt(e) {
  const ps = pageState();
  const placement = placementOf(ps);
  const p = layerPoint(e);
  const at = toPdf(placement, ps.scale, p.x, p.y);
  const box = newTextBox(at.x, at.y);
  // On a turned page the box reads upright, as the user placed it.
  box.rotate = rotateForTurn(0, placement.rotation);
  pushUndo(addBoxEntry(ps, box));
  view.hooks.setAddMode?.(false);
  editor.addMode = false;
  editor.selectedKeys = new Set([boxKey(box.id)]);
  if (view.hooks.editBox) view.hooks.editBox(box);
  else renderLayer();
}

// ------------------------------------------------------------ gestures

// Window listeners of one gesture, dropped together on release.
function followPointer(onMove, onUp) {
  const move = (e) => onMove(e);
  const up = (e) => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('pointercancel', up);
    onUp(e);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('pointercancel', up);
}

// Where an element is seen, for the rubber band and the snap lines: its layout
// rectangle turned as it is shown (a turned page turns its runs too).
function layoutRect(el) {
  const rect = { left: el.offsetLeft, top: el.offsetTop, width: el.offsetWidth, height: el.offsetHeight };
  const t = el.viewTurn;
  if (!t) return rect;
  return turnedBounds(rect, t.deg, 0, t.px ?? t.frac * rect.height);
}

export function startMarquee(e) {
  const start = layerPoint(e);
  const band = document.createElement('div');
  band.className = 'marquee';
  band.style.display = 'none';
  view.layers.guides.appendChild(band);
  editor.marqueeMoved = false;
  const show = (p) => {
    const r = rectBetween(start, p);
    band.style.display = '';
    Object.assign(band.style, { left: `${r.left}px`, top: `${r.top}px`, width: `${r.width}px`, height: `${r.height}px` });
  };
  followPointer(
    (ev) => {
      const p = layerPoint(ev);
      if (marqueeMoved(p.x - start.x, p.y - start.y)) editor.marqueeMoved = true;
      show(p);
    },
    (ev) => {
      if (editor.marqueeMoved) {
        const band = rectBetween(start, layerPoint(ev));
        const hits = [...editor.elementMap].filter(([, el]) => rectsOverlap(layoutRect(el), band)).map(([k]) => k);
        if (ev.shiftKey) hits.forEach((k) => editor.selectedKeys.add(k));
        else editor.selectedKeys = new Set(hits);
        renderLayer();
      }
      band.remove();
      // The click that follows the release still sees the flag.
      setTimeout(() => {
        editor.marqueeMoved = false;
      }, 0);
    },
  );
}

/** Snap lines for moving box `boxId`: page lines, then every other element's edges and centre. */
export function snapTargets(boxId) {
  const ps = pageState();
  const placement = placementOf(ps);
  const own = boxKey(boxId);
  const rects = [...editor.elementMap].filter(([k]) => k !== own).map(([, el]) => layoutRect(el));
  return snapLines(placement.width, placement.height, ps.scale, rects);
}

export function addGuide(direction, position) {
  const g = document.createElement('div');
  g.className = `guide ${direction}`;
  if (direction === 'v') g.style.left = `${position}px`;
  else g.style.top = `${position}px`;
  view.layers.guides.appendChild(g);
}

function onBoxPointerDown(e, el) {
  const key = el.dataset.key;
  const { box } = itemOf(key);
  if (box) startBoxDrag(e, box);
}

/** Moves the selected boxes with the pointer, snapping the pressed one to the guide lines. */
export function startBoxDrag(e, box) {
  if (editor.activeEdit || e.button !== 0) return;
  e.preventDefault();
  const key = boxKey(box.id);
  const press = { key, selected: false, moved: false };
  view.press = press;
  if (!editor.selectedKeys.has(key)) {
    selectItem(key, e.shiftKey);
    press.selected = true;
  }
  const ps = pageState();
  const scale = ps.scale;
  const placement = placementOf(ps);
  const group = selectedBoxes(ps).map((b) => ({ box: b, x: b.x, y: b.y }));
  if (!group.length) return;
  const start = { x: e.clientX, y: e.clientY };
  const lines = snapTargets(box.id);
  const el = editor.elementMap.get(key);
  const bw = el ? el.offsetWidth : 0;
  const bh = el ? el.offsetHeight : 0;
  const origin = group.find((g) => g.box === box) ?? group[0];
  const corner = boxPlace({ ...box, x: origin.x, y: origin.y }, scale, placement, boxRise(box, scale));
  const guides = view.layers.guides;
  followPointer(
    (ev) => {
      guides.replaceChildren();
      const dx = ev.clientX - start.x;
      const dy = ev.clientY - start.y;
      if (dragMoved(dx, dy)) press.moved = true;
      // A press that has not moved yet changes nothing (snapping would jump the box).
      if (!press.moved) return;
      goLive(group.map((g) => boxKey(g.box.id)));
      const across = snapAxis(corner.left + dx, bw, lines.v);
      const down = snapAxis(corner.top + dy, bh, lines.h);
      across.guides.forEach((s) => addGuide('v', s));
      down.guides.forEach((s) => addGuide('h', s));
      const d = overlayDeltaToPdf(placement, scale, across.pos - corner.left, down.pos - corner.top);
      for (const g of group) {
        g.box.x = g.x + d.x;
        g.box.y = g.y + d.y;
      }
      renderLayer();
    },
    () => {
      guides.replaceChildren();
      endLive();
      if (!press.moved) return;
      pushUndo(
        boxesEntry(
          'move',
          group.map((g) => ({ box: g.box, before: { x: g.x, y: g.y }, after: { x: g.box.x, y: g.box.y } })),
        ),
        true,
      );
    },
  );
}

/** The handles of the one selected box. */
export function renderHandles() {
  const handles = view.layers?.handles;
  if (!handles) return;
  handles.replaceChildren();
  if (editor.activeEdit || editor.selectedKeys.size !== 1) return;
  const [key] = editor.selectedKeys;
  if (!key.startsWith('add:')) return;
  const { box } = itemOf(key);
  const el = editor.elementMap.get(key);
  if (!box || !el) return;
  const rect = { left: el.offsetLeft, top: el.offsetTop, w: el.offsetWidth, h: el.offsetHeight };
  const points = handlePoints(rect);
  const scale = pageState().scale;
  const at = (node, [x, y]) => {
    node.style.left = `${x}px`;
    node.style.top = `${y}px`;
    handles.appendChild(node);
  };
  for (const name of ['nw', 'n', 'ne', 'w', 'e', 'sw', 's', 'se']) {
    const h = document.createElement('div');
    h.className = `hd h-${name}`;
    h.dataset.handle = name;
    bindResizeHandle(h, box, name, scale, rect);
    at(h, points[name]);
  }
  const line = document.createElement('div');
  line.className = 'rotline';
  at(line, points.rot);
  const rot = document.createElement('div');
  rot.className = 'hd h-rot';
  rot.dataset.handle = 'rot';
  bindRotateHandle(rot, box, rect);
  at(rot, points.rot);
}

export function bindResizeHandle(handle, box, name, scale, rect) {
  handle.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const start = { size: box.size, width: box.width };
    const from = { x: e.clientX, y: e.clientY };
    followPointer(
      (ev) => {
        const next = resizeBox(name, start, (ev.clientX - from.x) / scale, (ev.clientY - from.y) / scale, rect.w / scale);
        box.size = next.size;
        box.width = next.width;
        goLive([boxKey(box.id)]);
        renderLayer();
      },
      () => {
        const live = endLive();
        if (box.size === start.size && box.width === start.width) {
          if (live) renderEditorPage().catch(() => {});
          return;
        }
        pushUndo(boxesEntry('resize', [{ box, before: start, after: { size: box.size, width: box.width } }]), true);
      },
    );
  });
}

export function bindRotateHandle(handle, box, rect) {
  handle.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const page = view.wrapEl.getBoundingClientRect();
    const centre = { x: page.left + rect.left + rect.w / 2, y: page.top + rect.top + rect.h / 2 };
    const start = box.rotate;
    const rotation = placementOf(pageState()).rotation;
    followPointer(
      (ev) => {
        box.rotate = rotateForTurn(pointerTurn(centre, { x: ev.clientX, y: ev.clientY }), rotation);
        goLive([boxKey(box.id)]);
        renderLayer();
      },
      () => {
        const live = endLive();
        if (box.rotate === start) {
          if (live) renderEditorPage().catch(() => {});
          return;
        }
        pushUndo(boxesEntry('rotate', [{ box, before: { rotate: start }, after: { rotate: box.rotate } }]), true);
      },
    );
  });
}

// ------------------------------------------------------------ recording

export function pushUndo(entry, applied = false) {
  recordUndo(entry, applied);
  renderEditorPage().catch(() => {});
}

/** Overlay pixels of a PDF point on the page on screen (tests and the screen's own placing). */
export function pagePointToOverlay(x, y) {
  const ps = pageState();
  return toOverlay(placementOf(ps), ps.scale, x, y);
}

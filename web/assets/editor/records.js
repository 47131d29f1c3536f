// The editor's records: the loaded document, one record per visited page with
// its run edits, hidden runs and added boxes, the selection and the undo
// history. Everything here is plain data and functions over it, without the
// DOM, so Node's tests reach it; the page view (view.js) draws from
// these records and the editor screen changes them through undo entries.
//
//   editor                   the one editor state for the page's lifetime
//   resetEditorRecords()     what a fresh rendering of the tool resets
//   adoptDocument(bytes, d)  a newly loaded document becomes the working one
//   pageState(i)             a page's record, read on first use
//   effectiveRun(ps, run)    what a run shows now: {size, color, text}
//   setRunEdit(ps, id, e)    sets or removes a RunEdit, keeping `hidden` true
//   newTextBox(x, y)         a TextBox with the defaults and the next id
//   runKey, boxKey           selection keys "run:<id>" and "add:<id>"
//   selectKey(key, add)      toggles (add) or makes the whole selection
//   selectedBoxes(), selectedRuns()
//   recordUndo(entry, done)  appends to the history (runs redo unless done)
//   undoLast(), redoLast()   one step back or forward; false when none
//   boxesEntry(label, list)  an UndoEntry setting fields of boxes
//   addBoxEntry(ps, box)     the "add" entry
//   pendingChangeCount()     run edits plus added boxes over all pages

import {
  FORM_XOBJECT_WARNING,
  INFLATE_LIMIT_TEXT,
  PageReading,
  bytesToBinaryString,
  contentStreamsOf,
  extractRuns,
  inflateStreams,
} from '../pdf/reader.js';
import { errorMessage } from '../kit.js';
import { pagePlacement } from './geometry.js';

export const UNREADABLE_PAGE_WARNING = 'This page could not be read; its text is not editable.';
export const NO_TEXT_WARNING = 'This page has no text to edit (it is a picture). You can still add text boxes.';
// Past these a page is shown as a picture: its runs would cost more than a
// person would wait for, and more memory than the page has.
export const TEXT_OBJECT_LIMIT = 200_000;
export const READ_TIME_LIMIT_MS = 20_000;
export const READ_SLICE_MS = 30;
export function tooLargeWarning(why) {
  return `This page is too large to edit (${why}); it is shown as a picture. You can still add text boxes.`;
}
export const STREAM_LIMIT_REASON = `its content unpacks to more than ${INFLATE_LIMIT_TEXT}`;
// A picture drawn from such content would unpack it whole, in the drawing's memory.
export const LEFT_OUT_WARNING = `Content of more than ${INFLATE_LIMIT_TEXT} unpacked is left out of its picture.`;


const freshRecords = () => ({
  docBytes: null,
  pdfDoc: null,
  pageTotal: 0,
  pageIndex: 0,
  zoomPercent: 100,
  pageStates: new Map(),
  viewDoc: null,
  selectedKeys: new Set(),
  activeEdit: null,
  addMode: false,
  undoStack: [],
  redoStack: [],
  elementMap: new Map(),
  marqueeMoved: false,
  // Bumped by every load: a picture drawn from an older document is stale.
  docSerial: 0,
});

export const editor = {
  ...freshRecords(),
  boxCounter: 0,
  composing: false,
  keysInstalled: false,
};

/** Back to no document; box numbering, composition and the key handler stay. */
export function resetEditorRecords() {
  const serial = editor.docSerial;
  Object.assign(editor, freshRecords(), { docSerial: serial + 1 });
}

/**
 * The working document becomes `pdfDoc`, parsed from `bytes` (kept as they
 * are; every use copies them). Page records, selection, an open inline edit
 * and both histories go; add mode, zoom and box numbering stay.
 */
export function adoptDocument(bytes, pdfDoc) {
  editor.docBytes = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  editor.pdfDoc = pdfDoc;
  editor.pageTotal = pdfDoc.getPageCount();
  editor.pageIndex = 0;
  editor.pageStates = new Map();
  editor.selectedKeys = new Set();
  editor.activeEdit?.el?.remove?.();
  editor.activeEdit = null;
  editor.undoStack = [];
  editor.redoStack = [];
  editor.docSerial++;
}

/** A copy of the loaded bytes for a library that may keep or empty what it is given. */
export function docBytesCopy() {
  return editor.docBytes.slice();
}

// --------------------------------------------------------------- pages

export function pageState(index = editor.pageIndex) {
  const ps = editor.pageStates.get(index);
  if (ps) return ps;
  checkPageIndex(index);
  let ex;
  try {
    ex = extractRuns(editor.pdfDoc, index);
  } catch (e) {
    ex = unreadablePage(e);
  }
  return keepPageState(index, ex);
}

/**
 * Reads a page's runs a slice at a time, giving the page back between slices
 * and telling `onProgress` the share read; a page past the work limits gets
 * its records as a picture only. Resolves once `pageState(index)` is ready,
 * or at once when it was; a load meanwhile ends it, records untaken.
 */
export async function readPageState(index, onProgress) {
  if (editor.pageStates.has(index)) return;
  checkPageIndex(index);
  const serial = editor.docSerial;
  let reading;
  try {
    // A big stream inflated at once would hold the page still.
    const inflated = await inflateStreams(contentStreamsOf(editor.pdfDoc, index));
    for (const [stream, bytes] of inflated) if (bytes instanceof Uint8Array) inflated.set(stream, await binaryStringInSlices(bytes));
    if (serial !== editor.docSerial || editor.pageStates.has(index)) return;
    reading = new PageReading(editor.pdfDoc, index, undefined, inflated);
  } catch (e) {
    keepPageState(index, unreadablePage(e));
    return;
  }
  if (reading.tooLarge.length) {
    keepPageState(index, reading.result());
    return;
  }
  if (reading.textObjectCount() >= TEXT_OBJECT_LIMIT) {
    keepPageState(index, pictureOnly(reading, `${TEXT_OBJECT_LIMIT.toLocaleString('en-US')} text objects or more`));
    return;
  }
  const start = performance.now();
  for (;;) {
    const sliceEnd = performance.now() + READ_SLICE_MS;
    let done;
    try {
      done = reading.step(() => performance.now() > sliceEnd);
    } catch (e) {
      keepPageState(index, unreadablePage(e));
      return;
    }
    if (done) break;
    onProgress?.(reading.progress());
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (serial !== editor.docSerial || editor.pageStates.has(index)) return;
    if (performance.now() - start > READ_TIME_LIMIT_MS) {
      keepPageState(index, pictureOnly(reading, `still being read after ${READ_TIME_LIMIT_MS / 1000} seconds`));
      return;
    }
  }
  keepPageState(index, reading.result());
}

// Bytes as one character each, a megabyte at a time between which the page answers.
const TEXT_SLICE_BYTES = 1 << 20;
async function binaryStringInSlices(bytes) {
  let out = '';
  for (let at = 0; at < bytes.length; at += TEXT_SLICE_BYTES) {
    if (at) await new Promise((resolve) => setTimeout(resolve, 0));
    out += bytesToBinaryString(bytes.subarray(at, at + TEXT_SLICE_BYTES));
  }
  return out;
}

function checkPageIndex(index) {
  if (!editor.pdfDoc || !(index >= 0 && index < editor.pageTotal)) {
    throw new RangeError(`Page ${index + 1} does not exist.`);
  }
}

// A page whose objects cannot be read is shown, never edited.
function unreadablePage(e) {
  return { runs: [], warnings: [`${UNREADABLE_PAGE_WARNING} (${errorMessage(e)})`], editable: false };
}

function pictureOnly(reading, why) {
  return { runs: [], warnings: [...reading.warnings, tooLargeWarning(why)], editable: false };
}

function keepPageState(index, ex) {
  const page = safePage(index);
  const warnings = [...ex.warnings];
  if (ex.tooLarge) warnings.push(tooLargeWarning(STREAM_LIMIT_REASON), LEFT_OUT_WARNING);
  else if (ex.editable !== false && !ex.runs.length && !warnings.includes(FORM_XOBJECT_WARNING)) warnings.push(NO_TEXT_WARNING);
  const ps = {
    index,
    runs: ex.runs,
    // The joined content the runs were read from: the picture rewrites it.
    stream: ex.stream ?? null,
    warnings,
    editable: ex.editable !== false,
    // Content streams the picture leaves out (they unpack past the limit).
    leaveOut: ex.tooLarge ?? [],
    edits: new Map(),
    hidden: new Set(),
    added: [],
    sig: null,
    scale: 0,
    pw: page ? page.getWidth() : 612,
    ph: page ? page.getHeight() : 792,
    // How PDF.js shows the page (geometry.js): from the page's boxes
    // at first, from each picture's viewport afterwards.
    placement: page ? safePlacement(page) : null,
  };
  editor.pageStates.set(index, ps);
  return ps;
}

function safePlacement(page) {
  try {
    return pagePlacement(page);
  } catch {
    return null;
  }
}

function safePage(index) {
  try {
    return editor.pdfDoc.getPage(index);
  } catch {
    return null;
  }
}

export function effectiveRun(ps, run) {
  const e = ps.edits.get(run.id);
  return {
    size: run.size * (e?.sizeF || 1),
    color: e?.color ?? run.color,
    text: e && e.text !== undefined ? e.text : run.text,
  };
}

const editingRun = (ps, id) => {
  const a = editor.activeEdit;
  return !!a && a.type === 'run' && a.id === id && ps.index === editor.pageIndex;
};

/**
 * Gives run `id` of the page the RunEdit `edit`, or takes its RunEdit away
 * (null). A run with a RunEdit is hidden from the picture; one without is
 * shown again unless it is being edited inline.
 */
export function setRunEdit(ps, id, edit) {
  if (edit) {
    ps.edits.set(id, edit);
    ps.hidden.add(id);
    return;
  }
  ps.edits.delete(id);
  if (!editingRun(ps, id)) ps.hidden.delete(id);
}

// --------------------------------------------------------------- boxes

export function newTextBox(x, y) {
  editor.boxCounter += 1;
  return {
    id: `a${editor.boxCounter}`,
    x,
    y,
    size: 18,
    color: '#1a1d29',
    font: 'helv',
    bold: false,
    italic: false,
    underline: false,
    strike: false,
    highlight: null,
    opacity: 1,
    charSpacing: 0,
    lineHeight: 1.25,
    align: 'left',
    rotate: 0,
    width: null,
    text: 'New text',
  };
}

// --------------------------------------------------------------- selection

export const runKey = (id) => `run:${id}`;
export const boxKey = (id) => `add:${id}`;

export function selectKey(key, additive) {
  if (!additive) editor.selectedKeys = new Set([key]);
  else if (editor.selectedKeys.has(key)) editor.selectedKeys.delete(key);
  else editor.selectedKeys.add(key);
}

export function clearSelection() {
  editor.selectedKeys = new Set();
}

export function selectedBoxes(ps = currentPage()) {
  if (!ps) return [];
  const out = [];
  for (const key of editor.selectedKeys) {
    if (!key.startsWith('add:')) continue;
    const box = ps.added.find((b) => boxKey(b.id) === key);
    if (box) out.push(box);
  }
  return out;
}

export function selectedRuns(ps = currentPage()) {
  if (!ps) return [];
  const out = [];
  for (const key of editor.selectedKeys) {
    if (!key.startsWith('run:')) continue;
    const run = ps.runs[Number(key.slice(4))];
    if (run && runKey(run.id) === key) out.push(run);
  }
  return out;
}

const currentPage = () => (editor.pdfDoc ? pageState() : null);

// --------------------------------------------------------------- undo

export function recordUndo(entry, applied = false) {
  if (!applied) entry.redo();
  editor.undoStack.push(entry);
  editor.redoStack = [];
}

export function undoLast() {
  const entry = editor.undoStack.pop();
  if (!entry) return false;
  entry.undo();
  editor.redoStack.push(entry);
  return true;
}

export function redoLast() {
  const entry = editor.redoStack.pop();
  if (!entry) return false;
  entry.redo();
  editor.undoStack.push(entry);
  return true;
}

/**
 * An entry that sets fields of boxes: `changes` lists {box, before, after},
 * each a record of the fields to assign.
 */
export function boxesEntry(label, changes) {
  const list = changes.map((c) => ({ box: c.box, before: { ...c.before }, after: { ...c.after } }));
  return {
    label,
    redo: () => list.forEach((c) => Object.assign(c.box, c.after)),
    undo: () => list.forEach((c) => Object.assign(c.box, c.before)),
  };
}

export function addBoxEntry(ps, box) {
  return {
    label: 'add',
    redo: () => {
      if (!ps.added.includes(box)) ps.added.push(box);
    },
    undo: () => {
      const i = ps.added.indexOf(box);
      if (i >= 0) ps.added.splice(i, 1);
      editor.selectedKeys.delete(boxKey(box.id));
    },
  };
}

export function pendingChangeCount() {
  let n = 0;
  for (const ps of editor.pageStates.values()) n += ps.edits.size + ps.added.length;
  return n;
}

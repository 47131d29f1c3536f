// The editor's records: page records read on first use, run edits and the
// hidden set, added boxes and their ids, the selection and the undo history.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as PDFLib from 'pdf-lib';
import {
  addBoxEntry,
  adoptDocument,
  boxKey,
  boxesEntry,
  editor,
  effectiveRun,
  newTextBox,
  pageState,
  pendingChangeCount,
  recordUndo,
  redoLast,
  resetEditorRecords,
  runKey,
  selectKey,
  selectedBoxes,
  selectedRuns,
  setRunEdit,
  undoLast,
} from '../../web/assets/editor/records.js';
import { PdfBuilder, helvetica } from '../fixtures/editor/fixtures.mjs';

globalThis.PDFLib = PDFLib;

// Two pages of text, a third whose page object is not a dictionary's worth.
async function load(pages = 2) {
  const b = new PdfBuilder();
  const f = helvetica(b);
  for (let i = 0; i < pages; i++) {
    b.page({ contents: `BT /F1 12 Tf 72 700 Td (Page ${i + 1}) Tj 0 -20 Td (  ) Tj 0 -20 Td (Second) Tj ET`, fonts: { F1: f } });
  }
  const bytes = b.build();
  adoptDocument(bytes, await PDFLib.PDFDocument.load(bytes));
  return bytes;
}

beforeEach(() => resetEditorRecords());

test('a page record is read once, on first use, with its runs and page size', async () => {
  await load();
  const ps = pageState(1);
  assert.equal(pageState(1), ps);
  assert.deepEqual(ps.runs.map((r) => r.text), ['Page 2', '  ', 'Second']);
  assert.equal(ps.editable, true);
  assert.deepEqual([ps.pw, ps.ph], [612, 792]);
  assert.equal(editor.pageStates.size, 1);
  assert.throws(() => pageState(2), /Page 3 does not exist/);
});

test('effective run and RunEdit keep the hidden set to the changed runs', async () => {
  await load();
  const ps = pageState(0);
  const run = ps.runs[0];
  assert.deepEqual(effectiveRun(ps, run), { size: 12, color: { r: 0, g: 0, b: 0 }, text: 'Page 1' });
  setRunEdit(ps, run.id, { sizeF: 1.5, color: { r: 1, g: 0, b: 0 } });
  assert.deepEqual(effectiveRun(ps, run), { size: 18, color: { r: 1, g: 0, b: 0 }, text: 'Page 1' });
  setRunEdit(ps, run.id, { text: '' });
  assert.equal(effectiveRun(ps, run).text, '', 'an emptied text stays empty');
  assert.deepEqual([...ps.hidden], [0]);
  // A run being edited inline stays hidden when its RunEdit goes.
  editor.activeEdit = { type: 'run', id: 0, run };
  setRunEdit(ps, 0, null);
  assert.deepEqual([...ps.hidden], [0]);
  editor.activeEdit = null;
  setRunEdit(ps, 0, { deleted: true });
  setRunEdit(ps, 0, null);
  assert.deepEqual([...ps.hidden], []);
});

test('box ids go on counting across documents and resets', async () => {
  await load();
  const start = editor.boxCounter;
  for (let i = 0; i < 6; i++) newTextBox(10, 10);
  resetEditorRecords();
  await load();
  const box = newTextBox(72, 500);
  assert.equal(box.id, `a${start + 7}`);
  assert.deepEqual(
    { ...box, id: undefined },
    {
      id: undefined, x: 72, y: 500, size: 18, color: '#1a1d29', font: 'helv', bold: false, italic: false,
      underline: false, strike: false, highlight: null, opacity: 1, charSpacing: 0, lineHeight: 1.25,
      align: 'left', rotate: 0, width: null, text: 'New text',
    },
  );
});

test('selection keeps its order, Shift toggles, and lookups skip what the page lacks', async () => {
  await load();
  const ps = pageState(0);
  const box = newTextBox(100, 100);
  ps.added.push(box);
  selectKey(runKey(2), false);
  selectKey(boxKey(box.id), true);
  selectKey(runKey(0), true);
  selectKey('run:99', true);
  selectKey('add:zz', true);
  assert.deepEqual(selectedRuns().map((r) => r.id), [2, 0]);
  assert.deepEqual(selectedBoxes(), [box]);
  selectKey(runKey(2), true);
  assert.deepEqual(selectedRuns().map((r) => r.id), [0]);
  // Without Shift (Ctrl and Cmd included) the item becomes the whole selection.
  selectKey(runKey(2), false);
  assert.deepEqual([...editor.selectedKeys], ['run:2']);
});

test('undo acts on the page where the change was made', async () => {
  await load();
  const page1 = pageState(0);
  const box = newTextBox(100, 600);
  recordUndo(addBoxEntry(page1, box));
  editor.selectedKeys = new Set([boxKey(box.id)]);
  recordUndo(boxesEntry('move', [{ box, before: { x: 100, y: 600 }, after: { x: 150, y: 550 } }]), false);
  assert.deepEqual([box.x, box.y], [150, 550]);
  // Turn to page 2 and undo twice: page 1 loses its box, the selection lets go of it.
  editor.pageIndex = 1;
  editor.selectedKeys = new Set([boxKey(box.id)]);
  assert.equal(undoLast(), true);
  assert.deepEqual([box.x, box.y], [100, 600]);
  assert.equal(undoLast(), true);
  assert.deepEqual(page1.added, []);
  assert.equal(pageState(1).added.length, 0);
  assert.equal(editor.selectedKeys.size, 0);
  assert.equal(pendingChangeCount(), 0);
  assert.equal(undoLast(), false, 'nothing left to undo');
  assert.equal(redoLast(), true);
  assert.deepEqual(page1.added, [box]);
  assert.equal(pendingChangeCount(), 1);
  // A new change empties the redo stack.
  recordUndo(boxesEntry('rotate', [{ box, before: { rotate: 0 }, after: { rotate: 45 } }]));
  assert.equal(redoLast(), false);
  assert.equal(box.rotate, 45);
  // An entry recorded as already applied does not run again.
  let runs = 0;
  recordUndo({ label: 'resize', redo: () => runs++, undo: () => {} }, true);
  assert.equal(runs, 0);
});

test('pending changes count run edits and added boxes on every visited page', async () => {
  await load(3);
  setRunEdit(pageState(0), 0, { text: 'x' });
  setRunEdit(pageState(2), 2, { deleted: true });
  pageState(2).added.push(newTextBox(1, 1));
  assert.equal(pendingChangeCount(), 3);
});

test('a page whose objects cannot be read is shown with a warning, not edited', async () => {
  const bytes = await load();
  const real = await PDFLib.PDFDocument.load(bytes);
  const broken = Object.create(real, {
    getPage: { value: (i) => (i === 1 ? assert.fail.call(null, 'broken page object') : real.getPage(i)) },
  });
  adoptDocument(bytes, broken);
  const ps = pageState(1);
  assert.equal(ps.editable, false);
  assert.deepEqual(ps.runs, []);
  assert.match(ps.warnings.join(' '), /This page could not be read; its text is not editable\. \(broken page object\)/);
  assert.deepEqual([ps.pw, ps.ph], [612, 792], 'a default size stands in');
  assert.equal(pageState(0).runs.length, 3);
});

test('a page without text (a scan, a blank page) says so; a page with text does not', async () => {
  const b = new PdfBuilder();
  const f = helvetica(b);
  b.page({ contents: 'q 100 0 0 100 72 600 cm 0.5 g 0 0 1 1 re f Q', fonts: { F1: f } });
  b.page({ contents: 'BT /F1 12 Tf 72 700 Td (Text) Tj ET', fonts: { F1: f } });
  const bytes = b.build();
  adoptDocument(bytes, await PDFLib.PDFDocument.load(bytes));
  assert.deepEqual(pageState(0).warnings, ['This page has no text to edit (it is a picture). You can still add text boxes.']);
  assert.equal(pageState(0).editable, true, 'boxes can still be added');
  assert.deepEqual(pageState(1).warnings, []);
});

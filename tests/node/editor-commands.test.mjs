// The editor screen's rules: what the format bar's fields mean, the undo
// entries of its commands on page records, and the texts the user reads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { editor, effectiveRun, pendingChangeCount, recordUndo, redoLast, undoLast } from '../../web/assets/editor/records.js';
import {
  boxText,
  charSpacingFromField,
  deleteEntry,
  discardQuestion,
  duplicateEntry,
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
  zoomFromValue,
} from '../../web/assets/editor/commands.js';
import { rotateForTurn, screenTurn } from '../../web/assets/editor/geometry.js';

const BLACK = { r: 0, g: 0, b: 0 };

function run(id, fields = {}) {
  return { id, text: `run ${id}`, size: 12, sizeRaw: 12, x: 100, y: 600, angle: 0, color: BLACK, codec: null, ...fields };
}

function page(index, runs = []) {
  return { index, runs, edits: new Map(), hidden: new Set(), added: [] };
}

function box(id, fields = {}) {
  return { id, x: 50, y: 500, size: 18, color: '#1a1d29', font: 'helv', bold: false, italic: false, text: 'Box', ...fields };
}

// Records an entry the way the screen does, on fresh histories.
function fresh() {
  editor.undoStack = [];
  editor.redoStack = [];
  editor.selectedKeys = new Set();
  editor.pageStates = new Map();
}

test('format bar fields: clamps and the values an empty or unreadable field stands for', () => {
  const cases = [
    [sizeFromField, [['500', 500], ['', 12], ['0', 12], ['abc', 12], ['9.5', 9.5]]],
    [opacityFromField, [['50', 0.5], ['', 0.05], ['5', 0.05], ['1', 0.05], ['150', 1]]],
    [charSpacingFromField, [['', 0], ['-5', -2], ['25', 20], ['1.5', 1.5]]],
    [lineHeightFromField, [['', 1.25], ['0', 1.25], ['0.2', 0.7], ['9', 3], ['1.5', 1.5]]],
    [rotationFromField, [['-90', 270], ['450', 90], ['', 0], ['360', 0], ['-720', 0], ['45.5', 45.5]]],
    [zoomFromValue, [['200', 200], ['', 100], ['none', 100]]],
  ];
  for (const [fn, rows] of cases) {
    for (const [raw, want] of rows) assert.equal(fn(raw), want, `${fn.name}(${JSON.stringify(raw)})`);
  }
  const pages = [['0', 0], ['', 0], ['1', 0], ['3', 2], ['99', 4], ['-3', 0], ['2.6', 2]];
  for (const [raw, want] of pages) assert.equal(pageIndexFromField(raw, 5), want, `page ${raw}`);
});

test('the size command: boxes follow the first box and stay in 6..200, runs step from their own size in 4..300', () => {
  fresh();
  const ps = page(0, [run(0, { size: 18, sizeRaw: 9 }), run(1, { size: 30, sizeRaw: 30 })]);
  const boxes = [box('a1', { size: 18 }), box('a2', { size: 30 })];
  const apply = (change, b = boxes, r = ps.runs) => sizeEntries(ps, b, r, change).forEach((e) => recordUndo(e));
  apply({ delta: -1 });
  assert.deepEqual(boxes.map((b) => b.size), [17, 17]);
  assert.deepEqual(ps.runs.map((r) => effectiveRun(ps, r).size), [17, 29]);
  assert.deepEqual([...ps.hidden].sort(), [0, 1]);
  apply({ value: 500 });
  assert.deepEqual(boxes.map((b) => b.size), [200, 200]);
  assert.deepEqual(ps.runs.map((r) => effectiveRun(ps, r).size), [300, 300]);
  apply({ value: 1 });
  assert.deepEqual(boxes.map((b) => b.size), [6, 6]);
  assert.deepEqual(ps.runs.map((r) => effectiveRun(ps, r).size), [4, 4]);
  // Boxes' entry first, then the runs'; undo walks back to where it began.
  assert.equal(editor.undoStack.length, 6);
  while (undoLast());
  assert.deepEqual(boxes.map((b) => b.size), [18, 30]);
  assert.equal(ps.edits.size, 0);
  assert.equal(ps.hidden.size, 0);
  // A redo after an undo repeats the step from the size it had then.
  while (redoLast());
  assert.deepEqual(ps.runs.map((r) => effectiveRun(ps, r).size), [4, 4]);
  // A run drawn at size 0 cannot be scaled and is left alone.
  assert.deepEqual(sizeEntries(ps, [], [run(5, { size: 0 })], { delta: 1 }), []);
});

test('B, I, U and S set every selected box to the opposite of the first one', () => {
  const boxes = [box('a1', { bold: true }), box('a2', { bold: false }), box('a3', { bold: true })];
  const entry = toggleBoxesEntry(boxes, 'bold');
  entry.redo();
  assert.deepEqual(boxes.map((b) => b.bold), [false, false, false]);
  entry.undo();
  assert.deepEqual(boxes.map((b) => b.bold), [true, false, true]);
  assert.equal(toggleBoxesEntry([], 'bold'), null);
});

test('a run\'s colour and size changes overlay its earlier edit and come back exactly on undo', () => {
  fresh();
  const ps = page(0, [run(0)]);
  const red = { r: 1, g: 0, b: 0 };
  recordUndo(runTextEntry(ps, ps.runs[0], 'new words'));
  recordUndo(formatRunsEntry(ps, ps.runs, () => ({ color: red })));
  assert.deepEqual(ps.edits.get(0), { text: 'new words', color: red });
  undoLast();
  assert.deepEqual(ps.edits.get(0), { text: 'new words' });
  assert.ok(ps.hidden.has(0));
  undoLast();
  assert.equal(ps.edits.has(0), false);
  assert.equal(ps.hidden.has(0), false);
});

test('duplicate: boxes then runs, 14 points right and down, the copies selected; a run becomes a box of its look', () => {
  fresh();
  editor.boxCounter = 6;
  const times = { baseFont: 'ABCDEF+Times-BoldItalic', hasMap: true };
  const ps = page(0, [run(0, { text: 'Heading', size: 20, sizeRaw: 10, x: 72, y: 700, angle: 30, color: { r: 1, g: 0, b: 0 }, codec: times })]);
  ps.edits.set(0, { sizeF: 1.5, text: 'Changed heading' });
  const original = box('a2', { x: 50, y: 500, rotate: 45, highlight: '#ffff00' });
  ps.added.push(original);
  const entry = duplicateEntry(ps, [original], ps.runs);
  recordUndo(entry);
  assert.equal(ps.added.length, 3);
  const [, copy, fromRun] = ps.added;
  assert.deepEqual({ ...copy }, { ...original, id: 'a7', x: 64, y: 486 });
  assert.deepEqual(
    [fromRun.id, fromRun.x, fromRun.y, fromRun.size, fromRun.color, fromRun.font, fromRun.bold, fromRun.italic, fromRun.text, fromRun.rotate],
    ['a8', 86, 686, 30, '#ff0000', 'times', true, true, 'Changed heading', 0],
  );
  assert.deepEqual([...editor.selectedKeys], ['add:a7', 'add:a8']);
  undoLast();
  assert.deepEqual(ps.added, [original]);
  assert.equal(editor.selectedKeys.size, 0);
  assert.equal(duplicateEntry(ps, [], []), null);
});

test('duplicate: a run on a turned page becomes a box that reads upright there', () => {
  for (const rotation of [90, 180, 270]) {
    fresh();
    const ps = page(0, [run(0, { text: 'Turned', x: 72, y: 700 })]);
    ps.placement = { rotation };
    recordUndo(duplicateEntry(ps, [], ps.runs));
    const [copy] = ps.added;
    assert.equal(screenTurn(copy.rotate, rotation), 0, `page turned ${rotation}`);
    assert.equal(copy.rotate, rotateForTurn(0, rotation));
  }
});

test('delete: one entry for boxes and runs; undo puts the box back at the end of the list', () => {
  fresh();
  const ps = page(0, [run(0), run(1)]);
  ps.edits.set(1, { text: 'edited before' });
  ps.hidden.add(1);
  const [a, b, c] = [box('a1'), box('a2'), box('a3')];
  ps.added.push(a, b, c);
  recordUndo(deleteEntry(ps, [a], [ps.runs[0], ps.runs[1]]));
  assert.deepEqual(ps.added, [b, c]);
  assert.deepEqual(ps.edits.get(0), { deleted: true });
  assert.deepEqual(ps.edits.get(1), { text: 'edited before', deleted: true });
  assert.equal(editor.undoStack.length, 1);
  undoLast();
  assert.deepEqual(ps.added, [b, c, a]);
  assert.equal(ps.edits.has(0), false);
  assert.deepEqual(ps.edits.get(1), { text: 'edited before' });
  assert.deepEqual([...ps.hidden], [1]);
  assert.equal(deleteEntry(ps, [], []), null);
});

test('undo of a change on another page changes that page\'s records and the pending count', () => {
  fresh();
  const p0 = page(0, [run(0)]);
  const p1 = page(1, [run(0)]);
  editor.pageStates.set(0, p0);
  editor.pageStates.set(1, p1);
  recordUndo(runTextEntry(p0, p0.runs[0], 'page one'));
  recordUndo(deleteEntry(p1, [], p1.runs));
  assert.equal(pendingChangeCount(), 2);
  undoLast();
  undoLast();
  assert.equal(pendingChangeCount(), 0);
  redoLast();
  assert.deepEqual(p0.edits.get(0), { text: 'page one' });
  assert.equal(pendingChangeCount(), 1);
  // A new change after an undo leaves nothing to redo.
  undoLast();
  recordUndo(runTextEntry(p1, p1.runs[0], 'other'));
  assert.equal(redoLast(), false);
});

test('committed text: runs become one line, boxes lose only trailing line breaks', () => {
  assert.equal(singleLine('first line  \n   second\r\n\r\nthird'), 'first line second third');
  assert.equal(singleLine('one \n \n two'), 'one two');
  assert.equal(singleLine('no breaks  here'), 'no breaks  here');
  assert.equal(boxText('a\nb\n\n'), 'a\nb');
  assert.equal(boxText('\n\nx\r\ny'), '\n\nx\ny');
});

test('how a run takes new text: its own font, the first dialog with the missing characters once, or the second', () => {
  const codec = {
    hasMap: true,
    encode: (t) => ({ bytes: '', missing: [...t].filter((c) => !/[a-z ]/.test(c)) }),
  };
  assert.deepEqual(runTextPlan(run(0, { codec }), 'plain'), { fallback: false, noMap: false, missing: [] });
  assert.deepEqual(runTextPlan(run(0, { codec }), 'Ab AbZ'), { fallback: true, noMap: false, missing: ['A', 'Z'] });
  // What the run already shows keeps its codes: only added characters are asked about.
  assert.deepEqual(runTextPlan(run(0, { codec, text: 'AZ b' }), 'AZ b AZ'), { fallback: true, noMap: false, missing: ['A', 'Z'] });
  assert.deepEqual(runTextPlan(run(0, { codec, text: 'AZ b' }), 'AZ'), { fallback: false, noMap: false, missing: [] });
  assert.deepEqual(runTextPlan(run(0, { codec, text: 'AZ b' }), 'AZ bb'), { fallback: false, noMap: false, missing: [] });
  assert.deepEqual(runTextPlan(run(0, { codec: { hasMap: false } }), 'x'), { fallback: true, noMap: true, missing: [] });
  assert.deepEqual(runTextPlan(run(0), 'x'), { fallback: true, noMap: true, missing: [] });
  const first = missingGlyphsDialog(['ő', ' ', 'Ž', 'ő', '\u0001']).split('\n');
  assert.equal(first[0], "The document's embedded font does not contain: ő space Ž U+0001");
  assert.deepEqual([first[1], first[3]], ['', '']);
  assert.match(first[2], /^\(.*\)$/);
  assert.deepEqual(first.slice(4), [
    'OK — replace using Helvetica, a standard font (position, size and colour kept)',
    'Cancel — keep the original text',
  ]);
});

test('texts: the pending line, the discard question and the open error', () => {
  assert.deepEqual([0, 1, 2, 3].map(pendingLine), [
    '',
    '1 change pending across the document',
    '2 changes pending across the document',
    '3 changes pending across the document',
  ]);
  assert.equal(discardQuestion(1), 'Discard 1 pending change?');
  assert.equal(discardQuestion(4), 'Discard 4 pending changes?');
  assert.equal(openErrorText('Input document to `PDFDocument.load` is encrypted.'), 'Could not open this PDF — it is password-protected.');
  assert.equal(openErrorText('Failed to parse PDF document (line:0 col:0 offset=0): No PDF header found'), 'Could not open this PDF.');
});

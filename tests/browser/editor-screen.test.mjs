// The editor screen in Chromium as a user meets it: load, double-click a run,
// type, Enter, save; boxes with Shift+Enter; composition and paste in the
// inline editor; the format bar on runs and boxes; Delete and Ctrl+D; undo and
// redo across pages; both confirmation dialogs; bad input; the keys only while
// the editor is shown; a turned two-line box saved where the screen showed it;
// committed runs drawn on screen as the file gets them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import * as PDFLib from 'pdf-lib';
import {
  NO_SHELL, darkPixelsAt, downloadOf, dropFiles, fixtures, inkBox, pdfFontNames, pdfPageTexts, pickFiles, pngGray, renderPageGray,
  settledStatus, startTicker, stillTicking, toolSuite,
} from './lib/tools.mjs';
import {
  PdfBuilder, denseTextPdf, hasCommand, helvetica, pdftexBuiltIn, pdftexJustified, toUnicodeCMap, type0Font,
} from '../fixtures/editor/fixtures.mjs';
import { assertSoundPdf, mutoolChars, tempDir } from '../node/lib/verify-pdf.mjs';
import { extractRuns } from '../../web/assets/pdf/reader.js';

const suite = toolSuite();

// ------------------------------------------------------------ fixtures

function linesPdf(pages) {
  const b = new PdfBuilder();
  const f = helvetica(b);
  for (const lines of pages) {
    b.page({ contents: lines.map((t, i) => `BT /F1 18 Tf 72 ${700 - i * 40} Td (${t}) Tj ET`).join('\n'), fonts: { F1: f } });
  }
  return b.build();
}

// A subset-like Helvetica whose widths cover only the codes 80 to 122 (P to z).
function subsetPdf() {
  const b = new PdfBuilder();
  const f = b.font('ABCDEF+Helvetica', '/Encoding /WinAnsiEncoding /FirstChar 80 /LastChar 122 /Widths [' + '556 '.repeat(43) + ']');
  const g = type0Font(b, {});
  b.page({ contents: 'BT /F1 18 Tf 72 700 Td (Price) Tj ET BT /F2 18 Tf 72 600 Td <00240025> Tj ET', fonts: { F1: f, F2: g } });
  return b.build();
}

const dir = tempDir('quillary-editor-screen-');
function encrypted(bytes) {
  const src = path.join(dir, 'plain.pdf');
  const out = path.join(dir, 'locked.pdf');
  writeFileSync(src, bytes);
  execFileSync('qpdf', ['--encrypt', 'user', 'owner', '256', '--', src, out]);
  return new Uint8Array(readFileSync(out));
}

function undecodablePdf() {
  const b = new PdfBuilder();
  const f = helvetica(b);
  b.page({ contents: [b.stream('this is not deflate data', '/Filter /FlateDecode')], fonts: { F1: f } });
  return b.build();
}

// A scanned-style page: an image and no text.
function picturePdf() {
  const b = new PdfBuilder();
  const img = b.stream('\x80\x40\xc0\x20', '/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8');
  b.page({ contents: 'q 400 0 0 500 100 150 cm /Im1 Do Q', xobjects: { Im1: img } });
  return b.build();
}

// Arabic-style text in a font whose map has a ligature (one code for "لا") and
// no standard font can write: the run can still be edited with its own characters.
function arabicPdf() {
  const b = new PdfBuilder();
  const utf16 = (t) => [...t].map((c) => c.codePointAt(0).toString(16).padStart(4, '0')).join('');
  const bfchar = ['س', 'لا', 'م', ' ', 'ب'].map((t, i) => [`000${i + 1}`, utf16(t)]);
  const cmap = toUnicodeCMap({ bfchar });
  const f = type0Font(b, { cmap, widths: '[1 [500 700 500 250 500]]' });
  b.page({ contents: 'BT /F1 24 Tf 72 700 Td <00010002000300040005> Tj ET', fonts: { F1: f } });
  return b.build();
}

// A book line in Times with MacRomanEncoding and no ToUnicode: “ ” and — are
// the codes 0xD2, 0xD3 and 0xD1.
const MAC_LINE = '“code,” the law—and more';
function macRomanPdf() {
  const b = new PdfBuilder();
  const f = b.font('Times-Roman', '/Encoding /MacRomanEncoding');
  b.page({ contents: 'BT /F1 18 Tf 72 700 Td (\xd2code,\xd3 the law\xd1and more) Tj ET', fonts: { F1: f } });
  return b.build();
}

// pdfTeX in Computer Modern: subsets without CharSet, fonts without an encoding of their own.
const CM_BODY = "The quick brown fox, ``code,'' law---and more.";
const CM_LINE = 'The quick brown fox, “code,” law—and more.';

const asFile = (bytes, name = 'doc.pdf') => ({ name, bytes, type: 'application/pdf' });

// ------------------------------------------------------------ helpers

async function openEditor(bytes, name) {
  const page = await suite.openTool('edit');
  page.dialogs = [];
  page.answers = [];
  page.on('dialog', (d) => {
    page.dialogs.push(d.message());
    const yes = page.answers.length ? page.answers.shift() : false;
    if (yes) d.accept();
    else d.dismiss();
  });
  if (bytes) await load(page, bytes, name);
  return page;
}

// Waits for this document, not the one on screen before: its records are
// taken and its first picture drawn (or its failure reported).
async function load(page, bytes, name) {
  const serial = await page.evaluate(async () => {
    window.__editorView = { ...(await import('/assets/editor/view.js')), ...(await import('/assets/editor/records.js')) };
    return window.__editorView.editor.docSerial;
  });
  await dropFiles(page, '#dz', [asFile(bytes, name)]);
  await page.waitForFunction((before) => {
    const st = document.getElementById('st');
    return window.__editorView.editor.docSerial !== before && document.querySelector('#wrapEl canvas') &&
      st.textContent !== 'Loading…' && getComputedStyle(document.getElementById('ui')).display !== 'none';
  }, serial);
}

// The editor's records, read in the page.
function records(page) {
  return page.evaluate(async () => {
    const v = { ...(await import('/assets/editor/view.js')), ...(await import('/assets/editor/records.js')) };
    const e = v.editor;
    return {
      pageIndex: e.pageIndex,
      pending: v.pendingChangeCount(),
      selected: [...e.selectedKeys],
      active: e.activeEdit ? e.activeEdit.type : null,
      undo: e.undoStack.length,
      redo: e.redoStack.length,
      pages: [...e.pageStates].map(([i, ps]) => ({
        i,
        runs: ps.runs.map((r) => r.text),
        edits: Object.fromEntries(ps.edits),
        added: ps.added.map((b) => ({ ...b })),
      })),
    };
  });
}

async function ui(page) {
  return page.evaluate(() => ({
    count: document.getElementById('count').textContent,
    saveDisabled: document.getElementById('save').disabled,
    status: document.getElementById('st').textContent,
    statusClass: document.getElementById('st').className,
  }));
}

const runSelector = async (page, text) => {
  const id = await page.evaluate(async (t) => {
    const v = { ...(await import('/assets/editor/view.js')), ...(await import('/assets/editor/records.js')) };
    return v.pageState().runs.findIndex((r) => r.text === t);
  }, text);
  assert.ok(id >= 0, `no run ${text}`);
  return `#layer [data-key="run:${id}"]`;
};

async function waitEditing(page) {
  await page.waitForFunction(() => document.activeElement?.classList.contains('editing'));
}

async function startRunEdit(page, text) {
  await page.dblclick(await runSelector(page, text));
  await waitEditing(page);
}

// Double-click, replace the text, Enter; waits until the edit is committed or given up.
async function editRun(page, text, newText) {
  await startRunEdit(page, text);
  await page.keyboard.type(newText);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.run.editing'));
}

async function addBox(page, x, y) {
  await page.click('#addbtn');
  await page.click('#wrapEl', { position: { x, y } });
  await waitEditing(page);
}

async function until(test, what, timeout = 15000) {
  const end = Date.now() + timeout;
  while (!(await test())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function setField(page, id, value) {
  await page.fill(`#${id}`, String(value));
  await page.dispatchEvent(`#${id}`, 'change');
}

async function save(page) {
  const dl = await downloadOf(page, () => page.click('#save'));
  const status = await settledStatus(page, '#st');
  return { ...dl, status };
}

// ------------------------------------------------------------ tests

test('load, double-click a run, type, Enter, save: "edited-test.pdf" with the new text; twice from the loaded bytes', { skip: NO_SHELL }, async () => {
  const page = await openEditor(linesPdf([['Alpha line one', 'Bravo line two']]), 'two lines.pdf');
  assert.deepEqual(await ui(page), { count: '', saveDisabled: true, status: '', statusClass: 'st' });
  await editRun(page, 'Alpha line one', 'Alpha line changed');
  assert.deepEqual(await ui(page), { count: '1 change pending across the document', saveDisabled: false, status: '', statusClass: 'st' });
  const first = await save(page);
  assert.equal(first.name, 'edited-test.pdf');
  assert.deepEqual(first.status, {
    text: '✅ Done — all text edits rewritten in the content stream with the original fonts.',
    cls: 'st ok',
  });
  assertSoundPdf(first.bytes);
  assert.deepEqual(pdfPageTexts(first.bytes), ['Alpha line changed Bravo line two']);
  // The records stay pending; a second save writes the same from the loaded bytes.
  assert.equal((await ui(page)).count, '1 change pending across the document');
  await editRun(page, 'Bravo line two', 'Bravo too');
  const second = await save(page);
  assert.deepEqual(pdfPageTexts(second.bytes), ['Alpha line changed Bravo too']);
  // Editing a run again starts from its edited text.
  await startRunEdit(page, 'Alpha line one');
  assert.equal(await page.textContent('.run.editing'), 'Alpha line changed');
  await page.keyboard.press('Escape');
  assert.equal((await records(page)).pending, 2);
  assert.deepEqual(page.errors, []);
});

test('boxes: Shift+Enter starts a line, Enter commits, Escape keeps "New text", an emptied box still counts; the format bar on boxes', { skip: NO_SHELL }, async () => {
  const page = await openEditor(linesPdf([['Only line']]));
  // Low on the page: turned upwards at size 200 it still fits.
  await addBox(page, 150, 1010);
  await page.keyboard.type('First');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('Second');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.run.editing'));
  let r = await records(page);
  const box = r.pages[0].added[0];
  assert.equal(box.text, 'First\nSecond');
  assert.deepEqual(r.selected, [`add:${box.id}`]);
  // Escape right after placing a box keeps it with its default text.
  await addBox(page, 150, 600);
  await page.keyboard.press('Escape');
  r = await records(page);
  assert.deepEqual(r.pages[0].added.map((b) => b.text), ['First\nSecond', 'New text']);
  // Emptied: the box stays and counts.
  await page.dblclick(`#layer [data-key="add:${r.pages[0].added[1].id}"]`);
  await waitEditing(page);
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.run.editing'));
  r = await records(page);
  assert.equal(r.pages[0].added[1].text, '');
  assert.equal((await ui(page)).count, '2 changes pending across the document');

  // Format bar on the first box (selected alone).
  await page.click(`#layer [data-key="add:${box.id}"]`);
  assert.equal(await page.$eval('#fmtbar', (el) => getComputedStyle(el).visibility), 'visible');
  assert.equal(await page.$eval('#f-b', (el) => el.disabled), false);
  await page.click('#f-b');
  await page.click('#f-dec');
  await setField(page, 'f-size', 500);
  await setField(page, 'f-rot', -90);
  let b = (await records(page)).pages[0].added[0];
  assert.deepEqual([b.bold, b.size, b.rotate], [true, 200, 270]);
  assert.equal(await page.$eval('#f-rot', (el) => el.value), '270');
  assert.equal(await page.$eval('#f-b', (el) => el.classList.contains('on')), true);
  await setField(page, 'f-rot', 450);
  await page.fill('#f-op', '50');
  await page.dispatchEvent('#f-op', 'input');
  b = (await records(page)).pages[0].added[0];
  assert.deepEqual([b.rotate, b.opacity], [90, 0.5]);
  // A− from 200: the first box's size minus one.
  await page.click('#f-dec');
  assert.equal((await records(page)).pages[0].added[0].size, 199);
  const { bytes } = await save(page);
  assertSoundPdf(bytes);
  const text = pdfPageTexts(bytes)[0];
  assert.match(text, /Only line/);
  assert.match(text, /First/);
  assert.match(text, /Second/);
});

test('runs: A−, size 500 and colour on runs; Delete and Ctrl+D; undo and redo across pages keep the pending line and the save button right', { skip: NO_SHELL }, async () => {
  const page = await openEditor(linesPdf([['Page one first', 'Page one second'], ['Page two only']]));
  const first = await runSelector(page, 'Page one first');
  const second = await runSelector(page, 'Page one second');
  await page.click(first);
  await page.click(second, { modifiers: ['Shift'] });
  assert.equal(await page.$eval('#f-b', (el) => el.disabled), true, 'box-only controls are off for runs');
  await page.click('#f-dec');
  let r = await records(page);
  assert.deepEqual(Object.values(r.pages[0].edits).map((e) => Math.round(e.sizeF * 18)), [17, 17]);
  await setField(page, 'f-size', 500);
  r = await records(page);
  assert.deepEqual(Object.values(r.pages[0].edits).map((e) => Math.round(e.sizeF * 18)), [300, 300]);
  await page.fill('#f-size', '18');
  await page.dispatchEvent('#f-size', 'change');
  await page.$eval('#f-color', (el) => {
    el.value = '#ff0000';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  r = await records(page);
  assert.deepEqual(Object.values(r.pages[0].edits)[0].color, { r: 1, g: 0, b: 0 });

  // Ctrl+D copies the selected runs as boxes and selects them; Delete removes them.
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('Control+d');
  r = await records(page);
  assert.deepEqual(r.pages[0].added.map((b) => [b.text, b.color, b.size]), [
    ['Page one first', '#ff0000', 18],
    ['Page one second', '#ff0000', 18],
  ]);
  assert.deepEqual(r.selected, r.pages[0].added.map((b) => `add:${b.id}`));
  await page.keyboard.press('Delete');
  assert.deepEqual((await records(page)).pages[0].added, []);
  // Delete with a run selected: one entry; undo brings it back.
  await page.click(first);
  await page.keyboard.press('Delete');
  r = await records(page);
  assert.equal(r.pages[0].edits[0].deleted, true);
  await page.waitForSelector(first, { state: 'detached' });

  // A change on page 2, then undo and redo all the way, from page 2.
  await page.click('#next');
  await page.waitForFunction(() => document.getElementById('pgnum').value === '2');
  assert.deepEqual((await records(page)).selected, [], 'a page change clears the selection');
  await editRun(page, 'Page two only', 'Page two edited');
  // After every step, whatever page the entry belongs to, the line and the button follow the records.
  // Polled: a stale line would stay stale.
  const consistent = async (what) => {
    let last;
    await until(async () => {
      const u = await ui(page);
      const { pending } = await records(page);
      last = { u, pending };
      const line = pending ? `${pending} change${pending > 1 ? 's' : ''} pending across the document` : '';
      return u.count === line && u.saveDisabled === (pending === 0);
    }, `${what}: ${JSON.stringify(last)}`, 5000);
    return last.pending;
  };
  const start = await consistent('before undo');
  const entries = (await records(page)).undo;
  for (let i = 0; i < entries; i++) {
    await page.click('#undobtn');
    await until(async () => (await records(page)).undo === entries - i - 1, 'the undo');
    await consistent(`undo ${i + 1}`);
  }
  assert.equal((await records(page)).pending, 0);
  assert.equal((await records(page)).pageIndex, 1, 'undo leaves the page on screen');
  await page.evaluate(() => document.activeElement?.blur());
  for (let i = 0; i < entries; i++) {
    await page.keyboard.press(i % 2 ? 'Control+y' : 'Control+Shift+z');
    await until(async () => (await records(page)).undo === i + 1, 'the redo');
    await consistent(`redo ${i + 1}`);
  }
  assert.equal(await consistent('after redo'), start);
});

test('the inline editor: composition keys neither commit nor cancel, pasted lines become one, Shift+Enter commits a run', { skip: NO_SHELL }, async () => {
  const page = await openEditor(linesPdf([['Composed here']]));
  await startRunEdit(page, 'Composed here');
  await page.keyboard.type('Kana');
  await page.$eval('.run.editing', (el) => el.dispatchEvent(new CompositionEvent('compositionstart', { data: '' })));
  await page.keyboard.press('Enter');
  await page.keyboard.press('Escape');
  assert.equal((await records(page)).active, 'run', 'still editing during a composition');
  // A key the input method marks as its own (key code 229) is left alone too.
  await page.$eval('.run.editing', (el) => {
    el.dispatchEvent(new CompositionEvent('compositionend', { data: '' }));
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true, cancelable: true }));
  });
  assert.equal((await records(page)).active, 'run');
  // Paste three lines: one line, one space for each break and the white space around it.
  await page.$eval('.run.editing', (el) => {
    const dt = new DataTransfer();
    dt.setData('text/plain', ' one  \n  two\r\n\nthree');
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  await page.keyboard.press('Shift+Enter');
  await page.waitForFunction(() => !document.querySelector('.run.editing'));
  const r = await records(page);
  assert.deepEqual(Object.values(r.pages[0].edits), [{ text: 'Kana one two three' }]);
});

test('both confirmation dialogs with OK and Cancel; text no standard font can write is caught on commit and named on save', { skip: NO_SHELL }, async () => {
  const page = await openEditor(subsetPdf());
  // A character the embedded font lacks: the first dialog, listing it once.
  page.answers = [false];
  await editRun(page, 'Price', 'Price€ €');
  assert.equal(page.dialogs.length, 1);
  // The subset has no space glyph; its spaces are written as spacing numbers, so only € is missing.
  assert.match(page.dialogs[0], /^The document's embedded font does not contain: €$/m);
  assert.match(page.dialogs[0], /Cancel — keep the original text$/);
  let r = await records(page);
  assert.deepEqual(r.pages[0].edits, {});
  // Back once the picture with the run is drawn again.
  await page.waitForSelector(`${await runSelector(page, 'Price')}.hit`);
  page.answers = [true];
  await editRun(page, 'Price', 'Price€ €');
  r = await records(page);
  assert.deepEqual(Object.values(r.pages[0].edits), [{ text: 'Price€ €' }]);

  // A font without a character map: the second dialog for any change.
  const nomap = r.pages[0].runs[1];
  page.answers = [false];
  await editRun(page, nomap, 'Other');
  assert.equal(page.dialogs.at(-1), 'This text uses a font this editor cannot re-encode (no character map).\n\nOK — replace with Helvetica, a standard font\nCancel — keep original');
  assert.equal(Object.keys((await records(page)).pages[0].edits).length, 1);
  // OK there, then a character even the standard font cannot write: asked again.
  page.answers = [true, false];
  await editRun(page, nomap, 'Привет');
  assert.match(page.dialogs.at(-1), /^The standard font cannot write: П р и в е т\n/);
  assert.equal(Object.keys((await records(page)).pages[0].edits).length, 1);
  page.answers = [true, true];
  await editRun(page, nomap, 'Привет');
  assert.equal(Object.keys((await records(page)).pages[0].edits).length, 2);

  // A box in Cyrillic: asked on commit, kept, and left out of the save with its name.
  await addBox(page, 100, 500);
  page.answers = [true];
  await page.keyboard.type('Мир');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.run.editing'));
  assert.match(page.dialogs.at(-1), /^The standard font cannot write: М и р\n/);
  const { bytes, status } = await save(page);
  assert.equal(status.cls, 'st ok');
  assert.equal(
    status.text,
    '✅ Saved — 1 of 3 edits written (1 in Helvetica, approved); left out: page 1, text “Привет” (the original text stays): the standard font cannot write П р и в е т;' +
      ' page 1, text box “Мир”: the standard font cannot write М и р.',
  );
  assert.match(pdfPageTexts(bytes)[0], /Price€ €/);
  const chars = mutoolChars(bytes);
  assert.ok(chars.filter((c) => c.c === '€').every((c) => c.font === 'Helvetica'));
});

test('a run in a font no standard font can write is edited with its own characters: no dialog, and the save says what it wrote', { skip: NO_SHELL }, async () => {
  // A shortened run, and the run's own letters retyped in another order: "لا"
  // is one glyph of the font, and its two letters as typed are no missing ones.
  for (const newText of ['سلام', 'ب سلام']) {
    const page = await openEditor(arabicPdf(), 'arabic.pdf');
    await editRun(page, 'سلام ب', newText);
    assert.deepEqual(page.dialogs, [], newText);
    assert.deepEqual(Object.values((await records(page)).pages[0].edits), [{ text: newText }]);
    const { bytes, status } = await save(page);
    assert.deepEqual(status, { text: '✅ Done — all text edits rewritten in the content stream with the original fonts.', cls: 'st ok' });
    // Its own codes, in its own font: read back as the editor reads it.
    const saved = extractRuns(await PDFLib.PDFDocument.load(bytes), 0, PDFLib);
    assert.deepEqual(saved.runs.map((r) => [r.text, r.codec.baseFont]), [[newText, 'TestCID']]);
    assert.deepEqual(page.errors, []);
  }
});

test('a MacRoman line without ToUnicode: “ ” — are read and kept, whether the edit is written in its font or in Helvetica', { skip: NO_SHELL }, async () => {
  // [new text, dialog, status, the line's fonts in the saved file]
  const cases = [
    ['“code,” our law—and more', null, '✅ Done — all text edits rewritten in the content stream with the original fonts.', ['Times-Roman']],
    [
      '“code,” the law—and more €',
      /does not contain: €$/m,
      '✅ Done — 1 edit(s) used a substituted font (approved); the rest keep the original font exactly.',
      ['Helvetica'],
    ],
  ];
  for (const [newText, dialog, message, fonts] of cases) {
    const page = await openEditor(macRomanPdf(), 'book.pdf');
    assert.deepEqual((await records(page)).pages[0].runs, [MAC_LINE]);
    page.answers = [true];
    await editRun(page, MAC_LINE, newText);
    if (dialog) assert.match(page.dialogs.join('\n'), dialog, newText);
    else assert.deepEqual(page.dialogs, [], newText);
    const { bytes, status } = await save(page);
    assert.deepEqual(status, { text: message, cls: 'st ok' }, newText);
    assertSoundPdf(bytes);
    assert.equal(pdfPageTexts(bytes)[0], newText);
    assert.deepEqual([...new Set(mutoolChars(bytes).filter((c) => c.c !== ' ').map((c) => c.font))], fonts, newText);
    assert.deepEqual(page.errors, []);
  }
});

test('letters a Type 1 subset without CharSet lacks raise the dialog and are saved visible in Helvetica, upright or on a turned page', { skip: NO_SHELL || !hasCommand('pdflatex') }, async () => {
  const source = pdftexBuiltIn(tempDir('quillary-editor-cm-'), CM_BODY);
  for (const turn of [0, 90]) {
    const doc = await PDFLib.PDFDocument.load(source);
    doc.getPage(0).setRotation(PDFLib.degrees(turn));
    const page = await openEditor(new Uint8Array(await doc.save()), `cm-${turn}.pdf`);
    page.answers = [true];
    await editRun(page, CM_LINE, `${CM_LINE} XZJKV`);
    assert.equal(page.dialogs.length, 1, `${turn}°`);
    assert.match(page.dialogs[0], /does not contain: X Z J K V$/m);
    const { bytes, status } = await save(page);
    assert.deepEqual(status, { text: '✅ Done — 1 edit(s) used a substituted font (approved); the rest keep the original font exactly.', cls: 'st ok' });
    assertSoundPdf(bytes);
    assert.equal(pdfPageTexts(bytes)[0], `${CM_LINE} XZJKV`);
    const added = mutoolChars(bytes).filter((c) => 'XZJKV'.includes(c.c));
    assert.deepEqual(added.map((c) => [c.c, c.font]), [...'XZJKV'].map((c) => [c, 'Helvetica']));
    // Each letter has ink where mutool puts it: none is drawn as an empty glyph.
    const img = renderPageGray(bytes, 1, { dpi: 144 });
    for (const { c, box } of added) {
      const ink = darkPixelsAt(img, { x: box.x0 * 2, y: box.y0 * 2, w: (box.x1 - box.x0) * 2, h: (box.y1 - box.y0) * 2 });
      assert.ok(ink > 10, `${turn}°: ${c} has ${ink} dark pixels`);
    }
    assert.deepEqual(page.errors, []);
  }
});

test('a page of 50,000 text objects is read in slices, the page answering; one of 200,000 opens as a picture with a warning', { skip: NO_SHELL }, async () => {
  for (const objects of [50_000, 200_000]) {
    const page = await openEditor();
    // A timer that counts its ticks while the status says the page is being read.
    await page.evaluate(async () => {
      window.__records = await import('/assets/editor/records.js');
      window.__seen = new Set();
      window.__readingTicks = 0;
      window.__tick = setInterval(() => {
        const text = document.getElementById('st').textContent;
        if (!text.startsWith('Reading page…')) return;
        window.__readingTicks++;
        window.__seen.add(text);
      }, 20);
    });
    await dropFiles(page, '#dz', [asFile(denseTextPdf(objects), `${objects}.pdf`)]);
    // Read, drawn, and a hit box for every run (made a slice at a time).
    await page.waitForFunction(
      () => window.__records.editor.pageStates.has(0) && document.querySelector('#wrapEl canvas') && document.getElementById('st').textContent === '' &&
        document.querySelectorAll('#layer .run').length === window.__records.editor.pageStates.get(0).runs.length,
      null,
      { timeout: 240_000, polling: 200 },
    );
    const got = await page.evaluate(() => {
      clearInterval(window.__tick);
      return {
        runs: window.__records.editor.pageStates.get(0).runs.length,
        hits: document.querySelectorAll('#layer .run.hit').length,
        warn: document.getElementById('warn').textContent,
        ticks: window.__readingTicks,
        seen: [...window.__seen],
      };
    });
    if (objects === 200_000) {
      assert.deepEqual([got.runs, got.hits], [0, 0]);
      assert.equal(got.warn, '⚠️ This page is too large to edit (200,000 text objects or more); it is shown as a picture. You can still add text boxes.');
      continue;
    }
    assert.ok(got.ticks > 0, 'the timer ticked while the page was read');
    assert.ok(got.seen.every((t) => /^Reading page… \d+ %$/.test(t)), got.seen.join());
    // A slow machine may pass the time limit; then the page is a picture, said so.
    if (got.runs) assert.deepEqual([got.runs, got.hits, got.warn], [objects, objects, '']);
    else assert.match(got.warn, /too large to edit \(still being read after 20 seconds\)/);
  }
});

// Pages that would never finish: each is answered with its warning while a
// timer in the page goes on ticking; the slides still take a box to save.
const FORMS_WARNING = '⚠️ This page contains embedded form objects; text inside them is not editable yet.';
const HOSTILE_PAGES = [
  ['flateBomb', '⚠️ This page is too large to edit (its content unpacks to more than 64 MB); it is shown as a picture. You can still add text boxes. Content of more than 64 MB unpacked is left out of its picture.'],
  ['formSlide', FORMS_WARNING],
  ['formLoop', FORMS_WARNING],
];

test('a content stream that unpacks to 1 GB, a slide whose text is all in forms, forms that draw each other: each opens with its warning, the page answering', { skip: NO_SHELL }, async () => {
  const fx = await fixtures();
  for (const [key, warning] of HOSTILE_PAGES) {
    const page = await openEditor();
    await startTicker(page);
    await pickFiles(page, '#file', [fx[key]]);
    await page.waitForFunction(
      () => document.querySelector('#wrapEl canvas')?.width > 1 && document.getElementById('st').textContent === '',
      null,
      { timeout: 90_000, polling: 100 },
    );
    await stillTicking(page);
    assert.equal(await page.textContent('#warn'), warning, key);
    assert.equal(await page.$$eval('#layer .run.hit', (els) => els.length), 0, key);
    if (key === 'flateBomb') {
      await page.close();
      continue;
    }
    {
      // The title, drawn from inside two forms, is on the picture.
      const ink = await page.$eval('#wrapEl canvas', (cv) => {
        const s = cv.width / 960;
        const { data } = cv.getContext('2d').getImageData(60 * s, (540 - 496) * s, 240 * s, 40 * s);
        let dark = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i] < 100) dark++;
        return dark;
      });
      assert.ok(ink > 200, `${key}: the title is drawn (${ink} dark pixels)`);
    }
    await addBox(page, 100, 100);
    await page.keyboard.press('Enter');
    const { bytes } = await save(page);
    assert.match(pdfPageTexts(bytes)[0], /New text/, key);
    await page.close();
  }
});

test('bad input: password-protected, not a PDF, damaged; an open document stays with its changes; another document asks first', { skip: NO_SHELL }, async () => {
  const plain = linesPdf([['Kept document']]);
  const page = await openEditor();
  const cases = [
    [asFile(new TextEncoder().encode('just some text'), 'notes.txt'), 'Could not open this PDF.'],
    [asFile(plain.slice(0, 200), 'damaged.pdf'), 'Could not open this PDF.'],
    [asFile(encrypted(plain), 'locked.pdf'), 'Could not open this PDF — it is password-protected.'],
  ];
  // Before a document is open, the message stands under the drop zone, on screen.
  for (const [file, message] of cases) {
    await page.$eval('#dzst', (el) => { el.className = 'st'; el.textContent = ''; });
    await dropFiles(page, '#dz', [file]);
    assert.deepEqual(await settledStatus(page, '#dzst'), { text: message, cls: 'st er' }, file.name);
    assert.ok(await page.$eval('#dzst', (el) => el.checkVisibility() && el.getBoundingClientRect().bottom <= innerHeight), file.name);
    assert.equal(await page.$eval('#ui', (el) => getComputedStyle(el).display), 'none');
  }

  await load(page, plain, 'plain.pdf');
  assert.equal(await page.textContent('#dzst'), '', 'gone once a document is open');
  await editRun(page, 'Kept document', 'Kept and changed');
  for (const [file, message] of cases) {
    page.answers = [true];
    await page.$eval('#st', (el) => { el.className = 'st'; el.textContent = ''; });
    await dropFiles(page, '#dz', [file]);
    assert.deepEqual(await settledStatus(page, '#st'), { text: message, cls: 'st er' }, file.name);
    const r = await records(page);
    assert.deepEqual(Object.values(r.pages[0].edits), [{ text: 'Kept and changed' }], file.name);
  }
  assert.deepEqual(page.dialogs, ['Discard 1 pending change?', 'Discard 1 pending change?', 'Discard 1 pending change?']);
  // Declining keeps everything; nothing is even read.
  page.answers = [false];
  await dropFiles(page, '#dz', [asFile(linesPdf([['Second document']]), 'second.pdf')]);
  await until(() => page.dialogs.length === 4, 'the discard question');
  assert.equal((await records(page)).pages[0].runs[0], 'Kept document');
  page.answers = [true];
  await load(page, linesPdf([['Second document']]), 'second.pdf');
  const r = await records(page);
  assert.deepEqual([r.pending, r.pages[0].runs], [0, ['Second document']]);

  // A page that is only a picture says so, and takes boxes.
  await load(page, picturePdf(), 'scan.pdf');
  assert.equal(await page.textContent('#warn'), '⚠️ This page has no text to edit (it is a picture). You can still add text boxes.');

  // A page whose content cannot be decoded opens with its warning and takes boxes.
  await load(page, undecodablePdf(), 'undecodable.pdf');
  assert.match(await page.textContent('#warn'), /^⚠️ /);
  assert.equal(await page.$$eval('#layer .run.hit', (els) => els.length), 0);
  await addBox(page, 100, 100);
  await page.keyboard.press('Enter');
  const { bytes } = await save(page);
  assert.match(pdfPageTexts(bytes)[0], /New text/);
});

test('the editor\'s keys act only while the editor is on screen', { skip: NO_SHELL }, async () => {
  const page = await openEditor(linesPdf([['Key target']]));
  const target = await runSelector(page, 'Key target');
  // On screen they act.
  await page.click(target);
  await page.keyboard.press('Delete');
  assert.equal((await records(page)).pending, 1);
  await page.keyboard.press('Control+z');
  await page.waitForSelector(target);
  assert.equal((await records(page)).pending, 0);
  await page.click(target);
  await page.evaluate(() => {
    window.__prevented = [];
    window.addEventListener('keydown', (e) => window.__prevented.push(`${e.key}:${e.defaultPrevented}`));
  });
  // The home screen only hides the panel: the page box is still in the document.
  await page.click('#back-btn');
  await page.waitForFunction(() => getComputedStyle(document.getElementById('tool-screen')).display === 'none');
  for (const key of ['Delete', 'Backspace', 'Control+d', 'Control+y', 'Escape']) await page.keyboard.press(key);
  let r = await records(page);
  assert.deepEqual([r.pending, r.selected.length, r.redo], [0, 1, 1]);
  assert.deepEqual(await page.evaluate(() => window.__prevented), [
    'Delete:false', 'Backspace:false', 'Control:false', 'd:false', 'Control:false', 'y:false', 'Escape:false',
  ]);
  // In another tool the editor's page box is gone: its keys are the browser's.
  await page.evaluate(async () => (await import('/assets/index.js')).openTool('merge'));
  await page.waitForSelector('#tool-content .dz:not(#dz)');
  await page.evaluate(() => { window.__prevented = []; });
  await page.keyboard.press('Control+y');
  assert.deepEqual(await page.evaluate(() => window.__prevented), ['Control:false', 'y:false']);
  r = await records(page);
  assert.equal(r.pending, 0);
});

test('a two-line box, upright or turned by 90 or 30 degrees, is saved where the screen shows it', { skip: NO_SHELL }, async () => {
  const blank = await PDFLib.PDFDocument.create();
  blank.addPage([612, 792]);
  const page = await openEditor(new Uint8Array(await blank.save()), 'blank.pdf');
  // The whole page on screen, at 100 %: one point is 96/72 pixels, as in a 96 dpi rendering.
  await page.setViewportSize({ width: 1280, height: 1700 });
  await addBox(page, 200, 300);
  await page.keyboard.type('Hg');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('Hg');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.run.editing'));
  await setField(page, 'f-size', 40);
  for (const turn of [0, 90, 30]) {
    await page.click('#layer [data-key^="add:"]');
    await setField(page, 'f-rot', turn);
    // Nothing selected, no handles: only the text is dark.
    await page.click('#wrapEl', { position: { x: 780, y: 1000 } });
    await page.waitForFunction(() => !document.querySelector('#handles .hd'));
    const clip = await (await page.$('#wrapEl')).boundingBox();
    const screen = inkBox(pngGray(await page.screenshot({ clip })));
    const { bytes } = await save(page);
    const saved = inkBox(renderPageGray(bytes, 1, { dpi: 96 }));
    // The two faces differ a little; a baseline or pivot off by a fraction of the size would not.
    for (const k of ['x0', 'y0', 'x1', 'y1']) {
      assert.ok(Math.abs(screen[k] - saved[k]) <= 3, `turn ${turn}, ${k}: screen ${JSON.stringify(screen)} saved ${JSON.stringify(saved)}`);
    }
  }
});

test('at 1280 × 800 the page fills the window under the bars, the window alone scrolls, Save stays in view, "1.25" fits its field', { skip: NO_SHELL }, async () => {
  const page = await openEditor();
  await page.setViewportSize({ width: 1280, height: 800 });
  await load(page, linesPdf([['Tall page top', 'Tall page next']]));
  const layout = () => page.evaluate(() => {
    const rect = (el) => el.getBoundingClientRect();
    const bars = rect(document.getElementById('fmtbar'));
    const save = rect(document.getElementById('save'));
    const canvas = rect(document.querySelector('#wrapEl canvas'));
    const nested = [...document.querySelectorAll('#tool-content *')].filter((el) => {
      const y = getComputedStyle(el).overflowY;
      return (y === 'auto' || y === 'scroll') && el.scrollHeight > el.clientHeight;
    }).map((el) => el.className || el.tagName);
    return {
      height: innerHeight,
      saveInView: save.top >= 0 && save.bottom <= innerHeight,
      canvasTop: canvas.top,
      barsBottom: bars.bottom,
      canvasShown: Math.min(canvas.bottom, save.top) - Math.max(canvas.top, bars.bottom),
      nested,
      windowScrolls: document.scrollingElement.scrollHeight > innerHeight,
    };
  });
  const after = await layout();
  assert.ok(after.saveInView, 'Save is in view after loading');
  assert.ok(after.canvasTop >= after.barsBottom - 1, `the page starts under the bars: ${JSON.stringify(after)}`);
  assert.ok(after.canvasShown > after.height / 2, `the page takes most of the window: ${JSON.stringify(after)}`);
  assert.deepEqual(after.nested, []);
  assert.ok(after.windowScrolls);
  // Save stays in view with the window scrolled to the top or the middle.
  for (const y of [0, 400]) {
    await page.evaluate((to) => window.scrollTo(0, to), y);
    assert.ok((await layout()).saveInView, `Save in view at scroll ${y}`);
  }
  await addBox(page, 300, 300);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('f-lh').disabled && document.getElementById('f-lh').value === '1.25');
  const line = await page.$eval('#f-lh', (el) => [el.scrollWidth, el.clientWidth]);
  assert.ok(line[0] <= line[1], `"1.25" fits the Line field: ${line}`);
});

test('a committed run is shown as the file gets it: a longer LaTeX line in its own font, an italic line in Helvetica', { skip: NO_SHELL || !hasCommand('pdflatex') }, async () => {
  // The italic line's font has codes from S to w only: a comma or a "y" takes the whole run to Helvetica.
  const tex = pdftexJustified(tempDir('quillary-editor-tex-'), { tail: '\n\n\\bigskip{\\Large\\textit{Sweet songs of the old world}}' });
  const page = await openEditor(tex, 'latex.pdf');
  await page.setViewportSize({ width: 1280, height: 1700 });
  const line = (await records(page)).pages[0].runs[1];
  await startRunEdit(page, line);
  await page.keyboard.press('End');
  await page.keyboard.type(' edited');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.run.editing'));
  page.answers = [true];
  await editRun(page, 'Sweet songs of the old world', 'Sweet songs of the old world, yes');
  assert.match(page.dialogs.at(-1), /does not contain: , y$/m);
  assert.deepEqual(Object.values((await records(page)).pages[0].edits), [{ text: `${line} edited` }, { text: 'Sweet songs of the old world, yes' }]);
  // Nothing selected, the pointer away, the newest picture on screen.
  await page.click('#wrapEl', { position: { x: 600, y: 1000 } });
  await page.mouse.move(0, 0);
  await page.waitForFunction(() => !window.__editorView.editor.selectedKeys.size && document.querySelector('#layer .run.edited'));
  const { bytes } = await save(page);
  assert.match(pdfPageTexts(bytes)[0], /edited/);
  const runs = await page.evaluate(() => {
    const v = window.__editorView;
    const ps = v.pageState();
    return [...ps.edits.keys()].map((id) => {
      const r = ps.runs[id];
      return { id, y: v.pagePointToOverlay(r.x, r.y).y, size: r.size * ps.scale };
    });
  });
  await page.waitForFunction(() => {
    const v = window.__editorView;
    return [...v.editor.elementMap.values()].filter((el) => el.className.includes('edited')).every((el) => getComputedStyle(el).color === 'rgba(0, 0, 0, 0)');
  });
  const clip = await (await page.$('#wrapEl')).boundingBox();
  const screen = pngGray(await page.screenshot({ clip }));
  const saved = renderPageGray(bytes, 1, { dpi: 96 });
  for (const r of runs) {
    // The run's own line: from its ascenders to its descenders, clear of its neighbours.
    const rows = { top: r.y - 0.72 * r.size, bottom: r.y + 0.25 * r.size };
    const a = inkBox(screen, 100, rows);
    const b = inkBox(saved, 100, rows);
    for (const k of ['x0', 'y0', 'x1', 'y1']) {
      assert.ok(Math.abs(a[k] - b[k]) <= 2, `run ${r.id}, ${k}: screen ${JSON.stringify(a)} saved ${JSON.stringify(b)}`);
    }
  }
  assert.deepEqual(page.errors, []);
});

test('an "i" that an italic LaTeX subset lacks (its Widths cover it): the dialog names it, the line is saved in Helvetica', { skip: NO_SHELL || !hasCommand('pdflatex') }, async () => {
  const tex = pdftexJustified(tempDir('quillary-editor-tex-'), { tail: '\n\n\\bigskip{\\Large\\textit{Sweet songs of the old world}}' });
  const page = await openEditor(tex, 'latex.pdf');
  page.answers = [true];
  await editRun(page, 'Sweet songs of the old world', 'Sweet singing of the old world');
  assert.equal(page.dialogs.length, 1);
  assert.match(page.dialogs[0], /does not contain: i$/m);
  assert.match(page.dialogs[0], /Helvetica/);
  const { bytes } = await save(page);
  assert.match(pdfPageTexts(bytes)[0], /Sweet singing of the old world/);
  assert.ok(pdfFontNames(bytes).includes('Helvetica'), pdfFontNames(bytes).join(' '));
  assert.deepEqual(page.errors, []);
});

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as PDFLib from 'pdf-lib';
import {
  pointerToCanvas, formatSize, errorMessage, failureText, fitCanvasScale, MAX_CANVAS_SIDE, MAX_CANVAS_AREA,
  PASSWORD_SENTENCE, DAMAGED_SENTENCE, NESTED_SENTENCE, PICTURE_TOO_LARGE_SENTENCE, UNREADABLE_RESULT_SENTENCE,
  cutToUtf8Bytes, fitFileName, isolated, nameHtml,
  SAVE_OPTIONS, copyPagesInto, loadPdfLibDocument, savePdfBytes,
} from '../../web/assets/kit.js';
import { saveEditedDocument } from '../../web/assets/editor/save.js';
import { lineEndStreamsPdf } from '../fixtures/make-fixtures.mjs';
import { qpdfCheck, rawStreams, streamsLost } from './lib/verify-pdf.mjs';

globalThis.PDFLib = PDFLib;

// A canvas of 400 by 200 pixels shown at half size, 100 px from the left, 50 from the top.
const canvas = { width: 400, height: 200, getBoundingClientRect: () => ({ left: 100, top: 50, width: 200, height: 100 }) };

test('pointerToCanvas scales client positions to canvas pixels for mouse and touch events', () => {
  const cases = [
    ['mouse', { clientX: 150, clientY: 75 }, { x: 100, y: 50 }],
    ['touch move', { touches: [{ clientX: 300, clientY: 150 }], changedTouches: [] }, { x: 400, y: 200 }],
    // A touch end lists no touches any more; the lifted finger is in the changed ones.
    ['touch end', { touches: [], changedTouches: [{ clientX: 110, clientY: 60 }] }, { x: 20, y: 20 }],
  ];
  for (const [name, event, want] of cases) assert.deepEqual(pointerToCanvas(event, canvas), want, name);
});

test('formatSize never names an undefined unit', () => {
  assert.equal(formatSize(1024 ** 4), '1024 GB');
  assert.equal(formatSize(3 * 1024 ** 5), '3145728 GB');
  assert.equal(formatSize(0.5), '0.5 B');
  assert.equal(formatSize(undefined), '0 B');
});

test('error text is readable whatever was thrown', () => {
  const noMessage = { code: 7 };
  const cases = [
    [new Error('Failed to parse PDF'), 'Failed to parse PDF'],
    ['SOI not found in JPEG', 'SOI not found in JPEG'],
    [{ message: 'from an object' }, 'from an object'],
    [{ name: 'PasswordException', message: '' }, 'PasswordException'],
    [noMessage, 'Unknown error'],
    [undefined, 'Unknown error'],
    [null, 'Unknown error'],
    ['', 'Unknown error'],
    [42, '42'],
  ];
  for (const [thrown, want] of cases) assert.equal(errorMessage(thrown), want);
  assert.notEqual(errorMessage(new Error('')), 'undefined');
});

test('library failures become the user\'s sentences; other failures keep their words', () => {
  const named = (name, message) => Object.assign(new Error(message), { name });
  const cases = [
    [new Error('Input document to `PDFDocument.load` is encrypted. You can use `PDFDocument.load(..., { ignoreEncryption: true })`'), PASSWORD_SENTENCE],
    [named('PasswordException', 'No password given'), PASSWORD_SENTENCE],
    [named('PasswordException', 'Incorrect Password'), PASSWORD_SENTENCE],
    [new Error('Failed to parse PDF document (line:0 col:0 offset=0): No PDF header found'), DAMAGED_SENTENCE],
    [named('InvalidPDFException', 'Invalid PDF structure.'), DAMAGED_SENTENCE],
    [named('UnknownErrorException', 'Invalid Root reference.'), DAMAGED_SENTENCE],
    [new RangeError('Maximum call stack size exceeded'), NESTED_SENTENCE],
    [new RangeError('Invalid typed array length: 6400000000'), PICTURE_TOO_LARGE_SENTENCE],
    [new RangeError('Array buffer allocation failed'), PICTURE_TOO_LARGE_SENTENCE],
    ['SOI not found in JPEG', 'SOI not found in JPEG'],
    [new Error('WinAnsi cannot encode "Ж" (0x0416)'), 'WinAnsi cannot encode "Ж" (0x0416)'],
    [new Error('This PDF has no pages.'), 'This PDF has no pages.'],
  ];
  for (const [thrown, want] of cases) assert.equal(failureText(thrown), want, errorMessage(thrown));
  // A sentence stays itself when it is reported again.
  for (const s of [PASSWORD_SENTENCE, DAMAGED_SENTENCE, NESTED_SENTENCE, PICTURE_TOO_LARGE_SENTENCE]) {
    assert.equal(failureText(new Error(s)), s);
  }
});

test('fitCanvasScale keeps the asked scale while it fits and lowers it to the side and area limits', () => {
  const cases = [
    // [width, height, scale, what the result must equal (or null: only checked against the limits)]
    ['Letter at 2', 612, 792, 2, 2],
    ['exactly the side limit', MAX_CANVAS_SIDE, 10, 1, 1],
    ['one side past the limit', 14400, 100, 3, MAX_CANVAS_SIDE / 14400],
    ['tall strip', 100, 20000, 2, MAX_CANVAS_SIDE / 20000],
    ['area past the limit', 14400, 14400, 3, null],
    ['area only', 10000, 10000, 2, null],
  ];
  for (const [name, w, h, scale, want] of cases) {
    const s = fitCanvasScale(w, h, scale);
    assert.ok(s <= scale, name);
    assert.ok(Math.floor(w * s) <= MAX_CANVAS_SIDE && Math.floor(h * s) <= MAX_CANVAS_SIDE, name);
    assert.ok(Math.floor(w * s) * Math.floor(h * s) <= MAX_CANVAS_AREA, name);
    if (want !== null) assert.equal(s, want, name);
    // Not lowered further than the limits need: a little more would overflow.
    if (s < scale) {
      const t = s * 1.001;
      const over = Math.floor(w * t) > MAX_CANVAS_SIDE || Math.floor(h * t) > MAX_CANVAS_SIDE || Math.floor(w * t) * Math.floor(h * t) > MAX_CANVAS_AREA;
      assert.ok(over, `${name}: lowered too far`);
    }
  }
  // A 14,400 pt square page at 3: the area decides (16,384 px a side).
  assert.equal(Math.floor(14400 * fitCanvasScale(14400, 14400, 3)), 16384);
});

test('names are cut to a byte count between characters as a reader sees them, keeping the extension', () => {
  const bytes = (t) => Buffer.byteLength(t, 'utf8');
  const e = 'e\u0301'; // e and a combining acute: one character, 3 bytes
  const family = '👨\u200d👩\u200d👧'; // one emoji of 18 bytes
  const cut = [
    ['plain', 'abcdef', 4, 'abcd'],
    ['never half of a surrogate pair', 'ab😀', 5, 'ab'],
    ['never an accent apart from its letter', `ab${e}`, 4, 'ab'],
    ['a joined emoji whole or not at all', `a${family}`, 10, 'a'],
    ['one character past the limit alone is cut between code points', family, 9, '👨\u200d'],
    ['a text that fits stays', 'abc', 3, 'abc'],
  ];
  for (const [what, text, max, want] of cut) assert.equal(cutToUtf8Bytes(text, max), want, what);

  const fit = [
    ['a short name stays', 'Report.docx', 'Report.docx'],
    ['the stem gives way, the extension stays', `${'x'.repeat(300)}.docx`, `${'x'.repeat(195)}.docx`],
    ['accents stay on their letters', `${e.repeat(100)}.pdf`, `${e.repeat(65)}.pdf`],
    ['no extension: cut as it is', 'y'.repeat(250), 'y'.repeat(200)],
  ];
  for (const [what, name, want] of fit) {
    assert.equal(fitFileName(name), want, what);
    assert.ok(bytes(fitFileName(name)) <= 200, what);
  }
});

test('a name is isolated from the text around it', () => {
  const rlo = '\u202eline2..\\..\\x.pdf';
  assert.equal(isolated(rlo), `\u2068${rlo}\u2069`);
  assert.equal(nameHtml('a<b>&"c".pdf'), '<bdi class="fname" title="a&lt;b&gt;&amp;&quot;c&quot;.pdf">a&lt;b&gt;&amp;&quot;c&quot;.pdf</bdi>');
});

describe('streams whose /Length refers to another object', () => {
  const source = lineEndStreamsPdf();
  const saveChecked = (doc) => savePdfBytes(doc, SAVE_OPTIONS, { pdfjs: false });
  const loaded = () => loadPdfLibDocument(new Uint8Array(source));
  async function merged() {
    const out = await PDFLib.PDFDocument.create();
    const src = await loaded();
    await copyPagesInto(out, src, src.getPageIndices());
    return out;
  }

  test('the fixture shows the fault: pdf-lib alone drops the final CR and LF', async () => {
    assert.ok(qpdfCheck(source).ok);
    assert.deepEqual(rawStreams(source).map((data) => data.at(-1)).sort(), [0x0a, 0x0d]);
    const plain = await (await PDFLib.PDFDocument.load(new Uint8Array(source))).save();
    assert.equal(streamsLost(plain, source).length, 2);
  });

  const SAVES = [
    ['a load and save', async () => saveChecked(await loaded())],
    ['a merge', async () => saveChecked(await merged())],
    ['the editor\'s save with no edits', async () => (await saveEditedDocument(source, {}, { lib: PDFLib })).bytes],
  ];
  for (const [name, save] of SAVES) {
    test(`${name} keeps every byte of them`, async () => {
      const out = await save();
      assert.deepEqual(streamsLost(out, source), []);
      const check = qpdfCheck(out);
      assert.ok(check.ok, check.output);
    });
  }

  // The stream of `doc` holding the data that ends in `last`, and its reference.
  function streamEndingIn(doc, last) {
    for (const [ref, object] of doc.context.enumerateIndirectObjects()) {
      if (object instanceof PDFLib.PDFRawStream && object.contents.at(-1) === last) return [ref, object];
    }
    throw new Error('no such stream');
  }

  // What a save of `doc` gives after `change`: 'saved' or the failure's words.
  const outcome = (doc) => saveChecked(doc).then(() => 'saved', (e) => e.message);

  const CHANGES = [
    ['the contents lose their final CR', 0x0d, (doc, ref, s) => { s.contents = s.contents.subarray(0, -1); }, UNREADABLE_RESULT_SENTENCE],
    ['the picture loses its final LF', 0x0a, (doc, ref, s) => { s.contents = s.contents.subarray(0, -1); }, UNREADABLE_RESULT_SENTENCE],
    ['the picture gains a byte', 0x0a, (doc, ref, s) => { s.contents = Uint8Array.of(...s.contents, 0x20); }, UNREADABLE_RESULT_SENTENCE],
    ['the tool writes new contents in its place', 0x0d, (doc, ref, s) => {
      doc.context.assign(ref, doc.context.flateStream('BT /F1 12 Tf 72 72 Td (new) Tj ET'));
    }, 'saved'],
  ];
  for (const [from, open] of [['a loaded document', loaded], ['a merge', merged]]) {
    test(`the saved-file check holds ${from} to the lengths read: it refuses a stream that lost or gained bytes`, async () => {
      for (const [name, last, change, want] of CHANGES) {
        const doc = await open();
        const [ref, stream] = streamEndingIn(doc, last);
        change(doc, ref, stream);
        assert.equal(await outcome(doc), want, name);
      }
    });
  }
});

// The view's picture: the loaded file with one page written as the save
// writes it, appended as an update. Checked on files of several producers as
// other programs read them, and against the save itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as PDFLib from 'pdf-lib';
import { extractRuns } from '../../web/assets/pdf/reader.js';
import { appendedPicture } from '../../web/assets/editor/picture.js';
import { saveEditedDocument } from '../../web/assets/editor/save.js';
import {
  PdfBuilder,
  ghostscriptPdf,
  helvetica,
  pdfLibStandardText,
  textHeavyPdf,
} from '../fixtures/editor/fixtures.mjs';
import { assertSoundPdf, pdfjsText, pdftotext, renderGray, tempDir } from './lib/verify-pdf.mjs';

// The picture of page `index` with the runs `hide` (by text) taken out.
async function picture(bytes, index, hide) {
  const doc = await PDFLib.PDFDocument.load(bytes.slice());
  const ex = extractRuns(doc, index, PDFLib);
  const ids = ex.runs.filter((r) => hide.includes(r.text.trim())).map((r) => r.id);
  assert.equal(ids.length, hide.length, `runs ${JSON.stringify(ex.runs.map((r) => r.text))}`);
  const state = { edits: new Map(ids.map((id) => [id, { deleted: true }])), added: [] };
  const contents = doc.getPage(index).node.get(PDFLib.PDFName.of('Contents'));
  const out = await appendedPicture(bytes, doc, index, state, { lib: PDFLib });
  assert.ok(out, 'an update could be appended');
  assert.equal(doc.getPage(index).node.get(PDFLib.PDFName.of('Contents')), contents, 'the working document is untouched');
  assert.deepEqual(out.bytes.subarray(0, bytes.length), bytes, 'the file itself is kept byte for byte');
  return out.bytes;
}

const words = (t) => t.split(/\s+/).filter(Boolean);

test('a hidden run leaves only its page, on files with tables, object streams and of another producer', async () => {
  const dir = tempDir('quillary-editor-picture-');
  const b = new PdfBuilder();
  const f = helvetica(b);
  b.page({ contents: 'BT /F1 18 Tf 72 700 Td (Keep this) Tj 0 -30 Td (Drop this) Tj ET', fonts: { F1: f } });
  b.page({ contents: 'BT /F1 18 Tf 72 700 Td (Drop this) Tj ET', fonts: { F1: f } });
  const cases = [
    ['hand-written table', b.build(), 0, ['Drop this'], 'Keep this'],
    ['pdf-lib object streams', await pdfLibStandardText(), 0, ['Total due: 120 EUR'], 'Invoice 2024'],
    ['Ghostscript', ghostscriptPdf(dir), 0, ['Second line'], 'Hello brave world'],
  ];
  for (const [label, bytes, index, hide, kept] of cases) {
    const out = await picture(bytes, index, hide);
    assertSoundPdf(out);
    const text = pdftotext(out, index + 1);
    assert.ok(text.includes(kept.split(' ')[0]), `${label}: ${text}`);
    for (const h of hide) assert.ok(!text.includes(h), `${label}: ${h} still drawn`);
    assert.ok(!(await pdfjsText(out, index + 1)).text.includes(hide[0]), `${label}: pdf.js still reads ${hide[0]}`);
  }
  // The second page of the first file, where the same words stand, is untouched.
  const out = await picture(cases[0][1], 0, ['Drop this']);
  assert.deepEqual(words(pdftotext(out, 2)), ['Drop', 'this']);
});

test('a long document keeps every other page as it was', async () => {
  const bytes = await textHeavyPdf(40, 20);
  const doc = await PDFLib.PDFDocument.load(bytes.slice());
  const target = extractRuns(doc, 25, PDFLib).runs[7].text;
  const out = await picture(bytes, 25, [target]);
  assertSoundPdf(out);
  for (const p of [1, 25, 27, 40]) assert.equal(pdftotext(out, p), pdftotext(bytes, p), `page ${p}`);
  assert.equal(words(pdftotext(out, 26)).length, words(pdftotext(bytes, 26)).length - words(target).length);
});

test('a file without a cross-reference offset at its end gets no update', async () => {
  const bytes = await pdfLibStandardText();
  const text = new TextDecoder('latin1').decode(bytes);
  const cut = new Uint8Array(Buffer.from(text.slice(0, text.lastIndexOf('startxref')), 'latin1'));
  const doc = await PDFLib.PDFDocument.load(bytes.slice());
  assert.equal(await appendedPicture(cut, doc, 0, { edits: new Map([[0, { deleted: true }]]), added: [] }, { lib: PDFLib }), null);
});

// Pixels of page 1 that differ between two files as pdftoppm draws them.
function differingPixels(a, b) {
  const x = renderGray(a, 1, 72);
  const y = renderGray(b, 1, 72);
  assert.deepEqual([x.width, x.height], [y.width, y.height]);
  let n = 0;
  for (let i = 0; i < x.data.length; i++) if (Math.abs(x.data[i] - y.data[i]) > 8) n++;
  return n;
}

const box = (over) => ({
  id: 'a1', x: 100, y: 300, size: 20, color: '#1a1d29', font: 'times', bold: false, italic: true, underline: true,
  strike: false, highlight: '#fff59d', opacity: 0.6, charSpacing: 0, lineHeight: 1.25, align: 'left', rotate: 30,
  width: null, text: 'Added box\nsecond line', ...over,
});

test('the picture draws a page as the save writes it: own font, Helvetica in place, boxes, content that leaves its state changed', async () => {
  const b = new PdfBuilder();
  const f = helvetica(b);
  // A subset-like font with widths for P to z only: "€" and digits take Helvetica.
  const sub = b.font('ABCDEF+Times-Italic', '/Encoding /WinAnsiEncoding /FirstChar 80 /LastChar 122 /Widths [' + '500 '.repeat(43) + ']');
  b.page({ contents: 'BT /F1 18 Tf 72 700 Td (Plain line) Tj ET BT /F2 18 Tf 72 650 Td (Price) Tj ET', fonts: { F1: f, F2: sub } });
  // Content that ends scaled, inside an unclosed q.
  b.page({ contents: 'q 2 0 0 2 0 0 cm BT /F1 12 Tf 36 300 Td (Scaled text) Tj ET', fonts: { F1: f } });
  const plain = b.build();
  const cases = [
    ['own font, size and colour', plain, 0, { 0: { text: 'Plain line, longer now', sizeF: 1.2, color: { r: 0.8, g: 0, b: 0 } } }, []],
    ['a character the subset lacks', plain, 0, { 1: { text: 'Price 12 €' } }, []],
    ['a deleted run and a box', plain, 0, { 0: { deleted: true } }, [box()]],
    ['a box over content left scaled', plain, 1, { 0: { text: 'Scaled and edited' } }, [box({ rotate: 0, width: 120, align: 'justify', text: 'a few words that wrap in the box' })]],
    ['object streams', await pdfLibStandardText(), 0, { 0: { text: 'Invoice 2025' } }, [box({ highlight: null })]],
  ];
  for (const [label, bytes, index, edits, added] of cases) {
    const state = { edits: new Map(Object.entries(edits).map(([k, v]) => [Number(k), v])), added };
    const doc = await PDFLib.PDFDocument.load(bytes.slice());
    const shown = await appendedPicture(bytes, doc, index, state, { lib: PDFLib });
    assertSoundPdf(shown.bytes);
    const saved = await saveEditedDocument(bytes, new Map([[index, state]]), { lib: PDFLib });
    // Only the one page: the saved file's other pages are not compared here.
    const one = async (pdf) => {
      const d = await PDFLib.PDFDocument.load(pdf);
      const out = await PDFLib.PDFDocument.create();
      const [p] = await out.copyPages(d, [index]);
      out.addPage(p);
      return out.save();
    };
    assert.equal(differingPixels(await one(shown.bytes), await one(saved.bytes)), 0, label);
    assert.deepEqual([...shown.written.runs], Object.keys(edits).map(Number), label);
    assert.deepEqual([...shown.written.boxes], added, label);
  }
});

test('a run whose new text no standard font can write leaves the picture, and is named as not written', async () => {
  const b = new PdfBuilder();
  const sub = b.font('ABCDEF+Times-Italic', '/Encoding /WinAnsiEncoding /FirstChar 80 /LastChar 122 /Widths [' + '500 '.repeat(43) + ']');
  b.page({ contents: 'BT /F1 18 Tf 72 700 Td (Price) Tj ET', fonts: { F1: sub } });
  const bytes = b.build();
  const doc = await PDFLib.PDFDocument.load(bytes.slice());
  const state = { edits: new Map([[0, { text: 'Цена' }]]), added: [box({ text: 'Мир' })] };
  const shown = await appendedPicture(bytes, doc, 0, state, { lib: PDFLib });
  assert.deepEqual([[...shown.written.runs], [...shown.written.boxes]], [[], []]);
  assert.equal(pdftotext(shown.bytes).trim(), '');
});

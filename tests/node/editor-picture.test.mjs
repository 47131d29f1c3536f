// The view's picture without hidden runs: the loaded file with one page's
// content rewritten, appended as an update. Checked on files of several
// producers as other programs read them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as PDFLib from 'pdf-lib';
import { extractRuns } from '../../web/assets/editor/pdf/reader.js';
import { rewriteContent } from '../../web/assets/editor/pdf/rewriter.js';
import { appendedPicture } from '../../web/assets/editor/view.js';
import {
  PdfBuilder,
  ghostscriptPdf,
  helvetica,
  pdfLibStandardText,
  textHeavyPdf,
} from '../fixtures/editor/fixtures.mjs';
import { assertSoundPdf, pdfjsText, pdftotext, tempDir } from './lib/verify-pdf.mjs';

// The picture of page `index` with the runs `hide` (by text) taken out.
async function picture(bytes, index, hide) {
  const doc = await PDFLib.PDFDocument.load(bytes.slice());
  const ex = extractRuns(doc, index, PDFLib);
  const edits = ex.runs.filter((r) => hide.includes(r.text.trim())).map((run) => ({ run, newText: '' }));
  assert.equal(edits.length, hide.length, `runs ${JSON.stringify(ex.runs.map((r) => r.text))}`);
  const out = appendedPicture(bytes, doc, index, rewriteContent(ex.stream, edits).stream, PDFLib);
  assert.ok(out, 'an update could be appended');
  assert.deepEqual(out.subarray(0, bytes.length), bytes, 'the file itself is kept byte for byte');
  return out;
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
  const ex = extractRuns(doc, 0, PDFLib);
  assert.equal(appendedPicture(cut, doc, 0, ex.stream, PDFLib), null);
});

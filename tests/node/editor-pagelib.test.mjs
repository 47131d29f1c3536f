// The page hands the editor's core the minified pdf-lib build as `PDFLib`:
// the same reading and rewriting must work with it as with the npm module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import vm from 'node:vm';
import { extractRuns } from '../../web/assets/pdf/reader.js';
import { rewriteContent, setPageContent } from '../../web/assets/pdf/rewriter.js';
import { dejavuIdentityH, helvetica, loadOnePage } from '../fixtures/editor/fixtures.mjs';
import { assertSoundPdf, pdftotext } from './lib/verify-pdf.mjs';

function pageBuildOfPdfLib() {
  const file = createRequire(import.meta.url).resolve('pdf-lib/dist/pdf-lib.min.js');
  const sandbox = { TextEncoder, TextDecoder, Uint8Array, console, setTimeout, clearTimeout };
  sandbox.window = sandbox;
  sandbox.self = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(readFileSync(file, 'utf8'), sandbox);
  return sandbox.PDFLib;
}

test('the minified page build of pdf-lib serves the reader and the rewriter', async () => {
  const PDFLib = pageBuildOfPdfLib();
  for (const name of ['decodePDFRawStream', 'PDFRawStream', 'PDFName', 'StandardFontEmbedder', 'PDFRef']) {
    assert.equal(typeof PDFLib[name], 'function', name);
  }
  const samples = [
    (await loadOnePage('BT /F1 12 Tf 72 700 Td (Hello) Tj ( there) Tj ET', { F1: (b) => helvetica(b) })).bytes,
    await dejavuIdentityH(['Hello World']),
  ];
  for (const bytes of samples) {
    const doc = await PDFLib.PDFDocument.load(bytes);
    const { runs, stream } = extractRuns(doc, 0, PDFLib);
    assert.ok(runs[0].codec && runs[0].codec.hasMap);
    const out = rewriteContent(stream, [{ run: runs[0], newText: 'Hello', style: { color: { r: 1, g: 0, b: 0 } } }]);
    setPageContent(doc, 0, out.stream, PDFLib);
    const saved = new Uint8Array(await doc.save());
    assertSoundPdf(saved);
    assert.match(pdftotext(saved), /Hello/);
  }
});

// pdf-lib's whole reading of a file a preview tool was given, off the page's
// main thread, so it does not hold up pdf.js drawing the preview. The answer
// is only whether the file can be written (and, where asked, its pages'
// sizes): the parsed objects go with the worker.
import '/vendor/pdf-lib.min.js';
import { ensurePages, failureAnswer, loadPdfLibDocument, NO_PAGES_SENTENCE, pageSizes } from './kit.js';

// A reader waits for its file: meanwhile pdf-lib reads a document of its own
// making a few times (forty pages in object streams behind a cross-reference
// stream, as most files come), so the parser's code is compiled and
// optimised before the file comes; on a long file that halves its reading.
// Then it says it is ready.
async function warmUp() {
  const { PDFDocument, StandardFonts } = globalThis.PDFLib;
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= 40; i++) doc.addPage([200, 100]).drawText(`Page ${i}`, { x: 10, y: 10, size: 10, font });
  const bytes = await doc.save();
  for (let i = 0; i < 6; i++) await loadPdfLibDocument(bytes);
}

warmUp()
  .catch(() => {})
  .then(() => self.postMessage({ ready: true }));

self.onmessage = async ({ data: { bytes, sizes } }) => {
  try {
    const doc = await loadPdfLibDocument(new Uint8Array(bytes));
    if (sizes) return self.postMessage({ ok: true, sizes: pageSizes(doc) });
    ensurePages(doc, NO_PAGES_SENTENCE);
    self.postMessage({ ok: true });
  } catch (e) {
    self.postMessage(failureAnswer(e));
  }
};

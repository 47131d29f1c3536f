// pdf-lib's whole reading of a file a preview tool was given, off the page's
// main thread, so it does not hold up pdf.js drawing the preview. The answer
// is only whether the file can be written: the parsed objects go with the
// worker.
import '/vendor/pdf-lib.min.js';
import { ensurePages, failureAnswer, loadPdfLibDocument, NO_PAGES_SENTENCE } from './kit.js';
import { warmUpBytes } from './pdfjs-warmup.js';

// A reader waits for its file: meanwhile pdf-lib's parser reads a tiny
// document once, so its code is compiled before the file comes; then it says
// it is ready.
loadPdfLibDocument(warmUpBytes())
  .catch(() => {})
  .then(() => self.postMessage({ ready: true }));

self.onmessage = async ({ data: bytes }) => {
  try {
    ensurePages(await loadPdfLibDocument(new Uint8Array(bytes)), NO_PAGES_SENTENCE);
    self.postMessage({ ok: true });
  } catch (e) {
    self.postMessage(failureAnswer(e));
  }
};

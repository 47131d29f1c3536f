// Organize's first reading of a chosen file, off the page's main thread:
// pdf-lib reads it whole, as the save will, so a file it cannot write is
// refused before any tile stands; the answer is every page's thumbnail size.
// On a long document that reading holds a thread for seconds, and its
// objects go with the worker.
import '/vendor/pdf-lib.min.js';
import { failureAnswer, loadPdfLibDocument } from './kit.js';
import { pageThumbSizes } from './tools-assembly-logic.js';

// Given the chosen file, it reads the file itself and hands the page two
// copies of its bytes, one for pdf.js (sent first, so pdf.js opens while
// pdf-lib reads) and one for the save: reading and copying a file of
// megabytes on the page would hold it for tens of milliseconds each.
self.onmessage = async ({ data: { file, scale } }) => {
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const forPdfjs = bytes.slice();
    self.postMessage({ forPdfjs }, [forPdfjs.buffer]);
    const sizes = pageThumbSizes(await loadPdfLibDocument(bytes), scale);
    self.postMessage({ sizes, bytes }, [sizes.buffer, bytes.buffer]);
  } catch (e) {
    self.postMessage(failureAnswer(e));
  }
};

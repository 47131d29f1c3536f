// Organize's first reading of a chosen file, off the page's main thread:
// pdf-lib reads it whole, as the save will, so a file it cannot write is
// refused before any tile stands; the answer is every page's thumbnail size.
// On a long document that reading holds a thread for seconds, and its
// objects go with the worker.
import '/vendor/pdf-lib.min.js';
import { errorMessage, loadPdfLibDocument } from './kit.js';
import { pageThumbSizes } from './tools-assembly-logic.js';

self.onmessage = async ({ data: { bytes, scale } }) => {
  try {
    const doc = await loadPdfLibDocument(new Uint8Array(bytes));
    self.postMessage({ sizes: pageThumbSizes(doc, scale) });
  } catch (e) {
    self.postMessage({ failure: { name: e?.name ?? '', message: errorMessage(e) } });
  }
};

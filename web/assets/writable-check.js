// The opening of a file a preview tool shows and writes marks onto: pdf.js
// opens it for the preview while pdf-lib reads it whole, as the save will,
// so a file pdf.js shows but pdf-lib cannot write (a password-protected one)
// is refused before the user does any work on it. pdf-lib reads in a worker
// of its own: on a long document that is hundreds of milliseconds of parsing
// that would otherwise hold the page while pdf.js draws the preview.
import { ensurePages, loadPdfLibDocument, NO_PAGES_SENTENCE, openPdfJsDocument, readFileBytes, startHelperWorker } from './kit.js';

const READER_SCRIPT = new URL('./writable-check-worker.js', import.meta.url);

// One reader made ready before a file is chosen (loading pdf-lib into it
// takes a moment); each reads one file and ends.
let spare = null;

export function prepareWritableCheck() {
  if (!spare && typeof Worker === 'function') spare = startHelperWorker(READER_SCRIPT);
}

// pdf-lib's reading of `bytes`: resolves once the file can be written,
// rejects with pdf-lib's failure. On the page itself where no reader runs.
// `stop()` ends a reading no longer wanted.
function checkWritable(bytes) {
  prepareWritableCheck();
  const reader = spare;
  spare = null;
  const here = async () => ensurePages(await loadPdfLibDocument(bytes), NO_PAGES_SENTENCE);
  if (!reader || reader.failed) return { done: here(), stop() {} };
  const done = new Promise((resolve, reject) => {
    reader.onFail = () => resolve(here());
    reader.worker.onmessage = ({ data: answer }) => {
      reader.worker.terminate();
      if (answer.ok) resolve();
      else reject(Object.assign(new Error(answer.failure.message), { name: answer.failure.name }));
    };
    const view = ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength) : new Uint8Array(bytes);
    const copy = view.slice().buffer;
    reader.worker.postMessage(copy, [copy]);
  });
  // The next file's reader starts once the page is idle again: starting it
  // beside the preview's drawing would slow that down.
  const later = () => (globalThis.requestIdleCallback ?? setTimeout)(prepareWritableCheck);
  done.then(later, later);
  return { done, stop: () => reader.worker.terminate() };
}

// { bytes, pdf } with the pdf.js document; fails as pdf.js or pdf-lib fails
// to read the file (pdf.js's failure told first), or for a document without
// pages. `meanwhile(pdf)` runs beside pdf-lib's reading (a first page drawn)
// and is awaited too; its failure is its own to handle.
export async function openWritableDocument(source, { meanwhile } = {}) {
  const bytes = source instanceof Blob ? await readFileBytes(source) : source;
  const check = checkWritable(bytes);
  check.done.catch(() => {}); // told below, unless pdf.js failed first
  let pdf;
  try {
    pdf = await openPdfJsDocument(bytes);
  } catch (e) {
    check.stop();
    throw e;
  }
  try {
    if (pdf.numPages < 1) throw new Error(NO_PAGES_SENTENCE);
    const beside = meanwhile ? meanwhile(pdf) : null;
    await check.done;
    await beside;
  } catch (e) {
    check.stop();
    pdf.destroy();
    throw e;
  }
  return { bytes, pdf };
}

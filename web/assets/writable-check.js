// The opening of a file a preview tool shows and writes marks onto: pdf.js
// opens it for the preview while pdf-lib reads it whole, as the save will,
// so a file pdf.js shows but pdf-lib cannot write (a password-protected one)
// is refused before the user does any work on it. pdf-lib reads in a worker
// of its own: on a long document that is hundreds of milliseconds of parsing
// that would otherwise hold the page while pdf.js draws the preview.
import {
  answeredFailure,
  byteView,
  ensurePages,
  loadPdfLibDocument,
  NO_PAGES_SENTENCE,
  openPdfJsDocument,
  pageSizes,
  pdfWorker,
  readFileBytes,
  startHelperWorker,
  whenIdle,
} from './kit.js';

const READER_SCRIPT = new URL('./writable-check-worker.js', import.meta.url);

// One reader made ready before a file is chosen (loading pdf-lib into it
// takes a moment); each reads one file and ends. It starts once pdf.js's
// worker runs and the page is idle: started beside pdf.js's worker, it
// slows that start, which a file chosen at once waits for.
let spare = null;
let starting = false;
let opening = 0; // openings under way: a reader loading beside one slows its preview

let settle = null;
let settled = Promise.resolve();
const settleReader = () => {
  settle?.();
  settle = null;
};

export function prepareWritableCheck() {
  if (spare || starting || typeof Worker !== 'function') return;
  starting = true;
  if (!settle) settled = new Promise((resolve) => (settle = resolve));
  const start = () => {
    starting = false;
    if (spare || opening) return; // the opening's end prepares one
    spare = startHelperWorker(READER_SCRIPT);
    if (!spare) return settleReader();
    const reader = spare;
    reader.ready = false;
    reader.onFail = settleReader;
    reader.worker.onmessage = ({ data }) => {
      if (!data.ready) return;
      reader.ready = true;
      settleReader();
    };
  };
  pdfWorker().promise.then(() => whenIdle(start), start);
}

// Settles once the reader being made is ready, or could not start: from then
// on a file chosen is read beside its preview.
export const readerSettled = () => settled;

// pdf-lib's reading of `bytes`: resolves once the file can be written (to its
// pages' sizes, where `sizes` asks for them), rejects with pdf-lib's failure.
// On the page itself where no reader is ready yet (a file chosen at once: the
// page waits for pdf.js's worker anyway, and a short file is read sooner here
// than a reader gets ready). `stop()` ends a reading no longer wanted.
function checkWritable(bytes, { sizes = false } = {}) {
  const here = async () => {
    const doc = await loadPdfLibDocument(bytes);
    if (sizes) return pageSizes(doc);
    ensurePages(doc, NO_PAGES_SENTENCE);
  };
  const reader = spare?.ready && !spare.failed ? spare : null;
  if (!reader) return { done: here(), stop() {} };
  spare = null;
  const done = new Promise((resolve, reject) => {
    reader.onFail = () => resolve(here());
    reader.worker.onmessage = ({ data: answer }) => {
      if (answer.ok) resolve(answer.sizes);
      else reject(answeredFailure(answer));
      answered.push(reader.worker);
    };
    const copy = byteView(bytes).slice().buffer;
    reader.worker.postMessage({ bytes: copy, sizes }, [copy]);
  });
  return { done, stop: () => reader.worker.terminate() };
}

// Readers that have answered. Ending one frees its heap, which holds up the
// page's other threads (pdf.js's worker too) for several milliseconds: they
// end once an opening's preview is drawn and the page is idle.
const answered = [];

// The next file's reader loads then too.
function openingEnded() {
  opening--;
  whenIdle(() => {
    for (const worker of answered.splice(0)) worker.terminate();
    prepareWritableCheck();
  });
}

// pdf-lib's reading of `bytes` for a tool that places marks by pdf-lib's page
// sizes (media boxes; pdf.js gives crop boxes) and checks the rest itself:
// resolves to [{ width, height }], one a page (none for a document without
// pages), or rejects with pdf-lib's failure. Read in the reader where one is
// ready; `drawn` is the tool's preview, which no new reader slows.
export function readPageSizes(bytes, { drawn } = {}) {
  opening++;
  const { done } = checkWritable(bytes, { sizes: true });
  Promise.allSettled([done, drawn]).then(openingEnded);
  return done;
}

// { bytes, pdf } with the pdf.js document; fails as pdf.js or pdf-lib fails
// to read the file (pdf.js's failure told first), or for a document without
// pages. `meanwhile(pdf)` runs beside pdf-lib's reading (a first page drawn)
// and is awaited too; its failure is its own to handle.
export async function openWritableDocument(source, { meanwhile } = {}) {
  opening++;
  try {
    return await openChecked(source, meanwhile);
  } finally {
    openingEnded();
  }
}

async function openChecked(source, meanwhile) {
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

// Compress, PDF to JPG and JPG to PDF: pages become pictures and pictures
// become pages. Every page is drawn on a canvas of its own, encoded and let
// go before the next, and a page past the browser's canvas limits is drawn at
// the largest scale that fits, never as an empty picture.
import {
  qs,
  formatSize,
  failureText,
  readFileBytes,
  downloadBlob,
  bindOneFile,
  bindFileList,
  runAction,
  openPdfJsDocument,
  renderPageToCanvas,
  fitCanvasScale,
  canvasHoldsPage,
  imageKind,
  imageSize,
  embedPicture,
  pictureSizeProblem,
  pointsText,
  PASSWORD_SENTENCE,
  jpegOrientation,
  orientedSize,
  drawUprightImage,
  savePdfBytes,
  SAVE_OPTIONS,
  checkSavedPdf,
  setStatus,
  jobSteps,
  whenIdle,
  isolated,
} from './kit.js';
import { prepareWritableCheck, readPageSizes } from './writable-check.js';
import {
  COMPRESS_NAME,
  SINGLE_JPG_NAME,
  JPG_ZIP_NAME,
  IMAGES_PDF_NAME,
  JPG_QUALITY,
  COMPRESS_LEVELS,
  JPG_QUALITIES,
  jpgEntryName,
  parseLevel,
  compressSummary,
  alreadyCompact,
  compressHelps,
  compressProgress,
  convertProgress,
  createProgress,
  OPENING,
  loweredNote,
  pictureProblem,
  picturePageSize,
  scaledNote,
  undecodableText,
  isImageFile,
} from './tools-images-logic.js';

// The libraries are loaded by the shell before this module is imported.
const { PDFLib, JSZip } = globalThis;

const optionsHtml = (list) =>
  list.map((o) => `<option value="${o.value}"${o.selected ? ' selected' : ''}>${o.caption}</option>`).join('');

function canvasToJpeg(cv, quality) {
  return new Promise((resolve, reject) => {
    cv.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('The page picture could not be encoded.'))), 'image/jpeg', quality);
  });
}

// Page p (from 1) as a JPEG: { blob, w, h, lowered }, w by h its displayed
// size in points. The canvas is emptied once encoded, so one page's pixels
// are held at a time.
async function pagePicture(pdf, p, scale, quality) {
  const page = await pdf.getPage(p);
  const base = page.getViewport({ scale: 1 });
  const fit = fitCanvasScale(base.width, base.height, scale);
  const { cv } = await renderPageToCanvas(pdf, p, fit);
  try {
    if (!canvasHoldsPage(cv)) {
      throw new Error(`Page ${p} is too large for this browser to draw (${pointsText(base.width, base.height)}).`);
    }
    const blob = await canvasToJpeg(cv, quality);
    return { blob, w: base.width, h: base.height, lowered: fit < scale };
  } finally {
    cv.width = 0;
    cv.height = 0;
    page.cleanup();
  }
}

// pdf.js reads the whole file in its worker before it gives a page count:
// seconds on a long document, which the status line says. pdf-lib reads it
// beside pdf.js, as it does for the tools that write a document, so a page
// tree or a page size those refuse is refused here in the same words; an
// encrypted file is pdf.js's to open, since nothing is written into it.
async function openPages(file, sentence, status) {
  setStatus(status, OPENING);
  const bytes = await readFileBytes(file);
  const opening = openPdfJsDocument(bytes);
  const reading = readPageSizes(bytes, { drawn: opening.catch(() => {}) }).then(
    () => null,
    (e) => (failureText(e) === PASSWORD_SENTENCE ? null : e),
  );
  const pdf = await opening;
  const refused = await reading;
  if (refused || pdf.numPages === 0) {
    pdf.destroy();
    throw refused ?? new Error(sentence);
  }
  return pdf;
}

// The first JPEG a tab encodes and the first document pdf-lib writes there
// each cost about twice what the next ones do (~25 ms on one page): a tiny
// picture page written once, when the panel is first idle, pays that before
// the user's file comes.
async function warmUpPicturePages() {
  const cv = document.createElement('canvas');
  cv.width = 8;
  cv.height = 8;
  cv.getContext('2d').fillRect(0, 0, 4, 4);
  const out = await PDFLib.PDFDocument.create();
  await addJpegPage(out, await canvasToJpeg(cv, 0.6), 8, 8);
  await savePdfBytes(out, SAVE_OPTIONS, null);
}

// A page of w by h points filled with the JPEG `blob`, at the end of `out`.
async function addJpegPage(out, blob, w, h) {
  const image = await out.embedJpg(new Uint8Array(await blob.arrayBuffer()));
  out.addPage([w, h]).drawImage(image, { x: 0, y: 0, width: w, height: h });
}

export function renderCompress(root) {
  root.innerHTML = `
    <h2>Compress PDF</h2>
    <p class="tsub">Re-renders pages at lower resolution. Best for scanned/image-heavy PDFs.</p>
    <div id="cdz"></div>
    <div id="ci" class="info"></div>
    <div id="co" class="opts off">
      <label>Level <select id="cl">${optionsHtml(COMPRESS_LEVELS)}</select></label>
    </div>
    <button id="cb" class="abtn" disabled>Compress PDF</button>
    <div id="cs" class="st"></div>`;
  const btn = qs('#cb', root);
  const status = qs('#cs', root);
  let running = false;
  whenIdle(() => warmUpPicturePages().catch(() => {}));
  // pdf-lib's reader is loaded before a file is chosen.
  prepareWritableCheck();
  const fileOf = bindOneFile(root, {
    zone: '#cdz', info: '#ci', opts: '#co', accept: 'application/pdf', button: '#cb', isRunning: () => running,
    infoAfter: (f) => ` — ${formatSize(f.size)}`,
  });

  btn.addEventListener('click', async () => {
    const file = fileOf();
    if (running || !file) return;
    const { scale, quality } = parseLevel(qs('#cl', root).value);
    running = true;
    await runAction(btn, 'Compressing...', status, async () => {
      const pdf = await openPages(file, 'This PDF has no pages to compress.', status);
      try {
        const out = await PDFLib.PDFDocument.create();
        const lowered = [];
        const step = jobSteps((text) => setStatus(status, text));
        for (let p = 1; p <= pdf.numPages; p++) {
          await step(compressProgress(p, pdf.numPages));
          const pic = await pagePicture(pdf, p, scale, quality);
          if (pic.lowered) lowered.push(p);
          await addJpegPage(out, pic.blob, pic.w, pic.h);
        }
        // A result that is not smaller is not handed over: only one that is gets checked.
        const bytes = await savePdfBytes(out, SAVE_OPTIONS, null);
        if (!compressHelps(file.size, bytes.length)) return alreadyCompact(file.size, bytes.length);
        await checkSavedPdf(bytes);
        downloadBlob(new Blob([bytes], { type: 'application/pdf' }), COMPRESS_NAME);
        return compressSummary(file.size, bytes.length) + loweredNote(lowered);
      } finally {
        pdf.destroy();
      }
    }, () => {
      running = false;
      btn.disabled = false;
    });
  });
}

export function renderPdf2Img(root) {
  root.innerHTML = `
    <h2>PDF to JPG</h2>
    <p class="tsub">Export each page as a JPG image.</p>
    <div id="p2dz"></div>
    <div id="p2i" class="info"></div>
    <div id="p2o" class="opts off">
      <label>Quality <select id="p2q">${optionsHtml(JPG_QUALITIES)}</select></label>
    </div>
    <button id="p2b" class="abtn" disabled>Convert to JPG</button>
    <div id="p2s" class="st"></div>`;
  const btn = qs('#p2b', root);
  const status = qs('#p2s', root);
  let running = false;
  prepareWritableCheck();
  const fileOf = bindOneFile(root, {
    zone: '#p2dz', info: '#p2i', opts: '#p2o', accept: 'application/pdf', button: '#p2b', isRunning: () => running,
  });

  btn.addEventListener('click', async () => {
    const file = fileOf();
    if (running || !file) return;
    const scale = Number(qs('#p2q', root).value);
    running = true;
    await runAction(btn, 'Converting...', status, async () => {
      const pdf = await openPages(file, 'This PDF has no pages to convert.', status);
      // The JPEG bytes are kept (as Blobs), never the pages' canvases or
      // text copies of them.
      const pictures = [];
      const lowered = [];
      const step = jobSteps((text) => setStatus(status, text));
      try {
        for (let p = 1; p <= pdf.numPages; p++) {
          await step(convertProgress(p, pdf.numPages));
          const pic = await pagePicture(pdf, p, scale, JPG_QUALITY);
          if (pic.lowered) lowered.push(p);
          pictures.push(pic.blob);
        }
      } finally {
        pdf.destroy();
      }
      if (pictures.length === 1) {
        downloadBlob(pictures[0], SINGLE_JPG_NAME);
      } else {
        const zip = new JSZip();
        pictures.forEach((blob, i) => zip.file(jpgEntryName(i + 1), blob));
        downloadBlob(await zip.generateAsync({ type: 'blob' }), JPG_ZIP_NAME);
      }
      return `Done!${loweredNote(lowered)}`;
    }, () => {
      running = false;
      btn.disabled = false;
    });
  });
}

// Whether the browser can decode the picture: the embedder reads only its
// header, so a picture with broken data or past the decoder's limits would
// otherwise become a page no viewer shows. The decoding runs off the page's thread.
async function decodes(file) {
  try {
    const bitmap = await createImageBitmap(file);
    bitmap.close();
    return true;
  } catch {
    return false;
  }
}

// What JPG to PDF says it cannot do with a picture too large to hold.
const PDF_USE = 'add to a PDF';

// A chosen picture's bytes, once they are known to be a PNG or JPEG whose
// header gives a size within the limit: nothing has decoded it yet.
async function measuredPicture(file) {
  const bytes = new Uint8Array(await readFileBytes(file));
  const name = isolated(file.name);
  const problem = pictureProblem(name, bytes.length, imageKind(bytes)) ?? pictureSizeProblem(name, imageSize(bytes), PDF_USE);
  if (problem) throw new Error(problem);
  return { file, bytes };
}

// One picture on a page of its own size in points, one point per pixel
// (scaled down past the largest page side), shown upright as its EXIF
// orientation says; the picture's bytes are embedded as they are. Resolves
// to whether the page was scaled down.
async function addPicturePage(out, { file, bytes }) {
  // The file's type picks the embedder: a JPEG typed as PNG (or the other way round) fails with
  // the embedder's words.
  const asPng = file.type === 'image/png';
  let image;
  try {
    image = await embedPicture(out, bytes, asPng ? 'png' : 'jpeg');
  } catch (e) {
    // The file's name says which of the pictures it was.
    throw new Error(`${isolated(file.name)}: ${failureText(e)}`);
  }
  // The embedder's own reading of the size, where the header gave none.
  const problem = pictureSizeProblem(isolated(file.name), image, PDF_USE);
  if (problem) throw new Error(problem);
  if (!(await decodes(file))) throw new Error(undecodableText(isolated(file.name)));
  const orientation = asPng ? 1 : jpegOrientation(bytes);
  const upright = orientedSize(image.width, image.height, orientation);
  const { width, height, scaled } = picturePageSize(upright.width, upright.height);
  drawUprightImage(out.addPage([width, height]), image, { x: 0, y: 0, width, height }, orientation);
  return scaled;
}

export function renderImg2Pdf(root) {
  root.innerHTML = `
    <h2>JPG to PDF</h2>
    <p class="tsub">Turn images into a single PDF.</p>
    <div id="i2dz"></div>
    <div id="i2l" class="flist"></div>
    <button id="i2b" class="abtn" disabled>Create PDF</button>
    <div id="i2s" class="st"></div>`;
  const btn = qs('#i2b', root);
  const status = qs('#i2s', root);
  let running = false;
  const syncButton = () => {
    btn.disabled = running || filesOf().length === 0;
  };
  const filesOf = bindFileList(root, {
    zone: '#i2dz', list: '#i2l', accept: 'image/jpeg,image/png', icon: '🖼', keep: isImageFile, onChange: syncButton,
  });

  btn.addEventListener('click', async () => {
    const sources = filesOf().slice();
    if (running || sources.length === 0) return;
    // The run takes the list as it stood when it started.
    running = true;
    await runAction(btn, 'Creating...', status, async () => {
      const out = await PDFLib.PDFDocument.create();
      const scaled = [];
      const step = jobSteps((text) => setStatus(status, text));
      // Every picture is measured before any is decoded, so one too large
      // is refused at once, wherever it stands in the list.
      const pictures = [];
      for (const file of sources) pictures.push(await measuredPicture(file));
      for (const [i, picture] of pictures.entries()) {
        await step(createProgress(i + 1, pictures.length));
        if (await addPicturePage(out, picture)) scaled.push(isolated(picture.file.name));
      }
      const bytes = await savePdfBytes(out);
      downloadBlob(new Blob([bytes], { type: 'application/pdf' }), IMAGES_PDF_NAME);
      return `Done!${scaledNote(scaled)}`;
    }, () => {
      running = false;
      syncButton();
    });
  });
}

export const IMAGES_RENDERERS = [
  { id: 'compress', render: renderCompress },
  { id: 'pdf2img', render: renderPdf2Img },
  { id: 'img2pdf', render: renderImg2Pdf },
];

// Conversion tools: PDF to Word (page pictures or editable text, written as a
// Word package here) and Word to PDF (a preview of the document, printed
// through the print dialog).
import {
  qs,
  escapeHtml,
  formatSize,
  readFileBytes,
  downloadBlob,
  makeDropZone,
  showMessage,
  hideMessage,
  withBusyButton,
  errorMessage,
  failureText,
  openPdfJsDocument,
  fitCanvasScale,
  canvasHoldsPage,
  showNameLine,
} from './kit.js';
import {
  docxName,
  generatePackage,
  hasVisibleText,
  imagePackageEntries,
  inPagePrintCss,
  keepsLinkTarget,
  pageParagraphsXml,
  printDocument,
  printTitle,
  textDoneText,
  textItem,
  textPackageEntries,
} from './tools-convert-logic.js';
import { checkedArchive } from './archive-measure.js';

// The libraries are loaded by the shell before this module is imported.
const { JSZip } = globalThis;

const CONVERT_LABEL = 'Convert to Word (.docx)';
const JPEG_QUALITY = 0.96;
// A page the browser cannot draw at the chosen scale is tried at half of it,
// this many times, before the conversion gives up on it.
const PICTURE_RETRIES = 6;

const CARD_ON = { borderColor: '#2563eb', background: '#eff6ff' };
const CARD_OFF = { borderColor: '#e5e7eb', background: '#f9fafb' };

function canvasJpeg(cv) {
  return new Promise((resolve) => {
    try {
      cv.toBlob((blob) => resolve(blob && blob.size ? blob : null), 'image/jpeg', JPEG_QUALITY);
    } catch {
      resolve(null);
    }
  });
}

// One page as a JPEG of its visible area at `scale` (lower when the browser's
// canvas cannot hold it), with its size in points as displayed.
async function pagePicture(pdf, number, scale) {
  const page = await pdf.getPage(number);
  try {
    const base = page.getViewport({ scale: 1 });
    let s = fitCanvasScale(base.width, base.height, scale);
    for (let attempt = 0; attempt <= PICTURE_RETRIES; attempt++, s /= 2) {
      const viewport = page.getViewport({ scale: s });
      const cv = document.createElement('canvas');
      cv.width = Math.floor(viewport.width);
      cv.height = Math.floor(viewport.height);
      if (!cv.width || !cv.height) break;
      try {
        const ctx = cv.getContext('2d');
        if (!ctx) continue;
        await page.render({ canvasContext: ctx, viewport }).promise;
        if (!canvasHoldsPage(cv)) continue;
        const bytes = await canvasJpeg(cv);
        if (bytes) return { bytes, pdfW: base.width, pdfH: base.height };
      } finally {
        cv.width = 0;
        cv.height = 0;
      }
    }
    throw new Error(`Page ${number} could not be drawn as a picture: it is too large for this browser.`);
  } finally {
    page.cleanup();
  }
}

// The font's own name for each font id of a page's text. pdf.js hands the
// loaded font objects to the page only once it has built the page's drawing
// operations, so that happens for pages that use a font not seen before.
async function pageFontNames(page, items) {
  const ids = new Set(items.map((it) => it.fontName).filter(Boolean));
  if ([...ids].some((id) => !page.commonObjs.has(id))) await page.getOperatorList();
  const names = new Map();
  for (const id of ids) {
    let name = '';
    try {
      if (page.commonObjs.has(id)) {
        const font = page.commonObjs.get(id);
        name = (font && (font.name || font.fallbackName)) || '';
      }
    } catch {
      // A font that failed to load has no name: its text is written plain.
    }
    names.set(id, name);
  }
  return names;
}

async function buildImageDocx(pdf, scale, caption) {
  const n = pdf.numPages;
  const pictures = [];
  for (let r = 1; r <= n; r++) {
    caption(`Rendering page ${r}/${n}...`);
    pictures.push(await pagePicture(pdf, r, scale));
  }
  caption('Building Word file...');
  return generatePackage(JSZip, imagePackageEntries(pictures));
}

// The package and the number of pages without text.
async function buildTextDocx(pdf, caption) {
  const n = pdf.numPages;
  let paragraphs = '';
  let withoutText = 0;
  for (let b = 1; b <= n; b++) {
    caption(`Extracting page ${b}/${n}...`);
    const page = await pdf.getPage(b);
    try {
      const { items } = await page.getTextContent();
      const names = await pageFontNames(page, items);
      const records = items.map((it) => textItem(it, names.get(it.fontName))).filter(Boolean);
      if (!hasVisibleText(records)) withoutText++;
      paragraphs += pageParagraphsXml(records, b - 1);
    } finally {
      page.cleanup();
    }
  }
  return { blob: await generatePackage(JSZip, textPackageEntries(paragraphs)), withoutText };
}

export function renderPdf2Word(root) {
  root.innerHTML = `
    <h2>📝 PDF to Word</h2>
    <p class="sub">Two modes:</p>
    <div class="mode-cards">
      <div id="m-img" role="button" tabindex="0" class="mode-card">
        <div class="mode-icon">📸</div>
        <div class="mode-name image">Image Mode</div>
        <div class="mode-note image">Exact visual copy — tables, logos, borders preserved perfectly.</div>
      </div>
      <div id="m-txt" role="button" tabindex="0" class="mode-card">
        <div class="mode-icon">📝</div>
        <div class="mode-name">Text Mode</div>
        <div class="mode-note">Editable text with bold/italic/sizes. Layout may vary.</div>
      </div>
    </div>
    <div id="dz"></div>
    <div id="info" class="info"></div>
    <div id="qopt" class="opts">
      <label>Image quality
        <select id="iq">
          <option value="2" selected>High</option>
          <option value="3">Very High</option>
          <option value="1.5">Standard</option>
        </select>
      </label>
    </div>
    <button id="btn" class="abtn" disabled>${CONVERT_LABEL}</button>
    <div id="ok" class="ok"></div>
    <div id="er" class="er"></div>`;
  const cards = { image: qs('#m-img', root), text: qs('#m-txt', root) };
  const info = qs('#info', root);
  const qopt = qs('#qopt', root);
  const quality = qs('#iq', root);
  const btn = qs('#btn', root);
  const ok = qs('#ok', root);
  const er = qs('#er', root);
  let mode = 'image';
  let file = null;
  let running = false;

  const showMode = () => {
    for (const [m, card] of Object.entries(cards)) {
      Object.assign(card.style, m === mode ? CARD_ON : CARD_OFF);
      card.setAttribute('aria-pressed', String(m === mode));
    }
    qopt.style.display = mode === 'image' ? '' : 'none';
  };
  for (const [m, card] of Object.entries(cards)) {
    card.addEventListener('click', () => {
      mode = m;
      showMode();
    });
    card.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      mode = m;
      showMode();
    });
  }
  showMode();

  qs('#dz', root).appendChild(
    makeDropZone({
      accept: '.pdf',
      caption: 'drag & drop',
      onFiles: (files) => {
        file = files[0];
        showNameLine(info, '📄 ', file.name, ` — ${formatSize(file.size)}`);
        btn.disabled = running;
      },
    }),
  );

  btn.addEventListener('click', async () => {
    if (running || !file) return;
    const source = file;
    const chosenMode = mode;
    const scale = parseFloat(quality.value) || 2;
    running = true;
    hideMessage(ok);
    hideMessage(er);
    let pdf = null;
    try {
      await withBusyButton(btn, 'Reading PDF...', async () => {
        const caption = (text) => {
          btn.textContent = text;
        };
        pdf = await openPdfJsDocument(await readFileBytes(source));
        const n = pdf.numPages;
        if (n === 0) throw new Error('This PDF has no pages.');
        if (chosenMode === 'image') {
          downloadBlob(await buildImageDocx(pdf, scale, caption), docxName(source.name));
          showMessage(ok, `✅ Done! ${n} page(s) — exact visual copy.`, 'ok');
        } else {
          const { blob, withoutText } = await buildTextDocx(pdf, caption);
          downloadBlob(blob, docxName(source.name));
          showMessage(ok, textDoneText(n, withoutText), 'ok');
        }
      });
    } catch (e) {
      showMessage(er, `Error: ${failureText(e)}`, 'er');
    } finally {
      pdf?.destroy();
      running = false;
      btn.textContent = CONVERT_LABEL;
      btn.disabled = !file;
    }
  });
}

// ---- Word to PDF ----

// Ids of the converted document (bookmarks, notes) start with this, so none
// can take an id of the page's own.
const DOC_ID_PREFIX = 'w2p-doc-';
const PRINT_BOX_ID = 'w2p-print';
const PRINT_DELAY_MS = 500;
// The in-page printout stays until the print has surely been taken from it.
const PRINT_CLEANUP_MS = 1200;

// mammoth's HTML as nodes for the preview: links keep only web and mail
// targets (web links open apart from the page), pictures only embedded data,
// ids only the document's own prefix.
function documentFragment(html) {
  const tpl = document.createElement('template');
  tpl.innerHTML = html;
  const content = tpl.content;
  for (const a of content.querySelectorAll('a[href]')) {
    const href = a.getAttribute('href');
    if (!keepsLinkTarget(href)) {
      a.removeAttribute('href');
    } else if (/^\s*https?:/i.test(href)) {
      a.target = '_blank';
      a.rel = 'noopener noreferrer';
    }
  }
  for (const img of content.querySelectorAll('img[src]')) {
    if (!/^data:image\//i.test(img.getAttribute('src'))) img.removeAttribute('src');
  }
  for (const el of content.querySelectorAll('[id]')) {
    if (!el.id.startsWith(DOC_ID_PREFIX)) el.removeAttribute('id');
  }
  return content;
}

// Inside the desktop window the host refuses every new window, so the page
// prints itself there.
const printsInPage = () => Boolean(window.hostIpc);

function picturesLoaded(root) {
  return Promise.all(
    [...root.querySelectorAll('img')].map((img) =>
      img.complete
        ? null
        : new Promise((resolve) => {
            img.addEventListener('load', resolve, { once: true });
            img.addEventListener('error', resolve, { once: true });
          }),
    ),
  );
}

let inPageCleanup = null;

function removeInPagePrint() {
  if (inPageCleanup) inPageCleanup();
}

// The document under the print sheet in a hidden box of this page, printed
// once its pictures have loaded, with its title as the job's name.
async function printFromPage(title, html) {
  removeInPagePrint();
  const style = document.createElement('style');
  style.id = `${PRINT_BOX_ID}-css`;
  style.textContent = inPagePrintCss(PRINT_BOX_ID);
  const box = document.createElement('div');
  box.id = PRINT_BOX_ID;
  box.innerHTML = html;
  document.head.appendChild(style);
  document.body.appendChild(box);
  let timer = null;
  const cleanup = () => {
    clearTimeout(timer);
    window.removeEventListener('afterprint', later);
    style.remove();
    box.remove();
    if (inPageCleanup === cleanup) inPageCleanup = null;
  };
  const later = () => {
    clearTimeout(timer);
    timer = setTimeout(cleanup, PRINT_CLEANUP_MS);
  };
  inPageCleanup = cleanup;
  await picturesLoaded(box);
  if (inPageCleanup !== cleanup) return;
  const pageTitle = document.title;
  window.addEventListener('afterprint', later);
  try {
    document.title = title;
    window.print();
  } finally {
    document.title = pageTitle;
    later();
  }
}

function printInWindow(er, title, html) {
  const w = window.open('', '_blank');
  if (!w) {
    showMessage(er, 'Pop-ups blocked — allow pop-ups and retry.', 'er');
    return;
  }
  w.document.open();
  w.document.write(printDocument(escapeHtml(title), html));
  w.document.close();
  w.focus();
  setTimeout(() => {
    try {
      w.print();
    } catch {
      // The user may have closed the window already.
    }
  }, PRINT_DELAY_MS);
}

export function renderWord2Pdf(root) {
  const { mammoth } = globalThis;
  root.innerHTML = `
    <h2>📄 Word to PDF</h2>
    <p class="sub">Upload a .docx to preview it, then use your browser's print dialog and choose <b>"Save as PDF"</b>.</p>
    <div id="dz"></div>
    <div id="main" class="w2p-main off">
      <div class="w2p-tip">💡 Click button → print window opens → destination: <b>Save as PDF</b> → Save</div>
      <div class="w2p-acts">
        <button id="print" class="abtn flush">🖨️ Open Print / Save as PDF</button>
        <button id="reset" class="sbtn">Upload different file</button>
      </div>
      <div id="preview" class="preview"></div>
    </div>
    <div id="ok" class="ok"></div>
    <div id="er" class="er"></div>`;
  const zoneBox = qs('#dz', root);
  const main = qs('#main', root);
  const preview = qs('#preview', root);
  const ok = qs('#ok', root);
  const er = qs('#er', root);
  let current = null;
  let readSeq = 0;

  const read = async (files) => {
    const file = files[0];
    if (!file) return;
    // The last file chosen wins: an earlier read that ends later is dropped.
    const seq = ++readSeq;
    hideMessage(ok);
    hideMessage(er);
    showMessage(ok, 'Reading Word file...', 'ok');
    try {
      // mammoth unpacks the parts it reads whole and trusts the sizes the
      // package declares: it gets the parts unpacked here within the limit.
      const arrayBuffer = await checkedArchive(JSZip, await readFileBytes(file));
      const result = await mammoth.convertToHtml({ arrayBuffer }, { idPrefix: DOC_ID_PREFIX });
      if (seq !== readSeq) return;
      hideMessage(ok);
      if (!result || !result.value) {
        showMessage(er, 'Could not read — is it a valid .docx?', 'er');
        return;
      }
      preview.replaceChildren(documentFragment(result.value));
      current = file;
      main.style.display = 'block';
    } catch (e) {
      if (seq !== readSeq) return;
      hideMessage(ok);
      showMessage(er, `Error reading .docx: ${errorMessage(e)}`, 'er');
    }
  };

  const newZone = () =>
    zoneBox.replaceChildren(makeDropZone({ accept: '.docx', caption: 'drag & drop', onFiles: read }));
  newZone();

  // Nothing in the preview moves the page: a link without a kept target does
  // nothing, and web links open apart from it.
  preview.addEventListener('click', (e) => {
    const a = e.target.closest && e.target.closest('a');
    if (a && !keepsLinkTarget(a.getAttribute('href'))) e.preventDefault();
  });

  qs('#print', root).addEventListener('click', () => {
    hideMessage(er);
    const title = printTitle(current);
    const html = preview.innerHTML;
    if (printsInPage()) {
      printFromPage(title, html).catch((e) => showMessage(er, `Error: ${errorMessage(e)}`, 'er'));
    } else {
      printInWindow(er, title, html);
    }
  });

  qs('#reset', root).addEventListener('click', () => {
    readSeq++;
    current = null;
    main.style.display = 'none';
    preview.replaceChildren();
    hideMessage(ok);
    hideMessage(er);
    newZone();
  });
}

export const CONVERT_RENDERERS = [
  { id: 'pdf2word', render: renderPdf2Word },
  { id: 'word2pdf', render: renderWord2Pdf },
];

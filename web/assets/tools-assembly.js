// Page assembly tools: merge, split and organize. They rebuild the page
// sequence only: every output is a new document holding copies of whole
// pages, never a rasterised page.
import {
  qs,
  readFileBytes,
  downloadBlob,
  makeDropZone,
  renderPageToCanvas,
  setStatus,
  showError,
  errorMessage,
  runAction,
  savePdfAndDownload,
  loadPdfLibDocument,
  ensurePages,
  openPdfJsDocument,
  bindFileList,
  removeItem,
} from './kit.js';
import {
  MERGE_NAME,
  ORGANIZE_NAME,
  SPLIT_ZIP_NAME,
  clampRange,
  combinedRotation,
  dropSource,
  isPdfName,
  moveItem,
  organizePlan,
  rangeIndices,
  splitEntryName,
  splitRangeName,
  turnQuarter,
} from './tools-assembly-logic.js';

// The libraries are loaded by the shell before this module is imported.
const { PDFLib, JSZip } = globalThis;

const THUMB_SCALE = 0.35;
const THUMB_QUALITY = 0.7;
// Pages drawn at once for organize's thumbnails: enough that the worker
// parses while the main thread paints, few enough to keep memory flat.
const THUMB_DRAWS_AT_ONCE = 3;
const CELL_BATCH_MS = 500;

// Split's one-page files: pdf-lib compresses every object stream afresh,
// which costs a 2,000-page split some thirty times the whole copy; a plain
// cross-reference table is about 1 KB more per file. Each file saves in one
// step, and the loop yields between pages instead.
const SINGLE_PAGE_SAVE = { objectsPerTick: Infinity, useObjectStreams: false };
const PAGES_PER_YIELD = 40;
const nextTask = () => new Promise((r) => setTimeout(r, 0));

// The thumbnail as a JPEG data: address, encoded off the main thread.
function jpegDataUrl(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) return reject(new Error('The page picture could not be encoded.'));
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    }, 'image/jpeg', THUMB_QUALITY);
  });
}

function addCopies(out, pages) {
  for (const page of pages) out.addPage(page);
}

export function renderMerge(root) {
  root.innerHTML = `
    <h2>Merge PDF</h2>
    <p class="tsub">Combine multiple PDFs into one.</p>
    <div id="mdz"></div>
    <div id="ml" class="flist"></div>
    <button id="mb" class="abtn" disabled>Merge PDFs</button>
    <div id="ms" class="st"></div>`;
  const btn = qs('#mb', root);
  const status = qs('#ms', root);
  let running = false;

  const syncButton = () => {
    btn.disabled = running || filesOf().length < 2;
  };
  const filesOf = bindFileList(root, {
    zone: '#mdz', list: '#ml', accept: 'application/pdf', icon: '📄', keep: (f) => isPdfName(f.name), onChange: syncButton,
  });

  btn.addEventListener('click', async () => {
    // The run merges the list as it stood when it started; edits made
    // meanwhile apply to the next run.
    const sources = filesOf().slice();
    if (running || sources.length < 2) return;
    running = true;
    await runAction(btn, 'Merging...', status, async () => {
      const out = await PDFLib.PDFDocument.create();
      for (const file of sources) {
        // With many files, the failure names the one it is about.
        try {
          const src = await loadPdfLibDocument(file);
          addCopies(out, await out.copyPages(src, src.getPageIndices()));
        } catch (e) {
          throw new Error(`${file.name}: ${errorMessage(e)}`);
        }
      }
      ensurePages(out, 'These PDFs have no pages to merge.');
      await savePdfAndDownload(out, MERGE_NAME);
    }, () => {
      running = false;
      syncButton();
    });
  });
}

export function renderSplit(root) {
  root.innerHTML = `
    <h2>Split PDF</h2>
    <p class="tsub">Extract pages or split into individual files.</p>
    <div id="sdz"></div>
    <div id="si" class="info"></div>
    <div id="so" class="split-opts off">
      <label><input type="radio" name="sm" value="r" checked> Extract page range</label>
      <div id="srange" class="split-range">
        <label for="sfrom">From</label>
        <input id="sfrom" type="number" min="1" value="1" class="w-68">
        <label for="sto">To</label>
        <input id="sto" type="number" class="w-68">
      </div>
      <label><input type="radio" name="sm" value="a"> Split all pages (ZIP)</label>
    </div>
    <button id="sb" class="abtn" disabled>Split PDF</button>
    <div id="ss" class="st"></div>`;
  const info = qs('#si', root);
  const opts = qs('#so', root);
  const range = qs('#srange', root);
  const fromField = qs('#sfrom', root);
  const toField = qs('#sto', root);
  const btn = qs('#sb', root);
  const status = qs('#ss', root);
  let kept = null; // { file, n }
  let running = false;
  let loadSeq = 0;

  const syncButton = () => {
    btn.disabled = running || !kept;
  };
  const mode = () => qs('input[name="sm"]:checked', root).value;

  opts.addEventListener('change', () => {
    range.style.display = mode() === 'r' ? 'flex' : 'none';
  });

  const choose = async (chosen) => {
    const file = chosen[0];
    if (!file) return;
    const seq = ++loadSeq;
    try {
      const n = (await loadPdfLibDocument(file)).getPageCount();
      if (seq !== loadSeq) return; // a later choice took over
      kept = { file, n };
      info.textContent = `${file.name} — ${n} pages`;
      toField.value = String(n);
      toField.max = String(n);
      fromField.max = String(n);
      opts.style.display = 'flex';
    } catch (e) {
      if (seq !== loadSeq) return;
      // Nothing stale stays offered: the info line would name a file the
      // error is not about.
      kept = null;
      info.textContent = '';
      opts.style.display = 'none';
      showError(status, e);
    }
    syncButton();
  };

  qs('#sdz', root).appendChild(makeDropZone({ accept: 'application/pdf', onFiles: choose }));

  btn.addEventListener('click', async () => {
    if (running || !kept) return;
    const { file, n } = kept;
    const all = mode() === 'a';
    const { from, to } = clampRange(fromField.value, toField.value, n);
    running = true;
    await runAction(btn, 'Processing...', status, async () => {
      const src = await loadPdfLibDocument(file);
      if (all) {
        const count = src.getPageCount();
        if (count === 0) throw new Error('This PDF has no pages to split.');
        const zip = new JSZip();
        for (let i = 0; i < count; i++) {
          const one = await PDFLib.PDFDocument.create();
          addCopies(one, await one.copyPages(src, [i]));
          zip.file(splitEntryName(i + 1), await one.save(SINGLE_PAGE_SAVE));
          if ((i + 1) % PAGES_PER_YIELD === 0) await nextTask();
        }
        downloadBlob(await zip.generateAsync({ type: 'blob' }), SPLIT_ZIP_NAME);
      } else {
        const indices = rangeIndices(from, to);
        if (indices.length === 0) {
          throw new Error(`Pages ${from} to ${to} hold no pages: choose a From that is not after To.`);
        }
        const out = await PDFLib.PDFDocument.create();
        addCopies(out, await out.copyPages(src, indices));
        await savePdfAndDownload(out, splitRangeName(from, to));
      }
    }, () => {
      running = false;
      syncButton();
    });
  });
}

const ORGANIZE_HTML = `
    <h2>Organize PDF</h2>
    <p class="tsub">Drag pages to reorder, rotate, or remove them.</p>
    <div id="odz"></div>
    <div id="og" class="tgrid"></div>
    <button id="ob" class="abtn off">Save Organized PDF</button>
    <div id="os" class="st"></div>`;

// One page's thumbnail as a JPEG data: address, or '' for a page pdf.js cannot
// draw (it keeps its place with an empty tile; the page is still copied on
// save). The canvas and the page's pdf.js objects go once the picture is taken.
async function drawThumbnail(pdf, p) {
  let pdfPage = null;
  try {
    pdfPage = await pdf.getPage(p);
    const viewport = pdfPage.getViewport({ scale: THUMB_SCALE });
    const cv = document.createElement('canvas');
    cv.width = Math.max(1, Math.floor(viewport.width));
    cv.height = Math.max(1, Math.floor(viewport.height));
    await pdfPage.render({ canvasContext: cv.getContext('2d'), viewport }).promise;
    const url = await jpegDataUrl(cv);
    cv.width = cv.height = 0;
    return url;
  } catch {
    return '';
  } finally {
    pdfPage?.cleanup();
  }
}

// The thumbnails of one document, drawn a few pages at a time (pdf.js parses
// the next pages while this one paints); `onTiles(fresh, done, n)` gets new
// tiles in page order, however the drawings finish, while `current()` holds.
async function drawThumbnails(pdf, current, onTiles) {
  const n = pdf.numPages;
  const urls = new Array(n);
  let next = 1;
  let done = 0;
  let shown = 0;
  const worker = async () => {
    while (next <= n && current()) {
      const p = next++;
      urls[p - 1] = await drawThumbnail(pdf, p);
      done++;
      const fresh = [];
      while (shown < n && urls[shown] !== undefined) {
        fresh.push({ orig: shown, rot: 0, url: urls[shown] });
        urls[shown++] = null;
      }
      if (current()) onTiles(fresh, done, n);
    }
  };
  const slots = [];
  for (let k = 0; k < Math.min(THUMB_DRAWS_AT_ONCE, n); k++) slots.push(worker());
  await Promise.all(slots);
}

// One element per tile, in tile order. A change touches only the cells it
// changes, so a long document never rebuilds its whole grid.
function makeCell(t) {
  const cell = document.createElement('div');
  cell.className = 'tcell';
  cell.draggable = true;
  const thumb = document.createElement('div');
  thumb.className = 'tthumb';
  const img = document.createElement('img');
  img.alt = '';
  img.decoding = 'async';
  img.loading = 'lazy';
  if (t.url) img.src = t.url;
  else thumb.classList.add('tnone');
  img.style.transform = `rotate(${t.rot}deg)`;
  thumb.append(img);
  const label = document.createElement('div');
  label.className = 'tlbl';
  const acts = document.createElement('div');
  acts.className = 'tacts';
  acts.innerHTML = '<button type="button" data-r title="Rotate">↻</button><button type="button" data-x title="Remove">✕</button>';
  cell.append(thumb, label, acts);
  return cell;
}

function labelCell(cell, i) {
  const text = `Page ${i + 1}`;
  const label = cell.children[1];
  if (label.textContent === text) return;
  cell.dataset.i = String(i);
  label.textContent = text;
  const [r, x] = cell.children[2].children;
  r.dataset.r = x.dataset.x = String(i);
  r.setAttribute('aria-label', `Rotate page ${i + 1}`);
  x.setAttribute('aria-label', `Remove page ${i + 1}`);
}

// Organize: the tiles of the chosen document, turned, removed and moved by
// the user, saved as a new document of whole-page copies.
class OrganizeTool {
  constructor(root) {
    root.innerHTML = ORGANIZE_HTML;
    this.grid = qs('#og', root);
    this.btn = qs('#ob', root);
    this.status = qs('#os', root);
    this.bytes = null; // the document the tiles on screen belong to
    this.tiles = [];
    this.running = false;
    this.loadSeq = 0;
    this.dragFrom = null;
    qs('#odz', root).appendChild(makeDropZone({ accept: 'application/pdf', onFiles: (f) => this.choose(f) }));
    const { grid } = this;
    grid.addEventListener('click', (e) => this.onClick(e));
    grid.addEventListener('dragstart', (e) => this.onDragStart(e));
    grid.addEventListener('dragend', (e) => this.onDragEnd(e));
    // The whole grid takes drags, so a file let go between the cells is not
    // opened by the browser in place of the page.
    grid.addEventListener('dragover', (e) => e.preventDefault());
    grid.addEventListener('drop', (e) => this.onDrop(e));
    this.btn.addEventListener('click', () => this.save());
  }

  relabel(from = 0, to = this.tiles.length - 1) {
    const cells = this.grid.children;
    for (let i = Math.max(0, from); i <= to && i < cells.length; i++) labelCell(cells[i], i);
  }

  // New cells are labelled before they enter the grid: one insertion each.
  appendCells(list) {
    let i = this.grid.children.length;
    const frag = document.createDocumentFragment();
    for (const t of list) {
      const cell = makeCell(t);
      labelCell(cell, i++);
      frag.append(cell);
    }
    this.grid.append(frag);
  }

  indexOfCell(el) {
    const cell = el?.closest?.('.tcell');
    return cell && cell.parentNode === this.grid ? Array.prototype.indexOf.call(this.grid.children, cell) : -1;
  }

  async choose(chosen) {
    const file = chosen[0];
    if (!file) return;
    const seq = ++this.loadSeq;
    const current = () => seq === this.loadSeq;
    const { status, btn, grid } = this;
    setStatus(status, 'Loading...');
    let opening = null;
    try {
      const data = await readFileBytes(file);
      // pdf.js opens meanwhile, but draws nothing until pdf-lib has shown it
      // can write the file: one it cannot (encrypted, a broken page tree) is
      // refused now, before the user has arranged a single page.
      opening = openPdfJsDocument(data);
      opening.catch(() => {}); // its failure is reported when it is awaited
      const check = await loadPdfLibDocument(data);
      if (!current()) return;
      if (check.getPageCount() === 0) throw new Error('This PDF has no pages.');
      const pdf = await opening;
      if (!current()) return;
      if (pdf.numPages === 0) throw new Error('This PDF has no pages.');
      let first = true;
      let pending = [];
      let shownAt = 0;
      await drawThumbnails(pdf, current, (fresh, done, n) => {
        if (first) {
          // The tiles on screen now belong to the new document; Save waits
          // until all of them are there, or it would drop the pages to come.
          first = false;
          btn.style.display = 'none';
          this.bytes = data;
          this.tiles = [];
          grid.replaceChildren();
        }
        this.tiles.push(...fresh);
        pending.push(...fresh);
        // New cells join the grid a few times a second, not one by one: every
        // insertion lays the whole grid out again.
        const now = performance.now();
        if (done === n || now - shownAt > CELL_BATCH_MS || grid.children.length === 0) {
          this.appendCells(pending);
          pending = [];
          shownAt = now;
        }
        if (done < n) setStatus(status, `Loading... ${done} / ${n}`);
      });
      if (pending.length) this.appendCells(pending);
      if (!current()) return;
      setStatus(status, '');
      btn.style.display = 'inline-block';
      btn.disabled = this.running;
    } catch (e) {
      if (current()) showError(status, e);
    } finally {
      // Thumbnails are data URLs: the document and its worker can go.
      opening?.then((pdf) => pdf.destroy(), () => {});
    }
  }

  onClick(e) {
    const b = e.target.closest('button');
    const i = this.indexOfCell(b);
    if (!b || i < 0) return;
    if (b.dataset.r !== undefined) {
      this.tiles = this.tiles.map((t, k) => (k === i ? { ...t, rot: turnQuarter(t.rot) } : t));
      this.grid.children[i].querySelector('img').style.transform = `rotate(${this.tiles[i].rot}deg)`;
    } else if (b.dataset.x !== undefined) {
      this.tiles = removeItem(this.tiles, i);
      this.grid.children[i].remove();
      this.relabel(i);
    }
  }

  onDragStart(e) {
    const i = this.indexOfCell(e.target);
    if (i < 0) return;
    this.dragFrom = i;
    e.dataTransfer.setData('text/plain', String(i));
    e.dataTransfer.effectAllowed = 'move';
    this.grid.children[i].classList.add('dragging');
  }

  onDragEnd(e) {
    e.target.closest?.('.tcell')?.classList.remove('dragging');
    this.dragFrom = null;
  }

  onDrop(e) {
    e.preventDefault();
    const { grid } = this;
    const to = this.indexOfCell(e.target);
    const from = dropSource(this.dragFrom, e.dataTransfer?.getData('text/plain'));
    this.dragFrom = null;
    if (to < 0 || from === null || from >= this.tiles.length || from === to) return;
    this.tiles = moveItem(this.tiles, from, to);
    const moved = grid.children[from];
    grid.insertBefore(moved, from < to ? grid.children[to].nextSibling : grid.children[to]);
    this.relabel(Math.min(from, to), Math.max(from, to));
  }

  async save() {
    if (this.running || !this.bytes) return;
    const plan = organizePlan(this.tiles);
    const source = this.bytes;
    this.running = true;
    await runAction(this.btn, 'Saving...', this.status, async () => {
      if (plan.indices.length === 0) throw new Error('Every page was removed: there is nothing to save.');
      const src = await loadPdfLibDocument(source);
      const out = await PDFLib.PDFDocument.create();
      const pages = await out.copyPages(src, plan.indices);
      pages.forEach((page, k) => {
        const turn = plan.turns[k];
        if (turn) page.setRotation(PDFLib.degrees(combinedRotation(page.getRotation().angle, turn)));
        out.addPage(page);
      });
      await savePdfAndDownload(out, ORGANIZE_NAME);
    }, () => {
      this.running = false;
      this.btn.disabled = false;
    });
  }
}

export function renderOrganize(root) {
  new OrganizeTool(root);
}

export const ASSEMBLY_RENDERERS = [
  { id: 'merge', render: renderMerge },
  { id: 'split', render: renderSplit },
  { id: 'organize', render: renderOrganize },
];

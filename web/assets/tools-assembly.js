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
  failureText,
  savePdfBytes,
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
          throw new Error(`${file.name}: ${failureText(e)}`);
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
    <div id="so" style="display:none;flex-direction:column;gap:6px;margin:16px 0">
      <label><input type="radio" name="sm" value="r" checked> Extract page range</label>
      <div id="srange" style="margin-left:22px;font-size:14px;display:flex;align-items:center;gap:8px;flex-wrap:wrap">
        <label for="sfrom">From</label>
        <input id="sfrom" type="number" min="1" value="1" style="width:68px">
        <label for="sto">To</label>
        <input id="sto" type="number" style="width:68px">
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
          // The pages are written alike: pdf.js opens the first of them.
          zip.file(splitEntryName(i + 1), await savePdfBytes(one, SINGLE_PAGE_SAVE, { pdfjs: i === 0 }));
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

export function renderOrganize(root) {
  root.innerHTML = `
    <h2>Organize PDF</h2>
    <p class="tsub">Drag pages to reorder, rotate, or remove them.</p>
    <div id="odz"></div>
    <div id="og" class="tgrid"></div>
    <button id="ob" class="abtn" style="display:none">Save Organized PDF</button>
    <div id="os" class="st"></div>`;
  const grid = qs('#og', root);
  const btn = qs('#ob', root);
  const status = qs('#os', root);
  let bytes = null; // the document the tiles on screen belong to
  let tiles = [];
  let running = false;
  let loadSeq = 0;
  let dragFrom = null;

  // One element per tile, in tile order. A change touches only the cells it
  // changes, so a long document never rebuilds its whole grid.
  const makeCell = (t) => {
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
  };
  const labelCell = (cell, i) => {
    const text = `Page ${i + 1}`;
    const label = cell.children[1];
    if (label.textContent === text) return;
    cell.dataset.i = String(i);
    label.textContent = text;
    const [r, x] = cell.children[2].children;
    r.dataset.r = x.dataset.x = String(i);
    r.setAttribute('aria-label', `Rotate page ${i + 1}`);
    x.setAttribute('aria-label', `Remove page ${i + 1}`);
  };
  const relabel = (from = 0, to = tiles.length - 1) => {
    const cells = grid.children;
    for (let i = Math.max(0, from); i <= to && i < cells.length; i++) labelCell(cells[i], i);
  };
  // New cells are labelled before they enter the grid: one insertion each.
  const appendCells = (list) => {
    let i = grid.children.length;
    const frag = document.createDocumentFragment();
    for (const t of list) {
      const cell = makeCell(t);
      labelCell(cell, i++);
      frag.append(cell);
    }
    grid.append(frag);
  };
  const indexOfCell = (el) => {
    const cell = el?.closest?.('.tcell');
    return cell && cell.parentNode === grid ? Array.prototype.indexOf.call(grid.children, cell) : -1;
  };

  // The thumbnails of one document, drawn a few pages at a time (pdf.js parses
  // the next pages while this one paints). Each page's canvas and pdf.js
  // objects go as soon as its picture is taken.
  const drawThumbnails = async (pdf, seq, onTile) => {
    const n = pdf.numPages;
    let next = 1;
    let done = 0;
    const one = async (p) => {
      let url = '';
      let pdfPage = null;
      try {
        pdfPage = await pdf.getPage(p);
        const viewport = pdfPage.getViewport({ scale: THUMB_SCALE });
        const cv = document.createElement('canvas');
        cv.width = Math.max(1, Math.floor(viewport.width));
        cv.height = Math.max(1, Math.floor(viewport.height));
        await pdfPage.render({ canvasContext: cv.getContext('2d'), viewport }).promise;
        url = await jpegDataUrl(cv);
        cv.width = cv.height = 0;
      } catch {
        // A page pdf.js cannot draw keeps its place with an empty tile; the
        // page itself is still copied on save.
        url = '';
      } finally {
        pdfPage?.cleanup();
      }
      return url;
    };
    const slots = [];
    const urls = new Array(n);
    let shown = 0;
    const worker = async () => {
      while (next <= n && seq === loadSeq) {
        const p = next++;
        urls[p - 1] = await one(p);
        done++;
        // Tiles appear in page order, however the drawings finish.
        const fresh = [];
        while (shown < n && urls[shown] !== undefined) {
          fresh.push({ orig: shown, rot: 0, url: urls[shown] });
          urls[shown++] = null;
        }
        if (seq === loadSeq) onTile(fresh, done, n);
      }
    };
    for (let k = 0; k < Math.min(THUMB_DRAWS_AT_ONCE, n); k++) slots.push(worker());
    await Promise.all(slots);
  };

  const choose = async (chosen) => {
    const file = chosen[0];
    if (!file) return;
    const seq = ++loadSeq;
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
      if (seq !== loadSeq) return;
      if (check.getPageCount() === 0) throw new Error('This PDF has no pages.');
      const pdf = await opening;
      if (seq !== loadSeq) return;
      if (pdf.numPages === 0) throw new Error('This PDF has no pages.');
      let first = true;
      let pending = [];
      let shownAt = 0;
      await drawThumbnails(pdf, seq, (fresh, done, n) => {
        if (first) {
          // The tiles on screen now belong to the new document; Save waits
          // until all of them are there, or it would drop the pages to come.
          first = false;
          btn.style.display = 'none';
          bytes = data;
          tiles = [];
          grid.replaceChildren();
        }
        tiles.push(...fresh);
        pending.push(...fresh);
        // New cells join the grid a few times a second, not one by one: every
        // insertion lays the whole grid out again.
        const now = performance.now();
        if (done === n || now - shownAt > CELL_BATCH_MS || grid.children.length === 0) {
          appendCells(pending);
          pending = [];
          shownAt = now;
        }
        if (done < n) setStatus(status, `Loading... ${done} / ${n}`);
      });
      if (pending.length) appendCells(pending);
      if (seq !== loadSeq) return;
      setStatus(status, '');
      btn.style.display = 'inline-block';
      btn.disabled = running;
    } catch (e) {
      if (seq === loadSeq) showError(status, e);
    } finally {
      // Thumbnails are data URLs: the document and its worker can go.
      opening?.then((pdf) => pdf.destroy(), () => {});
    }
  };

  qs('#odz', root).appendChild(makeDropZone({ accept: 'application/pdf', onFiles: choose }));

  grid.addEventListener('click', (e) => {
    const b = e.target.closest('button');
    const i = indexOfCell(b);
    if (!b || i < 0) return;
    if (b.dataset.r !== undefined) {
      tiles = tiles.map((t, k) => (k === i ? { ...t, rot: turnQuarter(t.rot) } : t));
      grid.children[i].querySelector('img').style.transform = `rotate(${tiles[i].rot}deg)`;
    } else if (b.dataset.x !== undefined) {
      tiles = removeItem(tiles, i);
      grid.children[i].remove();
      relabel(i);
    }
  });

  grid.addEventListener('dragstart', (e) => {
    const i = indexOfCell(e.target);
    if (i < 0) return;
    const cell = grid.children[i];
    dragFrom = i;
    e.dataTransfer.setData('text/plain', String(dragFrom));
    e.dataTransfer.effectAllowed = 'move';
    cell.classList.add('dragging');
  });
  grid.addEventListener('dragend', (e) => {
    e.target.closest?.('.tcell')?.classList.remove('dragging');
    dragFrom = null;
  });
  // The whole grid takes drags, so a file let go between the cells is not
  // opened by the browser in place of the page.
  grid.addEventListener('dragover', (e) => e.preventDefault());
  grid.addEventListener('drop', (e) => {
    e.preventDefault();
    const to = indexOfCell(e.target);
    const from = dropSource(dragFrom, e.dataTransfer?.getData('text/plain'));
    dragFrom = null;
    if (to < 0 || from === null || from >= tiles.length || from === to) return;
    tiles = moveItem(tiles, from, to);
    const moved = grid.children[from];
    grid.insertBefore(moved, from < to ? grid.children[to].nextSibling : grid.children[to]);
    relabel(Math.min(from, to), Math.max(from, to));
  });

  btn.addEventListener('click', async () => {
    if (running || !bytes) return;
    const plan = organizePlan(tiles);
    const source = bytes;
    running = true;
    await runAction(btn, 'Saving...', status, async () => {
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
      running = false;
      btn.disabled = false;
    });
  });
}

export const ASSEMBLY_RENDERERS = [
  { id: 'merge', render: renderMerge },
  { id: 'split', render: renderSplit },
  { id: 'organize', render: renderOrganize },
];

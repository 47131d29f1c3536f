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
  copyPagesInto,
  jobSteps,
  startHelperWorker,
  answeredFailure,
  whenIdle,
  isolated,
  showNameLine,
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
  mergeProgress,
  pageProgress,
  turnQuarter,
  nextToDraw,
  distanceFromView,
  gridWindow,
  pageThumbSizes,
} from './tools-assembly-logic.js';

// The libraries are loaded by the shell before this module is imported.
const { PDFLib, JSZip } = globalThis;

const THUMB_SCALE = 0.35;
const THUMB_QUALITY = 0.7;
// Pages drawn at once for organize's thumbnails: enough that the worker
// parses while the main thread paints, few enough to keep memory flat.
const THUMB_DRAWS_AT_ONCE = 3;
// Pictures that arrived are put on their tiles at most this often: each change
// to the grid costs a frame's style, layout and paint of the whole grid.
const PICTURES_EVERY_MS = 250;

// Split's one-page files: pdf-lib compresses every object stream afresh,
// which costs a 2,000-page split some thirty times the whole copy; a plain
// cross-reference table is about 1 KB more per file.
const SINGLE_PAGE_SAVE = { useObjectStreams: false };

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
      const step = jobSteps((text) => setStatus(status, text));
      for (const [f, file] of sources.entries()) {
        setStatus(status, mergeProgress(f + 1, sources.length));
        // With many files, the failure names the one it is about.
        try {
          const src = await loadPdfLibDocument(file);
          await copyPagesInto(out, src, src.getPageIndices(), (k, count) => step(mergeProgress(f + 1, sources.length, k, count)));
        } catch (e) {
          throw new Error(`${isolated(file.name)}: ${failureText(e)}`);
        }
      }
      ensurePages(out, 'These PDFs have no pages to merge.');
      setStatus(status, 'Saving...');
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
      showNameLine(info, '', file.name, ` — ${n} pages`);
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
        const step = jobSteps((text) => setStatus(status, text));
        for (let i = 0; i < count; i++) {
          await step(pageProgress('Splitting', i + 1, count));
          const one = await PDFLib.PDFDocument.create();
          await copyPagesInto(one, src, [i], async () => {});
          // The pages are written alike: pdf.js opens the first of them.
          zip.file(splitEntryName(i + 1), await savePdfBytes(one, SINGLE_PAGE_SAVE, { pdfjs: i === 0 }));
        }
        setStatus(status, 'Packing...');
        downloadBlob(await zip.generateAsync({ type: 'blob' }), SPLIT_ZIP_NAME);
      } else {
        const indices = rangeIndices(from, to);
        if (indices.length === 0) {
          throw new Error(`Pages ${from} to ${to} hold no pages: choose a From that is not after To.`);
        }
        const out = await PDFLib.PDFDocument.create();
        const step = jobSteps((text) => setStatus(status, text));
        await copyPagesInto(out, src, indices, (k, c) => step(pageProgress('Extracting', k, c)));
        setStatus(status, 'Saving...');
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
    <div id="og" class="tgrid" role="list"></div>
    <button id="ob" class="abtn off">Save Organized PDF</button>
    <div id="os" class="st"></div>`;

// Draws page thumbnails as JPEG Blobs, each slot on one canvas it keeps: the
// canvas is resized only when a page's size differs from the last one's, and
// taken up again as soon as its picture is copied for encoding.
class ThumbnailPainter {
  constructor(pdf) {
    this.pdf = pdf;
    this.canvases = [];
  }

  canvasFor(slot, w, h) {
    let cv = this.canvases[slot];
    if (!cv) cv = this.canvases[slot] = document.createElement('canvas');
    if (cv.width !== w || cv.height !== h) {
      cv.width = w;
      cv.height = h;
    }
    return cv;
  }

  // Page p's picture, or null for a page pdf.js cannot draw (it keeps its
  // place with an empty tile; the page itself is still copied on save).
  async draw(slot, p) {
    let page = null;
    try {
      page = await this.pdf.getPage(p);
      const viewport = page.getViewport({ scale: THUMB_SCALE });
      const cv = this.canvasFor(slot, Math.max(1, Math.floor(viewport.width)), Math.max(1, Math.floor(viewport.height)));
      await page.render({ canvasContext: cv.getContext('2d'), viewport }).promise;
      return await new Promise((resolve) => cv.toBlob(resolve, 'image/jpeg', THUMB_QUALITY));
    } catch {
      return null;
    } finally {
      page?.cleanup();
    }
  }

  release() {
    for (const cv of this.canvases) cv.width = cv.height = 0;
    this.canvases = [];
  }
}

// The cells stand for the tiles near the view only, each made from its tile
// when it comes near and let go when it goes far, with its decoded picture
// (the Blob and its address stay on the tile). Every cell is a copy
// of one made once: copying a whole cell costs a small part of building its
// seven nodes one by one.
let cellModel = null;
function blankCell() {
  if (!cellModel) {
    cellModel = document.createElement('div');
    cellModel.className = 'tcell';
    cellModel.draggable = true;
    cellModel.setAttribute('role', 'listitem');
    cellModel.innerHTML =
      '<div class="tthumb"><img alt="" decoding="async"></div><div class="tlbl"></div>' +
      '<div class="tacts"><button type="button" data-r title="Rotate">↻</button><button type="button" data-x title="Remove">✕</button></div>';
  }
  return cellModel.cloneNode(true);
}

// A tile's cell as its tile stands: before its picture, the picture box takes
// the page's proportions (`size`, its thumbnail's [width, height]).
function makeCell(t, size) {
  const cell = blankCell();
  const thumb = cell.firstChild;
  const img = thumb.firstChild;
  img.style.transform = `rotate(${t.rot}deg)`;
  if (t.picture === undefined) {
    thumb.classList.add('tpending');
    const [w, h] = size;
    img.style.aspectRatio = `${w} / ${h}`;
    img.className = w > h ? 'wide' : 'tall';
  } else {
    markDrawn(t, cell);
  }
  return cell;
}

function markDrawn(t, cell) {
  const thumb = cell.firstChild;
  thumb.classList.remove('tpending');
  thumb.firstChild.style.aspectRatio = '';
  if (!t.picture) thumb.classList.add('tnone');
}

// The picture itself goes on a cell once it is in view: the cells a screen
// above and below wait for a scroll, so a jump decodes one screen of pictures.
function showPictureOn(t, cell) {
  const img = cell.firstChild.firstChild;
  if (!t.picture || img.hasAttribute('src')) return;
  t.url ??= URL.createObjectURL(t.picture);
  img.src = t.url;
}

// Position i of count: the label, the buttons' names and, for assistive
// technology, where the cell stands in the whole list.
function labelCell(cell, i, count) {
  const text = `Page ${i + 1}`;
  const label = cell.children[1];
  if (cell.getAttribute('aria-setsize') !== String(count)) cell.setAttribute('aria-setsize', String(count));
  if (label.textContent === text) return;
  cell.dataset.i = String(i);
  cell.setAttribute('aria-posinset', String(i + 1));
  label.textContent = text;
  const [r, x] = cell.children[2].children;
  r.dataset.r = x.dataset.x = String(i);
  r.setAttribute('aria-label', `Rotate page ${i + 1}`);
  x.setAttribute('aria-label', `Remove page ${i + 1}`);
}

const CHECK_WORKER = new URL('./organize-check-worker.js', import.meta.url);

// A worker for the first reading of a file, started before a file is chosen:
// loading pdf-lib into it takes a moment. Null where none can start.
const startChecker = () => startHelperWorker(CHECK_WORKER);

// The chosen file's bytes and every page's thumbnail size (its visible box and
// own rotation, without drawing it), once pdf-lib has read the whole file as
// the save will: in the checker's worker, which reads the file too, so the
// page stays free and the parsed objects go with it; on the page itself where
// no worker runs. `open(bytes, handOver)` is called with bytes for pdf.js as
// soon as there are some, before pdf-lib's reading.
function readChecked(file, checker, open) {
  const here = async () => {
    const bytes = await readFileBytes(file);
    open(bytes, false);
    return { bytes, sizes: pageThumbSizes(await loadPdfLibDocument(bytes), THUMB_SCALE) };
  };
  if (!checker || checker.failed) return here();
  return new Promise((resolve, reject) => {
    const { worker } = checker;
    checker.onFail = () => resolve(here());
    worker.onmessage = ({ data: answer }) => {
      if (answer.forPdfjs) {
        open(answer.forPdfjs, true);
        return;
      }
      worker.terminate();
      if (answer.sizes) resolve({ bytes: answer.bytes, sizes: answer.sizes });
      else reject(answeredFailure(answer));
    };
    worker.postMessage({ file, scale: THUMB_SCALE });
  });
}

// Organize: one tile per page at once, pictures drawn from the tiles in view
// outward as the user scrolls; tiles are turned, removed and moved whether
// their picture is there or not, and saved as a new document of whole-page
// copies. Only the tiles near the view have cells: the grid's padding holds
// the height of the rows above and below them, so a long document costs the
// page's layout, paint and decoded pictures about three screens' worth.
class OrganizeTool {
  constructor(root) {
    root.innerHTML = ORGANIZE_HTML;
    this.grid = qs('#og', root);
    this.btn = qs('#ob', root);
    this.status = qs('#os', root);
    this.bytes = null; // the document the tiles on screen belong to
    this.tiles = []; // { orig, rot, url, picture, cell }
    this.sizes = new Uint32Array(0); // by source page: its thumbnail's width and height
    this.byOrig = []; // by source page index: its tile, or null once removed
    this.withCells = new Set(); // the tiles whose cells are in the grid
    this.geometry = null; // { cols, pitch }, measured again after a resize
    this.drawing = new Set(); // source page indices being drawn
    this.view = null; // [first, last] positions in view, or null to measure again
    this.reach = 0; // every tile nearer the view than this is drawn or being drawn
    this.windowQueued = false;
    this.arrived = []; // source page indices whose pictures wait to be shown
    this.arrivedTimer = 0;
    this.shownAt = -Infinity;
    this.drawn = { done: 0, of: 0 };
    this.running = false;
    this.loading = false; // the status line shows the load's progress
    this.loadSeq = 0;
    this.dragFrom = null;
    this.dragged = null; // the tile being dragged: its cell stays while the drag lasts
    this.checker = startChecker();
    qs('#odz', root).appendChild(makeDropZone({ accept: 'application/pdf', onFiles: (f) => this.choose(f) }));
    const { grid } = this;
    grid.addEventListener('click', (e) => this.onClick(e));
    grid.addEventListener('dragstart', (e) => this.onDragStart(e));
    grid.addEventListener('dragend', (e) => this.onDragEnd(e));
    // The whole grid takes drags, so a file let go between the cells is not
    // opened by the browser in place of the page.
    grid.addEventListener('dragover', (e) => e.preventDefault());
    grid.addEventListener('drop', (e) => this.onDrop(e));
    // Scripts driving the page (tests, benchmarks) bring a far tile into view
    // as a scroll would: it has no cell to scroll to until then.
    grid.showTile = (i) => this.showTile(i);
    this.btn.addEventListener('click', () => this.save());
    // Whatever scrolls (the window or a frame around the panel), the cells and
    // the drawing follow the view; a panel rendered afresh drops its listeners.
    this.onScroll = (e) => {
      if (!grid.isConnected) {
        document.removeEventListener('scroll', this.onScroll, true);
        window.removeEventListener('resize', this.onScroll);
        this.checker?.worker.terminate();
        this.checker = null;
        this.dropPictures();
        return;
      }
      if (e.type === 'resize') this.geometry = null;
      this.queueWindow();
    };
    document.addEventListener('scroll', this.onScroll, { capture: true, passive: true });
    window.addEventListener('resize', this.onScroll);
    // Measured while no file is chosen yet, so the first grid is not held by it.
    whenIdle(() => {
      if (grid.isConnected) this.geometry ??= this.measureGrid();
    });
  }

  indexOfCell(el) {
    const cell = el?.closest?.('.tcell');
    return cell && cell.parentNode === this.grid ? Number(cell.dataset.i) : -1;
  }

  // The columns the grid's width gives and the pitch of its rows: of one
  // more blank cell than a row holds, the last stands a row below the first.
  // Null while the grid is hidden.
  measureGrid() {
    const { grid } = this;
    if (!grid.getClientRects().length) return null;
    const cols = getComputedStyle(grid).gridTemplateColumns.split(' ').filter(Boolean).length;
    if (!cols) return null;
    const probes = Array.from({ length: cols + 1 }, () => {
      const cell = blankCell();
      labelCell(cell, 0, 1);
      return cell;
    });
    grid.append(...probes);
    const pitch = probes[cols].getBoundingClientRect().top - probes[0].getBoundingClientRect().top;
    for (const cell of probes) cell.remove();
    return pitch > 0 ? { cols, pitch } : null;
  }

  // Puts in the cells of the tiles near the view and takes out the others, by
  // arithmetic on the grid's place and pitch; `centre`, a position, places
  // the window as if that tile stood in the middle of the view.
  updateWindow(centre) {
    const { grid, tiles } = this;
    this.geometry ??= this.measureGrid();
    const g = this.geometry;
    if (!g) return;
    const height = window.innerHeight || document.documentElement.clientHeight;
    const top =
      centre === undefined
        ? grid.getBoundingClientRect().top
        : height / 2 - Math.floor(centre / g.cols) * g.pitch - g.pitch / 2;
    const w = gridWindow({ top, height, pitch: g.pitch, cols: g.cols, count: tiles.length });
    if (!w) {
      for (const t of this.withCells) this.letGo(t);
      grid.style.padding = '';
      this.view = null;
      return;
    }
    if (centre === undefined) this.viewChanged(w.view);
    const cells = [];
    const near = new Set();
    for (let i = w.from; i <= w.to; i++) {
      const t = tiles[i];
      t.cell ??= makeCell(t, this.sizes.subarray(2 * t.orig, 2 * t.orig + 2));
      t.cell.classList.remove('off');
      labelCell(t.cell, i, tiles.length);
      cells.push(t.cell);
      near.add(t);
    }
    for (const t of this.withCells) if (!near.has(t)) this.letGo(t);
    this.withCells = near;
    if (this.dragged?.cell) this.withCells.add(this.dragged);
    // In order, moving as few cells as the changes need.
    let at = grid.firstChild;
    for (const cell of cells) {
      while (at && at.classList.contains('off')) at = at.nextSibling;
      if (cell === at) at = at.nextSibling;
      else grid.insertBefore(cell, at);
    }
    for (let i = w.view[0]; i <= w.view[1]; i++) showPictureOn(tiles[i], tiles[i].cell);
    grid.style.paddingTop = `${w.rowFrom * g.pitch}px`;
    grid.style.paddingBottom = `${(w.rows - 1 - w.rowTo) * g.pitch}px`;
  }

  // A tile gone far lets go of its cell; the tile being dragged keeps its
  // cell, hidden, until the drag ends.
  letGo(t) {
    if (!t.cell) return;
    if (t === this.dragged) {
      t.cell.classList.add('off');
      return;
    }
    // Its address stays (made again, it would cost a call to the browser's
    // process each time the tile comes back); the decoded picture goes with
    // the element.
    t.cell.remove();
    t.cell = null;
  }

  viewChanged(view) {
    if (this.view && this.view[0] === view[0] && this.view[1] === view[1]) return;
    this.view = view;
    this.reach = 0;
  }

  // Scrolls tile i into the middle of the view.
  showTile(i) {
    const t = this.tiles[i];
    if (!t) return;
    this.updateWindow(i);
    t.cell?.scrollIntoView({ block: 'center' });
    this.updateWindow();
  }

  queueWindow() {
    if (this.windowQueued) return;
    this.windowQueued = true;
    requestAnimationFrame(() => {
      this.windowQueued = false;
      if (this.grid.isConnected) this.updateWindow();
    });
  }

  // After a removal or a move: the cells, their labels and the drawing order
  // follow the new positions at once.
  reflow() {
    this.view = null;
    this.reach = 0;
    this.updateWindow();
  }

  // The next source page to draw: the tiles in view first, then outward.
  nextPage() {
    if (!this.view) this.updateWindow();
    const { tiles } = this;
    const [first, last] = this.view ?? [0, 0];
    const wants = (i) => tiles[i].picture === undefined && !this.drawing.has(tiles[i].orig);
    const i = nextToDraw(first, last, tiles.length, wants, this.reach);
    if (i < 0) return -1;
    this.reach = distanceFromView(i, first, last);
    return tiles[i].orig;
  }

  // Keeps page orig's picture (a Blob, or null for none) for its tile, which
  // shows it with the others that arrived meanwhile.
  showPicture(orig, blob) {
    const t = this.byOrig[orig];
    if (!t) return;
    t.picture = blob;
    this.arrived.push(orig);
    if (this.arrivedTimer) return;
    const wait = Math.max(0, this.shownAt + PICTURES_EVERY_MS - performance.now());
    this.arrivedTimer = setTimeout(() => this.showArrived(), wait);
  }

  showArrived() {
    this.arrivedTimer = 0;
    this.shownAt = performance.now();
    const arrived = this.arrived;
    this.arrived = [];
    const [first, last] = this.view ?? [0, -1];
    for (const orig of arrived) {
      const t = this.byOrig[orig];
      if (!t?.cell) continue;
      markDrawn(t, t.cell);
      const i = Number(t.cell.dataset.i);
      if (i >= first && i <= last) showPictureOn(t, t.cell);
    }
    const { done, of } = this.drawn;
    if (done < of) this.progress(`Loading... ${done} / ${of}`);
  }

  dropPictures() {
    for (const t of this.tiles) {
      if (t.url) URL.revokeObjectURL(t.url);
      t.url = undefined;
    }
    for (const t of this.withCells) {
      t.cell?.remove();
      t.cell = null;
    }
    this.withCells = new Set();
    clearTimeout(this.arrivedTimer);
    this.arrivedTimer = 0;
    this.arrived = [];
  }

  // The new document's tiles replace the old ones at once; Save is offered
  // from then on.
  showTiles(data, sizes) {
    // `picture` stays undefined until drawn (null: pdf.js could not draw it).
    const tiles = Array.from({ length: sizes.length / 2 }, (_, orig) => ({ orig, rot: 0, url: undefined, picture: undefined, cell: null }));
    this.dropPictures();
    this.dragged = null;
    this.dragFrom = null;
    this.bytes = data;
    this.sizes = sizes;
    this.tiles = tiles;
    this.byOrig = tiles.slice();
    this.drawing = new Set();
    this.grid.replaceChildren();
    this.grid.style.padding = '';
    // The geometry stays: every cell has the same square and lines, whatever the document.
    this.reflow();
    this.btn.style.display = 'inline-block';
    this.btn.disabled = this.running;
  }

  // Draws every picture, a few pages at a time (pdf.js parses the next pages
  // while one paints), in the order nextPage gives as it goes.
  async drawPictures(pdf, current) {
    const painter = new ThumbnailPainter(pdf);
    const n = this.tiles.length;
    const { drawing } = this; // this document's, even once another has replaced it
    this.drawn = { done: 0, of: n };
    const slot = async (k) => {
      for (let orig = this.nextPage(); orig >= 0 && current(); orig = this.nextPage()) {
        drawing.add(orig);
        const blob = await painter.draw(k, orig + 1);
        drawing.delete(orig);
        if (!current()) return;
        this.drawn.done++;
        this.showPicture(orig, blob);
      }
    };
    const slots = [];
    for (let k = 0; k < Math.min(THUMB_DRAWS_AT_ONCE, n); k++) slots.push(slot(k));
    await Promise.all(slots);
    painter.release();
    if (current()) this.showArrivedNow();
  }

  showArrivedNow() {
    if (!this.arrivedTimer) return;
    clearTimeout(this.arrivedTimer);
    this.showArrived();
  }

  async choose(chosen) {
    const file = chosen[0];
    if (!file) return;
    const seq = ++this.loadSeq;
    const current = () => seq === this.loadSeq;
    this.loading = true;
    setStatus(this.status, 'Loading...');
    let opening = null;
    try {
      // pdf.js opens meanwhile, but no tile is shown until pdf-lib has shown
      // it can write the file: one it cannot (encrypted, a broken page tree)
      // is refused now, before the user has arranged a single page.
      const checker = this.checker ?? startChecker();
      this.checker = null;
      const { bytes: data, sizes } = await readChecked(file, checker, (bytes, handOver) => {
        opening = openPdfJsDocument(bytes, { handOver });
        opening.catch(() => {}); // its failure is reported when it is awaited
      });
      if (!current()) return;
      if (sizes.length === 0) throw new Error('This PDF has no pages.');
      // The tiles need no drawing: they stand while pdf.js is still opening.
      this.showTiles(data, sizes);
      let pdf;
      try {
        pdf = await opening;
      } catch (e) {
        // pdf-lib can write what pdf.js cannot draw: the tiles stay, pictureless.
        for (const t of this.tiles) if (t.picture === undefined) this.showPicture(t.orig, null);
        this.showArrivedNow();
        throw e;
      }
      if (!current()) return;
      await this.drawPictures(pdf, current);
      if (current()) this.progress('');
    } catch (e) {
      if (current()) showError(this.status, e);
    } finally {
      // The pictures are Blobs of their own: the document and its worker can go.
      opening?.then((pdf) => pdf.destroy(), () => {});
    }
  }

  // The load's progress, unless a save has taken the status line since.
  progress(text) {
    if (this.loading) setStatus(this.status, text);
  }

  onClick(e) {
    const b = e.target.closest('button');
    const i = this.indexOfCell(b);
    if (!b || i < 0) return;
    if (b.dataset.r !== undefined) {
      const t = this.tiles[i];
      t.rot = turnQuarter(t.rot);
      t.cell.firstChild.firstChild.style.transform = `rotate(${t.rot}deg)`;
    } else if (b.dataset.x !== undefined) {
      const [gone] = this.tiles.splice(i, 1);
      this.byOrig[gone.orig] = null;
      this.withCells.delete(gone);
      if (gone === this.dragged) this.dragged = null;
      this.letGo(gone);
      if (gone.url) URL.revokeObjectURL(gone.url);
      this.reflow();
    }
  }

  onDragStart(e) {
    const i = this.indexOfCell(e.target);
    if (i < 0) return;
    this.dragFrom = i;
    this.dragged = this.tiles[i];
    e.dataTransfer.setData('text/plain', String(i));
    e.dataTransfer.effectAllowed = 'move';
    this.dragged.cell.classList.add('dragging');
  }

  onDragEnd(e) {
    e.target.closest?.('.tcell')?.classList.remove('dragging');
    this.dragFrom = null;
    const held = this.dragged;
    this.dragged = null;
    // A cell kept only for the drag goes with it.
    if (held?.cell?.classList.contains('off')) {
      this.withCells.delete(held);
      this.letGo(held);
    }
  }

  onDrop(e) {
    e.preventDefault();
    const to = this.indexOfCell(e.target);
    const from = dropSource(this.dragFrom, e.dataTransfer?.getData('text/plain'));
    this.dragFrom = null;
    if (to < 0 || from === null || from >= this.tiles.length || from === to) return;
    this.tiles = moveItem(this.tiles, from, to);
    this.reflow();
  }

  // Save needs the tiles' order and turns only, never their pictures.
  async save() {
    if (this.running || !this.bytes) return;
    const plan = organizePlan(this.tiles);
    const source = this.bytes;
    this.running = true;
    this.loading = false;
    await runAction(this.btn, 'Saving...', this.status, async () => {
      if (plan.indices.length === 0) throw new Error('Every page was removed: there is nothing to save.');
      const src = await loadPdfLibDocument(source);
      const out = await PDFLib.PDFDocument.create();
      const step = jobSteps((text) => setStatus(this.status, text));
      const pages = await copyPagesInto(out, src, plan.indices, (k, c) => step(pageProgress('Saving', k, c)));
      pages.forEach((page, k) => {
        const turn = plan.turns[k];
        if (turn) page.setRotation(PDFLib.degrees(combinedRotation(page.getRotation().angle, turn)));
      });
      setStatus(this.status, 'Saving...');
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

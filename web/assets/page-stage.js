// The page stage of a preview tool: one document at a time (the newest file
// chosen wins), page n's preview on a canvas with an optional drawing overlay
// of the same size, ← / → with "Page n of N", and one pointer session on the
// overlay. Each tool creates and owns one; the stage tells its owner what
// happened through the callbacks it was given.
import { cachedPreview, pointerToCanvas, setPageNav, whenIdle } from './kit.js';
import { openWritableDocument, prepareWritableCheck } from './writable-check.js';

// One pointer at a time on `el`, as press / motion / release / cancel. A
// session begins when `press(e)` says true; the pointer is then captured, so
// its moves and its release arrive here wherever it goes. Returns a function
// that ends a running session as cancelled.
export function pointerSession(el, { press, motion = () => {}, release = () => {}, cancel = () => {} }) {
  let id = null;
  el.addEventListener('pointerdown', (e) => {
    if (id !== null || !press(e)) return;
    id = e.pointerId;
    try {
      el.setPointerCapture(id);
    } catch {
      // Moves outside the element are then missed; the session still ends on release.
    }
  });
  el.addEventListener('pointermove', (e) => {
    if (e.pointerId === id) motion(e);
  });
  const finish = (handler) => (e) => {
    if (e.pointerId !== id) return;
    id = null;
    handler(e);
  };
  el.addEventListener('pointerup', finish(release));
  el.addEventListener('pointercancel', finish(cancel));
  return () => {
    if (id === null) return;
    const was = id;
    id = null;
    try {
      el.releasePointerCapture(was);
    } catch {
      // Already released.
    }
    cancel(null);
  };
}

// The scale (at most 1) at which `width` pixels fit inside `box`'s content width.
export function fitFactor(box, width) {
  if (!box || !(width > 0)) return 1;
  const style = getComputedStyle(box);
  const room = box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  return room > 0 && width > room ? room / width : 1;
}

// The section a document shows in is hidden until one opens, and its first
// layout (fallback fonts for its symbols, its words' shaping) costs ~10 ms on
// the way to the first preview. A copy of it laid out once off screen, where
// the page is idle, pays that before a file comes.
function layOutAhead(section) {
  let host = section?.parentElement;
  while (host && !host.getClientRects().length) host = host.parentElement;
  if (!host) return;
  const copy = section.cloneNode(true);
  copy.classList.remove('off');
  for (const el of [copy, ...copy.querySelectorAll('[id]')]) el.removeAttribute('id');
  copy.setAttribute('aria-hidden', 'true');
  Object.assign(copy.style, { position: 'absolute', left: '-100000px', top: '0', width: `${host.clientWidth}px`, visibility: 'hidden' });
  host.append(copy);
  void copy.offsetHeight;
  copy.remove();
}

export class PageStage {
  doc = null; // { bytes, pdf } of the document on screen
  count = 0;
  current = 1;
  renders = new Map(); // page -> PageRender, drawn once per document
  render = null; // the preview on screen; null until the document shows a page

  #els;
  #scale;
  #lower;
  #open;
  #onOpen;
  #prepare;
  #onShow;
  #onError;
  #endPointer = () => {};
  #loadSeq = 0;
  #viewSeq = 0;

  // `els`: {canvas, overlay?, wrap, prev, next, label}; `canvas` is on screen
  // until a page shows, each page's own canvas then takes its place (`canvas`
  // below). `open(file, {meanwhile})`
  // gives {bytes, pdf} or throws; `meanwhile(pdf)`, where it calls it, draws
  // page 1 beside its own checks, as openWritableDocument does. `onOpen(doc)`
  // hears of a document taken (reset what belongs to the old one there); `prepare(n, pdf)` runs once the
  // page is drawn (for page 1 of a new document, after its first drawing,
  // before the document is taken) and is awaited before it shows; `onShow(n, render)` hears
  // of each page shown; `onError(e)` of a failed page change. `pointer`
  // ({press, motion, release, cancel}, points in overlay pixels) runs the
  // overlay's session: a press with the main button on a shown page begins
  // one when `press` says true.
  constructor(els, { scale, lower = true, open = openWritableDocument, onOpen, prepare, onShow, onError, pointer } = {}) {
    this.#els = els;
    this.#scale = scale;
    this.#lower = lower;
    this.#open = open;
    this.#onOpen = onOpen ?? (() => {});
    this.#prepare = prepare ?? (() => {});
    this.#onShow = onShow ?? (() => {});
    this.#onError = onError ?? (() => {});
    // pdf-lib's reader is loaded before a file is chosen.
    if (open === openWritableDocument) prepareWritableCheck();
    els.prev.addEventListener('click', () => this.step(-1));
    els.next.addEventListener('click', () => this.step(1));
    // The shown size follows the scroll box (a window resized, a panel widened).
    if (typeof ResizeObserver === 'function' && els.wrap.parentElement) {
      new ResizeObserver(() => this.render && this.#fit(this.render.cv)).observe(els.wrap.parentElement);
    }
    if (els.overlay && pointer) this.#endPointer = pointerSession(els.overlay, this.#overlayHandlers(pointer));
    whenIdle(() => layOutAhead(els.wrap.closest('.off')));
  }

  // Opens a chosen file. Resolves true once it shows its first page, false
  // when a later choice took over; a failure of the latest choice rejects
  // and leaves the document on screen, and its bytes, as they were.
  async open(source) {
    const seq = ++this.#loadSeq;
    const latest = () => seq === this.#loadSeq;
    let opened = null;
    // Page 1 is drawn while the opening's own checks run; a drawing that
    // fails is left out, and showing the page draws it again and says why.
    const renders = new Map();
    const meanwhile = (pdf) =>
      cachedPreview(renders, pdf, 1, this.#scale, latest, { lower: this.#lower })
        .catch(() => null)
        .then(() => Promise.resolve(this.#prepare(1, pdf)).catch(() => null));
    try {
      opened = await this.#open(source, { meanwhile });
      if (!latest()) return false;
      this.doc?.pdf.destroy();
      this.doc = opened;
      opened = null;
      this.count = this.doc.pdf.numPages;
      this.current = 1;
      this.renders = renders;
      this.render = null;
      this.#endPointer();
      this.#onOpen(this.doc);
      await this.show(1);
      return latest();
    } catch (e) {
      if (latest()) throw e;
      return false;
    } finally {
      opened?.pdf.destroy();
    }
  }

  // Shows page n. The page becomes current only once it can be shown: a page
  // that fails, or one overtaken by a later request, leaves the one on screen
  // current (and marks go to it meanwhile). Resolves whether it was shown.
  async show(n) {
    const seq = ++this.#viewSeq;
    const doc = this.doc;
    const isCurrent = () => doc === this.doc;
    let render;
    try {
      // pdf.js's worker answers in the order it is asked: what the tool
      // prepares (a page's text) is asked for once the page is drawn.
      render = await cachedPreview(this.renders, doc.pdf, n, this.#scale, isCurrent, { lower: this.#lower });
      await this.#prepare(n, doc.pdf);
    } catch (e) {
      // A document replaced meanwhile was destroyed under its drawing: not the user's concern.
      if (isCurrent()) throw e;
      return false;
    }
    if (!render || seq !== this.#viewSeq) return false;
    this.current = n;
    this.render = render;
    this.#endPointer();
    this.#draw(render);
    const { prev, next, label } = this.#els;
    setPageNav(prev, next, label, n, this.count);
    this.#onShow(n, render);
    return true;
  }

  // ← (-1) or → (+1), within the document; a failure goes to `onError`.
  step(by) {
    const n = this.current + by;
    if (!this.doc || n < 1 || n > this.count) return;
    this.show(n).catch(this.#onError);
  }

  // The page's own drawing goes on screen in place of the canvas there, with
  // its id and classes: copying it would fill a fresh page-sized canvas,
  // which costs about as much as drawing a plain page. The overlay takes the
  // preview's pixel size, and the frame around them too.
  #draw(render) {
    const { canvas, overlay } = this.#els;
    const { cv } = render;
    if (overlay) {
      overlay.width = cv.width;
      overlay.height = cv.height;
    }
    if (cv !== canvas) {
      for (const { name, value } of canvas.attributes) if (name !== 'width' && name !== 'height') cv.setAttribute(name, value);
      canvas.replaceWith(cv);
      this.#els.canvas = cv;
    }
    this.#fit(cv);
  }

  // The canvas the page on screen is drawn on (another one for each page).
  get canvas() {
    return this.#els.canvas;
  }

  // A preview wider than its scroll box is shown at the box's width: the frame
  // and all it holds (canvases, boxes, marks) are scaled as one, so every place
  // stays in preview pixels and pointers map through the shown size.
  #fit({ width, height }) {
    const { wrap } = this.#els;
    const k = fitFactor(wrap.parentElement, width);
    wrap.style.width = `${width * k}px`;
    wrap.style.height = `${height * k}px`;
    wrap.style.transformOrigin = '0 0';
    wrap.style.transform = k < 1 ? `scale(${k})` : '';
  }

  #overlayHandlers(pointer) {
    const at = (e) => pointerToCanvas(e, this.#els.overlay);
    return {
      press: (e) => {
        if (e.button !== 0 || !this.render) return false;
        e.preventDefault();
        return pointer.press(at(e), e) === true;
      },
      motion: (e) => {
        e.preventDefault();
        pointer.motion?.(at(e), e);
      },
      release: (e) => pointer.release?.(at(e), e),
      cancel: () => pointer.cancel?.(),
    };
  }
}

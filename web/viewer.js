// Full-window PDF viewer. A classic script: loading it defines the page global
// QuillaryViewer and nothing else; nothing shows until QuillaryViewer.open.
// The desktop bridge and the stand-alone viewer page reach it through adapters.
// Its parts, in order: loading PDF.js, the toolbar, drawing, paging, zoom and rotation,
// find, print, the toolbar's wiring, and open, which joins them.
(function () {
  'use strict';
  if (window.QuillaryViewer) return;

  // The shell module holds the library's path, pinned digest and worker, and the loader
  // that checks the digest: no unchecked copy of the library runs. The main page has
  // loaded it already; elsewhere it is fetched when a document first needs PDF.js, and
  // starts nothing on a page without the shell's frame.
  var SHELL_MODULE = '/assets/index.js';

  // The tools a document can be handed to, for every caller's Edit menu.
  var HANDOFF_TOOLS = Object.freeze(
    [
      { id: 'edit', label: '✏️ Edit Text' },
      { id: 'annotate', label: '🖊️ Annotate' },
      { id: 'sign', label: '✍️ Sign' },
      { id: 'organize', label: '📑 Organize Pages' },
      { id: 'compress', label: '🗜️ Compress' },
      { id: 'split', label: '✂️ Split' },
      { id: 'watermark', label: '💧 Watermark' },
      { id: 'redact', label: '⬛ Redact' },
    ].map(Object.freeze),
  );

  var START_SCALE = 1.15;
  var MIN_SCALE = 0.5;
  var MAX_SCALE = 3;
  var ZOOM_STEP = 0.15;
  // The size of every page box when page 1 cannot be read.
  var PLACEHOLDER_W = 820;
  var PLACEHOLDER_H = 1060;
  var DRAW_MARGIN = 700;
  // Pages this far outside the column lose their box and drawing and get them again on
  // return, so the page holds a few boxes however long the document.
  var KEEP_MARGIN = 2400;
  var COLUMN_PAD = 18;
  var PAGE_GAP = 16;
  // Longest column laid out, in CSS pixels: well inside what the engines can lay out.
  var COLUMN_CAP = 8000000;
  var PRINT_SCALE = 2;
  // A second print request this soon after the print dialog returned is the same key
  // press arriving by another path (the native menu's accelerator).
  var PRINT_ECHO_MS = 1500;

  var CSS = [
    '#qlv{position:fixed;inset:0;z-index:99990;background:#525659;display:flex;flex-direction:column;font:14px system-ui,sans-serif;color:#fff}',
    '#qlv *{box-sizing:border-box}',
    '#qlv-bar{display:flex;align-items:center;gap:8px;background:#1f2430;color:#fff;padding:8px 12px;flex-shrink:0;flex-wrap:wrap}',
    '#qlv-bar .name{font-weight:600;max-width:22vw;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;unicode-bidi:isolate}',
    '@media (max-width:900px){#qlv-bar .name{display:none}}',
    '#qlv-bar button{background:#323a4d;color:#fff;border:none;border-radius:8px;padding:7px 11px;cursor:pointer;font:inherit}',
    '#qlv-bar button:hover{background:#43507a}',
    '#qlv-bar button.primary{background:#4d96ff}',
    '#qlv-bar button.primary:hover{background:#3f7fe0}',
    '#qlv-bar input[data-a="pageno"]{width:56px;background:#12161f;color:#fff;border:1px solid #3a4152;border-radius:7px;padding:6px;text-align:center;font:inherit}',
    '#qlv-bar input[data-a="q"]{width:170px;background:#12161f;color:#fff;border:1px solid #3a4152;border-radius:7px;padding:6px 9px;font:inherit}',
    '#qlv-bar .sp{flex:1}',
    '#qlv-bar .dim{opacity:.75}',
    '#qlv-bar [data-a="zoom"]{min-width:46px;text-align:center}',
    // The column keeps the view in place itself when boxes come and go.
    '#qlv-pages{flex:1;min-height:0;overflow:auto;overflow-anchor:none;text-align:center;padding:' + COLUMN_PAD + 'px 0}',
    '#qlv-pages .pgwrap{position:relative;display:block;margin:0 auto ' + PAGE_GAP + 'px;background:#fff;box-shadow:0 2px 12px rgba(0,0,0,.4)}',
    '#qlv-pages .pgwrap canvas{display:block}',
    '#qlv-pages .hl{position:absolute;background:rgba(255,213,0,.45);border-radius:2px;pointer-events:none}',
    '#qlv-pages .hl.cur{background:rgba(255,120,0,.55)}',
    '#qlv-bar .dd{position:relative;display:inline-block}',
    '#qlv-bar .dd-menu{display:none;position:absolute;top:110%;right:0;background:#fff;color:#111;border-radius:10px;box-shadow:0 8px 30px rgba(0,0,0,.35);min-width:210px;overflow:hidden;z-index:2;text-align:left}',
    '#qlv-bar .dd.open .dd-menu{display:block}',
    '#qlv-bar .dd-menu.left{right:auto;left:0}',
    '#qlv-bar .dd-menu div{padding:10px 14px;cursor:pointer}',
    '#qlv-bar .dd-menu div:hover{background:#eef3ff}',
    '#qlv-print{display:none}',
    '@media print{body>*:not(#qlv-print){display:none!important}#qlv-print{display:block!important}' +
      '#qlv-print img{display:block;width:100%;break-after:page;page-break-after:always}}',
  ].join('\n');

  var BAR_HTML =
    '<button data-a="close" title="Close (Esc)">✕</button>' +
    '<span class="name"></span>' +
    '<span class="sp"></span>' +
    '<button data-a="prev" title="Previous page">◀</button>' +
    '<input data-a="pageno" type="number" min="1" value="1">' +
    '<span data-a="pagetotal" class="dim">/ –</span>' +
    '<button data-a="next" title="Next page">▶</button>' +
    '<span class="sp"></span>' +
    '<input data-a="q" type="text" placeholder="Search… (Ctrl+F)">' +
    '<span data-a="qcount" class="dim"></span>' +
    '<button data-a="qprev" title="Previous match">↑</button>' +
    '<button data-a="qnext" title="Next match">↓</button>' +
    '<span class="sp"></span>' +
    '<button data-a="zout" title="Zoom out">−</button>' +
    '<span data-a="zoom" class="dim">100%</span>' +
    '<button data-a="zin" title="Zoom in">+</button>' +
    '<button data-a="fit" title="Fit width">⤢ Fit</button>' +
    '<button data-a="rot" title="Rotate view 90°">⟳ Rotate</button>' +
    '<span class="sp"></span>' +
    '<span data-a="toolsdd"></span>' +
    '<button data-a="save">💾 <span data-a="savelabel">Save As</span></button>' +
    '<button data-a="print" title="Print (Ctrl+P)">🖨️ Print</button>';

  // ---- loading PDF.js ----

  var pdfjsPromise = null;

  function findPdfjs() {
    var lib = window.pdfjsLib;
    if (lib && typeof lib.getDocument === 'function') return lib;
    lib = window['pdfjs-dist/build/pdf'];
    if (lib && typeof lib.getDocument === 'function') return lib;
    return null;
  }

  function shellModule() {
    return import(SHELL_MODULE).catch(function () {
      throw new Error('failed to load ' + SHELL_MODULE);
    });
  }

  function ensurePdfjs() {
    var ready = findPdfjs();
    if (ready && window.pdfjsLib === ready) {
      // Loaded by the shell; only make sure a worker source is set.
      var options = ready.GlobalWorkerOptions;
      if (!options || options.workerSrc) return Promise.resolve(ready);
      return shellModule().then(function (shell) {
        if (!options.workerSrc) options.workerSrc = shell.PDFJS_WORKER_SRC;
        return ready;
      });
    }
    if (pdfjsPromise) return pdfjsPromise;
    pdfjsPromise = shellModule().then(function (shell) {
      var src = shell.VENDOR_SCRIPTS.pdfjs.src;
      return shell.loadVendor('pdfjs').then(
        function () {
          var lib = findPdfjs();
          if (!lib) throw new Error('pdf.js global not found');
          lib.GlobalWorkerOptions.workerSrc = shell.PDFJS_WORKER_SRC;
          window.pdfjsLib = lib;
          return lib;
        },
        function () {
          throw new Error('failed to load ' + src);
        },
      );
    });
    return pdfjsPromise;
  }

  // ---- helpers ----

  // Under a policy whose style-src carries a nonce, only nonce-carrying style elements
  // apply: borrow the nonce of the page's own (the attribute reads empty once the
  // browser hides it, the property keeps it).
  function ensureStyle() {
    if (document.getElementById('qlv-css')) return;
    var st = document.createElement('style');
    st.id = 'qlv-css';
    var carrier = document.querySelector('style[nonce], link[rel="stylesheet"][nonce]');
    var nonce = carrier && (carrier.nonce || carrier.getAttribute('nonce'));
    if (nonce) st.nonce = nonce;
    st.textContent = CSS;
    document.head.appendChild(st);
  }

  function defaultSaveAs(name, bytes) {
    var url = URL.createObjectURL(new Blob([bytes], { type: 'application/pdf' }));
    var a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    setTimeout(function () {
      a.remove();
      URL.revokeObjectURL(url);
    }, 3000);
  }

  function isCancel(err) {
    return !!err && err.name === 'RenderingCancelledException';
  }

  function roundScale(s) {
    return Math.round(s * 1e6) / 1e6;
  }

  // The kit holds the canvas limits; it is loaded with PDF.js, before anything is drawn.
  var KIT_MODULE = '/assets/kit.js';
  var kit = null;

  function ensureKit() {
    if (kit) return Promise.resolve(kit);
    return import(KIT_MODULE).then(
      function (m) {
        kit = m;
        return m;
      },
      function () {
        throw new Error('failed to load ' + KIT_MODULE);
      },
    );
  }

  // ---- toolbar ----

  // The overlay, its toolbar and its page column; the Edit menu when the caller gives tools.
  function buildToolbar(v) {
    var root = document.createElement('div');
    root.id = 'qlv';
    var bar = document.createElement('div');
    bar.id = 'qlv-bar';
    bar.innerHTML = BAR_HTML;
    var pagesEl = document.createElement('div');
    pagesEl.id = 'qlv-pages';
    root.appendChild(bar);
    root.appendChild(pagesEl);
    document.body.appendChild(root);

    function el(a) {
      return bar.querySelector('[data-a="' + a + '"]');
    }
    var nameEl = bar.querySelector('.name');
    nameEl.textContent = v.name;
    nameEl.title = v.name;
    if (v.ad.saveLabel) el('savelabel').textContent = String(v.ad.saveLabel);

    var ui = {
      root: root,
      bar: bar,
      pagesEl: pagesEl,
      el: el,
      pagenoEl: el('pageno'),
      totalEl: el('pagetotal'),
      qEl: el('q'),
      qcountEl: el('qcount'),
      zoomEl: el('zoom'),
      ddEl: null,
    };
    var tools = Array.isArray(v.ad.tools) ? v.ad.tools : [];
    if (tools.length) ui.ddEl = buildEditMenu(v, tools, el('toolsdd'));
    return ui;
  }

  function buildEditMenu(v, tools, holder) {
    var ddEl = document.createElement('div');
    ddEl.className = 'dd';
    var ddBtn = document.createElement('button');
    ddBtn.className = 'dd-btn primary';
    ddBtn.textContent = '✏️ Edit ▾';
    var menu = document.createElement('div');
    menu.className = 'dd-menu';
    tools.forEach(function (t) {
      var item = document.createElement('div');
      item.textContent = t.label;
      item.dataset.tool = t.id;
      item.addEventListener('click', function () {
        if (typeof v.ad.onSendToTool === 'function') v.ad.onSendToTool(t.id);
      });
      menu.appendChild(item);
    });
    ddBtn.addEventListener('click', function (e) {
      e.stopPropagation();
      ddEl.classList.toggle('open');
      // On a wrapped toolbar the holder may sit at the left edge: keep the list on screen.
      menu.classList.remove('left');
      if (ddEl.classList.contains('open') && menu.getBoundingClientRect().left < 0) menu.classList.add('left');
    });
    ddEl.appendChild(ddBtn);
    ddEl.appendChild(menu);
    holder.appendChild(ddEl);
    return ddEl;
  }

  // ---- drawing: a column of page boxes; only pages near the view have one ----

  // Page n's box top lies at tops[n] below the column's top padding, from the sizes of the
  // pages before it; a page not read yet is taken to be page 1's size, and the view stays
  // on the page at its top when a page turns out otherwise. Two spacers hold the rest of
  // the column. Browsers cannot lay out a column many millions of pixels long (100,000
  // pages), so past COLUMN_CAP the column stays that long and shows the document at
  // scroll position + `off`: a small scroll moves the pages as far, a jump (the scroll
  // bar, Home, a page number) goes to the same share of the document.
  function createDrawing(v) {
    var st = v.st;
    var pagesEl = v.ui.pagesEl;
    var rendered = new Map(); // page → drawn or being drawn at the current layout
    var tasks = new Map(); // page → running RenderTask
    var drawSeq = new Map(); // page → number of the latest draw request
    var reading = new Set(); // pages whose size is being read
    // Each page's size in points at rotation 0 and its own rotation; known[n] once read.
    var pageW = null;
    var pageH = null;
    var pageRot = null;
    var known = null;
    var tops = null; // tops[n] for n in 1..count; tops[count + 1] is the column's length
    var topsStale = true;
    var off = 0;
    var lastScroll = 0;
    var topSpace = null;
    var bottomSpace = null;
    var resizeObs = null;

    function pageRotation(page) {
      return (((page.rotate || 0) + st.rotation) % 360 + 360) % 360;
    }

    function boxSize(n) {
      var k = known[n] ? n : 1;
      var turned = (pageRot[k] + st.rotation) % 180 !== 0;
      var w = turned ? pageH[k] : pageW[k];
      var h = turned ? pageW[k] : pageH[k];
      return { w: Math.floor(w * st.scale), h: Math.floor(h * st.scale) };
    }

    function setBoxSize(n) {
      var box = st.wraps.get(n);
      var cv = st.canvases.get(n);
      var size = boxSize(n);
      var w = size.w + 'px';
      var h = size.h + 'px';
      if (box.style.width === w && box.style.height === h) return;
      box.style.width = w;
      box.style.height = h;
      cv.style.width = w;
      cv.style.height = h;
    }

    // Keeps page n's size; true when it differs from what the column assumed.
    function record(n, page) {
      var vp = page.getViewport({ scale: 1, rotation: 0 });
      var rot = (((page.rotate || 0) % 360) + 360) % 360;
      var k = known[n] ? n : 1;
      var differs = pageW[k] !== vp.width || pageH[k] !== vp.height || pageRot[k] !== rot;
      pageW[n] = vp.width;
      pageH[n] = vp.height;
      pageRot[n] = rot;
      known[n] = 1;
      if (differs) topsStale = true;
      return differs;
    }

    function layoutTops() {
      if (!topsStale) return;
      topsStale = false;
      var y = 0;
      for (var n = 1; n <= st.pageCount; n++) {
        tops[n] = y;
        y += boxSize(n).h + PAGE_GAP;
      }
      tops[st.pageCount + 1] = y;
    }

    // The page whose box holds column position y (the first or the last beyond the ends).
    function pageAt(y) {
      var lo = 1;
      var hi = st.pageCount;
      while (lo < hi) {
        var mid = (lo + hi + 1) >> 1;
        if (tops[mid] <= y) lo = mid;
        else hi = mid - 1;
      }
      return lo;
    }

    function docLength() {
      return tops[st.pageCount + 1];
    }

    function columnLength() {
      return Math.min(docLength(), COLUMN_CAP);
    }

    function maxScroll() {
      return Math.max(0, columnLength() + 2 * COLUMN_PAD - pagesEl.clientHeight);
    }

    // Near either end of a capped column the document moves with the scroll bar one to
    // one, so its first and last pages are always reachable; between, in proportion.
    function edge() {
      return KEEP_MARGIN + 2 * pagesEl.clientHeight;
    }

    function docAt(s) {
      var extra = docLength() - columnLength();
      var sMax = maxScroll();
      var d = edge();
      if (!extra || s <= d) return s;
      if (s >= sMax - d) return s + extra;
      return d + ((s - d) * (sMax + extra - 2 * d)) / (sMax - 2 * d);
    }

    function scrollFor(pos) {
      var extra = docLength() - columnLength();
      var sMax = maxScroll();
      var d = edge();
      if (!extra || pos <= d) return pos;
      if (pos >= sMax + extra - d) return pos - extra;
      return d + ((pos - d) * (sMax - 2 * d)) / (sMax + extra - 2 * d);
    }

    // The document position the column's scroll position s shows.
    function posOf(s) {
      if (docLength() <= COLUMN_CAP) return s;
      return Math.abs(s - lastScroll) > pagesEl.clientHeight ? docAt(s) : s + off;
    }

    function makeBox(n) {
      var box = document.createElement('div');
      box.className = 'pgwrap';
      box.setAttribute('data-p', String(n));
      var cv = document.createElement('canvas');
      // No backing store until the page is drawn (a fresh canvas is 300 × 150).
      cv.width = 0;
      cv.height = 0;
      box.appendChild(cv);
      st.wraps.set(n, box);
      st.canvases.set(n, cv);
      setBoxSize(n);
      return box;
    }

    function unmount(n) {
      releasePage(n);
      st.wraps.get(n).remove();
      st.wraps.delete(n);
      st.canvases.delete(n);
    }

    // Boxes for pages a..b and none for the others; the kept ones are one run, so new
    // boxes go before or after it.
    function mount(a, b) {
      st.wraps.forEach(function (box, n) {
        if (n < a || n > b) unmount(n);
      });
      var before = document.createDocumentFragment();
      var after = document.createDocumentFragment();
      var kept = false;
      for (var n = a; n <= b; n++) {
        if (st.wraps.has(n)) {
          kept = true;
          setBoxSize(n);
        } else (kept ? after : before).appendChild(makeBox(n));
      }
      pagesEl.insertBefore(before, topSpace.nextSibling);
      pagesEl.insertBefore(after, bottomSpace);
    }

    function readSize(n) {
      if (known[n] || reading.has(n)) return;
      reading.add(n);
      st.pdf.getPage(n).then(
        function (page) {
          reading.delete(n);
          if (!st.closed && record(n, page)) refresh();
        },
        function () {
          reading.delete(n);
        },
      );
    }

    // Shows document position `pos` (a scroll position along the whole document); `s`
    // is the scroll position to keep when it can show it.
    function place(pos, s) {
      var extra = docLength() - columnLength();
      var vh = pagesEl.clientHeight;
      // Whole pixels, so page boxes sit on pixel rows.
      pos = Math.round(Math.max(0, Math.min(pos, maxScroll() + extra)));
      var y = pos - COLUMN_PAD;
      var a = pageAt(y - KEEP_MARGIN);
      var b = pageAt(y + vh + KEEP_MARGIN);
      off = 0;
      if (extra) {
        var want = Math.round(pos - (s === undefined ? scrollFor(pos) : s));
        // The boxes must lie inside the column and the scroll position inside its range:
        // the document slides against the scroll bar as little as that needs.
        var lo = Math.max(0, tops[b + 1] - columnLength(), pos - maxScroll());
        var hi = Math.min(extra, tops[a], pos);
        off = Math.max(lo, Math.min(hi, want));
      }
      s = pos - off;
      mount(a, b);
      topSpace.style.height = Math.max(0, tops[a] - off) + 'px';
      bottomSpace.style.height = Math.max(0, columnLength() - (tops[b + 1] - off)) + 'px';
      if (Math.abs(pagesEl.scrollTop - s) >= 1) pagesEl.scrollTop = s;
      lastScroll = pagesEl.scrollTop;
      for (var n = a; n <= b; n++) readSize(n);
      var c = pageAt(y - DRAW_MARGIN);
      var d = pageAt(y + vh + DRAW_MARGIN);
      for (n = c; n <= d; n++) renderPage(n);
    }

    // Lays the column out again (sizes, scale or rotation changed) with the page at the
    // top of the view where it was.
    function refresh() {
      if (!tops || st.closed) return;
      var s = pagesEl.scrollTop;
      var pos = posOf(s);
      if (topsStale) {
        var y = pos - COLUMN_PAD;
        var n = pageAt(y);
        var share = (y - tops[n]) / (tops[n + 1] - tops[n]);
        layoutTops();
        if (y > 0) pos = COLUMN_PAD + tops[n] + share * (tops[n + 1] - tops[n]);
      }
      place(pos, s);
    }

    function onScroll() {
      if (!tops || st.closed) return;
      var s = pagesEl.scrollTop;
      if (s !== lastScroll) place(posOf(s), s);
    }

    // Builds the empty column for the open document; `first` is its page 1, when read.
    function addPages(first) {
      var count = st.pageCount;
      pageW = new Float64Array(count + 1);
      pageH = new Float64Array(count + 1);
      pageRot = new Uint16Array(count + 1);
      known = new Uint8Array(count + 1);
      tops = new Float64Array(count + 2);
      pageW[1] = PLACEHOLDER_W / START_SCALE;
      pageH[1] = PLACEHOLDER_H / START_SCALE;
      if (first) record(1, first);
      topsStale = true;
      layoutTops();
      topSpace = document.createElement('div');
      bottomSpace = document.createElement('div');
      pagesEl.appendChild(topSpace);
      pagesEl.appendChild(bottomSpace);
      if (typeof ResizeObserver === 'function') {
        resizeObs = new ResizeObserver(function () {
          refresh();
        });
        resizeObs.observe(pagesEl);
      }
    }

    function currentPage() {
      if (!tops) return 1;
      layoutTops();
      var line = posOf(pagesEl.scrollTop) - COLUMN_PAD + pagesEl.clientHeight / 3;
      var n = pageAt(line);
      if (n < st.pageCount && Math.abs(tops[n + 1] - line) < Math.abs(tops[n] - line)) n++;
      return n;
    }

    // Scrolls page n's top to the column's top and draws it.
    function showPage(n) {
      if (!tops) return;
      layoutTops();
      place(COLUMN_PAD + tops[n]);
      renderPage(n);
    }

    function cancelTask(n) {
      var t = tasks.get(n);
      if (!t) return Promise.resolve();
      tasks.delete(n);
      t.cancel();
      return t.promise.catch(function () {});
    }

    // Sizes page n's canvas for viewport vp inside the canvas limits and starts the draw.
    function startRender(n, page, vp) {
      var ratio = kit.screenCanvasScale(vp.width, vp.height, Math.min(window.devicePixelRatio || 1, 2));
      var cv = st.canvases.get(n);
      cv.width = Math.max(1, Math.floor(vp.width * ratio));
      cv.height = Math.max(1, Math.floor(vp.height * ratio));
      setBoxSize(n);
      var ctx = cv.getContext('2d');
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.scale(ratio, ratio);
      var task = page.render({ canvasContext: ctx, viewport: vp });
      tasks.set(n, task);
      return task;
    }

    function renderPage(n) {
      if (st.closed || !st.pdf || !st.wraps.has(n) || rendered.get(n)) return Promise.resolve();
      rendered.set(n, true);
      var seq = (drawSeq.get(n) || 0) + 1;
      drawSeq.set(n, seq);
      var stale = function () {
        return st.closed || drawSeq.get(n) !== seq;
      };
      var page;
      return st.pdf
        .getPage(n)
        .then(function (p) {
          page = p;
          if (stale()) return null;
          if (record(n, page)) refresh();
          if (stale()) return null;
          // A draw at an older scale may still hold the canvas: pdf.js refuses a second
          // render on it, so stop that one first.
          return cancelTask(n).then(function () {
            if (stale()) return null;
            var vp = page.getViewport({ scale: st.scale, rotation: pageRotation(page) });
            var task = startRender(n, page, vp);
            return task.promise.then(function () {
              if (tasks.get(n) === task) tasks.delete(n);
              if (!stale()) v.find.drawHighlightsForPage(n);
            });
          });
        })
        .catch(function (err) {
          // A cancelled draw was replaced by a newer one; a failed page stays blank.
          if (!isCancel(err) && !st.closed) console.warn('[viewer] page ' + n + ' failed:', err);
        });
    }

    // Frees a drawing leaving the view.
    function releasePage(n) {
      if (!rendered.get(n)) return;
      rendered.delete(n);
      drawSeq.set(n, (drawSeq.get(n) || 0) + 1);
      cancelTask(n);
      var cv = st.canvases.get(n);
      cv.width = 0;
      cv.height = 0;
      // pdf.js keeps a drawn page's operator list for redrawing; let it go too.
      st.pdf.getPage(n).then(
        function (page) {
          if (!st.closed && !rendered.get(n)) page.cleanup();
        },
        function () {},
      );
    }

    // Forgets every drawing (the scale or the rotation changed) and draws what is in view.
    function redrawAll() {
      rendered = new Map();
      v.find.clearHighlights();
      topsStale = true;
      refresh();
    }

    // Stops every draw and the column's watch on its size.
    function stop() {
      tasks.forEach(function (t) {
        t.cancel();
      });
      tasks.clear();
      if (resizeObs) resizeObs.disconnect();
    }

    return {
      addPages: addPages,
      pageRotation: pageRotation,
      renderPage: renderPage,
      redrawAll: redrawAll,
      onScroll: onScroll,
      currentPage: currentPage,
      showPage: showPage,
      stop: stop,
    };
  }

  // ---- paging: the current page, going to a page, the page field ----

  function createPaging(v) {
    var st = v.st;
    var ui = v.ui;
    var scrollTimer = null;

    function goToPage(value) {
      var n = Math.trunc(Number(value));
      if (!isFinite(n)) n = 0;
      n = Math.max(1, Math.min(st.pageCount, n));
      ui.pagenoEl.value = String(n);
      v.drawing.showPage(n);
    }

    function onScroll() {
      if (scrollTimer) return;
      scrollTimer = setTimeout(function () {
        scrollTimer = null;
        if (!st.closed) ui.pagenoEl.value = String(v.drawing.currentPage());
      }, 150);
    }

    function stop() {
      clearTimeout(scrollTimer);
    }

    return {
      currentPage: function () {
        return v.drawing.currentPage();
      },
      goToPage: goToPage,
      step: function (dir) {
        goToPage(v.drawing.currentPage() + dir);
      },
      onScroll: onScroll,
      stop: stop,
    };
  }

  // ---- zoom and rotation ----

  function createZoom(v) {
    var st = v.st;
    var ui = v.ui;

    // Draws every page afresh at the current scale and rotation.
    function apply() {
      v.drawing.redrawAll();
      ui.zoomEl.textContent = Math.round(st.scale * 100) + '%';
    }

    function setScale(s) {
      st.scale = roundScale(Math.min(MAX_SCALE, Math.max(MIN_SCALE, s)));
      apply();
    }

    function fitWidth() {
      if (!st.pdf) return Promise.resolve();
      return st.pdf.getPage(v.paging.currentPage()).then(function (page) {
        if (st.closed) return;
        var w = page.getViewport({ scale: 1, rotation: v.drawing.pageRotation(page) }).width;
        setScale((ui.pagesEl.clientWidth - 48) / w);
      });
    }

    function rotate() {
      st.rotation = (st.rotation + 90) % 360;
      apply();
    }

    return {
      apply: apply,
      zoomIn: function () {
        setScale(st.scale + ZOOM_STEP);
      },
      zoomOut: function () {
        setScale(st.scale - ZOOM_STEP);
      },
      fitWidth: fitWidth,
      rotate: rotate,
    };
  }

  // ---- find ----

  function createFind(v) {
    var st = v.st;
    var ui = v.ui;
    var pagesEl = ui.pagesEl;
    var searchTimer = null;
    var stepTimer = null;
    var searchSeq = 0;
    // The query searched, its matches ({page, item}), the one shown, and each page's text.
    var query = '';
    var matches = [];
    var cur = -1;
    var textCache = new Map();

    function clearHighlights() {
      pagesEl.querySelectorAll('.hl').forEach(function (h) {
        h.remove();
      });
    }

    function pageText(n) {
      var hit = textCache.get(n);
      if (hit) return Promise.resolve(hit);
      return st.pdf
        .getPage(n)
        .then(function (p) {
          return p.getTextContent();
        })
        .then(function (tc) {
          var items = tc.items.filter(function (it) {
            return typeof it.str === 'string';
          });
          var entry = {
            items: items,
            joined: items.map(function (it) {
              return it.str;
            }),
          };
          textCache.set(n, entry);
          return entry;
        });
    }

    function search(value) {
      var seq = ++searchSeq;
      var q = String(value).trim();
      query = q;
      matches = [];
      cur = -1;
      clearHighlights();
      if (q.length < 2) {
        ui.qcountEl.textContent = '';
        return Promise.resolve();
      }
      if (!st.pdf) {
        ui.qcountEl.textContent = 'No matches';
        return Promise.resolve();
      }
      var needle = q.toLowerCase();
      var found = [];
      var n = 1;
      function step() {
        if (seq !== searchSeq || st.closed) return null;
        if (n > st.pageCount) {
          matches = found;
          ui.qcountEl.textContent = found.length ? '0/' + found.length : 'No matches';
          if (found.length) nextMatch(1);
          return null;
        }
        var page = n++;
        return pageText(page).then(function (t) {
          t.joined.forEach(function (s, i) {
            if (s.toLowerCase().indexOf(needle) !== -1) found.push({ page: page, item: i });
          });
          return step();
        });
      }
      return Promise.resolve()
        .then(step)
        .catch(function (err) {
          if (seq !== searchSeq || st.closed) return;
          // Never leave an older query's count standing for this one.
          console.warn('[viewer] search failed:', err);
          ui.qcountEl.textContent = 'Search failed';
        });
    }

    // The search field searches once typing pauses.
    function searchSoon(value) {
      clearTimeout(searchTimer);
      searchTimer = setTimeout(function () {
        search(value);
      }, 350);
    }

    function markCurrent() {
      pagesEl.querySelectorAll('.hl').forEach(function (h) {
        h.classList.toggle('cur', Number(h.getAttribute('data-m')) === cur);
      });
    }

    function nextMatch(dir) {
      var count = matches.length;
      if (!count) return;
      cur = (cur + dir + count) % count;
      ui.qcountEl.textContent = cur + 1 + '/' + count;
      var m = matches[cur];
      v.paging.goToPage(m.page);
      markCurrent();
      clearTimeout(stepTimer);
      stepTimer = setTimeout(function () {
        if (st.closed) return;
        var box = st.wraps.get(m.page);
        if (box && !box.querySelector('.hl')) drawHighlightsForPage(m.page);
        markCurrent();
      }, 250);
    }

    function drawHighlightsForPage(n) {
      if (!query || !matches.length || st.rotation !== 0) return;
      var text = textCache.get(n);
      var box = st.wraps.get(n);
      if (!text || !box || !st.pdf) return;
      var q = query;
      var found = matches;
      st.pdf.getPage(n).then(function (page) {
        if (st.closed || query !== q || matches !== found || st.rotation !== 0) return;
        box.querySelectorAll('.hl').forEach(function (h) {
          h.remove();
        });
        var vp = page.getViewport({ scale: st.scale, rotation: page.rotate || 0 });
        var lib = findPdfjs();
        found.forEach(function (m, i) {
          if (m.page !== n) return;
          var item = text.items[m.item];
          if (!item || !item.transform) return;
          var t = lib.Util.transform(vp.transform, item.transform);
          var fh = Math.sqrt(t[2] * t[2] + t[3] * t[3]);
          var hl = document.createElement('div');
          hl.className = i === cur ? 'hl cur' : 'hl';
          hl.setAttribute('data-m', String(i));
          hl.style.left = t[4] + 'px';
          hl.style.top = t[5] - fh + 'px';
          hl.style.width = Math.max(6, (item.width || 0) * st.scale) + 'px';
          hl.style.height = 1.15 * fh + 'px';
          box.appendChild(hl);
        });
      });
    }

    function stop() {
      clearTimeout(searchTimer);
      clearTimeout(stepTimer);
    }

    return {
      clearHighlights: clearHighlights,
      searchSoon: searchSoon,
      nextMatch: nextMatch,
      drawHighlightsForPage: drawHighlightsForPage,
      stop: stop,
    };
  }

  // ---- print ----

  function createPrint(v) {
    var st = v.st;
    var printJob = null;
    var printDoneAt = -Infinity;
    var printTimers = [];
    var printUrls = [];

    function removePrintContainer() {
      printTimers.forEach(clearTimeout);
      printTimers = [];
      var old = document.getElementById('qlv-print');
      if (old) old.remove();
      printUrls.forEach(function (u) {
        URL.revokeObjectURL(u);
      });
      printUrls = [];
    }

    function canvasJpeg(cv) {
      return new Promise(function (resolve, reject) {
        cv.toBlob(
          function (blob) {
            if (blob) resolve(blob);
            else reject(new Error('the page is too large to print'));
          },
          'image/jpeg',
          0.92,
        );
      });
    }

    function doPrint() {
      if (!st.pdf || st.closed) return Promise.resolve();
      // One key press may reach us twice (the page's key and the menu's accelerator):
      // join a print being prepared and drop an echo right after the dialog.
      if (printJob) return printJob;
      if (Date.now() - printDoneAt < PRINT_ECHO_MS) return Promise.resolve();
      removePrintContainer();
      var box = document.createElement('div');
      box.id = 'qlv-print';
      document.body.appendChild(box);
      var pageRotation = v.drawing.pageRotation;
      var n = 1;
      function step() {
        if (st.closed) throw new Error('closed');
        if (n > st.pageCount) return null;
        var num = n++;
        return st.pdf.getPage(num).then(function (page) {
          var vp = page.getViewport({ scale: PRINT_SCALE, rotation: pageRotation(page) });
          var r = kit.screenCanvasScale(vp.width, vp.height, 1);
          if (r < 1) vp = page.getViewport({ scale: PRINT_SCALE * r, rotation: pageRotation(page) });
          var cv = document.createElement('canvas');
          cv.width = Math.floor(vp.width);
          cv.height = Math.floor(vp.height);
          return page
            .render({ canvasContext: cv.getContext('2d'), viewport: vp })
            .promise.then(function () {
              return canvasJpeg(cv);
            })
            .then(function (blob) {
              cv.width = 0;
              cv.height = 0;
              var url = URL.createObjectURL(blob);
              printUrls.push(url);
              var img = document.createElement('img');
              img.src = url;
              box.appendChild(img);
              return step();
            });
        });
      }
      printJob = Promise.resolve()
        .then(step)
        .then(function () {
          return new Promise(function (resolve) {
            printTimers.push(
              setTimeout(function () {
                if (st.closed) return resolve();
                try {
                  window.print();
                } finally {
                  printDoneAt = Date.now();
                  printJob = null;
                  printTimers.push(setTimeout(removePrintContainer, 1200));
                  resolve();
                }
              }, 100),
            );
          });
        })
        .catch(function (err) {
          printJob = null;
          removePrintContainer();
          if (st.closed) return;
          console.warn('[viewer] print failed:', err);
          window.alert('Could not print this PDF: ' + ((err && err.message) || String(err)));
        });
      return printJob;
    }

    function stop() {
      removePrintContainer();
      printJob = null;
    }

    return { print: doPrint, stop: stop };
  }

  // ---- toolbar wiring and keys ----

  // Connects the toolbar, the page column and the shortcut keys; returns what undoes
  // the page-wide listeners.
  function bindToolbar(v) {
    var st = v.st;
    var ui = v.ui;
    var paging = v.paging;
    var zoom = v.zoom;
    var find = v.find;

    function focusSearch() {
      ui.qEl.focus();
      ui.qEl.select();
    }

    // Toolbar control (its data-a) → [event, action].
    var CONTROLS = {
      close: ['click', v.close],
      prev: ['click', function () {
        paging.step(-1);
      }],
      next: ['click', function () {
        paging.step(1);
      }],
      pageno: ['change', function () {
        paging.goToPage(ui.pagenoEl.value);
      }],
      q: ['input', function () {
        find.searchSoon(ui.qEl.value);
      }],
      qprev: ['click', function () {
        find.nextMatch(-1);
      }],
      qnext: ['click', function () {
        find.nextMatch(1);
      }],
      zout: ['click', zoom.zoomOut],
      zin: ['click', zoom.zoomIn],
      fit: ['click', zoom.fitWidth],
      rot: ['click', zoom.rotate],
      save: ['click', function () {
        Promise.resolve()
          .then(v.saveAs)
          .catch(function () {});
      }],
      print: ['click', v.print.print],
    };

    // Shortcut keys (with Ctrl or Cmd but Escape) → action.
    var KEYS = {
      Escape: v.close,
      p: v.print.print,
      P: v.print.print,
      f: focusSearch,
      F: focusSearch,
      '=': zoom.zoomIn,
      '+': zoom.zoomIn,
      '-': zoom.zoomOut,
    };

    function onDocClick() {
      if (ui.ddEl) ui.ddEl.classList.remove('open');
    }

    // Registered on the window in the capture phase, before any page handler, and the
    // keys it takes go no further, so a shortcut acts once.
    function onKey(e) {
      if (st.closed) return;
      var k = e.key;
      var escape = k === 'Escape';
      var act = Object.prototype.hasOwnProperty.call(KEYS, k) ? KEYS[k] : null;
      if (!act || (!escape && !(e.ctrlKey || e.metaKey))) return;
      if (!escape) e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      act();
    }

    Object.keys(CONTROLS).forEach(function (a) {
      ui.el(a).addEventListener(CONTROLS[a][0], CONTROLS[a][1]);
    });
    ui.qEl.addEventListener('keydown', function (e) {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      find.nextMatch(e.shiftKey ? -1 : 1);
    });
    ui.pagesEl.addEventListener('scroll', function () {
      v.drawing.onScroll();
      paging.onScroll();
    });
    window.addEventListener('keydown', onKey, true);
    document.addEventListener('click', onDocClick);

    return function unbind() {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('click', onDocClick);
    };
  }

  // ---- open ----

  function loadDocument(v) {
    var st = v.st;
    var ad = v.ad;
    var bytes = v.bytes;

    function fail(err) {
      v.close();
      if (typeof ad.onError === 'function') ad.onError(err);
      else window.alert('Could not open this PDF: ' + ((err && err.message) || String(err)));
    }

    Promise.all([ensurePdfjs(), ensureKit()])
      .then(function (libs) {
        var lib = libs[0];
        if (st.closed) return null;
        // pdf.js takes over (empties) the buffer it is given: hand it a copy.
        var data = bytes instanceof ArrayBuffer ? new Uint8Array(bytes.slice(0)) : new Uint8Array(bytes).slice();
        // The page's one worker: a document opened on it waits for no worker to start.
        var task = lib.getDocument({ data: data, isEvalSupported: false, worker: libs[1].pdfWorker() });
        // A document that fails to open lets go of its place on the shared worker.
        return task.promise.catch(function (err) {
          task.destroy();
          throw err;
        });
      })
      .then(function (pdf) {
        if (!pdf) return;
        if (st.closed) {
          Promise.resolve(pdf.destroy()).catch(function () {});
          return;
        }
        st.pdf = pdf;
        st.pageCount = pdf.numPages;
        // Every box takes page 1's size until its own page is read.
        return pdf.getPage(1).then(
          function (first) {
            return first;
          },
          function () {
            return null;
          },
        );
      })
      .then(function (first) {
        if (first === undefined || st.closed) return false;
        v.ui.totalEl.textContent = '/ ' + st.pageCount;
        v.ui.pagenoEl.max = String(st.pageCount);
        v.drawing.addPages(first);
        v.zoom.apply();
        return true;
      })
      .then(
        function (opened) {
          if (opened && !st.closed && typeof ad.onTitle === 'function') ad.onTitle(v.name);
        },
        function (err) {
          // A viewer the user closed while it loaded has nothing more to report.
          if (!st.closed) fail(err);
        },
      );
  }

  function open(options) {
    options = options || {};
    var v = {
      name: (options.name && String(options.name)) || 'document.pdf',
      bytes: options.bytes,
      ad: options.adapters || {},
      st: {
        pdf: null,
        pageCount: 0,
        scale: START_SCALE,
        rotation: 0,
        wraps: new Map(),
        canvases: new Map(),
        closed: false,
      },
    };
    var st = v.st;

    ensureStyle();
    v.ui = buildToolbar(v);
    v.drawing = createDrawing(v);
    v.paging = createPaging(v);
    v.zoom = createZoom(v);
    v.find = createFind(v);
    v.print = createPrint(v);

    v.saveAs = function () {
      if (typeof v.ad.saveAs === 'function') return v.ad.saveAs(v.name, v.bytes);
      return defaultSaveAs(v.name, v.bytes);
    };

    var unbind = null;
    v.close = function () {
      if (st.closed) return;
      st.closed = true;
      unbind();
      v.find.stop();
      v.paging.stop();
      v.drawing.stop();
      if (st.pdf) {
        try {
          Promise.resolve(st.pdf.destroy()).catch(function () {});
        } catch (e) {
          /* ignored: the document goes anyway */
        }
      }
      v.ui.root.remove();
      v.print.stop();
      if (typeof v.ad.onClose === 'function') v.ad.onClose();
    };

    unbind = bindToolbar(v);
    loadDocument(v);

    return {
      close: v.close,
      print: function () {
        return v.print.print();
      },
      saveAs: v.saveAs,
      isOpen: function () {
        return !st.closed;
      },
    };
  }

  window.QuillaryViewer = { open: open, HANDOFF_TOOLS: HANDOFF_TOOLS };
})();

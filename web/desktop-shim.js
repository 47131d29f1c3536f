// Desktop bridge: the only page file that talks to the host. In a plain browser
// there is no host channel and the page keeps its browser behaviour: nothing is
// installed. Inside the desktop window it turns site links into the system
// browser, downloads into native saves, opened documents into the viewer, and
// answers the page's share of the native menu.
(function () {
  'use strict';
  var ipc = window.hostIpc;
  if (!ipc) return;

  var API_ORIGIN = '__SITE_ORIGIN__';
  var STATIC_PAGES = ['/contact', '/privacy', '/terms', '/download'];
  var TITLE = 'Quillary';
  var TITLE_SUFFIX = ' — Quillary';

  // A name or a path apart from the text around it: its own direction (a
  // right-to-left override in a file name) must not turn the rest of a title
  // or a toast around.
  function isolated(name) {
    return '\u2068' + name + '\u2069';
  }

  var state = { toolBusy: false, doc: null, lastSave: null, view: null };
  var saving = false;
  var viewerReady = null;
  var origFetch = window.fetch.bind(window);
  var origClick = HTMLAnchorElement.prototype.click;

  function log(msg) {
    try {
      console.log('[desktop-shim] ' + msg);
    } catch (e) {}
  }
  function warn(msg) {
    try {
      console.warn('[desktop-shim] ' + msg);
    } catch (e) {}
  }
  // The host rejects with its one-line text; anything else is reduced to one.
  function errText(e) {
    if (typeof e === 'string') return e;
    return String((e && e.message) || e);
  }
  // Own copy, so that no later reader (a worker transfer, an emptied buffer) takes
  // bytes that a save or a hand-off still needs.
  function copyBytes(bytes) {
    var view = ArrayBuffer.isView(bytes)
      ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength)
      : new Uint8Array(bytes);
    return view.slice().buffer;
  }
  function sleep(ms) {
    return new Promise(function (r) {
      setTimeout(r, ms);
    });
  }

  function toast(text, ms) {
    var box = document.createElement('div');
    box.setAttribute('role', 'status');
    // Names, paths and host texts: always text, never markup.
    box.textContent = String(text);
    box.style.cssText =
      'position:fixed;left:50%;bottom:24px;transform:translateX(-50%);background:#111827;color:#fff;' +
      'padding:10px 18px;border-radius:10px;font:14px system-ui,-apple-system,"Segoe UI",sans-serif;' +
      'box-shadow:0 6px 24px rgba(0,0,0,.25);max-width:80vw;z-index:100001;white-space:nowrap;' +
      'overflow:hidden;text-overflow:ellipsis;pointer-events:none';
    box.className = 'desktop-toast';
    (document.body || document.documentElement).appendChild(box);
    setTimeout(function () {
      box.remove();
    }, ms === undefined ? 3200 : ms);
  }

  function setTitle(text) {
    document.title = text;
    ipc.invoke('set_window_title', { title: text }).catch(function () {});
  }

  // ---- links ----
  function externalAddress(href) {
    if (href.indexOf('mailto:') === 0) return href;
    for (var i = 0; i < STATIC_PAGES.length; i++) {
      var p = STATIC_PAGES[i];
      if (href === p || href.indexOf(p + '?') === 0) return API_ORIGIN + href;
    }
    return null;
  }
  function onLinkClick(e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    var address = externalAddress(a.getAttribute('href'));
    if (!address) return;
    e.preventDefault();
    e.stopPropagation();
    ipc.invoke('open_external', { url: address }).catch(function () {
      toast('Could not open the browser.');
    });
  }

  // ---- saving ----
  function saveFlow(name, bytes) {
    var suggested = name || 'document.pdf';
    var kept = copyBytes(bytes);
    return ipc
      .invoke('pick_save_path', { defaultName: suggested })
      .then(function (path) {
        if (path === null || path === undefined) return null;
        // The channel gets its own copy; `kept` stays whole for the next Save As.
        var body = new Uint8Array(copyBytes(kept));
        return ipc
          .invoke('save_bytes', body, { headers: { 'x-path': encodeURIComponent(path) } })
          .then(function () {
            state.lastSave = { name: name, bytes: kept };
            ipc.invoke('notify', { title: 'Quillary', body: 'Saved: ' + path }).catch(function () {});
            toast('✅ Saved — ' + isolated(path));
            return path;
          });
      })
      .catch(function (e) {
        warn('save failed: ' + errText(e));
        toast('Could not save the file: ' + errText(e));
        throw e;
      });
  }

  function interceptAnchor(a) {
    if (!a || !a.hasAttribute || !a.hasAttribute('download')) return false;
    var href = String(a.href || '');
    if (href.indexOf('blob:') !== 0 && href.indexOf('data:') !== 0) return false;
    if (saving) {
      // One save at a time; the user must not be left thinking this one was written.
      toast('A save is already in progress — finish it, then save this one again.');
      return true;
    }
    saving = true;
    var name = a.getAttribute('download') || 'document.pdf';
    origFetch(href)
      .then(function (r) {
        return r.arrayBuffer();
      })
      .then(
        function (bytes) {
          return saveFlow(name, bytes).catch(function () {});
        },
        function (e) {
          warn('blob read failed: ' + errText(e));
          toast('Could not read the generated file.');
        }
      )
      .then(function () {
        saving = false;
      });
    return true;
  }
  function onDownloadClick(e) {
    var a = e.target && e.target.closest ? e.target.closest('a[download]') : null;
    if (a && interceptAnchor(a)) {
      e.preventDefault();
      e.stopPropagation();
    }
  }

  // ---- navigation and hand-off ----
  function nav(path) {
    history.pushState(null, '', path);
    window.dispatchEvent(new PopStateEvent('popstate', { state: null }));
  }

  function waitFor(find, ms, what) {
    var limit = ms === undefined ? 7000 : ms;
    var started = Date.now();
    return new Promise(function (resolve, reject) {
      (function look() {
        var found = find();
        if (found) return resolve(found);
        if (Date.now() - started >= limit) return reject(new Error('timeout waiting for ' + what));
        setTimeout(look, 100);
      })();
    });
  }

  function acceptsPdf(zone) {
    if (zone.id === 'dz') return true;
    var inputs = zone.querySelectorAll('input[type=file]');
    for (var i = 0; i < inputs.length; i++) {
      var list = String(inputs[i].accept || '').toLowerCase().split(',');
      for (var j = 0; j < list.length; j++) {
        var t = list[j].trim();
        if (t === 'application/pdf' || t === '.pdf') return true;
      }
    }
    return false;
  }
  function findPdfZone() {
    var panel = document.getElementById('tool-content');
    if (!panel) return null;
    var zones = panel.querySelectorAll('.dz');
    for (var i = 0; i < zones.length; i++) if (acceptsPdf(zones[i])) return zones[i];
    return null;
  }

  // Dispatches one drop carrying the files, as the user's own drop would.
  function syntheticDrop(el, files) {
    var list = Array.isArray(files) ? files : [files];
    var ev;
    try {
      var dt = new DataTransfer();
      list.forEach(function (f) {
        dt.items.add(f);
      });
      ev = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt });
      if (!ev.dataTransfer || ev.dataTransfer.files.length !== list.length) throw new Error('no transfer');
    } catch (e) {
      ev = new Event('drop', { bubbles: true, cancelable: true });
      Object.defineProperty(ev, 'dataTransfer', { value: { files: list, types: ['Files'] } });
    }
    el.dispatchEvent(ev);
  }

  function sendToTool(id) {
    var doc = state.doc;
    if (!doc) return Promise.resolve();
    var file = new File([copyBytes(doc.bytes)], doc.name, { type: 'application/pdf' });
    if (state.view) {
      var v = state.view;
      state.view = null;
      v.close();
    }
    nav('/');
    return sleep(60)
      .then(function () {
        nav('/tools/' + id);
        return waitFor(findPdfZone, 7000, 'the PDF drop zone of ' + id);
      })
      .then(
        function (zone) {
          syntheticDrop(zone, file);
          state.toolBusy = true;
          setTitle(isolated(doc.name) + TITLE_SUFFIX);
        },
        function (e) {
          warn('handoff failed: ' + errText(e));
          toast('Could not hand the file to that tool — open it from inside the tool instead.');
        }
      );
  }
  function sendToToolFallback(name, bytes) {
    state.doc = { name: name, bytes: bytes };
    return sendToTool('edit');
  }

  function resetToolDoc() {
    if (!state.toolBusy) return;
    state.toolBusy = false;
    if (!viewerOpen()) setTitle(TITLE);
  }

  // ---- viewer ----
  function viewerOpen() {
    try {
      return !!(state.view && state.view.isOpen());
    } catch (e) {
      return false;
    }
  }

  function ensureViewer() {
    if (window.QuillaryViewer) return Promise.resolve(window.QuillaryViewer);
    if (viewerReady) return viewerReady;
    viewerReady = new Promise(function (resolve, reject) {
      var s = document.createElement('script');
      s.src = '/viewer.js';
      s.onload = function () {
        if (window.QuillaryViewer) resolve(window.QuillaryViewer);
        else reject(new Error('viewer global missing'));
      };
      s.onerror = function () {
        reject(new Error('failed to load /viewer.js'));
      };
      document.head.appendChild(s);
    });
    return viewerReady;
  }

  function showPreview(name, bytes) {
    return ensureViewer()
      .then(function (Viewer) {
        if (state.view) {
          var old = state.view;
          old.close();
          state.view = null;
        }
        state.doc = { name: name, bytes: bytes };
        state.view = Viewer.open({
          name: name,
          // Shared, not copied: the viewer only reads them and hands pdf.js a copy of
          // its own, so one more copy would only double a large file's memory.
          bytes: bytes,
          adapters: {
            saveLabel: 'Save As',
            saveAs: function (n, b) {
              return saveFlow(n, b).catch(function () {});
            },
            // The viewer holds the list of tools a document can be handed to.
            tools: Viewer.HANDOFF_TOOLS,
            onSendToTool: function (id) {
              sendToTool(id);
            },
            onTitle: function () {
              setTitle(isolated(name) + TITLE_SUFFIX);
            },
            onClose: function () {
              state.view = null;
              if (state.doc && !state.toolBusy) {
                state.doc = null;
                setTitle(TITLE);
              }
            },
            onError: function (err) {
              warn('viewer failed: ' + errText(err));
              toast('Could not open this PDF in the viewer — sending it to the Edit tool instead.');
              sendToToolFallback(name, bytes);
            },
          },
        });
        setTitle(isolated(name) + TITLE_SUFFIX);
      })
      .catch(function (e) {
        warn('viewer load failed: ' + errText(e));
        toast('Viewer unavailable — opening in the Edit tool instead.');
        return sendToToolFallback(name, bytes);
      });
  }

  function openFromPayload(record) {
    if (!record || !record.path) return Promise.resolve();
    var name = record.name || String(record.path).split('/').pop();
    if (state.toolBusy) {
      var ok = window.confirm(
        'Open "' + name + '"?\nThe document currently loaded in the tool will be closed.'
      );
      if (!ok) return Promise.resolve();
    }
    return ipc.invoke('read_pdf', { path: record.path }).then(
      function (bytes) {
        state.toolBusy = false;
        return showPreview(name, bytes);
      },
      function (e) {
        warn('open failed: ' + errText(e));
        toast('Could not open ' + name + ': ' + errText(e));
      }
    );
  }

  // ---- native drops ----
  var MIME_BY_EXT = {
    pdf: 'application/pdf',
    jpg: 'image/jpeg',
    jpeg: 'image/jpeg',
    png: 'image/png',
    gif: 'image/gif',
    webp: 'image/webp',
    bmp: 'image/bmp',
    svg: 'image/svg+xml',
    tif: 'image/tiff',
    tiff: 'image/tiff',
    docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
    doc: 'application/msword',
    xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
    txt: 'text/plain',
  };
  function typeOf(name) {
    var dot = name.lastIndexOf('.');
    return (dot > 0 && MIME_BY_EXT[name.slice(dot + 1).toLowerCase()]) || '';
  }

  // The page's own drop events carry no files on this web view: the host names
  // the dropped files and the point, and the zone under it gets them as Files.
  function onFilesDropped(payload) {
    var files = (payload && payload.files) || [];
    if (!files.length) return Promise.resolve();
    var hit = document.elementFromPoint(Number(payload.x) || 0, Number(payload.y) || 0);
    var zone = hit && hit.closest ? hit.closest('.dz') : null;
    if (!zone) return Promise.resolve();
    return Promise.all(
      files.map(function (rec) {
        var name = rec.name || String(rec.path).split('/').pop();
        return ipc.invoke('read_pdf', { path: rec.path }).then(
          function (bytes) {
            return new File([bytes], name, { type: typeOf(name) });
          },
          function (e) {
            warn('open failed: ' + errText(e));
            toast('Could not open ' + name + ': ' + errText(e));
            return null;
          }
        );
      })
    ).then(function (list) {
      list = list.filter(Boolean);
      if (list.length && zone.isConnected) syntheticDrop(zone, list);
    });
  }

  // ---- menu ----
  function onMenu(ev) {
    var id = ev && ev.payload;
    if (id === 'open') {
      ipc.invoke('pick_open_path', {}).then(
        function (record) {
          if (record) return openFromPayload(record);
        },
        function () {}
      );
    } else if (id === 'save-as') {
      var src = viewerOpen() && state.doc ? state.doc : state.lastSave;
      if (src) saveFlow(src.name, src.bytes).catch(function () {});
      else toast('Nothing to save yet — open a PDF or run a tool first.');
    } else if (id === 'print') {
      if (!viewerOpen()) return toast('Open a PDF first, then print.');
      // A Ctrl+P that the viewer's own key handler also saw is joined or dropped by
      // the viewer's print itself, so one key press prints once.
      state.view.print();
    } else if (id === 'home') {
      if (state.view) {
        var v = state.view;
        state.view = null;
        v.close();
      }
      nav('/');
      resetToolDoc();
    }
  }

  // ---- self-check and boot ----
  function selfCheck() {
    var missing = false;
    ['app', 'home-screen', 'tool-screen'].forEach(function (id) {
      if (!document.getElementById(id)) {
        warn('CONTRACT FAIL: #' + id + ' missing');
        missing = true;
      }
    });
    if (missing) {
      toast('Quillary desktop layer detected an unexpected app update. Tools still work; file opening may not.', 6000);
    }
  }

  function boot() {
    try {
      selfCheck();
    } catch (e) {
      warn('self-check failed: ' + errText(e));
    }
    // The host keeps the window hidden until this call.
    ipc
      .invoke('frontend_ready', {})
      .then(
        function (record) {
          if (record) return openFromPayload(record);
        },
        function (e) {
          warn('frontend_ready failed: ' + errText(e));
        }
      )
      .then(function () {
        log('desktop layer active (update 2: shared Viewer Mode)');
      });
  }

  // Each step on its own: one that throws must not keep the window hidden.
  function install(label, step) {
    try {
      step();
    } catch (e) {
      warn('install failed (' + label + '): ' + errText(e));
    }
  }

  install('links', function () {
    document.addEventListener('click', onLinkClick, true);
  });
  install('downloads', function () {
    HTMLAnchorElement.prototype.click = function () {
      if (interceptAnchor(this)) return;
      return origClick.call(this);
    };
    document.addEventListener('click', onDownloadClick, true);
  });
  install('home watchers', function () {
    document.addEventListener(
      'click',
      function (e) {
        var t = e.target;
        if (t && t.closest && t.closest('#back-btn')) resetToolDoc();
      },
      true
    );
    window.addEventListener('popstate', function () {
      var p = location.pathname.replace(/\/$/, '');
      if (p === '' || p === '/') resetToolDoc();
    });
  });
  install('drops', function () {
    // A file dropped beside every zone must not replace the page.
    document.addEventListener('dragover', function (e) {
      e.preventDefault();
    });
    document.addEventListener('drop', function (e) {
      e.preventDefault();
    });
  });
  install('events', function () {
    ipc.listen('menu', onMenu);
    ipc.listen('open-file', function (ev) {
      openFromPayload(ev && ev.payload);
    });
    ipc.listen('files-dropped', function (ev) {
      onFilesDropped(ev && ev.payload);
    });
  });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
  else boot();
})();

// Stand-alone viewer page: choose or drop a PDF and read it in the viewer.
(function () {
  'use strict';
  var drop = document.getElementById('vw-drop');
  var input = document.getElementById('vw-file');
  if (!drop || !input) return;

  var PAGE_TITLE = 'PDF Viewer — Quillary';
  // The page's Edit menu: these of the viewer's hand-off tools, in the viewer's order.
  var TOOL_LINK_IDS = ['edit', 'annotate', 'sign', 'organize', 'compress'];

  function toolLinks() {
    return window.QuillaryViewer.HANDOFF_TOOLS.filter(function (t) {
      return TOOL_LINK_IDS.indexOf(t.id) !== -1;
    });
  }

  function isPdf(file) {
    return file.type === 'application/pdf' || /\.pdf$/i.test(file.name || '');
  }

  function openFile(file) {
    if (!file) return;
    if (!isPdf(file)) {
      window.alert('Please choose a PDF file.');
      return;
    }
    file.arrayBuffer().then(
      function (bytes) {
        if (!window.QuillaryViewer) {
          window.alert('Viewer failed to load — please refresh the page.');
          return;
        }
        window.QuillaryViewer.open({
          name: file.name,
          bytes: bytes,
          adapters: {
            saveLabel: 'Download',
            tools: toolLinks(),
            onSendToTool: function (id) {
              window.location.href = '/tools/' + encodeURIComponent(id);
            },
            onTitle: function (name) {
              document.title = name + ' — PDF Viewer';
            },
            onClose: function () {
              document.title = PAGE_TITLE;
            },
          },
        });
      },
      function (err) {
        window.alert('Could not read this file: ' + ((err && err.message) || String(err)));
      },
    );
  }

  drop.addEventListener('click', function (e) {
    // The note's link leads away; the input's own click must not loop back here.
    if (e.target === input || (e.target.closest && e.target.closest('a'))) return;
    input.click();
  });
  input.addEventListener('change', function () {
    var file = input.files && input.files[0];
    openFile(file);
    input.value = '';
  });
  drop.addEventListener('dragover', function (e) {
    e.preventDefault();
    drop.classList.add('on');
  });
  drop.addEventListener('dragleave', function () {
    drop.classList.remove('on');
  });
  drop.addEventListener('drop', function (e) {
    e.preventDefault();
    drop.classList.remove('on');
    var files = e.dataTransfer && e.dataTransfer.files;
    openFile(files && files[0]);
  });
})();

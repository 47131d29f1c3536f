// The bulk renamer: names from up to three columns of a sheet, given to many
// PDFs at once and delivered as one ZIP archive. A module of its own: it needs
// neither PDF library nor most of the tools' kit, so it carries the few helpers
// it uses; file names are shown and cut by the kit's rules.
import {
  NONE,
  PART_WORDS,
  PREVIEW_ROWS,
  ZIP_NAME,
  buildBaseName,
  buildFileName,
  doneText,
  fileCountText,
  isPdfFile,
  isZipSheet,
  matchRowsToFiles,
  pickDefaultColumn,
  previewMoreText,
  rowSummary,
  rowsFromReader,
  sheetFileProblem,
  sheetInfoAfter,
  sheetTimeLimitMs,
  shownText,
  sortByName,
  uniqueEntryNames,
} from './tool-rename-logic.js';
import { checkedArchive } from './archive-measure.js';
import { showNameLine } from './kit.js';

const SHEET_WORKER = new URL('./rename-sheet-worker.js', import.meta.url);
const READER_START_MS = 120000;

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const escapeHtml = (value) => String(value).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);

// A zone and a hidden input already in the markup: click, Enter or Space
// opens the picker; a drop hands over its files, even none.
function bindFilePicker(zone, input, handler) {
  zone.addEventListener('click', () => input.click());
  zone.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    input.click();
  });
  for (const type of ['dragenter', 'dragover']) {
    zone.addEventListener(type, (e) => {
      e.preventDefault();
      zone.classList.add('drag');
    });
  }
  zone.addEventListener('dragleave', () => zone.classList.remove('drag'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('drag');
    handler(Array.from((e.dataTransfer && e.dataTransfer.files) || []));
  });
  input.addEventListener('change', () => handler(Array.from(input.files || [])));
}

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 4000);
}

// Parses a sheet in a fresh worker. The time limit is on the parse: loading
// the library can take a while on a busy machine, and has a limit of its own.
function readSheet(bytes) {
  return new Promise((resolve, reject) => {
    let worker;
    try {
      worker = new Worker(SHEET_WORKER);
    } catch (e) {
      reject(new Error(`the sheet reader could not start (${e && e.message})`));
      return;
    }
    let timer = null;
    const end = (fn, value) => {
      clearTimeout(timer);
      worker.terminate();
      fn(value);
    };
    const limit = (ms, message) => {
      clearTimeout(timer);
      timer = setTimeout(() => end(reject, new Error(message)), ms);
    };
    limit(READER_START_MS, 'the sheet reader did not start.');
    worker.onmessage = (e) => {
      const msg = e.data;
      if (msg && msg.ready === true) {
        const ms = sheetTimeLimitMs(bytes.byteLength);
        limit(ms, `reading it took longer than ${Math.round(ms / 1000)} seconds, so it was stopped.`);
        worker.postMessage(bytes, [bytes]);
      } else if (msg && msg.ok === true) {
        try {
          end(resolve, rowsFromReader(msg));
        } catch (err) {
          end(reject, err);
        }
      } else {
        end(reject, new Error(String((msg && msg.message) || 'the sheet reader failed')));
      }
    };
    worker.onerror = (e) => {
      e.preventDefault();
      end(reject, new Error(e.message || 'the sheet reader could not start'));
    };
  });
}

const MARKUP = `
  <h2>🗃️ PDF Bulk Renamer</h2>
  <p class="tsub">Rename dozens or hundreds of PDFs in one go using an Excel/CSV list — perfect for certificates, invoices, iqama/passport document sets. Everything runs in your browser; files and your sheet never leave your device, and PDF metadata is preserved.</p>
  <h3 class="rn-h">1 · Upload your Excel or CSV list</h3>
  <div id="rn-xdz" class="dz" role="button" tabindex="0"><p>📊 Drop .xlsx / .csv here or click to choose</p></div>
  <input id="rn-xfile" type="file" accept=".xlsx,.xls,.csv" hidden>
  <div id="rn-xinfo" class="panel-info"></div>
  <section id="rn-map" hidden>
    <h3 class="rn-h">2 · Build the new filename</h3>
    <div class="opts">
      <label>Part 1 <select id="rn-c1"></select></label>
      <label>Part 2 <select id="rn-c2"></select></label>
      <label>Part 3 <select id="rn-c3"></select></label>
      <label>Separator <input id="rn-sep" type="text" value="-" size="3" maxlength="3"></label>
      <label class="rn-check"><input id="rn-upper" type="checkbox">UPPERCASE</label>
      <label class="rn-check"><input id="rn-us" type="checkbox">spaces → _</label>
    </div>
    <div id="rn-sample" class="panel-info"></div>
  </section>
  <section id="rn-pdfs" hidden>
    <h3 class="rn-h">3 · Upload the PDF files</h3>
    <div id="rn-pdz" class="dz" role="button" tabindex="0"><p>📄 Drop PDF files here or click (multiple allowed)</p></div>
    <input id="rn-pfile" type="file" accept="application/pdf" multiple hidden>
    <div id="rn-pacts" class="opts off">
      <span id="rn-pcount" class="rn-count"></span>
      <button type="button" id="rn-sort" class="sbtn">Sort by filename</button>
      <button type="button" id="rn-clear" class="sbtn">Clear</button>
    </div>
    <h3 class="rn-h">4 · Match rows to files</h3>
    <div class="opts">
      <button type="button" id="rn-morder" class="sbtn rn-mode on" data-mode="order">In upload order</button>
      <button type="button" id="rn-mfile" class="sbtn rn-mode" data-mode="filename">By filename column</button>
      <span id="rn-fcolwrap" class="off"><select id="rn-fcol"></select></span>
    </div>
    <h3 class="rn-h">5 · Preview &amp; download</h3>
    <div class="scroll rn-scroll">
      <table class="rn-table">
        <thead><tr><th>#</th><th>Row</th><th>Current file</th><th>New name</th></tr></thead>
        <tbody id="rn-body"></tbody>
      </table>
    </div>
    <button type="button" id="rn-go" class="abtn rn-go">📦 Download renamed PDFs (ZIP)</button>
  </section>
  <div id="rn-st" class="st" role="status"></div>`;

export function render(root) {
  root.innerHTML = MARKUP;
  const $ = (id) => root.querySelector(`#${id}`);
  const { JSZip } = globalThis;
  const status = $('rn-st');
  const info = $('rn-xinfo');
  const pickers = [$('rn-c1'), $('rn-c2'), $('rn-c3')];
  const sepField = $('rn-sep');
  const upperBox = $('rn-upper');
  const spacesBox = $('rn-us');
  const sample = $('rn-sample');
  const fileInput = $('rn-pfile');
  const actions = $('rn-pacts');
  const count = $('rn-pcount');
  const keyPicker = $('rn-fcol');
  const keyWrap = $('rn-fcolwrap');
  const body = $('rn-body');
  const go = $('rn-go');
  const modeButtons = [$('rn-morder'), $('rn-mfile')];

  let sheetRows = [];
  let sheetColumns = [];
  let pdfFiles = [];
  let matchMode = 'order';
  let sheetSeq = 0;

  const setStatus = (text, isError) => {
    status.className = isError ? 'st er' : text.startsWith('✅') ? 'st ok' : 'st';
    status.textContent = text;
  };

  const namingOptions = () => ({
    c1: pickers[0].value,
    c2: pickers[1].value,
    c3: pickers[2].value,
    sep: sepField.value,
    upper: upperBox.checked,
    su: spacesBox.checked,
  });

  const matching = () => matchRowsToFiles(sheetRows, pdfFiles, matchMode, keyPicker.value || sheetColumns[0]);

  const updateSampleLine = () => {
    sample.innerHTML = sheetRows.length
      ? `Row 1 preview: <b>${escapeHtml(shownText(buildFileName(sheetRows[0], namingOptions())))}</b>`
      : '';
  };

  const refreshPreviewTable = () => {
    updateSampleLine();
    if (!sheetRows.length || !pdfFiles.length) {
      body.innerHTML = '';
      return;
    }
    const opts = namingOptions();
    const match = matching();
    const shown = sheetRows.slice(0, PREVIEW_ROWS);
    const more =
      sheetRows.length > shown.length ? `<tr class="rn-more"><td colspan="4">${previewMoreText(sheetRows.length)}</td></tr>` : '';
    body.innerHTML =
      shown
      .map((row, i) => {
        const f = match[i] === null ? null : pdfFiles[match[i]];
        return (
          `<tr${f ? '' : ' class="rn-miss"'}><td>${i + 1}</td><td>${escapeHtml(rowSummary(row, opts))}</td>` +
          `<td>${f ? `<bdi title="${escapeHtml(f.name)}">${escapeHtml(shownText(f.name))}</bdi>` : '<i>no file matched</i>'}</td>` +
          `<td>${f ? `<b>${escapeHtml(shownText(buildFileName(row, opts)))}</b>` : '—'}</td></tr>`
        );
      })
      .join('') + more;
  };

  const fillOptions = (select, names, withNone) => {
    select.replaceChildren();
    if (withNone) select.add(new Option('(none)', NONE));
    for (const name of names) select.add(new Option(shownText(name), name));
  };

  const fillColumnPickers = () => {
    pickers.forEach((select, k) => {
      fillOptions(select, sheetColumns, true);
      const pick = pickDefaultColumn(sheetColumns, PART_WORDS[k]);
      if (pick !== undefined) select.value = pick;
    });
    fillOptions(keyPicker, sheetColumns, false);
    updateSampleLine();
  };

  const readSheetFile = async (files) => {
    const file = files[0];
    if (!file) return;
    const seq = ++sheetSeq;
    const shown = [...info.childNodes];
    showNameLine(info, 'Reading ', file.name, '…');
    try {
      const bytes = await file.arrayBuffer();
      const problem = sheetFileProblem(bytes);
      if (problem) throw new Error(problem);
      // A workbook is unpacked here within the limit; the reader gets its parts stored.
      const sheet = await readSheet(isZipSheet(bytes) ? await checkedArchive(JSZip, bytes) : bytes);
      if (seq !== sheetSeq) return;
      sheetRows = sheet.rows;
      sheetColumns = sheetRows.length ? sheet.columns : [];
      if (!sheetRows.length) throw new Error('The first sheet has no data rows.');
      showNameLine(info, '✅ ', file.name, sheetInfoAfter(sheetRows, sheetColumns));
      fillColumnPickers();
      $('rn-map').hidden = false;
      $('rn-pdfs').hidden = false;
      refreshPreviewTable();
    } catch (e) {
      if (seq !== sheetSeq) return;
      info.replaceChildren(...shown);
      setStatus(`Could not read that sheet: ${(e && e.message) || e}`, true);
    }
  };

  const updateFileCount = () => {
    actions.style.display = pdfFiles.length ? 'flex' : 'none';
    count.textContent = fileCountText(pdfFiles.length);
    refreshPreviewTable();
  };

  const addPdfFiles = (files) => {
    for (const file of files) if (isPdfFile(file)) pdfFiles.push({ file, name: file.name });
    updateFileCount();
  };

  bindFilePicker($('rn-xdz'), $('rn-xfile'), readSheetFile);
  bindFilePicker($('rn-pdz'), fileInput, addPdfFiles);

  $('rn-sort').addEventListener('click', () => {
    pdfFiles = sortByName(pdfFiles);
    updateFileCount();
  });
  $('rn-clear').addEventListener('click', () => {
    pdfFiles = [];
    fileInput.value = '';
    updateFileCount();
  });
  for (const button of modeButtons) {
    button.addEventListener('click', () => {
      for (const b of modeButtons) b.classList.toggle('on', b === button);
      matchMode = button.dataset.mode;
      keyWrap.style.display = matchMode === 'filename' ? 'inline-block' : 'none';
      refreshPreviewTable();
    });
  }
  for (const control of [...pickers, keyPicker, upperBox, spacesBox]) {
    control.addEventListener('change', refreshPreviewTable);
  }
  sepField.addEventListener('input', refreshPreviewTable);

  go.addEventListener('click', async () => {
    if (!sheetRows.length || !pdfFiles.length) {
      setStatus('Upload a sheet and PDF files first.', true);
      return;
    }
    // The build works from the state of this moment.
    const rows = sheetRows;
    const files = pdfFiles.slice();
    const opts = namingOptions();
    const match = matchRowsToFiles(rows, files, matchMode, keyPicker.value || sheetColumns[0]);
    go.disabled = true;
    setStatus('Building ZIP…');
    try {
      const matched = rows.map((row, i) => ({ row, file: match[i] === null ? null : files[match[i]] })).filter((m) => m.file);
      if (!matched.length) {
        setStatus('Nothing to generate — no rows matched a file.', true);
        return;
      }
      const names = uniqueEntryNames(matched.map((m) => buildBaseName(m.row, opts)));
      const zip = new JSZip();
      for (let i = 0; i < matched.length; i++) {
        zip.file(names[i], await matched[i].file.file.arrayBuffer());
      }
      download(await zip.generateAsync({ type: 'blob' }), ZIP_NAME);
      setStatus(doneText(matched.length));
    } catch (e) {
      setStatus(`Could not build the ZIP: ${(e && e.message) || e}`, true);
    } finally {
      go.disabled = false;
    }
  });
}

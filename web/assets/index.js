// The page shell: tool catalogue, home grid, routes, page meta and the on-demand
// loading of the library scripts and tool modules. It knows nothing of the host;
// inside the desktop window the bridge adapts the page from outside.

// The web site's origin (no trailing "/"); the build writes it in.
export const API_ORIGIN = '__SITE_ORIGIN__';
export const SUPPORT_EMAIL = 'support@korvane.com';

export const HOME_TITLE = 'Quillary — Free Online PDF Tools';
export const HOME_DESCRIPTION =
  'Free PDF tools — merge, split, sign, compress and more. Everything runs in your browser; nothing is uploaded.';

export const TOOL_CATALOGUE = Object.freeze(
  [
    ['pdf2word', 'PDF to Word', 'Exact image mode or editable text mode', '#2563eb', '📝'],
    ['word2pdf', 'Word to PDF', 'Convert .docx to a print-ready PDF', '#16a34a', '📄'],
    ['annotate', 'Annotate PDF', 'Draw, highlight, text, shapes & arrows', '#ef4444', '🖊️'],
    ['redact', 'Redact PDF', 'Black out content before sharing', '#1f2937', '⬛'],
    ['insertimg', 'Insert Image', 'Place a logo or photo on pages', '#059669', '🖼️'],
    ['stamp', 'Stamp PDF', 'APPROVED, DRAFT, CONFIDENTIAL & more', '#7c3aed', '📋'],
    ['hf', 'Header & Footer', 'Custom text at top/bottom of pages', '#0284c7', '📰'],
    ['rename', 'Bulk Renamer', 'Rename many PDFs from an Excel/CSV list', '#b45309', '🗃️'],
    ['sign', 'Sign PDF', 'Draw or upload signature, drag to place it', '#2F9E44', '✍️'],
    ['edit', 'Edit PDF Text', 'True in-place editing — keeps design intact', '#7048E8', '✏️'],
    ['merge', 'Merge PDF', 'Combine multiple PDFs into one', '#FF6B6B', '🔗'],
    ['split', 'Split PDF', 'Extract pages or split into separate files', '#FFA94D', '✂️'],
    ['organize', 'Organize PDF', 'Reorder, rotate, and delete pages', '#4D96FF', '🗂️'],
    ['compress', 'Compress PDF', 'Reduce file size for sharing', '#9775FA', '🗜️'],
    ['pdf2img', 'PDF to JPG', 'Export each page as a JPG image', '#20C997', '🖼️'],
    ['img2pdf', 'JPG to PDF', 'Turn images into a PDF', '#F783AC', '📄'],
    ['pagenum', 'Add Page Numbers', 'Stamp page numbers on every page', '#3BC9DB', '#️⃣'],
    ['watermark', 'Add Watermark', 'Overlay text watermark on pages', '#FAB005', '💧'],
  ].map(([id, name, desc, color, icon]) => Object.freeze({ id, name, desc, color, icon })),
);

export function findTool(id) {
  return TOOL_CATALOGUE.find((t) => t.id === id) || null;
}

// Each integrity value is the SHA-384 of the exact file the build copies from
// node_modules; a test recomputes them, so an upgrade cannot silently break loading.
export const VENDOR_SCRIPTS = Object.freeze({
  pdflib: {
    src: '/vendor/pdf-lib.min.js',
    integrity: 'sha384-weMABwrltA6jWR8DDe9Jp5blk+tZQh7ugpCsF3JwSA53WZM9/14PjS5LAJNHNjAI',
    global: 'PDFLib',
  },
  pdfjs: {
    src: '/vendor/pdf.min.js',
    integrity: 'sha384-lrb5efVIYR2lZw+OsuztHZzP9wpGNrhui+0VlpiHb/iPcZSCDT3CeETsL9EMQ8ih',
    global: 'pdfjsLib',
  },
  jszip: {
    src: '/vendor/jszip.min.js',
    integrity: 'sha384-+mbV2IY1Zk/X1p/nWllGySJSUN8uMs+gUAN10Or95UBH0fpj6GfKgPmgC5EXieXG',
    global: 'JSZip',
  },
  mammoth: {
    src: '/vendor/mammoth.browser.min.js',
    integrity: 'sha384-8NWE3bZDrmRI4IePMoQaEoLhAQ1MmRMJkdNgnGiHRFanTqsFKr0TmK6aSZvFJ/PO',
    global: 'mammoth',
  },
  xlsx: {
    src: '/vendor/xlsx.full.min.js',
    integrity: 'sha384-vtjasyidUo0kW94K5MXDXntzOJpQgBKXmE7e2Ga4LG0skTTLeBi97eFAXsqewJjw',
    global: 'XLSX',
  },
});

export const PDFJS_WORKER_SRC = '/vendor/pdf.worker.min.js';

// The libraries each tool needs; every tool not listed takes the PDF set.
const PDF_LIBS = ['pdflib', 'pdfjs', 'jszip'];
const TOOL_LIBS = { rename: ['jszip', 'xlsx'], word2pdf: [...PDF_LIBS, 'mammoth'] };

export function librariesFor(id) {
  return TOOL_LIBS[id] || PDF_LIBS;
}

const ROUTE = /^\/tools\/([a-z0-9]+)\/?$/;

// The tool id a path names, or null for the home screen.
export function toolIdFromPath(path) {
  const m = ROUTE.exec(path);
  return m && findTool(m[1]) ? m[1] : null;
}

export function pageMeta(entry) {
  if (!entry) return { title: HOME_TITLE, description: HOME_DESCRIPTION, canonical: `${API_ORIGIN}/` };
  return {
    title: `${entry.name} Online — Quillary`,
    description: `${entry.name} free in your browser: ${entry.desc}. Private — files never leave your device.`,
    canonical: `${API_ORIGIN}/tools/${entry.id}`,
  };
}

export function failureText(message) {
  return `Could not load this tool (${message}). Check your connection and try again.`;
}

// ---- loaders ----

const vendorPromises = new Map();
let toolsModule = null;

export function loadVendor(key) {
  const row = VENDOR_SCRIPTS[key];
  if (!row) return Promise.reject(new Error(`Unknown library ${key}`));
  if (window[row.global]) return Promise.resolve();
  if (vendorPromises.has(key)) return vendorPromises.get(key);
  const promise = new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = row.src;
    script.integrity = row.integrity;
    script.crossOrigin = 'anonymous';
    script.onload = () => resolve();
    script.onerror = () => {
      script.remove();
      vendorPromises.delete(key);
      reject(new Error(`Could not load ${row.src}`));
    };
    document.head.appendChild(script);
  });
  vendorPromises.set(key, promise);
  return promise;
}

// pdf.js's worker takes longer to start than the other libraries take to
// load and run: it starts as soon as pdf.js has loaded, beside them, while
// the panel renders and the user picks a file; once it runs, pdf.js is warmed
// up in idle time. The kit is imported here, not at start, so the home
// screen loads no tool code.
async function startPdfWorker() {
  const [kit] = await Promise.all([import('./kit.js'), loadVendor('pdfjs')]);
  window.pdfjsLib.GlobalWorkerOptions.workerSrc = PDFJS_WORKER_SRC;
  kit.pdfWorker();
  import('./pdfjs-warmup.js').then((m) => m.warmUpPdfJs(), () => {});
}

export async function loadTool(id) {
  const libs = librariesFor(id);
  const worker = libs.includes('pdfjs') ? startPdfWorker() : null;
  await Promise.all([...libs.map(loadVendor), worker]);
  if (id === 'rename') return (await import('./tool-rename.js')).render;
  if (id === 'edit') return (await import('./tool-edit.js')).render;
  if (!toolsModule) toolsModule = await import('./tools.js');
  const record = toolsModule.TOOL_RENDERERS.find((r) => r.id === id);
  return record ? record.render : null;
}

// ---- screens ----

const REDACT_NOTE =
  ' this tool draws opaque black boxes over the selected areas. For highly sensitive documents, verify the output before sharing.';

const byId = (id) => document.getElementById(id);

// Bumped by every screen change: a load that finishes after the user has moved on
// sees a newer number and leaves the panel alone.
let screenSeq = 0;

function setScreen(kind) {
  const tool = kind === 'tool';
  byId('home-screen').style.display = tool ? 'none' : '';
  const landing = byId('landing');
  if (landing) landing.style.display = tool ? 'none' : '';
  byId('tool-screen').style.display = tool ? 'block' : 'none';
  byId('app').dataset.screen = kind;
}

export function applyPageMeta(entry) {
  const meta = pageMeta(entry);
  document.title = meta.title;
  const description = document.querySelector('meta[name="description"]');
  if (description) description.setAttribute('content', meta.description);
  let canonical = document.querySelector('link[rel="canonical"]');
  if (!canonical) {
    canonical = document.createElement('link');
    canonical.rel = 'canonical';
    document.head.appendChild(canonical);
  }
  canonical.href = meta.canonical;
}

function loadingPlaceholder(entry) {
  const box = document.createElement('div');
  box.className = 'tool-loading';
  box.setAttribute('role', 'status');
  const spinner = document.createElement('div');
  spinner.className = 'spinner';
  const text = document.createElement('p');
  text.textContent = `Loading ${entry.name}…`;
  box.append(spinner, text);
  return box;
}

function redactNote() {
  const note = document.createElement('div');
  note.className = 'redact-note';
  const strong = document.createElement('b');
  strong.textContent = 'Note:';
  note.append(strong, REDACT_NOTE);
  return note;
}

function failureLine(message) {
  const line = document.createElement('p');
  line.className = 'st er';
  line.textContent = failureText(message);
  return line;
}

export async function showTool(id) {
  const entry = findTool(id);
  if (!entry) {
    showHome(true);
    return;
  }
  const seq = ++screenSeq;
  const panel = byId('tool-content');
  setScreen('tool');
  panel.replaceChildren(loadingPlaceholder(entry));
  applyPageMeta(entry);
  window.scrollTo(0, 0);
  try {
    const render = await loadTool(id);
    if (seq !== screenSeq) return;
    panel.replaceChildren();
    if (!render) throw new Error('Tool unavailable');
    const pending = render(panel);
    if (id === 'redact') panel.prepend(redactNote());
    if (pending && typeof pending.then === 'function') await pending;
  } catch (err) {
    if (seq !== screenSeq) return;
    panel.replaceChildren(failureLine(err?.message ?? String(err)));
  }
}

export function openTool(id) {
  history.pushState(null, '', `/tools/${id}`);
  showTool(id);
}

export function showHome(push = true) {
  if (push) history.pushState(null, '', '/');
  screenSeq++;
  setScreen('home');
  applyPageMeta(null);
  // A new entry has no scroll position of its own: show the top of the page
  // rather than wherever the tool was scrolled to.
  if (push) window.scrollTo(0, 0);
}

export function routeFromPath() {
  const id = toolIdFromPath(location.pathname);
  if (id) showTool(id);
  else showHome(false);
}

function toolCard(entry) {
  const card = document.createElement('div');
  card.className = 'tool-card';
  card.style.setProperty('--accent', entry.color);
  card.setAttribute('role', 'button');
  card.tabIndex = 0;
  card.setAttribute('aria-label', entry.name);
  const icon = document.createElement('div');
  icon.className = 'tool-icon';
  icon.style.background = `${entry.color}22`;
  icon.textContent = entry.icon;
  const title = document.createElement('h3');
  title.textContent = entry.name;
  const desc = document.createElement('p');
  desc.textContent = entry.desc;
  card.append(icon, title, desc);
  card.addEventListener('click', () => openTool(entry.id));
  card.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    // A held key would otherwise push one history entry per repeat.
    if (!e.repeat) openTool(entry.id);
  });
  return card;
}

export function renderHomeGrid() {
  const grid = document.createElement('div');
  grid.className = 'tool-grid';
  for (const entry of TOOL_CATALOGUE) grid.appendChild(toolCard(entry));
  byId('home-screen').replaceChildren(grid);
}

function fillSupportLinks() {
  for (const a of document.querySelectorAll('a.support-mail')) {
    a.href = `mailto:${SUPPORT_EMAIL}`;
    a.textContent = SUPPORT_EMAIL;
  }
}

function start() {
  window.addEventListener('popstate', routeFromPath);
  byId('back-btn').addEventListener('click', () => showHome(true));
  fillSupportLinks();
  renderHomeGrid();
  routeFromPath();
}

// Node tests import this module for its tables; only a page with the frame starts.
if (typeof document !== 'undefined' && document.getElementById('app')) start();

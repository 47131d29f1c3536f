// A stand-in for the desktop host's channel, put into the page before any page
// script: it records every call (arguments, headers, body bytes), answers as the
// host does (its refusal texts, a permitted-path set, a save dialog the test can
// hold open) and lets the test send host events.
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { launchBrowser, newPage, startPageServer } from './harness.mjs';

export async function makePdf(text, pages = 1) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < pages; i++) {
    const page = doc.addPage([400, 300]);
    page.drawText(`${text} ${i + 1}`, { x: 40, y: 150, size: 24, font });
  }
  return Buffer.from(await doc.save());
}

// config: { files: {path: base64}, startup: OpenedFile|null, failListen: bool }
function installDouble(config) {
  const NOT_OPENED = 'This path was not opened through the app.';
  const NOT_CHOSEN = 'This save path was not chosen through the dialog.';
  const fromB64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
  const files = new Map(Object.entries(config.files || {}).map(([p, b]) => [p, fromB64(b)]));
  const listeners = new Map();
  const host = {
    calls: [],
    permitted: new Set(config.permitted || []),
    files,
    written: new Map(),
    saveAnswers: [], // each: a path, null (cancel), or 'hold'
    openAnswers: [],
    held: null,
    externalFails: false,
    startup: config.startup || null,
    prints: 0,
    emit(event, payload) {
      for (const h of listeners.get(event) || []) h({ event, payload });
    },
    release(answer) {
      const h = host.held;
      host.held = null;
      if (answer !== null) host.permitted.add(answer);
      h(answer);
    },
    count(command) {
      return host.calls.filter((c) => c.command === command).length;
    },
  };
  window.__host = host;
  window.print = () => { host.prints++; };
  const commands = {
    frontend_ready() {
      const r = host.startup;
      host.startup = null;
      if (r) host.permitted.add(r.path);
      return r;
    },
    pick_open_path() {
      const r = host.openAnswers.shift() || null;
      if (r) host.permitted.add(r.path);
      return r;
    },
    pick_save_path() {
      const answer = host.saveAnswers.length ? host.saveAnswers.shift() : null;
      if (answer === 'hold') return new Promise((resolve) => { host.held = resolve; });
      if (answer !== null) host.permitted.add(answer);
      return answer;
    },
    read_pdf(args) {
      if (!host.permitted.has(args.path)) throw NOT_OPENED;
      const bytes = files.get(args.path);
      if (!bytes) throw 'No such file or directory';
      return bytes.slice().buffer;
    },
    save_bytes(body, headers) {
      const path = decodeURIComponent(headers['x-path'] || '');
      if (!host.permitted.has(path)) throw NOT_CHOSEN;
      host.written.set(path, body.slice());
      return null;
    },
    notify() { return null; },
    set_window_title() { return null; },
    open_external() {
      if (host.externalFails) throw 'The browser could not be started.';
      return null;
    },
  };
  const ipc = {
    invoke(command, args, options) {
      const headers = Object.assign({}, options && options.headers);
      const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      // The channel sends a copy of the body; record that copy.
      const body = raw ? new Uint8Array(args instanceof ArrayBuffer ? args : args.buffer, args.byteOffset || 0, args.byteLength).slice() : null;
      host.calls.push({ command, args: raw ? null : JSON.parse(JSON.stringify(args ?? {})), headers, body });
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          try {
            const fn = commands[command];
            if (!fn) throw 'Unknown command.';
            Promise.resolve(fn(raw ? body : args, headers)).then(resolve, reject);
          } catch (e) {
            reject(e);
          }
        }, 5);
      });
    },
    listen(event, handler) {
      if (config.failListen) throw new Error('listen exploded');
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
  };
  Object.defineProperty(window, 'hostIpc', { value: Object.freeze(ipc) });
}

// Stand-in tools: kit drop zones as the real tools make them, recording what each
// zone received. `sign` shows only its image zone (no signature made yet).
const FAKE_TOOLS = `
import { makeDropZone } from '/assets/kit.js';
window.__received = [];
const record = (tool) => async (files) => {
  const out = [];
  for (const f of files) out.push({ name: f.name, type: f.type, bytes: Array.from(new Uint8Array(await f.arrayBuffer())) });
  window.__received.push({ tool, files: out });
};
const zoneTool = (id, accept, multiple) => ({ id, render(panel) {
  panel.innerHTML = '<h2 class="fake-tool">' + id + '</h2>';
  panel.appendChild(makeDropZone({ accept, multiple, onFiles: record(id) }));
} });
export const TOOL_RENDERERS = [
  zoneTool('merge', 'application/pdf', true),
  zoneTool('split', 'application/pdf', false),
  zoneTool('sign', 'image/png,image/jpeg', false),
  zoneTool('redact', '.pdf', false),
];
`;
const FAKE_EDIT = `
window.__received = window.__received || [];
export function render(panel) {
  panel.innerHTML = '<h2 class="fake-tool">edit</h2><div class="dz" id="dz">drop</div>';
  panel.querySelector('#dz').addEventListener('drop', async (e) => {
    e.preventDefault();
    const f = e.dataTransfer.files[0];
    window.__received.push({ tool: 'edit', files: [{ name: f.name, type: f.type, bytes: Array.from(new Uint8Array(await f.arrayBuffer())) }] });
  });
}`;

export function bridgeSuite() {
  const ctx = {};
  ctx.start = async () => {
    ctx.server = await startPageServer();
    ctx.browser = await launchBrowser();
  };
  ctx.stop = async () => {
    await ctx.browser?.close();
    await ctx.server?.close();
  };
  // A desktop page: the host double (unless browser mode), stand-in tools, dialogs recorded.
  ctx.open = async (config = {}, { desktop = true, path = '/', confirm = false, realTools = false } = {}) => {
    const page = await newPage(ctx.browser.context);
    page.dialogs = [];
    page.on('dialog', (d) => {
      page.dialogs.push(d.message());
      (confirm ? d.accept() : d.dismiss()).catch(() => {});
    });
    if (!realTools) {
      await page.route('**/assets/tools.js*', (r) => r.fulfill({ contentType: 'text/javascript', body: FAKE_TOOLS }));
      await page.route('**/assets/tool-edit.js*', (r) => r.fulfill({ contentType: 'text/javascript', body: FAKE_EDIT }));
    }
    if (desktop) await page.addInitScript(installDouble, config);
    await page.goto(ctx.server.url + path);
    await page.waitForSelector('.tool-card', { state: 'attached' });
    return page;
  };
  return ctx;
}

export const calls = (page, command) =>
  page.evaluate((c) => window.__host.calls.filter((x) => !c || x.command === c).map((x) => ({
    ...x, body: x.body ? Array.from(x.body) : null,
  })), command);

export const toasts = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.desktop-toast')].map((t) => t.textContent));

export const waitToast = (page, text) =>
  page.waitForFunction((t) => [...document.querySelectorAll('.desktop-toast')].some((x) => x.textContent === t), text);

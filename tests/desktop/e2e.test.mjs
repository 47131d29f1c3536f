// The desktop program end to end, driven from outside as a person would: keys
// sent with xdotool, the GTK dialogs answered by typing a path, the window found
// by its title, files compared byte for byte.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import {
  BUILD, makeHome, sleep, startPrivateDisplay, startProgram, stopProgram, waitFor, windowsNamed, within,
} from './lib/desktop.mjs';

const DRAG_SOURCE = path.join(BUILD, 'tests', 'drag-source');
const PROBE = path.join(BUILD, 'bench', 'quillary_start_probe.so');
const NOTIFICATION_SERVER = path.join(BUILD, 'tests', 'notification-server');
// The drag source is built with the command channel; without it there is no bridge to test.
const ready = existsSync(DRAG_SOURCE) && existsSync(PROBE);

let screen;
before(async () => { if (ready) screen = await startPrivateDisplay(); });
after(() => screen?.close());

const x = (...args) => spawnSync('xdotool', args, {
  encoding: 'utf8', env: { ...process.env, DISPLAY: screen.display },
}).stdout.trim();

const windowNamed = (pattern, timeout) => waitFor(
  () => windowsNamed(pattern, screen.display)[0] || null,
  { what: `a window named ${pattern}`, timeout },
);
const titleBecomes = (win, want, timeout) =>
  waitFor(() => x('getwindowname', win) === want, { what: `the title "${want}"`, timeout });

async function pdf(file, label, pages = 1) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 0; i < pages; i++) doc.addPage([400, 300]).drawText(`${label} ${i + 1}`, { x: 40, y: 150, size: 24, font });
  writeFileSync(file, await doc.save());
  return readFileSync(file);
}

// Answers an open GTK file dialog with a typed path: the open dialog takes it in
// its location field (Ctrl+L), the save dialog in its name field. With `folder`, the
// open dialog is first taken there by typing it (which hides the location field).
async function answerDialog(title, file, { folder } = {}) {
  const dlg = await windowNamed(`^${title}$`);
  x('windowactivate', '--sync', dlg);
  await sleep(500);
  if (folder) {
    x('key', '--clearmodifiers', 'ctrl+l');
    await sleep(200);
    x('type', '--clearmodifiers', '--delay', '5', `${folder}/`);
    await sleep(300);
    x('key', '--clearmodifiers', 'Return');
    await sleep(500);
  }
  if (title !== 'Save As') x('key', '--clearmodifiers', 'ctrl+l');
  await sleep(200);
  x('key', '--clearmodifiers', 'ctrl+a');
  x('type', '--clearmodifiers', '--delay', '5', file);
  await sleep(300);
  x('key', '--clearmodifiers', 'Return');
  await waitFor(() => !windowsNamed(`^${title}$`, screen.display).length, { what: `the ${title} dialog to close` });
}

const position = (win) => /Position: (\d+,\d+)/.exec(x('getwindowgeometry', win))?.[1] ?? '';

// A window's place once a move has been carried out: where it was asked to go, or
// elsewhere (the window manager's frame) and no longer moving.
async function movedTo(win, before, target) {
  let last = null;
  return waitFor(() => {
    const now = position(win);
    const settled = now === target || (now !== before && now === last);
    last = now;
    return settled ? now : null;
  }, { what: `window ${win} to move`, step: 150 });
}

function keys(win, combo) {
  x('windowactivate', '--sync', win);
  x('key', '--clearmodifiers', combo);
}

async function withProgram(t, args, env, body, { cwd } = {}) {
  if (!ready) return t.skip('built without the command channel');
  const home = makeHome();
  try {
    const run = await startProgram(home, await args(home), { DISPLAY: screen.display, ...env },
      { cwd: cwd?.() });
    await body(run, home);
    assert.equal((await stopProgram(run)).code, 0);
  } finally {
    // The web view's helpers may still be writing caches for a moment.
    for (let i = 0; ; i++) {
      try {
        home.remove();
        break;
      } catch (e) {
        if (i >= 10) throw e;
        await sleep(300);
      }
    }
  }
}

test('start with a PDF, Save As of the viewed document, Open, a second launch, All Tools', (t) => {
  let first;
  let bytes;
  return withProgram(t, async (home) => {
      first = path.join(home.dir, 'Report one.pdf');
      bytes = await pdf(first, 'Report');
      return [first];
    }, {}, async (run, home) => {
      const win = await windowNamed('^\u2068Report one\\.pdf\u2069 — Quillary$');
      const geo = x('getwindowgeometry', win);
      assert.match(geo, /Geometry: 1280x8\d\d/);
      await sleep(1500);
      spawnSync('import', ['-window', 'root', path.join(BUILD, 'e2e-viewer.png')], { env: { ...process.env, DISPLAY: screen.display } });

      // Save As of the viewed document writes its bytes unchanged.
      const saved = path.join(home.dir, 'copy of report.pdf');
      keys(win, 'ctrl+shift+s');
      await answerDialog('Save As', saved);
      await waitFor(() => existsSync(saved), { what: 'the saved file' });
      assert.deepEqual(readFileSync(saved), bytes);

      // File, Open.
      const other = path.join(home.dir, 'second.pdf');
      await pdf(other, 'Second', 2);
      keys(win, 'ctrl+o');
      await answerDialog('Open PDF', other, { folder: home.dir });
      await titleBecomes(win, '\u2068second.pdf\u2069 — Quillary');

      // A second launch hands its PDF to this window and ends.
      const third = path.join(home.dir, 'third.pdf');
      await pdf(third, 'Third');
      const again = await startProgram(home, [third], { DISPLAY: screen.display });
      assert.equal((await within(again.exited, 15000, 'the second launch to end')).code, 0);
      await titleBecomes(win, '\u2068third.pdf\u2069 — Quillary');

      // All Tools closes the viewer.
      keys(win, 'ctrl+h');
      await titleBecomes(win, 'Quillary');
      assert.equal(run.proc.exitCode, null);

      // Neither dialog leaves an error in the user's log.
      for (const text of [run.stdout, readFileSync(path.join(home.logDir, 'quillary.log'), 'utf8')]) {
        assert.deepEqual(text.split('\n').filter((l) => l.includes('[ERROR]')), []);
      }
    });
});

test('a file in a folder whose name is not UTF-8 opens, reads and saves', (t) => {
  // A folder from an old archive, named in Latin-1, is the working directory: both
  // dialogs start there, so only plain names are typed.
  let folder;
  let link;
  let bytes;
  return withProgram(t, async (home) => {
    folder = Buffer.concat([Buffer.from(home.dir + '/caf'), Buffer.from([0xe9])]);
    mkdirSync(folder);
    link = path.join(home.dir, 'archive');
    symlinkSync(folder, link);
    bytes = await pdf(Buffer.concat([folder, Buffer.from('/report.pdf')]), 'Report');
    // Without recent files the open dialog starts in the working directory too.
    mkdirSync(path.join(home.config, 'gtk-3.0'), { recursive: true });
    writeFileSync(path.join(home.config, 'gtk-3.0', 'settings.ini'),
      '[Settings]\ngtk-recent-files-enabled=false\n');
    return [];
  }, {}, async (run) => {
    const win = await windowNamed('^Quillary$');
    keys(win, 'ctrl+o');
    await answerDialog('Open PDF', 'report.pdf');
    // The viewer shows it only once read_pdf has answered with its bytes.
    await titleBecomes(win, '\u2068report.pdf\u2069 — Quillary');

    keys(win, 'ctrl+shift+s');
    await answerDialog('Save As', 'saved.pdf');
    const saved = Buffer.concat([folder, Buffer.from('/saved.pdf')]);
    await waitFor(() => existsSync(saved), { what: 'the file saved in the Latin-1 folder' });
    assert.deepEqual(readFileSync(saved), bytes);
    assert.equal(run.proc.exitCode, null);
  }, { cwd: () => link });
});

// Goes to Merge the way the page itself routes, once loaded.
const TO_MERGE = `history.pushState(null, '', '/tools/merge');
  dispatchEvent(new PopStateEvent('popstate'));
  (function report() {
    const z = document.querySelector('#tool-content .dz');
    if (!z) return setTimeout(report, 50);
    const r = z.getBoundingClientRect();
    hostIpc.invoke('set_window_title', { title: 'zone ' + Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + r.height / 2) });
    (function listed() {
      const t = document.getElementById('tool-content').textContent;
      if (t.includes('dragged.pdf')) return hostIpc.invoke('set_window_title', { title: 'listed dragged.pdf' });
      setTimeout(listed, 50);
    })();
  })();`;

test('a PDF dragged from another program onto Merge is added to its list', (t) =>
  withProgram(t, async () => [], { LD_PRELOAD: PROBE, QUILLARY_PROBE_SCRIPT: TO_MERGE }, async (run, home) => {
    const win = await windowNamed('^zone ');
    const [, zx, zy] = x('getwindowname', win).split(' ').map(Number);
    const file = path.join(home.dir, 'dragged.pdf');
    await pdf(file, 'Dragged');
    const source = spawn(DRAG_SOURCE, [file], { env: { ...process.env, DISPLAY: screen.display } });
    try {
      const src = await windowNamed('^drag-source$');
      const start = position(win);
      x('windowmove', src, '0', '0');
      x('windowmove', win, '300', '150');
      // The moves are carried out in order: once the window has moved, so has the source.
      const [wx, wy] = (await movedTo(win, start, '300,150')).split(',').map(Number);
      const [sx, sy] = position(src).split(',').map(Number);
      const menuBar = 30;
      const tx = wx + zx;
      const ty = wy + zy + menuBar;
      const [px, py] = [sx + 58, sy + 10];
      x('mousemove', String(px), String(py), 'mousedown', '1');
      for (let i = 1; i <= 12; i++) {
        x('mousemove', String(px + ((tx - px) * i) / 12), String(py + ((ty - py) * i) / 12));
        await sleep(40);
      }
      await sleep(300);
      x('mouseup', '1');
      await titleBecomes(win, 'listed dragged.pdf');
      await sleep(1000);
      spawnSync('import', ['-window', 'root', path.join(BUILD, 'e2e-drop.png')], { env: { ...process.env, DISPLAY: screen.display } });
    } finally {
      source.kill();
    }
  }));

test('closing the window keeps its place and size for the next start', (t) =>
  withProgram(t, async () => [], {}, async (run, home) => {
    const win = await windowNamed('^Quillary$');
    x('windowsize', '--sync', win, '1000', '700');
    x('windowmove', '--sync', win, '120', '90');
    await sleep(600);
    // Place and size only: the next window may get another id.
    const placed = (id) => x('getwindowgeometry', id).split('\n').slice(1).join('\n');
    const before = placed(win);
    x('windowactivate', '--sync', win);
    x('key', '--clearmodifiers', 'alt+F4');
    assert.equal((await within(run.exited, 15000, 'the program to end on Alt+F4')).code, 0);
    const record = JSON.parse(readFileSync(home.geometryFile, 'utf8'));
    assert.equal(record.main.width, 1000);
    assert.equal(record.main.height, 700);
    const again = await startProgram(home, [], { DISPLAY: screen.display });
    const win2 = await windowNamed('^Quillary$');
    await sleep(600);
    assert.equal(placed(win2), before);
    assert.equal((await stopProgram(again)).code, 0);
  }));

// Reports, through the window title, where the next thing to click is, in page
// coordinates with the page's height, so the test can click it from outside.
// `setup` runs once in the page; `next` is the body of a function giving the
// title for now, with at(step, el, dx), visible(el), shown(el) and saved() in scope.
const walkScript = (setup, next) => `(function () {
  const at = (step, el, dx) => {
    const r = el.getBoundingClientRect();
    return 'at ' + step + ' ' + Math.round(r.x + (dx ?? r.width / 2)) + ' ' + Math.round(r.y + r.height / 2) + ' ' + innerHeight;
  };
  const visible = (el) => el && el.getBoundingClientRect().width > 0;
  // Scrolled into the window first when it lies outside.
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if (r.bottom > innerHeight || r.top < 0) el.scrollIntoView({ block: 'center' });
    return el;
  };
  const saved = () => [...document.querySelectorAll('.desktop-toast')].some((t) => t.textContent.startsWith('✅ Saved — '));
  ${setup}
  let said = '';
  let ticks = 0;
  setInterval(() => {
    const now = (function () { ${next} })();
    // Said again now and then: the bridge sets titles of its own.
    if (now && (now !== said || ++ticks % 10 === 0)) {
      said = now;
      hostIpc.invoke('set_window_title', { title: now });
    }
  }, 100);
})();`;

// Puts the pointer on the point a walk reports for `step`; resolves to the window.
async function pointAt(step) {
  const win = await windowNamed(`^at ${step} `);
  const [, , px, py, inner] = x('getwindowname', win).split(' ').map(Number);
  const [, , wh] = /Geometry: (\d+)x(\d+)/.exec(x('getwindowgeometry', win)).map(Number);
  await sleep(300);
  // Relative to the window itself; the page sits below the menu bar.
  x('mousemove', '--window', win, String(px), String(wh - inner + py));
  return win;
}

const WALK_TO_SPLIT = walkScript('', `
  const dd = document.querySelector('.dd');
  const item = document.querySelector('.dd.open [data-tool="split"]');
  const run = document.querySelector('#tool-content #sb');
  if (saved()) return 'saved | ' + document.title;
  if (location.pathname === '/tools/split' && run && !run.disabled) return at('run', run) + ' | ' + document.title;
  if (visible(item)) return at('split', item);
  if (dd && visible(dd.querySelector('.dd-btn')) && document.querySelector('canvas')) return at('edit', dd.querySelector('.dd-btn'));
  return '';`);

test('the viewer\'s Edit menu hands the document to Split, whose result is saved through Save As', (t) => {
  let doc;
  return withProgram(t, async (home) => {
    doc = path.join(home.dir, 'Three pages.pdf');
    await pdf(doc, 'Page', 3);
    return [doc];
  }, { LD_PRELOAD: PROBE, QUILLARY_PROBE_SCRIPT: WALK_TO_SPLIT }, async (run, home) => {
    const click = async (step) => {
      const win = await pointAt(step);
      x('click', '1');
      return win;
    };
    await click('edit');
    await click('split');
    const win = await click('run');
    assert.match(x('getwindowname', win), /\| \u2068Three pages\.pdf\u2069 — Quillary$/);

    // The desktop's notification server, played by a test program on the session bus.
    const server = process.env.DBUS_SESSION_BUS_ADDRESS && existsSync(NOTIFICATION_SERVER)
      ? spawn(NOTIFICATION_SERVER, [], { stdio: ['ignore', 'pipe', 'inherit'] })
      : null;
    let shown = '';
    server?.stdout.setEncoding('utf8').on('data', (d) => { shown += d; });
    const out = path.join(home.dir, 'pages 1 to 3.pdf');
    try {
      if (server) await waitFor(() => shown.includes('notification-server ready'), { what: 'the notification server' });
      await answerDialog('Save As', out);
      await windowNamed('^saved ');
      if (server) {
        await waitFor(() => shown.includes('notification '), { what: 'the notification' });
        const want = `|Quillary|Saved: ${out}`;
        assert.ok(shown.split('\n').some((l) => l.startsWith('notification ') && l.endsWith(want)), shown);
      }
    } finally {
      server?.kill();
    }
    await waitFor(() => existsSync(out), { what: 'the saved result' });
    const info = spawnSync('qpdf', ['--show-npages', out], { encoding: 'utf8' });
    assert.equal(info.stdout.trim(), '3', info.stderr);
    const text = spawnSync('pdftotext', [out, '-'], { encoding: 'utf8' }).stdout;
    assert.match(text, /Page 1[\s\S]*Page 2[\s\S]*Page 3/);
    // Written atomically: no temporary file is left beside it.
    assert.deepEqual(readdirSync(home.dir).filter((n) => n.endsWith('.quillary-tmp')), []);
    spawnSync('import', ['-window', 'root', path.join(BUILD, 'e2e-split.png')], { env: { ...process.env, DISPLAY: screen.display } });
  });
});

// The walk into the editor; the download the page asks for is watched for its name.
const WALK_TO_EDIT = walkScript(`
  let asked = '';
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    if (this.download) asked = this.download;
    return click.call(this);
  };`, `
  const dd = document.querySelector('.dd');
  const item = document.querySelector('.dd.open [data-tool="edit"]');
  const run = document.querySelector('#layer .run.hit');
  const save = document.getElementById('save');
  const count = document.getElementById('count');
  if (saved()) return 'saved ' + asked + ' | ' + document.title;
  if (document.activeElement && document.activeElement.classList.contains('editing')) return 'editing';
  if (save && !save.disabled && count.textContent) return at('save', shown(save)) + ' | ' + count.textContent;
  if (location.pathname === '/tools/edit' && run && !document.querySelector('.run.editing')) return at('run', shown(run), 12) + ' | ' + document.title;
  if (visible(item)) return at('tool', item);
  if (dd && visible(dd.querySelector('.dd-btn')) && document.querySelector('canvas')) return at('edit', dd.querySelector('.dd-btn'));
  return '';`);

test('the viewer\'s Edit menu hands the document to the editor; an edited run is saved through Save As as "edited-test.pdf"', (t) => {
  let doc;
  return withProgram(t, async (home) => {
    doc = path.join(home.dir, 'Letter.pdf');
    await pdf(doc, 'Dear reader');
    return [doc];
  }, { LD_PRELOAD: PROBE, QUILLARY_PROBE_SCRIPT: WALK_TO_EDIT }, async (run, home) => {
    await pointAt('edit');
    x('click', '1');
    await pointAt('tool');
    x('click', '1');
    const win = await pointAt('run');
    assert.match(x('getwindowname', win), /\| \u2068Letter\.pdf\u2069 — Quillary$/);
    x('click', '--repeat', '2', '--delay', '90', '1');
    await windowNamed('^editing$');
    x('type', '--clearmodifiers', '--delay', '20', 'Edited in the window');
    x('key', '--clearmodifiers', 'Return');
    const ready = await pointAt('save');
    assert.match(x('getwindowname', ready), /\| 1 change pending across the document$/);
    x('click', '1');
    const out = path.join(home.dir, 'edited.pdf');
    await answerDialog('Save As', out);
    const saved = await windowNamed('^saved ');
    assert.match(x('getwindowname', saved), /^saved edited-test\.pdf \| /);
    await waitFor(() => existsSync(out), { what: 'the saved file' });
    const text = spawnSync('pdftotext', [out, '-'], { encoding: 'utf8' }).stdout;
    assert.match(text, /Edited in the window/);
    assert.doesNotMatch(text, /Dear reader/);
    spawnSync('import', ['-window', 'root', path.join(BUILD, 'e2e-edit.png')], { env: { ...process.env, DISPLAY: screen.display } });
  });
});

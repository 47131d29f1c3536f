// Document bytes between the page and the host in the real window: read_pdf and
// save_bytes go through the web process extension, with the channel's checks; a
// program whose extension does not load still opens and saves over the channel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, copyFileSync, mkdirSync, openSync, readFileSync, writeFileSync, writeSync } from 'node:fs';
import path from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import {
  BUILD, PROGRAM, makeHome, startPrivateDisplay, startProgram, stopProgram, waitFor, windowsNamed, within,
} from './lib/desktop.mjs';

const PROBE = path.join(BUILD, 'bench', 'quillary_start_probe.so');

let screen;
before(async () => { screen = await startPrivateDisplay({ windowManager: false }); });
after(() => screen?.close());

const titleOf = (win) => spawnSync('xdotool', ['getwindowname', win], {
  encoding: 'utf8', env: { ...process.env, DISPLAY: screen.display },
}).stdout.trim();

// The page's own checks, reported in the window title as "transfer {json}".
const CHECKS = (file) => `(async () => {
  const report = (r) => hostIpc.invoke('set_window_title', { title: 'transfer ' + JSON.stringify(r) });
  const r = { native: typeof window.__quillaryTransfer };
  try {
    const path = ${JSON.stringify(file)};
    // The start-up file is permitted once the bridge's frontend_ready has run,
    // which may come after this script starts.
    let bytes;
    for (let tries = 0; ; tries++) {
      try {
        bytes = await hostIpc.invoke('read_pdf', { path });
        break;
      } catch (e) {
        if (tries > 300) throw e;
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    r.read = bytes instanceof ArrayBuffer ? bytes.byteLength : 'not an ArrayBuffer';
    // Changed right after the call: the save still writes what it was given.
    const copy = new Uint8Array(bytes);
    const saving = hostIpc.invoke('save_bytes', copy, { headers: { 'x-path': encodeURIComponent(path) } });
    copy.fill(65);
    r.saved = await saving;
    r.refused = await hostIpc.invoke('read_pdf', { path: path + '.other' }).catch((e) => String(e));
    r.saveRefused = await hostIpc
      .invoke('save_bytes', new Uint8Array(3), { headers: { 'x-path': encodeURIComponent(path + '.other') } })
      .catch((e) => String(e));
    // A NUL would end the path the file system sees: never a shorter, permitted one.
    const outcome = (p) => p.then((v) => 'answered ' + (v && v.byteLength !== undefined ? v.byteLength : v),
      (e) => String(e));
    r.nulRead = await outcome(hostIpc.invoke('read_pdf', { path: path + String.fromCharCode(0) + '.other' }));
    r.nulSave = await outcome(hostIpc.invoke('save_bytes', new Uint8Array(3),
      { headers: { 'x-path': encodeURIComponent(path) + String.fromCharCode(0) + '.other' } }));
    r.replaced = (() => { try { window.__quillaryTransfer = null; } catch {} return typeof window.__quillaryTransfer; })();
    const frame = document.createElement('iframe');
    frame.src = '/viewer.html';
    await new Promise((ok) => { frame.onload = ok; document.body.append(frame); });
    r.frame = typeof frame.contentWindow.__quillaryTransfer;
  } catch (e) {
    r.error = String(e);
  }
  // Again and again: the bridge retitles the window once the viewer shows the file.
  report(r);
  setInterval(() => report(r), 250);
})();`;

async function pdf(file) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  doc.addPage([400, 300]).drawText('Transferred', { x: 40, y: 150, size: 24, font });
  writeFileSync(file, await doc.save());
  return readFileSync(file);
}

async function checksOf(program, home, file) {
  const run = await startProgram(home, [file], {
    DISPLAY: screen.display, LD_PRELOAD: PROBE, QUILLARY_PROBE_SCRIPT: CHECKS(file),
  }, { program });
  // The title is read where it is found: it may change again at any moment.
  const title = await waitFor(() => {
    const win = windowsNamed('^transfer ', screen.display)[0];
    const now = win ? titleOf(win) : '';
    return now.startsWith('transfer ') ? now : null;
  }, { what: 'the page checks', timeout: 60000 });
  const result = JSON.parse(title.slice('transfer '.length));
  await stopProgram(run);
  return { result, run };
}

test('read_pdf and save_bytes through the extension keep every check', async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  const file = path.join(home.dir, 'doc.pdf');
  const original = await pdf(file);
  const { result } = await checksOf(PROGRAM, home, file);
  assert.deepEqual(result, {
    native: 'object',
    read: original.length,
    saved: null,
    refused: 'This path was not opened through the app.',
    saveRefused: 'This save path was not chosen through the dialog.',
    nulRead: 'This path was not opened through the app.',
    nulSave: 'bad x-path header',
    replaced: 'object',
    frame: 'undefined',
  });
  assert.deepEqual(readFileSync(file), original, 'the bytes of the call were saved');
});

// A one-page PDF of `size` bytes: NUL padding (white space to a PDF reader) before
// its cross-reference table, left as a hole in the file so it takes no disk.
async function paddedPdf(file, size) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  doc.addPage([400, 300]).drawText('Large first page', { x: 40, y: 150, size: 24, font });
  const small = Buffer.from(await doc.save({ useObjectStreams: false }));
  const xref = small.lastIndexOf('\nxref\n') + 1;
  const tailOf = (at) => Buffer.from(small.subarray(xref).toString('latin1')
    .replace(/startxref\s+\d+/, `startxref\n${at}`), 'latin1');
  const at = size - tailOf(0).length;
  const tail = tailOf(at - (String(at).length - 1));
  const fd = openSync(file, 'w');
  writeSync(fd, small, 0, xref, 0);
  writeSync(fd, tail, 0, tail.length, size - tail.length);
  closeSync(fd);
}

// Reports in the title once the viewer has drawn page 1 (dark pixels of its text).
const FIRST_PAGE = `(function look() {
  const cv = document.querySelector('#qlv-pages .pgwrap[data-p="1"] canvas');
  if (cv && cv.width > 1) {
    const px = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
    let dark = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 0 && px[i] < 100) dark++;
    if (dark > 50) {
      // Kept up: the bridge retitles the window when the viewer shows the file.
      const say = () => hostIpc.invoke('set_window_title', { title: 'first page drawn ' + cv.width });
      say();
      return setInterval(say, 250);
    }
  }
  setTimeout(look, 200);
})();`;

test('a 300 MB PDF given at start opens through the viewer and shows its first page', async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  const file = path.join(home.dir, 'large scan.pdf');
  const size = 315000000;  // over the 300 MiB warning line
  await paddedPdf(file, size);
  const run = await startProgram(home, [file], {
    DISPLAY: screen.display, LD_PRELOAD: PROBE, QUILLARY_PROBE_SCRIPT: FIRST_PAGE,
  });
  await waitFor(() => windowsNamed('^first page drawn ', screen.display)[0] || null,
    { what: 'the first page of the large PDF', timeout: 180000, step: 250 });
  spawnSync('import', ['-window', 'root', path.join(BUILD, 'transfer-large.png')],
    { env: { ...process.env, DISPLAY: screen.display } });
  assert.match(run.stdout, new RegExp(`\\[WARN\\] opening very large PDF \\(${size} bytes\\)`));
  assert.doesNotMatch(run.stdout, /did not load/);
  assert.equal((await stopProgram(run)).code, 0);
});

test('without a loadable extension the commands go over the channel, with a warning', async (t) => {
  const home = makeHome();
  t.after(() => home.remove());
  // A copy of the program whose extension folder holds a module that cannot load.
  const bin = installedCopy(home, ['libquillary-gtk.so']);
  mkdirSync(path.join(bin, 'webext'));
  writeFileSync(path.join(bin, 'webext', 'libquillary-webext.so'), 'not a module');
  const file = path.join(home.dir, 'doc.pdf');
  const original = await pdf(file);
  const { result, run } = await checksOf(path.join(bin, 'quillary'), home, file);
  assert.equal(result.native, 'undefined');
  assert.equal(result.read, original.length);
  assert.equal(result.saved, null);
  assert.equal(result.refused, 'This path was not opened through the app.');
  assert.equal(result.nulRead, 'This path was not opened through the app.');
  assert.doesNotMatch(result.nulSave, /^answered/);  // the engine refuses such a header
  assert.deepEqual(readFileSync(file), original);
  assert.match(run.stdout, /\[WARN\] the document transfer module did not load/);
});

// A copy of the program in a folder of its own, with the listed files of the build
// folder beside it.
function installedCopy(home, besides) {
  const bin = path.join(home.dir, 'bin');
  mkdirSync(bin, { recursive: true });
  for (const file of ['quillary', ...besides]) copyFileSync(path.join(BUILD, file), path.join(bin, file));
  spawnSync('chmod', ['+x', path.join(bin, 'quillary')]);
  return bin;
}

for (const { without, besides, text } of [
  { without: 'its extension', besides: ['libquillary-gtk.so'],
    text: /Quillary cannot start: its document transfer module is missing \(looked for .*webext\/libquillary-webext\.so/ },
  { without: 'its desktop module', besides: ['webext/libquillary-webext.so'],
    text: /Quillary cannot start: its desktop module is missing \(looked for .*\/bin\/libquillary-gtk\.so, .*\/lib\/quillary\/libquillary-gtk\.so\)/ },
]) {
  test(`a program installed without ${without} stops with a clear text`, async (t) => {
    const home = makeHome();
    t.after(() => home.remove());
    mkdirSync(path.join(home.dir, 'bin', 'webext'), { recursive: true });
    const bin = installedCopy(home, besides);
    const run = await startProgram(home, [], { DISPLAY: screen.display }, { program: path.join(bin, 'quillary') });
    const { code } = await within(run.exited, 20000, 'the program to stop');
    assert.equal(code, 101);
    assert.match(run.stderr, text);
  });
}

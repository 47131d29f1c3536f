// Word to PDF in the real window, where new windows are refused: the page prints
// the document itself. The GTK print dialog is answered with "Print to File",
// and the file it writes must hold the document and nothing of the page around it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { makeOfficeFixtures, REPORT_TEXT } from '../fixtures/make-fixtures.mjs';
import { tmpdir } from 'node:os';
import {
  BUILD, makeHome, sleep, startPrivateDisplay, startProgram, stopProgram, waitFor, windowsNamed,
} from './lib/desktop.mjs';

const PROBE = path.join(BUILD, 'bench', 'quillary_start_probe.so');
const skip = existsSync(PROBE) ? false : 'probe not built';

let screen;
let report;
before(async () => {
  if (skip) return;
  screen = await startPrivateDisplay({ windowManager: false });
  report = (await makeOfficeFixtures(path.join(tmpdir(), 'quillary-fixtures'))).report;
});
after(() => screen?.close());

const x = (...args) => spawnSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: screen.display } });
const windowNamed = (pattern) =>
  waitFor(() => windowsNamed(pattern, screen.display)[0] || null, { what: `a window named ${pattern}`, timeout: 60000 });

// Opens Word to PDF, drops the document on it as a user's drop, and presses the
// print button once the preview shows; the window title tells the test how far it got.
const script = (docx) => `(function () {
  const say = (t) => hostIpc.invoke('set_window_title', { title: t });
  history.pushState(null, '', '/tools/word2pdf');
  dispatchEvent(new PopStateEvent('popstate'));
  (function zone() {
    const dz = document.querySelector('#tool-content .dz');
    if (!dz) return setTimeout(zone, 50);
    const bytes = Uint8Array.from(atob('${docx}'), (c) => c.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'Letter.docx'));
    dz.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    (function shown() {
      if (getComputedStyle(document.getElementById('main')).display !== 'block') return setTimeout(shown, 50);
      say('printing').then(() => {
        document.getElementById('print').click();
        (function cleared() {
          if (document.getElementById('w2p-print')) return setTimeout(cleared, 50);
          say('printed ' + document.title);
        })();
      });
    })();
  })();
})();`;

function findFile(dir, name) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isFile() && entry.name === name) return p;
    if (entry.isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    }
  }
  return null;
}

test('the document prints from the window itself, pictures and all, without the page around it', { skip, timeout: 180000 }, async () => {
  const home = makeHome();
  try {
    const run = await startProgram(home, [], {
      DISPLAY: screen.display,
      LD_PRELOAD: PROBE,
      QUILLARY_PROBE_SCRIPT: script(readFileSync(report).toString('base64')),
    }, { cwd: home.dir });
    await windowNamed('^printing$');
    const dialog = await windowNamed('^Print$');
    x('windowfocus', '--sync', dialog);
    await sleep(300);
    // The first printer of the list is "Print to File"; Return prints.
    x('key', '--clearmodifiers', 'Down');
    await sleep(300);
    x('key', '--clearmodifiers', 'Return');
    await windowNamed('^printed ');
    const file = await waitFor(() => {
      const f = findFile(home.dir, 'output.pdf');
      // Complete once pdfinfo can read it.
      if (!f) return null;
      const size = statSync(f).size;
      return size > 0 && execFileSync('pdfinfo', [f], { encoding: 'utf8' }).includes('Pages:') ? f : null;
    }, { what: 'the printed file', timeout: 30000 });
    const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
    for (const t of [REPORT_TEXT.heading, ...REPORT_TEXT.cells, 'Details follow here.']) assert.ok(text.includes(t), t);
    for (const t of ['Quillary', 'All tools', 'Word to PDF', 'Upload different file']) assert.ok(!text.includes(t), `no "${t}"`);
    const images = execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' }).trim().split('\n').slice(2);
    assert.equal(images.length, 1, 'the picture is printed');
    // The page took its own title back after the print.
    assert.deepEqual(windowsNamed('^printed ', screen.display).length, 1);
    assert.equal(x('getwindowname', windowsNamed('^printed ', screen.display)[0]).stdout.trim(), 'printed Word to PDF Online — Quillary');
    assert.equal((await stopProgram(run)).code, 0);
  } finally {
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
});

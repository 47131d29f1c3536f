// Files dragged from another program onto the window reach the page as the
// event "files-dropped": their records and the drop point in page coordinates.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  BUILD, makeHome, sleep, startPrivateDisplay, startProgram, stopOwnDisplay, stopProgram, waitFor, windowsNamed,
} from './lib/desktop.mjs';

after(stopOwnDisplay);

const PROBE = path.join(BUILD, 'bench', 'quillary_start_probe.so');
const DRAG_SOURCE = path.join(BUILD, 'tests', 'drag-source');
const LISTENER = `
  hostIpc.listen('files-dropped', (e) => hostIpc.invoke('set_window_title',
    { title: 'files-dropped ' + JSON.stringify(e.payload) }));
  hostIpc.invoke('set_window_title', { title: 'listening' });
`;

function x(display, ...args) {
  return spawnSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display } })
    .stdout.trim();
}

test('a file drop sends the dropped files and the drop point to the page', { timeout: 90000 }, async (t) => {
  if (!existsSync(PROBE) || !existsSync(DRAG_SOURCE)) return t.skip('helpers not built');
  const home = makeHome();
  let source;
  // The pointer on a display of its own: no other test's window lies in the way.
  const screen = await startPrivateDisplay({ windowManager: false });
  const { display } = screen;
  try {
    const run = await startProgram(home, [], {
      DISPLAY: display, LD_PRELOAD: PROBE, QUILLARY_PROBE_SHOW: '1', QUILLARY_PROBE_SCRIPT: LISTENER,
    });
    const win = await waitFor(() => windowsNamed('^listening$', display)[0],
      { what: 'the page to listen', timeout: 45000 });
    const pdf = path.join(home.dir, 'dropped.pdf');
    writeFileSync(pdf, '%PDF-1.7\n');
    const folder = path.join(home.dir, 'a folder');
    mkdirSync(folder);
    source = spawn(DRAG_SOURCE, [pdf, folder], { env: { ...process.env, DISPLAY: display } });
    await waitFor(() => windowsNamed('^drag-source$', display)[0],
      { what: 'the drag source' });
    x(display, 'windowmove', win, '400', '200');
    await sleep(500);
    // Press in the source, move in steps over the window, let go at (600, 450).
    x(display, 'mousemove', '80', '60', 'mousedown', '1');
    for (let i = 1; i <= 10; i++) {
      x(display, 'mousemove', String(80 + i * 52), String(60 + i * 39));
      await sleep(40);
    }
    x(display, 'mousemove', '600', '450');
    await sleep(300);
    x(display, 'mouseup', '1');

    const text = await waitFor(() => {
      const name = x(display, 'getwindowname', win);
      return name.startsWith('files-dropped ') ? name : null;
    }, { what: 'the drop event' });
    const payload = JSON.parse(text.slice('files-dropped '.length));
    // The folder is left out; the point is relative to the page, below the menu bar.
    assert.deepEqual(payload.files, [{ path: pdf, name: 'dropped.pdf', size: 9 }]);
    assert.equal(payload.x, 200);
    assert.ok(payload.y > 200 && payload.y < 250, `y ${payload.y}`);
    assert.equal((await stopProgram(run)).code, 0);
  } finally {
    if (source) source.kill();
    await screen.close();
    home.remove();
  }
});

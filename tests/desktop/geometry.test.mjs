// Window geometry in the real program: centred on a first start, restored from the
// file, written on exit. The window appears when the page asks for it; the preloaded
// probe reports the page's first load.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import {
  BUILD, makeHome, startPrivateDisplay, sleep, startProgram, stopOwnDisplay, stopProgram, waitFor, windowsNamed,
} from './lib/desktop.mjs';

after(stopOwnDisplay);

const probe = path.join(BUILD, 'bench', 'quillary_start_probe.so');
const skip = existsSync(probe) ? false : 'probe not built';

function record(fields) {
  return {
    width: 1280, height: 800, x: 0, y: 0, prev_x: 0, prev_y: 0,
    maximized: false, visible: true, decorated: true, fullscreen: false, ...fields,
  };
}

// Other test files' windows share the runner's display, so without a display of the
// caller's this run gets a bare one of its own.
async function runShown(home, extraEnv = {}) {
  const own = extraEnv.DISPLAY ? null : await startPrivateDisplay({ windowManager: false });
  const display = extraEnv.DISPLAY || own.display;
  try {
    const run = await startProgram(home, [], { LD_PRELOAD: probe, ...extraEnv, DISPLAY: display });
    await waitFor(() => run.stderr.includes('start-probe load-finished'), { what: 'the first load' });
    await waitFor(() => windowsNamed('^Quillary$', display).length,
      { what: 'the window on screen', step: 100 });
    await sleep(500);  // let its first configure events arrive
    const { code } = await stopProgram(run);
    assert.equal(code, 0, run.stderr);
    return JSON.parse(readFileSync(home.geometryFile, 'utf8'));
  } finally {
    await own?.close();
  }
}

function saveRecord(home, rec) {
  mkdirSync(path.dirname(home.geometryFile), { recursive: true });
  writeFileSync(home.geometryFile, JSON.stringify({ main: rec }, null, 2));
}

test('first start is centred at 1280 by 800 and leaves one record in the exact format', { skip }, async () => {
  const home = makeHome();
  try {
    const saved = await runShown(home);
    assert.deepEqual(Object.keys(saved), ['main']);
    assert.deepEqual(Object.keys(saved.main),
      ['width', 'height', 'x', 'y', 'prev_x', 'prev_y', 'maximized', 'visible', 'decorated', 'fullscreen']);
    assert.equal(saved.main.width, 1280);
    assert.equal(saved.main.height, 800);
    // The test display is 1920 by 1080.
    assert.equal(saved.main.x, 320);
    assert.equal(saved.main.y, 140);
    assert.equal(saved.main.visible, true);
    assert.equal(readFileSync(home.geometryFile, 'utf8'), JSON.stringify(saved, null, 2));
  } finally {
    home.remove();
  }
});

test('a saved place and size are restored', { skip }, async () => {
  const home = makeHome();
  try {
    saveRecord(home, record({ width: 1000, height: 700, x: 100, y: 50, prev_x: 90, prev_y: 40 }));
    const saved = await runShown(home);
    assert.equal(saved.main.width, 1000);
    assert.equal(saved.main.height, 700);
    assert.equal(saved.main.x, 100);
    assert.equal(saved.main.y, 50);
  } finally {
    home.remove();
  }
});

test('a rectangle on no monitor keeps the size but stays centred', { skip }, async () => {
  const home = makeHome();
  try {
    saveRecord(home, record({ width: 1000, height: 700, x: 5000, y: 4000 }));
    const saved = await runShown(home);
    assert.equal(saved.main.width, 1000);
    assert.equal(saved.main.height, 700);
    assert.equal(saved.main.x, (1920 - 1000) / 2);
    assert.equal(saved.main.y, (1080 - 700) / 2);
  } finally {
    home.remove();
  }
});

const haveWm = spawnSync('which', ['openbox']).status === 0;

test('a maximized record is placed at prev_x/prev_y, maximized, and saved so again',
  { skip: skip || (!haveWm && 'openbox missing') }, async () => {
    const home = makeHome();
    const screen = await startPrivateDisplay();
    try {
      saveRecord(home, record({ width: 1000, height: 700, x: 0, y: 0, prev_x: 200, prev_y: 120,
        maximized: true }));
      const saved = await runShown(home, { DISPLAY: screen.display });
      assert.equal(saved.main.maximized, true);
      // The size it returns to, and the place it came from, are kept.
      assert.equal(saved.main.width, 1000);
      assert.equal(saved.main.height, 700);
      assert.equal(saved.main.prev_x, 200);
      assert.equal(saved.main.prev_y, 120);
    } finally {
      await screen.close();
      home.remove();
    }
  });

test('a record saved as hidden does not show the window', { skip }, async () => {
  const home = makeHome();
  // Other test files' windows share the runner's display.
  const screen = await startPrivateDisplay({ windowManager: false });
  try {
    saveRecord(home, record({ visible: false, x: 100, y: 50 }));
    // Only the page's request shows the window; the probe holds that request back.
    const run = await startProgram(home, [],
      { DISPLAY: screen.display, LD_PRELOAD: probe, QUILLARY_PROBE_HOLD_READY: '1' });
    await waitFor(() => run.stderr.includes('start-probe ready-held'), { what: 'the page to ask' });
    await sleep(1500);
    assert.deepEqual(windowsNamed('^Quillary$', screen.display), [], 'no visible Quillary window');
    const { code } = await stopProgram(run);
    assert.equal(code, 0, run.stderr);
    // "visible" is written as true whatever was read: it is never restored.
    assert.equal(JSON.parse(readFileSync(home.geometryFile, 'utf8')).main.visible, true);
  } finally {
    await screen.close();
    home.remove();
  }
});

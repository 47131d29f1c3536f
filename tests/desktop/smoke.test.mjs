// The real program starts, writes its log files in the per-user folder, shows its
// window once the page asks, and exits cleanly when asked to close.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  BUILD, LOG_LINE, isBlank, makeHome, startPrivateDisplay, startProgram, stopOwnDisplay, stopProgram, waitFor, windowPixels, windowsNamed, within,
} from './lib/desktop.mjs';

after(stopOwnDisplay);

const CAP = 5000000;

// Other test files' windows share the runner's display, so each test that looks for
// the window has a display of its own.
// Polled often: the first look at it must come as soon as it shows.
async function waitWindow(display) {
  return waitFor(() => windowsNamed('^Quillary$', display)[0],
    { what: 'the window on screen', step: 5 });
}

function assertLogLines(text, where) {
  const lines = text.split('\n');
  assert.equal(lines.pop(), '', `${where} ends with a line feed`);
  for (const line of lines) assert.match(line, LOG_LINE, `${where}: ${JSON.stringify(line)}`);
  return lines;
}

test('starts, keeps its logs in the format, and exits 0 on a close', async () => {
  const home = makeHome();
  const screen = await startPrivateDisplay({ windowManager: false });
  try {
    // A file at the cap is begun afresh at start; a small one keeps its lines.
    mkdirSync(home.logDir, { recursive: true });
    const big = path.join(home.logDir, 'Quillary.log');
    const small = path.join(home.logDir, 'quillary.log');
    writeFileSync(big, 'x'.repeat(CAP));
    const earlier = '[2024-01-01][00:00:00][quillary][INFO] earlier run\n';
    writeFileSync(small, earlier);

    const run = await startProgram(home, [], { DISPLAY: screen.display });
    await waitFor(() => statSync(big).size < CAP, { what: 'the over-size log to be replaced' });
    // The page asks for the window once it has loaded, and it appears with the page drawn.
    const win = await waitWindow(screen.display);
    const first = windowPixels(win, screen.display);
    assert.ok(first && !isBlank(first), 'the first screenshot of the window shows the page');
    assert.equal(run.proc.exitCode, null, `still running; stderr: ${run.stderr}`);

    const { code, signal } = await stopProgram(run);
    assert.equal(signal, null);
    assert.equal(code, 0, run.stderr);

    for (const file of [big, small]) assertLogLines(readFileSync(file, 'utf8'), path.basename(file));
    assert.ok(readFileSync(small, 'utf8').startsWith(earlier));
    assertLogLines(run.stdout, 'stdout');
    // It was on screen, so its place is remembered.
    assert.equal(JSON.parse(readFileSync(home.geometryFile, 'utf8')).main.visible, true);
  } finally {
    await screen.close();
    home.remove();
  }
});

test('the toolkit\'s own messages from Info up reach the log with their domain', async (t) => {
  const probe = path.join(BUILD, 'bench', 'quillary_start_probe.so');
  if (!existsSync(probe)) return t.skip('probe not built');
  const home = makeHome();
  try {
    const run = await startProgram(home, [], { LD_PRELOAD: probe, QUILLARY_PROBE_LOG: '1' });
    await waitFor(() => run.stderr.includes('start-probe logged'), { what: 'the probe' });
    const { code } = await stopProgram(run);
    assert.equal(code, 0, run.stderr);
    for (const text of [readFileSync(path.join(home.logDir, 'Quillary.log'), 'utf8'),
      readFileSync(path.join(home.logDir, 'quillary.log'), 'utf8'), run.stdout]) {
      const lines = assertLogLines(text, 'log').filter((l) => l.includes('probe'));
      assert.deepEqual(lines.map((l) => l.replace(/^\[[^\]]+\]\[[^\]]+\]/, '')), [
        '[ProbeDomain][WARN] probe warning 1',
        '[ProbeDomain][INFO] probe message',
        '[ProbeDomain][INFO] probe info',
        '[glib][ERROR] probe critical',
      ]);
    }
  } finally {
    home.remove();
  }
});

test('the footer shows the support address in the window', async (t) => {
  const probe = path.join(BUILD, 'bench', 'quillary_start_probe.so');
  if (!existsSync(probe)) return t.skip('probe not built');
  const home = makeHome();
  const screen = await startPrivateDisplay({ windowManager: false });
  try {
    // The page fills the address in at start; the probe reports the footer's line.
    const script = `(function watch() {
      const a = document.querySelector('a.support-mail');
      if (!a || !a.textContent) return setTimeout(watch, 50);
      hostIpc.invoke('set_window_title', { title: 'footer ' + a.closest('p').textContent + ' ' + a.getAttribute('href') });
    })();`;
    const run = await startProgram(home, [], { DISPLAY: screen.display, LD_PRELOAD: probe, QUILLARY_PROBE_SCRIPT: script });
    const win = await waitFor(() => windowsNamed('^footer ', screen.display)[0], { what: 'the footer', timeout: 30000 });
    const title = spawnSync('xdotool', ['getwindowname', win],
      { encoding: 'utf8', env: { ...process.env, DISPLAY: screen.display } }).stdout.trim();
    assert.equal(title, 'footer Questions or feedback? Write to support@korvane.com. mailto:support@korvane.com');
    assert.equal((await stopProgram(run)).code, 0, run.stderr);
  } finally {
    await screen.close();
    home.remove();
  }
});

test('a broken geometry file is ignored and replaced by a sound record on exit', async () => {
  const home = makeHome();
  const screen = await startPrivateDisplay({ windowManager: false });
  try {
    mkdirSync(path.dirname(home.geometryFile), { recursive: true });
    writeFileSync(home.geometryFile, '{"main": {"width": ');
    const run = await startProgram(home, [], { DISPLAY: screen.display });
    await waitWindow(screen.display);
    assert.equal(run.proc.exitCode, null, run.stderr);
    const { code } = await stopProgram(run);
    assert.equal(code, 0, run.stderr);
    const saved = JSON.parse(readFileSync(home.geometryFile, 'utf8')).main;
    assert.equal(saved.width, 1280);
    assert.equal(saved.height, 800);
  } finally {
    await screen.close();
    home.remove();
  }
});

test('a log folder that cannot be made stops the start with the error text', async () => {
  const home = makeHome();
  try {
    mkdirSync(home.data, { recursive: true });
    writeFileSync(path.join(home.data, 'com.korvane.quillary'), 'not a folder');
    const run = await startProgram(home);
    const { code } = await within(run.exited, 15000, 'the program to stop');
    assert.equal(code, 101);
    assert.match(run.stderr, /^error while running Quillary: .*com\.korvane\.quillary.*\(os error \d+\)$/m);
  } finally {
    home.remove();
  }
});

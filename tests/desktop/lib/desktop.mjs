// Starting the real program for desktop tests: its own XDG folders in a temporary
// directory, under the display the runner provides (or an Xvfb of its own).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const BUILD = process.env.QUILLARY_BUILD || path.join(ROOT, 'build');
export const PROGRAM = path.join(BUILD, 'quillary');

// One log line: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message".
export const LOG_LINE = /^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]\n]+\]\[(ERROR|WARN|INFO)\] .*$/;

function killGroup(run) {
  try { process.kill(-run.proc.pid, 'SIGKILL'); } catch { /* already gone */ }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Ids of the windows on `display` whose title matches `pattern` and that a user can
// see: mapped, and at least partly on the screen (a window may be mapped outside it).
export function windowsNamed(pattern, display) {
  const env = { ...process.env, DISPLAY: display };
  const ids = spawnSync('xdotool', ['search', '--onlyvisible', '--name', pattern],
    { encoding: 'utf8', env }).stdout.split('\n').filter(Boolean);
  if (!ids.length) return ids;
  const root = windowBox('-root', env);
  return ids.filter((id) => {
    const box = windowBox(['-id', id], env);
    return box && root && box.x < root.width && box.y < root.height && box.x + box.width > 0 && box.y + box.height > 0;
  });
}

function windowBox(which, env) {
  const out = spawnSync('xwininfo', [which].flat(), { encoding: 'utf8', env }).stdout;
  const n = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)?.[1]);
  const box = { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
  return Object.values(box).every(Number.isFinite) ? box : null;
}

// A loaded machine may take many seconds to start a web view: the wait is long,
// and it ends as soon as the condition holds.
export async function waitFor(test, { timeout = 60000, step = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(step);
  }
}

// A promise that must settle in time: a test that waits on a program's exit
// fails with a reason instead of hanging.
export function within(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

// Resolves to a display name: the runner's, or an Xvfb started here.
let ownXvfb = null;
export async function ensureDisplay() {
  if (process.env.DISPLAY) return process.env.DISPLAY;
  if (!ownXvfb) {
    ownXvfb = new Promise((resolve, reject) => {
      const proc = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
        { stdio: ['ignore', 'pipe', 'ignore'] });
      let out = '';
      proc.stdout.setEncoding('utf8');
      proc.stdout.on('data', (d) => {
        out += d;
        const m = /^(\d+)\n/.exec(out);
        if (m) resolve({ proc, display: `:${m[1]}` });
      });
      proc.once('error', reject);
      process.once('exit', () => proc.kill());
    });
  }
  const { display } = await ownXvfb;
  return display;
}

// A display of its own with a window manager, for tests that need one (maximizing);
// resolves to { display, close }.
// Pass { windowManager: false } for a bare display whose focus and pointer no other
// test shares.
export async function startPrivateDisplay({ windowManager = true } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let said = '';
  xvfb.stdout.setEncoding('utf8');
  xvfb.stderr.setEncoding('utf8');
  xvfb.stderr.on('data', (d) => { said += d; });
  const exited = new Promise((resolve) => xvfb.once('exit', resolve));
  const failed = (what) => new Error(`${what}; Xvfb printed:\n${said.slice(-2000)}`);
  const display = await within(new Promise((resolve, reject) => {
    xvfb.stdout.on('data', (d) => {
      out += d;
      const m = /^(\d+)\n/.exec(out);
      if (m) resolve(`:${m[1]}`);
    });
    xvfb.once('error', reject);
    exited.then(() => reject(failed('Xvfb ended before it told its display')));
  }), 30000, 'Xvfb to tell its display');
  // Handed out only once a client can open it: a program that cannot stops at once.
  await waitFor(() => {
    if (xvfb.exitCode !== null) throw failed(`Xvfb on ${display} ended`);
    return spawnSync('xdotool', ['getdisplaygeometry'], { stdio: 'ignore', env: { ...process.env, DISPLAY: display } }).status === 0;
  }, { what: `the display ${display} to take clients`, timeout: 30000 });
  const wm = windowManager
    ? spawn('openbox', [], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' })
    : null;
  if (wm) await sleep(500);
  return {
    display,
    // What Xvfb printed, for a failure's message.
    said: () => said,
    // Settles once the server has gone.
    close: () => {
      if (wm) wm.kill();
      xvfb.kill();
      return exited;
    },
  };
}

export function stopOwnDisplay() {
  if (ownXvfb) ownXvfb.then(({ proc }) => proc.kill());
  ownXvfb = null;
}

// A temporary home for one run: XDG data, config and cache folders.
export function makeHome() {
  const dir = mkdtempSync(path.join(tmpdir(), 'quillary-desktop-'));
  // The runtime folder holds the single-instance lock: each home is its own user session.
  const runtime = path.join(dir, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const runs = [];
  return {
    dir,
    runtime,
    runs,
    data: path.join(dir, 'data'),
    config: path.join(dir, 'config'),
    cache: path.join(dir, 'cache'),
    logDir: path.join(dir, 'data', 'com.korvane.quillary', 'logs'),
    geometryFile: path.join(dir, 'config', 'com.korvane.quillary', '.window-state.json'),
    // Ends the home's runs first: a failed test must not leave the program up, or the
    // test file would wait on its pipes for ever. The web view's helper processes may
    // still be writing their caches for a moment after the program has exited.
    remove: () => {
      for (const run of runs) if (!run.ended) killGroup(run);
      rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

// Starts build/quillary; resolves at once with the process and its collected output.
// `program` runs another copy of it (a test of how it is installed); `cwd` is
// its working folder (where a print to file lands).
export async function startProgram(home, args = [], extraEnv = {}, { program = PROGRAM, cwd } = {}) {
  if (!existsSync(program)) throw new Error(`${program} is not built`);
  // `DISPLAY: undefined` starts it with no display at all.
  const display = 'DISPLAY' in extraEnv ? extraEnv.DISPLAY : await ensureDisplay();
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home.dir,
    XDG_DATA_HOME: home.data,
    XDG_CONFIG_HOME: home.config,
    XDG_CACHE_HOME: home.cache,
    XDG_RUNTIME_DIR: home.runtime,
    NO_AT_BRIDGE: '1',
    ...extraEnv,
  };
  // Its own process group, so the web view's helper processes can be awaited too.
  if (cwd) delete env.PWD;  // the folder is then taken from the system, as it really is named
  const proc = spawn(program, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  // `ended` once the program and all its helpers have gone.
  const run = { proc, stdout: '', stderr: '', ended: false };
  home.runs?.push(run);
  proc.stdout.setEncoding('utf8');
  proc.stderr.setEncoding('utf8');
  proc.stdout.on('data', (d) => { run.stdout += d; });
  proc.stderr.on('data', (d) => { run.stderr += d; });
  // Settles once the program and every helper process of its group have gone,
  // so nothing writes into the temporary home while it is removed.
  run.exited = new Promise((resolve) => {
    proc.once('exit', (code, signal) => {
      groupGone(proc.pid).then(() => {
        run.ended = true;
        resolve({ code, signal });
      });
    });
  });
  return run;
}

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

async function groupGone(pgid, grace = 5000) {
  const end = Date.now() + grace;
  while (groupAlive(pgid) && Date.now() < end) await sleep(50);
  if (groupAlive(pgid)) {
    try { process.kill(-pgid, 'SIGKILL'); } catch { /* already gone */ }
    while (groupAlive(pgid)) await sleep(20);
  }
}

// Ends a run with SIGTERM; resolves to its exit.
export async function stopProgram(run, timeout = 10000) {
  if (run.proc.exitCode === null && run.proc.signalCode === null) run.proc.kill('SIGTERM');
  const timer = setTimeout(() => run.proc.kill('SIGKILL'), timeout);
  const result = await run.exited;
  clearTimeout(timer);
  return result;
}

// A screenshot of window `id` below its top tenth (the menu bar) as raw RGB bytes,
// or null when it cannot be taken (the window is not mapped yet).
export function windowPixels(id, display) {
  const r = spawnSync('import', ['-window', id, '-depth', '8', 'ppm:-'],
    { env: { ...process.env, DISPLAY: display }, maxBuffer: 64 << 20 });
  if (r.status !== 0) return null;
  const head = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(r.stdout.subarray(0, 40).toString('latin1'));
  if (!head) return null;
  const [, w, h] = head.map(Number);
  const body = r.stdout.subarray(head[0].length);
  return body.subarray(Math.ceil(h / 10) * w * 3);
}

// Whether a picture shows next to nothing: at most `share` of its pixels differ from
// its commonest colour (an empty web view is one flat colour; the home grid is not).
export function isBlank(rgb, share = 0.005) {
  const counts = new Map();
  let n = 0;
  for (let i = 0; i + 2 < rgb.length; i += 3 * 7) {
    const c = (rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2];
    counts.set(c, (counts.get(c) || 0) + 1);
    n++;
  }
  if (!n) return true;
  const commonest = Math.max(...counts.values());
  return n - commonest <= n * share;
}

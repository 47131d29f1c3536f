// One running instance per user: a later launch hands its PDF to the running
// window and ends at once; menu choices reach the page; while the About box
// holds the window thread, a later launch waits its turn.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
  BUILD, makeHome, sleep, startPrivateDisplay, startProgram, stopOwnDisplay, stopProgram, waitFor, windowsNamed, within,
} from './lib/desktop.mjs';

after(stopOwnDisplay);

const PROBE = path.join(BUILD, 'bench', 'quillary_start_probe.so');

// Runs in the page once it has loaded, as the page's own bridge would: every host
// event it hears becomes the window title, which the test reads from outside.
const LISTENER = `
  // The page's bridge answers these events too (dialogs, titles); these tests are
  // about the channel alone, so every command but this listener's own is answered
  // here with null.
  const realFetch = window.fetch;
  let own = false;
  window.fetch = (url, init) => (own ? realFetch(url, init)
    : Promise.resolve(new Response('null', { headers: { 'Content-Type': 'application/json' } })));
  const report = (title) => { own = true; hostIpc.invoke('set_window_title', { title }); own = false; };
  for (const name of ['open-file', 'menu', 'files-dropped']) {
    hostIpc.listen(name, (e) => report(name + ' ' + JSON.stringify(e.payload)));
  }
  report('listening');
`;

function title(id, display) {
  return spawnSync('xdotool', ['getwindowname', id],
    { encoding: 'utf8', env: { ...process.env, DISPLAY: display } }).stdout.trim();
}

function xdotool(display, ...args) {
  spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display } });
}

// The running instance, shown and listening; resolves to { run, display, win }.
async function startListening(home, { display, said }) {
  const run = await startProgram(home, [], {
    DISPLAY: display, LD_PRELOAD: PROBE, QUILLARY_PROBE_SHOW: '1', QUILLARY_PROBE_SCRIPT: LISTENER,
  });
  // A failure says what the program and the display printed.
  const [win] = await waitFor(() => {
    if (run.proc.exitCode !== null) throw new Error(`the program ended (${run.proc.exitCode})`);
    const found = windowsNamed('^listening$', display);
    return found.length ? found : null;
  }, { what: 'the page to listen' }).catch((e) => {
    throw new Error(`${e.message}; the program printed:\n${run.stderr.slice(-4000)}\nXvfb printed:\n${said().slice(-2000)}`);
  });
  return { run, display, win };
}

// Runs `body` with the running instance shown, focused and listening, then closes it.
// A bare display of its own: windows of other test files neither take the focus nor
// count as windows of this one.
async function withListening(t, body) {
  if (!existsSync(PROBE)) return t.skip('probe not built');
  const home = makeHome();
  const screen = await startPrivateDisplay({ windowManager: false });
  try {
    const first = await startListening(home, screen);
    xdotool(first.display, 'windowfocus', '--sync', first.win);
    await sleep(300);
    await body(first, home);
    assert.equal(first.run.proc.exitCode, null, 'still running');
    assert.equal((await stopProgram(first.run)).code, 0);
  } finally {
    await screen.close();
    home.remove();
  }
}

// `display` undefined: a launch with no display at all, which needs none to hand over.
async function secondLaunch(home, display, args) {
  const started = Date.now();
  const run = await startProgram(home, args, { DISPLAY: display, WAYLAND_DISPLAY: undefined });
  const { code } = await within(run.exited, 15000, 'the second launch to end');
  return { code, ms: Date.now() - started, run };
}

test('a second launch with a PDF hands it over and exits 0 at once, with no display of its own', (t) => withListening(t, async (first, home) => {
  const pdf = path.join(home.dir, 'Report.PDF');
  writeFileSync(pdf, '%PDF-1.7\n%%EOF\n');
  const logsBefore = readdirSync(home.logDir).sort();

  const second = await secondLaunch(home, undefined, [path.join(home.dir, 'missing.pdf'), pdf]);
  assert.equal(second.code, 0, second.run.stderr);
  assert.ok(second.ms < 5000, `took ${second.ms} ms`);
  assert.equal(second.run.stdout, '', 'the second process writes no log');

  const expected = `open-file ${JSON.stringify({ path: pdf, name: 'Report.PDF', size: 15 })}`;
  await waitFor(() => title(first.win, first.display) === expected,
    { what: `the title ${expected}` });
  assert.equal(windowsNamed('.', first.display).length, 1, 'still one window');
  assert.deepEqual(readdirSync(home.logDir).sort(), logsBefore);
}));

test('a peer that dribbles half a message holds nothing up; a name holding "|" arrives whole', (t) => withListening(t, async (first, home) => {
  // Announces 100 bytes, then sends one every 300 ms: never a whole message.
  const socket = path.join(home.runtime, 'com.korvane.quillary', 'com.korvane.quillary-sim.sock');
  const peer = net.connect(socket);
  await new Promise((resolve, reject) => { peer.once('connect', resolve); peer.once('error', reject); });
  peer.on('error', () => {});
  peer.resume();
  peer.write(Buffer.from([100, 0, 0, 0]));
  const drip = setInterval(() => peer.write('x'), 300);
  try {
    await sleep(500);
    const pdf = path.join(home.dir, 'a|report.pdf');
    writeFileSync(pdf, '%PDF-1.7\n');
    writeFileSync(path.join(home.dir, 'report.pdf'), '%PDF-1.7\nother\n');
    const second = await secondLaunch(home, first.display, [pdf]);
    assert.equal(second.code, 0, second.run.stderr);
    const expected = `open-file ${JSON.stringify({ path: pdf, name: 'a|report.pdf', size: 9 })}`;
    await waitFor(() => title(first.win, first.display) === expected, { what: `the title ${expected}` });
    assert.equal(windowsNamed('.', first.display).length, 1, 'still one window');
    // Past its deadline the dribbling peer is dropped.
    await waitFor(() => peer.destroyed || peer.readableEnded, { what: 'the peer to be dropped' });
  } finally {
    clearInterval(drip);
    peer.destroy();
  }
}));

test('a second launch without a PDF changes nothing the user sees', (t) => withListening(t, async (first, home) => {
  const notes = path.join(home.dir, 'notes.txt');
  writeFileSync(notes, 'x');
  for (const args of [[], [notes]]) {
    const second = await secondLaunch(home, first.display, args);
    assert.equal(second.code, 0, second.run.stderr);
  }
  await sleep(500);
  assert.equal(title(first.win, first.display), 'listening');
  assert.deepEqual(windowsNamed('.', first.display), [first.win]);
}));

test('menu keys reach the page while the web view has the focus', (t) => withListening(t, async (first, home) => {
  for (const [keys, id] of [['ctrl+o', 'open'], ['ctrl+shift+s', 'save-as'], ['ctrl+p', 'print'],
    ['ctrl+h', 'home']]) {
    xdotool(first.display, 'key', '--window', first.win, keys);
    await waitFor(() => title(first.win, first.display) === `menu "${id}"`, { what: `menu ${id}` });
  }
}));

test('a launch while the About box is open waits until it is closed', (t) => withListening(t, async (first, home) => {
  // Help, About Quillary through the access keys.
  xdotool(first.display, 'key', 'alt+h');
  await sleep(300);
  xdotool(first.display, 'key', 'a');
  const [box] = await waitFor(() => {
    const found = windowsNamed('^About Quillary$', first.display);
    return found.length ? found : null;
  }, { what: 'the About box' });

  const pdf = path.join(home.dir, 'later.pdf');
  writeFileSync(pdf, '%PDF-1.4\n');
  const started = Date.now();
  const second = await startProgram(home, [pdf], { DISPLAY: first.display });
  await sleep(1500);
  assert.equal(second.proc.exitCode, null, 'waits while the box is open');
  assert.equal(title(first.win, first.display), 'listening');

  xdotool(first.display, 'windowfocus', '--sync', box);
  xdotool(first.display, 'key', 'Return');
  const { code } = await within(second.exited, 15000, 'the second launch to end after the box closed');
  assert.equal(code, 0, second.stderr);
  assert.ok(Date.now() - started >= 1500);
  await waitFor(() => title(first.win, first.display).startsWith('open-file '),
    { what: 'the hand-over after the box closed' });
}));

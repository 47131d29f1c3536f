// The window never leaves the page set: main-frame navigations elsewhere and
// new-window requests are refused.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import {
  BUILD, makeHome, startProgram, stopOwnDisplay, stopProgram, waitFor,
} from './lib/desktop.mjs';

after(stopOwnDisplay);

const probe = path.join(BUILD, 'bench', 'quillary_start_probe.so');
const skip = existsSync(probe) ? false : 'probe not built';

// Where the main frame goes: the first address it moves to that matches `want`.
async function navigatesTo(script, want) {
  const home = makeHome();
  try {
    const run = await startProgram(home, [], { LD_PRELOAD: probe, QUILLARY_PROBE_SCRIPT: script });
    const seen = await waitFor(() => [...run.stderr.matchAll(/start-probe uri-changed (\S+)/g)]
      .map((m) => m[1]).find((u) => want.test(u)), { what: `a navigation to ${want}` });
    const { code } = await stopProgram(run);
    assert.equal(code, 0, run.stderr);
    return seen;
  } finally {
    home.remove();
  }
}

async function uriAfter(script) {
  const home = makeHome();
  try {
    const run = await startProgram(home, [], { LD_PRELOAD: probe, QUILLARY_PROBE_SCRIPT: script });
    const m = await waitFor(() => /start-probe uri (\S+)/.exec(run.stderr), { what: 'the probe' });
    const { code } = await stopProgram(run);
    assert.equal(code, 0, run.stderr);
    return m[1];
  } finally {
    home.remove();
  }
}

const cases = [
  ['a local file', "location.href = 'file:///etc/hostname'"],
  ['a web address', "location.href = 'https://example.com/'"],
  ['a data address', "location.href = 'data:text/html,<p>x</p>'"],
  ['a new window', "window.open('app://localhost/index.html'); window.open('https://example.com/')"],
  ['a blob: document in the window itself',
    "location.href = URL.createObjectURL(new Blob(['<p>x</p>'], { type: 'text/html' }))"],
];

for (const [what, script] of cases) {
  test(`refuses ${what}`, { skip }, async () => {
    assert.equal(await uriAfter(script), 'app://localhost/index.html');
  });
}

test('a navigation inside the page set is allowed', { skip }, async () => {
  assert.equal(await navigatesTo("location.href = 'app://localhost/tools/merge'", /\/tools\//),
    'app://localhost/tools/merge');
});


test('permission requests are denied', { skip }, async () => {
  const script = "Notification.requestPermission().then((p) => { location.hash = 'notify-' + p; })";
  assert.equal(await uriAfter(script), 'app://localhost/index.html#notify-denied');
});

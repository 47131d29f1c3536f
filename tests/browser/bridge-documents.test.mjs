import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSuite, makePdf, calls, waitToast } from './lib/host-double.mjs';

const S = bridgeSuite();
let A;
let B;
before(async () => {
  A = await makePdf('First');
  B = await makePdf('Second', 2);
  await S.start();
});
after(() => S.stop());

const files = () => ({ '/docs/a.pdf': A.toString('base64'), '/docs/b é.pdf': B.toString('base64') });
const recA = { path: '/docs/a.pdf', name: 'a.pdf', size: 1 };
const recB = { path: '/docs/b é.pdf', name: 'b é.pdf', size: 1 };

const drawn = (page) => page.waitForSelector('#qlv-pages canvas', { state: 'attached' });
const titles = async (page) => (await calls(page, 'set_window_title')).map((c) => c.args.title);
const received = (page, n = 1) =>
  page.waitForFunction((k) => (window.__received || []).length >= k, n).then(() => page.evaluate(() => window.__received));

test('start-up document in the viewer; a second replaces it; Save As and hand-off take the second', async () => {
  const page = await S.open({ files: files(), startup: recA });
  await drawn(page);
  assert.equal(await page.title(), '\u2068a.pdf\u2069 — Quillary');
  assert.equal((await calls(page, 'frontend_ready')).length, 1);
  assert.ok(page.consoleLines.some((l) => l.includes('[desktop-shim] desktop layer active (update 2: shared Viewer Mode)')));

  await page.evaluate((r) => { window.__host.permitted.add(r.path); window.__host.emit('open-file', r); }, recB);
  await page.waitForFunction(() => document.title === '\u2068b é.pdf\u2069 — Quillary');
  assert.equal(await page.locator('#qlv').count(), 1, 'one viewer');

  // Save As twice: the same whole bytes both times.
  for (const p of ['/out/one.pdf', '/out/two.pdf']) {
    await page.evaluate((q) => window.__host.saveAnswers.push(q), p);
    await page.evaluate(() => window.__host.emit('menu', 'save-as'));
    await waitToast(page, `✅ Saved — \u2068${p}\u2069`);
  }
  const saves = await calls(page, 'save_bytes');
  for (const s of saves) assert.deepEqual(Buffer.from(s.body), B);
  assert.equal((await calls(page, 'pick_save_path'))[0].args.defaultName, 'b é.pdf');

  // The viewer's own save button goes through the same flow.
  await page.evaluate(() => window.__host.saveAnswers.push('/out/three.pdf'));
  await page.click('#qlv-bar [data-a="save"]');
  await waitToast(page, '✅ Saved — \u2068/out/three.pdf\u2069');
  assert.deepEqual(Buffer.from((await calls(page, 'save_bytes')).at(-1).body), B);

  // Edit menu → Split: the second document lands in Split's drop zone.
  await page.click('#qlv-bar .dd-btn');
  await page.click('#qlv-bar .dd-menu [data-tool="split"]');
  const [got] = await received(page);
  assert.equal(got.tool, 'split');
  assert.equal(got.files[0].name, 'b é.pdf');
  assert.equal(got.files[0].type, 'application/pdf');
  assert.deepEqual(Buffer.from(got.files[0].bytes), B);
  assert.equal(new URL(page.url()).pathname, '/tools/split');
  assert.equal(await page.locator('#qlv').count(), 0);
  await page.waitForFunction(() => document.title === '\u2068b é.pdf\u2069 — Quillary');

  // Opening over a handed-over document asks; declining leaves the tool alone.
  await page.evaluate((r) => window.__host.emit('open-file', r), recA);
  await page.waitForFunction(() => true);
  await page.waitForTimeout(100);
  assert.equal(page.dialogs.at(-1), 'Open "a.pdf"?\nThe document currently loaded in the tool will be closed.');
  assert.equal(await page.locator('#qlv').count(), 0);
  assert.equal(new URL(page.url()).pathname, '/tools/split');

  // Leaving the tool clears the guard: the next open asks nothing.
  await page.click('#back-btn');
  await page.waitForFunction(() => window.__host.calls.filter((c) => c.command === 'set_window_title').at(-1).args.title === 'Quillary');
  const asked = page.dialogs.length;
  await page.evaluate((r) => window.__host.emit('open-file', r), recA);
  await drawn(page);
  assert.equal(page.dialogs.length, asked);

  // Closing the viewer with no tool document resets the title.
  await page.click('#qlv-bar [data-a="close"]');
  await page.waitForSelector('#qlv', { state: 'detached' });
  assert.equal((await titles(page)).at(-1), 'Quillary');
  await page.close();
});

test('menu Open, confirmed replace of a tool document, menu home', async () => {
  const page = await S.open({ files: files() }, { confirm: true });
  await page.evaluate((r) => window.__host.openAnswers.push(r), recA);
  await page.evaluate(() => window.__host.emit('menu', 'open'));
  await drawn(page);
  await page.click('#qlv-bar .dd-btn');
  await page.click('#qlv-bar .dd-menu [data-tool="edit"]');
  const [got] = await received(page);
  assert.equal(got.tool, 'edit');
  assert.deepEqual(Buffer.from(got.files[0].bytes), A);
  await page.evaluate((r) => { window.__host.permitted.add(r.path); window.__host.emit('open-file', r); }, recB);
  await drawn(page);
  assert.equal(page.dialogs.length, 1);
  assert.equal(await page.title(), '\u2068b é.pdf\u2069 — Quillary');
  // All Tools closes the viewer and goes home.
  await page.evaluate(() => window.__host.emit('menu', 'home'));
  await page.waitForSelector('#qlv', { state: 'detached' });
  assert.equal(new URL(page.url()).pathname, '/');
  await page.close();
});

test('hand-off to sign before any signature times out with its toast', async () => {
  const page = await S.open({ files: files(), startup: recA });
  await drawn(page);
  const t0 = Date.now();
  await page.click('#qlv-bar .dd-btn');
  await page.click('#qlv-bar .dd-menu [data-tool="sign"]');
  await waitToast(page, 'Could not hand the file to that tool — open it from inside the tool instead.');
  assert.ok(Date.now() - t0 >= 6900);
  assert.ok(page.consoleLines.some((l) => l.includes('[desktop-shim] handoff failed: ') && l.includes('timeout waiting for')));
  assert.deepEqual(await page.evaluate(() => window.__received), []);
  await page.close();
});

test('native drops: all files in one drop on the zone under the point; elsewhere nothing', async () => {
  const page = await S.open({ files: { ...files(), '/docs/pic.png': 'iVBORw0K' } }, { path: '/tools/merge' });
  await page.waitForSelector('#tool-content .dz');
  const box = await page.locator('#tool-content .dz').boundingBox();
  const drop = (x, y, list) => page.evaluate(([px, py, l]) => {
    for (const f of l) window.__host.permitted.add(f.path);
    window.__host.emit('files-dropped', { files: l, x: px, y: py });
  }, [x, y, list]);
  await drop(5, 5, [recA]);
  await page.waitForTimeout(150);
  assert.deepEqual(await page.evaluate(() => window.__received), []);
  const png = { path: '/docs/pic.png', name: 'pic.png' };
  await drop(box.x + box.width / 2, box.y + box.height / 2, [recA, recB, png]);
  const [got] = await received(page);
  assert.equal(got.tool, 'merge');
  assert.deepEqual(got.files.map((f) => [f.name, f.type]), [
    ['a.pdf', 'application/pdf'], ['b é.pdf', 'application/pdf'], ['pic.png', 'image/png'],
  ]);
  assert.deepEqual(Buffer.from(got.files[1].bytes), B);
  // A page-level drop outside a zone never replaces the page.
  const prevented = await page.evaluate(() => {
    const e = new Event('drop', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    const o = new Event('dragover', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(o);
    return [e.defaultPrevented, o.defaultPrevented];
  });
  assert.deepEqual(prevented, [true, true]);
  await page.close();
});

test('one Ctrl+P prints once although the menu and the viewer both see it', async () => {
  const page = await S.open({ files: files(), startup: recA });
  await drawn(page);
  await page.keyboard.press('Control+p');
  await page.evaluate(() => window.__host.emit('menu', 'print'));
  await page.waitForFunction(() => window.__host.prints >= 1);
  await page.waitForTimeout(1500);
  assert.equal(await page.evaluate(() => window.__host.prints), 1);
  // The menu alone (the accelerator took the key) prints too.
  await page.waitForTimeout(1000);
  await page.evaluate(() => window.__host.emit('menu', 'print'));
  await page.waitForFunction(() => window.__host.prints >= 2, null, { timeout: 5000 });
  await page.close();
});

test('a failing install step still boots and calls frontend_ready', async () => {
  const page = await S.open({ files: files(), startup: recA, failListen: true });
  await drawn(page);
  assert.equal((await calls(page, 'frontend_ready')).length, 1);
  assert.ok(page.consoleLines.some((l) => l.includes('[desktop-shim] install failed (events)')));
  await page.close();
});

test('the real Split tool takes the handed-over document and its result goes through Save As', async () => {
  const page = await S.open({ files: files(), startup: recB }, { realTools: true });
  await drawn(page);
  await page.click('#qlv-bar .dd-btn');
  await page.click('#qlv-bar .dd-menu [data-tool="split"]');
  await page.waitForFunction(() => document.getElementById('si')?.textContent === 'b é.pdf — 2 pages');
  await page.evaluate(() => window.__host.saveAnswers.push('/out/split.pdf'));
  await page.fill('#sfrom', '2');
  await page.fill('#sto', '2');
  await page.click('#sb');
  await waitToast(page, '✅ Saved — \u2068/out/split.pdf\u2069');
  const [pick] = await calls(page, 'pick_save_path');
  assert.equal(pick.args.defaultName, 'split-2-2.pdf');
  const [save] = await calls(page, 'save_bytes');
  assert.equal(Buffer.from(save.body).subarray(0, 5).toString(), '%PDF-');
  assert.equal((await titles(page)).at(-1), '\u2068b é.pdf\u2069 — Quillary');
  await page.close();
});

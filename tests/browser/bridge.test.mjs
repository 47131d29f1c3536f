import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { bridgeSuite, makePdf, calls, toasts, waitToast } from './lib/host-double.mjs';

const S = bridgeSuite();
let pdfA;
let pdfB;
before(async () => {
  pdfA = await makePdf('First');
  pdfB = await makePdf('Second', 2);
  await S.start();
});
after(() => S.stop());

const b64 = (buf) => buf.toString('base64');
const sameBytes = (got, want, what) => assert.deepEqual(Buffer.from(got), want, what);

// Makes a tool-style download: a detached anchor clicked from code.
const download = (page, name, text) =>
  page.evaluate(([n, t]) => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([t]));
    a.download = n;
    a.click();
  }, [name, text]);

test('in a browser nothing changes: downloads download and site links navigate', async () => {
  const page = await S.open({}, { desktop: false });
  assert.equal(await page.evaluate(() => HTMLAnchorElement.prototype.click.toString().includes('native code')), true);
  const [dl] = await Promise.all([page.waitForEvent('download'), download(page, 'x.txt', 'hi')]);
  assert.equal(dl.suggestedFilename(), 'x.txt');
  await Promise.all([page.waitForURL(/\/privacy$/), page.click('footer a[href="/privacy"]')]);
  await page.close();
});

test('link rule: site pages and mail links open outside, everything else stays', async () => {
  const page = await S.open();
  const origin = await page.evaluate(() => document.querySelector('link[rel=canonical]').href.replace(/\/$/, ''));
  const table = [
    ['/privacy', `${origin}/privacy`],
    ['/privacy?x=1', `${origin}/privacy?x=1`],
    ['/terms', `${origin}/terms`],
    ['mailto:help@example.com', 'mailto:help@example.com'],
    ['/privacy/', null],
    ['/privacyx', null],
    ['#tools', null],
  ];
  for (const [href, want] of table) {
    const before = (await calls(page, 'open_external')).length;
    const prevented = await page.evaluate((h) => {
      const a = document.createElement('a');
      a.href = h;
      a.innerHTML = '<span>go</span>';
      document.body.appendChild(a);
      let seen = null;
      const probe = (e) => { seen = e.defaultPrevented; e.preventDefault(); };
      window.addEventListener('click', probe);
      a.firstChild.click();
      window.removeEventListener('click', probe);
      a.remove();
      return seen;
    }, href);
    await page.waitForTimeout(30);
    const got = (await calls(page, 'open_external')).slice(before);
    if (want) {
      assert.deepEqual(got.map((c) => c.args.url), [want], href);
      assert.equal(prevented, null, `${href}: the click stops at the bridge`);
    } else {
      assert.equal(got.length, 0, href);
      assert.equal(prevented, false, `${href}: the page's own behaviour`);
    }
  }
  await page.evaluate(() => { window.__host.externalFails = true; });
  await page.click('footer a[href="/contact"]');
  await waitToast(page, 'Could not open the browser.');
  await page.close();
});

test('download takeover: save flow, one save at a time, bytes and x-path, cancel keeps the last save', async () => {
  const page = await S.open();
  await page.evaluate(() => window.__host.saveAnswers.push('hold'));
  await download(page, 'result.pdf', 'FIRST');
  await page.waitForFunction(() => window.__host.held);
  // A second download while the dialog is open is not lost silently.
  await download(page, 'other.pdf', 'SECOND');
  await waitToast(page, 'A save is already in progress — finish it, then save this one again.');
  assert.equal((await calls(page, 'pick_save_path')).length, 1);
  await page.evaluate(() => window.__host.release('/home/u/out/result.pdf'));
  await waitToast(page, '✅ Saved — \u2068/home/u/out/result.pdf\u2069');
  const [pick] = await calls(page, 'pick_save_path');
  assert.deepEqual(pick.args, { defaultName: 'result.pdf' });
  const [save] = await calls(page, 'save_bytes');
  assert.equal(Buffer.from(save.body).toString(), 'FIRST');
  assert.equal(save.headers['x-path'], encodeURIComponent('/home/u/out/result.pdf'));
  const [note] = await calls(page, 'notify');
  assert.deepEqual(note.args, { title: 'Quillary', body: 'Saved: /home/u/out/result.pdf' });

  // An https anchor with download is the page's own business.
  const passed = await page.evaluate(() => {
    const a = document.createElement('a');
    a.href = 'https://example.com/file.pdf';
    a.download = 'file.pdf';
    let fired = false;
    a.addEventListener('click', (e) => { fired = true; e.preventDefault(); });
    document.body.appendChild(a);
    a.click();
    a.remove();
    return fired;
  });
  assert.equal(passed, true);

  // Cancel: no toast, and Save As still offers the last saved file.
  const toastCount = (await toasts(page)).length;
  await download(page, 'cancelled.pdf', 'CANCELLED');
  await page.waitForFunction(() => window.__host.count('pick_save_path') === 2);
  await page.waitForTimeout(50);
  assert.ok((await toasts(page)).length <= toastCount);
  assert.equal((await calls(page, 'save_bytes')).length, 1);

  // Names that need encoding in the header; the same bytes every time.
  const paths = ['/home/u/Résumé ü.pdf', '/tmp/100% sure.pdf', '/tmp/a+b#c.pdf', '/tmp/dir with space/x y.pdf'];
  for (const p of paths) {
    await page.evaluate((q) => window.__host.saveAnswers.push(q), p);
    await page.evaluate(() => window.__host.emit('menu', 'save-as'));
    await waitToast(page, `✅ Saved — \u2068${p}\u2069`);
  }
  const saves = (await calls(page, 'save_bytes')).slice(1);
  assert.equal(saves.length, paths.length);
  saves.forEach((s, i) => {
    assert.equal(s.headers['x-path'], encodeURIComponent(paths[i]));
    assert.match(s.headers['x-path'], /^[A-Za-z0-9\-_.!~*'()%]+$/);
    assert.equal(Buffer.from(s.body).toString(), 'FIRST', 'the last save, whole each time');
  });
  assert.equal((await calls(page, 'pick_save_path')).at(-1).args.defaultName, 'result.pdf');
  await page.close();
});

test('Save As with nothing to save, Print with no document, and host refusals shown as text', async () => {
  const page = await S.open();
  await page.evaluate(() => window.__host.emit('menu', 'save-as'));
  await waitToast(page, 'Nothing to save yet — open a PDF or run a tool first.');
  await page.evaluate(() => window.__host.emit('menu', 'print'));
  await waitToast(page, 'Open a PDF first, then print.');
  const evil = '<img src=x onerror="window.__pwned=1">.pdf';
  await page.evaluate((n) => window.__host.emit('open-file', { path: '/nowhere/' + n, name: n }), evil);
  await waitToast(page, `Could not open ${evil}: This path was not opened through the app.`);
  assert.equal(await page.evaluate(() => document.querySelector('.desktop-toast img')), null);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  // A file the host would not describe arrives as no record: nothing happens.
  const n = (await toasts(page)).length;
  await page.evaluate(() => { window.__host.emit('open-file', null); window.__host.emit('open-file', { name: 'x' }); });
  await page.waitForTimeout(50);
  assert.equal((await toasts(page)).length, n);
  assert.equal((await calls(page, 'read_pdf')).length, 1);
  // A refused write is reported with the host's text.
  await page.evaluate(() => {
    window.__host.saveAnswers.push('/tmp/ok.pdf');
    window.__host.permitted.delete('/tmp/ok.pdf');
  });
  await page.evaluate(() => {
    const orig = window.__host.permitted.add.bind(window.__host.permitted);
    window.__host.permitted.add = (p) => (p === '/tmp/ok.pdf' ? window.__host.permitted : orig(p));
  });
  await download(page, 'ok.pdf', 'X');
  await waitToast(page, 'Could not save the file: This save path was not chosen through the dialog.');
  assert.ok(page.consoleLines.some((l) => l.includes('[desktop-shim] save failed: This save path was not chosen')));
  await page.close();
});

// The page set as the browser receives it from the host's serving code.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { ROOT, startPageServer, launchBrowser, newPage, cspViolations } from './lib/harness.mjs';

let server;
let browser;

before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

for (const route of ['/', '/tools/merge']) {
  test(`${route} loads the page frame under the policy`, async () => {
    const page = await newPage(browser.context);
    const res = await page.goto(server.url + route, { waitUntil: 'load' });
    assert.equal(res.status(), 200);
    const headers = res.headers();
    assert.equal(headers['content-type'], 'text/html');
    const policy = headers['content-security-policy'];
    assert.match(policy, /^default-src 'self'; script-src 'self' 'sha256-/);
    assert.match(policy, /connect-src 'self' ipc: ipc:\/\/localhost data: blob:/);
    assert.equal(headers['access-control-allow-origin'], server.url);
    assert.ok(await page.$('#app'), 'the frame has its #app element');
    // An inline script without a listed hash would be refused: the policy is live.
    await page.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__ran = true';
      document.head.append(s);
    });
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    // Nothing on the network beyond the origin.
    const fetched = await page.evaluate(() => fetch('https://example.com/').then(() => 'ok', () => 'refused'));
    assert.equal(fetched, 'refused');
    const refused = await cspViolations(page);
    assert.equal(refused.length > 0, true, 'the probe script was refused');
    await page.close();
  });
}

test('a normal load reports no policy violation', async () => {
  const page = await newPage(browser.context);
  await page.goto(server.url + '/tools/merge', { waitUntil: 'networkidle' });
  // Scripts of the page's own origin run.
  await page.evaluate(() => new Promise((resolve, reject) => {
    const s = document.createElement('script');
    s.src = '/vendor/jszip.min.js';
    s.onload = resolve;
    s.onerror = () => reject(new Error('jszip did not load'));
    document.head.append(s);
  }));
  assert.equal(await page.evaluate(() => typeof window.JSZip), 'function');
  assert.deepEqual(await cspViolations(page), []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('vendor libraries are served byte for byte', async () => {
  const page = await newPage(browser.context);
  await page.goto(server.url + '/');
  for (const [key, file] of [
    ['/vendor/pdf.min.js', 'pdfjs-dist/build/pdf.min.js'],
    ['/vendor/xlsx.full.min.js', 'xlsx/dist/xlsx.full.min.js'],
  ]) {
    const res = await page.request.get(server.url + key);
    assert.equal(res.status(), 200);
    assert.equal(res.headers()['content-type'], 'text/javascript');
    assert.equal(res.headers()['content-security-policy'], undefined);
    const want = readFileSync(path.join(ROOT, 'node_modules', file));
    assert.ok(Buffer.from(await res.body()).equals(want), `${key} differs from node_modules`);
  }
  await page.close();
});

test('page server: HEAD, the Origin header and other methods', async () => {
  const head = await fetch(server.url + '/viewer', { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(head.headers.get('content-type'), 'text/html');
  assert.ok(Number(head.headers.get('content-length')) > 0);
  assert.equal((await head.arrayBuffer()).byteLength, 0);

  const cross = await fetch(server.url + '/vendor/jszip.min.js', {
    headers: { Origin: 'http://127.0.0.1:1' },
  });
  assert.equal(cross.headers.get('access-control-allow-origin'), 'http://127.0.0.1:1');
  await cross.arrayBuffer();

  const post = await fetch(server.url + '/', { method: 'POST', body: 'x' });
  assert.equal(post.status, 405);
  assert.equal(post.headers.get('allow'), 'GET, HEAD');
  await post.arrayBuffer();
});

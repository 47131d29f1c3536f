import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openSession, shellPage, useFakeTools, cspViolations, screenState, panelText, settled,
} from './lib/shell-page.mjs';

let session;
before(async () => { session = await openSession(); });
after(async () => { await session?.close(); });

async function fakePage() {
  const page = await shellPage(session);
  await useFakeTools(page);
  return page;
}

test('route table: a known tool route opens the tool, anything else shows home in place', async () => {
  const page = await fakePage();
  const cases = [
    ['/tools/merge', 'merge'],
    ['/tools/merge/', 'merge'],
    ['/tools/Merge', null],
    ['/tools/merge/x', null],
    ['/tools/unknown', null],
    ['/nowhere', null],
    ['/', null],
  ];
  for (const [path, tool] of cases) {
    await page.goto(`${session.url}${path}`);
    if (tool) await settled(page);
    else await page.waitForSelector('.tool-card');
    const state = await screenState(page);
    assert.equal(state.path, path, `${path}: address unchanged`);
    assert.equal(state.tool, !!tool, path);
    assert.equal(state.home, !tool, path);
    assert.equal(state.landing, !tool, path);
    assert.equal(state.heading, tool, path);
  }
  assert.deepEqual(await cspViolations(page), []);
  await page.close();
});

test('reload on a tool route, back and forward, and a popstate fired by someone else', async () => {
  const page = await fakePage();
  await page.goto(`${session.url}/tools/split`);
  await settled(page);
  await page.reload();
  await settled(page);
  assert.equal((await screenState(page)).heading, 'split');

  await page.goto(`${session.url}/`);
  await page.click('.tool-card[aria-label="Merge PDF"]');
  await page.waitForSelector('.fake-tool');
  await page.click('#back-btn');
  await page.click('.tool-card[aria-label="Split PDF"]');
  await page.waitForFunction(() => document.querySelector('.fake-tool')?.textContent === 'split');
  const steps = [
    ['back', '/', null],
    ['back', '/tools/merge', 'merge'],
    ['back', '/', null],
    ['forward', '/tools/merge', 'merge'],
    ['forward', '/', null],
    ['forward', '/tools/split', 'split'],
  ];
  for (const [move, path, tool] of steps) {
    if (move === 'back') await page.goBack();
    else await page.goForward();
    await page.waitForFunction((p) => location.pathname === p, path);
    if (tool) await settled(page);
    const state = await screenState(page);
    assert.equal(state.tool, !!tool, `${move} to ${path}`);
    if (tool) assert.equal(state.heading, tool);
  }
  // The bridge navigates by pushing an entry and firing popstate itself.
  await page.evaluate(() => {
    history.pushState(null, '', '/tools/redact');
    window.dispatchEvent(new PopStateEvent('popstate'));
  });
  await page.waitForFunction(() => document.querySelector('.fake-tool')?.textContent === 'redact');
  assert.deepEqual(await cspViolations(page), []);
  await page.close();
});

test('opening a tool again renders it afresh; going home keeps it hidden in place', async () => {
  const page = await fakePage();
  await page.goto(`${session.url}/tools/merge`);
  await page.fill('.fake-input', 'chosen before');
  await page.click('#back-btn');
  let state = await screenState(page);
  assert.equal(state.home && !state.tool, true);
  assert.equal(await page.inputValue('.fake-input'), 'chosen before');
  await page.click('.tool-card[aria-label="Merge PDF"]');
  await page.waitForFunction(() => window.__renders === 2);
  assert.equal(await page.inputValue('.fake-input'), '');
  state = await screenState(page);
  assert.equal(state.heading, 'merge');
  await page.close();
});

test('redact note sits above the tool; failures show the failure line', async () => {
  const page = await fakePage();
  await page.goto(`${session.url}/tools/redact`);
  await settled(page);
  const children = await page.$$eval('#tool-content > *', (els) => els.map((el) => el.className));
  assert.deepEqual(children, ['redact-note', 'fake-tool', 'fake-input']);
  assert.equal(await page.textContent('.redact-note'),
    'Note: this tool draws opaque black boxes over the selected areas. For highly sensitive documents, verify the output before sharing.');
  assert.equal(await page.textContent('.redact-note b'), 'Note:');

  const failures = [
    ['compress', 'render exploded'],
    ['sign', 'Tool unavailable'],
  ];
  for (const [id, message] of failures) {
    await page.goto(`${session.url}/tools/${id}`);
    await settled(page);
    assert.deepEqual(await page.$$eval('#tool-content > *', (els) => els.map((el) => el.className)), ['st er']);
    assert.equal(await panelText(page),
      `Could not load this tool (${message}). Check your connection and try again.`);
    assert.equal((await screenState(page)).tool, true);
  }
  assert.deepEqual(await cspViolations(page), []);
  await page.close();
});

test('a load that finishes after the user moved on leaves the current screen alone', async () => {
  const page = await fakePage();
  // Holds the SheetJS request until release() is called.
  const hold = async () => {
    let release;
    const held = new Promise((r) => { release = r; });
    await page.unroute('**/vendor/xlsx.full.min.js');
    await page.route('**/vendor/xlsx.full.min.js', async (route) => { await held; await route.continue(); });
    return release;
  };
  const release = await hold();
  await page.goto(`${session.url}/`);

  // Rename is still loading when the user goes home: the panel stays hidden.
  await page.click('.tool-card[aria-label="Bulk Renamer"]');
  await page.waitForSelector('.tool-loading');
  assert.equal(await page.textContent('.tool-loading p'), 'Loading Bulk Renamer…');
  assert.equal(await page.getAttribute('.tool-loading', 'role'), 'status');
  await page.click('#back-btn');
  // ... and then opens Merge, which loads without SheetJS.
  await page.click('.tool-card[aria-label="Merge PDF"]');
  await page.waitForSelector('.fake-tool');
  release();
  await page.waitForFunction(() => typeof window.XLSX === 'object');
  await page.waitForTimeout(200);
  let state = await screenState(page);
  assert.equal(state.path, '/tools/merge');
  assert.equal(state.heading, 'merge');

  // Same again, ending on the home screen.
  await page.goto(`${session.url}/`);
  const release2 = await hold();
  await page.click('.tool-card[aria-label="Bulk Renamer"]');
  await page.waitForSelector('.tool-loading');
  await page.click('#back-btn');
  release2();
  await page.waitForFunction(() => typeof window.XLSX === 'object');
  await page.waitForTimeout(200);
  state = await screenState(page);
  assert.equal(state.path, '/');
  assert.equal(state.home && !state.tool, true);
  assert.equal(await page.$('#tool-content .fake-tool'), null);
  assert.equal(state.title, 'Quillary — Free Online PDF Tools');
  assert.deepEqual(await cspViolations(page), []);
  await page.close();
});

test('a page without the landing sections routes normally', async () => {
  const page = await fakePage();
  await page.route(/\/tools\/split$/, async (route) => {
    const res = await route.fetch();
    const body = (await res.text()).replace(/<div id="landing">[\s\S]*?<\/div>\s*<footer/, '<footer');
    await route.fulfill({ response: res, body });
  });
  await page.goto(`${session.url}/tools/split`);
  await settled(page);
  assert.equal(await page.$('#landing'), null);
  assert.equal(await page.textContent('.fake-tool'), 'split');
  await page.click('#back-btn');
  assert.equal(await page.isVisible('#home-screen'), true);
  assert.deepEqual(page.errors, []);
  await page.close();
});

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSession, shellPage, useFakeTools, cspViolations, screenState } from './lib/shell-page.mjs';
import { TOOL_CATALOGUE } from '../../web/assets/index.js';

let session;
before(async () => { session = await openSession(); });
after(async () => { await session?.close(); });

function tint(hex) {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${n >> 16}, ${(n >> 8) & 255}, ${n & 255}, 0.133)`;
}

test('home grid: eighteen cards in catalogue order, icons tinted with their colour', async () => {
  const page = await shellPage(session);
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));
  await page.goto(`${session.url}/`);
  await page.waitForSelector('.tool-card');
  const cards = await page.$$eval('#home-screen .tool-grid > .tool-card', (els) => els.map((el) => ({
    label: el.getAttribute('aria-label'),
    role: el.getAttribute('role'),
    tabIndex: el.tabIndex,
    accent: el.style.getPropertyValue('--accent'),
    icon: el.querySelector('.tool-icon').textContent,
    tint: getComputedStyle(el.querySelector('.tool-icon')).backgroundColor,
    name: el.querySelector('h3').textContent,
    desc: el.querySelector('p').textContent,
  })));
  assert.equal(cards.length, 18);
  cards.forEach((card, i) => {
    const t = TOOL_CATALOGUE[i];
    assert.deepEqual(card, {
      label: t.name, role: 'button', tabIndex: 0, accent: t.color, icon: t.icon,
      tint: tint(t.color), name: t.name, desc: t.desc,
    });
  });
  const state = await screenState(page);
  assert.equal(state.home && state.landing && !state.tool, true);
  assert.equal(state.title, 'Quillary — Free Online PDF Tools');
  // The start fetches the bridge, the shell and the style sheet, and no library or tool module.
  const scripts = requests.filter((p) => p.endsWith('.js'));
  assert.deepEqual(scripts.sort(), ['/assets/index.js', '/desktop-shim.js']);
  assert.ok(requests.includes('/assets/index.css'));
  assert.deepEqual(await cspViolations(page), []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Enter and Space open a focused card; Space does not scroll; other keys do nothing', async () => {
  const page = await shellPage(session);
  await useFakeTools(page);
  await page.goto(`${session.url}/`);
  await page.evaluate(() => {
    window.__keys = [];
    document.addEventListener('keydown', (e) => window.__keys.push([e.key, e.defaultPrevented]));
  });
  const card = (id) => page.locator(`.tool-card[aria-label="${id}"]`);
  await card('Merge PDF').focus();
  await page.keyboard.press('a');
  await page.keyboard.press('Shift');
  assert.equal((await screenState(page)).path, '/');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.fake-tool');
  assert.equal((await screenState(page)).heading, 'merge');
  await page.click('#back-btn');
  await card('Split PDF').focus();
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.querySelector('.fake-tool')?.textContent === 'split');
  const state = await screenState(page);
  assert.equal(state.path, '/tools/split');
  assert.equal(state.title, 'Split PDF Online — Quillary');
  const keys = await page.evaluate(() => window.__keys);
  assert.deepEqual(keys, [['a', false], ['Shift', false], ['Enter', true], [' ', true]]);
  assert.deepEqual(await cspViolations(page), []);
  await page.close();
});

test('page meta follows the route; footer links and the support address are in place', async () => {
  const page = await shellPage(session);
  await useFakeTools(page);
  await page.goto(`${session.url}/tools/merge`);
  await page.waitForSelector('.fake-tool');
  const meta = () => page.evaluate(() => ({
    title: document.title,
    description: document.querySelector('meta[name="description"]').content,
    canonical: document.querySelector('link[rel="canonical"]').getAttribute('href'),
    canonicals: document.querySelectorAll('link[rel="canonical"]').length,
  }));
  const onTool = await meta();
  assert.equal(onTool.title, 'Merge PDF Online — Quillary');
  assert.equal(onTool.description,
    'Merge PDF free in your browser: Combine multiple PDFs into one. Private — files never leave your device.');
  assert.match(onTool.canonical, /^https:\/\/[a-z0-9.-]+\/tools\/merge$/);
  assert.equal(onTool.canonicals, 1);
  await page.click('#back-btn');
  const home = await meta();
  assert.equal(home.title, 'Quillary — Free Online PDF Tools');
  assert.equal(home.canonical, onTool.canonical.replace(/tools\/merge$/, ''));
  const footer = await page.$$eval('.site-footer a', (as) => as.map((a) => [a.textContent, a.getAttribute('href')]));
  const mail = footer.find(([, href]) => href.startsWith('mailto:'));
  assert.match(mail[1], /^mailto:[^@\s]+@[^@\s]+\.[a-z]+$/);
  assert.equal(mail[0], mail[1].slice('mailto:'.length));
  assert.deepEqual(footer.filter(([, href]) => !href.startsWith('mailto:')), [
    ['All tools', '/'], ['Support', '/contact'],
    ['Privacy Policy', '/privacy'], ['Terms & Conditions', '/terms'], ['Contact & Support', '/contact'],
  ]);
  assert.deepEqual(await cspViolations(page), []);
  await page.close();
});

// Shared set-up for the shell's browser tests: one page server and one browser per
// file, and stand-in tool modules so the shell is tested whatever tools exist yet.
import { startPageServer, launchBrowser, newPage, cspViolations } from './harness.mjs';

export async function openSession() {
  const server = await startPageServer();
  const browser = await launchBrowser();
  return {
    url: server.url,
    context: browser.context,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// A page that records every /vendor/ request it makes, by file name.
export async function shellPage(session) {
  const page = await newPage(session.context);
  page.vendorRequests = [];
  page.on('request', (req) => {
    const m = /\/vendor\/([^?#]+)/.exec(req.url());
    if (m) page.vendorRequests.push(m[1]);
  });
  return page;
}

// Stand-in tools module: each render writes a heading with the tool id and counts
// itself; `compress` throws, to show a failing render.
const FAKE_TOOLS = `
const mk = (id) => ({ id, render(panel) {
  window.__renders = (window.__renders || 0) + 1;
  if (id === 'compress') throw new Error('render exploded');
  panel.innerHTML = '<h2 class="fake-tool">' + id + '</h2><input class="fake-input">';
} });
export const TOOL_RENDERERS = ['merge', 'split', 'redact', 'compress', 'word2pdf'].map(mk);
`;
const FAKE_SINGLE = (id) => `export function render(panel) {
  panel.innerHTML = '<h2 class="fake-tool">${id}</h2>';
}`;

export async function useFakeTools(page) {
  await page.route('**/assets/tools.js*', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: FAKE_TOOLS }));
  await page.route('**/assets/tool-rename.js*', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: FAKE_SINGLE('rename') }));
  await page.route('**/assets/tool-edit.js*', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: FAKE_SINGLE('edit') }));
}

export async function panelText(page) {
  return (await page.textContent('#tool-content')).trim();
}

// Waits until the panel holds something other than the loading placeholder.
export async function settled(page) {
  await page.waitForFunction(() => {
    const panel = document.getElementById('tool-content');
    return panel.firstElementChild && !panel.querySelector('.tool-loading');
  });
}

export async function screenState(page) {
  return page.evaluate(() => ({
    path: location.pathname,
    home: getComputedStyle(document.getElementById('home-screen')).display !== 'none',
    tool: getComputedStyle(document.getElementById('tool-screen')).display !== 'none',
    landing: getComputedStyle(document.getElementById('landing')).display !== 'none',
    heading: document.querySelector('#tool-content .fake-tool')?.textContent ?? null,
    title: document.title,
  }));
}

export { cspViolations };

// Packages whose directory lies (a part declares 1 KB and inflates to N MB of
// zeros) through Word to PDF and the bulk renamer, in headless Chromium
// against build/page-server: the time from the pick to the answer, the
// longest stop of a 20 ms timer in the page, the renderer's peak memory and
// the answer itself. Each run in a browser of its own, so each peak is its own.
//
//   node bench/lying-archives.mjs [--mb N]      (default 1024: a file of about 1 MB)
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { lyingDocx, lyingXlsx } from '../tests/fixtures/make-fixtures.mjs';
import { pickFiles, startToolSession } from '../tests/browser/lib/tools.mjs';
import { installWatch, load, rendererPeak } from './lib/page.mjs';

const arg = (name, fallback) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : fallback);
const mb = Number(arg('--mb', 1024));
const MB = 1024 * 1024;
const dir = mkdtempSync(path.join(tmpdir(), 'quillary-bench-lying-'));

const TOOLS = [
  {
    id: 'word2pdf', zone: '#dz', make: lyingDocx, name: 'lying.docx',
    answer: () => {
      const er = document.querySelector('#er');
      if (getComputedStyle(er).display !== 'none') return er.textContent;
      return getComputedStyle(document.querySelector('#main')).display === 'block' ? 'a preview' : null;
    },
  },
  {
    id: 'rename', zone: '#rn-xfile', make: lyingXlsx, name: 'lying.xlsx',
    answer: () => {
      const st = document.querySelector('#rn-st');
      if (st.textContent) return st.textContent;
      const info = document.querySelector('#rn-xinfo').textContent;
      return info.startsWith('✅') ? info : null;
    },
  },
];

// The answer is timed from the file input's change.
function markPick() {
  window.addEventListener('change', () => { window.__t0 = performance.now(); }, { capture: true, once: true });
}

try {
  console.log(`lying archives: a part declares 1 KB and inflates to ${mb} MB of zeros`);
  for (const tool of TOOLS) {
    const file = path.join(dir, tool.name);
    writeFileSync(file, await tool.make(mb));
    const session = await startToolSession();
    try {
      const page = await session.openTool(tool.id);
      await page.evaluate(installWatch);
      await page.evaluate(markPick);
      await pickFiles(page, tool.zone, [file]);
      const handle = await page.waitForFunction(tool.answer, null, { timeout: 300000, polling: 20 });
      const text = await handle.jsonValue();
      const ms = await page.evaluate(() => performance.now() - window.__t0);
      const gap = await page.evaluate(() => window.__watch.gap);
      console.log(
        `${tool.id.padEnd(9)} file ${(statSync(file).size / MB).toFixed(2)} MB   answer ${(ms / 1000).toFixed(2)} s   ` +
          `longest stop ${Math.round(gap)} ms   renderer peak ${Math.round(rendererPeak() / MB)} MB   (${load()})\n          "${text}"`,
      );
    } finally {
      await session.close();
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}

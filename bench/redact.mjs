// Redact benchmark: a 100-page text PDF with one box on every page, and with
// one box on 5 of its pages, in the page (headless Chromium against
// build/page-server). Prints the time from the click on "Apply & Download" to
// the success text, measured in the page, and the output size against the
// input size.
//
//   node bench/redact.mjs [--runs N]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import { dragInCanvas, pickFiles, startToolSession } from '../tests/browser/lib/tools.mjs';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 1;
const dir = mkdtempSync(path.join(tmpdir(), 'quillary-bench-'));
const PAGES = 100;

// Pages of an office letter: a heading, thirty lines of text and a rule.
async function makePdf(file) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= PAGES; i++) {
    const page = doc.addPage([595.28, 841.89]);
    page.drawText(`Account statement, page ${i}`, { x: 72, y: 760, size: 20, font });
    for (let l = 0; l < 30; l++) {
      page.drawText(`Line ${l + 1} of page ${i}: account 0042-${1000 + l}, balance ${(l * 137.5).toFixed(2)} EUR.`, {
        x: 72, y: 720 - l * 20, size: 10, font,
      });
    }
    page.drawLine({ start: { x: 72, y: 100 }, end: { x: 520, y: 100 }, thickness: 1, color: rgb(0.2, 0.2, 0.6) });
  }
  const bytes = await doc.save();
  writeFileSync(file, bytes);
  return bytes.length;
}

// Opens the file in a fresh tab and draws one box over the account number
// column of each listed page, stepping through the pages as a user does.
async function prepare(session, file, boxed) {
  const page = await session.openTool('redact');
  await pickFiles(page, '#dz', [file]);
  await page.waitForFunction(() => document.querySelector('#plbl').textContent === 'Page 1 of 100', null, { timeout: 120000 });
  for (let n = 1; n <= PAGES; n++) {
    if (n > 1) {
      await page.click('#pnext');
      await page.waitForFunction((k) => document.querySelector('#plbl').textContent === `Page ${k} of 100`, n);
    }
    if (boxed.includes(n)) await dragInCanvas(page, '#ovcv', { x: 100, y: 160 }, { x: 700, y: 400 });
  }
  return page;
}

async function applyRun(session, file, boxed) {
  const page = await prepare(session, file, boxed);
  const before = page.downloads.length;
  const ms = await page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const ok = document.querySelector('#ok');
        const er = document.querySelector('#er');
        const t0 = performance.now();
        const obs = new MutationObserver(() => {
          if (ok.textContent.startsWith('✅')) resolve(performance.now() - t0);
          else if (er.style.display === 'block' && er.textContent) reject(new Error(er.textContent));
          else return;
          obs.disconnect();
        });
        obs.observe(document.querySelector('#tool-content'), { subtree: true, childList: true, characterData: true, attributes: true });
        document.querySelector('#save').click();
      }),
  );
  while (page.downloads.length === before) await new Promise((r) => setTimeout(r, 50));
  const size = page.downloads[before].bytes.length;
  await page.close();
  return { ms, size };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const kb = (n) => `${(n / 1024).toFixed(0)} KB`;

try {
  const file = path.join(dir, 'text-100.pdf');
  const input = await makePdf(file);
  const jobs = [
    { name: 'one box on every page', boxed: Array.from({ length: PAGES }, (_, i) => i + 1) },
    { name: 'one box on 5 pages', boxed: [1, 25, 50, 75, 100] },
  ];
  const session = await startToolSession();
  const results = [];
  try {
    for (const job of jobs) {
      const times = [];
      let size = 0;
      for (let r = 0; r < runs; r++) {
        const run = await applyRun(session, file, job.boxed);
        times.push(run.ms);
        size = run.size;
      }
      results.push({ job, ms: median(times), size });
    }
  } finally {
    await session.close();
  }
  console.log(`100-page text PDF, ${kb(input)}; runs per job: ${runs} (median)`);
  for (const r of results) {
    console.log(
      `${r.job.name}: ${(r.ms / 1000).toFixed(2)} s (${(r.ms / r.job.boxed.length).toFixed(0)} ms per redacted page); ` +
        `output ${kb(r.size)} = ${(r.size / input).toFixed(1)} x the input`,
    );
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}

// Redact benchmark: a 100-page text PDF with one box on every page, and with
// one box on 5 of its pages, in the page (headless Chromium against
// build/page-server). Prints the time from the click on "Apply & Download" to
// the success text, measured in the page, the output size against the input
// size and how many pages were turned into pictures, beside qpdf copying the
// same file. Goal: one box on every page in 10 s or less, at no more than
// 1.5 times the input's size, with no page turned into a picture.
//
//   node bench/redact.mjs [--runs N]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import { dragInCanvas, pickFiles, startToolSession } from '../tests/browser/lib/tools.mjs';
import { messageBoxRun } from './lib/page.mjs';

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
  const { ms, bytes: size } = await messageBoxRun(page, '#save');
  const message = await page.textContent('#ok');
  await page.close();
  return { ms, size, pictured: picturedPages(message) };
}

// The number of pages the success text says were turned into pictures.
function picturedPages(message) {
  const m = /Pages? ([\d, and]+?) (?:was|were) turned into/.exec(message);
  return m ? m[1].split(/, | and /).length : 0;
}

// qpdf copying the same file, as the peer: time and size.
function qpdfCopy(file) {
  const out = `${file}.qpdf.pdf`;
  const t0 = performance.now();
  execFileSync('qpdf', [file, out]);
  return { ms: performance.now() - t0, size: statSync(out).size };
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
      let pictured = 0;
      for (let r = 0; r < runs; r++) {
        const run = await applyRun(session, file, job.boxed);
        times.push(run.ms);
        size = run.size;
        pictured = run.pictured;
      }
      results.push({ job, ms: median(times), size, pictured });
    }
  } finally {
    await session.close();
  }
  const peer = qpdfCopy(file);
  console.log(`100-page text PDF, ${kb(input)}; runs per job: ${runs} (median)`);
  for (const r of results) {
    console.log(
      `${r.job.name}: ${(r.ms / 1000).toFixed(2)} s (${(r.ms / r.job.boxed.length).toFixed(0)} ms per redacted page); ` +
        `output ${kb(r.size)} = ${(r.size / input).toFixed(2)} x the input; ${r.pictured} of ${r.job.boxed.length} pages turned into pictures`,
    );
  }
  console.log(`qpdf copying the same file: ${(peer.ms / 1000).toFixed(2)} s, output ${kb(peer.size)} = ${(peer.size / input).toFixed(2)} x the input`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}

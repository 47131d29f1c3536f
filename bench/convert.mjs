// PDF to Word benchmark: a 100-page text PDF turned into a Word document in
// the page (headless Chromium against build/page-server), in text mode and in
// image mode at High, against LibreOffice headless converting the same PDF,
// plus the page's peak memory in image mode.
//
//   node bench/convert.mjs [--runs N] [--pages N]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { pickFiles, startToolSession } from '../tests/browser/lib/tools.mjs';
import { load, messageBoxRun, rendererPeak } from './lib/page.mjs';

const arg = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const runs = Number(arg('--runs')) || 1;
const pages = Number(arg('--pages')) || 100;
const dir = mkdtempSync(path.join(tmpdir(), 'quillary-bench-convert-'));
const MB = 1024 * 1024;
// The machine's load average (1, 5, 15 min), printed with each figure.

// Letter pages of running text: a bold heading and forty lines in two fonts.
async function textPdf(file, n) {
  const doc = await PDFDocument.create();
  const regular = await doc.embedFont(StandardFonts.Helvetica);
  const bold = await doc.embedFont(StandardFonts.HelveticaBold);
  const italic = await doc.embedFont(StandardFonts.TimesRomanItalic);
  for (let p = 1; p <= n; p++) {
    const page = doc.addPage([612, 792]);
    page.drawText(`Chapter ${p}: results of the quarter`, { x: 72, y: 720, size: 18, font: bold });
    for (let l = 0; l < 40; l++) {
      const font = l % 7 === 3 ? italic : regular;
      page.drawText(`Line ${l + 1} of page ${p}: the quick brown fox jumps over the lazy dog, again and again.`, {
        x: 72, y: 690 - l * 15, size: 10, font,
      });
    }
  }
  writeFileSync(file, await doc.save());
  return file;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${(ms / 1000).toFixed(2)} s`;

// One conversion in a fresh tab: time from the click to the success box,
// measured in the page, the package's size and the renderer's peak memory.
async function pageRun(session, file, mode) {
  const page = await session.openTool('pdf2word');
  if (mode === 'text') await page.click('#m-txt');
  else await page.selectOption('#iq', '2');
  await pickFiles(page, '#dz', [file]);
  const { ms, bytes } = await messageBoxRun(page, '#btn');
  const peak = rendererPeak();
  await page.close();
  return { ms, bytes, peak, load: load() };
}

function officeRun(file) {
  const out = mkdtempSync(path.join(dir, 'lo-'));
  const t = process.hrtime.bigint();
  const profile = mkdtempSync(path.join(dir, 'profile-'));
  // A generous limit: a loaded machine slows the office start-up most.
  execFileSync(
    'soffice',
    [`-env:UserInstallation=file://${profile}`, '--headless', '--norestore', '--infilter=writer_pdf_import', '--convert-to', 'docx', '--outdir', out, file],
    { stdio: ['ignore', 'ignore', 'pipe'], timeout: 900000 },
  );
  const ms = Number(process.hrtime.bigint() - t) / 1e6;
  const docx = path.join(out, `${path.basename(file, '.pdf')}.docx`);
  if (!existsSync(docx)) throw new Error('LibreOffice wrote no document');
  return { ms, bytes: statSync(docx).size, load: load() };
}

try {
  const pdf = await textPdf(path.join(dir, 'text100.pdf'), pages);
  const one = await textPdf(path.join(dir, 'text1.pdf'), 1);
  console.log(`input: ${pages} Letter pages of text, ${(statSync(pdf).size / MB).toFixed(2)} MB; ${runs} run(s), medians`);

  const results = { text: [], image: [], office: [], officeStart: [] };
  for (let r = 0; r < runs; r++) {
    // Each page mode in a browser of its own, so the image run's peak is its own.
    for (const mode of ['text', 'image']) {
      const session = await startToolSession();
      try {
        results[mode].push(await pageRun(session, pdf, mode));
      } finally {
        await session.close();
      }
    }
    results.office.push(officeRun(pdf));
    results.officeStart.push(officeRun(one));
  }
  const row = (label, list, extra = '') =>
    console.log(`${label.padEnd(44)} ${fmt(median(list.map((x) => x.ms))).padStart(9)}   ${(median(list.map((x) => x.bytes)) / MB).toFixed(2).padStart(6)} MB${extra}   (${list.map((x) => x.load).join('; ')})`);
  console.log(`${'conversion'.padEnd(44)} ${'time'.padStart(9)}   ${'output'.padStart(9)}`);
  row('page, text mode', results.text);
  row('page, image mode (High, scale 2)', results.image, `   renderer peak ${(median(results.image.map((x) => x.peak)) / MB).toFixed(0)} MB`);
  row('LibreOffice headless (writer_pdf_import)', results.office);
  row('LibreOffice headless, 1 page (its start-up)', results.officeStart);
  const t = median(results.text.map((x) => x.ms));
  const i = median(results.image.map((x) => x.ms));
  const o = median(results.office.map((x) => x.ms));
  console.log(`ratio to LibreOffice: text mode ${(t / o).toFixed(2)}x, image mode ${(i / o).toFixed(2)}x`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}

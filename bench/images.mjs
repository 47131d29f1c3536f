// Pages-to-pictures benchmark: compress at "Medium" on a 50-page scanned-
// style PDF (one 150 dpi photograph per Letter page) against Ghostscript's
// pdfwrite with /ebook on the same file, and PDF to JPG at "High" on a
// 100-page text PDF against pdftoppm -jpeg -r 144; the page runs in headless
// Chromium against build/page-server, the peers on the same files in the
// same run. First, compress's first answer on one page (a scan and a
// letter): from choosing the file (the button pressed as soon as it is
// enabled) to its status, against pdf.js alone opening the same file in a
// fresh tab and putting its page on screen, and opening it again and again on
// a warm worker, alone and with its page drawn (with --warm, the file chosen
// once that worker runs and the page's warm-ups have ended).
//
//   node bench/images.mjs [--runs N] [--only first] [--warm]
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PDFDocument, StandardFonts } from 'pdf-lib';
import { downloadOf, pickFiles, startToolSession } from '../tests/browser/lib/tools.mjs';
import { choiceToReady, firstAgainstAlone, median, pdfjsSettled } from './lib/page.mjs';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 1;
const warm = process.argv.includes('--warm');
const only = process.argv.includes('--only') ? process.argv[process.argv.indexOf('--only') + 1] : null;
const dir = mkdtempSync(path.join(tmpdir(), 'quillary-bench-images-'));
const LETTER = [612, 792];

// Each page carries a photograph of its own (plasma noise), 1275 x 1650 px:
// Letter at 150 dpi, as a scanner writes it.
async function scannedPdf(file, pages) {
  const doc = await PDFDocument.create();
  for (let i = 1; i <= pages; i++) {
    const jpg = path.join(dir, `scan-${i}.jpg`);
    execFileSync('convert', ['-seed', String(i), '-size', '1275x1650', 'plasma:', '-quality', '85', jpg]);
    const image = await doc.embedJpg(new Uint8Array(readFileSync(jpg)));
    doc.addPage(LETTER).drawImage(image, { x: 0, y: 0, width: LETTER[0], height: LETTER[1] });
    rmSync(jpg);
  }
  writeFileSync(file, await doc.save());
  return file;
}

async function textPdf(file, pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= pages; i++) {
    const page = doc.addPage(LETTER);
    page.drawText(`Page ${i}`, { x: 72, y: 720, size: 24, font });
    for (let l = 0; l < 40; l++) {
      page.drawText(`Line ${l + 1}: the quick brown fox jumps over the lazy dog, page ${i}.`, { x: 72, y: 690 - l * 15, size: 10, font });
    }
  }
  writeFileSync(file, await doc.save());
  return file;
}

function timed(fn) {
  const t = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t) / 1e6;
}

// A run of a tool in a fresh tab: time from the click to its download.
async function pageRun(session, tool, zone, file, option, button) {
  const page = await session.openTool(tool);
  await pickFiles(page, zone, [file]);
  await page.selectOption(option[0], option[1]);
  const t0 = Date.now();
  const dl = await downloadOf(page, () => page.click(button), { timeout: 1800000 });
  const ms = Date.now() - t0;
  await page.close();
  return { ms, bytes: dl.bytes.length };
}

const fmt = (ms) => `${(ms / 1000).toFixed(2)} s`;
const mb = (n) => `${(n / 1048576).toFixed(2)} MB`;

// Compress's button pressed the moment it is enabled, as a page function: a
// press from the frame poll below would add up to a frame of waiting that is
// not the tool's.
function pressWhenEnabled() {
  const b = document.querySelector('#cb');
  new MutationObserver((_, observer) => {
    if (b.disabled) return;
    observer.disconnect();
    b.click();
  }).observe(b, { attributes: true, attributeFilter: ['disabled'] });
}

// Compress's answer: its status line's success (or failure, which ends the run).
function compressAnswered() {
  const st = document.querySelector('#cs');
  if (st.classList.contains('er')) return st.textContent;
  return st.classList.contains('ok');
}

async function firstAnswers(session, files) {
  const count = Math.max(runs, 3);
  for (const [label, file] of files) {
    const line = await firstAgainstAlone(session, {
      route: 'compress',
      file,
      scale: 1.1,
      runs: count,
      what: `compress first answer, ${label}`,
      drawn: 'page drawn at 1.1',
      async timeTool(page) {
        // With --warm the file is chosen once the page's pdf.js worker runs (and
        // pdf.js is warmed up, where the page does that).
        if (warm) await page.evaluate(pdfjsSettled);
        await page.evaluate(pressWhenEnabled);
        return choiceToReady(page, '#cdz', file, compressAnswered);
      },
    });
    console.log(line);
  }
}

try {
  const scan1 = await scannedPdf(path.join(dir, 'scan-1.pdf'), 1);
  const letter1 = await textPdf(path.join(dir, 'text-1.pdf'), 1);
  if (only === 'first') {
    const session = await startToolSession();
    try {
      await firstAnswers(session, [['1 scanned page', scan1], ['1 text page', letter1]]);
    } finally {
      await session.close();
    }
    rmSync(dir, { recursive: true, force: true });
    process.exit(0);
  }
  const scans = await scannedPdf(path.join(dir, 'scans-50.pdf'), 50);
  const text = await textPdf(path.join(dir, 'text-100.pdf'), 100);
  const scanSize = statSync(scans).size;
  const session = await startToolSession();
  try {
    await firstAnswers(session, [['1 scanned page', scan1], ['1 text page', letter1]]);
    const ours = [];
    const gs = [];
    let oursSize = 0;
    let gsSize = 0;
    for (let r = 0; r < runs; r++) {
      const run = await pageRun(session, 'compress', '#cdz', scans, ['#cl', '1.1|0.7'], '#cb');
      ours.push(run.ms);
      oursSize = run.bytes;
      const out = path.join(dir, 'gs-ebook.pdf');
      gs.push(timed(() => execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-sDEVICE=pdfwrite', '-dPDFSETTINGS=/ebook', `-sOutputFile=${out}`, scans])));
      gsSize = statSync(out).size;
    }
    console.log(`compress, 50 scanned pages (${mb(scanSize)}), median of ${runs}:`);
    console.log(`  page "Medium":       ${fmt(median(ours))}, ${mb(oursSize)} (${((oursSize / scanSize) * 100).toFixed(1)} % of the input)`);
    console.log(`  gs pdfwrite /ebook:  ${fmt(median(gs))}, ${mb(gsSize)} (${((gsSize / scanSize) * 100).toFixed(1)} % of the input)`);
    console.log(`  page time / gs time: ${(median(ours) / median(gs)).toFixed(2)}`);

    const jpgOurs = [];
    const jpgPeer = [];
    let zipSize = 0;
    let peerSize = 0;
    for (let r = 0; r < runs; r++) {
      const run = await pageRun(session, 'pdf2img', '#p2dz', text, ['#p2q', '2'], '#p2b');
      jpgOurs.push(run.ms);
      zipSize = run.bytes;
      const out = path.join(dir, `ppm-${r}`);
      mkdirSync(out);
      jpgPeer.push(timed(() => execFileSync('pdftoppm', ['-jpeg', '-r', '144', text, path.join(out, 'page')])));
      peerSize = readdirSync(out).reduce((n, f) => n + statSync(path.join(out, f)).size, 0);
    }
    console.log(`PDF to JPG, 100 text pages, median of ${runs}:`);
    console.log(`  page "High" (scale 2): ${fmt(median(jpgOurs))}, archive ${mb(zipSize)}`);
    console.log(`  pdftoppm -jpeg -r 144: ${fmt(median(jpgPeer))}, pictures ${mb(peerSize)}`);
    console.log(`  page time / pdftoppm time: ${(median(jpgOurs) / median(jpgPeer)).toFixed(2)}`);
  } finally {
    await session.close();
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}

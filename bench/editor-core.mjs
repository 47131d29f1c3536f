// Times the editor's core: extractRuns over every page of a generated
// 300-page text-heavy PDF against pdf.js getTextContent over the same pages
// (same process), and one rewriteContent + setPageContent of a 5,000-run page.
// Run: node bench/editor-core.mjs
import { performance } from 'node:perf_hooks';
import * as PDFLib from 'pdf-lib';
import { extractRuns } from '../web/assets/tool-edit-reader.js';
import { rewriteContent, setPageContent } from '../web/assets/tool-edit-rewriter.js';
import { textHeavyPdf } from '../tests/fixtures/editor/fixtures.mjs';

globalThis.DOMMatrix ??= class DOMMatrix {};
globalThis.Path2D ??= class Path2D {};
const pdfjsModule = await import('pdfjs-dist/legacy/build/pdf.js');
const pdfjs = pdfjsModule.getDocument ? pdfjsModule : pdfjsModule.default;

const PAGES = 300;
const LINES = 60;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function timeIt(label, fn, repeats = 3) {
  const times = [];
  let result;
  for (let i = 0; i < repeats; i++) {
    const t0 = performance.now();
    result = await fn();
    times.push(performance.now() - t0);
  }
  const ms = median(times);
  console.log(`${label}: ${ms.toFixed(1)} ms (median of ${repeats})`);
  return { ms, result };
}

const bytes = await textHeavyPdf(PAGES, LINES);
console.log(`document: ${PAGES} pages, ${LINES} lines each, ${(bytes.length / 1024).toFixed(0)} KiB`);
const doc = await PDFLib.PDFDocument.load(bytes);

const reader = await timeIt('extractRuns, all pages', () => {
  let runs = 0;
  for (let i = 0; i < PAGES; i++) runs += extractRuns(doc, i, PDFLib).runs.length;
  return runs;
});
console.log(`  runs read: ${reader.result}`);

const pdfDoc = await pdfjs.getDocument({ data: bytes.slice(), isEvalSupported: false, verbosity: 0 }).promise;
const textContent = await timeIt('pdf.js getTextContent, all pages', async () => {
  let items = 0;
  for (let i = 1; i <= PAGES; i++) {
    const page = await pdfDoc.getPage(i);
    items += (await page.getTextContent()).items.length;
    page.cleanup();
  }
  return items;
});
console.log(`  items read: ${textContent.result}`);
await pdfDoc.destroy();
console.log(`ratio extractRuns / getTextContent: ${(reader.ms / textContent.ms).toFixed(3)}`);

// A page of 5,000 runs, every one of them changed.
const big = await PDFLib.PDFDocument.create();
const helv = await big.embedFont(PDFLib.StandardFonts.Helvetica);
const page = big.addPage([612, 792]);
page.setFont(helv);
let content = 'BT /F1 6 Tf\n';
for (let i = 0; i < 5000; i++) content += `1 0 0 1 ${10 + (i % 20) * 30} ${10 + Math.floor(i / 20) * 3} Tm (w${i}) Tj\n`;
content += 'ET\n';
page.node.setFontDictionary(PDFLib.PDFName.of('F1'), helv.ref);
setPageContent(big, 0, content, PDFLib);
const bigBytes = new Uint8Array(await big.save());
await timeIt('rewriteContent + setPageContent, 5,000 runs changed', async () => {
  const d = await PDFLib.PDFDocument.load(bigBytes);
  const ex = extractRuns(d, 0, PDFLib);
  if (ex.runs.length !== 5000) throw new Error(`expected 5000 runs, got ${ex.runs.length}`);
  const t0 = performance.now();
  const edits = ex.runs.map((run, i) => (i % 3 === 0 ? { run, remove: true } : { run, newText: `v${i}`, style: i % 2 ? { color: { r: 1, g: 0, b: 0 } } : undefined }));
  const out = rewriteContent(ex.stream, edits);
  setPageContent(d, 0, out.stream, PDFLib);
  return performance.now() - t0;
}).then(({ result }) => console.log(`  of which the rewrite and store alone: ${result.toFixed(1)} ms`));

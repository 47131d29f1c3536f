// Times the editor's core: extractRuns over every page of a generated
// 300-page text-heavy PDF against pdf.js getTextContent over the same pages
// (same process), one rewriteContent + setPageContent of a 5,000-run page,
// a one-word edit on a 300-page justified pdfTeX document against a plain
// pdf-lib load and save, and extractRuns on pages whose font has a large
// ToUnicode map, with the map read afresh and read from the cache.
// Run: node bench/editor-core.mjs (the pdfTeX part needs pdflatex)
import { performance } from 'node:perf_hooks';
import * as PDFLib from 'pdf-lib';
import { extractRuns, parseToUnicodeCMap } from '../web/assets/pdf/reader.js';
import { PdfBuilder, hasCommand, pdftexJustified, toUnicodeCMap, type0Font } from '../tests/fixtures/editor/fixtures.mjs';
import { tempDir } from '../tests/node/lib/verify-pdf.mjs';
import { rewriteContent, setPageContent } from '../web/assets/pdf/rewriter.js';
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

// ---- a one-word edit on a 300-page justified pdfTeX document

if (!hasCommand('pdflatex')) {
  console.log('pdflatex is not installed: the justified-document figures are left out');
} else {
  const dir = tempDir('quillary-bench-');
  // Grown until it has 300 pages.
  let paragraphs = 50;
  let tex = pdftexJustified(dir, { paragraphs });
  for (let n = (await PDFLib.PDFDocument.load(tex)).getPageCount(); n < 300; ) {
    paragraphs = Math.ceil((paragraphs * 302) / n);
    tex = pdftexJustified(dir, { paragraphs });
    n = (await PDFLib.PDFDocument.load(tex)).getPageCount();
  }
  const texDoc = await PDFLib.PDFDocument.load(tex);
  const pages = texDoc.getPageCount();
  const middle = Math.floor(pages / 2);
  console.log(`justified document: ${pages} pages by pdfTeX, ${(tex.length / 1024).toFixed(0)} KiB`);

  const plainSave = async () => {
    const d = await PDFLib.PDFDocument.load(tex);
    return (await d.save()).length;
  };
  const editedSave = async () => {
    const d = await PDFLib.PDFDocument.load(tex);
    const t0 = performance.now();
    const ex = extractRuns(d, middle, PDFLib);
    const run = ex.runs.reduce((x, y) => (y.text.length > x.text.length ? y : x));
    const words = run.text.split(' ');
    const k = Math.floor(words.length / 2);
    words[k] = [...words[k]].reverse().join('');
    const out = rewriteContent(ex.stream, [{ run, newText: words.join(' ') }]);
    if (out.tier2.length) throw new Error('the edit fell back to a standard font');
    setPageContent(d, middle, out.stream, PDFLib);
    const core = performance.now() - t0;
    await d.save();
    return core;
  };
  // Warmed up, then taken in turns so that neither side gets the quieter moments.
  await plainSave();
  await editedSave();
  const times = { plain: [], edited: [], core: [] };
  for (let i = 0; i < 7; i++) {
    let t0 = performance.now();
    await plainSave();
    times.plain.push(performance.now() - t0);
    t0 = performance.now();
    times.core.push(await editedSave());
    times.edited.push(performance.now() - t0);
  }
  const plain = { ms: median(times.plain) };
  const edited = { ms: median(times.edited) };
  console.log(`pdf-lib load + save (plain): ${plain.ms.toFixed(1)} ms (median of 7)`);
  console.log(`pdf-lib load + one-word edit (extractRuns, rewriteContent, setPageContent) + save: ${edited.ms.toFixed(1)} ms (median of 7)`);
  console.log(`  of which reading the page, the rewrite and the store alone: ${median(times.core).toFixed(1)} ms`);
  console.log(`ratio edited save / plain save: ${(edited.ms / plain.ms).toFixed(3)}`);
}

// ---- extractRuns with a large ToUnicode map, read afresh and from the cache

const MAP_PAGES = 40;
const bigMap = toUnicodeCMap({
  bfchar: Array.from({ length: 300 }, (_, i) => [(0x100 + i).toString(16).padStart(4, '0'), (0x400 + i).toString(16).padStart(4, '0')]),
  bfrange: [['<0000>', '<FFFF>', '<0000>']],
});
const mapBuilder = new PdfBuilder();
const mapFont = type0Font(mapBuilder, { cmap: bigMap });
for (let p = 0; p < MAP_PAGES; p++) {
  let c = 'BT /F1 10 Tf\n';
  for (let l = 0; l < 40; l++) c += `1 0 0 1 40 ${760 - l * 18} Tm <${'0041004200430044'.repeat(8)}> Tj\n`;
  mapBuilder.page({ contents: c + 'ET', fonts: { F1: mapFont } });
}
const mapBytes = mapBuilder.build();
console.log(`large-map document: ${MAP_PAGES} pages sharing one font, ToUnicode of ${(bigMap.length / 1024).toFixed(1)} KiB with a 65,536-code range`);
await timeIt('parseToUnicodeCMap of that map alone', () => parseToUnicodeCMap(bigMap).toUni.size);
// Before the cache every extractRuns parsed the map again: that is the cost of
// the first reading of a page in a freshly loaded document.
const fresh = await timeIt(`extractRuns, ${MAP_PAGES} pages, each page in a freshly loaded document (map read afresh every time)`, async () => {
  let ms = 0;
  for (let p = 0; p < MAP_PAGES; p++) {
    const d = await PDFLib.PDFDocument.load(mapBytes);
    const t0 = performance.now();
    extractRuns(d, p, PDFLib);
    ms += performance.now() - t0;
  }
  return ms;
});
console.log(`  extractRuns time alone: ${fresh.result.toFixed(1)} ms`);
const cachedDoc = await PDFLib.PDFDocument.load(mapBytes);
extractRuns(cachedDoc, 0, PDFLib);
const cached = await timeIt(`extractRuns, ${MAP_PAGES} pages of one document (map from the cache)`, () => {
  for (let p = 0; p < MAP_PAGES; p++) extractRuns(cachedDoc, p, PDFLib);
  return MAP_PAGES;
});
console.log(`per page: ${(fresh.result / MAP_PAGES).toFixed(2)} ms afresh, ${(cached.ms / MAP_PAGES).toFixed(2)} ms cached`);

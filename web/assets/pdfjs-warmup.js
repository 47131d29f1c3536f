// pdf.js's first document in a tab is slow to show: the worker's and the
// page's code runs for the first time, and the first text and picture drawn
// set up their machinery. A tiny document made here, opened, read for its
// text and drawn once in idle time, pays that before the user's file comes;
// a file asked for first goes first and the warm-up is left out.
import { openPdfJsDocument, pdfOpenings, pdfWorker, whenIdle } from './kit.js';

// One small page: a ruled line, a word in Helvetica and one in its bold, and
// a 2 x 2 picture. Plain ASCII, so each object's offset is its index.
export function warmUpBytes() {
  const content = 'q 0.2 0.2 0.6 RG 1 w 2 2 m 58 2 l S Q BT /F1 8 Tf 2 20 Td (Warm) Tj /F2 8 Tf (up) Tj ET q 10 0 0 10 46 14 cm /Im1 Do Q';
  const objects = [
    '<</Type/Catalog/Pages 2 0 R>>',
    '<</Type/Pages/Kids[3 0 R]/Count 1>>',
    '<</Type/Page/Parent 2 0 R/MediaBox[0 0 60 30]/Resources<</Font<</F1 4 0 R/F2 5 0 R>>/XObject<</Im1 6 0 R>>>>/Contents 7 0 R>>',
    '<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>',
    '<</Type/Font/Subtype/Type1/BaseFont/Helvetica-Bold/Encoding/WinAnsiEncoding>>',
    '<</Type/XObject/Subtype/Image/Width 2/Height 2/ColorSpace/DeviceRGB/BitsPerComponent 8/Length 12>>\nstream\n0@p`0@p`0@p`\nendstream',
    `<</Length ${content.length}>>\nstream\n${content}\nendstream`,
  ];
  let text = '%PDF-1.7\n';
  const offsets = objects.map((body, i) => {
    const at = text.length;
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) text += `${String(at).padStart(10, '0')} 00000 n \n`;
  text += `trailer\n<</Size ${objects.length + 1}/Root 1 0 R>>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(text);
}

async function warmUp() {
  const pdf = await openPdfJsDocument(warmUpBytes());
  try {
    const page = await pdf.getPage(1);
    const viewport = page.getViewport({ scale: 1.5 });
    const cv = document.createElement('canvas');
    cv.width = Math.ceil(viewport.width);
    cv.height = Math.ceil(viewport.height);
    await Promise.all([page.getTextContent(), page.render({ canvasContext: cv.getContext('2d'), viewport }).promise]);
  } finally {
    pdf.destroy();
  }
}

let started = false;
let warmed;
// Settles once the warm-up has ended or was left out.
export const pdfjsWarmed = new Promise((resolve) => {
  warmed = resolve;
});

// Once the page's worker runs and the page is idle, unless a document was
// opened first (it has paid the cost itself). Failures only cost the gain.
export function warmUpPdfJs() {
  if (started) return;
  started = true;
  pdfWorker()
    .promise.then(() => new Promise((resolve) => whenIdle(resolve, { timeout: 1000 })))
    .then(() => (pdfOpenings() === 0 ? warmUp() : null))
    .catch((e) => console.warn('pdf.js warm-up:', e))
    .finally(warmed);
}

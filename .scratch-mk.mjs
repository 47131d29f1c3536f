import { PDFDocument, StandardFonts } from 'pdf-lib';
import { writeFileSync } from 'node:fs';
async function mk(n, file) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= n; i++) {
    const page = doc.addPage([595.28, 841.89]);
    page.drawText(`Contract, page ${i}`, { x: 72, y: 760, size: 20, font });
    for (let l = 0; l < 30; l++) page.drawText(`Clause ${i}.${l + 1}: the parties agree to the terms set out on this page.`, { x: 72, y: 720 - l * 20, size: 10, font });
  }
  writeFileSync(file, await doc.save());
}
await mk(300, '/tmp/c300.pdf'); await mk(1, '/tmp/c1.pdf'); await mk(20, '/tmp/c20.pdf');

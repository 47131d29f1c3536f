// The editor screen on a generated 300-page document of 60 lines a page, in
// headless Chromium against build/page-server, the document loaded in the real
// tool (/tools/edit):
//  1. a double-click on a run until its inline editor has the focus (the
//     picture is made again without the run first);
//  2. the save of one edit: from the click on the save button until its
//     success line (load of the loaded bytes, rewrite, save, download);
// each against a plain pdf-lib load and save of the same file in the same page.
// Medians of RUNS, and the ratios.
// Usage: node bench/editor-screen.mjs [--runs N]   (build/page-server must be built)
import { benchDocument, runsArg, withPageBench } from './lib/editor-bench.mjs';

const RUNS = runsArg();
const bytes = await benchDocument(RUNS);

await withPageBench(async (browser, server) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  const page = await context.newPage();
  page.on('dialog', (d) => d.accept());
  await page.goto(`${server.url}/tools/edit`);
  await page.waitForSelector('#dz');
  const input = await page.$('#file');
  await input.setInputFiles({ name: 'bench.pdf', mimeType: 'application/pdf', buffer: Buffer.from(bytes) });
  await page.waitForFunction(() => document.querySelector('#layer .run.hit') && document.getElementById('st').textContent === '', null, {
    timeout: 120000,
  });
  const figures = await page.evaluate(
    async ({ runs }) => {
      const v = { ...(await import('/assets/editor/view.js')), ...(await import('/assets/editor/records.js')) };
      const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const until = (test) =>
        new Promise((resolve) => {
          const tick = () => (test() ? resolve() : requestAnimationFrame(tick));
          tick();
        });
      const editing = () => document.activeElement && document.activeElement.classList.contains('editing');

      // 1. Double-click to the focused inline editor, on a different run each time.
      const open = [];
      for (let i = 0; i < runs; i++) {
        const el = document.querySelector(`#layer [data-key="run:${i * 3}"]`);
        const t0 = performance.now();
        el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
        await until(editing);
        open.push(performance.now() - t0);
        document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
        await until(() => !document.querySelector('.run.editing'));
      }

      // One edit to save.
      const el = document.querySelector('#layer [data-key="run:1"]');
      el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      await until(editing);
      document.activeElement.textContent = 'changed for the benchmark';
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      await until(() => v.pendingChangeCount() === 1 && !document.getElementById('save').disabled);

      // 2. The save of that edit, to its success line.
      const st = document.getElementById('st');
      const save = [];
      for (let i = 0; i < runs; i++) {
        st.textContent = '';
        const t0 = performance.now();
        document.getElementById('save').click();
        await until(() => st.textContent.startsWith('✅'));
        save.push(performance.now() - t0);
        await until(() => !document.getElementById('save').disabled);
      }

      // The peer: pdf-lib alone loading and saving the same bytes.
      // With its defaults, and with the save options the editor itself uses
      // (fewer pauses for the event loop while writing).
      const peer = async (options) => {
        const times = [];
        for (let i = 0; i < runs; i++) {
          const t0 = performance.now();
          const doc = await window.PDFLib.PDFDocument.load(v.editor.docBytes.slice());
          await doc.save(options);
          times.push(performance.now() - t0);
        }
        return median(times);
      };
      const plain = await peer(undefined);
      const plainAlike = await peer({ objectsPerTick: 2000 });
      return { open: median(open), save: median(save), plain, plainAlike, status: st.textContent };
    },
    { runs: RUNS },
  );
  const ms = (n) => `${n.toFixed(0)} ms`;
  console.log(`double-click on a run to its inline editor: ${ms(figures.open)}`);
  console.log(`save of one edit (click to success line):  ${ms(figures.save)}`);
  console.log(`pdf-lib alone, load and save of the file:   ${ms(figures.plain)}`);
  console.log(`ratio double-click / pdf-lib load+save: ${(figures.open / figures.plain).toFixed(2)}`);
  console.log(`ratio save / pdf-lib load+save:         ${(figures.save / figures.plain).toFixed(2)}`);
  console.log(`pdf-lib alone with the editor's save options (objectsPerTick 2000): ${ms(figures.plainAlike)}`);
  console.log(`ratio save / that:                      ${(figures.save / figures.plainAlike).toFixed(2)}`);
  console.log(`(save status: ${figures.status})`);
});

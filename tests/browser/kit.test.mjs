import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openSession, shellPage, cspViolations } from './lib/shell-page.mjs';

let session;
let page;
before(async () => {
  session = await openSession();
  page = await shellPage(session);
  await page.goto(`${session.url}/`);
  await page.waitForSelector('.tool-card');
});
after(async () => {
  assert.deepEqual(await cspViolations(page), []);
  assert.deepEqual(page.errors, []);
  await session?.close();
});

test('formatSize table and escapeHtml as one pass', async () => {
  const out = await page.evaluate(async () => {
    const kit = await import('/assets/kit.js');
    const sizes = [0, 1, 1023, 1024, 1075, 1076, 1536, 1048575, 1048576, 524288000, 1073741824, 1024 ** 4];
    const once = kit.escapeHtml(`<a href="x">Tom & Jerry's</a>`);
    return {
      sizes: sizes.map(kit.formatSize),
      plain: kit.escapeHtml('plain text 123'),
      number: kit.escapeHtml(42),
      once,
      twice: kit.escapeHtml(once),
    };
  });
  assert.deepEqual(out.sizes, [
    '0 B', '1 B', '1023 B', '1 KB', '1 KB', '1.1 KB', '1.5 KB', '1024 KB', '1 MB', '500 MB', '1 GB', '1024 GB',
  ]);
  assert.equal(out.plain, 'plain text 123');
  assert.equal(out.number, '42');
  assert.equal(out.once, '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;');
  assert.equal(out.twice, '&amp;lt;a href=&amp;quot;x&amp;quot;&amp;gt;Tom &amp;amp; Jerry&amp;#39;s&amp;lt;/a&amp;gt;');
});

test('drop zone: markup, drag class, every dropped file delivered whatever accept and multiple say', async () => {
  const out = await page.evaluate(async () => {
    const kit = await import('/assets/kit.js');
    const got = [];
    const zone = kit.makeDropZone({ accept: 'application/pdf', onFiles: (files) => got.push(files.map((f) => f.name)) });
    const amp = kit.makeDropZone({ accept: '.pdf', multiple: true, caption: 'drag & drop', onFiles() {} });
    document.body.append(zone);
    const dt = new DataTransfer();
    for (const name of ['a.pdf', 'b.pdf', 'photo.png']) dt.items.add(new File(['x'], name));
    const fire = (type, data) => {
      const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data });
      zone.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const trail = [];
    trail.push(['dragenter', fire('dragenter', dt), zone.classList.contains('drag')]);
    fire('dragleave', dt);
    trail.push(['dragleave', null, zone.classList.contains('drag')]);
    trail.push(['dragover', fire('dragover', dt), zone.classList.contains('drag')]);
    trail.push(['drop', fire('drop', dt), zone.classList.contains('drag')]);
    fire('drop', new DataTransfer());
    const input = zone.querySelector('input');
    const result = {
      got, trail,
      html: zone.querySelector('p').innerHTML,
      ampCaption: amp.querySelector('p').textContent,
      className: zone.className,
      input: [input.type, input.accept, input.multiple, input.hidden],
      ampMultiple: amp.querySelector('input').multiple,
    };
    zone.remove();
    return result;
  });
  assert.deepEqual(out.got, [['a.pdf', 'b.pdf', 'photo.png']]);
  assert.deepEqual(out.trail, [['dragenter', true, true], ['dragleave', null, false], ['dragover', true, true], ['drop', true, false]]);
  assert.equal(out.html, '⬆️ <b>Click to upload</b> or drag and drop');
  assert.equal(out.ampCaption, '⬆️ Click to upload or drag & drop');
  assert.equal(out.className, 'dz');
  assert.deepEqual(out.input, ['file', 'application/pdf', false, true]);
  assert.equal(out.ampMultiple, true);
});

test('picker: one click opens it once, and the same file chosen twice fires twice', async () => {
  await page.evaluate(async () => {
    const kit = await import('/assets/kit.js');
    window.__picked = [];
    window.__zoneClicks = 0;
    const zone = kit.makeDropZone({ accept: 'application/pdf', onFiles: (files) => window.__picked.push(files.map((f) => f.name)) });
    zone.id = 'kit-zone';
    zone.addEventListener('click', () => window.__zoneClicks++);
    document.getElementById('home-screen').prepend(zone);
  });
  const file = { name: 'same.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n') };
  let choosers = 0;
  page.on('filechooser', () => choosers++);
  for (let i = 0; i < 2; i++) {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#kit-zone')]);
    await chooser.setFiles(file);
  }
  await page.waitForFunction(() => window.__picked.length === 2);
  assert.deepEqual(await page.evaluate(() => window.__picked), [['same.pdf'], ['same.pdf']]);
  assert.equal(await page.evaluate(() => window.__zoneClicks), 2);
  assert.equal(choosers, 2);
  assert.equal(await page.inputValue('#kit-zone input'), '');
  await page.evaluate(() => document.getElementById('kit-zone').remove());
});

async function documentListeners() {
  const cdp = await page.context().newCDPSession(page);
  const { result } = await cdp.send('Runtime.evaluate', { expression: 'document' });
  const { listeners } = await cdp.send('DOMDebugger.getEventListeners', { objectId: result.objectId });
  await cdp.detach();
  const counts = {};
  for (const l of listeners) counts[l.type] = (counts[l.type] || 0) + 1;
  return ['mousemove', 'mouseup', 'touchmove', 'touchend', 'touchcancel'].map((t) => counts[t] || 0);
}

test('draggable box: stays inside the canvas, keeps 20 by 10, and leaves no document listeners', async () => {
  const idle = await documentListeners();
  await page.evaluate(async () => {
    const kit = await import('/assets/kit.js');
    const stage = document.createElement('div');
    stage.id = 'kit-stage';
    stage.style.cssText = 'position:fixed;left:40px;top:40px;z-index:99';
    document.body.append(stage);
    window.__box = { x: 10, y: 10, w: 50, h: 30 };
    // A tool rendered three times binds three times: nothing may pile up on the document.
    for (let i = 0; i < 3; i++) {
      stage.innerHTML = '<div class="pgwrap"><canvas width="200" height="100" style="width:200px;height:100px"></canvas>'
        + '<div class="dragbox"><div class="rsz"></div></div></div>';
      const el = stage.querySelector('.dragbox');
      const draw = () => Object.assign(el.style, {
        left: `${window.__box.x}px`, top: `${window.__box.y}px`, width: `${window.__box.w}px`, height: `${window.__box.h}px`,
      });
      draw();
      kit.makeDraggableBox(stage, '.dragbox', '.rsz', 'canvas', window.__box, draw);
    }
  });
  assert.deepEqual(await documentListeners(), idle);

  const drag = async (selector, dx, dy, check) => {
    const r = await page.locator(`#kit-stage ${selector}`).boundingBox();
    const x = r.x + r.width / 2;
    const y = r.y + r.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx, y + dy, { steps: 4 });
    if (check) await check();
    await page.mouse.up();
    return page.evaluate(() => ({ ...window.__box }));
  };
  const during = [];
  const cases = [
    ['move', '.dragbox', 20, 5, { x: 30, y: 15, w: 50, h: 30 }],
    ['move past the edge', '.dragbox', 400, 400, { x: 150, y: 70, w: 50, h: 30 }],
    ['move past the origin', '.dragbox', -400, -400, { x: 0, y: 0, w: 50, h: 30 }],
    ['shrink below the minimum', '.rsz', -200, -200, { x: 0, y: 0, w: 20, h: 10 }],
    ['grow past the canvas', '.rsz', 250, 120, { x: 0, y: 0, w: 270, h: 130 }],
    ['move a box larger than the canvas', '.dragbox', 30, 30, { x: 0, y: 0, w: 270, h: 130 }],
  ];
  for (const [name, handle, dx, dy, want] of cases) {
    const box = await drag(handle, dx, dy, async () => during.push(await documentListeners()));
    assert.deepEqual(box, want, name);
  }
  // While a drag runs, exactly one binding listens; afterwards none.
  for (const counts of during) assert.deepEqual(counts, idle.map((n) => n + 1));
  assert.deepEqual(await documentListeners(), idle);
  // A mouse move with no button pressed moves nothing.
  await page.mouse.move(300, 300);
  assert.deepEqual(await page.evaluate(() => window.__box), { x: 0, y: 0, w: 270, h: 130 });
  await page.evaluate(() => document.getElementById('kit-stage').remove());
});

test('status line shown in its own look while the ok box stays hidden until shown', async () => {
  const out = await page.evaluate(async () => {
    const kit = await import('/assets/kit.js');
    document.getElementById('tool-screen').style.display = 'block';
    const panel = document.getElementById('tool-content');
    panel.innerHTML = '<p class="st" id="line">Processing...</p><div id="ok" class="ok"></div><div id="er" class="er"></div>';
    const line = kit.qs('#line', panel);
    const ok = kit.qs('#ok');
    const look = (el) => {
      const s = getComputedStyle(el);
      return [s.display, s.color];
    };
    kit.setStatus(line, 'Done!', 'ok');
    const result = { line: [line.className, ...look(line)], okHidden: look(ok)[0] };
    kit.showMessage(ok, '✅ Saved', 'ok');
    result.shown = [ok.textContent, ok.className, ...look(ok), getComputedStyle(ok).backgroundColor];
    kit.hideMessage(ok);
    result.hidden = look(ok)[0];
    kit.showMessage(null, 'x', 'ok');
    kit.hideMessage(undefined);
    kit.setStatus(line, 'Error: broken', 'er');
    result.error = [line.className, ...look(line)];
    panel.replaceChildren();
    document.getElementById('tool-screen').style.display = 'none';
    return result;
  });
  assert.deepEqual(out.line, ['st ok', 'block', 'rgb(12, 138, 62)']);
  assert.equal(out.okHidden, 'none');
  assert.deepEqual(out.shown, ['✅ Saved', 'ok', 'block', 'rgb(22, 101, 52)', 'rgb(220, 252, 231)']);
  assert.equal(out.hidden, 'none');
  assert.deepEqual(out.error, ['st er', 'block', 'rgb(217, 45, 32)']);
});

test('busy button is restored after success and after failure', async () => {
  const out = await page.evaluate(async () => {
    const kit = await import('/assets/kit.js');
    const button = document.createElement('button');
    button.textContent = 'Merge PDFs';
    const seen = [];
    const value = await kit.withBusyButton(button, 'Merging...', async () => {
      seen.push([button.textContent, button.disabled]);
      return 7;
    });
    let error = null;
    try {
      await kit.withBusyButton(button, 'Merging...', async () => { throw new Error('bad file'); });
    } catch (e) {
      error = e.message;
    }
    return { seen, value, error, after: [button.textContent, button.disabled] };
  });
  assert.deepEqual(out, { seen: [['Merging...', true]], value: 7, error: 'bad file', after: ['Merge PDFs', false] });
});

test('downloads, PDF.js opening with a copied buffer and eval off, and page previews', async () => {
  // The kit reads the saved bytes again before the download: a first pdf.js
  // worker starts on the way, which a loaded machine makes slow.
  const [download] = await Promise.all([
    page.waitForEvent('download', { timeout: 120000 }),
    page.evaluate(async () => {
      const shell = await import('/assets/index.js');
      await Promise.all(['pdflib', 'pdfjs'].map(shell.loadVendor));
      window.pdfjsLib.GlobalWorkerOptions.workerSrc = shell.PDFJS_WORKER_SRC;
      const kit = await import('/assets/kit.js');
      const doc = await window.PDFLib.PDFDocument.create();
      doc.addPage([200, 100]);
      doc.addPage([300, 150]).setRotation(window.PDFLib.degrees(90));
      await kit.savePdfAndDownload(doc, 'kit-test.pdf');
    }),
  ]);
  assert.equal(download.suggestedFilename(), 'kit-test.pdf');
  const saved = await download.path().then((p) => import('node:fs').then((fs) => fs.readFileSync(p)));
  assert.equal(saved.subarray(0, 5).toString(), '%PDF-');
  assert.equal(await page.$$eval('body > a[download]', (els) => els.length), 0);

  const out = await page.evaluate(async (bytes) => {
    const kit = await import('/assets/kit.js');
    const buffer = new Uint8Array(bytes).buffer;
    const pdf = await kit.openPdfJsDocument(buffer);
    // A view into a larger buffer, as a slice of some other file would be.
    const padded = new Uint8Array(bytes.length + 16);
    padded.set(bytes, 8);
    const view = padded.subarray(8, 8 + bytes.length);
    const pdf2 = await kit.openPdfJsDocument(view);
    const renders = [await kit.renderPageToCanvas(pdf, 1, 1.5), await kit.renderPageToCanvas(pdf, 2, 1.4)];
    const result = {
      evalOff: [pdf, pdf2].map((d) => d._transport._params.isEvalSupported),
      pages: [pdf.numPages, pdf2.numPages],
      stillThere: [buffer.byteLength, view.byteLength],
      renders: renders.map((r) => ({
        canvas: [r.cv.tagName, r.cv.width, r.cv.height], pdfW: Math.round(r.pdfW), pdfH: Math.round(r.pdfH), cw: r.cw, ch: r.ch,
      })),
    };
    await pdf.destroy();
    await pdf2.destroy();
    return result;
  }, [...saved]);
  assert.deepEqual(out.evalOff, [false, false]);
  assert.deepEqual(out.pages, [2, 2]);
  assert.deepEqual(out.stillThere, [saved.length, saved.length]);
  assert.deepEqual(out.renders, [
    { canvas: ['CANVAS', 300, 150], pdfW: 200, pdfH: 100, cw: 300, ch: 150 },
    // The second page is rotated a quarter turn: displayed 150 by 300 points.
    { canvas: ['CANVAS', 210, 420], pdfW: 150, pdfH: 300, cw: 210, ch: 420 },
  ]);
});

test('a canvas holds a page only once something opaque is drawn on it, and never past the limits', async () => {
  const out = await page.evaluate(async () => {
    const kit = await import('/assets/kit.js');
    const make = (w, h, fill) => {
      const cv = document.createElement('canvas');
      cv.width = w;
      cv.height = h;
      if (fill) {
        const ctx = cv.getContext('2d');
        ctx.fillStyle = '#fff';
        ctx.fillRect(0, 0, w, h);
      }
      return kit.canvasHoldsPage(cv);
    };
    return {
      blank: make(100, 100, false),
      white: make(100, 100, true),
      wide: make(kit.MAX_CANVAS_SIDE + 1, 10, true),
      none: kit.canvasHoldsPage(null),
    };
  });
  assert.deepEqual(out, { blank: false, white: true, wide: false, none: false });
});

test('one pdf.js worker for the page: two tools one after the other and the viewer share it', async () => {
  const tab = await shellPage(session);
  await tab.addInitScript(() => {
    const Real = window.Worker;
    window.__workers = [];
    window.Worker = class extends Real {
      constructor(url, options) {
        super(url, options);
        window.__workers.push(String(url));
      }
    };
  });
  const { PDFDocument } = await import('pdf-lib');
  const doc = await PDFDocument.create();
  doc.addPage([300, 200]);
  const file = { name: 'one.pdf', mimeType: 'application/pdf', buffer: Buffer.from(await doc.save()) };
  await tab.goto(`${session.url}/`);

  await tab.click('.tool-card[aria-label="Annotate PDF"]');
  await tab.locator('#dz input[type=file]').setInputFiles(file);
  await tab.waitForFunction(() => document.querySelector('#plbl')?.textContent === 'Page 1 of 1');
  await tab.click('#back-btn');
  await tab.click('.tool-card[aria-label="Compress PDF"]');
  await tab.locator('#cdz input[type=file]').setInputFiles(file);
  await tab.click('#cb');
  await tab.waitForSelector('#cs.ok, #cs.er');
  await tab.addScriptTag({ url: '/viewer.js' });
  await tab.evaluate(
    (bytes) =>
      new Promise((resolve, reject) => {
        const handle = window.QuillaryViewer.open({
          name: 'one.pdf',
          bytes: new Uint8Array(bytes),
          adapters: {
            onTitle: () => {
              handle.close();
              resolve();
            },
            onError: reject,
          },
        });
      }),
    [...file.buffer],
  );
  const workers = (await tab.evaluate(() => window.__workers)).map((u) => new URL(u, 'http://x').pathname);
  // Beside it, annotate's reader of the file for pdf-lib, in a worker of its own.
  assert.deepEqual(workers.filter((u) => u.startsWith('/vendor/')), ['/vendor/pdf.worker.min.js']);
  assert.deepEqual([...new Set(workers.filter((u) => !u.startsWith('/vendor/')))], ['/assets/writable-check-worker.js']);
  assert.deepEqual(tab.errors, []);
  await tab.close();
});

test('pdf.js is warmed up once its worker runs; a file chosen meanwhile does not wait for it', async () => {
  const tab = await shellPage(session);
  // Every opening is seen as the library is asked; the first (the warm-up's) is held until released.
  await tab.addInitScript(() => {
    window.__opened = [];
    let lib;
    Object.defineProperty(window, 'pdfjsLib', {
      configurable: true,
      get: () => lib,
      set(real) {
        const getDocument = (args) => {
          const task = real.getDocument(args);
          window.__opened.push(args.data.length);
          if (window.__opened.length > 1) return task;
          const held = new Promise((resolve) => { window.__release = resolve; });
          return { promise: held.then(() => task.promise), destroy: () => task.destroy() };
        };
        // The library's exports are getters: a stand-in object takes its place.
        lib = Object.create(real, { getDocument: { value: getDocument } });
      },
    });
  });
  const { PDFDocument } = await import('pdf-lib');
  const doc = await PDFDocument.create();
  doc.addPage([300, 200]);
  const bytes = await doc.save();
  await tab.goto(`${session.url}/tools/annotate`);
  await tab.waitForFunction(() => window.__opened.length === 1 && window.__release);
  await tab.locator('#dz input[type=file]').setInputFiles({ name: 'one.pdf', mimeType: 'application/pdf', buffer: Buffer.from(bytes) });
  await tab.waitForFunction(() => document.querySelector('#plbl')?.textContent === 'Page 1 of 1');
  assert.deepEqual(await tab.evaluate(() => window.__opened.slice(1)), [bytes.length], 'the file, opened beside the held warm-up');
  await tab.evaluate(() => window.__release());
  // A warm-up that ends after the file leaves it on screen.
  await tab.waitForFunction(() => import('/assets/pdfjs-warmup.js').then((m) => m.pdfjsWarmed).then(() => true));
  assert.equal(await tab.textContent('#plbl'), 'Page 1 of 1');
  assert.equal(await tab.isVisible('#er'), false);
  assert.deepEqual(tab.errors, []);
  await tab.close();
});

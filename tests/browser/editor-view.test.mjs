// The editor's page view in Chromium: the picture without hidden runs, the
// overlay on plain, turned and cropped pages, selection, rubber band, add
// mode, moving with snap guides, resizing, rotating, and rapid changes that
// must end on the newest picture. The view is mounted on a bare page box with
// stand-ins for the screen's actions, so every gesture is the view's own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as PDFLib from 'pdf-lib';
import { launchBrowser, newPage, startPageServer, cspViolations } from './lib/harness.mjs';
import { NO_SHELL, renderPageGray, darkPixelsAt } from './lib/tools.mjs';
import { editorViewPdf, ghostscriptPdf, pdfLibStandardText, dejavuIdentityH } from '../fixtures/editor/fixtures.mjs';
import { tempDir } from '../node/lib/verify-pdf.mjs';

let server;
let browser;
let page;
const fx = {};

before(async () => {
  if (NO_SHELL) return;
  const dir = tempDir('quillary-editor-view-');
  fx.view = editorViewPdf();
  // Without its cross-reference table and offset: readers rebuild it, no update can follow it.
  const text = Buffer.from(fx.view).toString('latin1');
  fx.noxref = new Uint8Array(Buffer.from(text.slice(0, text.lastIndexOf('xref')), 'latin1'));
  fx.pdflib = await pdfLibStandardText();
  fx.dejavu = await dejavuIdentityH();
  fx.gs = ghostscriptPdf(dir);
  server = await startPageServer();
  browser = await launchBrowser();
  page = await newPage(browser.context);
  await page.route('**/__fixture/*', (route) => {
    const name = new URL(route.request().url()).pathname.split('/').pop();
    route.fulfill({ status: 200, contentType: 'application/pdf', body: Buffer.from(fx[name]) });
  });
  await page.goto(`${server.url}/`);
  await page.waitForSelector('.tool-card');
  await page.evaluate(async () => {
    const shell = await import('/assets/index.js');
    await Promise.all(['pdflib', 'pdfjs'].map(shell.loadVendor));
    window.pdfjsLib.GlobalWorkerOptions.workerSrc = shell.PDFJS_WORKER_SRC;
    const v = { ...(await import('/assets/editor/view.js')), ...(await import('/assets/editor/records.js')) };
    window.__v = v;
    // Every document the view opens, to see that replaced ones are destroyed;
    // and a page that fails to draw on request. The library's exports are
    // read-only: a stand-in object passes on everything else.
    window.__tasks = [];
    const lib = window.pdfjsLib;
    window.pdfjsLib = Object.create(lib, {
      getDocument: {
        value: (...a) => {
          const t = lib.getDocument(...a);
          window.__tasks.push(t);
          t.promise.then((doc) => {
            const getPage = doc.getPage.bind(doc);
            doc.getPage = (n) => (n === window.__failPage ? Promise.reject(new Error('no picture for this page')) : getPage(n));
          }, () => {});
          return t;
        },
      },
    });
    document.getElementById('app').style.display = 'none';
    const host = document.createElement('div');
    host.innerHTML =
      '<div><button id="prev">←</button><input id="pgnum" type="number"><span id="pg"></span>' +
      '<button id="next">→</button></div><div id="warn"></div><div class="scroll" style="text-align:center">' +
      '<div class="ewrap"></div></div>';
    document.body.prepend(host);
    window.__calls = [];
    const $ = (id) => document.getElementById(id);
    v.resetEditorView();
    v.bindEditorView({
      wrapEl: host.querySelector('.ewrap'),
      pg: $('pg'), pgnum: $('pgnum'), prev: $('prev'), next: $('next'), warn: $('warn'),
      editRun: (run) => window.__calls.push(['editRun', run.id]),
      editBox: (box) => {
        window.__calls.push(['editBox', box.id]);
        v.renderLayer();
      },
      syncFormatBar: () => {},
      updatePendingCount: () => window.__calls.push(['count', v.pendingChangeCount()]),
      setAddMode: (on) => {
        v.editor.addMode = on;
      },
    });
  });
});

after(async () => {
  if (NO_SHELL) return;
  assert.deepEqual(await cspViolations(page), []);
  assert.deepEqual(page.errors, []);
  await browser?.close();
  await server?.close();
});

// Loads a fixture by name and shows page `index` at `zoom` %.
async function show(name, { index = 0, zoom = 100 } = {}) {
  await page.evaluate(
    async ([n, i, z]) => {
      const v = window.__v;
      const bytes = new Uint8Array(await (await fetch(`/__fixture/${n}`)).arrayBuffer());
      v.adoptDocument(bytes, await window.PDFLib.PDFDocument.load(bytes.slice()));
      v.editor.zoomPercent = z;
      v.editor.pageIndex = i;
      await v.renderEditorPage(true);
    },
    [name, index, zoom],
  );
}

async function turnTo(index, zoom) {
  await page.evaluate(
    async ([i, z]) => {
      const v = window.__v;
      v.editor.pageIndex = i;
      if (z) v.editor.zoomPercent = z;
      v.editor.selectedKeys = new Set();
      await v.renderEditorPage(true);
    },
    [index, zoom],
  );
}

// Overlay elements: key, classes, and their rectangle on screen.
async function overlay() {
  return page.evaluate(() =>
    [...window.__v.editor.elementMap].map(([key, el]) => {
      const r = el.getBoundingClientRect();
      return { key, cls: el.className, text: el.textContent, x: r.x, y: r.y, w: r.width, h: r.height, title: el.title };
    }),
  );
}

const pageBox = () => page.evaluate(() => {
  const r = document.querySelector('.ewrap').getBoundingClientRect();
  return { x: r.x, y: r.y, w: r.width, h: r.height };
});

// Screen point of a PDF point on the page shown.
async function screenOf(x, y) {
  const box = await pageBox();
  const p = await page.evaluate(([px, py]) => window.__v.pagePointToOverlay(px, py), [x, y]);
  return { x: box.x + p.x, y: box.y + p.y };
}

// Dark pixels of the picture inside each rectangle of screen pixels.
async function inkIn(rects) {
  return page.evaluate((list) => {
    const cv = document.querySelector('.ewrap canvas');
    const box = cv.getBoundingClientRect();
    const k = cv.width / box.width;
    const ctx = cv.getContext('2d');
    return list.map((r) => {
      const x = Math.max(0, Math.round((r.x - box.x) * k));
      const y = Math.max(0, Math.round((r.y - box.y) * k));
      const w = Math.max(1, Math.round(r.w * k));
      const h = Math.max(1, Math.round(r.h * k));
      const data = ctx.getImageData(x, y, w, h).data;
      let n = 0;
      for (let j = 0; j < data.length; j += 4) if (Math.min(data[j], data[j + 1], data[j + 2]) < 128) n++;
      return n;
    });
  }, rects);
}

const selection = () => page.evaluate(() => [...window.__v.editor.selectedKeys]);
const centre = (e) => ({ x: e.x + e.w / 2, y: e.y + e.h / 2 });
const records = (fn, arg) => page.evaluate(fn, arg);

// A press, a move in `steps` and a release, as a user's mouse does.
async function drag(from, to, { steps = 4, shift = false, before } = {}) {
  await page.mouse.move(from.x, from.y);
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  const during = before ? await before() : undefined;
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
  return during;
}

test('the page shows its runs as hit boxes over the picture, none for blank runs', { skip: NO_SHELL }, async () => {
  await show('view');
  const els = await overlay();
  assert.deepEqual(els.map((e) => e.key), ['run:0', 'run:1', 'run:2']);
  assert.ok(els.every((e) => e.cls === 'run hit' && e.title === 'Click selects · Shift+Click adds · double-click edits'));
  const box = await pageBox();
  assert.deepEqual([Math.round(box.w), Math.round(box.h)], [816, 1056]);
  const controls = await page.evaluate(() =>
    ['pg', 'pgnum', 'prev', 'next'].map((id) => {
      const el = document.getElementById(id);
      return id === 'pg' ? el.textContent : id === 'pgnum' ? el.value : el.disabled;
    }),
  );
  assert.deepEqual(controls, ['/ 7', '1', true, false]);
  // Each hit box covers its line of text on the picture.
  for (const [i, n] of (await inkIn(els)).entries()) assert.ok(n > 50, `${els[i].key}: ${n}`);
});

test('runs of several producers get hit boxes over their ink', { skip: NO_SHELL }, async () => {
  for (const [name, texts] of [
    ['pdflib', ['Invoice 2024', 'Total due: 120 EUR']],
    ['dejavu', ['Hello World', 'Ærøskøbing ŽŠ']],
    ['gs', null],
  ]) {
    await show(name);
    const els = await overlay();
    const runs = await records(() => window.__v.pageState().runs.map((r) => r.text));
    if (texts) assert.deepEqual(runs, texts, name);
    assert.ok(els.length >= 2, name);
    for (const [i, n] of (await inkIn(els)).entries()) assert.ok(n > 20, `${name} ${els[i].key}: ${n}`);
  }
});

test('click selects, Shift+click adds and removes, Ctrl+click selects alone, empty page clears', { skip: NO_SHELL }, async () => {
  await show('view');
  const [a, b, c] = await overlay();
  await page.mouse.click(centre(a).x, centre(a).y);
  assert.deepEqual(await selection(), ['run:0']);
  await page.keyboard.down('Shift');
  await page.mouse.click(centre(b).x, centre(b).y);
  await page.mouse.click(centre(c).x, centre(c).y);
  assert.deepEqual(await selection(), ['run:0', 'run:1', 'run:2']);
  await page.mouse.click(centre(a).x, centre(a).y);
  await page.keyboard.up('Shift');
  assert.deepEqual(await selection(), ['run:1', 'run:2']);
  assert.deepEqual((await overlay()).map((e) => e.cls), ['run hit', 'run hit sel', 'run hit sel']);
  await page.keyboard.down('Control');
  await page.mouse.click(centre(a).x, centre(a).y);
  await page.keyboard.up('Control');
  assert.deepEqual(await selection(), ['run:0']);
  // A double-click asks the screen to edit the run.
  await page.evaluate(() => (window.__calls = []));
  await page.mouse.dblclick(centre(b).x, centre(b).y);
  assert.deepEqual((await page.evaluate(() => window.__calls)).filter((x) => x[0] === 'editRun'), [['editRun', 1]]);
  const box = await pageBox();
  await page.mouse.click(box.x + 500, box.y + 400);
  assert.deepEqual(await selection(), []);
});

test('a rubber band of 4 px is a click; one of 5 px selects what it overlaps, with Shift it adds', { skip: NO_SHELL }, async () => {
  await show('view');
  const [a, b] = await overlay();
  await page.mouse.click(centre(b).x, centre(b).y);
  // From just above-left of the first hit box into it.
  const from = { x: a.x - 1, y: a.y - 1 };
  await drag(from, { x: a.x + 1, y: a.y + 1 });
  assert.deepEqual(await selection(), [], '4 px clears like a click');
  const band = await drag(from, { x: a.x + 2, y: a.y + 1 }, {
    before: () => page.evaluate(() => document.querySelectorAll('.marquee').length),
  });
  assert.equal(band, 1, 'the band shows while dragging');
  assert.deepEqual(await selection(), ['run:0']);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.marquee').length), 0);
  // A band over the second and third lines, with Shift held at release, joins them.
  const [, b2, c2] = await overlay();
  await drag({ x: b2.x - 10, y: b2.y - 2 }, { x: c2.x + 20, y: c2.y + 4 }, { shift: true });
  assert.deepEqual(await selection(), ['run:0', 'run:1', 'run:2']);
});

// Adds a box in add mode at a screen point; returns it.
async function addBoxAt(p) {
  await page.evaluate(() => {
    window.__v.editor.addMode = true;
    window.__calls = [];
  });
  await page.mouse.click(p.x, p.y);
  return page.evaluate(() => {
    const v = window.__v;
    return { box: { ...v.pageState().added.at(-1) }, calls: window.__calls, addMode: v.editor.addMode, sel: [...v.editor.selectedKeys] };
  });
}

test('add mode puts a box with its first baseline at the click, then moves it with snap guides', { skip: NO_SHELL }, async () => {
  await show('view', { index: 3 });
  assert.deepEqual(await overlay(), [], 'a page without runs has no hit boxes');
  const box = await pageBox();
  const s = 96 / 72;
  const added = await addBoxAt({ x: box.x + 200, y: box.y + 300 });
  assert.equal(added.addMode, false);
  assert.deepEqual(added.sel, [`add:${added.box.id}`]);
  assert.deepEqual(added.calls.find((c) => c[0] === 'editBox'), ['editBox', added.box.id]);
  assert.ok(Math.abs(added.box.x - 200 / s) < 0.01 && Math.abs(added.box.y - (792 - 300 / s)) < 0.01, JSON.stringify(added.box));
  assert.equal(added.box.rotate, 0);
  const [el] = await overlay();
  assert.equal(el.cls, 'run added sel');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#handles .hd').length), 9);

  // Drag so that the box's left edge comes within 4 px of the 36 pt margin line.
  const grab = centre(el);
  const margin = box.x + 36 * s;
  const to = { x: grab.x + (margin + 4 - el.x), y: grab.y + 40 };
  const guides = await drag(grab, to, {
    before: () => page.evaluate(() => [...document.querySelectorAll('#guides .guide.v')].map((g) => parseFloat(g.style.left))),
  });
  assert.ok(guides.some((g) => Math.abs(g - 36 * s) < 0.01), `guides ${guides}`);
  const moved = await page.evaluate(() => ({ ...window.__v.pageState().added[0], undo: window.__v.editor.undoStack.at(-1).label }));
  assert.ok(Math.abs(moved.x - 36) < 0.01, `x ${moved.x}`);
  assert.equal(moved.undo, 'move');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#guides .guide').length), 0, 'guides go on release');

  // A press released after moving 1 px records nothing and moves nothing.
  const depth = await page.evaluate(() => window.__v.editor.undoStack.length);
  const [el2] = await overlay();
  await drag(centre(el2), { x: centre(el2).x + 1, y: centre(el2).y }, { steps: 1 });
  const after = await page.evaluate(() => ({ x: window.__v.pageState().added[0].x, n: window.__v.editor.undoStack.length }));
  assert.equal(after.n, depth);
  assert.ok(Math.abs(after.x - 36) < 0.01);
});

test('resize handles change size and width from the baseline start; the rotation handle snaps', { skip: NO_SHELL }, async () => {
  await show('view', { index: 3 });
  const box = await pageBox();
  const s = 96 / 72;
  const added = await addBoxAt({ x: box.x + 300, y: box.y + 400 });
  const handle = async (name) => {
    const r = await page.evaluate((n) => document.querySelector(`#handles .h-${n}`).getBoundingClientRect().toJSON(), name);
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  };
  const state = () => page.evaluate(() => {
    const v = window.__v;
    const b = v.pageState().added.at(-1);
    return { size: b.size, width: b.width, x: b.x, y: b.y, rotate: b.rotate, undo: v.editor.undoStack.at(-1).label, transform: v.editor.elementMap.get(`add:${b.id}`).style.transform };
  });
  const se = await handle('se');
  await drag(se, { x: se.x + 25, y: se.y });
  let st = await state();
  assert.ok(Math.abs(st.size - (18 + 0.4 * (25 / s))) < 0.01, `size ${st.size}`);
  assert.equal(st.width, null);
  assert.equal(st.undo, 'resize');
  assert.deepEqual([st.x, st.y], [added.box.x, added.box.y]);
  // The w handle gives a width from the laid-out one and keeps the left edge.
  const layout = await page.evaluate(() => {
    const v = window.__v;
    return v.editor.elementMap.get(`add:${v.pageState().added.at(-1).id}`).offsetWidth;
  });
  const w = await handle('w');
  await drag(w, { x: w.x - 30, y: w.y });
  st = await state();
  assert.ok(Math.abs(st.width - (layout + 30) / s) < 0.01, `width ${st.width} from ${layout}`);
  assert.deepEqual([st.x, st.y], [added.box.x, added.box.y]);
  // Rotation: the pointer 43.5° counter-clockwise from straight up gives 45.
  const rot = await handle('rot');
  const rect = await page.evaluate(() => {
    const v = window.__v;
    const el = v.editor.elementMap.get(`add:${v.pageState().added.at(-1).id}`);
    return { left: el.offsetLeft, top: el.offsetTop, w: el.offsetWidth, h: el.offsetHeight };
  });
  const c = { x: box.x + rect.left + rect.w / 2, y: box.y + rect.top + rect.h / 2 };
  const at = (deg) => ({ x: c.x - 120 * Math.sin((deg * Math.PI) / 180), y: c.y - 120 * Math.cos((deg * Math.PI) / 180) });
  await drag(rot, at(43.5), { steps: 6 });
  st = await state();
  assert.equal(st.rotate, 45);
  assert.equal(st.undo, 'rotate');
  assert.equal(st.transform, 'rotate(-45deg)');
  // Away from a snap the turn follows the pointer (to the whole pixel it stands on).
  await drag(await handle('rot'), at(37), { steps: 6 });
  assert.ok(Math.abs((await state()).rotate - 37) < 0.6, `rotate ${(await state()).rotate}`);
});

// The box drawn where the save draws it (its first baseline at x, y, turned
// by `rotate`), the page rendered as shown at 100 % (96 dpi).
async function drawnBox(bytes, index, box) {
  const doc = await PDFLib.PDFDocument.load(bytes);
  const font = await doc.embedFont(PDFLib.StandardFonts.Helvetica);
  doc.getPage(index).drawText(box.text, { x: box.x, y: box.y, size: box.size, font, rotate: PDFLib.degrees(box.rotate) });
  return renderPageGray(new Uint8Array(await doc.save()), index + 1, { dpi: 96 });
}


test('turned and cropped pages: hit boxes lie on the text drawn, new boxes are saved where they were placed', { skip: NO_SHELL }, async () => {
  for (const [index, size] of [[1, [1056, 816]], [2, [400, 733]]]) {
    await show('view', { index });
    const box = await pageBox();
    assert.deepEqual([Math.round(box.w), Math.round(box.h)], size, `page ${index + 1}`);
    const [run] = await overlay();
    const turns = await page.evaluate(() => [...window.__v.editor.elementMap.values()].map((e) => e.style.transform));
    assert.equal(turns[0], '', 'upright text stands upright');
    assert.ok(run.w > run.h * 3, `wide hit box on page ${index + 1}`);
    assert.ok((await inkIn([run]))[0] > 50, `ink under the hit box of page ${index + 1}`);
    // What is under the pointer at the text's middle is its hit box.
    const c = centre(run);
    assert.equal(await page.evaluate(([x, y]) => document.elementFromPoint(x, y).dataset.key, [c.x, c.y]), 'run:0');

    if (index === 1) {
      // The sideways run runs down from (400, 400) px, its glyphs to the right of x 400.
      assert.equal(turns[1], 'rotate(90deg)');
      const side = (await overlay())[1];
      assert.ok(side.h > side.w * 3 && Math.abs(side.x - box.x - 400) < 30, JSON.stringify(side));
      assert.ok((await inkIn([side]))[0] > 50);
      await drag({ x: box.x + 380, y: box.y + 450 }, { x: box.x + 400, y: box.y + 470 });
      assert.deepEqual(await selection(), ['run:1'], 'a band over the sideways text takes it');
    }
    const at = { x: 250, y: 300 };
    const added = await addBoxAt({ x: box.x + at.x, y: box.y + at.y });
    const [el] = (await overlay()).filter((e) => e.key.startsWith('add:'));
    assert.ok(el.w > el.h, 'the new box reads upright');
    const img = await drawnBox(fx.view, index, added.box);
    assert.ok(Math.abs(img.width - size[0]) <= 1 && Math.abs(img.height - size[1]) <= 1, `${img.width} × ${img.height}`);
    // The saved text starts at the click and runs right, above the baseline.
    assert.ok(darkPixelsAt(img, { x: at.x, y: at.y - 18, w: 80, h: 18 }) > 80, `page ${index + 1} at the click`);
    assert.equal(darkPixelsAt(img, { x: at.x - 60, y: at.y - 40, w: 55, h: 80 }), 0, `page ${index + 1} nothing before it`);
  }
});

test('pages that cannot be edited show their picture, their warning and no hit boxes', { skip: NO_SHELL }, async () => {
  const cases = [
    [4, 'The content of this page could not be decoded; its text is not editable.'],
    [5, 'This page has invisible text (such as the text layer of a scanned page); it is listed but not drawn.'],
  ];
  for (const [index, warning] of cases) {
    await show('view', { index });
    assert.deepEqual(await overlay(), [], `page ${index + 1}`);
    const note = await page.evaluate(() => document.querySelector('#warn .note')?.textContent);
    assert.ok(note?.startsWith('⚠️ ') && note.includes(warning), `page ${index + 1}: ${note}`);
    assert.ok(await page.evaluate(() => document.querySelector('.ewrap canvas').width > 100));
  }
  // The grey square under the invisible text is drawn.
  const box = await pageBox();
  assert.ok((await inkIn([{ x: box.x + 100, y: box.y + 150, w: 50, h: 20 }]))[0] > 500);
  await turnTo(0);
  assert.equal(await page.evaluate(() => document.getElementById('warn').children.length), 0);
});

test('a changed run is drawn in the picture as the save writes it, under a see-through element; rapid changes end on the newest picture', { skip: NO_SHELL }, async () => {
  await show('view');
  const before = await overlay();
  await page.evaluate(() => (window.__tasks = []));
  await page.evaluate(async () => {
    const v = window.__v;
    v.setRunEdit(v.pageState(), 1, { text: 'Changed text', color: { r: 0, g: 0.6, b: 0 } });
    await v.renderEditorPage();
  });
  const els = await overlay();
  assert.equal(els[1].cls, 'run edited');
  assert.equal(els[1].text, 'Changed text');
  assert.equal(els[1].title, 'Double-click to edit again');
  assert.equal(await page.evaluate(() => getComputedStyle(window.__v.editor.elementMap.get('run:1')).color), 'rgba(0, 0, 0, 0)');
  let ink = await inkIn(before);
  assert.ok(ink[0] > 50 && ink[2] > 50, `other lines stay: ${ink}`);
  // The new text in green, where the old one stood.
  const green = () => page.evaluate(() => {
    const cv = document.querySelector('.ewrap canvas');
    const data = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
    let n = 0;
    for (let j = 0; j < data.length; j += 4) if (data[j + 1] > data[j] + 60 && data[j + 1] > data[j + 2] + 60) n++;
    return n;
  });
  assert.ok((await green()) > 100, 'the changed run is drawn in its new colour');

  // A slow picture (800 %) overtaken by quick changes: the last one shows.
  const out = await page.evaluate(async () => {
    const v = window.__v;
    const ps = v.pageState();
    const calls = [];
    v.editor.zoomPercent = 800;
    calls.push(v.renderEditorPage(true));
    v.editor.zoomPercent = 100;
    v.setRunEdit(ps, 0, { deleted: true });
    calls.push(v.renderEditorPage());
    v.setRunEdit(ps, 2, { sizeF: 1.5 });
    calls.push(v.renderEditorPage());
    v.editor.zoomPercent = 150;
    calls.push(v.renderEditorPage(true));
    v.setRunEdit(ps, 0, null);
    calls.push(v.renderEditorPage());
    const settled = await Promise.allSettled(calls);
    const cv = document.querySelector('.ewrap canvas');
    return {
      settled: settled.map((r) => r.status),
      sig: ps.sig,
      css: [cv.style.width, cv.style.height],
      canvases: document.querySelectorAll('.ewrap canvas').length,
      open: window.__tasks.filter((t) => !t.destroyed).length,
      opened: window.__tasks.length,
    };
  });
  assert.deepEqual(out.settled, ['fulfilled', 'fulfilled', 'fulfilled', 'fulfilled', 'fulfilled']);
  assert.equal(out.sig, '0:150:1,2');
  assert.deepEqual(out.css, ['1224px', '1584px']);
  assert.equal(out.canvases, 1);
  // The documents of superseded pictures are gone; the one shown stays open.
  assert.ok(out.opened >= 2 && out.open === 1, JSON.stringify(out));
  const now = await overlay();
  assert.deepEqual(now.map((e) => e.cls), ['run hit', 'run edited', 'run edited']);
  ink = await inkIn(now);
  assert.ok(ink[0] > 50, 'run 0 is back in the picture');
  assert.ok(ink[1] > 50 && ink[2] > 50, `changed runs are drawn as changed: ${ink}`);

  // Deleted and at once restored (an undo): the picture still drawing without the
  // run must not replace the one on screen, which already matches the records.
  const back = await page.evaluate(async () => {
    const v = window.__v;
    const ps = v.pageState();
    v.setRunEdit(ps, 0, { deleted: true });
    const drawing = v.renderEditorPage();
    v.setRunEdit(ps, 0, null);
    const restored = v.renderEditorPage();
    await Promise.all([drawing, restored]);
    return ps.sig;
  });
  assert.equal(back, '0:150:1,2');
  ink = await inkIn(await overlay());
  assert.ok(ink[0] > 50, `run 0 stays in the picture: ${ink}`);
});

test('a file whose end names no cross-reference section still gets its picture without the hidden run', { skip: NO_SHELL }, async () => {
  await show('noxref');
  const before = await overlay();
  await page.evaluate(async () => {
    const v = window.__v;
    v.setRunEdit(v.pageState(), 0, { deleted: true });
    await v.renderEditorPage();
  });
  const ink = await inkIn(before);
  assert.equal(ink[0], 0);
  assert.ok(ink[1] > 50 && ink[2] > 50, `${ink}`);
  assert.deepEqual((await overlay()).map((e) => e.key), ['run:1', 'run:2']);
});

test('a page that cannot be drawn shows blank with the reason; its overlay and controls still follow', { skip: NO_SHELL }, async () => {
  await show('view');
  const out = await page.evaluate(async () => {
    const v = window.__v;
    window.__failPage = 3;
    v.editor.pageIndex = 2;
    let error = null;
    try {
      await v.renderEditorPage(true);
    } catch (e) {
      error = e.message;
    }
    window.__failPage = undefined;
    const cv = document.querySelector('.ewrap canvas');
    return {
      error,
      note: document.querySelector('#warn .note')?.textContent,
      pgnum: document.getElementById('pgnum').value,
      keys: [...v.editor.elementMap.keys()],
      css: [cv.style.width, cv.style.height],
    };
  });
  assert.equal(out.error, 'no picture for this page');
  assert.equal(out.note, '⚠️ This page could not be drawn: no picture for this page');
  assert.equal(out.pgnum, '3');
  assert.deepEqual(out.keys, ['run:0']);
  assert.deepEqual(out.css, ['400px', '733.333px']);
  // Drawn again once it can be.
  await turnTo(2);
  assert.equal(await page.evaluate(() => document.getElementById('warn').children.length), 0);
  assert.ok((await inkIn(await overlay()))[0] > 50);
});

test('an A4 page at 800 % is drawn within 32 million pixels and stretched to its full size', { skip: NO_SHELL }, async () => {
  await show('view', { index: 6, zoom: 800 });
  const cv = await page.evaluate(() => {
    const c = document.querySelector('.ewrap canvas');
    return { w: c.width, h: c.height, css: [parseFloat(c.style.width), parseFloat(c.style.height)] };
  });
  assert.deepEqual([cv.w, cv.h], [4755, 6729]);
  assert.ok(Math.abs(cv.css[0] - 6346.67) < 0.01 && Math.abs(cv.css[1] - 8981.33) < 0.01, JSON.stringify(cv.css));
  const [run] = await overlay();
  assert.ok((await inkIn([run]))[0] > 500);
});

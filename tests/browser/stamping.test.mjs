// Page numbers, watermark, header and footer, and stamp, in the page: where
// each text lands (read back with mutool's character origins), the field
// defaults, the stamp preview and its overlapping runs, and bad input.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { PDFDocument, PDFName, StandardFonts } from 'pdf-lib';
import {
  assertValidPdf,
  downloadOf,
  failureOf,
  noDownloadDuring,
  pdfInfo,
  pdfPageTexts,
  pickFiles,
  settledStatus,
  NO_SHELL,
  toolSuite,
} from './lib/tools.mjs';
import { mutoolLines } from '../node/lib/verify-pdf.mjs';

const suite = toolSuite();

// Media boxes of mixed-sizes.pdf: Letter, A4, A5 landscape.
const MIXED = [
  [612, 792],
  [595.28, 841.89],
  [595.28, 419.53],
];

let helvetica;
let helveticaBold;
before(async () => {
  const doc = await PDFDocument.create();
  helvetica = await doc.embedFont(StandardFonts.Helvetica);
  helveticaBold = await doc.embedFont(StandardFonts.HelveticaBold);
});

const near = (a, b, tol = 0.02) => Math.abs(a - b) <= tol;

// Colours as mutool reports them may be one step off in a channel.
const sameColor = (a, b) =>
  [1, 3, 5].every((i) => Math.abs(parseInt(a.slice(i, i + 2), 16) - parseInt(b.slice(i, i + 2), 16)) <= 1);

// The line of a page whose text is `text`, or undefined.
const lineOf = (bytes, pageNo, text) => mutoolLines(bytes, pageNo).find((l) => l.text === text);

// The same for a text that may run off the page: characters past the page's
// edge are not reported, so the line holds its start.
const lineStarting = (bytes, pageNo, text) =>
  mutoolLines(bytes, pageNo).find((l) => l.text.length >= 2 && text.startsWith(l.text));

// Asserts a line starts at PDF point (x, y) of a page h high (mutool counts y downward).
function assertOrigin(line, x, y, h, what, lines) {
  assert.ok(line, `${what}: line missing${lines ? ` among ${JSON.stringify(lines)}` : ''}`);
  assert.ok(near(line.x, x) && near(line.y, h - y), `${what}: at ${line.x}, ${h - line.y}, want ${x}, ${y}`);
}

async function setFields(page, values) {
  for (const [id, value] of Object.entries(values)) {
    const tag = await page.$eval(`#${id}`, (el) => el.tagName);
    if (tag === 'SELECT') await page.selectOption(`#${id}`, value);
    else await page.fill(`#${id}`, value);
  }
}

// A message-box tool's boxes: the text of each one shown, null when hidden.
const boxes = (page) =>
  page.evaluate(() =>
    Object.fromEntries(
      ['ok', 'er'].map((id) => {
        const el = document.getElementById(id);
        return [id, el && getComputedStyle(el).display !== 'none' ? el.textContent : null];
      }),
    ),
  );

const stampSettled = (page) =>
  page.waitForFunction(() => {
    const b = document.getElementById('btn');
    return b && !b.disabled && b.textContent === 'Update preview';
  });

describe('text stamping', { skip: NO_SHELL }, () => {
  test('panels as they open: headings, fields and their defaults, zones, buttons', async () => {
    const tools = [
      {
        id: 'pagenum', h: 'Add Page Numbers', sub: ['.tsub', 'Stamp page numbers onto your PDF.'],
        zone: '#pndz', caption: 'drag and drop', accept: 'application/pdf', btn: ['#pnb', 'Add Page Numbers'], opts: '#pno',
        fields: { pnpos: 'bc', pnfmt: 'n', pnst: '1' },
      },
      {
        id: 'watermark', h: 'Add Watermark', sub: ['.tsub', 'Overlay a text watermark across every page.'],
        zone: '#wdz', caption: 'drag and drop', accept: 'application/pdf', btn: ['#wb', 'Add Watermark'], opts: '#wo',
        fields: { wt: 'CONFIDENTIAL', ws: '48', wo2: '0.25', wa: '45', wc: '#888888' },
      },
      {
        id: 'hf', h: '📰 Header & Footer', sub: ['.sub', 'Add custom text to the top and bottom of every page.'],
        zone: '#dz', caption: 'drag & drop', accept: '.pdf', btn: ['#btn', 'Add Header & Footer'], opts: '#opts',
        fields: { hl: '', hc: '', hr: '', fl: '', fc: '', fr: '', fs: '10', col: '#333333', mg: '18' },
      },
      {
        id: 'stamp', h: '📋 Stamp PDF', sub: ['.sub', 'Apply a pre-made stamp to your PDF pages.'],
        zone: '#dz', caption: 'drag & drop', accept: '.pdf', btn: ['#btn', 'Preview stamp'], opts: '#opts',
        fields: { pos: 'center', op: '0.6', ang: '-30', apply: 'all' },
      },
    ];
    for (const t of tools) {
      const page = await suite.openTool(t.id);
      assert.equal(await page.textContent('#tool-content h2'), t.h);
      assert.equal(await page.textContent(t.sub[0]), t.sub[1]);
      assert.match(await page.textContent(`${t.zone} .dz`), new RegExp(`Click to upload or ${t.caption}$`));
      const input = await page.$eval(`${t.zone} input[type=file]`, (i) => [i.accept, i.multiple]);
      assert.deepEqual(input, [t.accept, false], t.id);
      assert.equal(await page.textContent(t.btn[0]), t.btn[1]);
      assert.equal(await page.isDisabled(t.btn[0]), true);
      assert.equal(await page.isVisible(t.opts), false, `${t.id}: options hidden until a file is chosen`);
      const values = {};
      for (const id of Object.keys(t.fields)) values[id] = await page.inputValue(`#${id}`);
      assert.deepEqual(values, t.fields, t.id);
      await page.close();
    }

    const stamp = await suite.openTool('stamp');
    const presets = await stamp.$$eval('#picks button', (bs) => bs.map((b) => [b.textContent, b.style.color, b.style.background]));
    assert.deepEqual(
      presets.map((p) => p[0]),
      ['APPROVED', 'REJECTED', 'DRAFT', 'CONFIDENTIAL', 'FOR REVIEW', 'FINAL', 'VOID', 'COPY'],
    );
    assert.match(presets[0][2], /rgba\(21, 128, 61, 0\.13/, 'APPROVED starts chosen, tinted');
    assert.ok(presets.slice(1).every((p) => p[2] === ''));
    assert.equal(await stamp.isVisible('#dl'), false);
    await stamp.close();
  });

  test('page numbers: every position on Letter, A4 and A5 landscape pages', async () => {
    const page = await suite.openTool('pagenum');
    await pickFiles(page, '#pndz', [suite.fx.mixedSizes]);
    assert.equal(await page.textContent('#pni'), 'mixed-sizes.pdf');
    assert.equal(await page.isVisible('#pno'), true);
    const places = {
      bc: (w, h, tw) => [(w - tw) / 2, 24],
      br: (w, h, tw) => [w - tw - 36, 24],
      bl: () => [36, 24],
      tc: (w, h, tw) => [(w - tw) / 2, h - 36],
      tr: (w, h, tw) => [w - tw - 36, h - 36],
    };
    for (const [pos, place] of Object.entries(places)) {
      await setFields(page, { pnpos: pos, pnfmt: 'no' });
      const dl = await downloadOf(page, () => page.click('#pnb'));
      assert.equal(dl.name, 'numbered.pdf');
      assertValidPdf(dl.bytes);
      MIXED.forEach(([w, h], g) => {
        const text = `Page ${g + 1} of 3`;
        const line = lineOf(dl.bytes, g + 1, text);
        const [x, y] = place(w, h, helvetica.widthOfTextAtSize(text, 11));
        assertOrigin(line, x, y, h, `${pos} page ${g + 1}`);
        assert.deepEqual([line.size, line.font, line.color], [11, 'Helvetica', '#333333']);
      });
    }
    assert.deepEqual(await settledStatus(page, '#pns'), { text: 'Done!', cls: 'st ok' });
    assert.equal(await page.textContent('#pnb'), 'Add Page Numbers');
    await page.close();
  });

  test('page numbers: start and format, with the count always the page count', async () => {
    const page = await suite.openTool('pagenum');
    await pickFiles(page, '#pndz', [suite.fx.pages10]);
    const cases = [
      [{ pnfmt: 'no', pnst: '5' }, 'Page 5 of 10', 'Page 14 of 10'],
      [{ pnfmt: 'n', pnst: '0' }, '1', '10'],
      [{ pnfmt: 'n', pnst: '' }, '1', '10'],
      [{ pnfmt: 'n', pnst: '-2' }, '-2', '7'],
    ];
    const h = 841.89;
    for (const [fields, first, last] of cases) {
      await setFields(page, { pnpos: 'bc', ...fields });
      const dl = await downloadOf(page, () => page.click('#pnb'));
      for (const [pageNo, text] of [[1, first], [10, last]]) {
        const line = mutoolLines(dl.bytes, pageNo).find((l) => near(l.y, h - 24));
        assert.equal(line?.text, text, `${JSON.stringify(fields)} page ${pageNo}`);
      }
    }

    // A page turned 90°: the number keeps to the media box's lower edge,
    // which the page shows as its left side, running downward.
    await pickFiles(page, '#pndz', [suite.fx.rotated]);
    await setFields(page, { pnfmt: 'n', pnst: '1' });
    const dl = await downloadOf(page, () => page.click('#pnb'));
    const turned = mutoolLines(dl.bytes, 2).find((l) => l.text === '2');
    assert.deepEqual(turned.dir, [0, 1]);
    assert.ok(near(turned.x, 24) && near(turned.y, (595.28 - helvetica.widthOfTextAtSize('2', 11)) / 2), `${turned.x} ${turned.y}`);
    await page.close();
  });

  test('watermark: text, size, angle and colour with their defaults, turned about the baseline start', async () => {
    const page = await suite.openTool('watermark');
    await pickFiles(page, '#wdz', [suite.fx.mixedSizes]);
    const cases = [
      [{}, 'CONFIDENTIAL', 48, 45, '#888888'],
      [{ wt: '', ws: '0', wa: '0' }, 'WATERMARK', 48, 45, '#888888'],
      [{ wt: 'Draft copy', ws: '', wa: '', wc: '#ff0000' }, 'Draft copy', 48, 45, '#ff0000'],
      [{ wt: 'BIG', ws: '200', wa: '-30' }, 'BIG', 200, -30, '#ff0000'],
    ];
    for (const [fields, text, size, angle, color] of cases) {
      await setFields(page, fields);
      const dl = await downloadOf(page, () => page.click('#wb'));
      assert.equal(dl.name, 'watermarked.pdf');
      assertValidPdf(dl.bytes);
      const tw = helveticaBold.widthOfTextAtSize(text, size);
      const rad = (angle * Math.PI) / 180;
      MIXED.forEach(([w, h], g) => {
        const line = lineStarting(dl.bytes, g + 1, text);
        assertOrigin(line, w / 2 - tw / 2, h / 2, h, `${text} page ${g + 1}`);
        assert.ok(near(line.dir[0], Math.cos(rad), 1e-5) && near(line.dir[1], -Math.sin(rad), 1e-5), `${line.dir}`);
        assert.ok(near(line.size, size, 0.01));
        assert.deepEqual([line.font, line.color], ['Helvetica-Bold', color]);
      });
      // The opacity is the slider's: 0.25 as it starts.
      const out = await PDFDocument.load(dl.bytes);
      const states = out.getPage(0).node.Resources().lookup(PDFName.of('ExtGState'));
      const alphas = states.values().map((s) => out.context.lookup(s).lookup(PDFName.of('ca'))?.asNumber());
      assert.deepEqual(alphas, [0.25]);
    }
    assert.deepEqual(await settledStatus(page, '#wst'), { text: 'Done!', cls: 'st ok' });
    await page.close();
  });

  test('header and footer: six places, the defaults, empty texts skipped', async () => {
    const page = await suite.openTool('hf');
    await pickFiles(page, '#dz', [suite.fx.mixedSizes]);
    assert.equal(await page.textContent('#info'), 'mixed-sizes.pdf');
    assert.equal(await page.isVisible('#opts'), true);
    const texts = { hl: 'Acme Ltd', hc: 'Quarterly report', hr: 'Draft', fl: 'Confidential', fc: 'Page footer', fr: '2024' };
    const cases = [
      [{ ...texts, fs: '', mg: '' }, 10, 18],
      [{ fs: '0', mg: '0' }, 10, 18],
      [{ fs: '14', mg: '40' }, 14, 40],
    ];
    for (const [fields, f, m] of cases) {
      await setFields(page, fields);
      const dl = await downloadOf(page, () => page.click('#btn'));
      assert.equal(dl.name, 'hf-added.pdf');
      assertValidPdf(dl.bytes);
      MIXED.forEach(([w, h], g) => {
        for (const [slot, text] of Object.entries(texts)) {
          const tw = helvetica.widthOfTextAtSize(text, f);
          const x = slot[1] === 'l' ? m : slot[1] === 'c' ? (w - tw) / 2 : w - tw - m;
          const y = slot[0] === 'h' ? h - m : m - 0.3 * f;
          const line = lineOf(dl.bytes, g + 1, text);
          assertOrigin(line, x, y, h, `${slot} f${f} m${m} page ${g + 1}`);
          assert.deepEqual([line.size, line.color], [f, '#333333']);
        }
      });
      assert.deepEqual(await boxes(page), { ok: '✅ Done!', er: null });
    }
    // Only some texts: the others leave nothing behind.
    await setFields(page, { hl: '', hc: '', hr: 'Only header', fl: '', fc: '', fr: '' });
    const some = await downloadOf(page, () => page.click('#btn'));
    assert.deepEqual(
      pdfPageTexts(some.bytes).map((t) => t.replace(/\s+/g, ' ')),
      ['Only header Letter page', 'Only header A4 page', 'Only header A5 landscape page'],
    );

    // All six empty: still a copy, and "✅ Done!".
    await setFields(page, { hr: '' });
    const copy = await downloadOf(page, () => page.click('#btn'));
    assert.deepEqual(pdfPageTexts(copy.bytes), ['Letter page', 'A4 page', 'A5 landscape page']);
    assert.deepEqual(await boxes(page), { ok: '✅ Done!', er: null });
    await page.close();
  });

  test('texts the standard fonts cannot encode end the run with the encoding error and download nothing', async () => {
    const cases = [
      ['watermark', '#wdz', 'wt', '#wb', 'Ελληνικά', /^Error: WinAnsi cannot encode "Ε" \(0x0395\)$/],
      ['watermark', '#wdz', 'wt', '#wb', 'Секретно', /^Error: WinAnsi cannot encode "С" \(0x0421\)$/],
      ['hf', '#dz', 'hc', '#btn', '机密文件', /^Error: WinAnsi cannot encode "机" \(0x673a\)$/],
      ['hf', '#dz', 'fr', '#btn', 'OK 👍', /^Error: WinAnsi cannot encode/],
    ];
    for (const [id, zone, field, button, text, want] of cases) {
      const page = await suite.openTool(id);
      await pickFiles(page, zone, [suite.fx.text3]);
      await page.fill(`#${field}`, text);
      if (id === 'watermark') {
        const r = await failureOf(page, '#wst', () => page.click(button));
        assert.match(r.text, want);
        assert.equal(r.downloaded, false);
      } else {
        const quiet = await noDownloadDuring(page, async () => {
          await page.click(button);
          await page.waitForFunction(() => getComputedStyle(document.getElementById('er')).display !== 'none');
        });
        assert.equal(quiet, true);
        assert.match((await boxes(page)).er, want);
        // Mended text runs again, and the failure's box goes.
        await page.fill(`#${field}`, 'Fine');
        await downloadOf(page, () => page.click(button));
        assert.deepEqual(await boxes(page), { ok: '✅ Done!', er: null });
      }
      assert.equal(await page.isDisabled(button), false);
      await page.close();
    }
  });

  test('stamp: positions and "Apply to" in the stamped download', async () => {
    const page = await suite.openTool('stamp');
    await pickFiles(page, '#dz', [suite.fx.mixedSizes]);
    await stampSettled(page);
    const places = {
      center: (w, h, tw) => [(w - tw) / 2, h / 2],
      br: (w, h, tw) => [w - tw - 28, 28],
      bl: () => [28, 28],
      tr: (w, h, tw) => [w - tw - 28, h - 60],
      tl: (w, h) => [28, h - 60],
    };
    const cases = [
      ['center', 'all', '-30', 0, [1, 2, 3]],
      ['br', 'first', '0', 2, [1]],
      ['bl', 'last', '', 7, [3]],
      ['tr', 'all', '15', 4, [1, 2, 3]],
      ['tl', 'first', '90', 1, [1]],
    ];
    const presets = ['APPROVED', 'REJECTED', 'DRAFT', 'CONFIDENTIAL', 'FOR REVIEW', 'FINAL', 'VOID', 'COPY'];
    const colors = ['#15803d', '#dc2626', '#ea580c', '#7c3aed', '#1d4ed8', '#15803d', '#dc2626', '#6b7280'];
    for (const [pos, apply, ang, preset, stamped] of cases) {
      await page.click(`#picks button[data-i="${preset}"]`);
      await setFields(page, { pos, apply, ang });
      await stampSettled(page);
      const dl = await downloadOf(page, () => page.click('#dl'));
      assert.equal(dl.name, 'stamped.pdf');
      assertValidPdf(dl.bytes);
      const text = presets[preset];
      const tw = helveticaBold.widthOfTextAtSize(text, 46);
      const rad = ((Number(ang) || 0) * Math.PI) / 180;
      MIXED.forEach(([w, h], g) => {
        const line = lineStarting(dl.bytes, g + 1, text);
        if (!stamped.includes(g + 1)) {
          assert.equal(line, undefined, `${pos}/${apply}: page ${g + 1} unstamped`);
          return;
        }
        const [x, y] = places[pos](w, h, tw);
        assertOrigin(line, x, y, h, `${pos}/${apply} page ${g + 1}`, line ? null : mutoolLines(dl.bytes, g + 1));
        assert.ok(near(line.dir[0], Math.cos(rad), 1e-5) && near(line.dir[1], -Math.sin(rad), 1e-5), `${ang}: ${line.dir}`);
        assert.equal(Math.round(line.size), 46);
        assert.ok(sameColor(line.color, colors[preset]), `${line.color} for ${colors[preset]}`);
      });
      assert.deepEqual(await boxes(page), { ok: '✅ Stamped PDF downloaded!', er: null });
    }
    const tinted = await page.$$eval('#picks button', (bs) => bs.map((b) => b.style.background !== ''));
    assert.deepEqual(tinted, [false, true, false, false, false, false, false, false]);
    await page.close();
  });

  test('stamp preview: page, caption and scale', async () => {
    const page = await suite.openTool('stamp');
    const canvas = () =>
      page.$eval('#stamp-preview', (a) => ({
        size: [a.querySelector('canvas').width, a.querySelector('canvas').height],
        caption: a.querySelector('p.tsub').textContent,
        children: a.children.length,
      }));
    const cases = [
      // A 1224 pt wide page is drawn at 640 / 1224.
      [suite.fx.tabloid, 'all', [640, Math.floor((792 * 640) / 1224)], 'Preview'],
      [suite.fx.text3, 'all', [640, Math.floor((841.89 * 640) / 595.28)], 'Preview — page 1 of 3'],
      [suite.fx.text3, 'last', [640, Math.floor((841.89 * 640) / 595.28)], 'Preview — page 3 of 3'],
      // Narrower than 427 pt: scale 1.5.
      [suite.fx.cropBox, 'all', [600, 600], 'Preview'],
    ];
    for (const [file, apply, size, caption] of cases) {
      await pickFiles(page, '#dz', [file]);
      if ((await page.inputValue('#apply')) !== apply) await page.selectOption('#apply', apply);
      await stampSettled(page);
      assert.deepEqual(await canvas(), { size, caption, children: 2 }, `${file} ${apply}`);
    }
    assert.equal(await page.isVisible('#dl'), true);
    await page.screenshot({ path: '/tmp/quillary-stamp-preview.png' });
    await page.close();
  });

  test('stamp preview: the file opens once; changes made while it opens end on the latest settings, in one more run', async () => {
    const page = await suite.openTool('stamp');
    await pickFiles(page, '#dz', [suite.fx.onePage]);
    await stampSettled(page);
    // Hold every pdf.js opening until released, and count openings and destroys.
    await page.evaluate(() => {
      const lib = window.pdfjsLib;
      const real = lib.getDocument;
      window.__stats = { opened: 0, destroyed: 0 };
      window.__gate = new Promise((r) => {
        window.__release = r;
      });
      const getDocument = (args) => {
        const task = real(args);
        window.__stats.opened++;
        const promise = window.__gate.then(() => task.promise).then((doc) => {
          const destroy = doc.destroy.bind(doc);
          doc.destroy = () => {
            window.__stats.destroyed++;
            return destroy();
          };
          return doc;
        });
        return { promise, destroy: () => task.destroy() };
      };
      // The library's exports are getters: a stand-in object takes its place.
      window.pdfjsLib = Object.create(lib, { getDocument: { value: getDocument } });
    });
    await pickFiles(page, '#dz', [suite.fx.text3]);
    await page.waitForFunction(() => window.__stats.opened === 1);
    // The run is waiting for the file: drag the slider across, type an angle, move and apply.
    const fire = (settings) =>
      page.evaluate((list) => {
        for (const [id, value] of list) {
          const el = document.getElementById(id);
          el.value = value;
          el.dispatchEvent(new Event('input', { bubbles: true }));
        }
      }, settings);
    await fire([...Array.from({ length: 10 }, (_, v) => ['op', String((v + 1) / 10)]), ['op', '0.3'], ['ang', '1'], ['ang', '12'], ['pos', 'br'], ['apply', 'last']]);
    assert.equal(await page.textContent('#btn'), 'Rendering…');
    await page.evaluate(() => window.__release());
    await stampSettled(page);
    assert.deepEqual(await page.evaluate(() => window.__stats), { opened: 1, destroyed: 0 }, 'one opening for the whole burst');
    assert.equal(await page.textContent('#stamp-preview p'), 'Preview — page 3 of 3');
    // The stamp is drawn over the kept page where the stamping put it: bottom right, not top left.
    // The ink counts the preset's green; `print` sums every pixel, to tell one picture from another.
    const ink = () =>
      page.$eval('#stamp-preview canvas', (cv) => {
        const { data } = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height);
        const count = { low: 0, high: 0, print: 0 };
        for (let y = 0; y < cv.height; y++) {
          for (let x = 0; x < cv.width; x++) {
            const i = (y * cv.width + x) * 4;
            count.print = (count.print * 31 + data[i] + 7 * data[i + 1] + 13 * data[i + 2]) % 1000000007;
            if (data[i + 1] - data[i] > 20) count[x > cv.width / 2 && y > cv.height / 2 ? 'low' : 'high']++;
          }
        }
        return count;
      });
    const first = await ink();
    assert.ok(first.low > 200 && first.high === 0, JSON.stringify(first));
    // A change of place or angle redraws the kept page: nothing opens again, and
    // no ink of the earlier stamp stays.
    await fire([['pos', 'tl'], ['ang', '-20']]);
    await stampSettled(page);
    const moved = await ink();
    assert.ok(moved.high > 200 && moved.low === 0, JSON.stringify(moved));
    await fire([['pos', 'br'], ['ang', '12']]);
    await stampSettled(page);
    assert.deepEqual(await ink(), first, 'the same settings, the same picture');
    assert.deepEqual(await page.evaluate(() => window.__stats), { opened: 1, destroyed: 0 });

    const dl = await downloadOf(page, () => page.click('#dl'));
    assert.equal(lineOf(dl.bytes, 1, 'APPROVED'), undefined);
    const line = lineOf(dl.bytes, 3, 'APPROVED');
    const tw = helveticaBold.widthOfTextAtSize('APPROVED', 46);
    assertOrigin(line, 595.28 - tw - 28, 28, 841.89, 'latest place');
    assert.ok(near(line.dir[0], Math.cos((12 * Math.PI) / 180), 1e-5), 'latest angle');
    const out = await PDFDocument.load(dl.bytes);
    const states = out.getPage(2).node.Resources().lookup(PDFName.of('ExtGState'));
    assert.deepEqual(states.values().map((s) => out.context.lookup(s).lookup(PDFName.of('ca')).asNumber()), [0.3]);
    // Another file: its own opening, and the kept document of the last one goes.
    await pickFiles(page, '#dz', [suite.fx.onePage]);
    await stampSettled(page);
    assert.deepEqual(await page.evaluate(() => window.__stats), { opened: 2, destroyed: 1 });
    await page.close();
  });

  test('stamp: a preview whose drawing fails still replaces the document the download saves', async () => {
    const page = await suite.openTool('stamp');
    await pickFiles(page, '#dz', [suite.fx.text3]);
    await stampSettled(page);
    await page.evaluate(() => {
      const fake = () => ({ promise: Promise.reject(new Error('drawing broke')), destroy() {} });
      // The library's exports are getters: a stand-in object takes its place.
      window.pdfjsLib = Object.create(window.pdfjsLib, { getDocument: { value: fake } });
    });
    // The same file chosen again opens again, and that fails.
    await page.click('#picks button[data-i="2"]');
    await stampSettled(page);
    await pickFiles(page, '#dz', [suite.fx.text3]);
    await stampSettled(page);
    assert.deepEqual(await boxes(page), { ok: null, er: 'Error: drawing broke' });
    const dl = await downloadOf(page, () => page.click('#dl'));
    assert.ok(lineOf(dl.bytes, 1, 'DRAFT'), 'the failed run stamped DRAFT');
    assert.equal(lineOf(dl.bytes, 1, 'APPROVED'), undefined);
    await page.close();
  });

  test('bad input: error line, button back, no download, and the next file works', async () => {
    const bad = [
      [suite.fx.notPdf, /^Error: This PDF is damaged and cannot be read\.$/],
      [suite.fx.truncated, /^Error: /],
      [suite.fx.userLocked, /^Error: This PDF is password-protected\. Remove its password, then open it again\.$/],
      [suite.fx.ownerLocked, /^Error: This PDF is password-protected\. Remove its password, then open it again\.$/],
      [suite.fx.noPages, /^Error: This PDF has no pages to stamp\.$/],
    ];
    const lineTools = [
      ['pagenum', '#pndz', '#pnb', '#pns', 'Add Page Numbers'],
      ['watermark', '#wdz', '#wb', '#wst', 'Add Watermark'],
    ];
    for (const [id, zone, button, status, label] of lineTools) {
      const page = await suite.openTool(id);
      for (const [file, want] of bad) {
        await pickFiles(page, zone, [file]);
        const r = await failureOf(page, status, () => page.click(button));
        assert.match(r.text, want, `${id} ${file}`);
        assert.doesNotMatch(r.text, /undefined/);
        assert.deepEqual([r.cls, r.downloaded], ['st er', false]);
        assert.equal(await page.textContent(button), label);
        assert.equal(await page.isDisabled(button), false);
      }
      await pickFiles(page, zone, [suite.fx.onePage]);
      const dl = await downloadOf(page, () => page.click(button));
      assert.equal(pdfInfo(dl.bytes).pages, 1);
      assert.equal(page.errors.length, 0, page.errors.join('\n'));
      await page.close();
    }

    const hf = await suite.openTool('hf');
    for (const [file, want] of bad) {
      await pickFiles(hf, '#dz', [file]);
      await hf.fill('#hc', 'Title');
      const quiet = await noDownloadDuring(hf, async () => {
        await hf.click('#btn');
        await hf.waitForFunction(() => getComputedStyle(document.getElementById('er')).display !== 'none');
      });
      assert.equal(quiet, true, file);
      const shown = await boxes(hf);
      assert.match(shown.er, want, file);
      assert.equal(shown.ok, null);
      assert.equal(await hf.textContent('#btn'), 'Add Header & Footer');
      assert.equal(await hf.isDisabled('#btn'), false);
    }
    await pickFiles(hf, '#dz', [suite.fx.onePage]);
    await downloadOf(hf, () => hf.click('#btn'));
    assert.deepEqual(await boxes(hf), { ok: '✅ Done!', er: null });
    await hf.close();

    const stamp = await suite.openTool('stamp');
    await pickFiles(stamp, '#dz', [suite.fx.onePage]);
    await stampSettled(stamp);
    for (const [file, want] of bad) {
      await pickFiles(stamp, '#dz', [file]);
      await stampSettled(stamp);
      const shown = await boxes(stamp);
      assert.match(shown.er, want, file);
      assert.equal(await stamp.$$eval('#stamp-preview > *', (e) => e.length), 0, 'no preview of another file stays');
      // The stamping of the earlier file is not offered as this one's.
      assert.equal(await stamp.isDisabled('#dl'), true);
    }
    await pickFiles(stamp, '#dz', [suite.fx.text3]);
    await stampSettled(stamp);
    assert.equal(await stamp.isDisabled('#dl'), false);
    const dl = await downloadOf(stamp, () => stamp.click('#dl'));
    assert.equal(pdfInfo(dl.bytes).pages, 3);
    assert.equal(stamp.errors.length, 0, stamp.errors.join('\n'));
    await stamp.close();
  });
});

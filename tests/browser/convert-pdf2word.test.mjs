import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { DOMParser } from '@xmldom/xmldom';
import JSZip from 'jszip';
import { FIXTURE_TEXT } from '../fixtures/make-fixtures.mjs';
import {
  NO_SHELL,
  docxToPdfs,
  downloadOf,
  dropFiles,
  pdfInfo,
  pdfPageTexts,
  pickFiles,
  toolSuite,
  unzipNames,
} from './lib/tools.mjs';

const suite = toolSuite();
const LABEL = 'Convert to Word (.docx)';

// What a produced package holds: its entry names, its document's body and
// the pictures' bytes.
async function readDocx(bytes) {
  const zip = await JSZip.loadAsync(bytes);
  const xml = await zip.file('word/document.xml').async('string');
  const fail = (m) => {
    throw new Error(`document.xml: ${m}`);
  };
  const doc = new DOMParser({ errorHandler: { warning: () => {}, error: fail, fatalError: fail } }).parseFromString(
    xml,
    'application/xml',
  );
  const all = (name) => {
    const list = doc.getElementsByTagName(name);
    return Array.from({ length: list.length }, (_, i) => list.item(i));
  };
  const media = Object.keys(zip.files).filter((n) => n.startsWith('word/media/') && !n.endsWith('/'));
  return { names: unzipNames(bytes, '.docx'), xml, all, zip, media };
}

// Width and height from a JPEG's frame header.
function jpegSize(b) {
  for (let i = 2; i + 9 < b.length; ) {
    const marker = b[i + 1];
    const len = (b[i + 2] << 8) | b[i + 3];
    if (marker >= 0xc0 && marker <= 0xc3) return [(b[i + 7] << 8) | b[i + 8], (b[i + 5] << 8) | b[i + 6]];
    i += 2 + len;
  }
  throw new Error('no JPEG frame header');
}

const sections = (d) => d.all('w:pgSz').map((e) => [Number(e.getAttribute('w:w')), Number(e.getAttribute('w:h'))]);

// The document's runs as [bold, italic, half-points, text], paragraph by paragraph.
const paragraphRuns = (d) =>
  d.all('w:p').map((p) => {
    const runs = p.getElementsByTagName('w:r');
    const out = [];
    for (let i = 0; i < runs.length; i++) {
      const r = runs.item(i);
      const t = r.getElementsByTagName('w:t').item(0);
      if (!t) continue;
      out.push([
        r.getElementsByTagName('w:b').length === 1,
        r.getElementsByTagName('w:i').length === 1,
        Number(r.getElementsByTagName('w:sz').item(0).getAttribute('w:val')),
        t.textContent,
      ]);
    }
    return out;
  });

async function convert(page, file, { name } = {}) {
  await pickFiles(page, '#dz', [name ? { path: file, name } : file]);
  await page.waitForFunction(() => !document.querySelector('#btn').disabled);
  const dl = await downloadOf(page, () => page.click('#btn'));
  await page.waitForFunction(
    (label) => document.querySelector('#btn').textContent === label && !document.querySelector('#btn').disabled,
    LABEL,
  );
  return dl;
}

const visibleText = (page, sel) =>
  page.$eval(sel, (el) => (getComputedStyle(el).display === 'none' ? null : el.textContent));

const scratch = mkdtempSync(path.join(tmpdir(), 'quillary-p2w-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

// Documents made by the flows below, opened by LibreOffice together at the end.
const produced = [];

describe('PDF to Word', { skip: NO_SHELL }, () => {
  test('the panel: modes, quality, the chosen file', async () => {
    const page = await suite.openTool('pdf2word');
    assert.equal(await page.textContent('#tool-content h2'), '📝 PDF to Word');
    assert.equal(await page.textContent('.sub'), 'Two modes:');
    assert.equal(await page.textContent('#btn'), LABEL);
    assert.equal(await page.isDisabled('#btn'), true);
    assert.equal(await page.textContent('#dz .dz p'), '⬆️ Click to upload or drag & drop');
    assert.equal(await page.getAttribute('#dz input[type=file]', 'accept'), '.pdf');
    assert.deepEqual(
      await page.$$eval('#iq option', (os) => os.map((o) => [o.value, o.textContent, o.selected])),
      [
        ['2', 'High', true],
        ['3', 'Very High', false],
        ['1.5', 'Standard', false],
      ],
    );
    const look = () =>
      page.evaluate(() =>
        ['#m-img', '#m-txt'].map((s) => {
          const cs = getComputedStyle(document.querySelector(s));
          return [cs.borderTopColor, cs.backgroundColor];
        }),
      );
    const on = ['rgb(37, 99, 235)', 'rgb(239, 246, 255)'];
    const off = ['rgb(229, 231, 235)', 'rgb(249, 250, 251)'];
    assert.deepEqual(await look(), [on, off]);
    assert.equal(await page.isVisible('#qopt'), true);
    await page.click('#m-txt');
    assert.deepEqual(await look(), [off, on]);
    assert.equal(await page.isVisible('#qopt'), false);
    await page.focus('#m-img');
    await page.keyboard.press('Enter');
    assert.deepEqual(await look(), [on, off]);
    assert.equal(await page.isVisible('#qopt'), true);

    // A drop of two files takes the first.
    await dropFiles(page, '#dz .dz', [suite.fx.styled, suite.fx.onePage]);
    await page.waitForFunction(() => !document.querySelector('#btn').disabled);
    assert.match(await page.textContent('#info'), /^📄 styled-text\.pdf — \d+(\.\d)? KB$/);
    await page.close();
  });

  test('long and right-to-left names: the info line keeps the name apart on one line; the download name fits in 200 bytes', async () => {
    const page = await suite.openTool('pdf2word');
    await page.click('#m-txt');
    const long = `${'a'.repeat(320)}.pdf`;
    const cases = [
      // A name longer than one file name may be on disk.
      [long, `${'a'.repeat(195)}.docx`, true],
      [`${'文'.repeat(120)}.pdf`, `${'文'.repeat(65)}.docx`, true],
      ['\u202eline2..x.pdf', null, false],
    ];
    for (const [name, want, isLong] of cases) {
      const dl = await convert(page, suite.fx.onePage, { name });
      const info = await page.$eval('#info', (el) => {
        const bdi = el.querySelector('bdi');
        const after = el.lastChild;
        const range = document.createRange();
        range.selectNodeContents(after);
        const a = range.getBoundingClientRect();
        const b = bdi.getBoundingClientRect();
        return {
          text: el.textContent,
          title: bdi.title,
          cut: bdi.scrollWidth > bdi.clientWidth,
          afterRight: a.left >= b.right - 0.5 && a.right <= el.getBoundingClientRect().right + 0.5,
          oneLine: Math.abs(a.top - b.top) < b.height,
        };
      });
      assert.match(info.text, /^📄 .+ — \d+(\.\d)? K?B$/u);
      assert.equal(info.text.slice(3, 3 + name.length), name);
      assert.deepEqual([info.title, info.cut, info.afterRight, info.oneLine], [name, isLong, true, true], name.slice(0, 12));
      if (want) assert.equal(dl.name, want);
      assert.ok(Buffer.byteLength(dl.name) <= 200, `${Buffer.byteLength(dl.name)} bytes`);
    }
    await page.close();
  });

  test('image mode: a picture and a section of its own size per page, pages turned as displayed', async () => {
    const page = await suite.openTool('pdf2word');
    const dl = await convert(page, suite.fx.mixedSizes, { name: 'Report.PDF' });
    assert.equal(dl.name, 'Report.docx');
    assert.equal(await visibleText(page, '#ok'), '✅ Done! 3 page(s) — exact visual copy.');
    assert.equal(await visibleText(page, '#er'), null);
    const d = await readDocx(dl.bytes);
    assert.deepEqual(d.names, [
      'word/',
      'word/media/',
      'word/media/page1.jpg',
      'word/media/page2.jpg',
      'word/media/page3.jpg',
      '[Content_Types].xml',
      '_rels/',
      '_rels/.rels',
      'word/document.xml',
      'word/_rels/',
      'word/_rels/document.xml.rels',
    ]);
    // Letter, A4, A5 landscape: the break before page 2 carries page 1's size.
    assert.deepEqual(sections(d), [[12240, 15840], [11906, 16838], [11906, 8391]]);
    assert.deepEqual(
      d.all('wp:extent').map((e) => [e.getAttribute('cx'), e.getAttribute('cy')]),
      [['7772400', '10058400'], ['7560056', '10692003'], ['7560056', '5328031']],
    );
    // High quality draws at scale 2.
    const jpeg = await d.zip.file('word/media/page1.jpg').async('nodebuffer');
    const file = path.join(scratch, 'page1.jpg');
    writeFileSync(file, jpeg);
    assert.equal(execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }), '1224 1584');
    produced.push({ what: 'image mode', bytes: dl.bytes, pages: 3, sizes: [[612, 792], [595.3, 841.9], [595.3, 419.6]], text: [] });

    const turned = await readDocx((await convert(page, suite.fx.letterTurned)).bytes);
    assert.deepEqual(sections(turned), [[15840, 12240]]);
    assert.deepEqual(turned.all('a:ext').map((e) => e.getAttribute('cx')), ['10058400']);
    await page.close();
  });

  test('text mode: lines as paragraphs with the fonts\' bold and italic, sizes and spacing', async () => {
    const page = await suite.openTool('pdf2word');
    await page.selectOption('#iq', '3'); // the quality is no matter in text mode
    await page.click('#m-txt');
    const dl = await convert(page, suite.fx.styled);
    assert.equal(dl.name, 'styled-text.docx');
    // Page 2 is blank.
    assert.equal(await visibleText(page, '#ok'), '✅ Done! 3 page(s) converted — 1 had no text (scanned?): try "Exact visual copy".');
    const d = await readDocx(dl.bytes);
    assert.deepEqual(d.names, [
      '[Content_Types].xml',
      '_rels/',
      '_rels/.rels',
      'word/',
      'word/document.xml',
      'word/_rels/',
      'word/_rels/document.xml.rels',
    ]);
    assert.deepEqual(d.media, []);
    assert.deepEqual(paragraphRuns(d), [
      [[true, false, 48, 'Quarterly Report']],
      [
        [false, false, 24, 'Plain words '],
        [true, false, 24, 'bold words '],
        [false, true, 24, 'and italic'],
      ],
      [[false, false, 24, 'a<b & c']],
      [], // page 2 has no text: only its break
      [],
      [[false, false, 24, 'Last page']],
    ]);
    assert.ok(d.xml.includes('a&lt;b &amp; c'));
    assert.deepEqual(d.all('w:spacing').map((s) => s.getAttribute('w:after')), ['100', '240', '240', '100']);
    assert.equal(d.all('w:br').length, 2);
    assert.deepEqual(sections(d), [[12240, 15840]]);
    produced.push({ what: 'text mode', bytes: dl.bytes, pages: 3, text: ['Quarterly Report', 'Plain words bold words and italic', 'a<b & c', 'Last page'] });

    // Characters XML forbids, from a broken ToUnicode map, are left out.
    const broken = await convert(page, suite.fx.brokenText);
    const b = await readDocx(broken.bytes);
    assert.deepEqual(paragraphRuns(b), [[[false, false, 36, FIXTURE_TEXT.brokenText]]]);
    produced.push({ what: 'broken text', bytes: broken.bytes, pages: 1, text: [FIXTURE_TEXT.brokenText] });
    assert.equal(await visibleText(page, '#ok'), '✅ Done! 1 page(s) converted with formatting.');

    // A scan has no text: the document is written as ever, and the message says so.
    const scan = await readDocx((await convert(page, suite.fx.scanPage)).bytes);
    assert.deepEqual(paragraphRuns(scan), []);
    assert.equal(await visibleText(page, '#ok'), '✅ Done! 1 page(s) converted — 1 had no text (scanned?): try "Exact visual copy".');
    await page.close();
  });

  test('a page past the canvas limits is drawn smaller; one the browser cannot draw is an error naming it', async () => {
    const page = await suite.openTool('pdf2word');
    await page.selectOption('#iq', '3');
    // 14400 points at scale 3 would be 43200 pixels wide.
    const d = await readDocx((await convert(page, suite.fx.longStrip)).bytes);
    assert.deepEqual(sections(d), [[288000, 400]]);
    const [w, h] = jpegSize(await d.zip.file('word/media/page1.jpg').async('uint8array'));
    // The browser decodes it (ImageMagick refuses a picture this wide): some
    // pixels are dark where the page's text is.
    const darkest = await page.evaluate(async (b64) => {
      const blob = new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: 'image/jpeg' });
      const bmp = await createImageBitmap(blob, { resizeWidth: 4096, resizeHeight: 16, resizeQuality: 'medium' });
      const cv = new OffscreenCanvas(4096, 16);
      const ctx = cv.getContext('2d');
      ctx.drawImage(bmp, 0, 0);
      const px = ctx.getImageData(0, 0, 4096, 16).data;
      let min = 255;
      for (let i = 0; i < px.length; i += 4) min = Math.min(min, px[i]);
      return min;
    }, Buffer.from(await d.zip.file('word/media/page1.jpg').async('uint8array')).toString('base64'));
    assert.ok(w <= 32767 && w > 30000, `picture ${w} wide`);
    assert.ok(h >= 40, `picture ${h} high`);
    assert.ok(darkest < 160, `the picture holds the page, not a blank (darkest ${darkest})`);

    await page.evaluate(() => {
      HTMLCanvasElement.prototype.toBlob = function (cb) {
        cb(null);
      };
    });
    await page.click('#btn');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('#er')).display !== 'none');
    assert.equal(
      await page.textContent('#er'),
      'Error: Page 1 could not be drawn as a picture: it is too large for this browser.',
    );
    assert.equal(await page.textContent('#btn'), LABEL);
    await page.close();
  });

  test('bad input: the library\'s or the tool\'s message, nothing downloaded, the tool still usable', async () => {
    const page = await suite.openTool('pdf2word');
    // Opening fails before the mode matters: the cases take turns in the two modes.
    const cases = [
      [suite.fx.notPdf, '#m-img', /^Error: This PDF is damaged and cannot be read\.$/],
      [suite.fx.truncated, '#m-txt', /^Error: /],
      [suite.fx.userLocked, '#m-img', /^Error: This PDF is password-protected\. Remove its password, then open it again\.$/],
      [suite.fx.noPages, '#m-txt', /^Error: This PDF has no pages\.$/],
      [suite.fx.noPages, '#m-img', /^Error: This PDF has no pages\.$/],
    ];
    for (const [file, mode, want] of cases) {
      await page.click(mode);
      await pickFiles(page, '#dz', [file]);
      const before = page.downloads.length;
      await page.click('#btn');
      await page.waitForFunction(() => getComputedStyle(document.querySelector('#er')).display !== 'none');
      assert.match(await page.textContent('#er'), want, `${path.basename(file)} ${mode}`);
      assert.equal(await visibleText(page, '#ok'), null);
      assert.equal(page.downloads.length, before);
      assert.equal(await page.textContent('#btn'), LABEL);
      assert.equal(await page.isDisabled('#btn'), false);
    }
    // The owner-locked file opens: pdf.js reads it without a password.
    const dl = await convert(page, suite.fx.ownerLocked);
    assert.equal(await visibleText(page, '#er'), null);
    assert.ok(dl.bytes.length > 0);
    await page.close();
  });

  test('every produced document opens in LibreOffice with its pages and text', () => {
    assert.ok(produced.length >= 3, 'the flows above produced their documents');
    const pdfs = docxToPdfs(produced.map((p) => p.bytes));
    produced.forEach((p, i) => {
      const info = pdfInfo(pdfs[i]);
      assert.equal(info.pages, p.pages, p.what);
      for (const [k, [w, h]] of (p.sizes || []).entries()) {
        assert.ok(Math.abs(info.pageInfo[k].w - w) < 1 && Math.abs(info.pageInfo[k].h - h) < 1, `${p.what} page ${k + 1}`);
      }
      const text = pdfPageTexts(pdfs[i]).join(' ');
      for (const t of p.text) assert.ok(text.includes(t), `${p.what}: "${t}" in "${text}"`);
    });
  });
});

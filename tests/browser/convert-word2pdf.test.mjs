import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import JSZip from 'jszip';
import { REPORT_TEXT } from '../fixtures/make-fixtures.mjs';
import { PRINT_CSS } from '../../web/assets/tools-convert-logic.js';
import { bridgeSuite } from './lib/host-double.mjs';
import { NO_SHELL, officeFixtures, pickFiles, startTicker, stillTicking, toolSuite } from './lib/tools.mjs';

const suite = toolSuite();
const desktop = bridgeSuite();
let office;
let notDocx;
before(async () => {
  if (NO_SHELL) return;
  office = await officeFixtures();
  const zip = new JSZip();
  zip.file('hello.txt', 'not a Word document');
  notDocx = await zip.generateAsync({ type: 'nodebuffer' });
  await desktop.start();
});
after(() => desktop.stop());

const shown = (page, sel) => page.$eval(sel, (el) => getComputedStyle(el).display !== 'none');
const boxText = (page, sel) =>
  page.$eval(sel, (el) => (getComputedStyle(el).display === 'none' ? null : el.textContent));

async function readInto(page, file, name) {
  await page.$eval('#er', (el) => {
    el.style.display = 'none';
  });
  await pickFiles(page, '#dz', [{ path: file, name }]);
  await page.waitForFunction(() => {
    const ok = document.querySelector('#ok');
    const er = document.querySelector('#er');
    const reading = getComputedStyle(ok).display !== 'none' && ok.textContent === 'Reading Word file...';
    return !reading && (getComputedStyle(er).display !== 'none' || getComputedStyle(document.querySelector('#main')).display === 'block');
  });
}

// The preview's links as [text, href, target, rel].
const links = (page) =>
  page.$$eval('#preview a', (as) =>
    as.filter((a) => a.textContent).map((a) => [a.textContent, a.getAttribute('href'), a.getAttribute('target'), a.getAttribute('rel')]),
  );

// Catches the print window the tool opens and its print call.
const catchPrintWindow = (page) =>
  page.evaluate(() => {
    const open = window.open;
    window.__opened = [];
    window.open = function (...args) {
      const w = open.apply(this, args);
      window.__opened.push(args);
      if (w) {
        window.__popup = w;
        w.__prints = [];
        w.print = () => w.__prints.push(w.document.title);
      }
      return w;
    };
  });

describe('Word to PDF', { skip: NO_SHELL }, () => {
  test('a document in the preview: web and mail links only, ids of its own, clicks never move the page', async () => {
    const page = await suite.openTool('word2pdf');
    assert.equal(await page.textContent('#tool-content h2'), '📄 Word to PDF');
    assert.equal(
      await page.$eval('.sub', (el) => el.innerHTML),
      'Upload a .docx to preview it, then use your browser\'s print dialog and choose <b>"Save as PDF"</b>.',
    );
    assert.equal(await shown(page, '#main'), false);
    assert.equal(await page.getAttribute('#dz input[type=file]', 'accept'), '.docx');
    assert.equal(await page.textContent('#dz .dz p'), '⬆️ Click to upload or drag & drop');

    await readInto(page, office.report, 'Letter.DOCX');
    assert.equal(await boxText(page, '#er'), null);
    assert.equal(await boxText(page, '#ok'), null);
    assert.equal(await shown(page, '#main'), true);
    assert.equal(await page.textContent('#print'), '🖨️ Open Print / Save as PDF');
    assert.equal(await page.textContent('#reset'), 'Upload different file');
    assert.equal(await page.textContent('#preview h1'), REPORT_TEXT.heading);
    assert.deepEqual(await page.$$eval('#preview td', (tds) => tds.map((t) => t.textContent.trim())), REPORT_TEXT.cells);
    await page.waitForFunction(() => [...document.querySelectorAll('#preview img')].every((i) => i.complete && i.naturalWidth > 0));
    assert.match(await page.getAttribute('#preview img', 'src'), /^data:image\/png;base64,/);

    assert.deepEqual(await links(page), [
      ['Run me', null, null, null],
      ['Web site', REPORT_TEXT.links.web, '_blank', 'noopener noreferrer'],
      ['Mail us', REPORT_TEXT.links.mail, null, null],
      ['Details below', null, null, null],
      ['[1]', null, null, null],
      ['↑', null, null, null],
    ]);
    const ids = await page.$$eval('[id]', (els) => els.map((e) => e.id));
    const docIds = await page.$$eval('#preview [id]', (els) => els.map((e) => e.id));
    assert.ok(docIds.length >= 3, 'the bookmark and the note keep their ids');
    assert.ok(docIds.every((id) => id.startsWith('w2p-doc-')), docIds.join(' '));
    assert.equal(new Set(ids).size, ids.length, 'no id twice in the page');

    const url = page.url();
    const dialogs = [];
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      d.dismiss().catch(() => {});
    });
    for (const text of ['Run me', 'Details below', '[1]']) await page.click(`#preview a:text-is("${text}")`);
    assert.equal(page.url(), url);
    assert.deepEqual(dialogs, []);
    assert.equal(await page.evaluate(() => location.hash), '');
    assert.equal(await shown(page, '#main'), true);
    await page.close();
  });

  test('printing: the print window holds the preview under the print sheet and its print is called', async () => {
    const page = await suite.openTool('word2pdf');
    await readInto(page, office.report, 'R&D <draft>.docx');
    await catchPrintWindow(page);
    await page.click('#print');
    await page.waitForFunction(() => window.__popup && window.__popup.__prints.length === 1);
    const got = await page.evaluate(() => {
      const d = window.__popup.document;
      return {
        args: window.__opened[0],
        doctype: d.doctype && d.doctype.name,
        charset: d.characterSet,
        title: d.title,
        prints: window.__popup.__prints,
        css: d.querySelector('head style').textContent,
        same: d.body.innerHTML === document.querySelector('#preview').innerHTML,
        h1: d.querySelector('h1').textContent,
      };
    });
    assert.deepEqual(got.args, ['', '_blank']);
    assert.equal(got.doctype, 'html');
    assert.equal(got.charset, 'UTF-8');
    assert.equal(got.title, 'R&D <draft>');
    assert.deepEqual(got.prints, ['R&D <draft>']);
    assert.equal(got.css, PRINT_CSS);
    assert.ok(got.same, 'the body is the preview');
    assert.equal(got.h1, REPORT_TEXT.heading);
    await page.evaluate(() => window.__popup.close());

    // A refused window: the message, the preview stays, a retry prints.
    await page.evaluate(() => {
      window.__realOpen = window.open;
      window.open = () => null;
    });
    await page.click('#print');
    assert.equal(await boxText(page, '#er'), 'Pop-ups blocked — allow pop-ups and retry.');
    assert.equal(await shown(page, '#main'), true);
    await page.evaluate(() => {
      window.open = window.__realOpen;
    });
    await catchPrintWindow(page);
    await page.click('#print');
    await page.waitForFunction(() => window.__popup && window.__popup.__prints.length === 1);
    assert.equal(await boxText(page, '#er'), null);
    await page.evaluate(() => window.__popup.close());
    await page.close();
  });

  test('bad input keeps the tool usable, and a preview read before stays printable', async () => {
    const page = await suite.openTool('word2pdf');
    const cases = [
      [office.empty, 'empty.docx', /^Could not read — is it a valid \.docx\?$/],
      [suite.fx.text3, 'scan.docx', /^Error reading \.docx: Can't find end of central directory/],
      [office.legacy, 'old.doc', /^Error reading \.docx: Can't find end of central directory/],
      [null, 'archive.docx', /^Error reading \.docx: Could not find main document part/],
    ];
    for (const [file, name, want] of cases) {
      await pickFiles(page, '#dz', [file ? { path: file, name } : { name, bytes: notDocx }]);
      await page.waitForFunction(() => getComputedStyle(document.querySelector('#er')).display !== 'none');
      assert.match(await page.textContent('#er'), want, name);
      assert.equal(await boxText(page, '#ok'), null, name);
      assert.equal(await shown(page, '#main'), false, name);
    }

    await readInto(page, office.report, 'notes');
    await pickFiles(page, '#dz', [{ path: office.empty, name: 'blank.docx' }]);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('#er')).display !== 'none');
    assert.equal(await shown(page, '#main'), true, 'the earlier preview stays');
    await catchPrintWindow(page);
    await page.click('#print');
    await page.waitForFunction(() => window.__popup && window.__popup.__prints.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__popup.__prints), ['notes'], 'the file that was read prints');
    await page.evaluate(() => window.__popup.close());
    await page.close();
  });

  test('a package that unpacks past the limit, honest or lying about it, is refused at once, and the page keeps answering', async () => {
    const page = await suite.openTool('word2pdf');
    await page.evaluate(() => {
      const { mammoth } = window;
      const convert = mammoth.convertToHtml;
      window.__conversions = 0;
      mammoth.convertToHtml = (...args) => {
        window.__conversions += 1;
        return convert.apply(mammoth, args);
      };
    });
    await startTicker(page);
    const cases = [
      ['a directory that says 400 MB', suite.fx.zipBomb],
      ['a directory that says 1 KB for 48 MB', suite.fx.lyingDocx],
    ];
    for (const [what, file] of cases) {
      await page.$eval('#er', (el) => {
        el.style.display = 'none';
      });
      await pickFiles(page, '#dz', [file]);
      await page.waitForFunction(() => getComputedStyle(document.querySelector('#er')).display !== 'none', null, { timeout: 2000 });
      assert.match(
        await page.textContent('#er'),
        /^Error reading \.docx: This file expands to more than \d+ MB when unpacked; it cannot be read\.$/,
        what,
      );
      assert.equal(await boxText(page, '#ok'), null, what);
      assert.equal(await shown(page, '#main'), false, what);
      assert.equal(await page.evaluate(() => window.__conversions), 0, `${what}: mammoth never sees it`);
      await stillTicking(page);
    }
    // The tool reads the next document.
    await readInto(page, office.report, 'after.docx');
    assert.equal(await page.textContent('#preview h1'), REPORT_TEXT.heading);
    await page.close();
  });

  test('another file replaces the preview; Upload different file starts over', async () => {
    const page = await suite.openTool('word2pdf');
    await readInto(page, office.report, 'a.docx');
    await page.click('#reset');
    assert.equal(await shown(page, '#main'), false);
    assert.equal(await page.$eval('#preview', (el) => el.childNodes.length), 0);
    assert.equal(await boxText(page, '#ok'), null);
    assert.equal(await boxText(page, '#er'), null);
    assert.equal(await page.$$eval('#dz .dz', (z) => z.length), 1);
    await readInto(page, office.report, 'b.docx');
    assert.equal(await page.textContent('#preview h1'), REPORT_TEXT.heading);
    assert.equal(await page.$$eval('#preview h1', (h) => h.length), 1, 'a fresh preview, not a second copy');
    await page.close();
  });
});

describe('Word to PDF in the desktop window', { skip: NO_SHELL }, () => {
  test('the page prints the document itself, once its pictures have loaded, and clears up after', async () => {
    const page = await desktop.open({}, { realTools: true, path: '/tools/word2pdf' });
    await page.waitForSelector('#dz .dz');
    const bytes = readFileSync(office.report);
    await pickFiles(page, '#dz', [{ name: 'Letter.docx', bytes }]);
    await page.waitForFunction(() => getComputedStyle(document.querySelector('#main')).display === 'block');
    // Another print sheet that hides the body's children (as the viewer's does) must not hide the document.
    await page.evaluate(() => {
      const st = document.createElement('style');
      st.textContent = '@media print{body>*:not(#qlv-print){display:none!important}}';
      document.head.appendChild(st);
      window.__opened = 0;
      window.open = () => {
        window.__opened++;
        return null;
      };
      window.__seen = [];
      window.print = () => {
        const box = document.getElementById('w2p-print');
        const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
        window.__seen.push({
          title: document.title,
          same: box && box.innerHTML === document.querySelector('#preview').innerHTML,
          pictures: box && [...box.querySelectorAll('img')].map((i) => i.complete && i.naturalWidth > 0),
          app: css('#app', 'display'),
          box: box && css('#w2p-print', 'display'),
          h1: box && css('#w2p-print h1', 'fontSize'),
          font: box && css('#w2p-print', 'fontFamily'),
          cell: box && css('#w2p-print td', 'borderTopStyle'),
        });
      };
    });
    const before = await page.title();
    // Printed media hide the page itself, so the button is pressed from script.
    await page.emulateMedia({ media: 'print' });
    await page.$eval('#print', (b) => b.click());
    await page.waitForFunction(() => window.__seen.length === 1);
    const [seen] = await page.evaluate(() => window.__seen);
    assert.deepEqual(seen, {
      title: 'Letter',
      same: true,
      pictures: [true],
      app: 'none',
      box: 'block',
      h1: '24px',
      font: 'Calibri, Arial, sans-serif',
      cell: 'solid',
    });
    assert.equal(await page.evaluate(() => window.__opened), 0, 'no second window is asked for');
    await page.emulateMedia({ media: 'screen' });
    await page.waitForFunction(() => !document.getElementById('w2p-print') && !document.getElementById('w2p-print-css'));
    assert.equal(await page.title(), before);
    assert.equal(await boxText(page, '#er'), null);
    await page.close();
  });
});

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import XLSX from 'xlsx';
import { bridgeSuite, calls, waitToast } from './lib/host-double.mjs';
import {
  NO_SHELL,
  downloadOf,
  dropFiles,
  pickFiles,
  startTicker,
  stillTicking,
  toolSuite,
  unzipNames,
  zipEntries,
  zipEntryBytes,
} from './lib/tools.mjs';

const suite = toolSuite();
const desktop = bridgeSuite();
before(() => (NO_SHELL ? null : desktop.start()));
after(() => desktop.stop());

const csv = (text, name = 'list.csv') => ({ name, bytes: Buffer.from(text), type: 'text/csv' });
const LIST = csv('Ref,Full Name,Passport No,Agent Code,Notes\nr1,Ada Lovelace,P100,AG1,x\nr2,Bob Stone,P200,AG2,y\nr3,Cy Young,P300,AG3,z\n');

const status = (page) => page.$eval('#rn-st', (el) => ({ text: el.textContent, cls: el.className }));

// Waits until a sheet read has ended (its info line or an error) and returns the info line.
async function loadSheet(page, file) {
  await page.$eval('#rn-st', (el) => {
    el.textContent = '';
    el.className = 'st';
  });
  await pickFiles(page, '#rn-xfile', [file]);
  await page.waitForFunction(() => {
    const info = document.querySelector('#rn-xinfo').textContent;
    return (info && !info.startsWith('Reading ')) || document.querySelector('#rn-st').textContent;
  }, null, { timeout: 60000 });
  return page.textContent('#rn-xinfo');
}

// The preview as [#, row, current file, new name, missing].
const table = (page) =>
  page.$$eval('#rn-body tr', (trs) =>
    trs.map((tr) => [...tr.cells].map((c) => c.textContent).concat(tr.classList.contains('rn-miss') ? ['miss'] : [])),
  );

const pdf = (name, text = name) => ({ name, bytes: Buffer.from(`%PDF-1.4\n% ${text}\n`), type: 'application/pdf' });

async function zipOf(page) {
  const dl = await downloadOf(page, () => page.click('#rn-go'));
  assert.equal(dl.name, 'renamed-pdfs.zip');
  return dl.bytes;
}

describe('Bulk renamer', { skip: NO_SHELL }, () => {
  test('a sheet: the info line, the pickers with their defaults, the sample and the sections', async () => {
    const page = await suite.openTool('rename');
    assert.equal(await page.textContent('#tool-content h2'), '🗃️ PDF Bulk Renamer');
    assert.equal(await page.isVisible('#rn-map'), false);
    assert.equal(await page.isVisible('#rn-pdfs'), false);
    assert.deepEqual(await status(page), { text: '', cls: 'st' });
    assert.equal(await page.textContent('#rn-xdz'), '📊 Drop .xlsx / .csv here or click to choose');
    assert.equal(await page.getAttribute('#rn-xfile', 'accept'), '.xlsx,.xls,.csv');

    assert.equal(await loadSheet(page, LIST), '✅ list.csv — 3 rows, 5 columns (Ref, Full Name, Passport No, Agent Code…)');
    assert.equal(await page.isVisible('#rn-map'), true);
    assert.equal(await page.isVisible('#rn-pdfs'), true);
    assert.deepEqual(await page.$$eval('#rn-c1 option', (os) => os.map((o) => [o.value, o.textContent])).then((o) => o.slice(0, 2)), [
      ['__none__', '(none)'],
      ['Ref', 'Ref'],
    ]);
    const picks = await page.$$eval('#rn-c1, #rn-c2, #rn-c3, #rn-fcol', (ss) => ss.map((s) => s.value));
    assert.deepEqual(picks, ['Full Name', 'Passport No', 'Agent Code', 'Ref']);
    assert.equal(await page.$$eval('#rn-fcol option', (os) => os.length), 5, 'no (none) for the key column');
    assert.equal(await page.textContent('#rn-sample'), 'Row 1 preview: Ada Lovelace-P100-AG1.pdf');
    assert.equal(await page.$eval('#rn-sample b', (b) => b.textContent), 'Ada Lovelace-P100-AG1.pdf');

    await page.fill('#rn-sep', ' ');
    await page.check('#rn-us');
    assert.equal(await page.textContent('#rn-sample'), 'Row 1 preview: Ada_Lovelace_P100_AG1.pdf');
    await page.fill('#rn-sep', '');
    await page.uncheck('#rn-us');
    await page.check('#rn-upper');
    await page.selectOption('#rn-c3', '__none__');
    assert.equal(await page.textContent('#rn-sample'), 'Row 1 preview: ADA LOVELACE-P100.pdf');

    // A real workbook resets the picks to its own defaults and keeps the rest.
    const wb = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet([['Code', 'ID', 'Name'], ['C7', 42, 'Dee']]), 'People');
    XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet([['Other'], ['ignored']]), 'Second');
    const xlsx = XLSX.write(wb, { type: 'buffer', bookType: 'xlsx' });
    assert.equal(await loadSheet(page, { name: 'team.xlsx', bytes: xlsx }), '✅ team.xlsx — 1 rows, 3 columns (Code, ID, Name)');
    assert.deepEqual(await page.$$eval('#rn-c1, #rn-c2, #rn-c3', (ss) => ss.map((s) => s.value)), ['Name', 'ID', 'Code']);
    assert.equal(await page.textContent('#rn-sample'), 'Row 1 preview: DEE-42-C7.pdf');
    const xls = XLSX.write(wb, { type: 'buffer', bookType: 'biff8' });
    assert.equal(await loadSheet(page, { name: 'team.xls', bytes: xls }), '✅ team.xls — 1 rows, 3 columns (Code, ID, Name)');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('files, matching, preview and the archive: names at the root, unique in any letter case, bytes unchanged', async () => {
    const page = await suite.openTool('rename');
    await loadSheet(page, csv('Key,Name,Part\n11,X,a\n1,X,a\n7,x,a\n8,..,..\n9,Smith / Jones,a\n'));
    await page.selectOption('#rn-c1', 'Name');
    await page.selectOption('#rn-c2', 'Part');
    await page.selectOption('#rn-c3', '__none__');
    await page.fill('#rn-sep', '/');
    assert.equal(await page.isVisible('#rn-pacts'), false);
    const inputs = [
      pdf('1.pdf'),
      pdf('11.pdf'),
      { name: 'notes.txt', bytes: Buffer.from('x'), type: 'text/plain' },
      pdf('b7.PDF'),
      pdf('a8.pdf'),
      pdf('A10.pdf'),
    ];
    await dropFiles(page, '#rn-pdz', inputs);
    assert.equal(await page.textContent('#rn-pcount'), '5 PDF files loaded');
    assert.equal(await page.isVisible('#rn-pacts'), true);
    assert.deepEqual((await table(page)).map((r) => r[2]), ['1.pdf', '11.pdf', 'b7.PDF', 'a8.pdf', 'A10.pdf']);
    await page.click('#rn-sort');
    assert.deepEqual((await table(page)).map((r) => r[2]), ['1.pdf', '11.pdf', 'a8.pdf', 'A10.pdf', 'b7.PDF']);

    // By the Key column: 11 takes 11.pdf and 1 takes 1.pdf; 7 and 8 are held by a name; 9 by none.
    await page.click('#rn-mfile');
    assert.equal(await page.isVisible('#rn-fcolwrap'), true);
    assert.deepEqual(await page.$$eval('.rn-mode', (bs) => bs.map((b) => b.classList.contains('on'))), [false, true]);
    await page.selectOption('#rn-fcol', 'Key');
    assert.deepEqual(await table(page), [
      ['1', 'X · a', '11.pdf', 'X-a.pdf'],
      ['2', 'X · a', '1.pdf', 'X-a.pdf'],
      ['3', 'x · a', 'b7.PDF', 'x-a.pdf'],
      ['4', '.. · ..', 'a8.pdf', 'UNNAMED.pdf'],
      ['5', 'Smith / Jones · a', 'no file matched', '—', 'miss'],
    ]);
    const zip = await zipOf(page);
    assert.deepEqual(await status(page), { text: '✅ Done — 4 files renamed and zipped.', cls: 'st ok' });
    assert.deepEqual(unzipNames(zip), ['X-a.pdf', 'X-a (1).pdf', 'x-a (2).pdf', 'UNNAMED.pdf']);
    const source = { 'X-a.pdf': '11.pdf', 'X-a (1).pdf': '1.pdf', 'x-a (2).pdf': 'b7.PDF', 'UNNAMED.pdf': 'a8.pdf' };
    for (const entry of zipEntries(zip)) {
      const want = inputs.find((f) => f.name === source[entry.name]).bytes;
      assert.deepEqual(Buffer.from(zipEntryBytes(zip, entry)), want, entry.name);
      assert.equal(entry.method, 0, 'stored as it is');
    }

    // In upload order: row n takes file n; Clear empties the list.
    await page.click('#rn-morder');
    assert.equal(await page.isVisible('#rn-fcolwrap'), false);
    assert.deepEqual((await table(page)).map((r) => r[2]), ['1.pdf', '11.pdf', 'a8.pdf', 'A10.pdf', 'b7.PDF']);
    await page.click('#rn-clear');
    assert.equal(await page.isVisible('#rn-pacts'), false);
    assert.deepEqual(await table(page), []);
    await pickFiles(page, '#rn-pfile', [pdf('only.pdf')]);
    assert.equal(await page.textContent('#rn-pcount'), '1 PDF file loaded');
    assert.deepEqual(await table(page), [
      ['1', 'X · a', 'only.pdf', 'X-a.pdf'],
      ['2', 'X · a', 'no file matched', '—', 'miss'],
      ['3', 'x · a', 'no file matched', '—', 'miss'],
      ['4', '.. · ..', 'no file matched', '—', 'miss'],
      ['5', 'Smith / Jones · a', 'no file matched', '—', 'miss'],
    ]);
    await zipOf(page);
    assert.deepEqual(await status(page), { text: '✅ Done — 1 file renamed and zipped.', cls: 'st ok' });
    await page.close();
  });

  test('messages: nothing loaded, nothing matched, sheets that cannot be read; the earlier sheet stays', async () => {
    const page = await suite.openTool('rename');
    await loadSheet(page, LIST);
    await page.click('#rn-go');
    assert.deepEqual(await status(page), { text: 'Upload a sheet and PDF files first.', cls: 'st er' });
    await pickFiles(page, '#rn-pfile', [pdf('zzz.pdf')]);
    await page.click('#rn-mfile');
    await page.click('#rn-go');
    await page.waitForFunction(() => document.querySelector('#rn-st').className === 'st er');
    assert.deepEqual(await status(page), { text: 'Nothing to generate — no rows matched a file.', cls: 'st er' });
    assert.equal(await page.isDisabled('#rn-go'), false);

    const pdfBytes = readFileSync(suite.fx.onePage);
    const cases = [
      [{ name: 'list.csv', bytes: pdfBytes }, 'Could not read that sheet: This is a PDF, not an Excel or CSV sheet.'],
      [{ name: 'empty.xlsx', bytes: Buffer.alloc(0) }, 'Could not read that sheet: The file is empty.'],
      [{ name: 'photo.csv', path: suite.fx.jpeg }, 'Could not read that sheet: This file is not an Excel or CSV sheet.'],
      [{ name: 'broken.xlsx', bytes: Buffer.from('PK\x03\x04 not really a zip') }, /^Could not read that sheet: \S/],
      [
        { name: 'bomb.xlsx', path: suite.fx.zipBomb },
        /^Could not read that sheet: This file expands to more than \d+ MB when unpacked; it cannot be read\.$/,
      ],
    ];
    for (const [file, want] of cases) {
      await loadSheet(page, file);
      const got = await status(page);
      if (typeof want === 'string') assert.equal(got.text, want, file.name);
      else assert.match(got.text, want, file.name);
      assert.equal(got.cls, 'st er');
      assert.equal(await page.textContent('#rn-xinfo'), '✅ list.csv — 3 rows, 5 columns (Ref, Full Name, Passport No, Agent Code…)');
      assert.equal((await table(page)).length, 3, `${file.name}: the earlier sheet stays in force`);
    }
    await loadSheet(page, csv('Name,ID\n', 'header.csv'));
    assert.deepEqual(await status(page), { text: 'Could not read that sheet: The first sheet has no data rows.', cls: 'st er' });
    await page.click('#rn-go');
    assert.deepEqual(await status(page), { text: 'Upload a sheet and PDF files first.', cls: 'st er' });
    await page.close();
  });

  test('a workbook that unpacks past the limit, honest or lying about it, is refused at once; the page keeps answering', async () => {
    const page = await suite.openTool('rename');
    await loadSheet(page, LIST);
    await startTicker(page);
    const cases = [
      ['a directory that says 400 MB', { name: 'bomb.xlsx', path: suite.fx.zipBomb }],
      ['a directory that says 1 KB for 48 MB', { name: 'lying.xlsx', path: suite.fx.lyingXlsx }],
    ];
    for (const [what, file] of cases) {
      await page.$eval('#rn-st', (el) => {
        el.textContent = '';
        el.className = 'st';
      });
      await pickFiles(page, '#rn-xfile', [file]);
      await page.waitForFunction(() => document.querySelector('#rn-st').className === 'st er', null, { timeout: 2000 });
      assert.match(
        await page.textContent('#rn-st'),
        /^Could not read that sheet: This file expands to more than \d+ MB when unpacked; it cannot be read\.$/,
        what,
      );
      await stillTicking(page);
      assert.equal(await page.textContent('#rn-xinfo'), '✅ list.csv — 3 rows, 5 columns (Ref, Full Name, Passport No, Agent Code…)', what);
    }
    await page.close();
  });

  test('a sheet the reader never finishes is stopped with a reason; the next sheet reads', async () => {
    const page = await suite.openTool('rename');
    await page.clock.install();
    let stall = true;
    await page.route('**/assets/rename-sheet-worker.js', (route) =>
      stall ? route.fulfill({ contentType: 'text/javascript', body: 'postMessage({ ready: true }); self.onmessage = function () { for (;;) {} };' }) : route.continue(),
    );
    await pickFiles(page, '#rn-xfile', [LIST]);
    await page.waitForFunction(() => document.querySelector('#rn-xinfo').textContent.startsWith('Reading '));
    await page.clock.runFor(16000);
    await page.waitForFunction(() => document.querySelector('#rn-st').className === 'st er');
    assert.equal(
      await page.textContent('#rn-st'),
      'Could not read that sheet: reading it took longer than 15 seconds, so it was stopped.',
    );
    assert.equal(await page.textContent('#rn-xinfo'), '');
    stall = false;
    assert.match(await loadSheet(page, csv('Name\nAda\n', 'next.csv')), /^✅ next\.csv — 1 rows/);
    await page.close();
  });

  test('a sheet of 100,000 rows reads, and the preview lists its first thousand', async () => {
    const page = await suite.openTool('rename');
    let text = 'Name,Passport,Agent Code\n';
    for (let i = 0; i < 100000; i++) text += `Person ${i},P${100000 + i},AG${i % 37}\n`;
    assert.equal(await loadSheet(page, csv(text, 'big.csv')), '✅ big.csv — 100000 rows, 3 columns (Name, Passport, Agent Code)');
    await pickFiles(page, '#rn-pfile', [pdf('a.pdf'), pdf('b.pdf')]);
    const rows = await page.$$eval('#rn-body tr', (trs) => [trs.length, trs.at(-2).cells[0].textContent, trs.at(-1).textContent]);
    assert.deepEqual(rows, [1001, '1000', 'Showing the first 1000 of 100000 rows; the ZIP takes every matched row.']);
    const zip = await zipOf(page);
    assert.deepEqual(unzipNames(zip), ['Person 0-P100000-AG0.pdf', 'Person 1-P100001-AG1.pdf']);
    await page.close();
  });
});

describe('Bulk renamer and huge cells', { skip: NO_SHELL }, () => {
  test('a cell of 50 MB: the preview shows a slice of the name, the archive a name cut to 200 bytes', async () => {
    const page = await suite.openTool('rename');
    await startTicker(page);
    assert.equal(await loadSheet(page, suite.fx.bigCellCsv), '✅ big-cell.csv — 1 rows, 2 columns (Name, Passport)');
    const slice = `${'x'.repeat(120)}…`;
    assert.equal(await page.textContent('#rn-sample'), `Row 1 preview: ${slice}`);
    await pickFiles(page, '#rn-pfile', [pdf('a.pdf')]);
    assert.deepEqual(await table(page), [['1', `${'x'.repeat(60)}`, 'a.pdf', slice]]);
    await stillTicking(page);
    assert.deepEqual(unzipNames(await zipOf(page)), [`${'x'.repeat(200)}.pdf`]);
    await page.close();
  });
});

describe('Bulk renamer in the desktop window', { skip: NO_SHELL }, () => {
  test('the archive goes through Save As', async () => {
    const page = await desktop.open({}, { realTools: true, path: '/tools/rename' });
    await page.waitForSelector('#rn-xdz');
    await loadSheet(page, LIST);
    await pickFiles(page, '#rn-pfile', [pdf('one.pdf'), pdf('two.pdf')]);
    await page.evaluate(() => window.__host.saveAnswers.push('/out/renamed-pdfs.zip'));
    await page.click('#rn-go');
    await waitToast(page, '✅ Saved — \u2068/out/renamed-pdfs.zip\u2069');
    const [pick] = await calls(page, 'pick_save_path');
    assert.equal(pick.args.defaultName, 'renamed-pdfs.zip');
    const [save] = await calls(page, 'save_bytes');
    assert.deepEqual(unzipNames(Buffer.from(save.body)), ['Ada Lovelace-P100-AG1.pdf', 'Bob Stone-P200-AG2.pdf']);
    assert.deepEqual(await status(page), { text: '✅ Done — 2 files renamed and zipped.', cls: 'st ok' });
    await page.close();
  });
});

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  assertValidPdf,
  downloadOf,
  dropFiles,
  failureOf,
  pdfInfo,
  pdfPageTexts,
  pickFiles,
  settledStatus,
  NO_SHELL,
  toolSuite,
  zipEntries,
  zipEntryBytes,
} from './lib/tools.mjs';

const suite = toolSuite();

const pagesText = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `Page ${from + i}`);

async function openWith(file) {
  const page = await suite.openTool('split');
  await pickFiles(page, '#sdz', [file]);
  await page.waitForFunction(() => !document.querySelector('#sb').disabled);
  return page;
}

describe('split', { skip: NO_SHELL }, () => {
  test('choosing a file shows its page count and the range fields', async () => {
    const page = await suite.openTool('split');
    assert.equal(await page.textContent('#tool-content h2'), 'Split PDF');
    assert.equal(await page.textContent('.tsub'), 'Extract pages or split into individual files.');
    assert.equal(await page.isVisible('#so'), false);
    assert.equal(await page.isDisabled('#sb'), true);

    await dropFiles(page, '#sdz .dz', [suite.fx.pages10, suite.fx.onePage]); // the first file of a drop counts
    await page.waitForFunction(() => !document.querySelector('#sb').disabled);
    assert.equal(await page.textContent('#si'), 'pages10.pdf — 10 pages');
    assert.equal(await page.isVisible('#so'), true);
    const fields = await page.$eval('#so', () => ({
      from: [sfrom.value, sfrom.min, sfrom.max],
      to: [sto.value, sto.max],
    }));
    assert.deepEqual(fields, { from: ['1', '1', '10'], to: ['10', '10'] });

    // Another file resets To to its count and keeps From.
    await page.fill('#sfrom', '1');
    await page.fill('#sto', '4');
    await pickFiles(page, '#sdz', [suite.fx.onePage]);
    await page.waitForFunction(() => document.querySelector('#si').textContent.startsWith('one-page'));
    assert.equal(await page.textContent('#si'), 'one-page.pdf — 1 pages');
    assert.deepEqual(await page.$eval('#so', () => [sfrom.value, sto.value, sto.max]), ['1', '1', '1']);

    await page.check('input[name=sm][value=a]');
    assert.equal(await page.isVisible('#srange'), false);
    await page.check('input[name=sm][value=r]');
    assert.equal(await page.isVisible('#srange'), true);
    await page.close();
  });

  test('range mode clamps the fields and names the file by the numbers it used', async () => {
    const page = await openWith(suite.fx.pages10);
    // From field, To field -> name, pages
    const cases = [
      ['3', '5', 'split-3-5.pdf', 3, 5],
      ['0', '2', 'split-1-2.pdf', 1, 2],
      ['', '2', 'split-1-2.pdf', 1, 2],
      ['8', '99', 'split-8-10.pdf', 8, 10],
      ['10', '10', 'split-10-10.pdf', 10, 10],
      ['2.4', '3.6', 'split-2-4.pdf', 2, 4],
    ];
    for (const [f, t, name, from, to] of cases) {
      await page.fill('#sfrom', f);
      await page.fill('#sto', t);
      const dl = await downloadOf(page, () => page.click('#sb'));
      assert.equal(dl.name, name, `${f}..${t}`);
      assertValidPdf(dl.bytes);
      assert.deepEqual(pdfPageTexts(dl.bytes), pagesText(from, to), `${f}..${t}`);
      assert.deepEqual(await settledStatus(page, '#ss'), { text: 'Done!', cls: 'st ok' });
      assert.equal(await page.textContent('#sb'), 'Split PDF');
    }
    await page.close();
  });

  test('an empty range is an error and downloads nothing', async () => {
    const page = await openWith(suite.fx.pages10);
    for (const [f, t] of [
      ['5', '3'],
      ['1', ''],
      ['11', '12'],
    ]) {
      await page.fill('#sfrom', f);
      await page.fill('#sto', t);
      const r = await failureOf(page, '#ss', () => page.click('#sb'));
      assert.equal(r.cls, 'st er', `${f}..${t}`);
      assert.match(r.text, /^Error: Pages \d+ to -?\d+ hold no pages/);
      assert.equal(r.downloaded, false);
      assert.equal(await page.isDisabled('#sb'), false);
    }
    await page.close();
  });

  test('rotations and sizes stay with the extracted pages', async () => {
    const page = await openWith(suite.fx.rotated);
    await page.fill('#sfrom', '2');
    await page.fill('#sto', '4');
    const dl = await downloadOf(page, () => page.click('#sb'));
    assert.deepEqual(
      pdfInfo(dl.bytes).pageInfo.map((p) => p.rot),
      [90, 180, 270],
    );
    assert.deepEqual(pdfPageTexts(dl.bytes), ['Rotate 90', 'Rotate 180', 'Rotate 270']);
    await page.close();
  });

  test('all mode writes one stored page-i.pdf per page into split-pages.zip', async () => {
    for (const [file, n] of [
      [suite.fx.pages10, 10],
      [suite.fx.onePage, 1],
    ]) {
      const page = await openWith(file);
      await page.check('input[name=sm][value=a]');
      const dl = await downloadOf(page, () => page.click('#sb'));
      assert.equal(dl.name, 'split-pages.zip');
      const entries = zipEntries(dl.bytes);
      assert.deepEqual(
        entries.map((e) => e.name),
        Array.from({ length: n }, (_, i) => `page-${i + 1}.pdf`),
        'no folder entries, no other files',
      );
      assert.ok(entries.every((e) => e.method === 0), 'entries are stored');
      entries.forEach((e, i) => {
        const one = zipEntryBytes(dl.bytes, e);
        assertValidPdf(one, { ghostscript: i === 0 });
        assert.deepEqual(pdfPageTexts(one), [`Page ${i + 1}`]);
      });
      assert.deepEqual(await settledStatus(page, '#ss'), { text: 'Done!', cls: 'st ok' });
      await page.close();
    }
  });

  test('bad inputs give an error line and the tool stays usable', async () => {
    const page = await openWith(suite.fx.text3);
    const cases = [
      [suite.fx.notPdf, /^Error: This PDF is damaged and cannot be read\.$/],
      [suite.fx.truncated, /^Error: This PDF is damaged and cannot be read\.$/],
      [suite.fx.ownerLocked, /^Error: This PDF is password-protected\. Remove its password, then open it again\.$/],
      [suite.fx.userLocked, /^Error: This PDF is password-protected\. Remove its password, then open it again\.$/],
      [suite.fx.jpeg, /^Error: This PDF is damaged and cannot be read\.$/],
    ];
    for (const [bad, want] of cases) {
      const r = await failureOf(page, '#ss', () => pickFiles(page, '#sdz', [bad]));
      assert.match(r.text, want, bad);
      assert.equal(r.cls, 'st er');
      // The failed file replaced the earlier one: nothing stale is offered.
      assert.equal(await page.textContent('#si'), '');
      assert.equal(await page.isVisible('#so'), false);
      assert.equal(await page.isDisabled('#sb'), true);
    }
    await pickFiles(page, '#sdz', [suite.fx.text3]);
    await page.waitForFunction(() => !document.querySelector('#sb').disabled);
    const dl = await downloadOf(page, () => page.click('#sb'));
    assert.equal(dl.name, 'split-1-3.pdf');

    // A document without pages loads, but neither mode makes a file of it.
    await pickFiles(page, '#sdz', [suite.fx.noPages]);
    await page.waitForFunction(() => document.querySelector('#si').textContent.startsWith('no-pages'));
    assert.equal(await page.textContent('#si'), 'no-pages.pdf — 0 pages');
    const range = await failureOf(page, '#ss', () => page.click('#sb'));
    assert.deepEqual([range.text, range.downloaded], ['Error: Pages 1 to 0 hold no pages: choose a From that is not after To.', false]);
    await page.check('input[name=sm][value=a]');
    const all = await failureOf(page, '#ss', () => page.click('#sb'));
    assert.deepEqual([all.text, all.downloaded], ['Error: This PDF has no pages to split.', false]);
    assert.equal(page.errors.length, 0, page.errors.join('\n'));
    await page.close();
  });
});

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  assertValidPdf,
  downloadOf,
  dropFiles,
  failureOf,
  pdfInfo,
  pdfPageTexts,
  pickFiles,
  renderPageGray,
  settledStatus,
  NO_SHELL,
  toolSuite,
} from './lib/tools.mjs';

const suite = toolSuite();

const rows = (page) => page.$$eval('#ml .frow', (rs) => rs.map((r) => r.querySelector('span').textContent.trim()));
const buttonState = (page) =>
  page.$$eval('#ml .frow', (rs) =>
    rs.map((r) => ['[data-u]', '[data-d]', '[data-x]'].map((s) => !r.querySelector(s).disabled)),
  );
const text3 = ['Page 1 Body text of page 1.', 'Page 2 Body text of page 2.', 'Page 3 Body text of page 3.'];

describe('merge', { skip: NO_SHELL }, () => {
  test('the panel as it opens', async () => {
    const page = await suite.openTool('merge');
    assert.equal(await page.textContent('#tool-content h2'), 'Merge PDF');
    assert.equal(await page.textContent('.tsub'), 'Combine multiple PDFs into one.');
    assert.match(await page.textContent('#mdz .dz'), /Click to upload or drag and drop/);
    assert.equal(await page.getAttribute('#mdz input[type=file]', 'accept'), 'application/pdf');
    assert.equal(await page.$eval('#mdz input[type=file]', (i) => i.multiple), true);
    assert.equal(await page.textContent('#mb'), 'Merge PDFs');
    assert.equal(await page.isDisabled('#mb'), true);
    await page.close();
  });

  test('keeps list order, takes Report.PDF, ignores notes.txt, takes a file twice', async () => {
    const page = await suite.openTool('merge');
    await pickFiles(page, '#mdz', [suite.fx.text3, { name: 'Report.PDF', path: suite.fx.onePage }, suite.fx.notes]);
    assert.equal(await page.isDisabled('#mb'), false);
    await dropFiles(page, '#mdz .dz', [suite.fx.text3]);
    assert.deepEqual(await rows(page), ['📄 text3.pdf (1.4 KB)', '📄 Report.PDF (832 B)', '📄 text3.pdf (1.4 KB)']);

    const dl = await downloadOf(page, () => page.click('#mb'));
    assert.equal(dl.name, 'merged.pdf');
    assertValidPdf(dl.bytes);
    assert.deepEqual(pdfPageTexts(dl.bytes), [...text3, 'Page 1', ...text3]);
    assert.deepEqual(await settledStatus(page, '#ms'), { text: 'Done!', cls: 'st ok' });
    assert.equal(await page.textContent('#mb'), 'Merge PDFs');
    assert.equal(await page.isDisabled('#mb'), false);

    // The list stays, so the same merge runs again.
    const again = await downloadOf(page, () => page.click('#mb'));
    assert.equal(pdfInfo(again.bytes).pages, 7);
    await page.close();
  });

  test('names are shown as names: a right-to-left override acts on its name only, a long name is cut and the buttons stay in view', async () => {
    const page = await suite.openTool('merge');
    const bytes = readFileSync(suite.fx.onePage);
    const cases = [
      ['a right-to-left override', '\u202eline2../../x.pdf'],
      ['300 characters', `${'L'.repeat(296)}.pdf`],
      ['both', `\u202e${'R'.repeat(296)}.pdf`],
    ];
    await pickFiles(page, '#mdz', [suite.fx.text3, ...cases.map(([, name]) => ({ name, bytes })), suite.fx.rotated]);
    const shown = await page.$$eval('#ml .frow', (rs) =>
      rs.map((r) => {
        const box = (el) => el.getBoundingClientRect();
        const line = r.querySelector('.fline');
        const name = line.querySelector('bdi');
        const small = line.querySelector('small');
        const at = (node, i) => {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          return range.getBoundingClientRect().left;
        };
        const textBox = (node) => {
          const range = document.createRange();
          range.selectNodeContents(node);
          return range.getBoundingClientRect();
        };
        const size = small.firstChild;
        const row = box(r);
        return {
          text: line.textContent,
          title: name.title,
          // The icon, the name and the size from left to right, the size's own text in its order.
          inOrder: textBox(line.firstChild).right <= box(name).left + 0.5 && box(name).right <= box(small).left + 0.5,
          sizeInOrder: at(size, 0) < at(size, size.length - 1),
          oneLine: box(name).height < 1.6 * box(small).height,
          cut: name.scrollWidth > name.clientWidth,
          inCard: [...r.querySelectorAll('button')].every((b) => {
            const k = box(b);
            return k.left >= row.left && k.right <= row.right && k.top >= row.top && k.bottom <= row.bottom;
          }),
          cardInPanel: row.right <= box(document.querySelector('#tool-content')).right,
        };
      }),
    );
    const names = ['text3.pdf', ...cases.map(([, name]) => name), 'rotated.pdf'];
    assert.deepEqual(shown.map((r) => r.title), names, 'the list keeps its order, each name whole in its title');
    shown.forEach((r, i) => {
      const what = i === 0 || i === names.length - 1 ? names[i] : cases[i - 1][0];
      assert.match(r.text, /^📄 .+ \(\d+(\.\d)? (B|KB)\)$/u, what);
      assert.equal(r.text.slice(3, 3 + names[i].length), names[i], what);
      assert.deepEqual(
        { inOrder: r.inOrder, sizeInOrder: r.sizeInOrder, oneLine: r.oneLine, inCard: r.inCard, cardInPanel: r.cardInPanel },
        { inOrder: true, sizeInOrder: true, oneLine: true, inCard: true, cardInPanel: true },
        what,
      );
      assert.equal(r.cut, names[i].length > 100, `${what}: cut with "…" only when long`);
    });
    await page.locator('#ml').screenshot({ path: process.env.MERGE_LIST_SHOT || path.join(tmpdir(), 'quillary-merge-names.png') });
    // The buttons act on the rows they are in view for.
    await page.click('#ml .frow:nth-child(3) [data-x]');
    assert.deepEqual((await rows(page)).length, 4);
    await page.close();
  });

  test('↑, ↓ and ✕ reorder the list and keep the button rule', async () => {
    const page = await suite.openTool('merge');
    await pickFiles(page, '#mdz', [suite.fx.onePage]);
    assert.equal(await page.isDisabled('#mb'), true, 'one file is not enough');
    assert.deepEqual(await buttonState(page), [[false, false, true]]);

    await pickFiles(page, '#mdz', [suite.fx.rotated, suite.fx.mixedSizes]);
    assert.deepEqual(await buttonState(page), [
      [false, true, true],
      [true, true, true],
      [true, false, true],
    ]);
    await page.click('#ml .frow:nth-child(3) [data-u]'); // mixed-sizes up
    await page.click('#ml .frow:nth-child(1) [data-d]'); // one-page down
    assert.deepEqual(await rows(page), [
      '📄 mixed-sizes.pdf (1.2 KB)',
      '📄 one-page.pdf (832 B)',
      '📄 rotated.pdf (1.4 KB)',
    ]);

    const dl = await downloadOf(page, () => page.click('#mb'));
    assertValidPdf(dl.bytes);
    const info = pdfInfo(dl.bytes);
    assert.deepEqual(
      info.pageInfo.map((p) => [Math.round(p.w), Math.round(p.h), p.rot]),
      [
        [612, 792, 0],
        [595, 842, 0],
        [595, 420, 0],
        [595, 842, 0],
        [595, 842, 0],
        [595, 842, 90],
        [595, 842, 180],
        [595, 842, 270],
      ],
      'sizes and rotations come over with the pages',
    );

    await page.click('#ml .frow:nth-child(2) [data-x]');
    await page.click('#ml .frow:nth-child(1) [data-x]');
    assert.deepEqual(await rows(page), ['📄 rotated.pdf (1.4 KB)']);
    assert.equal(await page.isDisabled('#mb'), true);
    await page.close();
  });

  test('crop boxes and filled form fields come over with their pages', async () => {
    const page = await suite.openTool('merge');
    await pickFiles(page, '#mdz', [suite.fx.cropBox, suite.fx.form, suite.fx.blank]);
    const dl = await downloadOf(page, () => page.click('#mb'));
    assertValidPdf(dl.bytes);
    const info = pdfInfo(dl.bytes);
    assert.deepEqual(
      info.pageInfo.map((p) => [p.w, p.h]),
      [
        [400, 400],
        [595.28, 841.89],
        [595.28, 841.89],
      ],
    );
    const texts = pdfPageTexts(dl.bytes);
    assert.match(texts[0], /Inside the crop box/);
    assert.match(texts[1], /Name: Ada Lovelace/, 'the field shows its value');
    assert.equal(texts[2], '');
    const crop = renderPageGray(dl.bytes, 1);
    assert.deepEqual([crop.width, crop.height], [400, 400]);
    const blank = renderPageGray(dl.bytes, 3);
    assert.ok(blank.data.every((v) => v === 255), 'the blank page stays blank');
    await page.close();
  });

  test('bad inputs give an error line, download nothing, and the tool stays usable', async () => {
    const page = await suite.openTool('merge');
    // The failure names the file it is about.
    const cases = [
      [suite.fx.notPdf, /^Error: \u2068not-a-pdf\.pdf\u2069: This PDF is damaged and cannot be read\.$/],
      [suite.fx.truncated, /^Error: \u2068truncated\.pdf\u2069: This PDF is damaged and cannot be read\.$/],
      [suite.fx.ownerLocked, /^Error: \u2068owner-locked\.pdf\u2069: This PDF is password-protected\. Remove its password, then open it again\.$/],
      [suite.fx.userLocked, /^Error: \u2068user-locked\.pdf\u2069: This PDF is password-protected\. Remove its password, then open it again\.$/],
      [suite.fx.treeLoop, /^Error: \u2068tree-loop\.pdf\u2069: The page tree of this PDF is damaged/],
      [suite.fx.treeNoType, /^Error: \u2068tree-no-type\.pdf\u2069: The page tree of this PDF is damaged/],
    ];
    for (const [bad, want] of cases) {
      await pickFiles(page, '#mdz', [suite.fx.onePage, bad]);
      const r = await failureOf(page, '#ms', () => page.click('#mb'));
      assert.match(r.text, want, bad);
      assert.equal(r.cls, 'st er');
      assert.doesNotMatch(r.text, /undefined/);
      assert.equal(r.downloaded, false, `${bad}: nothing is downloaded`);
      assert.equal(await page.textContent('#mb'), 'Merge PDFs');
      assert.equal(await page.isDisabled('#mb'), false);
      await page.click('#ml .frow:nth-child(2) [data-x]');
      await page.click('#ml .frow:nth-child(1) [data-x]');
    }
    // Documents without pages add none, and no blank page stands in for them.
    await pickFiles(page, '#mdz', [suite.fx.noPages, suite.fx.noPages]);
    const empty = await failureOf(page, '#ms', () => page.click('#mb'));
    assert.deepEqual([empty.text, empty.downloaded], ['Error: These PDFs have no pages to merge.', false]);
    await page.click('#ml .frow:nth-child(1) [data-x]');

    // A startxref that points nowhere is still read.
    await pickFiles(page, '#mdz', [suite.fx.onePage, suite.fx.badStartxref]);
    const dl = await downloadOf(page, () => page.click('#mb'));
    assert.deepEqual(pdfPageTexts(dl.bytes).map((t) => t.slice(0, 6)), ['Page 1', 'Page 1', 'Page 2', 'Page 3']);
    await page.click('#ml .frow:nth-child(2) [data-x]');
    await page.click('#ml .frow:nth-child(1) [data-x]');

    // Among many files, the one that fails is named.
    const many = Array.from({ length: 40 }, (_, i) => ({ name: `part-${i + 1}.pdf`, path: suite.fx.onePage }));
    many.splice(27, 0, { name: 'scan 28.pdf', path: suite.fx.truncated });
    await pickFiles(page, '#mdz', many);
    const named = await failureOf(page, '#ms', () => page.click('#mb'));
    assert.match(named.text, /^Error: \u2068scan 28\.pdf\u2069: /);
    assert.equal(named.downloaded, false);
    assert.equal(page.errors.length, 0, page.errors.join('\n'));
    await page.close();
  });
});

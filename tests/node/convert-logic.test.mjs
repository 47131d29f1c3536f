import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { DOMParser } from '@xmldom/xmldom';
import JSZip from 'jszip';
import {
  docxName,
  escapeXmlText,
  generatePackage,
  groupLines,
  hasVisibleText,
  imagePackageEntries,
  inPagePrintCss,
  keepsLinkTarget,
  lineKey,
  lineRuns,
  pageParagraphsXml,
  printDocument,
  printTitle,
  textDoneText,
  textItem,
  textPackageEntries,
  xmlSafe,
  PRINT_CSS,
} from '../../web/assets/tools-convert-logic.js';

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>';

// A strict parse: any well-formedness error fails the test.
function parseXml(text) {
  const fail = (msg) => {
    throw new Error(`XML error: ${msg}`);
  };
  return new DOMParser({ errorHandler: { warning: () => {}, error: fail, fatalError: fail } }).parseFromString(
    text,
    'application/xml',
  );
}

// Elements by tag name as an array (the parser's lists are not iterable).
const byTag = (el, name) => {
  const list = el.getElementsByTagName(name);
  return Array.from({ length: list.length }, (_, i) => list.item(i));
};
// Element children of a node.
const kids = (node) => Array.from(node.childNodes).filter((n) => n.nodeType === 1);
const attrs = (el) => Array.from(el.attributes).map((a) => [a.name, a.value]);
// The element tree as nested [name, [attr names], children] for order checks.
function shape(el) {
  return [el.tagName, attrs(el).map(([n]) => n), kids(el).map(shape)];
}

// Every XML part begins with the declaration, has nothing between elements and
// holds only characters XML allows.
function assertPart(text, name) {
  assert.ok(text.startsWith(DECLARATION), `${name} declaration`);
  assert.doesNotMatch(text, />\s+</, `${name} has whitespace between elements`);
  assert.doesNotMatch(text, /[^\t\n\r\u0020-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/u, `${name} characters`);
  return parseXml(text);
}

const scratch = mkdtempSync(path.join(tmpdir(), 'quillary-convert-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

// Entry names in archive order, as unzip lists them.
async function archiveNames(entries) {
  const bytes = await generatePackage(JSZip, entries, 'uint8array');
  const file = path.join(scratch, `p${Math.random().toString(36).slice(2)}.docx`);
  writeFileSync(file, bytes);
  const listing = execFileSync('unzip', ['-Z1', file], { encoding: 'utf8' }).trim().split('\n');
  const methods = execFileSync('unzip', ['-Zv', file], { encoding: 'utf8' });
  const stored = [...methods.matchAll(/compression method:\s+(.*)/g)].every((m) => m[1].startsWith('none'));
  return { listing, stored, zip: await JSZip.loadAsync(bytes) };
}

const LETTER = { pdfW: 612, pdfH: 792 };
const picture = (size, fill) => ({ ...size, bytes: new Uint8Array([0xff, 0xd8, fill, 0xff, 0xd9]) });

describe('output name', () => {
  test('drops one final .pdf in any letter case', () => {
    const cases = [
      ['Report.PDF', 'Report.docx'],
      ['scan.pdf.pdf', 'scan.pdf.docx'],
      ['notes', 'notes.docx'],
      ['a.pdfx', 'a.pdfx.docx'],
    ];
    for (const [name, want] of cases) assert.equal(docxName(name), want, name);
  });

  test('a long name is cut to 200 bytes of UTF-8 at a character boundary, keeping .docx', () => {
    const bytes = (s) => Buffer.byteLength(s, 'utf8');
    const cases = [
      // 320 letters, as a long scan name comes.
      [`${'a'.repeat(320)}.pdf`, `${'a'.repeat(195)}.docx`],
      // Three bytes a character: 65 fit before the extension.
      [`${'文'.repeat(120)}.pdf`, `${'文'.repeat(65)}.docx`],
      // A right-to-left override stays a name's character like any other.
      [`\u202e${'b'.repeat(300)}.pdf`, `\u202e${'b'.repeat(192)}.docx`],
    ];
    for (const [name, want] of cases) {
      const got = docxName(name);
      assert.equal(got, want, name.slice(0, 12));
      assert.ok(bytes(got) <= 200, `${bytes(got)} bytes`);
    }
  });
});

describe('image-mode package', () => {
  test('entries, folders and parts in the order Word packages take, stored', async () => {
    const { listing, stored, zip } = await archiveNames(imagePackageEntries([picture(LETTER, 1), picture(LETTER, 2)]));
    assert.deepEqual(listing, [
      'word/',
      'word/media/',
      'word/media/page1.jpg',
      'word/media/page2.jpg',
      '[Content_Types].xml',
      '_rels/',
      '_rels/.rels',
      'word/document.xml',
      'word/_rels/',
      'word/_rels/document.xml.rels',
    ]);
    assert.ok(stored, 'entries are stored without compression');
    assert.deepEqual([...(await zip.file('word/media/page2.jpg').async('uint8array'))], [0xff, 0xd8, 2, 0xff, 0xd9]);

    const types = assertPart(await zip.file('[Content_Types].xml').async('string'), 'types').documentElement;
    assert.equal(types.namespaceURI, 'http://schemas.openxmlformats.org/package/2006/content-types');
    assert.deepEqual(
      kids(types).map((e) => [e.tagName, ...attrs(e).map(([, v]) => v)]),
      [
        ['Default', 'rels', 'application/vnd.openxmlformats-package.relationships+xml'],
        ['Default', 'xml', 'application/xml'],
        ['Default', 'jpg', 'image/jpeg'],
        ['Override', '/word/document.xml', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml'],
      ],
    );
    assert.deepEqual(kids(types).map((e) => attrs(e).map(([n]) => n)), [
      ['Extension', 'ContentType'],
      ['Extension', 'ContentType'],
      ['Extension', 'ContentType'],
      ['PartName', 'ContentType'],
    ]);

    const rels = assertPart(await zip.file('_rels/.rels').async('string'), 'rels').documentElement;
    assert.deepEqual(kids(rels).map(attrs), [
      [
        ['Id', 'rId1'],
        ['Type', 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument'],
        ['Target', 'word/document.xml'],
      ],
    ]);
    const docRels = assertPart(await zip.file('word/_rels/document.xml.rels').async('string'), 'document rels');
    assert.deepEqual(
      kids(docRels.documentElement).map(attrs),
      [1, 2].map((n) => [
        ['Id', `rId${n}`],
        ['Type', 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/image'],
        ['Target', `media/page${n}.jpg`],
      ]),
    );
  });

  test('one US Letter page: one picture paragraph and the final section, in twips and EMU', async () => {
    const [, , doc] = imagePackageEntries([picture(LETTER, 1)]).slice(1);
    const root = assertPart(doc[1], 'document').documentElement;
    assert.equal(root.tagName, 'w:document');
    assert.equal(root.getAttribute('xmlns:r'), 'http://schemas.openxmlformats.org/officeDocument/2006/relationships');
    const [body] = kids(root);
    const [para, sect] = kids(body);
    assert.equal(kids(body).length, 2);
    assert.deepEqual(shape(para), [
      'w:p',
      [],
      [
        ['w:pPr', [], [['w:spacing', ['w:before', 'w:after'], []]]],
        [
          'w:r',
          [],
          [
            [
              'w:drawing',
              [],
              [
                [
                  'wp:inline',
                  ['distT', 'distB', 'distL', 'distR', 'xmlns:wp'],
                  [
                    ['wp:extent', ['cx', 'cy'], []],
                    ['wp:docPr', ['id', 'name'], []],
                    [
                      'a:graphic',
                      ['xmlns:a'],
                      [
                        [
                          'a:graphicData',
                          ['uri'],
                          [
                            [
                              'pic:pic',
                              ['xmlns:pic'],
                              [
                                ['pic:nvPicPr', [], [['pic:cNvPr', ['id', 'name'], []], ['pic:cNvPicPr', [], []]]],
                                [
                                  'pic:blipFill',
                                  [],
                                  [
                                    ['a:blip', ['r:embed', 'xmlns:r'], []],
                                    ['a:stretch', [], [['a:fillRect', [], []]]],
                                  ],
                                ],
                                [
                                  'pic:spPr',
                                  [],
                                  [
                                    ['a:xfrm', [], [['a:off', ['x', 'y'], []], ['a:ext', ['cx', 'cy'], []]]],
                                    ['a:prstGeom', ['prst'], [['a:avLst', [], []]]],
                                  ],
                                ],
                              ],
                            ],
                          ],
                        ],
                      ],
                    ],
                  ],
                ],
              ],
            ],
          ],
        ],
      ],
    ]);
    const one = (name) => para.getElementsByTagName(name)[0];
    assert.deepEqual(attrs(one('wp:extent')), [['cx', '7772400'], ['cy', '10058400']]);
    assert.deepEqual(attrs(one('a:ext')), [['cx', '7772400'], ['cy', '10058400']]);
    assert.deepEqual(attrs(one('wp:docPr')), [['id', '1'], ['name', 'P1']]);
    assert.equal(one('a:blip').getAttribute('r:embed'), 'rId1');
    assert.equal(one('a:graphicData').getAttribute('uri'), 'http://schemas.openxmlformats.org/drawingml/2006/picture');
    assert.equal(one('a:prstGeom').getAttribute('prst'), 'rect');
    assert.deepEqual(shape(sect), ['w:sectPr', [], [
      ['w:pgSz', ['w:w', 'w:h'], []],
      ['w:pgMar', ['w:top', 'w:right', 'w:bottom', 'w:left', 'w:header', 'w:footer', 'w:gutter'], []],
    ]]);
    assert.deepEqual(attrs(kids(sect)[0]), [['w:w', '12240'], ['w:h', '15840']]);
    assert.ok(attrs(kids(sect)[1]).every(([, v]) => v === '0'));
  });

  test('pages of different sizes: each section ends with its own page', () => {
    const sizes = [LETTER, { pdfW: 595.28, pdfH: 841.89 }, { pdfW: 792, pdfH: 612 }];
    const doc = imagePackageEntries(sizes.map((s, i) => picture(s, i))).find(([n]) => n === 'word/document.xml')[1];
    const body = kids(assertPart(doc, 'document').documentElement)[0];
    const sections = byTag(body, 'w:pgSz').map((e) => [e.getAttribute('w:w'), e.getAttribute('w:h')]);
    // Break before page 2 carries page 1, before page 3 page 2; the final section page 3.
    assert.deepEqual(sections, [['12240', '15840'], ['11906', '16838'], ['15840', '12240']]);
    assert.deepEqual(kids(body).map((p) => (byTag(p, 'w:drawing').length ? 'picture' : p.tagName)), [
      'picture',
      'w:p',
      'picture',
      'w:p',
      'picture',
      'w:sectPr',
    ]);
    const extents = byTag(body, 'wp:extent').map((e) => e.getAttribute('cx'));
    assert.deepEqual(extents, ['7772400', '7560056', '10058400']);
  });
});

describe('text-mode package', () => {
  const item = (str, y, { x = 72, size = 12, w = str.length * 6, font = 'Helvetica' } = {}) =>
    textItem({ str, transform: [size, 0, 0, size, x, y], width: w }, font);

  test('entries in order, an empty relationship list and the Letter section', async () => {
    const { listing, zip } = await archiveNames(textPackageEntries(pageParagraphsXml([item('Hello', 700)], 0)));
    assert.deepEqual(listing, [
      '[Content_Types].xml',
      '_rels/',
      '_rels/.rels',
      'word/',
      'word/document.xml',
      'word/_rels/',
      'word/_rels/document.xml.rels',
    ]);
    const types = await zip.file('[Content_Types].xml').async('string');
    assert.doesNotMatch(types, /jpg/);
    const rels = await zip.file('word/_rels/document.xml.rels').async('string');
    assert.equal(rels, `${DECLARATION}<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>`);
    const doc = assertPart(await zip.file('word/document.xml').async('string'), 'document').documentElement;
    assert.equal(doc.getAttribute('xmlns:r'), '', 'no relationship prefix in text mode');
    assert.equal(doc.getAttribute('xmlns:w'), W);
    const sect = kids(kids(doc)[0]).at(-1);
    assert.deepEqual(kids(sect).map(attrs), [
      [['w:w', '12240'], ['w:h', '15840']],
      [['w:top', '1440'], ['w:right', '1440'], ['w:bottom', '1440'], ['w:left', '1440']],
    ]);
    const run = byTag(doc, 'w:r')[0];
    assert.deepEqual(shape(run), ['w:r', [], [['w:rPr', [], [['w:sz', ['w:val'], []]]], ['w:t', ['xml:space'], []]]]);
    assert.equal(byTag(run, 'w:t')[0].getAttribute('xml:space'), 'preserve');
  });

  test('line keys: a point either side of an even number, halves upward', () => {
    const cases = [
      [99, 100],
      [100.9, 100],
      [101, 102],
      [98.99, 98],
      [0.2, 0],
      [-1, 0],
      [-1.2, -2],
    ];
    for (const [y, key] of cases) assert.ok(lineKey(y) === key, `y ${y} gives ${lineKey(y)}`);
    const lines = groupLines([item('a', 99), item('b', 101), item('c', 100.9, { x: 10 })]);
    assert.deepEqual(lines.map((l) => [l.key, l.items.map((i) => i.str).join('')]), [
      [102, 'b'],
      [100, 'ca'],
    ]);
  });

  test('items of a line are ordered by x; equal x keep their extraction order', () => {
    const [line] = groupLines([item('2', 700, { x: 50 }), item('1', 700, { x: 10 }), item('3', 700, { x: 50 })]);
    assert.deepEqual(line.items.map((i) => i.str), ['1', '2', '3']);
  });

  // Paragraphs of a page as [spacing, [[bold, italic, half-points, text]...]].
  const paragraphs = (xml) => {
    const doc = parseXml(`<r xmlns:w="${W}">${xml}</r>`).documentElement;
    return kids(doc).map((p) => {
      const spacing = byTag(p, 'w:spacing')[0];
      return [
        spacing ? Number(spacing.getAttribute('w:after')) : 'break',
        byTag(p, 'w:r')
          .filter((r) => byTag(r, 'w:t').length)
          .map((r) => [
            byTag(r, 'w:b').length === 1,
            byTag(r, 'w:i').length === 1,
            Number(byTag(r, 'w:sz')[0].getAttribute('w:val')),
            byTag(r, 'w:t')[0].textContent,
          ]),
      ];
    });
  };

  test('spacing after a line: 240 past 2.2 times its size, the first line 100', () => {
    const items = [item('Top', 730), item('Near', 718), item('Far', 688), item('Tiny', 680, { size: 3 })];
    assert.deepEqual(paragraphs(pageParagraphsXml(items, 0)).map(([s]) => s), [100, 100, 240, 100]);
  });

  test('runs: style changes split them, a gap over 2 points is a space, sizes drift up to 2', () => {
    const line = [
      item('Plain', 700, { x: 72, w: 30 }),
      item('joined', 700, { x: 104, w: 30 }), // 2 points after the end: no space
      item('Bold', 700, { x: 140, w: 25, font: 'ABCDEF+Arial-BoldMT' }),
      item('Italic', 700, { x: 170, w: 30, font: 'Helvetica-Oblique' }),
      item('BI', 700, { x: 205, w: 10, font: 'Times-BoldItalic' }),
      item('big', 700, { x: 216, w: 10, font: 'Times-BoldItalic', size: 14 }), // 2 more: same run
      item('bigger', 700, { x: 227, w: 10, font: 'Times-BoldItalic', size: 15 }), // 3 more: new run
    ];
    assert.deepEqual(paragraphs(pageParagraphsXml(line, 0)), [
      [
        100,
        [
          [false, false, 24, 'Plainjoined'],
          [true, false, 24, ' Bold'],
          [false, true, 24, ' Italic'],
          [true, true, 24, ' BIbig'],
          [true, true, 30, 'bigger'],
        ],
      ],
    ]);
  });

  test('sizes: at least 6 points read, at least 14 half-points written', () => {
    const cases = [
      [6.4, 6, 14],
      [2, 6, 14],
      [7.4, 7, 14],
      [7.6, 8, 16],
      [12, 12, 24],
    ];
    for (const [size, fs, half] of cases) {
      const it = item('x', 700, { size });
      assert.equal(it.fs, fs, `size ${size}`);
      assert.equal(paragraphs(pageParagraphsXml([it], 0))[0][1][0][2], half, `size ${size}`);
    }
    // A turned item's size is the length of its first column.
    assert.equal(textItem({ str: 'r', transform: [0, 10, -10, 0, 0, 0] }, '').fs, 10);
  });

  test('items without text are no items; a later page without text is only its break', () => {
    assert.equal(textItem({ str: '', transform: [12, 0, 0, 12, 0, 0] }, 'Helvetica'), null);
    assert.equal(pageParagraphsXml([], 1), '<w:p><w:r><w:br w:type="page"/></w:r></w:p>');
    assert.equal(pageParagraphsXml([], 0), '');
    assert.deepEqual(item('x', 700, { font: '' }).fn, '');
  });

  test('pages without text are counted in the message, blanks and forbidden characters being no text', () => {
    const rec = (str) => textItem({ str, transform: [12, 0, 0, 12, 72, 700] }, '');
    const cases = [
      [[], false],
      [[rec(' '), rec('\u00a0 ')], false],
      [[rec('\u0001')], false],
      [[rec(' '), rec('x')], true],
    ];
    for (const [records, want] of cases) assert.equal(hasVisibleText(records), want, JSON.stringify(records.map((r) => r.str)));
    assert.equal(textDoneText(3, 0), '✅ Done! 3 page(s) converted with formatting.');
    assert.equal(textDoneText(2, 2), '✅ Done! 2 page(s) converted — 2 had no text (scanned?): try "Exact visual copy".');
    assert.equal(textDoneText(5, 1), '✅ Done! 5 page(s) converted — 1 had no text (scanned?): try "Exact visual copy".');
  });

  test('text is escaped for XML and loses the characters XML forbids', () => {
    const cases = [
      ['a<b & c', 'a&lt;b &amp; c'],
      ['x > y "q" \'s\'', 'x &gt; y "q" \'s\''],
      ['  two  spaces ', '  two  spaces '],
      ['H\u0001i\u0008\u000b\u001f', 'Hi'],
      ['a\uFFFEb\uFFFFc', 'abc'],
      ['lone \uD800 high, lone \uDC00 low', 'lone  high, lone  low'],
      ['pair \uD83D\uDE00 kept', 'pair \uD83D\uDE00 kept'],
      ['tab\tnew\nline\rok', 'tab\tnew\nline\rok'],
    ];
    for (const [text, want] of cases) assert.equal(escapeXmlText(text), want, JSON.stringify(text));
    assert.equal(xmlSafe('\u0000'), '');
    const xml = pageParagraphsXml([item('H\u0001\uFFFEi <&>', 700)], 0);
    assert.equal(paragraphs(xml)[0][1][0][3], 'Hi <&>');
  });

  test('a whole document parses and keeps every line', async () => {
    const pages = [
      [item('Title', 720, { size: 24, font: 'Helvetica-Bold' }), item('Body', 690)],
      [],
      [item('End', 700)],
    ];
    const xml = pages.map((p, i) => pageParagraphsXml(p, i)).join('');
    const { zip } = await archiveNames(textPackageEntries(xml));
    const doc = assertPart(await zip.file('word/document.xml').async('string'), 'document');
    assert.deepEqual(byTag(doc, 'w:t').map((t) => t.textContent), ['Title', 'Body', 'End']);
    assert.equal(byTag(doc, 'w:br').length, 2);
  });
});

describe('Word to PDF', () => {
  test('print titles: a final .docx dropped in any letter case, "Document" without a file', () => {
    assert.equal(printTitle({ name: 'Letter.DOCX' }), 'Letter');
    assert.equal(printTitle({ name: 'notes' }), 'notes');
    assert.equal(printTitle({ name: 'a.docx.docx' }), 'a.docx');
    assert.equal(printTitle(null), 'Document');
  });

  test('links keep only web and mail targets', () => {
    const cases = [
      ['https://example.com/', true],
      ['HTTP://example.com', true],
      [' mailto:a@b.c', true],
      ['javascript:alert(1)', false],
      ['JavaScript:alert(1)', false],
      ['#w2p-doc-details', false],
      ['/contact', false],
      ['file:///etc/passwd', false],
      ['data:text/html,x', false],
      ['', false],
      [null, false],
    ];
    for (const [href, want] of cases) assert.equal(keepsLinkTarget(href), want, String(href));
  });

  test('the print page: escaped title, the sheet in order, the body as given', () => {
    const html = printDocument('R&amp;D &lt;x&gt;', '<p>Body</p>');
    assert.match(html, /^<!DOCTYPE html><html><head><meta charset="UTF-8"><title>R&amp;D &lt;x&gt;<\/title><style>/);
    assert.ok(html.endsWith('<body><p>Body</p></body></html>'));
    const order = ['*{', 'body{font-family:Calibri,Arial,sans-serif;font-size:11pt;line-height:1.6;color:#000;margin:0}',
      '@media screen{body{max-width:820px;margin:32px auto;padding:0 48px}}', '@page{margin:2cm}',
      '@media print{body{margin:0;padding:0}}', 'h1{font-size:18pt}', 'h3{font-size:12pt}', 'th{background:#f3f4f6;font-weight:bold}',
      'em,i{font-style:italic}'];
    let at = -1;
    for (const rule of order) {
      const i = PRINT_CSS.indexOf(rule);
      assert.ok(i > at, `${rule} in order`);
      at = i;
    }
  });

  test('the in-page sheet applies the same rules inside its box, in print only', () => {
    const css = inPagePrintCss('w2p-print');
    assert.match(css, /^#w2p-print\{display:none\}@media print\{/);
    assert.ok(css.includes('#w2p-print h1,#w2p-print h2,#w2p-print h3{font-weight:bold;margin:.9em 0 .3em}'));
    assert.ok(css.includes('#w2p-print{font-family:Calibri,Arial,sans-serif;font-size:11pt;line-height:1.6;color:#000;margin:0}'));
    assert.ok(css.includes('#w2p-print,#w2p-print *{box-sizing:border-box}'));
    assert.ok(css.includes('@page{margin:2cm}'));
    assert.doesNotMatch(css, /max-width:820px/, 'the screen-only rule has no place in the page');
  });
});

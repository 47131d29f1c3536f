// The editor's save as a pure function: page records in, a file out, read back
// the way other programs read it.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as PDFLib from 'pdf-lib';
import { extractRuns } from '../../web/assets/pdf/reader.js';
import {
  drawAddedBox,
  layoutBox,
  saveEditedDocument,
  savedMessage,
  unwritableChars,
  wrapBoxLines,
} from '../../web/assets/editor/save.js';
import {
  PdfBuilder,
  dejavuIdentityH,
  ghostscriptPdf,
  hasLibreOffice,
  helvetica,
  libreOfficePdf,
  loadOnePage,
  pdfLibStandardText,
  type0Font,
} from '../fixtures/editor/fixtures.mjs';
import {
  assertSoundPdf,
  darkPixelsIn,
  mutoolChars,
  pdfjsText,
  pdftotext,
  pixelsChangedOutside,
  qpdfCheck,
  renderGray,
  tempDir,
} from './lib/verify-pdf.mjs';

const H = (b) => helvetica(b);
const RED = { r: 1, g: 0, b: 0 };

function box(fields) {
  return {
    id: 'a1', x: 100, y: 500, size: 18, color: '#1a1d29', font: 'helv', bold: false, italic: false,
    underline: false, strike: false, highlight: null, opacity: 1, charSpacing: 0, lineHeight: 1.25,
    align: 'left', rotate: 0, width: null, text: 'New text', ...fields,
  };
}

/** Page records as the view keeps them: edits keyed by run id, added boxes. */
function states(pages) {
  const m = new Map();
  for (const [index, { edits = {}, added = [] }] of Object.entries(pages)) {
    m.set(Number(index), {
      edits: new Map(Object.entries(edits).map(([k, v]) => [Number(k), v])),
      hidden: new Set(Object.keys(edits).map(Number)),
      added,
    });
  }
  return m;
}

async function runsOf(bytes, pageIndex = 0) {
  return extractRuns(await PDFLib.PDFDocument.load(bytes), pageIndex, PDFLib).runs;
}

const idOf = (runs, text) => runs.find((r) => r.text === text)?.id ?? assert.fail(`no run ${JSON.stringify(text)}`);

// Characters of one line of mutool's reading, by their baseline (top-down y).
const lineAt = (chars, y) => chars.filter((c) => Math.abs(c.y - y) < 0.6 && c.c !== ' ');

describe('changed runs in their own fonts', () => {
  test('hand-written Helvetica page: new text, size, colour and a deletion; the rest stays put', async () => {
    const content =
      'BT /F1 24 Tf 72 700 Td (Keep this line) Tj ET\n' +
      'BT /F1 24 Tf 72 600 Td (Change me) Tj ( and keep) Tj ET\n' +
      'BT /F1 24 Tf 72 500 Td (Remove me) Tj ET\n' +
      '0 0 1 rg 72 300 200 50 re f';
    const { bytes } = await loadOnePage(content, { F1: H });
    const runs = await runsOf(bytes);
    const pageStates = states({
      0: {
        edits: {
          [idOf(runs, 'Change me')]: { text: 'Changed!', sizeF: 0.75, color: RED },
          [idOf(runs, 'Remove me')]: { deleted: true },
          99: { text: 'names no run' },
        },
      },
    });
    const out = await saveEditedDocument(bytes, pageStates, { lib: PDFLib });
    assert.equal(out.substituted, 0);
    assert.deepEqual(out.notes, []);
    assertSoundPdf(out.bytes);
    const text = pdftotext(out.bytes, 1, { layout: true });
    assert.match(text, /Changed!\s+and keep/);
    assert.doesNotMatch(text, /Remove me/);
    const changed = await runsOf(out.bytes);
    const c = changed.find((r) => r.text === 'Changed!');
    assert.deepEqual([c.x, c.y, c.size, c.color], [72, 600, 18, RED]);
    // Nothing outside the two changed lines moved.
    const a = renderGray(bytes);
    const b = renderGray(out.bytes);
    assert.equal(pixelsChangedOutside(a, b, [{ x: 70, y: 590, w: 300, h: 36 }, { x: 70, y: 490, w: 160, h: 36 }]), 0);
  });

  test('pdf-lib with a DejaVu subset: the subset writes what it has, Helvetica the rest at the run\'s place', async () => {
    const bytes = await dejavuIdentityH(['Hello World', 'Ærøskøbing ŽŠ', 'Third line']);
    const runs = await runsOf(bytes);
    const out = await saveEditedDocument(
      bytes,
      states({ 0: { edits: { 0: { text: 'World Hello' }, 2: { text: 'Zebra quiz', color: RED } } } }),
      { lib: PDFLib },
    );
    assert.equal(out.substituted, 1);
    assertSoundPdf(out.bytes);
    const chars = mutoolChars(out.bytes);
    const first = lineAt(chars, 792 - 700);
    assert.equal(first.map((c) => c.c).join(''), 'WorldHello');
    assert.ok(first.every((c) => /DejaVuSans/.test(c.font)), first.map((c) => c.font).join());
    const third = lineAt(chars, 792 - runs[2].y);
    assert.equal(third.map((c) => c.c).join(''), 'Zebraquiz');
    assert.ok(third.every((c) => c.font === 'Helvetica'));
    assert.ok(Math.abs(third[0].x - runs[2].x) < 0.01);
    assert.equal(lineAt(chars, 792 - 670).map((c) => c.c).join(''), 'ÆrøskøbingŽŠ');
    assert.equal(
      savedMessage(out),
      '✅ Done — 1 edit(s) used a substituted font (approved); the rest keep the original font exactly.',
    );
  });

  test('Ghostscript Type1C subsets: an edit in the subset and a recolour; pdf.js reads the same', async () => {
    const bytes = ghostscriptPdf(tempDir());
    const runs = await runsOf(bytes);
    const out = await saveEditedDocument(
      bytes,
      states({ 0: { edits: { [idOf(runs, 'Hello brave world')]: { text: 'Hello bold world' }, 1: { color: RED } } } }),
      { lib: PDFLib },
    );
    assert.equal(out.substituted, 0);
    assertSoundPdf(out.bytes);
    assert.match((await pdfjsText(out.bytes)).text, /Hello bold world/);
    const fonts = new Set(lineAt(mutoolChars(out.bytes), 92).map((c) => c.font));
    assert.ok([...fonts].every((f) => /Times/.test(f)), [...fonts].join());
  });

  test('LibreOffice export: kerned runs edited on page 1, the second line untouched', { skip: !hasLibreOffice() && 'LibreOffice is not installed' }, async () => {
    const bytes = libreOfficePdf(tempDir());
    const out = await saveEditedDocument(bytes, states({ 0: { edits: { 0: { text: 'Yo-yo Today: a yak' } } } }), { lib: PDFLib });
    assertSoundPdf(out.bytes);
    const lines = pdftotext(out.bytes).split('\n');
    assert.equal(lines[0], 'Yo-yo Today: a yak');
    const pos = (b) => mutoolChars(b).filter((c) => c.c === 'K')[0];
    assert.deepEqual(pos(out.bytes), pos(bytes));
  });
});

describe('items a standard font cannot write', () => {
  test('Cyrillic into Helvetica: that run keeps its text and is named; every other edit is written', async () => {
    const b = new PdfBuilder();
    const f = helvetica(b);
    b.page({ contents: 'BT /F1 20 Tf 72 700 Td (First) Tj ET BT /F1 20 Tf 72 650 Td (Second) Tj ET', fonts: { F1: f } });
    b.page({ contents: 'BT /F1 20 Tf 72 700 Td (Other page) Tj ET', fonts: { F1: f } });
    const bytes = b.build();
    const out = await saveEditedDocument(
      bytes,
      states({
        0: { edits: { 0: { text: 'Привет' }, 1: { text: 'Second, changed' } }, added: [box({ text: 'Мир', x: 72, y: 400 }), box({ text: 'Box kept', x: 72, y: 300 })] },
        1: { edits: { 0: { text: 'Other page, changed' } } },
      }),
      { lib: PDFLib },
    );
    assertSoundPdf(out.bytes);
    assert.equal(out.substituted, 0);
    assert.deepEqual(out.notes, [
      'page 1, text “Привет” (the original text stays): the standard font cannot write П р и в е т',
      'page 1, text box “Мир”: the standard font cannot write М и р',
    ]);
    const page1 = pdftotext(out.bytes, 1);
    assert.match(page1, /First[\s\S]*Second, changed[\s\S]*Box kept/);
    assert.match(pdftotext(out.bytes, 2), /Other page, changed/);
    assert.equal(out.total, 5);
    assert.equal(
      savedMessage(out),
      '✅ Saved — 3 of 5 edits written; left out: page 1, text “Привет” (the original text stays): the standard font cannot write П р и в е т; ' +
        'page 1, text box “Мир”: the standard font cannot write М и р.',
    );
    assert.match(savedMessage({ ...out, substituted: 1 }), /^✅ Saved — 3 of 5 edits written \(1 in Helvetica, approved\); left out: /);
  });

  test('text decoded to U+FFFD, kept in an edit of a font without a map, is refused; plain text is drawn', async () => {
    const content = 'BT /F1 20 Tf 72 700 Td <00240025> Tj ET BT /F1 20 Tf 72 650 Td <0026> Tj ET';
    const { bytes } = await loadOnePage(content, { F1: (b) => type0Font(b, {}) });
    const runs = await runsOf(bytes);
    assert.equal(runs[0].text, '\uFFFD\uFFFD');
    const out = await saveEditedDocument(
      bytes,
      states({ 0: { edits: { 0: { text: `${runs[0].text} and more` }, 1: { text: 'Plain' } } } }),
      { lib: PDFLib },
    );
    // The fixture's own font is one poppler complains about: check the structure alone.
    assert.ok(qpdfCheck(out.bytes).ok);
    assert.equal(out.substituted, 1);
    assert.equal(out.notes.length, 1);
    assert.match(out.notes[0], /U\+FFFD/);
    assert.match(pdftotext(out.bytes), /Plain/);
    // The refused run is still in the page as it was; the other is drawn in Helvetica.
    const again = await runsOf(out.bytes);
    assert.deepEqual(again.map((r) => [r.text, r.x, r.y]), [['\uFFFD\uFFFD', 72, 700], ['Plain', 72, 650]]);
  });

  test('which characters count as unwritable', () => {
    const cases = [
      ['Plain € — “quotes” é', []],
      ['Привет мир', ['П', 'р', 'и', 'в', 'е', 'т', 'м']],
      ['two\nlines', []],
      ['tab\there', ['\t']],
      ['ő\uFFFDő', ['ő', '\uFFFD']],
    ];
    for (const [text, want] of cases) assert.deepEqual(unwritableChars(text, 'Helvetica', PDFLib), want, JSON.stringify(text));
    assert.deepEqual(unwritableChars('Ω', 'CourierBold', PDFLib), ['Ω']);
  });
});

test('a fallback colour read outside 0..1 is clamped, not a failed save', async () => {
  const { bytes } = await loadOnePage('2 -1 0.5 rg BT /F1 24 Tf 72 700 Td (Red) Tj ET', {
    F1: (b) => b.font('ABCDEF+Helvetica', '/Encoding /WinAnsiEncoding /FirstChar 82 /LastChar 100 /Widths [' + '600 '.repeat(19) + ']'),
  });
  const runs = await runsOf(bytes);
  assert.deepEqual(runs[0].color, { r: 2, g: -1, b: 0.5 });
  const out = await saveEditedDocument(bytes, states({ 0: { edits: { 0: { text: 'Reworded' } } } }), { lib: PDFLib });
  assert.equal(out.substituted, 1);
  assertSoundPdf(out.bytes);
  assert.match(pdftotext(out.bytes), /Reworded/);
});

test('saving twice writes the same changes from the loaded bytes and leaves the records alone', async () => {
  const bytes = await pdfLibStandardText();
  const pageStates = states({ 0: { edits: { 0: { text: 'Invoice 2025' } }, added: [box({ text: 'Paid', x: 400, y: 700 })] } });
  const snapshot = JSON.stringify([...pageStates].map(([k, s]) => [k, [...s.edits], [...s.hidden], s.added]));
  const first = await saveEditedDocument(bytes, pageStates, { lib: PDFLib });
  const second = await saveEditedDocument(bytes, pageStates, { lib: PDFLib });
  for (const out of [first, second]) {
    const text = pdftotext(out.bytes);
    assert.equal((text.match(/Invoice 2025/g) || []).length, 1, text);
    assert.equal((text.match(/Paid/g) || []).length, 1, text);
  }
  assert.equal(JSON.stringify([...pageStates].map(([k, s]) => [k, [...s.edits], [...s.hidden], s.added])), snapshot);
});

test('a page with added boxes only keeps its content streams as they were', async () => {
  const b = new PdfBuilder();
  const f = helvetica(b);
  const compressed = b.stream('BT /F1 12 Tf 72 700 Td (Original) Tj ET', '', { deflate: true });
  b.page({ contents: [compressed], fonts: { F1: f } });
  const bytes = b.build();
  const out = await saveEditedDocument(bytes, states({ 0: { added: [box({ text: 'Added' })] } }), { lib: PDFLib });
  assertSoundPdf(out.bytes);
  const contents = (await PDFLib.PDFDocument.load(out.bytes)).getPage(0).node.Contents();
  const streams = contents instanceof PDFLib.PDFArray ? contents.asArray().map((r) => contents.context.lookup(r)) : [contents];
  assert.ok(streams.some((s) => s.dict.get(PDFLib.PDFName.of('Filter'))), 'the original compressed stream is kept');
  assert.match(pdftotext(out.bytes), /Original[\s\S]*Added/);
});

describe('added text boxes', () => {
  let doc;
  let font;
  before(async () => {
    doc = await PDFLib.PDFDocument.create();
    font = await doc.embedFont(PDFLib.StandardFonts.Helvetica);
  });

  // What drawAddedBox asks of a page, with numbers rounded to 0.01.
  async function recorded(fields) {
    const calls = [];
    const r = (v) => (typeof v === 'number' ? Math.round(v * 100) / 100 : v);
    const page = {
      drawText: (t, o) => calls.push({ op: 'text', t, x: r(o.x), y: r(o.y), rotate: o.rotate.angle }),
      drawRectangle: (o) => calls.push({ op: 'rect', x: r(o.x), y: r(o.y), w: r(o.width), h: r(o.height) }),
      drawLine: (o) => calls.push({ op: 'line', x1: r(o.start.x), y1: r(o.start.y), x2: r(o.end.x), y2: r(o.end.y), th: r(o.thickness) }),
    };
    await drawAddedBox(doc, page, box(fields), { Helvetica: font }, PDFLib);
    return calls;
  }

  test('highlight band, text, underline and strike-out at sizes 10 and 20; the second line 1.25 sizes down', async () => {
    const calls = await recorded({ size: 10, text: 'Hi\nthere', highlight: '#fff59d', underline: true, strike: true });
    const w = Math.round(font.widthOfTextAtSize('Hi', 10) * 100) / 100;
    assert.deepEqual(calls.slice(0, 4), [
      { op: 'rect', x: 99, y: 497.5, w: w + 2, h: 11.5 },
      { op: 'text', t: 'Hi', x: 100, y: 500, rotate: 0 },
      { op: 'line', x1: 100, y1: 498.8, x2: 100 + w, y2: 498.8, th: 0.6 },
      { op: 'line', x1: 100, y1: 502.8, x2: 100 + w, y2: 502.8, th: 0.6 },
    ]);
    assert.deepEqual(calls[5], { op: 'text', t: 'there', x: 100, y: 487.5, rotate: 0 });
    const big = await recorded({ size: 20, text: 'Hi', underline: true, strike: true });
    assert.deepEqual(big.filter((c) => c.op === 'line').map((c) => [c.y1, c.th]), [[497.6, 1.2], [505.6, 1.2]]);
  });

  test('justify spreads every line but the last, a paragraph\'s last line included; other lines keep their width', async () => {
    const text = 'one two three four five six seven\nshort para\nlast line here';
    const calls = await recorded({ size: 10, width: 300, align: 'justify', text });
    const words = calls.filter((c) => c.op === 'text');
    const line1 = words.filter((c) => c.y === 500);
    assert.equal(line1.length, 7);
    const last1 = line1[6];
    assert.ok(Math.abs(last1.x + font.widthOfTextAtSize('seven', 10) - 400) < 0.02, 'the first line ends at the box width');
    const gaps = line1.slice(1).map((c, i) => c.x - line1[i].x - font.widthOfTextAtSize(line1[i].t, 10));
    assert.ok(Math.max(...gaps) - Math.min(...gaps) < 0.02, gaps.join());
    const para = words.filter((c) => c.y === 487.5);
    assert.equal(para.map((c) => c.t).join(' '), 'short para');
    assert.ok(Math.abs(para[1].x + font.widthOfTextAtSize('para', 10) - 400) < 0.02);
    const last = words.filter((c) => c.y === 475);
    assert.deepEqual(last.map((c) => [c.t, c.x]), [['last line here', 100]]);
  });

  test('wrapping at the width keeps words whole and never breaks a long word', () => {
    const cases = [
      [{ text: 'alpha beta gamma', width: null }, ['alpha beta gamma']],
      [{ text: 'alpha beta gamma', width: 60 }, ['alpha beta', 'gamma']],
      [{ text: '  lead space here', width: 60 }, ['  lead space', 'here']],
      [{ text: 'Supercalifragilistic is long', width: 40 }, ['Supercalifragilistic', 'is long']],
      [{ text: 'a b\n\nc', width: 100 }, ['a b', '', 'c']],
    ];
    for (const [fields, want] of cases) {
      assert.deepEqual(wrapBoxLines(box({ size: 10, ...fields }), font), want, JSON.stringify(fields));
    }
  });

  test('centre and right alignment work within the widest line of a box without width', () => {
    const wide = font.widthOfTextAtSize('a much wider line', 10);
    const narrow = font.widthOfTextAtSize('short', 10);
    const starts = (align) => layoutBox(box({ size: 10, align, text: 'a much wider line\nshort' }), font).lines.map((l) => l.start.x);
    assert.deepEqual(starts('left'), [100, 100]);
    assert.deepEqual(starts('center'), [100, 100 + (wide - narrow) / 2]);
    assert.deepEqual(starts('right'), [100, 100 + wide - narrow]);
  });

  test('a box rotated by 90 degrees runs upwards, its second line to the right of the first (read back)', async () => {
    const out = await PDFLib.PDFDocument.create();
    const page = out.addPage([612, 792]);
    await drawAddedBox(out, page, box({ size: 20, rotate: 90, text: 'AB\nCD', highlight: '#ffff00', underline: true }), {}, PDFLib);
    const bytes = new Uint8Array(await out.save());
    assertSoundPdf(bytes);
    const chars = mutoolChars(bytes);
    const at = (c) => chars.find((k) => k.c === c);
    assert.deepEqual([at('A').x, at('A').y], [100, 292]);
    assert.ok(at('B').y < at('A').y && at('B').x === 100, 'B above A');
    assert.ok(Math.abs(at('C').x - 125) < 0.01 && at('C').y === 292, 'C 1.25 sizes to the right');
    // The band lies behind the text: the text is still dark.
    assert.ok(darkPixelsIn(renderGray(bytes), { x: 85, y: 500, w: 20, h: 20 }) > 20);
  });
});

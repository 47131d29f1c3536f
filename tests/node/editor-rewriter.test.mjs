// The editor's content rewriter, checked on the stream it writes and on the
// saved file as other programs read it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as PDFLib from 'pdf-lib';
import { bytesToBinaryString, decodeStreamContents, extractRuns } from '../../web/assets/pdf/reader.js';
import { alignPieces } from '../../web/assets/pdf/align.js';
import {
  escapePdfString,
  formatPdfNumber,
  missingForEdit,
  rewriteContent,
  setPageContent,
} from '../../web/assets/pdf/rewriter.js';
import { PdfBuilder, helvetica, loadOnePage, standardWidths, toUnicodeCMap, type0Font } from '../fixtures/editor/fixtures.mjs';
import {
  assertSoundPdf,
  darkPixelsIn,
  ghostscriptText,
  mutoolChars,
  pdfjsText,
  pdftotext,
  pixelsChangedOutside,
  renderGray,
} from './lib/verify-pdf.mjs';

const H = (b) => helvetica(b);
const RED = { r: 1, g: 0, b: 0 };

/** Reads page 1, applies edits made from its runs, stores the result and saves. */
async function edit(doc, makeEdits, pageIndex = 0) {
  const ex = extractRuns(doc, pageIndex, PDFLib);
  const byText = (t) => ex.runs.find((r) => r.text === t) ?? assert.fail(`no run ${JSON.stringify(t)}`);
  const result = rewriteContent(ex.stream, makeEdits(byText, ex.runs));
  setPageContent(doc, pageIndex, result.stream, PDFLib);
  const saved = new Uint8Array(await doc.save());
  return { ...result, before: ex, saved };
}

/** The page's content stream(s) of a saved file, joined. */
async function contentOf(bytes, pageIndex = 0) {
  const doc = await PDFLib.PDFDocument.load(bytes);
  return extractRuns(doc, pageIndex, PDFLib).stream;
}

test('numbers are written rounded to three decimals in their shortest form', () => {
  const cases = [
    [14, '14'], [13.9995, '14'], [0.33333, '0.333'], [0.0005, '0.001'], [-0.0004, '0'],
    [-1.5, '-1.5'], [-0, '0'], [1.0005, '1.001'], [2.5e-7, '0'], [-12.3456, '-12.346'],
    [100, '100'], [NaN, '0'], [Infinity, '0'], [-Infinity, '0'],
  ];
  for (const [n, s] of cases) assert.equal(formatPdfNumber(n), s, String(n));
});

test('strings are escaped so every reader sees the same bytes', () => {
  const cases = [
    ['a\\b(c)d', 'a\\\\b\\(c\\)d'],
    ['cr\rlf\n', 'cr\\rlf\\n'],
    ['\t\b\f', '\\t\\b\\f'],
    ['\x00\x01\x1f\x7f', '\\000\\001\\037\\177'],
    ['\xe9\x80 plain', '\xe9\x80 plain'],
  ];
  for (const [raw, out] of cases) assert.equal(escapePdfString(raw), out, JSON.stringify(raw));
});

test('a changed run replaces exactly its string and operator; the page gets one plain stream', async () => {
  const b = new PdfBuilder();
  const f = helvetica(b);
  const s1 = b.stream('q 0 0 1 rg\nBT /F1 12 Tf 72 700 Td (Hello) Tj ET', '', { deflate: true });
  const s2 = b.stream('BT /F1 12 Tf 72 650 Td (Other \\(x\\)) Tj ET Q');
  b.page({ contents: [s1, s2], fonts: { F1: f } });
  const doc = await PDFLib.PDFDocument.load(b.build());
  const { stream, tier2, before, saved } = await edit(doc, (run) => [{ run: run('Hello'), newText: 'Bye (a\\b)' }]);
  assert.deepEqual(tier2, []);
  const hello = before.runs[0];
  const expectedPrefix = before.stream.slice(0, hello.opStart) + '(Bye \\(a\\\\b\\)) Tj';
  assert.ok(stream.startsWith(expectedPrefix), stream);
  assert.ok(stream.endsWith(before.stream.slice(hello.opEnd)));
  const page = (await PDFLib.PDFDocument.load(saved)).getPage(0);
  const contents = page.node.Contents();
  assert.ok(contents instanceof PDFLib.PDFStream);
  assert.equal(contents.dict.get(PDFLib.PDFName.of('Filter')), undefined);
  assertSoundPdf(saved);
  assert.match(pdftotext(saved), /Bye \(a\\b\)/);
  assert.match(pdftotext(saved), /Other \(x\)/);
  assert.equal(await contentOf(saved), stream + '\n');
});

test('two-byte fonts are written in hexadecimal', async () => {
  const cmap = toUnicodeCMap({ bfchar: [['0024', '0041'], ['0103', '0103']] });
  const { doc } = await loadOnePage('BT /F1 12 Tf 10 10 Td <0024> Tj ET', { F1: (b) => type0Font(b, { cmap }) });
  const { stream } = await edit(doc, (run) => [{ run: run('A'), newText: '\u0103' }]);
  assert.match(stream, /<0103> Tj/);
  const { doc: noMap } = await loadOnePage('BT /F1 12 Tf 10 10 Td <0024> Tj ET', { F1: (b) => type0Font(b, {}) });
  const r = await edit(noMap, (_, runs) => [{ run: runs[0], newText: 'x' }]);
  assert.deepEqual(r.tier2.map((t) => [t.newText, t.missing]), [['x', ['x']]]);
  assert.doesNotMatch(r.stream, /<0024>/);
});

test('the rest of a line keeps its place when a run changes, grows, shrinks or goes', async () => {
  const content = 'BT /F1 20 Tf 72 700 Td (Short) Tj /F2 20 Tf (Tail) Tj ET';
  const fonts = { F1: H, F2: (b) => helvetica(b, '/Encoding /WinAnsiEncoding', 'Times-Roman') };
  const original = (await loadOnePage(content, fonts)).bytes;
  const tailX = (bytes) => mutoolChars(bytes).find((c) => c.c === 'T' && c.font.includes('Times')).x;
  const x0 = tailX(original);
  const variants = [
    (run) => [{ run: run('Short'), newText: 'A much longer text' }],
    (run) => [{ run: run('Short'), newText: 'S' }],
    (run) => [{ run: run('Short'), remove: true }],
    (run) => [{ run: run('Short'), style: { sizeRaw: 30 } }],
    (run) => [{ run: run('Short'), newText: 'Wide', style: { sizeRaw: 8, color: RED } }],
  ];
  for (const make of variants) {
    const doc = await PDFLib.PDFDocument.load(original);
    const { saved, stream } = await edit(doc, make);
    assertSoundPdf(saved);
    assert.ok(Math.abs(tailX(saved) - x0) < 0.05, `${stream}: ${tailX(saved)} vs ${x0}`);
  }
});

test('a TJ run with new text keeps its strings and gaps; a space typed into a font with a space glyph is that glyph', async () => {
  const { doc } = await loadOnePage('BT /F1 10 Tf 0 500 Td [(A) -200 (B) -180 (C)] TJ (next) Tj ET', { F1: H });
  const { stream, before } = await edit(doc, (run) => [{ run: run('A BC'), newText: 'A B C' }]);
  const tj = before.runs[0];
  const written = stream.slice(tj.opStart, stream.indexOf('(next)'));
  // The gap that read as a space stays a gap; the kerning next to the new space goes.
  assert.match(written, /^\[\(A\)-200\(B\)\( \)\(C\)-?[\d.]+\] TJ $/);
});

test('size or colour alone keeps the run\'s own bytes, kerning included', async () => {
  const { doc } = await loadOnePage('BT /F1 12 Tf 72 700 Td [(W) 80 (ave)] TJ (Text) Tj ET', { F1: H });
  const { stream } = await edit(doc, (run) => [
    { run: run('Wave'), style: { color: RED } },
    { run: run('Text'), style: { sizeRaw: 14, color: RED } },
  ]);
  assert.match(stream, /1 0 0 rg \[\(W\) 80 \(ave\)\] TJ 0 g /);
  assert.match(stream, /\/F1 14 Tf 1 0 0 rg \(Text\) Tj \[[\d.-]+\] TJ \/F1 12 Tf 0 g/);
});

test('the restoring suffix re-sets the state that was really in force', async () => {
  const content =
    'q 0 0 0 1 k BT /F1 12 Tf 72 700 Td (cmyk) Tj ET Q\n' +
    '/CS0 cs 0.2 scn BT /F1 12 Tf 72 680 Td (space) Tj ET\n' +
    'BT /F1 12 Tf q /F1 30 Tf Q 72 660 Td (afterQ) Tj (next) Tj ET';
  const { doc } = await loadOnePage(content, { F1: H });
  const { stream } = await edit(doc, (run) => [
    { run: run('cmyk'), style: { color: RED } },
    { run: run('space'), style: { color: RED } },
    { run: run('afterQ'), style: { sizeRaw: 20 } },
  ]);
  assert.match(stream, /1 0 0 rg \(cmyk\) Tj 0 0 0 1 k/);
  assert.match(stream, /1 0 0 rg \(space\) Tj \/CS0 cs 0.2 scn/);
  assert.match(stream, /\/F1 20 Tf \(afterQ\) Tj \[[\d.-]+\] TJ \/F1 12 Tf \(next\)/);
});

test('one recoloured run leaves the colour of what follows it alone', async () => {
  const content =
    'q BT /F1 24 Tf 0 0 1 rg 72 700 Td (Blue) Tj ET Q\n' +
    'BT /F1 24 Tf 72 650 Td (Black) Tj ET\n' +
    'BT /F1 24 Tf 72 600 Td (AlsoBlack) Tj ET';
  const { doc, bytes } = await loadOnePage(content, { F1: H });
  const { saved } = await edit(doc, (run) => [{ run: run('Black'), style: { color: RED } }]);
  assertSoundPdf(saved);
  assert.deepEqual(await pdfjsColours(bytes), { Blue: '0,0,255', Black: '0,0,0', AlsoBlack: '0,0,0' });
  assert.deepEqual(await pdfjsColours(saved), { Blue: '0,0,255', Black: '255,0,0', AlsoBlack: '0,0,0' });
});

// The fill colour of each run as pdf.js paints it, from the operator list.
async function pdfjsColours(bytes) {
  const { pdfjsOpen } = await import('./lib/verify-pdf.mjs');
  const doc = await pdfjsOpen(bytes);
  const page = await doc.getPage(1);
  const ops = await page.getOperatorList();
  const mod = await import('pdfjs-dist/legacy/build/pdf.js');
  const O = (mod.OPS ?? mod.default.OPS);
  const out = {};
  let fill = '0,0,0';
  const stack = [];
  for (let i = 0; i < ops.fnArray.length; i++) {
    const fn = ops.fnArray[i];
    const args = ops.argsArray[i];
    if (fn === O.save) stack.push(fill);
    else if (fn === O.restore) fill = stack.pop() ?? '0,0,0';
    else if (fn === O.setFillRGBColor) fill = Array.from(args).join(',');
    else if (fn === O.showText) out[args[0].map((g) => g?.unicode ?? '').join('')] = fill;
  }
  await doc.destroy();
  return out;
}

test('the double-quote operator keeps its three operands when styled', async () => {
  const { doc } = await loadOnePage('BT /F1 10 Tf 14 TL 72 700 Td (a) Tj 2 1 (quoted) " (b) Tj ET', { F1: H });
  const { stream, saved } = await edit(doc, (run) => [{ run: run('quoted'), newText: 'new', style: { sizeRaw: 12 } }]);
  assert.match(stream, /\/F1 12 Tf 2 1 \(new\) " (\[[\d.-]+\] TJ )?\/F1 10 Tf \(b\) Tj/);
  assertSoundPdf(saved);
  const again = extractRuns(await PDFLib.PDFDocument.load(saved), 0, PDFLib).runs;
  assert.deepEqual(again.map((r) => [r.text, r.y]), [['a', 700], ['new', 686], ['b', 686]]);
});

test('deleting keeps the line moves of \' and " and the spacing operands', async () => {
  const content = 'BT /F1 10 Tf 14 TL 72 700 Td (one) Tj (two) \' 1 2 (three) " [(fo) 50 (ur)] TJ (end) Tj ET';
  const { doc } = await loadOnePage(content, { F1: H });
  const { stream, saved } = await edit(doc, (_, runs) => runs.slice(0, 4).map((run) => ({ run, remove: true })));
  assert.doesNotMatch(stream, /one|two|three|fo|ur/);
  assert.match(stream, /\(\) ' \[[\d.-]+\] TJ 1 2 \(\) " \[[\d.-]+\] TJ/);
  assertSoundPdf(saved);
  const [end] = extractRuns(await PDFLib.PDFDocument.load(saved), 0, PDFLib).runs.filter((r) => r.text === 'end');
  const [endBefore] = extractRuns(await PDFLib.PDFDocument.load((await loadOnePage(content, { F1: H })).bytes), 0, PDFLib).runs.filter((r) => r.text === 'end');
  assert.ok(Math.abs(end.x - endBefore.x) < 0.01 && end.y === endBefore.y, `${end.x},${end.y} vs ${endBefore.x},${endBefore.y}`);
});

test('text the font cannot draw goes to the fallback list and leaves the stream', async () => {
  const { doc } = await loadOnePage('BT /F1 12 Tf 72 700 Td (Price) Tj ET', {
    F1: (b) => b.font('ABCDEF+Helvetica', '/Encoding /WinAnsiEncoding /FirstChar 80 /LastChar 122 /Widths [' + '500 '.repeat(43) + ']'),
  });
  const { stream, tier2 } = await edit(doc, (run) => [{ run: run('Price'), newText: 'Price ő €', style: { color: RED } }]);
  // The font has no space glyph: its spaces would be spacing numbers, so only ő and € are missing.
  assert.deepEqual(tier2.map((t) => [t.newText, t.missing]), [['Price ő €', ['ő', '€']]]);
  assert.doesNotMatch(stream, /Price|rg/);
});

test('line-end codes in a rewritten string are escaped and read alike everywhere', async () => {
  // A font whose codes 10 and 13 draw A and B, as subset encodings often do.
  const font = (b) =>
    b.font('Helvetica', '/Encoding << /Type /Encoding /Differences [10 /A 13 /B 32 /space 72 /H /i] >>');
  const { doc } = await loadOnePage('BT /F1 24 Tf 72 700 Td (Hi) Tj ET', { F1: font });
  const { stream, saved } = await edit(doc, (run) => [{ run: run('Hi'), newText: 'BAB Hi' }]);
  // New letters take the Differences codes; the kept H and i keep the codes 72 and 105 they had.
  assert.match(stream, /\(\\r\\n\\r Hi\) Tj/);
  assertSoundPdf(saved);
  assert.equal(pdftotext(saved).trim(), 'BAB Hi');
  assert.equal(ghostscriptText(saved).trim(), 'BAB Hi');
  assert.equal((await pdfjsText(saved)).text, 'BAB Hi');
});

test('deleted text leaves the file; a stream another page shares stays', async () => {
  const b = new PdfBuilder();
  const f = helvetica(b);
  const shared = b.stream('BT /F1 12 Tf 72 750 Td (Shared header) Tj ET');
  const secret = b.stream('BT /F1 12 Tf 72 700 Td (Secret figure 4711) Tj ET', '', { deflate: true });
  const other = b.stream('BT /F1 12 Tf 72 700 Td (Page two) Tj ET');
  b.page({ contents: [shared, secret], fonts: { F1: f } });
  b.page({ contents: [shared, other], fonts: { F1: f } });
  const doc = await PDFLib.PDFDocument.load(b.build());
  const { saved } = await edit(doc, (run) => [{ run: run('Secret figure 4711'), remove: true }]);
  assertSoundPdf(saved);
  const out = await PDFLib.PDFDocument.load(saved);
  const texts = out.context
    .enumerateIndirectObjects()
    .filter(([, o]) => o instanceof PDFLib.PDFStream)
    .map(([, o]) => bytesToBinaryString(decodeStreamContents(o, PDFLib)));
  assert.ok(!texts.some((t) => t.includes('4711')));
  assert.ok(!pdftotext(saved).includes('4711'));
  assert.match(pdftotext(saved, 2), /Shared header[\s\S]*Page two/);
  assert.match(pdftotext(saved, 1), /Shared header/);
});

test('a page whose content cannot be decoded is never stored back', async () => {
  const b = new PdfBuilder();
  const f = helvetica(b);
  b.page({ contents: [b.stream('BT (a) Tj ET', '/Filter /NoSuchDecode')], fonts: { F1: f } });
  const doc = await PDFLib.PDFDocument.load(b.build());
  const before = doc.getPage(0).node.get(PDFLib.PDFName.of('Contents'));
  assert.throws(() => setPageContent(doc, 0, 'BT ET', PDFLib), /could not be decoded/);
  assert.equal(doc.getPage(0).node.get(PDFLib.PDFName.of('Contents')), before);
});

test('an edit draws where the run was and nowhere else', async () => {
  const content =
    'BT /F1 28 Tf 72 700 Td (Keep this line) Tj ET\n' +
    'BT /F1 28 Tf 72 600 Td (Change me) Tj ( and keep) Tj ET\n' +
    '0 0 1 rg 72 400 200 50 re f';
  const { doc, bytes } = await loadOnePage(content, { F1: H });
  const { saved } = await edit(doc, (run) => [{ run: run('Change me'), newText: 'Changed!', style: { color: RED } }]);
  assertSoundPdf(saved);
  const box = { x: 70, y: 590, w: 150, h: 36 };
  const a = renderGray(bytes);
  const c = renderGray(saved);
  assert.equal(pixelsChangedOutside(a, c, [box]), 0);
  assert.ok(darkPixelsIn(c, box, { threshold: 200 }) > 50);
  const text = pdftotext(saved, 1, { layout: true });
  assert.match(text, /Changed!\s+and keep/);
});

test('edits with no change write no splice; the stream is stored all the same', async () => {
  const { doc } = await loadOnePage('BT /F1 12 Tf 72 700 Td (Same) Tj ET', { F1: H });
  const { stream, before } = await edit(doc, (run) => [{ run: run('Same'), newText: 'Same' }, { run: run('Same') }]);
  assert.equal(stream, before.stream);
});

test('written operators never run into their neighbours', async () => {
  const { doc } = await loadOnePage('BT/F1 12 Tf 72 700 Td[(a)-50(b)]TJ(c)Tj ET', { F1: H });
  const { stream, saved } = await edit(doc, (run) => [
    { run: run('ab'), style: { color: RED } },
    { run: run('c'), remove: true },
  ]);
  assert.match(stream, /Td 1 0 0 rg \[/);
  assertSoundPdf(saved);
  assert.equal(pdftotext(saved).trim(), 'ab');
});

test('runs of size 0 and with unknown widths are rewritten without NaN or Infinity', async () => {
  const content = 'BT /F1 0 Tf 72 700 Td (zero) Tj 0 Tz /F1 10 Tf (flat) Tj ET BT /F9 10 Tf (nofont) Tj ET';
  const { doc } = await loadOnePage(content, { F1: H, F9: (b) => b.font('Unknown-Font') });
  const { stream, saved } = await edit(doc, (run) => [
    { run: run('zero'), newText: 'Zero', style: { sizeRaw: 12 } },
    { run: run('flat'), remove: true },
    { run: run('nofont'), newText: 'any', style: { color: RED } },
  ]);
  assert.doesNotMatch(stream, /NaN|Infinity/);
  assertSoundPdf(saved);
});

test("a run shown with ' keeps its operator when its text changes", async () => {
  const { doc } = await loadOnePage("BT /F1 10 Tf 14 TL 72 700 Td (a) Tj (line) ' ET", { F1: H });
  const { stream } = await edit(doc, (run) => [{ run: run('line'), newText: 'new line' }]);
  assert.match(stream, /\(new line\) '/);
});

test('an indirect Length of a replaced stream goes with it', async () => {
  const b = new PdfBuilder();
  const f = helvetica(b);
  const content = 'BT /F1 12 Tf 72 700 Td (Old words) Tj ET';
  const lengthObj = b.add(String(content.length));
  const stream = b.add(`<< /Length ${lengthObj} 0 R >>\nstream\n${content}\nendstream`);
  b.page({ contents: [stream], fonts: { F1: f } });
  const doc = await PDFLib.PDFDocument.load(b.build());
  const { saved } = await edit(doc, (run) => [{ run: run('Old words'), newText: 'New words' }]);
  assertSoundPdf(saved);
  const live = (await PDFLib.PDFDocument.load(saved)).context.enumerateIndirectObjects().map(([ref]) => ref.objectNumber);
  assert.ok(!live.includes(lengthObj) && !live.includes(stream), live.join());
});

test('inline image data holding "(" and "Tj" is neither read as text nor touched', async () => {
  const data = '(Tj) [(x)] TJ \xff('; // 16 bytes: one row of 16 grey pixels
  const content =
    `BT /F1 12 Tf 72 700 Td (Before) Tj ET q 16 0 0 1 72 650 cm BI /W 16 /H 1 /BPC 8 /CS /G ID ${data}\nEI Q\n` +
    'BT /F1 12 Tf 72 600 Td (After) Tj ET';
  const { doc } = await loadOnePage(content, { F1: H });
  const { stream, before, saved } = await edit(doc, (run) => [{ run: run('After'), newText: 'Later' }]);
  assert.deepEqual(before.runs.map((r) => r.text), ['Before', 'After']);
  assert.ok(stream.includes(`ID ${data}\nEI Q`));
  assertSoundPdf(saved);
  assert.match(pdftotext(saved), /Before\s+Later/);
});

// Helvetica widths without a space glyph (codes from 33), as in subset fonts.
const noSpace = (b) => b.font('ABCDEF+Helvetica', `/Encoding /WinAnsiEncoding /FirstChar 33 /LastChar 255 /Widths [${standardWidths().slice(1).join(' ')}]`);

test('a space typed into a font without a space glyph becomes a gap; the operator keeps its line move and spacing', async () => {
  const cases = [
    ['Tj', 'BT /F1 10 Tf 14 TL 72 700 Td (ab) Tj ET', /\[\(a\)-333\(b\)-?[\d.]*\] TJ/, 700],
    ["'", "BT /F1 10 Tf 14 TL 72 700 Td (x) Tj (ab) ' ET", /T\* \[\(a\)-333\(b\)-?[\d.]*\] TJ/, 686],
    ['"', 'BT /F1 10 Tf 14 TL 72 700 Td (x) Tj 2 1 (ab) " ET', /2 Tw 1 Tc T\* \[\(a\)-333\(b\)-?[\d.]*\] TJ/, 686],
    // The page's own word gap in that font is taken.
    ['page gap', 'BT /F1 10 Tf 72 700 Td [(x)-250(y)] TJ 0 -14 Td (ab) Tj ET', /\[\(a\)-250\(b\)-?[\d.]*\] TJ/, 686],
  ];
  for (const [name, content, written, y] of cases) {
    const { doc } = await loadOnePage(content, { F1: noSpace });
    const { stream, tier2, saved } = await edit(doc, (run) => [{ run: run('ab'), newText: 'a b' }]);
    assert.deepEqual(tier2, [], name);
    assert.match(stream, written, name);
    assertSoundPdf(saved);
    const again = extractRuns(await PDFLib.PDFDocument.load(saved), 0, PDFLib).runs.find((r) => r.text === 'a b');
    assert.ok(again && Math.abs(again.y - y) < 0.01, `${name}: ${again?.y}`);
  }
});

test('in a TJ line the words after a changed word stay; a longer word takes at most half the space after it', async () => {
  const content = 'BT /F1 20 Tf 72 700 Td [(aaa)-1000(bbb)-1000(ccc)] TJ ET';
  const { bytes } = await loadOnePage(content, { F1: noSpace });
  const chars = (b) => mutoolChars(b);
  const firstC = (b) => chars(b).find((c) => c.c === 'c').x;
  const x0 = firstC(bytes);
  const space = 20; // the gap of -1000 at 20 pt
  for (const [word, stays] of [['bb', true], ['bbbi', true], ['bbbbbbbb', false]]) {
    const doc = await PDFLib.PDFDocument.load(bytes);
    const { saved, stream } = await edit(doc, (run) => [{ run: run('aaa bbb ccc'), newText: `aaa ${word} ccc` }]);
    assert.match(stream, /\[\(aaa\)-1000\(/, 'the strings and gaps before the change stay as written');
    const x = firstC(saved);
    if (stays) assert.ok(Math.abs(x - x0) < 0.05, `${word}: ${x} vs ${x0}`);
    else {
      const lastB = chars(saved).filter((c) => c.c === 'b').at(-1);
      const gapLeft = x - (lastB.x + (556 / 1000) * 20);
      assert.ok(x > x0 && Math.abs(gapLeft - space / 2) < 0.05, `${word}: gap ${gapLeft}`);
    }
  }
});

test('characters the edit did not touch keep their codes, even ones the font cannot encode', async () => {
  const cmap = toUnicodeCMap({ bfchar: [['0024', '0041'], ['0025', '0042']] });
  const { doc } = await loadOnePage('BT /F1 12 Tf 72 700 Td <002400990025> Tj ET', { F1: (b) => type0Font(b, { cmap }) });
  const run = extractRuns(doc, 0, PDFLib).runs[0];
  assert.equal(run.text, 'A\ufffdB');
  assert.deepEqual(run.codec.encode('AA\ufffdB').missing, ['\ufffd']);
  assert.deepEqual(missingForEdit(run, 'AA\ufffdB'), []);
  assert.deepEqual(missingForEdit(run, 'A\ufffdBC'), ['C']);
  const { stream, tier2 } = await edit(doc, () => [{ run, newText: 'AA\ufffdB' }]);
  assert.deepEqual(tier2, []);
  assert.match(stream, /<0024002400990025> Tj/);
});

test('a Type 1 subset with Widths over its whole range draws only the glyphs its CharSet lists', async () => {
  // As pdfTeX writes it: Differences name the used codes only (no BaseEncoding),
  // Widths cover every code from S to w, the descriptor lists the subset.
  const italic = (charSet) => (b) => {
    const diffs = b.add('<< /Type /Encoding /Differences [83 /S 100 /d /e /f /g /h 108 /l 110 /n /o 114 /r /s /t 119 /w] >>');
    const desc = b.add(
      `<< /Type /FontDescriptor /FontName /GRCIXH+LMRoman12-Italic /Flags 4 /FontBBox [0 0 1 1] /ItalicAngle -14 ` +
        `/Ascent 1 /Descent 0 /CapHeight 1 /StemV 1 ${charSet} >>`,
    );
    return b.font('GRCIXH+LMRoman12-Italic', `/FirstChar 83 /LastChar 119 /Widths [${'450 '.repeat(37)}] /Encoding ${diffs} 0 R /FontDescriptor ${desc} 0 R`);
  };
  const content = 'BT /F1 12 Tf 72 700 Td [(Sweet)-333(songs)] TJ ET';
  const cases = [
    ['/CharSet (/S/d/e/f/g/h/l/n/o/r/s/t/w)', 'Sweet songs', []],
    ['/CharSet (/S/d/e/f/g/h/l/n/o/r/s/t/w)', 'Sweet dogs', []],
    // "i" and "u" lie inside the range, with a width, but are not in the subset.
    ['/CharSet (/S/d/e/f/g/h/l/n/o/r/s/t/w)', 'Sweet singing tunes', ['i', 'i', 'u']],
    ['/CharSet <2F532F642F652F6E2F6F2F732F742F77>', 'Sweet tunes', ['u']],
    // No list of glyphs: the Widths are all there is to go by.
    ['', 'Sweet singing tunes', []],
  ];
  for (const [charSet, text, missing] of cases) {
    const { doc } = await loadOnePage(content, { F1: italic(charSet) });
    const run = extractRuns(doc, 0, PDFLib).runs[0];
    assert.equal(run.text, 'Sweet songs');
    assert.deepEqual(missingForEdit(run, text), missing, `${charSet} ${text}`);
    if (!missing.length) continue;
    const { tier2 } = await edit(doc, () => [{ run, newText: text }]);
    assert.deepEqual(tier2.map((t) => t.missing), [missing], 'the save draws the run in the standard font');
  }
});

test('alignment: kept start and end, kerning next to a change goes, marks stay with their letter', () => {
  const code = (text) => ({ type: 'code', text });
  const num = (value) => ({ type: 'num', value, text: value < -180 ? ' ' : '' });
  // = kept, x dropped, + added.
  const show = (pieces, text) =>
    alignPieces(pieces, text)
      .map((s) => (s.op === 'add' ? `+${text.slice(s.from, s.to)}` : `${s.op === 'keep' ? '=' : 'x'}${pieces[s.piece].type === 'num' ? pieces[s.piece].value : pieces[s.piece].text || 'mark'}`))
      .join(' ');
  const cases = [
    [[code('a'), num(-50), code('b')], 'aXb', '=a x-50 +X =b'],
    [[code('a'), num(-50), code('b')], 'ab!', '=a =-50 =b +!'],
    [[code('a'), code(''), code('b')], 'a', '=a =mark xb'],
    [[code('a'), num(-400), num(-20), code('b'), code('c')], 'a xc', '=a =-400 =-20 xb +x =c'],
    [[code('fi'), code('x')], 'fjx', 'xfi +fj =x'],
    [[code('a'), code('b')], 'xy', 'xa xb +xy'],
  ];
  for (const [pieces, text, want] of cases) assert.equal(show(pieces, text), want, text);
});

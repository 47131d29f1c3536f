// The editor's core on files written by real producers: pdf-lib with an
// embedded DejaVu subset, LibreOffice and Ghostscript.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as PDFLib from 'pdf-lib';
import { extractRuns, parseToUnicodeCMap } from '../../web/assets/tool-edit-reader.js';
import { rewriteContent, setPageContent } from '../../web/assets/tool-edit-rewriter.js';
import { dejavuIdentityH, ghostscriptPdf, hasLibreOffice, libreOfficePdf } from '../fixtures/editor/fixtures.mjs';
import {
  assertSoundPdf,
  ghostscriptText,
  mutoolChars,
  pdfjsText,
  pdftotext,
  tempDir,
} from './lib/verify-pdf.mjs';

const RED = { r: 1, g: 0, b: 0 };

async function read(bytes, pageIndex = 0) {
  const doc = await PDFLib.PDFDocument.load(bytes);
  return { doc, ...extractRuns(doc, pageIndex, PDFLib) };
}

async function applyEdits(bytes, makeEdits) {
  const { doc, runs, stream } = await read(bytes);
  const result = rewriteContent(stream, makeEdits(runs));
  setPageContent(doc, 0, result.stream, PDFLib);
  return { ...result, saved: new Uint8Array(await doc.save()) };
}

describe('pdf-lib with a DejaVu subset (Identity-H)', () => {
  let bytes;
  before(async () => {
    bytes = await dejavuIdentityH();
  });

  test('runs decode through ToUnicode; only glyphs of the subset encode', async () => {
    const { runs } = await read(bytes);
    assert.deepEqual(runs.map((r) => r.text), ['Hello World', 'Ærøskøbing ŽŠ']);
    const codec = runs[0].codec;
    assert.equal(codec.twoByte, true);
    assert.deepEqual(codec.encode('Hello Zebra').missing, ['Z', 'a']);
    assert.deepEqual(codec.encode('Šøl').missing, []);
  });

  test('new text in the run\'s own font is read alike by every reader', async () => {
    const { saved, tier2, stream } = await applyEdits(bytes, (runs) => [{ run: runs[0], newText: 'World Hello Ž' }]);
    assert.deepEqual(tier2, []);
    assert.match(stream, /<[0-9a-f]+> Tj/);
    assertSoundPdf(saved);
    assert.equal(pdftotext(saved).split('\n')[0], 'World Hello Ž');
    assert.match(ghostscriptText(saved), /World Hello Ž/);
    assert.match((await pdfjsText(saved)).text, /^World Hello Ž/);
    const fonts = new Set(mutoolChars(saved).filter((c) => c.c !== ' ').map((c) => c.font));
    assert.equal(fonts.size, 1);
    assert.match([...fonts][0], /DejaVuSans/);
  });

  test('a ToUnicode entry for a glyph the embedded program lacks does not count', async () => {
    // Claim a CID far past the subset's glyphs for Q.
    const doc = await PDFLib.PDFDocument.load(bytes);
    const ref = doc.getPage(0).node.Resources().lookup(PDFLib.PDFName.of('Font'), PDFLib.PDFDict).entries()[0][1];
    const font = doc.context.lookup(ref);
    const toUniRef = font.get(PDFLib.PDFName.of('ToUnicode'));
    const { decodeStreamContents, bytesToBinaryString } = await import('../../web/assets/tool-edit-reader.js');
    const cmap = bytesToBinaryString(decodeStreamContents(doc.context.lookup(toUniRef), PDFLib));
    const patched = cmap.replace('endbfchar', '<00f0> <0051>\nendbfchar');
    assert.equal(parseToUnicodeCMap(patched).toUni.get(0xf0), 'Q');
    doc.context.assign(toUniRef, doc.context.stream(patched));
    const { runs } = extractRuns(doc, 0, PDFLib);
    assert.deepEqual(runs[0].codec.encode('Q').missing, ['Q']);
    assert.deepEqual(runs[0].codec.encode('H').missing, []);
  });
});

describe('Ghostscript pdfwrite (Type1C subsets)', () => {
  let bytes;
  before(() => {
    bytes = ghostscriptPdf(tempDir());
  });

  test('unused codes of a subset have no glyph; Differences codes are taken', async () => {
    const { runs } = await read(bytes);
    assert.deepEqual(runs.map((r) => r.text.slice(0, 5)), ['Hello', 'Secon', 'BAC']);
    const times = runs[0].codec;
    assert.deepEqual(times.encode('bravo').missing, []);
    assert.deepEqual(times.encode('zebra').missing, ['z']);
    const swapped = runs[2].codec;
    // 65 and 66 draw B and A; 67 draws another glyph (eacute), so C has no code.
    assert.deepEqual(swapped.encode('AB'), { bytes: 'BA', missing: [] });
    assert.deepEqual(swapped.encode('C').missing, ['C']);
  });

  test('an edit in a Type1C subset is drawn in that font and read back', async () => {
    const { saved } = await applyEdits(bytes, (runs) => [
      { run: runs[0], newText: 'Hello bold world' },
      { run: runs[1], style: { color: RED } },
    ]);
    assertSoundPdf(saved);
    const text = pdftotext(saved);
    assert.match(text, /Hello bold world/);
    assert.match(text, /Second line/);
    const chars = mutoolChars(saved);
    const lineY = chars.find((c) => c.c === 'H').y;
    const firstLine = chars.filter((c) => Math.abs(c.y - lineY) < 1 && c.c !== ' ');
    assert.equal(firstLine.map((c) => c.c).join(''), 'Helloboldworld');
    const fonts = new Set(firstLine.map((c) => c.font));
    assert.ok([...fonts].every((f) => /Times/.test(f)), [...fonts].join());
  });
});

describe('LibreOffice export (symbolic TrueType subset, TJ kerning)', { skip: !hasLibreOffice() && 'LibreOffice is not installed' }, () => {
  let bytes;
  before(() => {
    bytes = libreOfficePdf(tempDir());
  });

  test('kerned lines read as one run each; a symbolic subset encodes only through ToUnicode', async () => {
    const { runs, stream } = await read(bytes);
    assert.deepEqual(runs.map((r) => r.text), ['AVATAR WAVE Today: Yo-yo LTA.', 'Kerning check: Wave, Tower, AWAY.']);
    assert.match(stream.slice(runs[0].opStart, runs[0].opEnd), /^\[<01>-?\d+<02>/);
    const codec = runs[0].codec;
    assert.deepEqual(codec.encode('Tower').missing, []);
    // WinAnsi would give these codes past the subset's last code.
    assert.deepEqual(codec.encode('Zebra é').missing, ['Z', 'b', 'é']);
  });

  test('a recoloured kerned line keeps its kerning; new text with CR and LF codes is escaped', async () => {
    const { runs, stream: original } = await read(bytes);
    const kerned = original.slice(runs[1].opStart, runs[1].opEnd);
    const { saved, stream, tier2 } = await applyEdits(bytes, (r) => [
      { run: r[0], newText: 'Yo-yo Today: a yak' },
      { run: r[1], style: { color: RED } },
    ]);
    assert.deepEqual(tier2, []);
    assert.ok(stream.includes(`1 0 0 rg ${kerned}`));
    const rewritten = stream.slice(runs[0].opStart, stream.indexOf('TJ', runs[0].opStart));
    assert.ok(!/[\r\n]/.test(rewritten), JSON.stringify(rewritten));
    assert.match(rewritten, /\\r/);
    assertSoundPdf(saved);
    assert.equal(pdftotext(saved).split('\n')[0], 'Yo-yo Today: a yak');
    assert.match(ghostscriptText(saved), /Yo-yo Today: a yak/);
    assert.match((await pdfjsText(saved)).text, /^Yo-yo Today: a yak/);
    // The rest of the page keeps its place.
    const pos = (b) => mutoolChars(b).filter((c) => c.c === 'K')[0];
    assert.deepEqual(pos(saved), pos(bytes));
  });
});

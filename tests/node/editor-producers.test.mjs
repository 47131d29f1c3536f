// The editor's core on files written by real producers: pdf-lib with an
// embedded DejaVu subset, LibreOffice, Ghostscript, pdfTeX, groff and WeasyPrint.
import { before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as PDFLib from 'pdf-lib';
import { bytesToBinaryString, extractRuns, parseToUnicodeCMap, runPieces } from '../../web/assets/pdf/reader.js';
import { existsSync } from 'node:fs';
import { rewriteContent, setPageContent } from '../../web/assets/pdf/rewriter.js';
import {
  dejavuIdentityH,
  LM_ROMAN_OTF,
  ghostscriptPdf,
  groffPdf,
  hasCommand,
  hasLibreOffice,
  libreOfficePdf,
  pdftexBuiltIn,
  pdftexJustified,
  weasyprintPdf,
} from '../fixtures/editor/fixtures.mjs';
import { decodeStreamContents } from '../../web/assets/pdf/objects.js';
import { readType1 } from '../../web/assets/pdf/fontfile.js';
import { saveEditedDocument } from '../../web/assets/editor/save.js';
import {
  assertQpdfNoWorse,
  assertSoundPdf,
  darkPixelsIn,
  ghostscriptText,
  mutoolChars,
  pdfjsText,
  pdftotext,
  pixelsChangedOutside,
  renderGray,
  tempDir,
  wordBoxes,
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
    const { decodeStreamContents, bytesToBinaryString } = await import('../../web/assets/pdf/reader.js');
    const cmap = bytesToBinaryString(decodeStreamContents(doc.context.lookup(toUniRef), PDFLib));
    const patched = cmap.replace('endbfchar', '<00f0> <0051>\nendbfchar');
    assert.equal(parseToUnicodeCMap(patched).toUni.get(0xf0), 'Q');
    doc.context.assign(toUniRef, doc.context.stream(patched));
    const { runs } = extractRuns(doc, 0, PDFLib);
    assert.deepEqual(runs[0].codec.encode('Q').missing, ['Q']);
    assert.deepEqual(runs[0].codec.encode('H').missing, []);
  });
});

describe('pdf-lib with a Latin Modern OpenType subset (CIDFontType0C)', { skip: !existsSync(LM_ROMAN_OTF) && 'fonts-lmodern is not installed' }, () => {
  test('a code the ToUnicode map claims but the CFF program lacks does not count', async () => {
    const bytes = await dejavuIdentityH(['Hello World'], LM_ROMAN_OTF);
    const doc = await PDFLib.PDFDocument.load(bytes);
    const ref = doc.getPage(0).node.Resources().lookup(PDFLib.PDFName.of('Font'), PDFLib.PDFDict).entries()[0][1];
    const font = doc.context.lookup(ref);
    const descendant = font.lookup(PDFLib.PDFName.of('DescendantFonts'), PDFLib.PDFArray).lookup(0, PDFLib.PDFDict);
    const file3 = descendant.lookup(PDFLib.PDFName.of('FontDescriptor')).lookup(PDFLib.PDFName.of('FontFile3'));
    assert.equal(file3.dict.get(PDFLib.PDFName.of('Subtype')).decodeText(), 'CIDFontType0C');
    const toUniRef = font.get(PDFLib.PDFName.of('ToUnicode'));
    const cmap = bytesToBinaryString(decodeStreamContents(doc.context.lookup(toUniRef), PDFLib));
    doc.context.assign(toUniRef, doc.context.stream(cmap.replace('endbfchar', '<00f0> <0051>\nendbfchar')));
    const { runs } = extractRuns(doc, 0, PDFLib);
    assert.equal(runs[0].text, 'Hello World');
    assert.deepEqual(runs[0].codec.encode('Q').missing, ['Q']);
    assert.deepEqual(runs[0].codec.encode('World Hello').missing, []);
  });
});

describe('Ghostscript pdfwrite (Type1C subsets)', () => {
  let bytes;
  before(() => {
    bytes = ghostscriptPdf(tempDir());
  });

  test('unused codes of a subset have no glyph; Differences codes are taken', async () => {
    const { runs } = await read(bytes);
    // Code 67 draws eacute: it reads as é, as pdftotext reads it.
    assert.deepEqual(runs.map((r) => r.text.slice(0, 5)), ['Hello', 'Secon', 'BAé']);
    assert.match(pdftotext(bytes), /BAé/);
    const times = runs[0].codec;
    assert.deepEqual(times.encode('bravo').missing, []);
    assert.deepEqual(times.encode('zebra').missing, ['z']);
    const swapped = runs[2].codec;
    // 65 and 66 draw B and A; 67 draws another glyph (eacute), so C has no code.
    assert.deepEqual(swapped.encode('AB'), { bytes: 'BA', missing: [] });
    assert.deepEqual(swapped.encode('C').missing, ['C']);
    assert.deepEqual(swapped.encode('é'), { bytes: 'C', missing: [] });
  });

  test('without CharSet and with Widths over every code, the CFF program\'s charset decides which codes draw', async () => {
    const doc = await PDFLib.PDFDocument.load(bytes);
    const fonts = doc.getPage(0).node.Resources().lookup(PDFLib.PDFName.of('Font'), PDFLib.PDFDict);
    for (const [, ref] of fonts.entries()) {
      const font = doc.context.lookup(ref);
      const first = font.lookup(PDFLib.PDFName.of('FirstChar')).asNumber();
      const last = font.lookup(PDFLib.PDFName.of('LastChar')).asNumber();
      font.set(PDFLib.PDFName.of('Widths'), doc.context.obj(Array.from({ length: last - first + 1 }, () => 500)));
      font.lookup(PDFLib.PDFName.of('FontDescriptor')).delete(PDFLib.PDFName.of('CharSet'));
    }
    const times = extractRuns(doc, 0, PDFLib).runs[0].codec;
    assert.deepEqual(times.encode('bravo').missing, []);
    assert.deepEqual(times.encode('Hello zebra').missing, ['z']);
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

// ---------------------------------------------------------------- justified lines

// A word of a run's text (words are split at spaces, runs of spaces kept).
const wordsOf = (text) => text.split(/( +)/);
const reversed = (w) => [...w].reverse().join('');

/** The run with the most words, the word in its middle and its neighbours. */
function middleWord(runs) {
  const run = runs.filter((r) => r.codec).reduce((a, b) => (wordsOf(b.text).length > wordsOf(a.text).length ? b : a));
  const parts = wordsOf(run.text);
  let k = Math.floor(parts.length / 2);
  if (/^ +$/.test(parts[k])) k++;
  return { run, parts, k, word: parts[k] };
}

const EDITS = {
  // The middle word, its letters reversed: the same glyphs, so any subset has them.
  edit: ({ parts, k, word }) => ({ newText: [...parts.slice(0, k), reversed(word), ...parts.slice(k + 1)].join(''), shown: reversed(word) }),
  delete: ({ parts, k }) => ({ newText: [...parts.slice(0, k), ...parts.slice(k + 2)].join(''), shown: null }),
  restyle: ({ parts, k, word }) => ({
    newText: [...parts.slice(0, k), reversed(word), ...parts.slice(k + 1)].join(''),
    shown: reversed(word),
    style: { color: RED },
  }),
};

/**
 * Applies one kind of edit to the middle word of the fullest line and checks
 * the result as other programs see it: every other word of the page within
 * 0.3 pt, no pixel changed outside the line, the new word read back, qpdf no
 * worse than a plain save.
 */
async function checkLineEdit(bytes, kind) {
  const { doc, runs, stream } = await read(bytes);
  const target = middleWord(runs);
  const { newText, shown, style } = EDITS[kind](target);
  const result = rewriteContent(stream, [{ run: target.run, newText, style }]);
  assert.deepEqual(result.tier2, [], 'the run keeps its own font');
  setPageContent(doc, 0, result.stream, PDFLib);
  const saved = new Uint8Array(await doc.save());
  assertSoundPdf(saved);
  await assertQpdfNoWorse(saved, bytes);

  const before = wordBoxes(bytes);
  const after = wordBoxes(saved);
  const at = before.findIndex(
    (w, i) => w.text === target.word && before[i - 1]?.text.endsWith(target.parts[target.k - 2] ?? '') && before[i + 1]?.text.startsWith(target.parts[target.k + 2] ?? ''),
  );
  assert.ok(at > 0, `word ${target.word} found`);
  const others = before.filter((_, i) => i !== at);
  const othersAfter = shown === null ? after : after.filter((_, i) => i !== at);
  if (shown !== null) assert.equal(after[at].text, shown);
  assert.deepEqual(othersAfter.map((w) => w.text), others.map((w) => w.text));
  others.forEach((w, i) => {
    const v = othersAfter[i];
    const off = Math.max(...['xMin', 'yMin', 'xMax', 'yMax'].map((key) => Math.abs(w[key] - v[key])));
    assert.ok(off <= 0.3, `${kind}: "${w.text}" moved by ${off.toFixed(3)} pt`);
  });

  const page = doc.getPage(0);
  const pageHeight = page.getHeight();
  const line = before.filter((w) => Math.abs(w.yMin - before[at].yMin) < 1);
  const top = Math.min(...line.map((w) => w.yMin)) - 1;
  const bottom = Math.max(...line.map((w) => w.yMax)) + 1;
  const box = { x: 0, y: pageHeight - bottom, w: page.getWidth(), h: bottom - top };
  const changed = pixelsChangedOutside(renderGray(bytes), renderGray(saved), [box], { pageHeight });
  assert.equal(changed, 0, `${kind}: pixels changed outside the edited line`);
  return { saved, stream: result.stream, target };
}

const JUSTIFIED = [
  { name: 'pdfTeX with Latin Modern (T1)', command: 'pdflatex', make: (dir) => pdftexJustified(dir) },
  { name: 'groff -Tpdf', command: 'groff', make: (dir) => groffPdf(dir) },
  { name: 'WeasyPrint', command: 'weasyprint', make: (dir) => weasyprintPdf(dir) },
];

for (const producer of JUSTIFIED) {
  describe(`${producer.name}: a word changed, deleted or restyled leaves the rest of the page in place`, {
    skip: !hasCommand(producer.command) && `${producer.command} is not installed`,
  }, () => {
    let bytes;
    before(() => {
      bytes = producer.make(tempDir());
    });
    for (const kind of Object.keys(EDITS)) {
      test(kind, async () => {
        await checkLineEdit(bytes, kind);
      });
    }
  });
}

/** The source of a run's strings and numbers, with the text each shows. */
const tokensOf = (stream, run) => {
  const { pieces, tokens } = runPieces(stream, run);
  return tokens.map((t, i) => ({ ...t, text: pieces.filter((p) => p.token === i).map((p) => p.text).join('') }));
};

describe('pdfTeX, groff and WeasyPrint: what an edit keeps of a line', {
  skip: !['pdflatex', 'groff', 'weasyprint'].every(hasCommand) && 'a producer is not installed',
}, () => {
  const fx = {};
  before(() => {
    const dir = tempDir();
    fx.tex = pdftexJustified(dir);
    fx.groff = groffPdf(dir);
    fx.weasy = weasyprintPdf(dir);
  });

  test('pdfTeX: a word edit keeps every other string, the ligatures and the hyphen byte for byte', async () => {
    const { runs, stream } = await read(fx.tex);
    const run = runs.find((r) => r.text.includes('office') && r.text.includes('well-known'));
    const kept = tokensOf(stream, run).filter((t) => /ffi|fi|-/.test(t.text) && !t.text.includes('margin'));
    assert.ok(kept.length >= 3, kept.map((t) => t.text).join('|'));
    const { stream: out, tier2 } = rewriteContent(stream, [{ run, newText: run.text.replace('margin:', 'nigram:') }]);
    assert.deepEqual(tier2, []);
    const written = out.slice(run.opStart, out.indexOf('TJ', run.opStart));
    let at = 0;
    for (const t of kept) {
      at = written.indexOf(t.src, at);
      assert.ok(at >= 0, `${t.text} (${t.src}) kept as written`);
    }
  });

  test('pdfTeX: a space typed into a font without a space glyph becomes the line\'s word gap', async () => {
    const { doc, runs, stream } = await read(fx.tex);
    const run = runs.find((r) => r.text.startsWith('keeps going'));
    const gaps = runPieces(stream, run).pieces.filter((p) => p.type === 'num' && p.text).map((p) => p.src);
    assert.ok(new Set(gaps).size <= 3, 'a justified line has one gap size, give or take rounding');
    const result = rewriteContent(stream, [{ run, newText: run.text.replace('several', 'sev eral') }]);
    assert.deepEqual(result.tier2, []);
    const written = result.stream.slice(run.opStart, result.stream.indexOf('TJ', run.opStart));
    assert.match(written, /\(sev\)(-4\d\d)\(eral\)/);
    setPageContent(doc, 0, result.stream, PDFLib);
    const saved = new Uint8Array(await doc.save());
    assert.match(pdftotext(saved), /more words so that sev eral lines/);
  });

  test('groff: kept hyphens and ligatures keep their codes; a typed hyphen takes the page\'s hyphen, not the minus', async () => {
    const { runs, stream } = await read(fx.groff);
    const run = runs.find((r) => r.text.includes('long-standing'));
    const codec = run.codec;
    // The hyphen (45) and the minus (173) both read "-"; the map alone would write the minus.
    assert.equal(codec.decode('\x2d\xad'), '--');
    assert.equal(codec.encode('-').bytes, '\xad');
    const { stream: out, tier2 } = rewriteContent(stream, [{ run, newText: run.text.replace('rule', 'ru-le') }]);
    assert.deepEqual(tier2, []);
    const written = out.slice(run.opStart, out.indexOf('TJ', run.opStart));
    assert.match(written, /long-standing/);
    assert.match(written, /ru-le/);
    assert.doesNotMatch(written, /\xad/);
    const first = runs.find((r) => r.text.includes('first') && r.text.includes('fine'));
    const edited = rewriteContent(stream, [{ run: first, newText: first.text.replace('the', 'eht') }]).stream;
    assert.match(edited.slice(first.opStart, edited.indexOf('TJ', first.opStart)), /\x8crst \x8cne/);
  });

  test('WeasyPrint: a mark with an empty ToUnicode destination reads as nothing and stays with its letter', async () => {
    const { doc, runs, stream } = await read(fx.weasy);
    const run = runs.find((r) => r.text.includes('letter'));
    assert.ok(!run.text.includes('\ufffd'), JSON.stringify(run.text));
    assert.match(run.text, /y\u0308\u0323|\u1ef5\u0308/);
    const empty = runPieces(stream, run).pieces.filter((p) => p.type === 'code' && p.text === '');
    assert.ok(empty.length >= 1, 'the mark is a code without text');
    const result = rewriteContent(stream, [{ run, newText: run.text.replace('carries', 'seirrac') }]);
    assert.deepEqual(result.tier2, []);
    setPageContent(doc, 0, result.stream, PDFLib);
    const again = extractRuns(await PDFLib.PDFDocument.load(await doc.save()), 0, PDFLib).runs[0];
    assert.equal(again.text, run.text.replace('carries', 'seirrac'));
    const hex = (b) => [...b].map((c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join('');
    assert.ok(empty.every((p) => result.stream.includes(hex(p.bytes))), 'the mark glyph is still shown');
  });
});

describe('pdfTeX in Computer Modern without CharSet: the Type 1 program decides', {
  skip: !hasCommand('pdflatex') && 'pdfTeX is not installed',
}, () => {
  const BODY = "The quick brown fox, ``code,'' law---and more.";
  const LINE = 'The quick brown fox, “code,” law—and more.';
  const fx = {};
  before(() => {
    const dir = tempDir();
    fx.uni = pdftexBuiltIn(dir, BODY);
    fx.bare = pdftexBuiltIn(dir, BODY, { toUnicode: false });
  });

  test('its CharStrings say which letters the subset holds; its built-in encoding how codes read', async () => {
    for (const kind of ['uni', 'bare']) {
      const doc = await PDFLib.PDFDocument.load(fx[kind]);
      const { runs } = extractRuns(doc, 0, PDFLib);
      assert.deepEqual(runs.map((r) => r.text), [LINE], kind);
      const codec = runs[0].codec;
      assert.deepEqual(codec.encode(' XZJKV').missing, ['X', 'Z', 'J', 'K', 'V'], kind);
      assert.deepEqual(codec.encode('Thank “brown”—').missing, [], kind);
    }
    const doc = await PDFLib.PDFDocument.load(fx.bare);
    const [, ref] = doc.getPage(0).node.Resources().lookup(PDFLib.PDFName.of('Font'), PDFLib.PDFDict).entries()[0];
    const descriptor = doc.context.lookup(ref).lookup(PDFLib.PDFName.of('FontDescriptor'));
    const program = readType1(decodeStreamContents(descriptor.lookup(PDFLib.PDFName.of('FontFile')), PDFLib));
    assert.ok(program.glyphNames.has('T') && program.glyphNames.has('quotedblleft') && !program.glyphNames.has('X'));
    assert.equal(program.encoding[124], 'emdash');
  });

  test('a saved edit keeps “ ” — as the file draws them; letters the subset lacks are drawn visibly in Helvetica', async () => {
    // [fixture, new text, substituted]
    const cases = [
      ['bare', 'The quick brown fox, “code,” law—and bread.', 0],
      ['bare', `${LINE} XZJKV`, 1],
      ['uni', `${LINE} XZJKV`, 1],
    ];
    for (const [kind, text, substituted] of cases) {
      const states = new Map([[0, { edits: new Map([[0, { text }]]), added: [] }]]);
      const out = await saveEditedDocument(fx[kind], states, { lib: PDFLib });
      assert.equal(out.substituted, substituted, `${kind} ${text}`);
      assertSoundPdf(out.bytes);
      assert.equal(pdftotext(out.bytes).trim().replace(/\s+/g, ' '), text, kind);
      if (!substituted) continue;
      const chars = mutoolChars(out.bytes).filter((c) => 'XZJKV'.includes(c.c));
      assert.deepEqual(chars.map((c) => c.c).join(''), 'XZJKV');
      assert.ok(chars.every((c) => c.font === 'Helvetica'), chars.map((c) => c.font).join());
      // Ink where the letters are: nothing drawn as an empty glyph.
      const pageHeight = (await PDFLib.PDFDocument.load(out.bytes)).getPage(0).getHeight();
      const xs = chars.map((c) => c.x);
      const box = { x: Math.min(...xs), y: pageHeight - chars[0].y - 1, w: Math.max(...xs) - Math.min(...xs) + 6, h: 8 };
      assert.ok(darkPixelsIn(renderGray(out.bytes, 1, 144), box, { dpi: 144, pageHeight }) > 40, `${kind}: the added letters show`);
    }
  });
});

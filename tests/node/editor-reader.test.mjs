// The editor's page reader: tokens, CMaps, codecs and runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deflateSync } from 'node:zlib';
import * as PDFLib from 'pdf-lib';
import { execFileSync } from 'node:child_process';
import { BASE_ENCODINGS } from '../../web/assets/pdf/base-encodings.js';
import { FORM_DRAW_LIMIT, cutFormLoops, pageForms } from '../../web/assets/pdf/forms.js';
import {
  BYTE_CHUNK_SIZE,
  FORM_XOBJECT_WARNING,
  INVISIBLE_TEXT_WARNING,
  PageReading,
  STREAM_TOO_LARGE,
  UNREADABLE_CONTENT_WARNING,
  binaryStringToBytes,
  bytesToBinaryString,
  contentStreamsOf,
  decodeStream,
  extractRuns,
  inflateStreams,
  glyphNameToUnicode,
  makeFontCodec,
  multiplyMatrix,
  parseToUnicodeCMap,
  tokenizeContent,
  winAnsiToUnicode,
} from '../../web/assets/pdf/reader.js';
import { readFileSync } from 'node:fs';
import fontkit from '@pdf-lib/fontkit';
import { readType1 } from '../../web/assets/pdf/fontfile.js';
import { DEJAVU, PdfBuilder, denseTextPdf, helvetica, loadOnePage, toUnicodeCMap, type0Font } from '../fixtures/editor/fixtures.mjs';

const strOf = (src) => tokenizeContent(src).find((t) => t.type === 'str');
const close = (a, b, eps = 1e-6) => Math.abs(a - b) < eps;

test('literal and hexadecimal strings resolve their escapes', () => {
  const cases = [
    ['(a\\\r\nb)', 'ab'],
    ['(a\\\rb)', 'ab'],
    ['(a(b)c)', 'a(b)c'],
    ['(\\0123)', '\n3'],
    ['(\\777)', '\xff'],
    ['(\\q)', 'q'],
    ['(\\n\\r\\t\\b\\f\\\\\\(\\))', '\n\r\t\b\f\\()'],
    ['(raw\rcr)', 'raw\rcr'],
    ['<414>', 'A@'],
    ['< 41 42 >', 'AB'],
    ['<zz41>', '\x00A'],
    ['<4z>', '\x04'],
    ['(unclosed', 'unclosed'],
    ['(ends with \\', 'ends with '],
  ];
  for (const [src, bytes] of cases) assert.equal(strOf(src).bytes, bytes, src);
  assert.equal(strOf('<41>').hex, true);
  assert.equal(strOf('(A)').hex, undefined);
  const t = strOf('  (a(b)c) Tj');
  assert.deepEqual([t.start, t.end], [2, 9]);
});

test('names, numbers, operators, comments and stray delimiters', () => {
  const toks = tokenizeContent('/F1 / 12 -.5 +3 1.2.3 - true %comment ) Tj\n) { } > [ ] << >> \xe9op');
  const brief = toks.map((t) => [t.type, t.value]);
  assert.deepEqual(brief.slice(0, 8), [
    ['name', 'F1'],
    ['name', ''],
    ['num', 12],
    ['num', -0.5],
    ['num', 3],
    ['num', 1.2],
    ['num', NaN],
    ['op', 'true'],
  ]);
  assert.deepEqual(
    toks.slice(8).map((t) => t.type),
    ['arrayopen', 'arrayclose', 'dictopen', 'dictclose', 'op'],
  );
  assert.equal(toks.at(-1).value, '\xe9op');
  assert.equal(toks[0].start, 0);
  assert.equal(toks[0].end, 3);
  // Names stay as written.
  assert.equal(tokenizeContent('/F#231')[0].value, 'F#231');
});

test('inline image data is skipped, whatever it holds', () => {
  const src = 'BI /W 4 /H 1 /BPC 8 /CS /G ID (Tj) \xff\x00EI) ]TJ\nEI Q BT (after) Tj ET';
  const toks = tokenizeContent(src);
  const ops = toks.filter((t) => t.type === 'op').map((t) => t.value);
  assert.deepEqual(ops, ['BI', 'ID', 'EI', 'Q', 'BT', 'Tj', 'ET']);
  assert.deepEqual(
    toks.filter((t) => t.type === 'str').map((t) => t.bytes),
    ['after'],
  );
  // No EI at all: the rest is image data.
  assert.deepEqual(
    tokenizeContent('BI ID (x) Tj').map((t) => t.value),
    ['BI', 'ID'],
  );
});

test('bytes and binary strings convert both ways across chunk borders', () => {
  const bytes = new Uint8Array(BYTE_CHUNK_SIZE * 2 + 7).map((_, i) => (i * 31) & 255);
  const text = bytesToBinaryString(bytes);
  assert.equal(text.length, bytes.length);
  assert.equal(text.charCodeAt(BYTE_CHUNK_SIZE + 1), bytes[BYTE_CHUNK_SIZE + 1]);
  assert.deepEqual(binaryStringToBytes(text), bytes);
  assert.deepEqual([...binaryStringToBytes('\u0141A')], [0x41, 0x41]);
});

test('WinAnsi and glyph names', () => {
  assert.equal(winAnsiToUnicode(0x80), 0x20ac);
  assert.equal(winAnsiToUnicode(0x9f), 0x178);
  for (const c of [0x81, 0x8d, 0x8f, 0x90, 0x9d]) assert.equal(winAnsiToUnicode(c), undefined);
  assert.equal(winAnsiToUnicode(65), 65);
  assert.equal(winAnsiToUnicode(0xe9), 0xe9);
  const names = [
    ['space', ' '], ['backslash', '\\'], ['quoteright', '\u2019'], ['bullet', '\u2022'],
    ['g', 'g'], ['Q', 'Q'], ['seven', '7'], ['uni00E9', '\u00e9'], ['uni00e9', '\u00e9'],
    ['eacute', undefined], ['uni00E9A', undefined], ['u1F600', undefined], ['g7', undefined],
    ['constructor', undefined],
  ];
  for (const [n, ch] of names) assert.equal(glyphNameToUnicode(n), ch, n);
});

test('ToUnicode CMaps: bfchar, bfrange, arrays, redefinition and the reverse map', () => {
  const m = parseToUnicodeCMap(
    toUnicodeCMap({
      bfchar: [['0003', '41'], ['0024', '0041'], ['0005', 'D83DDE00'], ['0006', '00660069'], ['0007', '']],
      bfrange: [
        ['<0030>', '<0032>', '<0061>'],
        ['<0040>', '<0040>', '<0041>'],
        ['<0050>', '<0051>', '[<0058> <00590059> <005A> <>]'],
        ['<0060>', '<0061>', '<D835DC00>'],
        ['<0003>', '<0003>', '<0042>'],
      ],
    }),
  );
  assert.equal(m.toUni.get(3), 'B'); // ranges come after bfchar and win
  assert.equal(m.toUni.get(0x31), 'b');
  assert.equal(m.toUni.get(0x32), 'c');
  assert.equal(m.toUni.get(5), '\u{1F600}');
  assert.equal(m.toUni.get(6), 'fi');
  assert.equal(m.toUni.get(0x50), 'X');
  assert.equal(m.toUni.get(0x51), 'YY');
  assert.equal(m.toUni.get(0x52), 'Z'); // array entries go past high
  // An empty destination stands for no text, never for the replacement character.
  assert.equal(m.toUni.get(7), '');
  assert.equal(m.toUni.get(0x53), '');
  assert.equal(m.fromUni.has(''), false);
  assert.equal(m.toUni.get(0x61), '\uD835\uDC01');
  assert.equal(m.fromUni.get('A'), 0x24); // first defined wins over 0x40
  assert.equal(m.fromUni.get('B'), 3);
  assert.equal(m.fromUni.has('fi'), false);
  // A huge range is capped; lower-case hex is read.
  const wide = parseToUnicodeCMap('1 beginbfrange <0000> <ffffff> <0020> endbfrange');
  assert.equal(wide.toUni.size, 65536);
  // Garbage never throws.
  for (const junk of ['', 'beginbfchar <zz> endbfchar', 'beginbfrange <01> <02>', 'beginbfchar <41> <']) {
    assert.doesNotThrow(() => parseToUnicodeCMap(junk));
  }
});

test('multiplyMatrix uses the row-vector convention', () => {
  assert.deepEqual(multiplyMatrix([1, 0, 0, 1, 10, 20], [2, 0, 0, 2, 0, 0]), [2, 0, 0, 2, 20, 40]);
});

// A codec from a font built by hand; `make` adds the font to a builder.
async function codecOf(make) {
  const { doc } = await loadOnePage('BT ET', { F1: make });
  const ref = doc.getPage(0).node.Resources().lookup(PDFLib.PDFName.of('Font')).get(PDFLib.PDFName.of('F1'));
  return makeFontCodec(doc.context.lookup(ref), doc.context, PDFLib);
}

test('simple fonts: WinAnsi by default, MacRoman, Differences', async () => {
  const noEnc = await codecOf((b) => b.font('Helvetica'));
  assert.equal(noEnc.hasMap, true);
  assert.equal(noEnc.decode('\x80A\x81\x00'), '\u20acA\ufffd\ufffd');
  assert.deepEqual(noEnc.encode('€A'), { bytes: '\x80A', missing: [] });
  assert.deepEqual(noEnc.encode('aőbő').missing, ['ő', 'ő']);
  assert.deepEqual(noEnc.encode('a\nb').missing, ['\n']);

  // MacRoman reads and writes through its own table.
  const mac = await codecOf((b) => b.font('Helvetica', '/Encoding /MacRomanEncoding'));
  assert.equal(mac.hasMap, true);
  assert.equal(mac.decode('\x80A\xd2law\xd1\xd3'), '\u00c4A\u201claw\u2014\u201d');
  assert.deepEqual(mac.encode('“law—”Ä'), { bytes: '\xd2law\xd1\xd3\x80', missing: [] });
  assert.deepEqual(mac.encode('€').missing, ['€']);

  const diff = await codecOf((b) =>
    b.font('Helvetica', '/Encoding << /Type /Encoding /Differences [32 /space /a 65 /A /B /g7 /C] >>'),
  );
  assert.equal(diff.hasMap, true);
  const codes = [32, 33, 65, 66, 68].map((c) => diff.decode(String.fromCharCode(c)));
  assert.deepEqual(codes, [' ', 'a', 'A', 'B', 'C']);
  // Code 67 is named by Differences (/g7): WinAnsi "C" would draw that glyph, so C goes to 68.
  assert.deepEqual(diff.encode('aC').bytes, '!D');
  // "!" (33) is taken by /a: the exclamation mark has no code.
  assert.deepEqual(diff.encode('!').missing, ['!']);
});

test('base encodings read as the format defines, Differences on top, and write through the same table', async () => {
  // [Encoding entry, bytes shown, text read, text written back to the same bytes]
  const cases = [
    ['/StandardEncoding', "\x27\x60\xa4\xe1\xf5\xfb", '\u2019\u2018\u2044\u00c6\u0131\u00df'],
    ['/MacRomanEncoding', '\xd2code,\xd3 law\xd1and \x8e\xca', '\u201ccode,\u201d law\u2014and \u00e9 '],
    ['/MacExpertEncoding', '\x61\x56\x30\x48', 'a\ufb000\u00bd'],
    ['/PDFDocEncoding', '\x18\x80\x8d\xa0', '\u02d8\u2022\u201c\u20ac'],
    ['<< /BaseEncoding /MacRomanEncoding /Differences [65 /eacute /bullet] >>', 'AB\xd2C', '\u00e9\u2022\u201cC'],
    ['<< /BaseEncoding /StandardEncoding /Differences [39 /quotesingle] >>', "\x27\x60", "'\u2018"],
  ];
  for (const [encoding, shown, text] of cases) {
    const codec = await codecOf((b) => b.font('Times-Roman', `/Encoding ${encoding}`));
    assert.equal(codec.hasMap, true, encoding);
    assert.equal(codec.decode(shown), text, encoding);
    // Written back with the same codes (MacRoman's second space, 0xCA, comes back as the first).
    assert.deepEqual(codec.encode(text), { bytes: shown.replace('\xca', ' '), missing: [] }, encoding);
  }
  // Characters a table lacks are missing, never written as another one.
  const mac = await codecOf((b) => b.font('Times-Roman', '/Encoding /MacRomanEncoding'));
  assert.deepEqual(mac.encode('\u20ac\u0160').missing, ['\u20ac', '\u0160']);
});

test('a text is encoded as typed: code points after NFC, a ligature\'s letters through its code', async () => {
  const utf16 = (t) => Array.from({ length: t.length }, (_, i) => t.charCodeAt(i).toString(16).padStart(4, '0')).join('');
  const texts = ['س', 'لا', 'م', ' ', 'ب', 'é', 'a', '\u0301', '\u{1D400}'];
  const cmap = toUnicodeCMap({ bfchar: texts.map((t, i) => [`000${i + 1}`, utf16(t)]) });
  const codec = await codecOf((b) => type0Font(b, { cmap }));
  const hex = (bytes) => [...bytes].map((c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join('');
  const cases = [
    // [typed, codes written, missing]
    ['ب سلام', '00050004000100020003', []],
    ['سلا', '00010002', []],
    ['ل', '', ['ل']],
    ['e\u0301', '0006', []], // typed decomposed: the font's é
    ['\u00e1', '00070008', []], // á: the font's a and its mark
    ['\u{1D400}', '0009', []],
  ];
  for (const [typed, codes, missing] of cases) {
    const enc = codec.encode(typed);
    assert.deepEqual([hex(enc.bytes), enc.missing], [codes, missing], typed);
  }
});

test('the base encodings name the glyphs Ghostscript names for them', () => {
  for (const name of Object.keys(BASE_ENCODINGS)) {
    const out = execFileSync('gs', ['-q', '-dNODISPLAY', '-dNOSAFER', '-c', `/${name} /Encoding findresource { == } forall quit`]);
    const want = String(out).trim().split(/\s+/).map((n) => (n === '/.notdef' ? undefined : n.slice(1)));
    assert.deepEqual([...BASE_ENCODINGS[name]], want, name);
  }
});

test('glyph presence: widths, ranges and symbolic fonts', async () => {
  // Widths from 65 to 67 only, B with width 0 (not in the subset).
  const subset = await codecOf((b) =>
    b.font('ABCDEF+Helvetica', '/Encoding /WinAnsiEncoding /FirstChar 65 /LastChar 67 /Widths [600 0 700]'),
  );
  assert.deepEqual(subset.encode('ABCD').missing, ['B', 'D']);
  assert.equal(subset.encode('AC').bytes, 'AC');
  // No space glyph: a space is no missing character; its place is given for a spacing number.
  assert.deepEqual(subset.encode(' A C '), { bytes: 'AC', missing: [], spaces: [0, 1, 2] });
  // A preferred code is taken when it gives the character and the font draws it.
  assert.equal(subset.encode('A', new Map([['A', 67]])).bytes, 'A');
  assert.equal(subset.encode('C', new Map([['C', 67]])).bytes, 'C');

  const desc = (b, flags) =>
    b.add(`<< /Type /FontDescriptor /FontName /X /Flags ${flags} /FontBBox [0 0 1 1] /ItalicAngle 0 /Ascent 1 /Descent 0 /CapHeight 1 /StemV 1 >>`);
  // Symbolic, no Encoding, a ToUnicode for codes 1 and 2: only those can be written.
  const symbolic = await codecOf((b) => {
    const toUni = b.stream(toUnicodeCMap({ bfchar: [['01', '0041'], ['02', '0042']], codespace: ['00', 'FF'] }));
    return b.font('BAAAAA+Sym', `/FirstChar 0 /LastChar 2 /Widths [0 500 500] /FontDescriptor ${desc(b, 4)} 0 R /ToUnicode ${toUni} 0 R`, 'TrueType');
  });
  assert.equal(symbolic.hasMap, true);
  assert.equal(symbolic.decode('\x01\x02'), 'AB');
  assert.deepEqual(symbolic.encode('BA'), { bytes: '\x02\x01', missing: [] });
  assert.deepEqual(symbolic.encode('AC').missing, ['C']);
  // Symbolic without ToUnicode: nothing can be encoded.
  const bare = await codecOf((b) => b.font('Sym', `/FontDescriptor ${desc(b, 4)} 0 R`, 'TrueType'));
  assert.equal(bare.hasMap, false);

  // A Type 3 font draws its CharProcs only, whatever its Widths cover.
  const type3 = await codecOf((b) => {
    const proc = b.stream('500 0 d0 0 0 500 500 re f');
    return b.font(
      'T3',
      `/FontMatrix [0.001 0 0 0.001 0 0] /FontBBox [0 0 500 500] /CharProcs << /A ${proc} 0 R /B ${proc} 0 R >> ` +
        '/Encoding << /Type /Encoding /Differences [65 /A /B] >> /FirstChar 65 /LastChar 67 /Widths [500 500 500] /Resources << >>',
      'Type3',
    );
  });
  assert.deepEqual(type3.encode('BAC'), { bytes: 'BA', missing: ['C'] });
});

test('a TrueType program decides by its cmap and outlines: an empty outline draws nothing unless the character is blank', async () => {
  const ttf = new Uint8Array(readFileSync(DEJAVU));
  const view = new DataView(ttf.buffer);
  const table = (tag) => {
    for (let i = 0; i < view.getUint16(4); i++) {
      const r = 12 + i * 16;
      if (String.fromCharCode(...ttf.subarray(r, r + 4)) === tag) return view.getUint32(r + 8);
    }
    throw new Error(tag);
  };
  // Q's outline made empty: its loca entry ends where it starts.
  const gid = fontkit.create(Buffer.from(ttf)).glyphForCodePoint(0x51).id;
  const loca = table('loca');
  if (view.getInt16(table('head') + 50) === 1) view.setUint32(loca + (gid + 1) * 4, view.getUint32(loca + gid * 4));
  else view.setUint16(loca + (gid + 1) * 2, view.getUint16(loca + gid * 2));
  const codec = await codecOf((b) => {
    const file = b.stream(ttf, `/Length1 ${ttf.length}`);
    const desc = b.add(
      `<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [0 0 1 1] /ItalicAngle 0 /Ascent 1 /Descent 0 /CapHeight 1 /StemV 1 /FontFile2 ${file} 0 R >>`,
    );
    return b.font('DejaVuSans', `/Encoding /WinAnsiEncoding /FontDescriptor ${desc} 0 R`, 'TrueType');
  });
  assert.deepEqual(codec.encode('A Q\u00a0R'), { bytes: 'A \xa0R', missing: ['Q'] });
});

test('a Type 1 program is read in its binary and hexadecimal eexec forms and as PFB segments', () => {
  const clear = '%!PS-AdobeFont-1.0: Test 001\n/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n' +
    'dup 65 /A put\ndup 66 /B put\nreadonly def\ncurrentfile eexec\n';
  // A charstring's bytes may look like tokens: they are skipped by their length.
  const priv = 'abcd dup /Private 8 dict dup begin /Subrs 1 array dup 0 3 RD xyz NP ' +
    '/CharStrings 3 dict dup begin /.notdef 2 RD ab ND /A 5 RD /C ND ND /B 1 RD \x00 ND end end';
  let r = 55665;
  const enc = Buffer.from([...Buffer.from(priv, 'latin1')].map((p) => {
    const c = p ^ (r >> 8);
    r = ((c + r) * 52845 + 22719) & 0xffff;
    return c;
  }));
  const seg = (type, data) => Buffer.concat([Buffer.from([0x80, type, data.length & 255, (data.length >> 8) & 255, 0, 0]), data]);
  const forms = {
    binary: Buffer.concat([Buffer.from(clear, 'latin1'), enc]),
    hexadecimal: Buffer.concat([Buffer.from(clear, 'latin1'), Buffer.from(enc.toString('hex').replace(/(.{64})/g, '$1\n'))]),
    pfb: Buffer.concat([seg(1, Buffer.from(clear, 'latin1')), seg(2, enc), Buffer.from([0x80, 3])]),
  };
  for (const [form, bytes] of Object.entries(forms)) {
    const program = readType1(new Uint8Array(bytes));
    assert.deepEqual([...program.glyphNames].sort(), ['.notdef', 'A', 'B'], form);
    assert.deepEqual([program.encoding[65], program.encoding[66], program.encoding[67]], ['A', 'B', undefined], form);
  }
  assert.equal(readType1(new Uint8Array(Buffer.from('not a font'))), null);
});

test('Type0 fonts: ToUnicode only, two-byte CMaps only', async () => {
  const cmap = toUnicodeCMap({ bfchar: [['0024', '0041'], ['0103', '0103']] });
  const t0 = await codecOf((b) => type0Font(b, { cmap }));
  assert.equal(t0.twoByte, true);
  assert.equal(t0.hasMap, true);
  assert.equal(t0.decode('\x00\x24\x00\x25\x01'), 'A\ufffd');
  const marks = await codecOf((b) => type0Font(b, { cmap: toUnicodeCMap({ bfchar: [['0024', '0041'], ['0003', '']] }) }));
  assert.equal(marks.decode('\x00\x24\x00\x03'), 'A');
  assert.deepEqual(t0.encode('A'), { bytes: '\x00\x24', missing: [] });
  assert.deepEqual(t0.encode('\u0103').bytes, '\x01\x03');
  assert.deepEqual(t0.encode('AB').missing, ['B']);

  const noMap = await codecOf((b) => type0Font(b, {}));
  assert.equal(noMap.hasMap, false);
  assert.equal(noMap.decode('\x00\x24'), '\ufffd');

  for (const encoding of ['/UniJIS-UCS2-H', '/Identity-V']) {
    assert.equal((await codecOf((b) => type0Font(b, { cmap, encoding }))).hasMap, true, encoding);
  }
  for (const encoding of ['/90ms-RKSJ-H', '/GBK-EUC-H']) {
    assert.equal((await codecOf((b) => type0Font(b, { cmap, encoding }))).hasMap, false, encoding);
  }
  // An embedded CMap with a one-byte code space range is not a two-byte one.
  const mixed = await codecOf((b) => {
    const enc = b.stream('begincmap 2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange endcmap');
    return type0Font(b, { cmap, encoding: `${enc} 0 R` });
  });
  assert.equal(mixed.hasMap, false);
  const identity = await codecOf((b) => {
    const enc = b.stream('begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange endcmap');
    return type0Font(b, { cmap, encoding: `${enc} 0 R` });
  });
  assert.equal(identity.hasMap, true);
});

test('broken font dictionaries and ToUnicode streams never throw out of the reader', async () => {
  const { doc } = await loadOnePage('BT /F1 12 Tf (ab) Tj /F2 9 Tf (cd) Tj /F9 9 Tf (ef) Tj ET', {
    F1: (b) => b.add('42'),
    F2: (b) => b.font('Helvetica', `/ToUnicode ${b.stream('garbage', '/Filter /FlateDecode')} 0 R /Widths 7`),
  });
  const { runs } = extractRuns(doc, 0, PDFLib);
  assert.deepEqual(
    runs.map((r) => [r.text, r.codec === null]),
    [['ab', true], ['cd', false], ['ef', true]],
  );
  assert.throws(() => extractRuns(doc, 5, PDFLib));
});

const H = (b) => helvetica(b);

test('runs: positions, sizes, angles and operators', async () => {
  const content = [
    'BT /F1 12 Tf 100 700 Td (Hello ) Tj (World) Tj ET',
    'BT /F1 10 Tf 14 TL 50 600 Td (one) Tj (two) \' 2 3 (three) " ET',
    'BT /F1 10 Tf 0 500 Td [(A) -200 (B) -180 (C)] TJ ET',
    'BT /F1 10 Tf 10 20 TD (d) Tj T* (e) Tj ET',
    'BT /F1 8 Tf 1 0 0 1 300 400 Tm (m) Tj ET',
    'q 2 0 0 2 0 0 cm BT /F1 10 Tf 0 0 Td (x) Tj ET Q',
    'q 0 1 -1 0 0 0 cm BT /F1 10 Tf 0 0 Td (r) Tj ET Q',
    'BT /F1 10 Tf 0 0 Td (after) Tj ET',
  ].join('\n');
  const { doc } = await loadOnePage(content, { F1: H });
  const { runs, stream } = extractRuns(doc, 0, PDFLib);
  const by = (t) => runs.find((r) => r.text === t);
  assert.deepEqual([by('Hello ').x, by('Hello ').y, by('Hello ').size], [100, 700, 12]);
  // The second run starts where the first one's glyphs end.
  const helloWidth = (722 + 556 + 222 + 222 + 556 + 278) / 1000 * 12;
  assert.ok(close(by('World').x, 100 + helloWidth), `${by('World').x}`);
  assert.equal(by('World').y, 700);
  assert.equal(by('two').y, 586);
  assert.equal(by('two').x, 50);
  assert.equal(by('three').y, 572);
  assert.equal(by('three').kind, '"');
  const tj = by('A BC');
  assert.equal(tj.kind, 'TJ');
  assert.equal(stream[tj.opStart], '[');
  assert.equal(stream.slice(tj.opStart, tj.opEnd), '[(A) -200 (B) -180 (C)] TJ');
  assert.deepEqual([by('d').y, by('e').y], [20, 40]);
  assert.deepEqual([by('m').x, by('m').y, by('m').size], [300, 400, 8]);
  assert.deepEqual([by('x').size, by('x').sizeRaw], [20, 10]);
  assert.ok(close(by('r').angle, 90));
  assert.equal(by('after').size, 10); // the cm ended with Q
  assert.deepEqual(runs.map((r) => r.id), runs.map((_, i) => i));
  const hello = by('Hello ');
  assert.equal(stream.slice(hello.opStart, hello.opEnd), '(Hello ) Tj');
});

test('graphics state: q and Q restore colour and font, colour operators', async () => {
  const content = [
    'BT /F1 12 Tf 0 0 Td q 1 0 0 rg /F1 20 Tf (in) Tj Q (out) Tj ET',
    '0 0 0 1 k BT /F1 9 Tf (k) Tj ET 0.5 g BT (g) Tj ET',
    '/CS0 cs 0.2 0.4 0.6 scn BT (scn3) Tj ET 0.1 0.2 0.3 0.4 scn BT (scn4) Tj ET',
    '/P0 cs /Pat1 scn BT (pat) Tj ET',
  ].join('\n');
  const { doc } = await loadOnePage(content, { F1: H });
  const { runs } = extractRuns(doc, 0, PDFLib);
  const by = (t) => runs.find((r) => r.text === t);
  assert.deepEqual(by('in').color, { r: 1, g: 0, b: 0 });
  assert.equal(by('in').sizeRaw, 20);
  assert.deepEqual(by('out').color, { r: 0, g: 0, b: 0 });
  assert.equal(by('out').sizeRaw, 12);
  assert.equal(by('out').fillRestore, '0 g');
  assert.equal(by('in').fillRestore, '1 0 0 rg');
  assert.deepEqual(by('k').color, { r: 0, g: 0, b: 0 });
  assert.equal(by('k').fillRestore, '0 0 0 1 k');
  assert.deepEqual(by('g').color, { r: 0.5, g: 0.5, b: 0.5 });
  assert.deepEqual(by('scn3').color, { r: 0.2, g: 0.4, b: 0.6 });
  assert.equal(by('scn3').fillRestore, '/CS0 cs 0.2 0.4 0.6 scn');
  assert.deepEqual(by('scn4').color, { r: 0.2, g: 0.4, b: 0.6 }); // four numbers: unchanged
  assert.equal(by('pat').fillRestore, '/P0 cs /Pat1 scn');
});

test('advances follow widths, spacing, scaling and TJ numbers across a font switch', async () => {
  const content =
    'BT /F1 10 Tf 2 Tc 3 Tw 50 Tz 100 700 Td (a b) Tj /F2 10 Tf [(c) -500 (d)] TJ ET\n' +
    'BT /F1 10 Tf 0 600 Td (x) Tj /F9 10 Tf (??) Tj (y) Tj ET';
  const { doc } = await loadOnePage(content, {
    F1: H,
    F2: (b) => b.font('Other', '/FirstChar 99 /LastChar 100 /Widths [400 400]'),
  });
  const { runs } = extractRuns(doc, 0, PDFLib);
  // "a b": (556+278+556)/1000*10 + 3*2 (Tc) + 3 (Tw on the space), halved by Tz 50.
  const first = ((1390 / 1000) * 10 + 6 + 3) * 0.5;
  assert.ok(close(runs[1].x, 100 + first), `${runs[1].x}`);
  assert.equal(runs[1].text, 'c d');
  // A font without a codec gives no advance: the run after it keeps that origin.
  assert.equal(runs[3].x, runs[4].x);
});

test('vertical fonts advance down the page', async () => {
  const cmap = toUnicodeCMap({ bfchar: [['0001', '0041'], ['0002', '0042']] });
  const { doc } = await loadOnePage('BT /F1 10 Tf 100 700 Td <00010002> Tj <0001> Tj ET', {
    F1: (b) => type0Font(b, { cmap, encoding: '/Identity-V' }),
  });
  const { runs } = extractRuns(doc, 0, PDFLib);
  assert.deepEqual(runs.map((r) => [r.text, r.x, r.y]), [['AB', 100, 700], ['A', 100, 680]]);
});

test('page warnings: form XObjects once, images none, invisible text', async () => {
  const b = new PdfBuilder();
  const f = helvetica(b);
  const form1 = b.stream('0 0 m 1 1 l S', '/Type /XObject /Subtype /Form /BBox [0 0 1 1]');
  const form2 = b.stream('0 0 m 1 1 l S', '/Type /XObject /Subtype /Form /BBox [0 0 1 1]');
  const img = b.stream('\xff', '/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8');
  b.page({ contents: 'BT /F1 9 Tf (a) Tj ET /X1 Do /X2 Do', fonts: { F1: f }, xobjects: { X1: form1, X2: form2, I: img } });
  b.page({ contents: 'BT /F1 9 Tf (a) Tj ET /I Do', fonts: { F1: f }, xobjects: { I: img } });
  b.page({ contents: 'BT /F1 9 Tf 3 Tr (hidden) Tj ET BT 0 Tr (shown) Tj ET', fonts: { F1: f } });
  b.page({ contents: 'q 3 Tr Q BT /F1 9 Tf (shown) Tj ET', fonts: { F1: f } });
  const doc = await PDFLib.PDFDocument.load(b.build());
  assert.deepEqual(extractRuns(doc, 0, PDFLib).warnings, [FORM_XOBJECT_WARNING]);
  assert.deepEqual(extractRuns(doc, 1, PDFLib).warnings, []);
  const p3 = extractRuns(doc, 2, PDFLib);
  assert.deepEqual(p3.warnings, [INVISIBLE_TEXT_WARNING]);
  assert.deepEqual(p3.runs.map((r) => r.invisible), [true, false]);
  assert.deepEqual(extractRuns(doc, 3, PDFLib).warnings, []);
});

test('joined stream: every content stream and a line feed after each, compressed or not', async () => {
  const b = new PdfBuilder();
  const f = helvetica(b);
  const s1 = b.stream('BT /F1 9 Tf (one) Tj', '', { deflate: true });
  const s2 = b.stream('(two) Tj ET');
  b.page({ contents: [s1, s2], fonts: { F1: f } });
  b.page({ contents: [] });
  const doc = await PDFLib.PDFDocument.load(b.build());
  const { runs, stream, editable } = extractRuns(doc, 0, PDFLib);
  assert.equal(stream, 'BT /F1 9 Tf (one) Tj\n(two) Tj ET\n');
  assert.deepEqual(runs.map((r) => r.text), ['one', 'two']);
  assert.equal(editable, true);
  assert.deepEqual(extractRuns(doc, 1, PDFLib).runs, []);
});

test('a page whose content cannot be decoded is reported, not read from its stored bytes', async () => {
  const b = new PdfBuilder();
  const f = helvetica(b);
  b.page({ contents: [b.stream('x\x9c\x01\x02garbage (fake) Tj', '/Filter /FlateDecode')], fonts: { F1: f } });
  b.page({ contents: [b.stream('BT (a) Tj ET', '/Filter /NoSuchDecode')], fonts: { F1: f } });
  const doc = await PDFLib.PDFDocument.load(b.build());
  for (const i of [0, 1]) {
    const r = extractRuns(doc, i, PDFLib);
    assert.equal(r.editable, false);
    assert.deepEqual(r.runs, []);
    assert.deepEqual(r.warnings, [UNREADABLE_CONTENT_WARNING]);
  }
});

test('malformed content gives runs, never an exception', async () => {
  const junk = [
    'Tj TJ \' " Tf cm Q Q Q Td TD Tm T* rg k g sc scn',
    'BT /F1 Tf (a) Tj [ (b) 12 Tj ] ET',
    'BT /F1 12 Tf (unclosed',
    'BT /F1 12 Tf [(a) (b)',
    '<<<< >> ] ] } { ) ) ( /',
    'BT /F1 0 Tf (zero size) Tj ET 0 Tz BT /F1 12 Tf (no scale) Tj ET',
    'BT /F1 1e400 Tf (huge) Tj ET',
  ];
  for (const content of junk) {
    const { doc } = await loadOnePage(content, { F1: H });
    const r = extractRuns(doc, 0, PDFLib);
    for (const run of r.runs) {
      for (const k of ['x', 'y', 'angle']) assert.ok(!Number.isNaN(run[k]), `${content}: ${k}`);
    }
  }
  const { doc } = await loadOnePage('BT /F1 0 Tf (z) Tj ET', { F1: H });
  assert.equal(extractRuns(doc, 0, PDFLib).runs[0].size, 0);
});

test('reading is deterministic', async () => {
  const { bytes } = await loadOnePage('BT /F1 12 Tf 1 0 0 rg 10 10 Td (a) Tj [(b) -300 (c)] TJ ET', { F1: H });
  const read = async () => {
    const doc = await PDFLib.PDFDocument.load(bytes);
    return extractRuns(doc, 0, PDFLib).runs.map(({ codec, ...rest }) => rest);
  };
  assert.deepEqual(await read(), await read());
});

test('font names with # escapes find their codec', async () => {
  const b = new PdfBuilder();
  const f = helvetica(b);
  const num = b.add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents ${b.stream('BT /F#231 9 Tf (a) Tj ET')} 0 R /Resources << /Font << /F#231 ${f} 0 R >> >> >>`);
  b.pages.push(num);
  const doc = await PDFLib.PDFDocument.load(b.build());
  const [run] = extractRuns(doc, 0, PDFLib).runs;
  assert.equal(run.fontKey, 'F#231');
  assert.ok(run.codec);
});

test('random content never throws out of the reader', async () => {
  // A fixed-seed generator, so a failure can be replayed.
  let seed = 12345;
  const rand = (n) => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n);
  const pieces = ['BT', 'ET', '/F1', '12', '-3.5', 'Tf', 'Td', 'TD', 'Tm', 'T*', 'Tj', 'TJ', "'", '"', '(a\\', '(x)', '<4', '<41>', '[', ']', '<<', '>>', 'q', 'Q', 'cm', 'rg', 'k', 'scn', 'cs', 'Tr', 'Tz', 'Tc', 'Tw', 'BI', 'ID', 'EI', '%', '\n', ')', '{', '\xff', '1e9', '.'];
  const { doc } = await loadOnePage('BT ET', { F1: H });
  const page = doc.getPage(0);
  for (let round = 0; round < 200; round++) {
    let content = '';
    const len = 5 + rand(60);
    for (let k = 0; k < len; k++) content += pieces[rand(pieces.length)] + (rand(4) ? ' ' : '');
    page.node.set(PDFLib.PDFName.of('Contents'), doc.context.register(doc.context.stream(content)));
    const { runs } = extractRuns(doc, 0, PDFLib);
    for (const r of runs) assert.ok([r.x, r.y, r.size, r.angle].every(Number.isFinite), content);
  }
});

test('the load-cost table: a page is read once, in slices of the same size, whatever its length', async () => {
  // Ten tokens a text object (BT /F1 1.5 Tf x y Td (word) Tj ET); a slice is
  // 20,000 tokens: one pause after each full slice, in proportion to the content.
  const rows = [];
  for (const objects of [1_000, 4_000, 16_000, 32_000]) {
    const doc = await PDFLib.PDFDocument.load(denseTextPdf(objects));
    const reading = new PageReading(doc, 0, PDFLib);
    assert.equal(reading.textObjectCount(), objects);
    let pauses = 0;
    const shares = [];
    while (!reading.step(() => true)) {
      pauses++;
      shares.push(reading.progress());
    }
    const { runs } = reading.result();
    rows.push({ objects, runs: runs.length, pauses });
    assert.ok(shares.every((v, i) => v > (shares[i - 1] ?? 0) && v < 1), 'progress only grows');
    const whole = extractRuns(doc, 0, PDFLib).runs;
    assert.deepEqual(runs.map((r) => [r.text, r.x, r.y, r.opStart]), whole.map((r) => [r.text, r.x, r.y, r.opStart]));
  }
  assert.deepEqual(rows, [
    { objects: 1_000, runs: 1_000, pauses: 0 },
    { objects: 4_000, runs: 4_000, pauses: 2 },
    { objects: 16_000, runs: 16_000, pauses: 8 },
    { objects: 32_000, runs: 32_000, pauses: 16 },
  ]);
});

// ---- streams unpacked with a cap


test('a stream is unpacked up to the cap: one byte past it is too large, by both decoders, with or without a filter', async () => {
  const LIMIT = 1 << 16;
  const ctx = PDFLib.PDFContext.create();
  const stream = (size, filters) => {
    let bytes = new Uint8Array(size).fill(32);
    for (const _ of filters) bytes = new Uint8Array(deflateSync(bytes));
    const dict = filters.length ? { Filter: filters.length === 1 ? 'FlateDecode' : filters } : {};
    return PDFLib.PDFRawStream.of(ctx.obj(dict), bytes);
  };
  const cases = [
    [LIMIT, ['FlateDecode'], LIMIT],
    [LIMIT + 1, ['FlateDecode'], null],
    [LIMIT + 1, ['FlateDecode', 'FlateDecode'], null],
    [LIMIT * 8, [], null],
    [100, [], 100],
  ];
  for (const [size, filters, want] of cases) {
    const s = stream(size, filters);
    const sync = decodeStream(s, PDFLib, LIMIT);
    const inflated = (await inflateStreams([s], PDFLib, LIMIT)).get(s);
    const what = `${size} bytes through ${filters.join(', ') || 'no filter'}`;
    if (want === null) {
      assert.deepEqual([sync.tooLarge, sync.ok, sync.bytes.length], [true, false, 0], what);
      assert.equal(inflated, STREAM_TOO_LARGE, what);
    } else {
      assert.deepEqual([sync.ok, sync.bytes.length], [true, want], what);
      // Small or unfiltered streams are left to the library's decoder.
      if (inflated !== undefined) assert.equal(inflated.length, want, what);
    }
  }
});

test('a page whose content passes the cap is read as too large, with no runs and no stream', async () => {
  const b = new PdfBuilder();
  const font = helvetica(b);
  b.page({ contents: [b.stream(`BT /F1 12 Tf 72 700 Td (Hi) Tj ET\n${' '.repeat(70 * 1024 * 1024)}`, '', { deflate: true })], fonts: { F1: font } });
  const doc = await PDFLib.PDFDocument.load(b.build());
  const streams = contentStreamsOf(doc, 0, PDFLib);
  const reading = new PageReading(doc, 0, PDFLib, await inflateStreams(streams, PDFLib));
  reading.step();
  const out = reading.result();
  assert.deepEqual([out.runs.length, out.stream, out.editable, out.tooLarge], [0, '', false, streams]);
  assert.deepEqual(out.warnings, []);
});

// A slide of forms: `draws` the forms each form draws by name.
function formsPdf(forms, pageDraws) {
  const b = new PdfBuilder();
  const font = helvetica(b);
  const first = b.objects.length + 1;
  const names = Object.keys(forms);
  const num = (n) => first + names.indexOf(n);
  for (const n of names) {
    const xo = forms[n].map((m) => `/${m} ${num(m)} 0 R`).join(' ');
    const body = `BT /F1 12 Tf 10 10 Td (${n}) Tj ET ${forms[n].map((m) => `/${m} Do`).join(' ')}`;
    b.stream(body, `/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 ${font} 0 R >> /XObject << ${xo} >> >>`);
  }
  const xobjects = Object.fromEntries(pageDraws.map((n) => [n, num(n)]));
  b.page({ contents: pageDraws.map((n) => `/${n} Do`).join(' '), xobjects });
  return b.build();
}

test('forms: loops are found where a form draws one being drawn, drawings are counted through nesting, and cut loops draw once', async () => {
  const fan = (n) => Array(n).fill(0);
  const cases = [
    ['plain', { A: [], B: [] }, ['A', 'B', 'A'], [], 3],
    ['nested', { A: ['B'], B: ['C'], C: [] }, ['A'], [], 3],
    ['self', { A: ['A'] }, ['A'], ['A draws A'], 1],
    ['chain', { A: ['B'], B: ['C'], C: ['A'] }, ['A'], ['C draws A'], 3],
    ['fan', { A: fan(10).map(() => 'B'), B: fan(10).map(() => 'C'), C: fan(10).map(() => 'D'), D: fan(30).map(() => 'E'), E: [] }, ['A'], [], FORM_DRAW_LIMIT],
  ];
  for (const [what, forms, pageDraws, loops, draws] of cases) {
    const doc = await PDFLib.PDFDocument.load(formsPdf(forms, pageDraws));
    const found = pageForms(doc, 0, extractRuns(doc, 0, PDFLib).stream, PDFLib);
    const text = (loop) => `${new TextDecoder('latin1').decode(decodeStream(loop.stream, PDFLib).bytes).match(/\((\w)\)/)[1]} draws ${loop.name}`;
    assert.deepEqual(found.loops.map(text), loops, what);
    if (draws === FORM_DRAW_LIMIT) assert.ok(found.draws > FORM_DRAW_LIMIT, `${what}: ${found.draws}`);
    else assert.equal(found.draws, draws, what);
    if (!loops.length) continue;
    cutFormLoops(doc.context, found.loops, PDFLib);
    const again = pageForms(doc, 0, extractRuns(doc, 0, PDFLib).stream, PDFLib);
    assert.deepEqual(again.loops, [], `${what}: cut`);
  }
});

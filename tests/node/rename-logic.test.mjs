import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  NONE,
  PART_WORDS,
  buildBaseName,
  buildFileName,
  doneText,
  fileCountText,
  isPdfFile,
  matchRowsToFiles,
  pickDefaultColumn,
  rowSummary,
  rowsFromReader,
  sanitizeNamePart,
  sheetFileProblem,
  sheetInfo,
  shownText,
  sortByName,
  uniqueEntryNames,
} from '../../web/assets/tool-rename-logic.js';

const opts = (over = {}) => ({ c1: 'A', c2: NONE, c3: NONE, sep: '-', upper: false, su: false, ...over });
const files = (...names) => names.map((name) => ({ name }));

describe('default columns', () => {
  test('the leftmost column holding a word of the part, else the first', () => {
    const cases = [
      [['Alpha', 'Beta', 'Gamma'], ['Alpha', 'Alpha', 'Alpha']],
      [['ID', 'Passport'], ['ID', 'ID', 'ID']],
      [['Passport', 'ID'], ['Passport', 'Passport', 'Passport']],
      [['Code', 'Full Name', 'Iqama Number', 'Agent'], ['Full Name', 'Iqama Number', 'Code']],
      [['NAME', 'Type'], ['NAME', 'NAME', 'Type']],
      [['Valid', 'x'], ['Valid', 'Valid', 'Valid']], // "valid" holds "id"
    ];
    for (const [columns, want] of cases) {
      assert.deepEqual(PART_WORDS.map((w) => pickDefaultColumn(columns, w)), want, columns.join(','));
    }
  });
});

describe('new names', () => {
  test('the Part examples', () => {
    const row = { A: 'A', First: 'Smith / Jones', Sp: 'a  b' };
    const cases = [
      [{ c1: 'A', c2: 'A', c3: 'A' }, 'A-A-A.pdf'],
      [{ c1: 'A', sep: '' }, 'A.pdf'],
      [{ c1: 'A', c2: 'A', sep: '' }, 'A-A.pdf'],
      [{ c1: 'A', c2: 'A', sep: ' ', su: true }, 'A_A.pdf'],
      [{ c1: 'First' }, 'Smith  Jones.pdf'],
      [{ c1: 'First', su: true }, 'Smith_Jones.pdf'],
      [{ c1: 'First', c2: 'A', sep: '_', upper: true }, 'SMITH  JONES_A.pdf'],
      [{ c1: NONE, c2: NONE, c3: NONE }, 'UNNAMED.pdf'],
      [{ c1: '', c2: 'missing' }, 'UNNAMED.pdf'],
    ];
    for (const [o, want] of cases) assert.equal(buildFileName(row, opts(o)), want, JSON.stringify(o));
  });

  test('cells: trimmed, then forbidden and control characters removed', () => {
    const cases = [
      [undefined, ''],
      [null, ''],
      [0, '0'],
      [12.5, '12.5'],
      ['  x  ', 'x'],
      ['a\\b/c:d*e?f"g<h>i|j', 'abcdefghij'],
      ['ends with : ', 'ends with '],
      ['\u0001tab\tnew\nline\u007f', 'tab new line'],
      ['Line1\r\nLine2\rLine3\u2028Line4', 'Line1 Line2 Line3 Line4'],
      ['in\u200bvoice', 'invoice'],
      ['\u202egnp.exe\u202c\u2066x\u2069\ufeff\u200e\u200f', 'gnp.exex'],
      [':::', ''],
    ];
    for (const [value, want] of cases) assert.equal(sanitizeNamePart(value), want, JSON.stringify(value));
    assert.equal(buildFileName({ A: ' / ' }, opts()), 'UNNAMED.pdf', 'only removed characters');
  });

  test('no name leaves the archive root or hides', () => {
    const row = { A: '..', B: '..', C: 'C:\\Windows', D: '.hidden', E: '.', F: 'x\u0000y' };
    const cases = [
      [{ c1: 'A', c2: 'B', sep: '/' }, 'UNNAMED.pdf'],
      [{ c1: 'A', c2: 'B', c3: 'A' }, 'UNNAMED.pdf'],
      [{ c1: 'D', c2: 'C', sep: '\\' }, 'hidden-CWindows.pdf'],
      [{ c1: 'A', c2: 'C', c3: 'B' }, 'CWindows.pdf'],
      [{ c1: 'A' }, 'UNNAMED.pdf'],
      [{ c1: 'E' }, 'UNNAMED.pdf'],
      [{ c1: 'C' }, 'CWindows.pdf'],
      [{ c1: 'D' }, 'hidden.pdf'],
      [{ c1: 'F', c2: 'D', sep: '\u0007' }, 'xy-.hidden.pdf'],
      [{ c1: 'A', c2: 'D', sep: '/.' }, 'hidden.pdf'],
    ];
    for (const [o, want] of cases) {
      const name = buildFileName(row, opts(o));
      assert.equal(name, want, JSON.stringify(o));
      assert.doesNotMatch(name, /^\.|[\\/:\u0000-\u001f]/, name);
    }
  });

  test('names Windows keeps for devices get a "_", alone or before an extension, in any case', () => {
    const cases = [
      ['CON', 'CON_.pdf'],
      ['nul', 'nul_.pdf'],
      ['Aux', 'Aux_.pdf'],
      ['PRN', 'PRN_.pdf'],
      ['com1', 'com1_.pdf'],
      ['LPT9', 'LPT9_.pdf'],
      ['con.txt', 'con_.txt.pdf'],
      ['COM0', 'COM0.pdf'],
      ['COM10', 'COM10.pdf'],
      ['CONSOLE', 'CONSOLE.pdf'],
      ['icon', 'icon.pdf'],
      ['CON-1', 'CON-1.pdf'],
    ];
    for (const [cell, want] of cases) assert.equal(buildFileName({ A: cell }, opts()), want, cell);
    assert.equal(buildFileName({ A: 'con', B: 'x' }, opts({ c2: 'B', sep: '.' })), 'con_.x.pdf');
    assert.equal(buildFileName({ A: 'aux' }, opts({ upper: true })), 'AUX_.pdf');
  });

  test('a long name is cut to 200 bytes of UTF-8 at a character boundary', () => {
    const bytes = (s) => Buffer.byteLength(s, 'utf8');
    const cases = [
      ['a'.repeat(304), 'a'.repeat(200)],
      ['a'.repeat(200), 'a'.repeat(200)],
      ['é'.repeat(453), 'é'.repeat(100)],
      [`a${'€'.repeat(300)}`, `a${'€'.repeat(66)}`], // 199 bytes: a third byte of 3 would pass 200
      ['😀'.repeat(60), '😀'.repeat(50)],
      [`${'x'.repeat(199)}😀`, 'x'.repeat(199)],
    ];
    for (const [cell, want] of cases) {
      const base = buildBaseName({ A: cell }, opts());
      assert.equal(base, want, `${cell.length} characters`);
      assert.ok(bytes(base) <= 200);
      assert.doesNotMatch(base, /[\ud800-\udbff]$/, 'no half character');
    }
    // Cut before the suffix: two names alike in their first 200 bytes stay two files.
    const long = (c) => buildBaseName({ A: `${'n'.repeat(250)}${c}` }, opts());
    assert.deepEqual(uniqueEntryNames([long('1'), long('2')]), [`${'n'.repeat(200)}.pdf`, `${'n'.repeat(200)} (1).pdf`]);
  });

  test('a huge cell is read from its start, fast', () => {
    const huge = `  ${'x'.repeat(50 * 1024 * 1024)}`;
    const name = buildBaseName({ A: huge, B: huge }, opts({ c2: 'B', c3: 'A', upper: true, su: true }));
    assert.equal(name, 'X'.repeat(200));
    assert.equal(sanitizeNamePart(huge).length, 1000);
    assert.equal(buildBaseName({ A: `${' '.repeat(5000)}tail` }, opts()), 'tail', 'leading white space does not count');
  });

  test('names are in composed form before they are made unique', () => {
    const nfc = 'Caf\u00e9';
    const nfd = 'Cafe\u0301';
    assert.equal(buildBaseName({ A: nfd }, opts()), nfc);
    assert.equal(buildBaseName({ A: 'e\u200b\u0301' }, opts()), '\u00e9', 'composed once the invisible character is gone');
    assert.deepEqual(
      uniqueEntryNames([nfc, nfd].map((v) => buildBaseName({ A: v }, opts()))),
      [`${nfc}.pdf`, `${nfc} (1).pdf`],
    );
  });

  test('archive names are unique in any letter case, X / X / X (1) included', () => {
    const cases = [
      [['X', 'X', 'X'], ['X.pdf', 'X (1).pdf', 'X (2).pdf']],
      [['X', 'X', 'X (1)'], ['X.pdf', 'X (1).pdf', 'X (1) (1).pdf']],
      [['X (1)', 'X', 'X'], ['X (1).pdf', 'X.pdf', 'X (2).pdf']],
      [['Report', 'report', 'REPORT'], ['Report.pdf', 'report (1).pdf', 'REPORT (2).pdf']],
      [['a', 'b'], ['a.pdf', 'b.pdf']],
    ];
    for (const [names, want] of cases) {
      const got = uniqueEntryNames(names);
      assert.deepEqual(got, want, names.join(' / '));
      assert.equal(new Set(got.map((n) => n.toLowerCase())).size, got.length);
    }
  });
});

describe('matching rows to files', () => {
  const rows = (...keys) => keys.map((k) => ({ Key: k }));

  test('upload order: row n takes file n', () => {
    assert.deepEqual(matchRowsToFiles(rows(1, 2, 3), files('a', 'b', 'c', 'd', 'e'), 'order', 'Key'), [0, 1, 2]);
    assert.deepEqual(matchRowsToFiles(rows(1, 2, 3, 4, 5), files('a', 'b', 'c'), 'order', 'Key'), [0, 1, 2, null, null]);
  });

  test('filename column', () => {
    const cases = [
      [['inv-001'], ['INV-001 final.pdf'], [0]],
      [['inv-001 march'], ['inv-001.pdf'], [0]],
      [['inv', 'inv'], ['inv-1.pdf'], [0, null]], // a file is taken once
      [[0, '', null], ['0.pdf'], [null, null, null]], // false-like keys match nothing
      [[1, 11], ['11.pdf', '1.pdf'], [1, 0]], // exact names first
      [[11, 1], ['1.pdf', '11.pdf'], [1, 0]],
      [['inv', 'inv-2'], ['inv-2.pdf', 'inv-3.pdf'], [1, 0]], // an exact match is not taken by an earlier row's containment
      [['  ABC  '], ['x-abc-y.PDF'], [0]],
      [['zzz'], ['a.pdf'], [null]],
    ];
    for (const [keys, names, want] of cases) {
      assert.deepEqual(matchRowsToFiles(rows(...keys), files(...names), 'filename', 'Key'), want, `${keys} ~ ${names}`);
    }
  });
});

describe('lists and texts', () => {
  test('sorting: digit runs as numbers, case ignored, ties keep their order', () => {
    assert.deepEqual(sortByName(files('a10.pdf', 'A2.pdf', 'b.pdf')).map((f) => f.name), ['A2.pdf', 'a10.pdf', 'b.pdf']);
    const tie = [{ name: 'x.pdf', n: 1 }, { name: 'X.pdf', n: 2 }, { name: 'x.pdf', n: 3 }];
    assert.deepEqual(sortByName(tie).map((f) => f.n), [1, 2, 3]);
  });

  test('PDF files by type or by name', () => {
    assert.ok(isPdfFile({ name: 'a.PDF', type: '' }));
    assert.ok(isPdfFile({ name: 'scan', type: 'application/pdf' }));
    assert.ok(!isPdfFile({ name: 'list.csv', type: 'text/csv' }));
  });

  test('counts, the sheet line and the preview row', () => {
    assert.equal(fileCountText(1), '1 PDF file loaded');
    assert.equal(fileCountText(3), '3 PDF files loaded');
    assert.equal(doneText(1), '✅ Done — 1 file renamed and zipped.');
    assert.equal(doneText(2), '✅ Done — 2 files renamed and zipped.');
    assert.equal(sheetInfo('s.csv', [{}], ['A']), '✅ s.csv — 1 rows, 1 columns (A)');
    assert.equal(
      sheetInfo('s.xlsx', [{}, {}], ['A', 'B', 'C', 'D', 'E']),
      '✅ s.xlsx — 2 rows, 5 columns (A, B, C, D…)',
    );
    assert.equal(
      sheetInfo('s.csv', [{}], ['y'.repeat(5000), 'B']),
      `✅ s.csv — 1 rows, 2 columns (${'y'.repeat(120)}…, B)`,
    );
    assert.equal(shownText('a'.repeat(120)), 'a'.repeat(120));
    assert.equal(shownText(`${'a'.repeat(119)}😀😀`), `${'a'.repeat(119)}…`, 'never half a character');
    assert.equal(shownText(`${'b'.repeat(200)}.pdf`), `${'b'.repeat(120)}…`);
    const row = { A: 'x'.repeat(50), B: 123456789012, C: 'hidden' };
    assert.equal(rowSummary(row, opts({ c1: 'A', c2: 'B', c3: 'C' })), `${'x'.repeat(50)} · 1234567`);
    assert.equal(rowSummary(row, opts({ c1: NONE, c2: 'C' })), 'hidden');
  });
});

describe('sheet reading', () => {
  const bytes = (...b) => new Uint8Array(b);
  const text = (s) => new TextEncoder().encode(s);

  test('files the sheet reader would misread are refused by their first bytes', () => {
    const cases = [
      ['empty', bytes(), 'The file is empty.'],
      ['PDF', text('%PDF-1.7\n...'), 'This is a PDF, not an Excel or CSV sheet.'],
      ['xlsx', bytes(0x50, 0x4b, 0x03, 0x04, 0, 0), null],
      ['xls (OLE)', bytes(0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 0), null],
      ['xls (BIFF)', bytes(0x09, 0x08, 0x10, 0), null],
      ['csv', text('Name,ID\nAda,1\n'), null],
      ['UTF-16 csv', bytes(0xff, 0xfe, 0x41, 0, 0x0a, 0), null],
      ['a JPEG', bytes(0xff, 0xd8, 0xff, 0xe0, 0, 0x10), 'This file is not an Excel or CSV sheet.'],
    ];
    for (const [what, b, want] of cases) assert.equal(sheetFileProblem(b.buffer), want, what);
  });

  test('rows come back as records of text and numbers only, any column name an own key', () => {
    const { columns, rows } = rowsFromReader({
      columns: ['__proto__', 'constructor', 'n'],
      rows: [['p', 'c', 1], [{ evil: 1 }, ['x'], Infinity], 'not a row'],
    });
    assert.deepEqual(columns, ['__proto__', 'constructor', 'n']);
    assert.equal(Object.getPrototypeOf(rows[0]), Object.prototype);
    assert.deepEqual(Object.keys(rows[0]), ['__proto__', 'constructor', 'n']);
    assert.equal(rows[0].__proto__, 'p');
    assert.deepEqual(Object.values(rows[1]), ['', '', '']);
    assert.deepEqual(Object.values(rows[2]), ['', '', '']);
    assert.equal({}.polluted, undefined);
    assert.throws(() => rowsFromReader({ rows: [] }), /no rows/);
  });
});

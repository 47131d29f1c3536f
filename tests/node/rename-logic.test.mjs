import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  NONE,
  PART_WORDS,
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
      ['\u0001tab\tnew\nline\u007f', 'tabnewline'],
      [':::', ''],
    ];
    for (const [value, want] of cases) assert.equal(sanitizeNamePart(value), want, JSON.stringify(value));
    assert.equal(buildFileName({ A: ' / ' }, opts()), 'UNNAMED.pdf', 'only removed characters');
  });

  test('no name leaves the archive root or hides', () => {
    const row = { A: '..', B: '..', C: 'C:\\Windows', D: '.hidden', E: '.', F: 'x\u0000y' };
    const cases = [
      [{ c1: 'A', c2: 'B', sep: '/' }, '-...pdf'],
      [{ c1: 'A', c2: 'B', sep: '\\' }, '-...pdf'],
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

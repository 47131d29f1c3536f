import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import JSZip from 'jszip';
import XLSX from 'xlsx';
import {
  DAMAGED_PART_TEXT,
  checkedArchive,
  expansionProblem,
  unpackedLimit,
} from '../../web/assets/archive-measure.js';

const MB = 1024 * 1024;
const sentence = (mb) => `This file expands to more than ${mb} MB when unpacked; it cannot be read.`;

// The central directory's record of `name` claims `size` unpacked bytes.
function claimSize(bytes, name, size) {
  const b = Buffer.from(bytes);
  for (let at = b.lastIndexOf(Buffer.from('PK\x01\x02', 'latin1')); at >= 0; at = b.lastIndexOf(Buffer.from('PK\x01\x02', 'latin1'), at - 1)) {
    const len = b.readUInt16LE(at + 28);
    if (b.toString('latin1', at + 46, at + 46 + len) === name) {
      b.writeUInt32LE(size, at + 24);
      return b;
    }
  }
  throw new Error(`no directory record for ${name}`);
}

async function archive(files, compression = 'DEFLATE') {
  const zip = new JSZip();
  for (const [name, data] of Object.entries(files)) zip.file(name, data);
  return zip.generateAsync({ type: 'nodebuffer', compression });
}

describe('archive measure', () => {
  test('the limit: 100 times the file, at least 10 MB, at most 200 MB, in whole megabytes', () => {
    const cases = [
      [0, 10],
      [20 * 1024, 10],
      [150 * 1024, 15],
      [MB, 100],
      [1.45 * MB, 145],
      [2 * MB, 200],
      [50 * MB, 200],
    ];
    for (const [size, mb] of cases) assert.equal(unpackedLimit(size), mb * MB, `${size} bytes`);
  });

  test('entries are added up against the limit; a size that is no count is refused', () => {
    const cases = [
      [[], MB, null],
      [[40 * MB, 60 * MB], MB, null],
      [[40 * MB, 60 * MB, 1], MB, sentence(100)],
      [[300 * MB], 50 * MB, sentence(200)],
      [[10 * MB + 1], 0, sentence(10)],
      [[1, undefined], MB, sentence(100)],
      [[1, NaN], MB, sentence(100)],
      [[-5], MB, sentence(100)],
    ];
    for (const [sizes, fileSize, want] of cases) assert.equal(expansionProblem(sizes, fileSize), want, `${sizes} of ${fileSize}`);
  });

  test('archives are measured from their directory before anything is inflated', async () => {
    const plain = await archive({ '[Content_Types].xml': '<Types/>', 'word/document.xml': '<w:document/>' });
    const packed = await archive({ 'word/document.xml': Buffer.alloc(12 * MB, 0x41) });
    assert.ok(packed.length < 100 * 1024, 'a small file');
    const cases = [
      ['a small package', plain, null],
      ['12 MB in a few kilobytes', packed, sentence(10)],
      ['12 MB stored as it is', await archive({ 'a.xml': Buffer.alloc(12 * MB, 0x41) }, 'STORE'), null],
      // The data is 13 bytes: only the directory can say 3 GB.
      ['a directory that claims 3 GB', claimSize(plain, 'word/document.xml', 3 * 1024 * MB), sentence(10)],
    ];
    for (const [what, bytes, want] of cases) {
      const view = new Uint8Array(bytes).slice().buffer;
      if (want) await assert.rejects(checkedArchive(JSZip, view), { message: want }, what);
      else assert.ok((await checkedArchive(JSZip, view)) instanceof ArrayBuffer, what);
    }
  });

  test('parts are inflated against the limit: a directory that lies is caught, the rest is handed on stored', async () => {
    const docx = { '[Content_Types].xml': '<Types/>', 'word/document.xml': '<w:document>Ünïcode</w:document>' };
    const honest = await archive(docx);
    const under = await archive({ 'a.xml': Buffer.alloc(9 * MB) });
    const over = await archive({ 'a.xml': Buffer.alloc(12 * MB, 0x41) });
    // Valid deflate data cut short.
    const cut = Buffer.from(honest);
    const at = cut.indexOf('word/document.xml') + 'word/document.xml'.length;
    cut.fill(0xff, at, at + 8);
    const cases = [
      ['a small package', honest, docx],
      ['9 MB of a 10 MB limit', under, { 'a.xml': Buffer.alloc(9 * MB) }],
      ['12 MB claimed as 1 KB', claimSize(over, 'a.xml', 1024), sentence(10)],
      ['12 MB claimed as 1 KB among honest parts', claimSize(await archive({ ...docx, 'b.xml': Buffer.alloc(12 * MB) }), 'b.xml', 1024), sentence(10)],
      ['12 MB claimed as 12 MB', over, sentence(10)],
      ['a part that does not inflate', cut, DAMAGED_PART_TEXT],
      ['no archive', Buffer.from('Name,ID\nAda,1\n'), /end of central directory/],
    ];
    for (const [what, bytes, want] of cases) {
      const view = new Uint8Array(bytes).slice().buffer;
      if (typeof want === 'string' || want instanceof RegExp) {
        await assert.rejects(checkedArchive(JSZip, view), { message: want }, what);
        continue;
      }
      const out = await checkedArchive(JSZip, view);
      assert.ok(out instanceof ArrayBuffer, what);
      const zip = await JSZip.loadAsync(out, { checkCRC32: true });
      assert.deepEqual(Object.keys(zip.files).filter((n) => !zip.files[n].dir), Object.keys(want), what);
      for (const [name, data] of Object.entries(want)) {
        assert.equal(zip.files[name]._data.compression.magic, '\x00\x00', `${what}: ${name} stored`);
        assert.deepEqual(Buffer.from(await zip.file(name).async('uint8array')), Buffer.from(data), `${what}: ${name}`);
      }
    }
  });

  test('a workbook rebuilt from its checked parts reads as the same sheet', async () => {
    const wb = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet([['Name', 'ID'], ['Ada', 1], ['Zoë', 2]]), 'People');
    const bytes = new Uint8Array(XLSX.write(wb, { type: 'buffer', bookType: 'xlsx', compression: true }));
    const out = await checkedArchive(JSZip, bytes.slice().buffer);
    const rows = (b) => {
      const book = XLSX.read(new Uint8Array(b), { type: 'array' });
      return XLSX.utils.sheet_to_json(book.Sheets[book.SheetNames[0]], { defval: '' });
    };
    assert.deepEqual(rows(out), rows(bytes));
    assert.deepEqual(rows(out), [{ Name: 'Ada', ID: 1 }, { Name: 'Zoë', ID: 2 }]);
  });
});

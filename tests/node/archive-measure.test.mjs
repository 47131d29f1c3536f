import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import JSZip from 'jszip';
import { archiveProblem, expansionProblem, unpackedLimit } from '../../web/assets/archive-measure.js';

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

  test('archives are measured from their directory, never inflated', async () => {
    const plain = await archive({ '[Content_Types].xml': '<Types/>', 'word/document.xml': '<w:document/>' });
    const packed = await archive({ 'word/document.xml': Buffer.alloc(12 * MB, 0x41) });
    assert.ok(packed.length < 100 * 1024, 'a small file');
    const cases = [
      ['a small package', plain, null],
      ['12 MB in a few kilobytes', packed, sentence(10)],
      ['12 MB stored as it is', await archive({ 'a.xml': Buffer.alloc(12 * MB, 0x41) }, 'STORE'), null],
      // The data is 13 bytes: only the directory can say 3 GB.
      ['a directory that claims 3 GB', claimSize(plain, 'word/document.xml', 3 * 1024 * MB), sentence(10)],
      ['no archive', Buffer.from('Name,ID\nAda,1\n'), null],
    ];
    for (const [what, bytes, want] of cases) {
      const view = new Uint8Array(bytes);
      assert.equal(await archiveProblem(JSZip, view.slice().buffer), want, what);
    }
  });
});

// The shell pins each library script's SHA-384; the build copies the files from
// node_modules byte for byte. A mismatch would make the browser refuse the script.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { VENDOR_SCRIPTS } from '../../web/assets/index.js';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const INSTALLED = {
  pdflib: 'node_modules/pdf-lib/dist/pdf-lib.min.js',
  pdfjs: 'node_modules/pdfjs-dist/build/pdf.min.js',
  jszip: 'node_modules/jszip/dist/jszip.min.js',
  mammoth: 'node_modules/mammoth/mammoth.browser.min.js',
  xlsx: 'node_modules/xlsx/dist/xlsx.full.min.js',
};

test('every pinned integrity value matches the installed library file', () => {
  assert.deepEqual(Object.keys(VENDOR_SCRIPTS).sort(), Object.keys(INSTALLED).sort());
  for (const [key, row] of Object.entries(VENDOR_SCRIPTS)) {
    const file = INSTALLED[key];
    assert.equal(path.basename(row.src), path.basename(file), key);
    const digest = createHash('sha384').update(readFileSync(path.join(ROOT, file))).digest('base64');
    assert.equal(row.integrity, `sha384-${digest}`, `${key}: ${file} changed; update VENDOR_SCRIPTS`);
    assert.equal(row.integrity.length, 71);
  }
});

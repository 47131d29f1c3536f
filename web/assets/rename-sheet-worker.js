// The bulk renamer's sheet reader, in a worker of its own: the spreadsheet
// library has flaws that crafted files reach (prototype pollution, runaway
// regular expressions), so it parses here, where a polluted global dies with
// the worker and a runaway parse can be stopped, and only plain rows of text
// and numbers go back to the page.
/* global XLSX */
'use strict';

importScripts('/vendor/xlsx.full.min.js');

function plain(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return Number.isFinite(value) ? value : '';
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE';
  return '';
}

self.onmessage = function (event) {
  try {
    var wb = XLSX.read(new Uint8Array(event.data), { type: 'array' });
    var first = wb.SheetNames[0];
    var sheet = first === undefined ? undefined : wb.Sheets[first];
    var records = sheet ? XLSX.utils.sheet_to_json(sheet, { defval: '' }) : [];
    var columns = records.length ? Object.keys(records[0]).map(String) : [];
    var rows = records.map(function (record) {
      return columns.map(function (c) {
        return plain(record[c]);
      });
    });
    self.postMessage({ ok: true, columns: columns, rows: rows });
  } catch (e) {
    self.postMessage({ ok: false, message: String((e && e.message) || e || 'unknown error') });
  }
};

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  TOOL_CATALOGUE, findTool, toolIdFromPath, librariesFor, pageMeta, failureText, API_ORIGIN,
} from '../../web/assets/index.js';

test('catalogue: eighteen tools in grid order, exactly as published', () => {
  const rows = TOOL_CATALOGUE.map((t) => [t.id, t.name, t.desc, t.color, t.icon].join(' | '));
  assert.deepEqual(rows, [
    'pdf2word | PDF to Word | Exact image mode or editable text mode | #2563eb | 📝',
    'word2pdf | Word to PDF | Convert .docx to a print-ready PDF | #16a34a | 📄',
    'annotate | Annotate PDF | Draw, highlight, text, shapes & arrows | #ef4444 | 🖊️',
    'redact | Redact PDF | Black out content before sharing | #1f2937 | ⬛',
    'insertimg | Insert Image | Place a logo or photo on pages | #059669 | 🖼️',
    'stamp | Stamp PDF | APPROVED, DRAFT, CONFIDENTIAL & more | #7c3aed | 📋',
    'hf | Header & Footer | Custom text at top/bottom of pages | #0284c7 | 📰',
    'rename | Bulk Renamer | Rename many PDFs from an Excel/CSV list | #b45309 | 🗃️',
    'sign | Sign PDF | Draw or upload signature, drag to place it | #2F9E44 | ✍️',
    'edit | Edit PDF Text | True in-place editing — keeps design intact | #7048E8 | ✏️',
    'merge | Merge PDF | Combine multiple PDFs into one | #FF6B6B | 🔗',
    'split | Split PDF | Extract pages or split into separate files | #FFA94D | ✂️',
    'organize | Organize PDF | Reorder, rotate, and delete pages | #4D96FF | 🗂️',
    'compress | Compress PDF | Reduce file size for sharing | #9775FA | 🗜️',
    'pdf2img | PDF to JPG | Export each page as a JPG image | #20C997 | 🖼️',
    'img2pdf | JPG to PDF | Turn images into a PDF | #F783AC | 📄',
    'pagenum | Add Page Numbers | Stamp page numbers on every page | #3BC9DB | #️⃣',
    'watermark | Add Watermark | Overlay text watermark on pages | #FAB005 | 💧',
  ]);
  for (const t of TOOL_CATALOGUE) assert.match(t.id, /^[a-z0-9]+$/);
  assert.equal(findTool('merge').name, 'Merge PDF');
  assert.equal(findTool('Merge'), null);
  assert.equal(findTool('toString'), null);
});

test('routes: only /tools/<known id> with at most one trailing slash names a tool', () => {
  const cases = [
    ['/tools/merge', 'merge'],
    ['/tools/merge/', 'merge'],
    ['/tools/pdf2word', 'pdf2word'],
    ['/tools/Merge', null],
    ['/tools/merge/x', null],
    ['/tools/merge//', null],
    ['/tools/unknown', null],
    ['/tools/', null],
    ['/tools', null],
    ['/nowhere', null],
    ['/', null],
    ['/x/tools/merge', null],
  ];
  for (const [path, id] of cases) assert.equal(toolIdFromPath(path), id, path);
});

test('libraries: renamer takes JSZip and SheetJS, Word to PDF adds mammoth, the rest the PDF set', () => {
  assert.deepEqual(librariesFor('rename'), ['jszip', 'xlsx']);
  assert.deepEqual(librariesFor('word2pdf'), ['pdflib', 'pdfjs', 'jszip', 'mammoth']);
  for (const t of TOOL_CATALOGUE.filter((t) => !['rename', 'word2pdf'].includes(t.id))) {
    assert.deepEqual(librariesFor(t.id), ['pdflib', 'pdfjs', 'jszip'], t.id);
  }
});

test('page meta for home and for a tool; failure line wording', () => {
  assert.deepEqual(pageMeta(null), {
    title: 'Quillary — Free Online PDF Tools',
    description:
      'Free PDF tools — merge, split, sign, compress and more. Everything runs in your browser; nothing is uploaded.',
    canonical: `${API_ORIGIN}/`,
  });
  assert.deepEqual(pageMeta(findTool('split')), {
    title: 'Split PDF Online — Quillary',
    description:
      'Split PDF free in your browser: Extract pages or split into separate files. Private — files never leave your device.',
    canonical: `${API_ORIGIN}/tools/split`,
  });
  assert.equal(
    failureText('Tool unavailable'),
    'Could not load this tool (Tool unavailable). Check your connection and try again.',
  );
});

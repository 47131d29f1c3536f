// Pure rules of the conversion tools (PDF to Word, Word to PDF): the Word
// package's parts, units and text layout, output names and the print page.
// No DOM and no library globals, so Node tests reach them directly.
import { fitFileName } from './kit.js';

export const DOCX_MIME = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

export const docxName = (name) => fitFileName(`${String(name).replace(/\.pdf$/i, '')}.docx`);

const NS = {
  types: 'http://schemas.openxmlformats.org/package/2006/content-types',
  rels: 'http://schemas.openxmlformats.org/package/2006/relationships',
  w: 'http://schemas.openxmlformats.org/wordprocessingml/2006/main',
  r: 'http://schemas.openxmlformats.org/officeDocument/2006/relationships',
  wp: 'http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing',
  a: 'http://schemas.openxmlformats.org/drawingml/2006/main',
  pic: 'http://schemas.openxmlformats.org/drawingml/2006/picture',
};
const REL_OFFICE_DOCUMENT = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument';
const REL_IMAGE = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/image';
const MAIN_PART_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml';
const DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>';

export const twips = (points) => Math.round(points * 20);
export const emu = (points) => Math.round(points * 12700);

// Characters XML 1.0 does not allow in text: most C0 controls (broken ToUnicode
// maps produce them), U+FFFE, U+FFFF and unpaired surrogates. One of them
// anywhere makes Word refuse the whole document.
const XML_ILLEGAL = /[^\t\n\r\u0020-\uD7FF\uE000-\uFFFD\u{10000}-\u{10FFFF}]/gu;

export const xmlSafe = (text) => String(text).replace(XML_ILLEGAL, '');

export const escapeXmlText = (text) =>
  xmlSafe(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

export function contentTypesXml(withJpeg) {
  return (
    `${DECLARATION}<Types xmlns="${NS.types}">` +
    `<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>` +
    '<Default Extension="xml" ContentType="application/xml"/>' +
    (withJpeg ? '<Default Extension="jpg" ContentType="image/jpeg"/>' : '') +
    `<Override PartName="/word/document.xml" ContentType="${MAIN_PART_TYPE}"/>` +
    '</Types>'
  );
}

export function packageRelsXml() {
  return (
    `${DECLARATION}<Relationships xmlns="${NS.rels}">` +
    `<Relationship Id="rId1" Type="${REL_OFFICE_DOCUMENT}" Target="word/document.xml"/>` +
    '</Relationships>'
  );
}

export const mediaName = (n) => `page${n}.jpg`;

// One image relationship per page in image mode; none (a self-closing element) in text mode.
export function documentRelsXml(pictureCount) {
  if (!pictureCount) return `${DECLARATION}<Relationships xmlns="${NS.rels}"/>`;
  let out = `${DECLARATION}<Relationships xmlns="${NS.rels}">`;
  for (let n = 1; n <= pictureCount; n++) {
    out += `<Relationship Id="rId${n}" Type="${REL_IMAGE}" Target="media/${mediaName(n)}"/>`;
  }
  return `${out}</Relationships>`;
}

// ---- image mode ----

function pictureSection(w, h) {
  return (
    `<w:sectPr><w:pgSz w:w="${twips(w)}" w:h="${twips(h)}"/>` +
    '<w:pgMar w:top="0" w:right="0" w:bottom="0" w:left="0" w:header="0" w:footer="0" w:gutter="0"/></w:sectPr>'
  );
}

function pictureParagraph(n, w, h) {
  const cx = emu(w);
  const cy = emu(h);
  return (
    '<w:p><w:pPr><w:spacing w:before="0" w:after="0"/></w:pPr><w:r><w:drawing>' +
    `<wp:inline distT="0" distB="0" distL="0" distR="0" xmlns:wp="${NS.wp}">` +
    `<wp:extent cx="${cx}" cy="${cy}"/><wp:docPr id="${n}" name="P${n}"/>` +
    `<a:graphic xmlns:a="${NS.a}"><a:graphicData uri="${NS.pic}"><pic:pic xmlns:pic="${NS.pic}">` +
    `<pic:nvPicPr><pic:cNvPr id="${n}" name="P${n}"/><pic:cNvPicPr/></pic:nvPicPr>` +
    `<pic:blipFill><a:blip r:embed="rId${n}" xmlns:r="${NS.r}"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>` +
    `<pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="${cx}" cy="${cy}"/></a:xfrm>` +
    '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr>' +
    '</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>'
  );
}

// Pages as [{ pdfW, pdfH }] in points: one section of its own size per page.
export function imageDocumentXml(pages) {
  let body = '';
  pages.forEach((p, i) => {
    if (i > 0) body += `<w:p><w:pPr>${pictureSection(pages[i - 1].pdfW, pages[i - 1].pdfH)}</w:pPr></w:p>`;
    body += pictureParagraph(i + 1, p.pdfW, p.pdfH);
  });
  const last = pages[pages.length - 1];
  return (
    `${DECLARATION}<w:document xmlns:w="${NS.w}" xmlns:r="${NS.r}"><w:body>` +
    `${body}${pictureSection(last.pdfW, last.pdfH)}</w:body></w:document>`
  );
}

// ---- text mode ----

// A pdf.js text item as the builder's record; null for an item without text.
// `fontName` is the font's own name in the document, or '' when unknown.
export function textItem(item, fontName) {
  if (!item || typeof item.str !== 'string' || item.str === '') return null;
  const [a, b, , , x, y] = item.transform;
  return {
    x,
    y,
    str: item.str,
    fs: Math.max(6, Math.round(Math.hypot(a, b))),
    fn: String(fontName || '').toLowerCase(),
    w: item.width || 0,
  };
}

// Whether a page's records carry any text a reader would see: a scanned page
// has none (or only blanks).
export const hasVisibleText = (records) => records.some((r) => xmlSafe(r.str).trim() !== '');

// The text-mode success line: pages without text are counted, since a scan
// gives an empty document that image mode would have kept.
export const textDoneText = (pages, withoutText) =>
  withoutText > 0
    ? `✅ Done! ${pages} page(s) converted — ${withoutText} had no text (scanned?): try "Exact visual copy".`
    : `✅ Done! ${pages} page(s) converted with formatting.`;

// Baselines within a point of an even number share a line; halves go upward.
export const lineKey = (y) => 2 * Math.round(y / 2);

// A page's items as lines, top of the page first: [{ key, items }], each
// line's items from left to right (equal x keep their extraction order).
export function groupLines(items) {
  const byKey = new Map();
  for (const it of items) {
    const key = lineKey(it.y);
    if (!byKey.has(key)) byKey.set(key, []);
    byKey.get(key).push(it);
  }
  return [...byKey.entries()]
    .sort((p, q) => q[0] - p[0])
    .map(([key, line]) => ({ key, items: line.slice().sort((p, q) => p.x - q.x) }));
}

const styleOf = (it) => ({
  bold: it.fn.includes('bold'),
  italic: it.fn.includes('italic') || it.fn.includes('oblique'),
  fs: it.fs,
});

// The runs of one line: [{ bold, italic, fs, text }]. A run ends where bold or
// italic changes or the size moves more than 2 points from the run's first item.
export function lineRuns(items) {
  const runs = [];
  let state = null;
  let text = '';
  const close = () => {
    if (text) runs.push({ ...state, text });
    text = '';
  };
  items.forEach((it, k) => {
    const style = styleOf(it);
    if (!state) state = style;
    else if (style.bold !== state.bold || style.italic !== state.italic || Math.abs(style.fs - state.fs) > 2) {
      close();
      state = style;
    }
    if (k > 0) {
      const prev = items[k - 1];
      if (it.x > prev.x + prev.w + 2) text += ' ';
    }
    text += it.str;
  });
  close();
  return runs;
}

// Space after a line's paragraph: wider where the gap to the line above is
// more than 2.2 times this line's first item's size.
export function lineSpacing(prevKey, line) {
  if (prevKey === null || prevKey === undefined) return 100;
  return prevKey - line.key > 2.2 * line.items[0].fs ? 240 : 100;
}

const halfPoints = (fs) => Math.max(14, Math.round(fs * 2));

function runXml(run) {
  return (
    `<w:r><w:rPr>${run.bold ? '<w:b/>' : ''}${run.italic ? '<w:i/>' : ''}<w:sz w:val="${halfPoints(run.fs)}"/></w:rPr>` +
    `<w:t xml:space="preserve">${escapeXmlText(run.text)}</w:t></w:r>`
  );
}

const PAGE_BREAK = '<w:p><w:r><w:br w:type="page"/></w:r></w:p>';

// The paragraphs of one page (index from 0) from its text items.
export function pageParagraphsXml(items, pageIndex) {
  let out = pageIndex > 0 ? PAGE_BREAK : '';
  let prevKey = null;
  for (const line of groupLines(items)) {
    out += `<w:p><w:pPr><w:spacing w:after="${lineSpacing(prevKey, line)}"/></w:pPr>`;
    out += lineRuns(line.items).map(runXml).join('');
    out += '</w:p>';
    prevKey = line.key;
  }
  return out;
}

export function textDocumentXml(paragraphsXml) {
  return (
    `${DECLARATION}<w:document xmlns:w="${NS.w}"><w:body>${paragraphsXml}` +
    '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440"/></w:sectPr>' +
    '</w:body></w:document>'
  );
}

// ---- the package ----

// The package's entries in writing order. JSZip gives each folder its own
// entry just before the first file inside it, which yields the order Word
// packages take: media first in image mode.
export function imagePackageEntries(pictures) {
  return [
    ...pictures.map((p, i) => [`word/media/${mediaName(i + 1)}`, p.bytes]),
    ['[Content_Types].xml', contentTypesXml(true)],
    ['_rels/.rels', packageRelsXml()],
    ['word/document.xml', imageDocumentXml(pictures)],
    ['word/_rels/document.xml.rels', documentRelsXml(pictures.length)],
  ];
}

export function textPackageEntries(paragraphsXml) {
  return [
    ['[Content_Types].xml', contentTypesXml(false)],
    ['_rels/.rels', packageRelsXml()],
    ['word/document.xml', textDocumentXml(paragraphsXml)],
    ['word/_rels/document.xml.rels', documentRelsXml(0)],
  ];
}

// The archive of those entries (stored, the library's default), as `type`.
export function generatePackage(JSZip, entries, type = 'blob') {
  const zip = new JSZip();
  for (const [name, data] of entries) zip.file(name, data);
  return zip.generateAsync(type === 'blob' ? { type, mimeType: DOCX_MIME } : { type });
}

// ---- Word to PDF ----

export const printTitle = (file) => (file ? String(file.name).replace(/\.docx$/i, '') : 'Document');

// Links of a converted document keep only web and mail targets: anything
// else (javascript:, file:, the document's own anchors) would act inside the page.
export function keepsLinkTarget(href) {
  return /^(https?:|mailto:)/i.test(String(href ?? '').trim());
}

// The print style sheet as [selector, declarations, media] rules, in order.
const PRINT_RULES = [
  ['*', 'box-sizing:border-box'],
  ['body', 'font-family:Calibri,Arial,sans-serif;font-size:11pt;line-height:1.6;color:#000;margin:0'],
  ['body', 'max-width:820px;margin:32px auto;padding:0 48px', 'screen'],
  ['@page', 'margin:2cm'],
  ['body', 'margin:0;padding:0', 'print'],
  ['h1', 'font-size:18pt'],
  ['h2', 'font-size:14pt'],
  ['h3', 'font-size:12pt'],
  ['h1,h2,h3', 'font-weight:bold;margin:.9em 0 .3em'],
  ['p', 'margin:0 0 .6em'],
  ['ul,ol', 'margin:.4em 0 .6em 1.5em'],
  ['table', 'width:100%;border-collapse:collapse;margin:.8em 0'],
  ['th,td', 'border:1px solid #aaa;padding:5px 9px'],
  ['th', 'background:#f3f4f6;font-weight:bold'],
  ['img', 'max-width:100%'],
  ['strong,b', 'font-weight:bold'],
  ['em,i', 'font-style:italic'],
];

const cssRule = ([selector, decls, media]) =>
  media ? `@media ${media}{${selector}{${decls}}}` : `${selector}{${decls}}`;

export const PRINT_CSS = PRINT_RULES.map(cssRule).join('\n');

// The same sheet for printing from the page itself (where no second window
// may open): the document sits in the div `#id`, which stands for the body,
// and everything else of the page is left out of the printout. The showing
// rule outweighs any other print sheet's hiding of the body's children.
export function inPagePrintCss(id) {
  const scope = `#${id}`;
  const scoped = (selector) =>
    selector
      .split(',')
      .map((s) => (s === 'body' ? scope : s === '*' ? `${scope},${scope} *` : `${scope} ${s}`))
      .join(',');
  const rules = PRINT_RULES.filter(([, , media]) => media !== 'screen').map(([selector, decls]) =>
    selector === '@page' ? cssRule([selector, decls]) : `${scoped(selector)}{${decls}}`,
  );
  return (
    `${scope}{display:none}` +
    `@media print{body{margin:0;padding:0;background:#fff}body>*:not(${scope}){display:none!important}` +
    `html>body>div${scope}{display:block!important}${rules.filter((r) => !r.startsWith('@page')).join('')}}` +
    rules.filter((r) => r.startsWith('@page')).join('')
  );
}

// The print window's document; `title` is escaped by the caller's escaper.
export function printDocument(titleHtml, bodyHtml) {
  return (
    `<!DOCTYPE html><html><head><meta charset="UTF-8"><title>${titleHtml}</title>` +
    `<style>${PRINT_CSS}</style></head><body>${bodyHtml}</body></html>`
  );
}

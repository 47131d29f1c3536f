// Every tool that writes with pdf-lib, fed files that libraries trip over:
// objects of generation 1 left by an update, pages with odd or no contents,
// streams with an indirect /Length whose data ends in a line end, encrypted
// files readers open without a password, and nesting past a recursive
// parser's stack. Each run either gives a file that qpdf, poppler
// and pdf.js all open, or says one of the kit's sentences; never a success
// with a broken file. Then the kit's guard itself: bytes that do not open
// again are never offered.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  assertValidPdf,
  pdfInfo,
  pickFiles,
  strokeOn,
  dragInCanvas,
  zipEntries,
  zipEntryBytes,
  NO_SHELL,
  toolSuite,
} from './lib/tools.mjs';
import { streamsLost } from '../node/lib/verify-pdf.mjs';

const suite = toolSuite();

const PASSWORD = 'This PDF is password-protected. Remove its password, then open it again.';
const NESTED = 'This PDF is built in a way this tool cannot read (its objects are nested too deeply).';

// The first error a tool shows (its status line or its error box), or null.
const shownError = () => {
  const line = document.querySelector('#tool-content .st.er');
  if (line?.textContent) return line.textContent;
  const box = document.querySelector('#tool-content #er');
  return box && box.style.display === 'block' && box.textContent ? box.textContent : null;
};

// Waits until the page shows an error or the element `sel` is ready (`how`:
// enabled, shown and enabled, or reading the given start); true when ready.
async function readyOrError(page, sel, how, value) {
  const handle = await page.waitForFunction(
    ([s, h, v]) => {
      const line = document.querySelector('#tool-content .st.er');
      const box = document.querySelector('#tool-content #er');
      if (line?.textContent || (box && box.style.display === 'block' && box.textContent)) return 'error';
      const el = document.querySelector(s);
      if (!el) return false;
      const shown = el.offsetParent !== null && !el.disabled;
      const ready = h === 'enabled' ? !el.disabled : h === 'shown' ? shown : el.textContent.startsWith(v);
      return ready ? 'ready' : false;
    },
    [sel, how, value],
    { timeout: 60000 },
  );
  return (await handle.jsonValue()) === 'ready';
}

// Runs `action` and waits for its download or its error: { bytes, name } or { error }.
async function resultOf(page, action) {
  const before = page.downloads.length;
  await action();
  const until = Date.now() + 60000;
  for (;;) {
    if (page.downloads.length > before) return page.downloads[before];
    const error = await page.evaluate(shownError);
    if (error) return { error };
    // Compress hands over nothing that would grow; small inputs always would.
    const compact = await page.evaluate(() =>
      document.querySelector('#tool-content .st')?.textContent.startsWith('This PDF is already compact'));
    if (compact) return { name: 'already compact' };
    if (Date.now() > until) throw new Error('neither a download nor an error');
    await new Promise((r) => setTimeout(r, 100));
  }
}


// One run of each tool on a file, as a user does it: { bytes } or { error }.
const TOOLS = {
  merge: async (page, file) => {
    await pickFiles(page, '#mdz', [file, suite.fx.onePage]);
    return resultOf(page, () => page.click('#mb'));
  },
  split: async (page, file) => {
    await pickFiles(page, '#sdz', [file]);
    if (!(await readyOrError(page, '#sb', 'enabled'))) return { error: await page.evaluate(shownError) };
    return resultOf(page, () => page.click('#sb'));
  },
  organize: async (page, file) => {
    await pickFiles(page, '#odz', [file]);
    if (!(await readyOrError(page, '#ob', 'shown'))) return { error: await page.evaluate(shownError) };
    return resultOf(page, () => page.click('#ob'));
  },
  compress: async (page, file) => {
    await pickFiles(page, '#cdz', [file]);
    return resultOf(page, () => page.click('#cb'));
  },
  pdf2img: async (page, file) => {
    await pickFiles(page, '#p2dz', [file]);
    return resultOf(page, () => page.click('#p2b'));
  },
  pagenum: async (page, file) => {
    await pickFiles(page, '#pndz', [file]);
    return resultOf(page, () => page.click('#pnb'));
  },
  watermark: async (page, file) => {
    await pickFiles(page, '#wdz', [file]);
    return resultOf(page, () => page.click('#wb'));
  },
  hf: async (page, file) => {
    await pickFiles(page, '#dz', [file]);
    await page.fill('#hc', 'Head');
    return resultOf(page, () => page.click('#btn'));
  },
  stamp: async (page, file) => {
    await pickFiles(page, '#dz', [file]);
    if (!(await readyOrError(page, '#dl', 'shown'))) return { error: await page.evaluate(shownError) };
    return resultOf(page, () => page.click('#dl'));
  },
  sign: async (page, file) => {
    await strokeOn(page, '#sig-draw-canvas', [{ x: 60, y: 110 }, { x: 220, y: 40 }, { x: 400, y: 100 }]);
    await page.click('#sig-use-draw');
    await page.waitForSelector('#sig-pdf-dz .dz');
    await pickFiles(page, '#sig-pdf-dz', [file]);
    if (!(await readyOrError(page, '#splbl', 'label', 'Page 1 of'))) return { error: await page.evaluate(shownError) };
    return resultOf(page, () => page.click('#sig-save'));
  },
  insertimg: async (page, file) => {
    await pickFiles(page, '#idz', [suite.fx.solidPng]);
    await pickFiles(page, '#pdz', [file]);
    if (!(await readyOrError(page, '#plbl', 'label', 'Page 1 of'))) return { error: await page.evaluate(shownError) };
    return resultOf(page, () => page.click('#save'));
  },
  annotate: async (page, file) => {
    await pickFiles(page, '#dz', [file]);
    if (!(await readyOrError(page, '#plbl', 'label', 'Page 1 of'))) return { error: await page.evaluate(shownError) };
    await strokeOn(page, '#ovcv', [{ x: 100, y: 100 }, { x: 200, y: 160 }, { x: 300, y: 120 }]);
    return resultOf(page, () => page.click('#save'));
  },
  redact: async (page, file) => {
    await pickFiles(page, '#dz', [file]);
    if (!(await readyOrError(page, '#plbl', 'label', 'Page 1 of'))) return { error: await page.evaluate(shownError) };
    await dragInCanvas(page, '#ovcv', { x: 80, y: 80 }, { x: 260, y: 140 });
    return resultOf(page, () => page.click('#save'));
  },
  pdf2word: async (page, file) => {
    await pickFiles(page, '#dz', [file]);
    return resultOf(page, () => page.click('#btn'));
  },
};

// Tools that only read with pdf.js open what pdf.js opens: the encrypted
// files readers open without a password give them a result.
const PDFJS_ONLY = new Set(['compress', 'pdf2img', 'pdf2word']);

// Tools that keep the streams of the pages they give out as they were (the
// others rewrite or redraw the page).
const KEEPS_PAGES = new Set(['merge', 'split', 'organize', 'pagenum', 'watermark', 'hf', 'stamp', 'sign', 'insertimg', 'annotate']);

// What each input must give: 'file' (a sound one) or the sentence.
const INPUTS = [
  ['generations', () => 'file'],
  ['oddContents', () => 'file'],
  ['lineEndStreams', () => 'file'],
  ['ownerLocked', (tool) => (PDFJS_ONLY.has(tool) ? 'file' : PASSWORD)],
  ['aesEmptyUser', (tool) => (PDFJS_ONLY.has(tool) ? 'file' : PASSWORD)],
  ['deepNesting', () => NESTED],
];

// The PDFs inside a result: itself, the entries of a split archive, none
// for pictures and Word files.
function pdfsOf(dl) {
  if (dl.name.endsWith('.pdf')) return [dl.bytes];
  if (dl.name.endsWith('.zip') && dl.name.startsWith('split')) {
    return zipEntries(dl.bytes).map((e) => zipEntryBytes(dl.bytes, e));
  }
  return [];
}

// pdf.js in the page opens every page of the bytes.
async function pdfjsOpens(page, bytes) {
  return page.evaluate(async (b64) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const pdf = await window.pdfjsLib.getDocument({ data, isEvalSupported: false }).promise;
    try {
      for (let n = 1; n <= pdf.numPages; n++) await (await pdf.getPage(n)).getOperatorList();
      return pdf.numPages;
    } finally {
      pdf.destroy();
    }
  }, Buffer.from(bytes).toString('base64'));
}

describe('hard inputs through every tool', { skip: NO_SHELL }, () => {
  for (const [tool, run] of Object.entries(TOOLS)) {
    test(tool, async () => {
      for (const [key, want] of INPUTS) {
        const page = await suite.openTool(tool);
        try {
          const got = await run(page, suite.fx[key]);
          const expected = want(tool);
          if (expected === 'file') {
            assert.equal(got.error, undefined, `${key}: ${got.error}`);
            for (const pdf of pdfsOf(got)) {
              assertValidPdf(pdf, { ghostscript: false });
              if (key === 'lineEndStreams' && KEEPS_PAGES.has(tool)) {
                assert.deepEqual(streamsLost(pdf, suite.fx[key]), [], `${key}: every stream keeps its bytes`);
              }
              assert.ok(pdfInfo(pdf).pages > 0, `${key}: pdfinfo reads pages`);
              assert.ok((await pdfjsOpens(page, pdf)) > 0, `${key}: pdf.js opens it`);
            }
          } else {
            // Merge names the file the failure is about, isolated from the words around it.
            const named = tool === 'merge' ? `\u2068${suite.fx[key].split('/').pop()}\u2069: ` : '';
            assert.equal(got.error, `Error: ${named}${expected}`, key);
          }
        } finally {
          await page.close();
        }
      }
    });
  }
});

describe('the guard after saving', { skip: NO_SHELL }, () => {
  test('bytes that do not open again are refused with the sentence and never downloaded', async () => {
    const page = await suite.openTool('pagenum');
    const out = await page.evaluate(async () => {
      const kit = await import('/assets/kit.js');
      const doc = await window.PDFLib.PDFDocument.create();
      doc.addPage();
      const results = [];
      const clicks = [];
      const click = HTMLAnchorElement.prototype.click;
      HTMLAnchorElement.prototype.click = function () {
        clicks.push(this.download);
      };
      try {
        // A save that writes something no reader opens, and one that lost its second half.
        const good = await doc.save();
        for (const broken of [new TextEncoder().encode('%PDF-1.7\nnot a document'), good.slice(0, good.length >> 1)]) {
          doc.save = async () => broken;
          results.push(await kit.savePdfAndDownload(doc, 'x.pdf').then(() => 'saved', (e) => e.message));
        }
      } finally {
        HTMLAnchorElement.prototype.click = click;
      }
      return { results, clicks };
    });
    assert.deepEqual(out.results, [
      'The new PDF did not open again as a sound document, so it was not saved.',
      'The new PDF did not open again as a sound document, so it was not saved.',
    ]);
    assert.deepEqual(out.clicks, []);
    await page.close();
  });
});

// The redact tool's rules and its rewrite of a document, checked on the saved
// file as other programs read it. Fixtures are made here with pdf-lib.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { existsSync, readFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import fontkit from '@pdf-lib/fontkit';
import * as PDFLib from 'pdf-lib';
import {
  boxedPages,
  burnRect,
  dragBox,
  dropUnreachable,
  keepsBox,
  packPixels,
  pageWithLeftovers,
  pdfNumber,
  pictureContent,
  pictureMatrix,
  pictureScale,
  redactDocument,
  removeUnderBoxes,
} from '../../web/assets/redact/tools-redact-logic.js';
import { planRemoval } from '../../web/assets/redact/content.js';
import { keptTexts, wordInObjects, wordInStreams } from '../../web/assets/redact/check.js';
import {
  assertSoundPdf,
  holdsText,
  mutoolExtract,
  pdfjsOpen,
  pdftotext,
  pixelsChangedOutside,
  qdfText,
  renderGray,
  wordBoxes,
} from './lib/verify-pdf.mjs';
import { pixelRects, refinement } from '../../web/assets/redact/images.js';
import { fontExtent } from '../../web/assets/pdf/fontcodec.js';

const { PDFDocument, PDFName, PDFString, PDFOperator, StandardFonts } = PDFLib;
const N = (s) => PDFName.of(s);
const LETTER = [612, 792];

// A replacement of page `index` (from 0) by a flat grey picture covering the
// whole unrotated page, with the given rectangles.
function greyReplacement(index, { view = [0, 0, ...LETTER], rotate = 0, rects = [], shade = 200 } = {}) {
  const [x0, y0, x1, y1] = view;
  const width = 20;
  const height = 26;
  return {
    index,
    view,
    rotate,
    picture: { width, height, gray: true, filter: 'FlateDecode', bytes: deflateSync(new Uint8Array(width * height).fill(shade)) },
    matrix: pictureMatrix({ x: x0, y: y0 }, { x: x1, y: y0 }, { x: x0, y: y1 }),
    rects,
  };
}

async function textDoc(labels) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const label of labels) doc.addPage(LETTER).drawText(label, { x: 72, y: 700, size: 20, font });
  return doc;
}

const reload = async (doc) => PDFDocument.load(await doc.save());

async function redacted(doc, replacements, options) {
  const loaded = await reload(doc);
  const report = redactDocument(loaded, PDFLib, replacements, options);
  const bytes = await loaded.save();
  assertSoundPdf(bytes);
  return { bytes, report, text: qdfText(bytes) };
}

describe('boxes from drags', () => {
  test('a drag makes a box from its two corners; more than 3 px each way keeps it', () => {
    const cases = [
      [{ x: 10, y: 10 }, { x: 10, y: 10 }, { x: 10, y: 10, w: 0, h: 0 }, false],
      [{ x: 10, y: 10 }, { x: 13, y: 40 }, { x: 10, y: 10, w: 3, h: 30 }, false],
      [{ x: 10, y: 10 }, { x: 40, y: 13 }, { x: 10, y: 10, w: 30, h: 3 }, false],
      [{ x: 10, y: 10 }, { x: 14, y: 14 }, { x: 10, y: 10, w: 4, h: 4 }, true],
      [{ x: 50, y: 60 }, { x: 20, y: 10 }, { x: 20, y: 10, w: 30, h: 50 }, true],
      [{ x: 5, y: 5 }, { x: -20, y: 900 }, { x: -20, y: 5, w: 25, h: 895 }, true],
    ];
    for (const [p, q, box, kept] of cases) {
      assert.deepEqual(dragBox(p, q), box, JSON.stringify([p, q]));
      assert.equal(keepsBox(box), kept, JSON.stringify(box));
    }
  });

  test('only pages with boxes are redacted, in page order', () => {
    const boxes = new Map([
      [3, [{ x: 0, y: 0, w: 5, h: 5 }]],
      [1, []],
      [2, [{ x: 0, y: 0, w: 5, h: 5 }]],
    ]);
    assert.deepEqual(boxedPages(boxes), [2, 3]);
    assert.deepEqual(boxedPages(new Map()), []);
  });

  test('a burned box covers every picture pixel the box touches', () => {
    const cases = [
      [{ x: 10, y: 20, w: 30, h: 40 }, 2, { x: 20, y: 40, w: 60, h: 80 }],
      [{ x: 10.2, y: 5.5, w: 3.1, h: 3.2 }, 2, { x: 20, y: 11, w: 7, h: 7 }],
      [{ x: 0.9, y: 0.9, w: 4, h: 4 }, 4 / 3, { x: 1, y: 1, w: 6, h: 6 }],
    ];
    for (const [box, factor, want] of cases) assert.deepEqual(burnRect(box, factor), want, JSON.stringify(box));
  });
});

describe('page pictures', () => {
  test('pictures are drawn at 3 px/pt, lower only where the canvas limits demand, never below 2', () => {
    const cases = [
      [595.28, 841.89, 3],
      [10000, 10, 3],
      [7000, 7000, Math.sqrt(268435456) / 7000],
      [8000, 8000, 2.048],
      [9000, 9000, 0],
      [20000, 10, 0],
    ];
    for (const [w, h, want] of cases) {
      const got = pictureScale(w, h);
      assert.ok(Math.abs(got - want) < 1e-3, `${w} x ${h}: ${got}`);
      if (got) assert.ok(Math.floor(w * got) * Math.floor(h * got) <= 268435456 && w * got <= 32767);
    }
  });

  test('grey pixels pack one byte each, any colour makes them RGB', () => {
    const grey = Uint8Array.of(10, 10, 10, 255, 200, 200, 200, 255);
    assert.deepEqual(packPixels(grey), { gray: true, bytes: Uint8Array.of(10, 200) });
    const colour = Uint8Array.of(10, 10, 10, 255, 200, 201, 200, 255);
    assert.deepEqual(packPixels(colour), { gray: false, bytes: Uint8Array.of(10, 10, 10, 200, 201, 200) });
  });

  test('content operands are plain decimals', () => {
    const cases = [
      [612, '612'],
      [0.1 + 0.2, '0.3'],
      [-0.00001, '0'],
      [1e-7, '0'],
      [-12.345678, '-12.3457'],
    ];
    for (const [v, want] of cases) assert.equal(pdfNumber(v), want, String(v));
  });

  test('the content paints the picture, then each box in black', () => {
    const m = pictureMatrix({ x: 0, y: 0 }, { x: 612, y: 0 }, { x: 0, y: 792 });
    assert.equal(
      pictureContent('Im0', m, [{ x: 100, y: 552, width: 200, height: 40 }]),
      'q 612 0 0 792 0 0 cm /Im0 Do Q\n0 g\n100 552 200 40 re f\n',
    );
    // A page turned a quarter: the picture's x axis runs up the page.
    assert.deepEqual(pictureMatrix({ x: 0, y: 0 }, { x: 0, y: 612 }, { x: -792, y: 0 }), [0, 612, -792, 0, 0, 0]);
  });
});

describe('rewriting a document', () => {
  test('a replaced page holds the picture and rectangles only; the others stay as they were', async () => {
    const doc = await textDoc(['Alpha secret', 'Bravo kept', 'Charlie kept']);
    const { bytes, report, text } = await redacted(doc, [
      greyReplacement(0, { rects: [{ x: 100, y: 552, width: 200, height: 40 }] }),
    ]);
    assert.equal(pdftotext(bytes, 1).trim(), '');
    assert.equal(pdftotext(bytes, 2).trim(), 'Bravo kept');
    assert.equal(pdftotext(bytes, 3).trim(), 'Charlie kept');
    assert.equal(holdsText(text, 'Alpha secret'), false);
    assert.match(text, /100 552 200 40 re f/);
    assert.ok(report.dropped >= 1, 'the old content stream is dropped');

    const out = await PDFDocument.load(bytes);
    const keys = out.getPage(0).node.keys().map((k) => k.decodeText()).sort();
    assert.deepEqual(keys, ['Contents', 'CropBox', 'MediaBox', 'Parent', 'Resources', 'Rotate', 'Type']);
    const img = renderGray(bytes, 1, 36);
    assert.ok(Math.abs(img.data[img.width * 5 + 5] - 200) < 8, 'the picture covers the page');
    // The rectangle's middle, at 36 dpi: x 200 pt, 792 - 572 pt from the top.
    assert.equal(img.data[Math.round(220 / 2) * img.width + Math.round(200 / 2)], 0);
  });

  test('attributes a page inherits are set on the new page, so none comes from its parent', async () => {
    const doc = await textDoc(['Alpha secret', 'Bravo kept']);
    const tree = doc.catalog.Pages();
    tree.set(N('Rotate'), PDFLib.PDFNumber.of(90));
    tree.set(N('CropBox'), doc.context.obj([50, 50, 300, 300]));
    const loaded = await reload(doc);
    // The shown part of the page and its turn, as pdf.js reports them.
    redactDocument(loaded, PDFLib, [greyReplacement(0, { view: [50, 50, 300, 300], rotate: 90 })]);
    const bytes = await loaded.save();
    assertSoundPdf(bytes);
    const page = (await PDFDocument.load(bytes)).getPage(0).node;
    assert.deepEqual(page.get(N('MediaBox')).asArray().map(String), ['50', '50', '300', '300']);
    assert.deepEqual(page.get(N('CropBox')).asArray().map(String), ['50', '50', '300', '300']);
    assert.equal(String(page.get(N('Rotate'))), '90');
    assert.equal(pdftotext(bytes, 2).trim(), 'Bravo kept');
  });

  test('objects nothing reaches leave the file; what the info dictionary holds stays', async () => {
    const doc = await textDoc(['Alpha']);
    doc.setTitle('Kept title');
    doc.context.register(doc.context.flateStream('BT /F1 12 Tf (Orphan words) Tj ET'));
    const loaded = await reload(doc);
    assert.ok(dropUnreachable(loaded, PDFLib) >= 1);
    const bytes = await loaded.save();
    const text = qdfText(bytes);
    assert.equal(holdsText(text, 'Orphan words'), false);
    assert.equal((await PDFDocument.load(bytes)).getTitle(), 'Kept title');
    assert.equal(pdftotext(bytes, 1).trim(), 'Alpha');
  });
});

describe('form fields', () => {
  async function formDoc({ xfa = false } = {}) {
    const doc = await textDoc(['Form page one', 'Form page two']);
    const [p1, p2] = doc.getPages();
    const form = doc.getForm();
    const at = (y) => ({ x: 100, y, width: 200, height: 20 });
    const a = form.createTextField('alpha');
    a.setText('Alpha value');
    a.addToPage(p1, at(600));
    const b = form.createTextField('bravo');
    b.setText('Bravo value');
    b.addToPage(p2, at(600));
    const c = form.createTextField('charlie');
    c.setText('Charlie value');
    c.addToPage(p1, at(500));
    c.addToPage(p2, at(500));
    const d = form.createTextField('group.delta');
    d.setText('Delta value');
    d.addToPage(p1, at(400));
    const acro = doc.catalog.lookup(N('AcroForm'));
    acro.set(N('CO'), doc.context.obj([a.ref, b.ref]));
    if (xfa) acro.set(N('XFA'), doc.context.register(doc.context.stream('<xfa>Alpha value</xfa>')));
    return doc;
  }

  const fieldNames = async (bytes) => {
    const out = await PDFDocument.load(bytes);
    return out.getForm().getFields().map((f) => f.getName()).sort();
  };

  test('fields whose widgets were all on a replaced page leave the form with their values', async () => {
    const { bytes, text } = await redacted(await formDoc({ xfa: true }), [greyReplacement(0)]);
    assert.deepEqual(await fieldNames(bytes), ['bravo', 'charlie']);
    for (const gone of ['Alpha value', 'Delta value', 'Form page one', 'group']) assert.equal(holdsText(text, gone), false, gone);
    assert.equal(holdsText(text, 'Bravo value'), true);
    const out = await PDFDocument.load(bytes);
    const acro = out.catalog.lookup(N('AcroForm'));
    assert.equal(acro.get(N('XFA')), undefined, 'the XFA copy of the values goes');
    assert.equal(acro.lookup(N('CO')).size(), 1, 'the calculation order names only fields still there');
    // The field with a widget on each page keeps the one on the page left as it was.
    const charlie = out.getForm().getTextField('charlie');
    assert.equal(charlie.acroField.getWidgets().length, 1);
    const annots = out.getPage(1).node.Annots();
    assert.equal(annots.size(), 2);
  });

  test('a form with no field left goes from the catalog', async () => {
    const { bytes, text } = await redacted(await formDoc(), [greyReplacement(0), greyReplacement(1)]);
    const out = await PDFDocument.load(bytes);
    assert.equal(out.catalog.get(N('AcroForm')), undefined);
    for (const gone of ['Alpha value', 'Bravo value', 'Charlie value', 'Delta value']) assert.equal(holdsText(text, gone), false, gone);
  });
});

describe('structure trees', () => {
  // Page 1's text is marked content 0 of a structure element whose actual
  // text repeats it; page 2's text is marked content 0 of a second element.
  // Without `structParents` only the elements' page entries tie them to pages.
  async function taggedDoc({ structParents = true } = {}) {
    const doc = await textDoc([]);
    const font = await doc.embedFont(StandardFonts.Helvetica);
    const ctx = doc.context;
    const rootRef = ctx.nextRef();
    const elems = [];
    for (const [i, words, actual] of [[0, 'Tagged words', 'Actual secret'], [1, 'Tagged page two', 'Actual kept']]) {
      const p = doc.addPage(LETTER);
      p.pushOperators(PDFOperator.of('BDC', [N('P'), ctx.obj({ MCID: 0 })]));
      p.drawText(words, { x: 72, y: 700, size: 20, font });
      p.pushOperators(PDFOperator.of('EMC'));
      if (structParents) p.node.set(N('StructParents'), PDFLib.PDFNumber.of(i));
      elems.push(ctx.register(ctx.obj({ Type: 'StructElem', S: 'P', P: rootRef, Pg: p.ref, K: 0, ActualText: PDFString.of(actual) })));
    }
    ctx.assign(rootRef, ctx.obj({ Type: 'StructTreeRoot', K: elems, ParentTree: { Nums: [0, [elems[0]], 1, [elems[1]]] } }));
    doc.catalog.set(N('StructTreeRoot'), rootRef);
    doc.catalog.set(N('MarkInfo'), ctx.obj({ Marked: true }));
    return doc;
  }

  test('the elements of a replaced page go; the tree stays for the other pages', async () => {
    for (const structParents of [true, false]) {
      const touched = await redacted(await taggedDoc({ structParents }), [greyReplacement(0)]);
      assert.equal(touched.report.structElems, 1);
      for (const gone of ['Actual secret', 'Tagged words']) assert.equal(holdsText(touched.text, gone), false, gone);
      for (const kept of ['Actual kept', 'StructTreeRoot', 'MarkInfo']) assert.equal(holdsText(touched.text, kept), true, kept);
      assert.equal(pdftotext(touched.bytes, 2).trim(), 'Tagged page two');
    }

    const apart = await redacted(await taggedDoc(), [greyReplacement(1)]);
    assert.equal(apart.report.structElems, 1);
    assert.equal(holdsText(apart.text, 'Actual secret'), true);
    assert.equal(holdsText(apart.text, 'Actual kept'), false);
    assert.equal(pdftotext(apart.bytes, 1).trim(), 'Tagged words');
  });
});

describe('shared resources', () => {
  // Two pages share one resource dictionary naming two pictures; each page
  // paints one of them.
  async function sharedDoc() {
    const doc = await PDFDocument.create();
    const ctx = doc.context;
    const picture = (label) =>
      ctx.register(
        ctx.stream(label, { Type: 'XObject', Subtype: 'Image', Width: label.length, Height: 1, ColorSpace: 'DeviceGray', BitsPerComponent: 8 }),
      );
    const shared = ctx.register(ctx.obj({ XObject: { ImA: picture('PICTURE-A-SECRET'), ImB: picture('PICTURE-B-KEPT') } }));
    for (const name of ['ImA', 'ImB']) {
      const page = doc.addPage(LETTER);
      page.node.set(N('Resources'), shared);
      page.node.set(N('Contents'), ctx.register(ctx.flateStream(`q 300 0 0 100 100 500 cm /${name} Do Q`)));
    }
    return doc;
  }

  test('a picture only the replaced page painted goes; the kept page keeps what it paints', async () => {
    const { bytes, report, text } = await redacted(await sharedDoc(), [greyReplacement(0)]);
    assert.equal(report.omitted, 1);
    assert.doesNotMatch(text, /PICTURE-A-SECRET/);
    assert.match(text, /PICTURE-B-KEPT/);
    const kept = (await PDFDocument.load(bytes)).getPage(1).node.Resources().lookup(N('XObject'));
    assert.deepEqual(kept.keys().map((k) => k.decodeText()), ['ImB']);
  });

  test('a picture the kept page paints too stays', async () => {
    const doc = await sharedDoc();
    doc.getPage(1).node.set(N('Contents'), doc.context.register(doc.context.flateStream('/ImA Do /ImB Do')));
    const { report, text } = await redacted(doc, [greyReplacement(0)]);
    assert.equal(report.omitted, 0);
    assert.match(text, /PICTURE-A-SECRET/);
  });
});

describe('reading the result back', () => {
  test('finds the first checked page that still shows text or holds an annotation', async () => {
    const doc = await textDoc(['Alpha', 'Bravo', 'Charlie']);
    const link = doc.context.register(doc.context.obj({ Type: 'Annot', Subtype: 'Square', Rect: [10, 10, 50, 50] }));
    const blank = doc.addPage(LETTER);
    blank.node.set(N('Annots'), doc.context.obj([link]));
    const original = await doc.save();
    const cases = [
      [original, [2, 3], 2],
      [original, [4], 4],
      [await (await redacted(doc, [greyReplacement(1), greyReplacement(3)])).bytes, [2, 4], 0],
    ];
    for (const [bytes, pages, want] of cases) {
      const pdf = await pdfjsOpen(bytes);
      try {
        assert.equal(await pageWithLeftovers(pdf, pages), want, JSON.stringify(pages));
      } finally {
        await pdf.destroy();
      }
    }
  });
});

describe('what the kept pages use, and nothing else', () => {
  const image = (ctx, label) =>
    ctx.register(ctx.stream(label, { Type: 'XObject', Subtype: 'Image', Width: label.length, Height: 1, ColorSpace: 'DeviceGray', BitsPerComponent: 8 }));
  const form = (ctx, content, resources) =>
    ctx.register(ctx.stream(content, { Type: 'XObject', Subtype: 'Form', BBox: [0, 0, 100, 100], ...(resources ? { Resources: resources } : {}) }));

  // Two pages under one /Pages node that holds the only resource dictionary;
  // `build` returns that dictionary and the two pages' contents.
  async function inheritedDoc(build) {
    const doc = await PDFDocument.create();
    const ctx = doc.context;
    const { resources, contents } = build(ctx);
    for (const content of contents) {
      const page = doc.addPage(LETTER);
      page.node.delete(N('Resources'));
      page.node.set(N('Contents'), ctx.register(ctx.flateStream(content)));
    }
    doc.catalog.Pages().set(N('Resources'), ctx.register(ctx.obj(resources)));
    return doc;
  }

  const cases = [
    [
      'an inherited dictionary on the page tree',
      (ctx) => ({ resources: { XObject: { ImA: image(ctx, 'INHERITED-SECRET'), ImB: image(ctx, 'INHERITED-KEPT') } }, contents: ['/ImA Do', '/ImB Do'] }),
    ],
    [
      'a tiling pattern and a soft mask of the boxed page only',
      (ctx) => {
        const tile = ctx.register(
          ctx.stream('/ImT Do', { PatternType: 1, PaintType: 1, TilingType: 1, BBox: [0, 0, 10, 10], XStep: 10, YStep: 10, Resources: { XObject: { ImT: image(ctx, 'PATTERN-SECRET') } } }),
        );
        const group = form(ctx, '/ImM Do', { XObject: { ImM: image(ctx, 'MASK-SECRET') } });
        return {
          resources: { Pattern: { P1: tile }, ExtGState: { G1: { SMask: { S: 'Luminosity', G: group } } }, XObject: { ImB: image(ctx, 'SHARED-KEPT') } },
          contents: ['/G1 gs /Pattern cs /P1 scn 0 0 10 10 re f', '/ImB Do'],
        };
      },
    ],
    [
      "a kept page's form that lists the boxed page's form without painting it",
      (ctx) => {
        const secret = form(ctx, '/ImS Do', { XObject: { ImS: image(ctx, 'FORM-SECRET') } });
        const kept = form(ctx, '/ImK Do', { XObject: { ImK: image(ctx, 'FORM-KEPT'), Fx1: secret } });
        return { resources: { XObject: { Fx1: secret, Fx2: kept } }, contents: ['/Fx1 Do', '/Fx2 Do'] };
      },
    ],
  ];
  for (const [name, build] of cases) {
    test(`${name}: only what page 2 paints stays`, async () => {
      const { bytes, text } = await redacted(await inheritedDoc(build), [greyReplacement(0)]);
      assert.doesNotMatch(text, /SECRET/, name);
      assert.match(text, /KEPT/, name);
      const out = await PDFDocument.load(bytes);
      assert.equal(out.catalog.Pages().get(N('Resources')), undefined, 'the page tree holds no resources');
      assert.ok(out.getPage(1).node.get(N('Resources')), 'the kept page has its own');
    });
  }
});

describe('annotations and fields that hang on removed ones', () => {
  // Page 1 holds a note with a popup; page 2 a reply to it, a widget of a
  // field whose other widget is on page 1, and a link that stays. A
  // structure element reaches page 1's note by an object reference alone.
  async function notesDoc() {
    const doc = await textDoc(['Notes page one', 'Notes page two']);
    const ctx = doc.context;
    const [p1, p2] = doc.getPages();
    const note = ctx.nextRef();
    const popup = ctx.register(ctx.obj({ Type: 'Annot', Subtype: 'Popup', Rect: [300, 600, 400, 700], Parent: note }));
    ctx.assign(note, ctx.obj({ Type: 'Annot', Subtype: 'Text', Rect: [72, 690, 92, 710], P: p1.ref, Contents: PDFString.of('Note secret'), T: PDFString.of('Author secret'), Popup: popup }));
    const reply = ctx.register(ctx.obj({ Type: 'Annot', Subtype: 'Text', Rect: [72, 600, 92, 620], P: p2.ref, IRT: note, Contents: PDFString.of('Reply secret') }));
    const link = ctx.register(ctx.obj({ Type: 'Annot', Subtype: 'Link', Rect: [72, 100, 200, 120], P: p2.ref, Contents: PDFString.of('Link kept') }));
    p1.node.set(N('Annots'), ctx.obj([note, popup]));
    p2.node.set(N('Annots'), ctx.obj([reply, link]));
    const field = doc.getForm().createTextField('echo');
    field.setText('Field secret');
    field.addToPage(p1, { x: 100, y: 400, width: 200, height: 20 });
    field.addToPage(p2, { x: 100, y: 400, width: 200, height: 20, hidden: true });
    const objr = ctx.obj({ Type: 'OBJR', Obj: note });
    const rootRef = ctx.nextRef();
    const elem = ctx.register(ctx.obj({ Type: 'StructElem', S: 'Annot', P: rootRef, K: objr, Alt: PDFString.of('Alt secret') }));
    ctx.assign(rootRef, ctx.obj({ Type: 'StructTreeRoot', K: [elem] }));
    doc.catalog.set(N('StructTreeRoot'), rootRef);
    return doc;
  }

  test('a replaced page takes its notes, their replies and popups, and the value of its field', async () => {
    const { bytes, report, text } = await redacted(await notesDoc(), [greyReplacement(0)]);
    for (const gone of ['Note secret', 'Author secret', 'Reply secret', 'Field secret', 'Alt secret']) {
      assert.equal(holdsText(text, gone), false, gone);
    }
    assert.equal(holdsText(text, 'Link kept'), true);
    assert.ok(report.annots >= 3);
    const out = await PDFDocument.load(bytes);
    assert.equal(out.getPage(1).node.Annots().size(), 2, 'the link and the hidden widget stay on page 2');
    const echo = out.getForm().getTextField('echo');
    assert.equal(echo.getText(), undefined);
    assert.equal(echo.acroField.getWidgets().length, 1);
  });

  test('on a page kept as text, only annotations under a box go', async () => {
    const { text } = await redacted(await notesDoc(), [], { boxes: new Map([[1, [[60, 590, 100, 630]]]]) });
    assert.equal(holdsText(text, 'Reply secret'), false);
    for (const kept of ['Note secret', 'Link kept', 'Field secret']) assert.equal(holdsText(text, kept), true, kept);
  });
});

describe('removing what lies under a box from the page itself', () => {
  const fontFile = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

  test('a font subset both pages share forgets the codes only the boxed line used', { skip: !existsSync(fontFile) && 'no DejaVu font' }, async () => {
    const doc = await PDFDocument.create();
    doc.registerFontkit(fontkit);
    const font = await doc.embedFont(readFileSync(fontFile), { subset: true });
    doc.addPage(LETTER).drawText('QZJXKV SECRET_H_WORD', { x: 72, y: 700, size: 20, font });
    doc.addPage(LETTER).drawText('Kept words only', { x: 72, y: 700, size: 20, font });
    const loaded = await reload(doc);
    const box = [60, 690, 400, 725];
    const removal = await removeUnderBoxes(loaded, PDFLib, 0, [box]);
    assert.equal(removal.fallback, undefined);
    assert.ok(removal.words.join(' ').includes('QZJXKV'));
    const report = redactDocument(loaded, PDFLib, [], { boxes: new Map([[0, [box]]]), codes: removal.codes });
    assert.equal(report.programs, 0, 'the TrueType program no longer draws them');
    const bytes = await loaded.save();
    assertSoundPdf(bytes);
    assert.equal(pdftotext(bytes, 1).trim(), '');
    assert.equal(pdftotext(bytes, 2).trim(), 'Kept words only');
    const maps = [...qdfText(bytes).matchAll(/beginbfchar([\s\S]*?)endbfchar/g)].map((m) => m[1]).join('');
    const letters = [...maps.matchAll(/<[0-9A-F]+> <([0-9A-F]{4})>/g)].map((m) => String.fromCharCode(parseInt(m[1], 16))).join('');
    assert.ok(letters.length > 0);
    for (const ch of 'QZJXVSCRTH_') assert.equal(letters.includes(ch), false, ch);
  });

  test('a CFF program still draws the removed letters, and the report counts it', async () => {
    const doc = await PDFDocument.create();
    const ctx = doc.context;
    const descriptor = ctx.obj({ Type: 'FontDescriptor', FontName: 'Helvetica', Flags: 32, FontBBox: [0, -200, 1000, 900], ItalicAngle: 0, Ascent: 900, Descent: -200, CapHeight: 700, StemV: 80, FontFile3: ctx.register(ctx.stream('not a real program', { Subtype: 'Type1C' })) });
    const font = ctx.register(ctx.obj({ Type: 'Font', Subtype: 'Type1', BaseFont: 'Helvetica', FirstChar: 32, LastChar: 126, Widths: new Array(95).fill(500), FontDescriptor: ctx.register(descriptor) }));
    const page = doc.addPage(LETTER);
    page.node.set(N('Resources'), ctx.obj({ Font: { F9: font } }));
    page.node.set(N('Contents'), ctx.register(ctx.flateStream('BT /F9 20 Tf 72 700 Td (Kept) Tj ET BT /F9 20 Tf 72 600 Td (Quartz) Tj ET')));
    const loaded = await reload(doc);
    const box = [60, 590, 330, 630];
    const removal = await removeUnderBoxes(loaded, PDFLib, 0, [box]);
    const report = redactDocument(loaded, PDFLib, [], { boxes: new Map([[0, [box]]]), codes: removal.codes });
    assert.equal(report.programs, 1);
  });

  // What the removal does with each kind of content under a box.
  const cases = [
    ['a path inside the box goes; one crossing it stays', 'q 100 700 20 20 re f Q q 0 0 600 10 re f Q', { boxes: [[90, 690, 130, 730]] }, (r) => r.splices.length === 1],
    ['a shading without bounds makes the page a picture', '/Sh0 sh', { boxes: [[0, 0, 10, 10]] }, (r) => r.fallback === 'pattern'],
    ['an inline image under the box makes the page a picture', 'q 50 0 0 50 100 100 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q', { boxes: [[90, 90, 120, 120]] }, (r) => r.fallback === 'inlineImage'],
    ['an inline image elsewhere stays', 'q 50 0 0 50 300 300 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q', { boxes: [[90, 90, 120, 120]] }, (r) => !r.fallback && !r.splices.length],
    ['a picture under the box is listed for blacking out', 'q 200 0 0 100 50 50 cm /Im0 Do Q', { boxes: [[60, 60, 70, 70]], xobject: () => ({ kind: 'image' }) }, (r) => r.images.length === 1 && r.images[0].name === 'Im0'],
    ['a form reaching the box makes the page a picture', '/Fx Do', { boxes: [[60, 60, 70, 70]], xobject: () => ({ kind: 'form', matrix: [1, 0, 0, 1, 0, 0], bbox: [0, 0, 100, 100] }) }, (r) => r.fallback === 'form'],
    ['a form elsewhere stays', '/Fx Do', { boxes: [[160, 160, 170, 170]], xobject: () => ({ kind: 'form', matrix: [1, 0, 0, 1, 0, 0], bbox: [0, 0, 100, 100] }) }, (r) => !r.fallback],
    ['a pattern fill crossing the box makes the page a picture', '/Pattern cs /P0 scn 0 0 600 600 re f', { boxes: [[60, 60, 70, 70]] }, (r) => r.fallback === 'pattern'],
  ];
  for (const [name, text, options, ok] of cases) {
    test(name, () => {
      const r = planRemoval(text, { codecs: new Map(), ...options });
      assert.ok(ok(r), JSON.stringify(r));
    });
  }
});

describe('a boxed page keeps what draws it, and nothing of what was under the box', () => {
  const fontFile = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
  const hasFont = existsSync(fontFile);
  // The neighbour's line and the boxed line.
  const KEPT_LINE = 'Kept line';
  const BOX = [60, 590, 330, 630];
  const marker = (ctx, text, dict = {}) => ctx.register(ctx.stream(text, { Type: 'XObject', Subtype: 'Image', Width: text.length, Height: 1, ColorSpace: 'DeviceGray', BitsPerComponent: 8, ...dict }));
  const metadata = (ctx, text) => ctx.register(ctx.stream(`<x:xmpmeta>${text}</x:xmpmeta>`, { Type: 'Metadata', Subtype: 'XML' }));
  const opts = { x: 72, size: 20 };

  // Page 1: the kept line at the top and `secret` in the box, in Helvetica
  // unless the case draws its own; the case adds what hides the secret.
  async function boxedDoc(secret, add = () => {}) {
    const doc = await PDFDocument.create();
    doc.registerFontkit(fontkit);
    const page = doc.addPage(LETTER);
    const helvetica = await doc.embedFont(StandardFonts.Helvetica);
    const drawn = await add(doc, page, doc.context);
    if (!drawn?.drewText) {
      page.drawText(KEPT_LINE, { ...opts, y: 700, font: drawn?.font ?? helvetica });
      page.drawText(secret, { ...opts, y: 600, font: drawn?.font ?? helvetica });
    }
    return doc;
  }

  // A simple font dictionary of the full DejaVu Sans program (its cmap
  // intact), WinAnsi codes.
  function simpleTrueType(doc, ctx) {
    const data = readFileSync(fontFile);
    const face = fontkit.create(data);
    const widths = [];
    for (let c = 32; c <= 126; c++) widths.push(Math.round((face.glyphForCodePoint(c).advanceWidth * 1000) / face.unitsPerEm));
    const descriptor = ctx.obj({
      Type: 'FontDescriptor', FontName: 'DejaVuSans', Flags: 32, FontBBox: [-1021, -463, 1793, 1232], ItalicAngle: 0,
      Ascent: 928, Descent: -236, CapHeight: 729, StemV: 80, FontFile2: ctx.register(ctx.flateStream(data, { Length1: data.length })),
    });
    return ctx.register(ctx.obj({ Type: 'Font', Subtype: 'TrueType', BaseFont: 'DejaVuSans', FirstChar: 32, LastChar: 126, Widths: widths, Encoding: 'WinAnsiEncoding', FontDescriptor: ctx.register(descriptor) }));
  }

  // Shows `lines` ([text, y]) through the font resource /F9 with one code a
  // byte, as given.
  function showLines(page, ctx, font, lines) {
    page.node.Resources().set(N('Font'), ctx.obj({ F9: font }));
    const ops = lines.map(([codes, y]) => `BT /F9 20 Tf 72 ${y} Td <${Buffer.from(codes, 'latin1').toString('hex')}> Tj ET`).join('\n');
    page.node.set(N('Contents'), ctx.register(ctx.flateStream(ops)));
  }

  // Glyphs with outlines, and those of given letters, in a TrueType program.
  const outlined = (data) => {
    const face = fontkit.create(data);
    let n = 0;
    for (let g = 0; g < face.numGlyphs; g++) if (face.getGlyph(g).path.commands.length) n++;
    return { face, n, has: (ch) => face.glyphForCodePoint(ch.codePointAt(0)).path.commands.length > 0 };
  };
  const fontPrograms = (bytes) => mutoolExtract(bytes).filter((f) => /\.ttf$/.test(f.name)).map((f) => f.data);

  const cases = [
    {
      name: "the page's thumbnail",
      secrets: ['THUMBSECRET'],
      add: (doc, page, ctx) => page.node.set(N('Thumb'), marker(ctx, 'THUMBSECRET')),
    },
    {
      name: "the page's private data, metadata and keys of its own",
      secrets: ['PIECESECRET', 'PAGEMETASECRET', 'PRIVATESECRET'],
      add: (doc, page, ctx) => {
        page.node.set(N('PieceInfo'), ctx.obj({ Quillary: { Private: PDFString.of('PIECESECRET') } }));
        page.node.set(N('Metadata'), metadata(ctx, 'PAGEMETASECRET'));
        page.node.set(N('ZzOwn'), PDFString.of('PRIVATESECRET'));
      },
      check: (out) => assert.deepEqual(out.getPage(0).node.keys().map((k) => k.decodeText()).sort(), ['Contents', 'MediaBox', 'Parent', 'Resources', 'Type']),
    },
    {
      name: "a half-boxed picture's alternates, OPI and metadata, its soft mask's metadata, and a kept picture's mask's metadata",
      secrets: ['ALTSECRET', 'OPISECRET', 'IMGMETASECRET', 'SMASKMETASECRET', 'MASKMETASECRET'],
      add: (doc, page, ctx) => {
        const smask = ctx.register(ctx.stream(new Uint8Array(16).fill(255), { Type: 'XObject', Subtype: 'Image', Width: 4, Height: 4, ColorSpace: 'DeviceGray', BitsPerComponent: 8, Metadata: metadata(ctx, 'SMASKMETASECRET') }));
        const picture = ctx.register(ctx.stream(new Uint8Array(16).fill(128), {
          Type: 'XObject', Subtype: 'Image', Width: 4, Height: 4, ColorSpace: 'DeviceGray', BitsPerComponent: 8, SMask: smask,
          Alternates: [{ Image: marker(ctx, 'ALTSECRET') }], OPI: { '1.3': { F: PDFString.of('OPISECRET') } }, Metadata: metadata(ctx, 'IMGMETASECRET'),
        }));
        const stencil = ctx.register(ctx.stream(new Uint8Array(4).fill(0xf0), { Type: 'XObject', Subtype: 'Image', Width: 4, Height: 4, ImageMask: true, Metadata: metadata(ctx, 'MASKMETASECRET') }));
        const masked = ctx.register(ctx.stream(new Uint8Array(16).fill(90), { Type: 'XObject', Subtype: 'Image', Width: 4, Height: 4, ColorSpace: 'DeviceGray', BitsPerComponent: 8, Mask: stencil }));
        page.node.Resources().set(N('XObject'), ctx.obj({ Im9: picture, Im8: masked }));
        const at = (m, name) => [PDFOperator.of('q'), PDFOperator.of('cm', m.map((v) => PDFLib.PDFNumber.of(v))), PDFOperator.of('Do', [N(name)]), PDFOperator.of('Q')];
        page.pushOperators(...at([200, 0, 0, 100, 250, 560], 'Im9'), ...at([40, 0, 0, 40, 450, 100], 'Im8'));
      },
      check: (out) => {
        const images = out.getPage(0).node.Resources().lookup(N('XObject')).values().map((v) => out.context.lookup(v));
        const keys = images.map((im) => im.dict.keys().map((k) => k.decodeText()).sort().join(' ')).sort();
        assert.deepEqual(keys, [
          'BitsPerComponent ColorSpace Filter Height Length SMask Subtype Type Width',
          'BitsPerComponent ColorSpace Height Length Mask Subtype Type Width',
        ]);
      },
    },
    {
      name: "a kept form's and graphics state's private data",
      secrets: ['FORMPIECESECRET', 'FORMMETASECRET', 'GSSECRET'],
      add: (doc, page, ctx) => {
        const form = ctx.register(ctx.stream('0 0 1 rg 0 0 50 50 re f', { Type: 'XObject', Subtype: 'Form', BBox: [0, 0, 50, 50], PieceInfo: { Q: { Private: PDFString.of('FORMPIECESECRET') } }, Metadata: metadata(ctx, 'FORMMETASECRET') }));
        page.node.Resources().set(N('XObject'), ctx.obj({ Fx9: form }));
        page.node.Resources().set(N('ExtGState'), ctx.obj({ Gs9: { ca: 1, ZzNote: PDFString.of('GSSECRET') } }));
        page.pushOperators(PDFOperator.of('q'), PDFOperator.of('gs', [N('Gs9')]), PDFOperator.of('cm', [1, 0, 0, 1, 400, 100].map((v) => PDFLib.PDFNumber.of(v))), PDFOperator.of('Do', [N('Fx9')]), PDFOperator.of('Q'));
      },
    },
    {
      name: 'the alternate text of a figure whose only content was under the box',
      secrets: ['FIGURESECRET'],
      add: (doc, page, ctx) => {
        page.pushOperators(PDFOperator.of('BDC', [N('Figure'), ctx.obj({ MCID: 0 })]), PDFOperator.of('re', [80, 600, 60, 20].map((v) => PDFLib.PDFNumber.of(v))), PDFOperator.of('f'), PDFOperator.of('EMC'));
        const rootRef = ctx.nextRef();
        const figure = ctx.register(ctx.obj({ Type: 'StructElem', S: 'Figure', P: rootRef, Pg: page.ref, K: 0, Alt: PDFString.of('FIGURESECRET') }));
        ctx.assign(rootRef, ctx.obj({ Type: 'StructTreeRoot', K: [figure], ParentTree: { Nums: [0, [figure]] } }));
        doc.catalog.set(N('StructTreeRoot'), rootRef);
        page.node.set(N('StructParents'), PDFLib.PDFNumber.of(0));
      },
      check: (out) => assert.equal(out.catalog.lookup(N('StructTreeRoot')).lookup(N('K')).size(), 0),
    },
    {
      name: "the actual text a boxed sequence's property list holds; a kept sequence keeps its own",
      secrets: ['Sapphire', 'PROPSECRET'],
      add: async (doc, page, ctx) => {
        const font = await doc.embedFont(StandardFonts.Helvetica);
        page.node.Resources().set(N('Properties'), ctx.obj({ Mc0: { ActualText: PDFString.of('PROPSECRET'), Lang: PDFString.of('en') }, Mc1: { ActualText: PDFString.of('KEPTACTUAL') } }));
        page.pushOperators(PDFOperator.of('BDC', [N('Span'), N('Mc1')]));
        page.drawText(KEPT_LINE, { ...opts, y: 700, font });
        page.pushOperators(PDFOperator.of('EMC'), PDFOperator.of('BDC', [N('Span'), N('Mc0')]));
        page.drawText('Sapphire', { ...opts, y: 600, font });
        page.pushOperators(PDFOperator.of('EMC'));
        return { drewText: true };
      },
      check: (out, text) => {
        assert.equal(holdsText(text, 'KEPTACTUAL'), true, 'the kept sequence keeps its actual text');
        assert.match(text, /\/Lang \(en\)/, 'the boxed sequence keeps its language');
      },
    },
    {
      name: 'the Differences of a font that is not embedded',
      secrets: ['Quartz'],
      add: (doc, page, ctx) => {
        // Codes in order of first use, the boxed word first: [1 /Q /u /a /r /t /z ...].
        const letters = [...new Set('Quartz' + KEPT_LINE)];
        const font = ctx.register(ctx.obj({ Type: 'Font', Subtype: 'Type1', BaseFont: 'Helvetica', Encoding: { Type: 'Encoding', Differences: [1, ...letters.map((ch) => (ch === ' ' ? 'space' : ch))] } }));
        const code = (s) => [...s].map((ch) => String.fromCharCode(letters.indexOf(ch) + 1)).join('');
        showLines(page, ctx, font, [[code(KEPT_LINE), 700], [code('Quartz'), 600]]);
        return { drewText: true };
      },
      check: (out) => {
        const diffs = out.context.lookup(out.getPage(0).node.Resources().lookup(N('Font')).get(N('F9'))).lookup(N('Encoding')).lookup(N('Differences'));
        const names = diffs.asArray().filter((v) => v instanceof PDFName).map((v) => v.decodeText());
        assert.deepEqual(names.sort(), [...new Set(KEPT_LINE)].map((ch) => (ch === ' ' ? 'space' : ch)).sort());
      },
    },
    {
      name: 'the outlines of letters only the boxed word used, in a TrueType subset (CID)',
      skip: !hasFont,
      secrets: ['Quartz'],
      add: async (doc) => ({ font: await doc.embedFont(readFileSync(fontFile), { subset: true }) }),
      before: (bytes) => ({ outlines: outlined(fontPrograms(bytes)[0]).n }),
      check: (out, text, bytes, report, was) => {
        const after = outlined(fontPrograms(bytes)[0]).n;
        // Q, u, a, r, z went; t stays for "Kept line".
        assert.equal(was.outlines - after, 5, `${was.outlines} glyphs had outlines, ${after} have now`);
      },
    },
    {
      name: 'the outlines of letters only the boxed word used, in a simple TrueType font',
      skip: !hasFont,
      secrets: ['Quartz'],
      add: (doc, page, ctx) => {
        showLines(page, ctx, simpleTrueType(doc, ctx), [[KEPT_LINE, 700], ['Quartz', 600]]);
        return { drewText: true };
      },
      check: (out, text, bytes) => {
        const [program] = fontPrograms(bytes);
        const { has } = outlined(program);
        for (const ch of 'Quarz') assert.equal(has(ch), false, `${ch} has no outline`);
        for (const ch of 'Keptlin') assert.equal(has(ch), true, `${ch} keeps its outline`);
      },
    },
    {
      name: "the export text of a radio button under the box, and a choice field's boxed option",
      secrets: ['SECRETCHOICE', 'Secretfruit'],
      add: (doc, page) => {
        const form = doc.getForm();
        const radio = form.createRadioGroup('pick');
        radio.addOptionToPage('SECRETCHOICE', page, { x: 100, y: 595, width: 15, height: 15 });
        radio.addOptionToPage('KeptChoice', page, { x: 400, y: 700, width: 15, height: 15 });
        radio.select('SECRETCHOICE');
        const list = form.createDropdown('fruit');
        list.addOptions(['Apple', 'Secretfruit']);
        list.select('Secretfruit');
        list.addToPage(page, { x: 200, y: 595, width: 100, height: 20 });
        list.addToPage(page, { x: 400, y: 400, width: 100, height: 20 });
      },
      check: (out) => {
        const form = out.getForm();
        const radio = form.getRadioGroup('pick');
        assert.deepEqual(radio.getOptions(), ['KeptChoice']);
        // The kept button still selects its own option.
        radio.select('KeptChoice');
        assert.equal(radio.getSelected(), 'KeptChoice');
        assert.equal(radio.acroField.getWidgets()[0].getOnValue().decodeText(), '0');
        assert.deepEqual(form.getDropdown('fruit').getOptions(), ['Apple']);
      },
    },
  ];

  for (const c of cases) {
    test(c.name, { skip: c.skip && 'no DejaVu font' }, async () => {
      const source = await (await boxedDoc(c.secrets[0], c.add)).save();
      const was = c.before?.(source);
      const doc = await PDFDocument.load(source);
      const removal = await removeUnderBoxes(doc, PDFLib, 0, [BOX]);
      assert.equal(removal.fallback, undefined, removal.fallback);
      const report = redactDocument(doc, PDFLib, [], { boxes: new Map([[0, [BOX]]]), marks: new Set(removal.marks), codes: removal.codes });
      const bytes = await doc.save();
      assertSoundPdf(bytes);
      const text = qdfText(bytes);
      for (const secret of c.secrets) {
        assert.equal(pdftotext(bytes, 1).includes(secret), false, `${secret} in the text`);
        assert.equal(holdsText(text, secret), false, `${secret} in the file`);
        for (const f of mutoolExtract(bytes)) assert.equal(f.data.toString('latin1').includes(secret), false, `${secret} in ${f.name}`);
      }
      assert.equal(report.programs, 0, 'no font program still draws the boxed letters');
      // The neighbour stays where it was.
      const [kept] = wordBoxes(source, 1).filter((w) => w.text === 'Kept');
      const same = wordBoxes(bytes, 1).find((w) => w.text === 'Kept');
      assert.ok(kept && same, 'the kept line is there');
      for (const k of ['xMin', 'yMin', 'xMax', 'yMax']) assert.ok(Math.abs(kept[k] - same[k]) <= 0.5, `${k}: ${kept[k]} -> ${same[k]}`);
      const grown = { x: BOX[0] - 1.5, y: BOX[1] - 1.5, w: BOX[2] - BOX[0] + 3, h: BOX[3] - BOX[1] + 3 };
      const a = renderGray(source, 1, 36);
      const b = renderGray(bytes, 1, 36);
      assert.ok(pixelsChangedOutside(a, b, [grown], { dpi: 36 }) < a.width * a.height * 0.01, 'the page looks the same outside the box');
      await c.check?.(await PDFDocument.load(bytes), text, bytes, report, was);
    });
  }
});

describe('the check of the result', () => {
  // A one-page document with `place` holding the word somewhere of its own.
  async function holding(place) {
    const doc = await textDoc(['Kept line']);
    place(doc, doc.context, doc.catalog);
    return reload(doc);
  }
  const N2 = (list) => list.map((n) => N(n));
  const cases = [
    ['a literal string', (doc, ctx, cat) => cat.set(N('ZzNote'), PDFString.of('about Quartz')), 'Quartz'],
    ['a hexadecimal string', (doc, ctx, cat) => cat.set(N('Names'), ctx.obj({ Dests: { Names: [PDFLib.PDFHexString.of(Buffer.from('Quartz').toString('hex')), [doc.getPage(0).ref, 'Fit']] } })), 'Quartz'],
    ['a UTF-16 string', (doc, ctx, cat) => cat.set(N('ZzLayer'), ctx.obj({ Type: 'OCG', Name: PDFLib.PDFHexString.fromText('Quartz layer') })), 'Quartz'],
    ['a name', (doc, ctx, cat) => cat.set(N('ZzCode'), N('Quartz')), 'Quartz'],
    ['an array of glyph names', (doc, ctx, cat) => cat.set(N('ZzDiffs'), ctx.obj([1, ...N2(['Q', 'u', 'a', 'r', 't', 'z', 'space', 'K'])])), 'Quartz'],
    ['glyph names each with its code', (doc, ctx, cat) => cat.set(N('ZzDiffs'), ctx.obj([7, N('Q'), 8, N('u'), 9, ...N2(['a', 'r']), 11, ...N2(['t', 'z'])])), 'Quartz'],
    ['a CharSet', (doc, ctx, cat) => cat.set(N('ZzSet'), ctx.obj({ CharSet: PDFString.of('/Q/u/a/r/t/z') })), 'Quartz'],
    ['UTF-16 bytes in a stream', (doc, ctx, cat) => cat.set(N('ZzData'), ctx.register(ctx.flateStream(Buffer.from('\u0000Q\u0000u\u0000a\u0000r\u0000t\u0000z', 'latin1')))), 'Quartz'],
    ["glyph names in code ranges that only together spell it", (doc, ctx, cat) => cat.set(N('ZzDiffs'), ctx.obj([65, ...N2(['Q', 'u']), 70, ...N2(['a', 'r', 't', 'z'])])), null],
    ["the format's own names", (doc, ctx, cat) => cat.set(N('ZzElem'), ctx.obj({ Type: 'StructElem', S: 'Figure' })), null, ['Figure', 'Page']],
    ["the document's info", (doc) => doc.setSubject('Quartz'), null],
    ["a font's family", (doc, ctx, cat) => cat.set(N('ZzFont'), ctx.obj({ Type: 'FontDescriptor', FontFamily: PDFString.of('Quartz') })), null],
    ["a font program's own name in UTF-16", (doc, ctx, cat) => cat.set(N('ZzProgram'), ctx.register(ctx.flateStream(Buffer.from('\u0000Q\u0000u\u0000a\u0000r\u0000t\u0000z', 'latin1'), { Length1: 12 }))), null],
  ];
  test("what the file's annotations, their fields and its structure elements still say counts as kept", async () => {
    const doc = await holding((d, ctx, cat) => {
      const elem = ctx.obj({ Type: 'StructElem', S: 'Figure', Alt: PDFString.of('Company logo') });
      cat.set(N('StructTreeRoot'), ctx.obj({ Type: 'StructTreeRoot', K: [ctx.obj({ Type: 'StructElem', S: 'Sect', K: [elem] })] }));
      const field = ctx.register(ctx.obj({ FT: 'Tx', T: PDFString.of('Account holder'), V: PDFString.of('Ada') }));
      const note = ctx.register(ctx.obj({ Type: 'Annot', Subtype: 'Link', Rect: [0, 0, 10, 10], A: { S: 'URI', URI: PDFString.of('https://example.com/statement') } }));
      const widget = ctx.register(ctx.obj({ Type: 'Annot', Subtype: 'Widget', Rect: [0, 20, 10, 30], Parent: field }));
      d.getPage(0).node.set(N('Annots'), ctx.obj([note, widget]));
    });
    const kept = keptTexts(doc, PDFLib);
    for (const t of ['Company logo', 'Account holder', 'Ada', 'https://example.com/statement']) assert.ok(kept.includes(t), t);
  });

  test('finds a boxed word in every string, name and stream of the output, and not in what the format names', async () => {
    for (const [name, place, want, words = ['Quartz']] of cases) {
      const doc = await holding(place);
      assert.equal(wordInStreams(doc, PDFLib, words) ?? wordInObjects(doc, PDFLib, words), want, name);
    }
  });
});

describe('what crosses a box', () => {
  // The subpaths of a content text's m/l/h path operators, as point lists.
  const subpathsOf = (text) => {
    const out = [];
    for (const m of text.matchAll(/(-?[\d.]+) (-?[\d.]+) ([ml])\b/g)) {
      if (m[3] === 'm') out.push([]);
      out[out.length - 1].push(Number(m[1]), Number(m[2]));
    }
    return out;
  };
  const strictlyIn = (x, y, [x0, y0, x1, y1]) => x > x0 + 1e-6 && x < x1 - 1e-6 && y > y0 + 1e-6 && y < y1 - 1e-6;
  const area = (pts) => {
    let a = 0;
    for (let i = 0; i < pts.length; i += 2) {
      const j = (i + 2) % pts.length;
      a += pts[i] * pts[j + 1] - pts[j] * pts[i + 1];
    }
    return Math.abs(a / 2);
  };
  const cut = (text, boxes) => {
    const r = planRemoval(text, { codecs: new Map(), boxes });
    if (r.fallback) return r;
    return { ...r, out: r.splices.length === 1 ? r.splices[0].text : null };
  };

  test('a filled polygon loses exactly the box: no point inside it, its area less the overlap', () => {
    const cases = [
      // content, box, area kept
      ['0 0 600 10 re f', [100, -5, 200, 5], 6000 - 500],
      ['100 100 m 300 100 l 200 300 l h f', [150, 50, 250, 150], 20000 - 5000],
      ['2 0 0 2 0 0 cm 0 0 300 5 re f', [100, -5, 200, 5], (6000 - 500) / 4],
      ['0 0 100 100 re 20 20 60 60 re f*', [40, -10, 60, 110], (10000 - 3600) - (2000 - 1200)],
    ];
    for (const [text, box, kept] of cases) {
      const { out } = cut(text, [box]);
      const scale = text.includes(' cm ') ? 2 : 1;
      const pieces = subpathsOf(out);
      for (const p of pieces) for (let i = 0; i < p.length; i += 2) assert.ok(!strictlyIn(p[i] * scale, p[i + 1] * scale, box), `${text}: ${p[i]}, ${p[i + 1]}`);
      // Even-odd pieces of the ring: the outer pieces less the inner ones.
      const sum = pieces.reduce((s, p) => s + area(p), 0);
      const inner = text.includes('f*') ? 2 * pieces.filter((p) => p.every((v) => v >= 20 && v <= 80)).reduce((s, p) => s + area(p), 0) : 0;
      assert.ok(Math.abs(sum - inner - kept) < 1e-6, `${text}: area ${sum - inner}, not ${kept}`);
      assert.match(out, text.includes('f*') ? / f\*$/ : / f$/);
    }
  });

  test('a stroke is cut where its ink would enter the box; dashes keep their phase', () => {
    const box = [100, 90, 200, 110];
    const cases = [
      // content, nearest kept x on either side of the box (line width, caps and joins)
      ['2 w 50 100 m 300 100 l S', 99, 201],
      ['4 w 2 J 50 100 m 300 100 l S', 100 - 2 * Math.SQRT2, 200 + 2 * Math.SQRT2],
      ['0 w 50 100 m 300 100 l S', 99.5, 200.5],
    ];
    for (const [text, left, right] of cases) {
      const [a, b] = subpathsOf(cut(text, [box]).out);
      assert.ok(Math.abs(a[2] - left) < 1e-3 && Math.abs(b[0] - right) < 1e-3, `${text}: ${a} / ${b}`);
    }
    const dashed = cut('2 w [4 2] 1 d 50 100 m 300 100 l S', [box]).out;
    assert.deepEqual([...dashed.matchAll(/\[4 2\] ([\d.]+) d/g)].map((m) => Number(m[1])), [1, 1 + 151, 1]);
    // A closed triangle cut at one corner stays one open line round the others.
    const { out } = cut('50 100 m 300 100 l 300 300 l h S', [[250, 50, 350, 150]]);
    assert.equal(subpathsOf(out).length, 1);
    assert.doesNotMatch(out, / h /);
  });

  test('curves, clips and paths elsewhere', () => {
    const box = [[100, 90, 200, 110]];
    const ring = '50 100 m 100 200 200 200 300 100 c S';
    assert.equal(cut(ring, box).fallback, 'drawing');
    assert.equal(cut('q 120 95 m 150 120 170 120 180 95 c f Q', box).fallback, 'drawing', 'a curve crossing the edge');
    assert.deepEqual(cut('q 120 95 m 130 105 140 105 150 95 c f Q', box).out, '', 'a curve wholly inside goes');
    assert.deepEqual(cut('0 0 600 600 re W n', box).splices, [], 'a clip that paints nothing stays');
    const clipFill = cut('0 0 600 600 re W f', box).out;
    assert.match(clipFill, / f 0 0 600 600 re W n$/, 'the clip stays after its cut fill');
    assert.deepEqual(cut('0 500 600 10 re f', box).splices, []);
  });

  test('a soft mask group in force where something meets a box makes the page a picture', () => {
    const smask = { smask: { matrix: [1, 0, 0, 1, 0, 0], bbox: [0, 0, 612, 792] } };
    const cases = [
      ['/M gs 100 100 50 50 re f', smask, 'softMask'],
      ['/M gs 300 300 50 50 re f', smask, undefined],
      ['q /M gs Q 100 100 50 50 re f', smask, undefined],
      ['/M gs /N gs 100 100 50 50 re f', { smask: 'none' }, undefined],
    ];
    for (const [text, state, want] of cases) {
      const r = planRemoval(text, { codecs: new Map(), boxes: [[90, 90, 200, 200]], extGState: (n) => (n === 'M' ? smask : state) });
      assert.equal(r.fallback ?? undefined, want, text);
    }
  });
});

describe('what meets a box', () => {
  test('a font is as tall as its descriptor says, else as its standard font, else unknown', async () => {
    const doc = await PDFDocument.create();
    const ctx = doc.context;
    const cases = [
      [ctx.obj({ Type: 'Font', Subtype: 'Type1', BaseFont: 'Helvetica' }), { ascent: 0.718, descent: 0.207 }],
      [ctx.obj({ Type: 'Font', Subtype: 'TrueType', BaseFont: 'ABCDEF+Arial-BoldMT' }), { ascent: 0.718, descent: 0.207 }],
      [ctx.obj({ Type: 'Font', Subtype: 'TrueType', BaseFont: 'Odd', FontDescriptor: { Ascent: 900, Descent: -300 } }), { ascent: 0.9, descent: 0.3 }],
      [ctx.obj({ Type: 'Font', Subtype: 'Type0', BaseFont: 'Odd', DescendantFonts: [{ FontDescriptor: { Ascent: 750, Descent: -250 } }] }), { ascent: 0.75, descent: 0.25 }],
      [ctx.obj({ Type: 'Font', Subtype: 'TrueType', BaseFont: 'Odd', FontDescriptor: { Ascent: 0, Descent: 0 } }), null],
    ];
    for (const [dict, want] of cases) assert.deepEqual(fontExtent(dict, ctx, PDFLib), want);
  });

  test('a picture loses the cells under the box as the box lies on it, after cells coarser than a point are split', () => {
    const turn = (deg, size) => {
      const [c, s] = [Math.cos((deg * Math.PI) / 180), Math.sin((deg * Math.PI) / 180)];
      return [size * c, size * s, -size * s, size * c, 0, 0];
    };
    const cells = (rects) => rects.reduce((n, [i0, j0, i1, j1]) => n + (i1 - i0) * (j1 - j0), 0);
    // Straight: exactly the 10 x 10 cells under a 10 pt box.
    assert.equal(cells(pixelRects([100, 0, 0, 100, 0, 0], 100, 100, [[20, 20, 30, 30]])), 100);
    // Turned by 45 degrees: the box's own cells and its edges', far fewer than its bounding square's.
    const turned = cells(pixelRects(turn(45, 100), 100, 100, [[0, 30, 10, 40]]));
    assert.ok(turned > 100 && turned < 140, `${turned}`);
    const cases = [
      [[612, 0, 0, 792, 0, 0], 8, 8, [77, 99]],
      [[100, 0, 0, 100, 0, 0], 200, 200, [1, 1]],
      [[0, 300, -300, 0, 0, 0], 100, 100, [3, 3]],
      [turn(20, 300), 100, 100, [6, 6]],
    ];
    for (const [m, w, h, want] of cases) assert.deepEqual(refinement(m, w, h), want, JSON.stringify(m));
  });
});

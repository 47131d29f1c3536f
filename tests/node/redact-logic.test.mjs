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
import { assertSoundPdf, holdsText, pdfjsOpen, pdftotext, qdfText, renderGray } from './lib/verify-pdf.mjs';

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
    assert.equal(report.programs, 1, 'the font program is named as still drawing them');
    const bytes = await loaded.save();
    assertSoundPdf(bytes);
    assert.equal(pdftotext(bytes, 1).trim(), '');
    assert.equal(pdftotext(bytes, 2).trim(), 'Kept words only');
    const maps = [...qdfText(bytes).matchAll(/beginbfchar([\s\S]*?)endbfchar/g)].map((m) => m[1]).join('');
    const letters = [...maps.matchAll(/<[0-9A-F]+> <([0-9A-F]{4})>/g)].map((m) => String.fromCharCode(parseInt(m[1], 16))).join('');
    assert.ok(letters.length > 0);
    for (const ch of 'QZJXVSCRTH_') assert.equal(letters.includes(ch), false, ch);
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

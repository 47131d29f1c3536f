// The bytes the editor's page picture is drawn from: the page as the save would
// write it, its changed runs through the rewriter, text in Helvetica where a
// run's font lacks characters, and its added boxes. The page is written on a
// fork of the working document and the objects that changed are appended to the
// loaded file as an update, so only that page is written again and everything
// else the file holds stays byte for byte. No DOM here: Node's tests reach it.

import { saveEditedDocument, writePageEdits } from './save.js';
import { cutFormLoops } from '../pdf/forms.js';
import { joinBytes } from '../pdf/tokenizer.js';

const latin1 = (bytes) => new TextDecoder('latin1').decode(bytes);
const ascii = (text) => new TextEncoder().encode(text);

// Where the newest cross-reference section starts and the first free object
// number: the containers of compressed objects are numbered too, though
// pdf-lib drops them, so the trailers' Size counts as well.
function updateBase(bytes, doc) {
  const tail = latin1(bytes.subarray(Math.max(0, bytes.length - 2048)));
  const m = [...tail.matchAll(/startxref\s+(\d+)/g)].at(-1);
  if (!m || Number(m[1]) >= bytes.length || !doc.context.trailerInfo.Root) return null;
  const section = latin1(bytes.subarray(Number(m[1]), Number(m[1]) + 4096));
  const sizes = [...`${tail}\n${section}`.matchAll(/\/Size\s+(\d+)/g)].map((x) => Number(x[1]));
  return { prev: Number(m[1]), first: Math.max(doc.context.largestObjectNumber + 1, ...sizes) };
}

// A document over a copy of the working one's object table, with the page's
// own dictionaries cloned: what the page writer changes or adds lands here
// alone, and the working document stays as it was.
function forkDocument(doc, index, first, lib) {
  const src = doc.context;
  const context = lib.PDFContext.create();
  context.header = src.header;
  context.trailerInfo = { ...src.trailerInfo };
  context.indirectObjects = new Map(src.indirectObjects);
  context.largestObjectNumber = first - 1;
  const page = doc.getPage(index);
  const leaf = page.node.clone(context);
  context.assign(page.ref, leaf);
  context.largestObjectNumber = first - 1;
  const { PDFName, PDFDict } = lib;
  const resources = context.lookupMaybe(leaf.getInheritableAttribute(PDFName.of('Resources')), PDFDict);
  const ownResources = resources ? resources.clone(context) : context.obj({});
  for (const kind of ['Font', 'XObject', 'ExtGState']) {
    const sub = ownResources.lookupMaybe(PDFName.of(kind), PDFDict);
    if (sub) ownResources.set(PDFName.of(kind), sub.clone(context));
  }
  leaf.set(PDFName.of('Resources'), ownResources);
  const fork = new lib.PDFDocument(context, true, false);
  // The page tree's nodes belong to the working document and would lead back
  // to its own page: the fork offers the clone, and no other page.
  const forkPage = lib.PDFPage.of(leaf, page.ref, fork);
  fork.getPage = (i) => {
    if (i !== index) throw new RangeError(`Page ${i + 1} is not in this picture.`);
    return forkPage;
  };
  return { fork, pageRef: page.ref };
}

function serialize(ref, object) {
  const head = ascii(`${ref.objectNumber} ${ref.generationNumber} obj\n`);
  const body = new Uint8Array(object.sizeInBytes());
  object.copyBytesInto(body, 0);
  const foot = ascii('\nendobj\n');
  const out = new Uint8Array(head.length + body.length + foot.length);
  out.set(head, 0);
  out.set(body, head.length);
  out.set(foot, head.length + body.length);
  return out;
}

/**
 * The loaded file with the objects `objects` ([ref, pdf-lib object] pairs)
 * appended as an incremental update after the section at `prev`.
 */
export function appendObjects(bytes, objects, root, prev) {
  const parts = [ascii('\n')];
  let offset = bytes.length + 1;
  const rows = [];
  for (const [ref, object] of objects) {
    const chunk = serialize(ref, object);
    rows.push({ ref, at: offset });
    parts.push(chunk);
    offset += chunk.length;
  }
  const size = Math.max(...objects.map(([ref]) => ref.objectNumber)) + 1;
  const row = (r) =>
    `${r.ref.objectNumber} 1\n${String(r.at).padStart(10, '0')} ${String(r.ref.generationNumber).padStart(5, '0')} n \n`;
  parts.push(
    ascii(`xref\n${rows.map(row).join('')}trailer\n<< /Size ${size} /Root ${root} /Prev ${prev} >>\nstartxref\n${offset}\n%%EOF\n`),
  );
  return joinBytes([bytes, ...parts]);
}

/**
 * The page `index` of the loaded `bytes` (parsed as the working document
 * `doc`) written with `state` ({edits: run id -> RunEdit, added: TextBox[]}),
 * as the save writes it; a run whose new text no standard font can write is
 * left out of the picture. `reading` is the page's {runs, stream}, read before
 * from the same bytes. Returns {bytes, written} (`written` as the page writer
 * gives it), or null when no update can follow the file's end.
 */
export async function appendedPicture(bytes, doc, index, state, { lib = globalThis.PDFLib, reading, leaveOut = [], loops = [] } = {}) {
  const base = updateBase(bytes, doc);
  if (!base) return null;
  const { fork, pageRef } = forkDocument(doc, index, base.first, lib);
  if (leaveOut.length) dropContents(fork.getPage(index).node, fork.context, leaveOut, lib);
  // A form drawing itself, however far round, would be drawn without end.
  const cut = loops.length ? cutFormLoops(fork.context, loops, lib) : [];
  const page = await writePageEdits(fork, index, state, { lib, reading, removeLeftOut: true });
  // Fonts are written into the table when the document is flushed.
  await fork.flush();
  const objects = [[pageRef, fork.context.lookup(pageRef)]];
  for (const ref of cut) if (ref !== pageRef) objects.push([ref, fork.context.lookup(ref)]);
  for (const [ref, object] of fork.context.indirectObjects) {
    if (ref.objectNumber >= base.first) objects.push([ref, object]);
  }
  objects.sort((a, b) => a[0].objectNumber - b[0].objectNumber);
  const root = doc.context.trailerInfo.Root.toString();
  return { bytes: appendObjects(bytes, objects, root, base.prev), written: page.written };
}

// The page's content without the streams `leaveOut` (stream objects).
function dropContents(leaf, context, leaveOut, lib) {
  const key = lib.PDFName.of('Contents');
  const raw = leaf.get(key);
  const value = raw instanceof lib.PDFRef ? context.lookup(raw) : raw;
  const items = value instanceof lib.PDFArray ? value.asArray() : [raw];
  const kept = items.filter((item) => !leaveOut.includes(item instanceof lib.PDFRef ? context.lookup(item) : item));
  leaf.set(key, context.obj(kept));
}

/**
 * The picture bytes of page `index`: appended to the loaded file where its end
 * allows, else the whole document written by the save itself. `leaveOut`:
 * content streams of the page the picture goes without; `loops`: the form
 * loops to cut (pageForms).
 */
export async function pictureBytes(bytes, doc, index, state, { lib = globalThis.PDFLib, reading, leaveOut = [], loops = [] } = {}) {
  let out = null;
  try {
    out = await appendedPicture(bytes, doc, index, state, { lib, reading, leaveOut, loops });
  } catch {
    out = null;
  }
  if (out) return out;
  // The whole file written again would keep what must stay out.
  if (leaveOut.length || loops.length) throw new Error('its content could not be left out of the picture');
  let written = { runs: new Set(), boxes: new Set() };
  const saved = await saveEditedDocument(bytes, new Map([[index, state]]), {
    lib,
    removeLeftOut: true,
    saveOptions: { objectsPerTick: 2000 },
    onPage: (p) => {
      written = p.written;
    },
  });
  return { bytes: saved.bytes, written };
}

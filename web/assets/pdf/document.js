// Documents through pdf-lib: loading with the repairs a real file needs,
// saving, the check that saved bytes open again, and copying pages between
// documents. The tools reach it through the kit, which re-exports it.

import {
  DAMAGED_SENTENCE,
  PAGE_TREE_SENTENCE,
  UNREADABLE_RESULT_SENTENCE,
  downloadBlob,
  errorMessage,
  failureText,
  openPdfJsDocument,
  pdfWorker,
  readFileBytes,
} from '../kit.js';
import { pacer, timeSlice } from '../pacing.js';

// pdf-lib yields to the event loop every 50 objects by default, and a
// browser clamps those nested timers to 4 ms: on a 2,000-page document that
// waiting is most of the save. Larger steps keep the page responsive enough.
export const SAVE_OPTIONS = { objectsPerTick: 2000 };

// Every object of the document's body and each value inside it, without
// recursion (a file may nest arrays thousands deep): `visit(value, replace)`
// sees each reference; `replace(next)` puts another value in its place.
async function eachReference(context, visit) {
  const { PDFDict, PDFArray, PDFStream, PDFRef } = globalThis.PDFLib;
  const pause = pacer();
  const stack = [];
  for (const object of context.indirectObjects.values()) stack.push(object);
  while (stack.length) {
    await pause();
    let value = stack.pop();
    if (value instanceof PDFStream) value = value.dict;
    if (value instanceof PDFDict) {
      for (const [key, v] of value.dict) {
        if (v instanceof PDFRef) visit(v, (next) => value.dict.set(key, next));
        else if (v instanceof PDFDict || v instanceof PDFArray) stack.push(v);
      }
    } else if (value instanceof PDFArray) {
      const items = value.array;
      for (let i = 0; i < items.length; i++) {
        const v = items[i];
        if (v instanceof PDFRef) visit(v, (next) => { items[i] = next; });
        else if (v instanceof PDFDict || v instanceof PDFArray) stack.push(v);
      }
    }
  }
}

// Object streams and cross-reference tables hold one entry per object
// number: pdf-lib keeps every generation it finds in the file (an
// incremental update that frees and reuses a number leaves both) and writes
// each with its own entry, which no reader can follow. The newest generation
// of each number stays, under a new number of generation 0; references to
// it follow. Nothing happens to a document whose objects are all of
// generation 0.
async function renumberGenerations(doc) {
  const { context } = doc;
  const newest = new Map();
  let any = false;
  for (const ref of context.indirectObjects.keys()) {
    if (ref.generationNumber !== 0) any = true;
    const seen = newest.get(ref.objectNumber);
    if (!seen || ref.generationNumber > seen.generationNumber) newest.set(ref.objectNumber, ref);
  }
  if (!any) return;
  const moved = new Map();
  for (const ref of [...context.indirectObjects.keys()]) {
    if (newest.get(ref.objectNumber) !== ref) {
      // An older generation, freed by a later update.
      context.delete(ref);
    } else if (ref.generationNumber !== 0) {
      const object = context.lookup(ref);
      context.delete(ref);
      const next = context.nextRef();
      context.assign(next, object);
      moved.set(ref, next);
    }
  }
  await eachReference(context, (ref, replace) => {
    const next = moved.get(ref);
    if (next) replace(next);
  });
  const trailer = context.trailerInfo;
  for (const key of ['Root', 'Info', 'Encrypt']) if (moved.has(trailer[key])) trailer[key] = moved.get(trailer[key]);
  // Pages already handed out carry their reference.
  for (const page of doc.pageCache?.value ?? []) if (moved.has(page.ref)) page.ref = moved.get(page.ref);
}

// A reference to an object the file does not hold reads as null, but pdf-lib
// numbers its new objects from the highest number it holds: such a reference
// would then point at a font or a content stream it never meant.
async function reserveReferencedNumbers(context) {
  let highest = context.largestObjectNumber;
  await eachReference(context, (ref) => {
    if (ref.objectNumber > highest) highest = ref.objectNumber;
  });
  context.largestObjectNumber = highest;
}

// The page attributes pdf-lib needs and readers supply: a media box (readers
// take Letter when there is none), and contents that are streams (a
// reference to a missing object or to something else is left out).
async function repairPages(doc) {
  const { PDFName, PDFArray, PDFStream, PDFRef, PDFNumber } = globalThis.PDFLib;
  const { context } = doc;
  const pause = pacer();
  const MEDIA_BOX = PDFName.of('MediaBox');
  const CONTENTS = PDFName.of('Contents');
  const isStream = (v) => context.lookup(v) instanceof PDFStream;
  for (const page of doc.getPages()) {
    await pause();
    const leaf = page.node;
    const box = context.lookup(leaf.getInheritableAttribute(MEDIA_BOX));
    const sound = box instanceof PDFArray && box.size() === 4 && box.asArray().every((v) => context.lookup(v) instanceof PDFNumber);
    if (!sound) leaf.set(MEDIA_BOX, context.obj([0, 0, 612, 792]));
    const raw = leaf.get(CONTENTS);
    if (raw === undefined) continue;
    const contents = context.lookup(raw);
    if (contents instanceof PDFArray) {
      const streams = contents.asArray().filter((v) => v instanceof PDFRef && isStream(v));
      if (streams.length !== contents.size()) leaf.set(CONTENTS, context.obj(streams));
    } else if (!(contents instanceof PDFStream)) {
      leaf.delete(CONTENTS);
    }
  }
}

// pdf-lib keeps an object it could not parse as raw bytes, and a page among
// them would silently drop out of every output. Such a page ends the load
// with the reason a second parse of it gives.
async function checkPageNodes(doc) {
  const { PDFArray, PDFDict, PDFInvalidObject, PDFName, PDFObjectParser } = globalThis.PDFLib;
  const { context } = doc;
  const KIDS = PDFName.of('Kids');
  const pause = pacer();
  const seen = new Set();
  const stack = [doc.catalog.get(PDFName.of('Pages'))];
  while (stack.length) {
    await pause();
    const node = context.lookup(stack.pop());
    if (node instanceof PDFInvalidObject) {
      try {
        PDFObjectParser.forBytes(node.data, context).parseObject();
      } catch (e) {
        throw new Error(failureText(e) === errorMessage(e) ? DAMAGED_SENTENCE : failureText(e));
      }
      throw new Error(DAMAGED_SENTENCE);
    }
    if (!(node instanceof PDFDict) || seen.has(node)) continue;
    seen.add(node);
    const kids = context.lookup(node.get(KIDS));
    // One by one: a node of a few hundred thousand kids is past the limit of a spread.
    if (kids instanceof PDFArray) for (const kid of kids.asArray()) stack.push(kid);
  }
}

// pdf-lib's parser waits for the next task every 100 objects by default: on
// a document of many thousand pages that waiting alone takes seconds.
export const LOAD_OPTIONS = { parseSpeed: 2000 };

// pdf-lib pauses its parser and its writers by counting objects, modulo the
// tick size: the writers step by 50 through object streams and may never
// meet it, and then hold the page for the whole save (11 s on 100,000
// pages); and every pause costs at least 4 ms. Each of them pauses after
// 50 ms of work instead.
let pacedLib = null;
function pacePdfLib(lib = globalThis.PDFLib) {
  if (!lib || pacedLib === lib) return;
  pacedLib = lib;
  const paced = (make) =>
    function (...args) {
      const job = make.apply(this, args);
      job.shouldWaitForTick = timeSlice();
      return job;
    };
  lib.PDFParser.forBytesWithOptions = paced(lib.PDFParser.forBytesWithOptions);
  lib.PDFWriter.forContext = paced(lib.PDFWriter.forContext);
  lib.PDFStreamWriter.forContext = paced(lib.PDFStreamWriter.forContext);
}

// A stream whose /Length is a reference is cut where pdf-lib's parser finds
// `endstream`, and the line end it drops there may be the data's own last
// byte. The parser notes where such a stream's data begins, and once the
// whole file is read (the length's object may come later) the data is taken
// again at its declared length.
const streamStarts = new WeakMap();
let markedLib = null;
function markStreamStarts(lib = globalThis.PDFLib) {
  if (!lib || markedLib === lib) return;
  markedLib = lib;
  const { PDFObjectParser, PDFRawStream, PDFName, PDFRef } = lib;
  const LENGTH = PDFName.of('Length');
  const proto = PDFObjectParser.prototype;
  const findEnd = proto.findEndOfStreamFallback;
  // Called with the parser at the first byte of the data.
  proto.findEndOfStreamFallback = function (...args) {
    this.fallbackStart = this.bytes.offset();
    return findEnd.apply(this, args);
  };
  const parseDictOrStream = proto.parseDictOrStream;
  proto.parseDictOrStream = function (...args) {
    this.fallbackStart = undefined;
    const object = parseDictOrStream.apply(this, args);
    if (this.fallbackStart !== undefined && object instanceof PDFRawStream && object.dict.get(LENGTH) instanceof PDFRef) {
      streamStarts.set(object, { source: this.bytes, start: this.fallbackStart });
    }
    return object;
  };
}

// The length each stream of a loaded document has in the file, where its
// /Length is borne out by an `endstream` there: what the saved-file check
// holds the output to.
const inputLengths = new WeakMap();

const isWhiteSpace = (b) => b === 0x20 || b === 0x0a || b === 0x0d || b === 0x09 || b === 0x0c || b === 0x00;
const ENDSTREAM = [...'endstream'].map((c) => c.charCodeAt(0));

// Whether `endstream` follows `at` after white space only.
function endstreamAt(source, at) {
  let i = at;
  while (i < source.length && isWhiteSpace(source.peekAt(i))) i++;
  return ENDSTREAM.every((b, k) => source.peekAt(i + k) === b);
}

async function takeDeclaredLengths(context, lib) {
  const { PDFRawStream, PDFName, PDFNumber } = lib;
  const LENGTH = PDFName.of('Length');
  const pause = pacer();
  for (const object of context.indirectObjects.values()) {
    await pause();
    if (!(object instanceof PDFRawStream)) continue;
    const declared = context.lookup(object.dict.get(LENGTH));
    const length = declared instanceof PDFNumber ? declared.asNumber() : NaN;
    const mark = streamStarts.get(object);
    if (mark) {
      streamStarts.delete(object);
      const { source, start } = mark;
      const end = start + length;
      if (Number.isInteger(length) && length >= 0 && end <= source.length && endstreamAt(source, end)) {
        if (object.contents.length !== length) object.contents = source.slice(start, end);
        inputLengths.set(object, length);
      }
    } else if (object.contents.length === length) {
      inputLengths.set(object, length);
    }
  }
}

// pdf-lib's own load, with every stream holding the bytes its /Length declares.
export async function loadWithExactStreams(bytes, options, lib = globalThis.PDFLib) {
  markStreamStarts(lib);
  const doc = await lib.PDFDocument.load(bytes, options);
  await takeDeclaredLengths(doc.context, lib);
  return doc;
}

// A chosen file (or bytes) as a pdf-lib document. pdf-lib ignores the offset of
// a view into a larger buffer, so it always gets a view of its own.
export async function loadPdfLibDocument(source) {
  const bytes = source instanceof Blob ? await readFileBytes(source) : source;
  const view = ArrayBuffer.isView(bytes)
    ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength).slice()
    : new Uint8Array(bytes);
  startCheckWorker();
  pacePdfLib();
  const doc = await loadWithExactStreams(view, LOAD_OPTIONS);
  await renumberGenerations(doc);
  await reserveReferencedNumbers(doc.context);
  await checkPageNodes(doc);
  // pdf-lib walks the page tree lazily; a loop or a node it cannot read would
  // otherwise surface deep inside a later copy or save.
  try {
    await repairPages(doc);
  } catch (e) {
    console.warn('page tree:', e);
    throw new Error(PAGE_TREE_SENTENCE);
  }
  return doc;
}

// The header of the indirect object written at `offset`: [number, generation].
const latin1 = new TextDecoder('latin1');
function objectHeaderAt(bytes, offset) {
  const m = /^(\d+)\s+(\d+)\s+obj\b/.exec(latin1.decode(bytes.subarray(offset, offset + 32)));
  return m ? [Number(m[1]), Number(m[2])] : null;
}

// The newest cross-reference section of saved bytes, read as a reader reads
// it (pdf-lib's own load reads the objects in file order and never needs
// the table): { entries: [{ number, generation, offset, inStream }], root }.
async function readCrossReference(bytes) {
  const { PDFContext, PDFObjectParser, PDFDict, PDFRawStream, PDFName } = globalThis.PDFLib;
  const tail = latin1.decode(bytes.subarray(Math.max(0, bytes.length - 1024)));
  const m = /startxref\s+(\d+)\s+%%EOF\s*$/.exec(tail);
  if (!m) throw new Error('no startxref');
  const at = Number(m[1]);
  const context = PDFContext.create();
  const parse = (from) => PDFObjectParser.forBytes(bytes.subarray(from), context).parseObject();
  const head = latin1.decode(bytes.subarray(at, at + 4));
  if (head === 'xref') {
    const text = latin1.decode(bytes.subarray(at));
    const trailerAt = text.indexOf('trailer');
    if (trailerAt < 0) throw new Error('no trailer');
    const entries = [];
    const lines = text.slice(4, trailerAt).trim().split(/\r\n|\r|\n/);
    for (let i = 0; i < lines.length; ) {
      const [first, count] = lines[i++].trim().split(/\s+/).map(Number);
      for (let k = 0; k < count; k++, i++) {
        const e = /^(\d{10}) (\d{5}) ([nf])/.exec(lines[i] ?? '');
        if (!e) throw new Error('bad cross-reference entry');
        if (e[3] === 'n') entries.push({ number: first + k, generation: Number(e[2]), offset: Number(e[1]), inStream: false });
      }
    }
    const trailer = parse(at + trailerAt + 7);
    if (!(trailer instanceof PDFDict)) throw new Error('no trailer dictionary');
    return { entries, root: trailer.get(PDFName.of('Root')) };
  }
  const header = /^(\d+\s+\d+\s+obj)/.exec(latin1.decode(bytes.subarray(at, at + 32)));
  if (!header) throw new Error('startxref points at no object');
  const stream = parse(at + header[1].length);
  if (!(stream instanceof PDFRawStream)) throw new Error('startxref points at no stream');
  return { entries: await streamEntries(stream), root: stream.dict.get(PDFName.of('Root')) };
}

// The entries of a cross-reference stream that are in use, read as pdf-lib's
// own parser reads them but paced: a table of 300,000 entries holds the page
// for a second when read in one go.
async function streamEntries(stream) {
  const { PDFArray, PDFName, PDFNumber, decodePDFRawStream } = globalThis.PDFLib;
  const { dict } = stream;
  const widths = dict.lookup(PDFName.of('W'), PDFArray).asArray().map((n) => n.asNumber());
  const index = dict.lookup(PDFName.of('Index'));
  const ranges = index instanceof PDFArray ? index.asArray().map((n) => n.asNumber()) : [0, dict.lookup(PDFName.of('Size'), PDFNumber).asNumber()];
  const data = decodePDFRawStream(stream).decode();
  const pause = pacer();
  let at = 0;
  const field = (width) => {
    let value = 0;
    for (let i = 0; i < width; i++) value = value * 256 + (data[at++] ?? 0);
    return value;
  };
  const entries = [];
  for (let r = 0; r + 1 < ranges.length; r += 2) {
    for (let k = 0; k < ranges[r + 1]; k++) {
      await pause();
      const type = widths[0] ? field(widths[0]) : 1;
      const offset = field(widths[1]);
      const generation = field(widths[2]);
      // In an object stream the third field is the place in it: the generation is 0.
      if (type === 1 || type === 2) entries.push({ number: ranges[r] + k, generation: type === 2 ? 0 : generation, offset, inStream: type === 2 });
    }
  }
  return entries;
}

// Every entry of the table leads to its own object: written where it says
// under its number and generation, or in an object stream the table names;
// no number twice; the root among them.
async function checkCrossReference(bytes, streams) {
  const { entries, root } = await readCrossReference(bytes);
  const numbers = new Map(entries.map((e) => [e.number, e]));
  if (numbers.size !== entries.length) throw new Error('an object number stands twice');
  const pause = pacer();
  for (const e of entries) {
    await pause();
    if (e.inStream) {
      const holder = numbers.get(e.offset);
      if (!holder || holder.inStream) throw new Error(`object ${e.number} is in no object stream`);
    } else {
      const found = objectHeaderAt(bytes, e.offset);
      if (!found || found[0] !== e.number || found[1] !== e.generation) throw new Error(`object ${e.number} is not where the table says`);
    }
  }
  const rootEntry = root && numbers.get(root.objectNumber);
  if (!rootEntry || rootEntry.generation !== root.generationNumber) throw new Error('the root is not in the table');
  await checkStreamLengths(bytes, numbers, streams);
}

// Each stream in `streams` ({ number, generation, length }) is written under
// its number with exactly `length` bytes of data.
async function checkStreamLengths(bytes, numbers, streams) {
  const { PDFContext, PDFObjectParser, PDFRawStream } = globalThis.PDFLib;
  const context = PDFContext.create();
  const pause = pacer();
  for (const { number, generation, length } of streams) {
    await pause();
    const e = numbers.get(number);
    if (!e || e.inStream || e.generation !== generation) throw new Error(`stream ${number} is not in the table`);
    const header = /^\d+\s+\d+\s+obj/.exec(latin1.decode(bytes.subarray(e.offset, e.offset + 32)));
    const object = PDFObjectParser.forBytes(bytes.subarray(e.offset + header[0].length), context).parseObject();
    if (!(object instanceof PDFRawStream)) throw new Error(`object ${number} is no longer a stream`);
    if (object.contents.length !== length) throw new Error(`stream ${number} holds ${object.contents.length} bytes of its ${length}`);
  }
}

// The streams of a document still as they were read, with the length each
// must keep: a loaded stream (or its copy) in the same place it was found.
function keptStreams(context) {
  const kept = [];
  for (const [ref, object] of context.indirectObjects) {
    const length = inputLengths.get(object);
    if (length !== undefined) kept.push({ number: ref.objectNumber, generation: ref.generationNumber, length });
  }
  return kept;
}

// The page's pdf.js worker, started when a document is first loaded, so a
// save never waits for it; the library is taken as it was then, so the check
// never goes through a stand-in put in its place later.
let checkLib = null;
function startCheckWorker() {
  if (!globalThis.window?.pdfjsLib) return null;
  checkLib ??= window.pdfjsLib;
  return pdfWorker();
}

// Whether saved bytes open again: their cross-reference table leads to every
// object (read with pdf-lib's parsers), the streams `streams` names kept
// their length, and pdf.js opens the first page. A failure is the sentence,
// and the caller offers nothing. `pdfjs: false` leaves pdf.js out, for many
// small documents made alike.
export async function checkSavedPdf(bytes, { pdfjs = true, streams = [] } = {}) {
  let pdf = null;
  try {
    await checkCrossReference(bytes, streams);
    if (pdfjs) {
      pdf = await openPdfJsDocument(bytes, { worker: startCheckWorker() }, checkLib);
      if (pdf.numPages > 0) await pdf.getPage(1);
    }
  } catch (e) {
    console.warn('saved PDF did not open again:', e);
    throw new Error(UNREADABLE_RESULT_SENTENCE);
  } finally {
    pdf?.destroy();
  }
}

// pdf-lib hangs every page from one node. A reader that opens the file
// (pdf.js looks up the last page) then fetches every page on the way, which
// on a long document costs more than the save; nodes of at most PAGE_FAN
// kids let it skip whole branches by their counts.
const PAGE_FAN = 64;
async function balancePageTree(doc) {
  const { PDFArray, PDFDict, PDFName, PDFNumber, PDFPageTree } = globalThis.PDFLib;
  const { context } = doc;
  const pause = pacer();
  const KIDS = PDFName.of('Kids');
  const PARENT = PDFName.of('Parent');
  const COUNT = PDFName.of('Count');
  const seen = new Set();
  const stack = [doc.catalog.get(PDFName.of('Pages'))];
  while (stack.length) {
    const ref = stack.pop();
    const node = context.lookup(ref);
    const kids = node instanceof PDFDict && !seen.has(node) ? context.lookup(node.get(KIDS)) : null;
    if (!(kids instanceof PDFArray)) continue;
    seen.add(node);
    let list = kids.asArray();
    for (const k of list) if (context.lookup(k) instanceof PDFPageTree) stack.push(k);
    if (list.length <= PAGE_FAN) continue;
    while (list.length > PAGE_FAN) {
      const groups = [];
      for (let i = 0; i < list.length; i += PAGE_FAN) {
        await pause();
        const group = PDFPageTree.withContext(context, ref);
        const groupRef = context.register(group);
        const part = list.slice(i, i + PAGE_FAN);
        let count = 0;
        for (const k of part) {
          const kid = context.lookup(k);
          kid.set(PARENT, groupRef);
          const n = kid instanceof PDFPageTree ? context.lookup(kid.get(COUNT)) : null;
          count += n instanceof PDFNumber ? n.asNumber() : 1;
        }
        group.set(KIDS, context.obj(part));
        group.set(COUNT, PDFNumber.of(count));
        groups.push(groupRef);
      }
      list = groups;
    }
    node.set(KIDS, context.obj(list));
  }
}

// pdf-lib deflates every content stream it made, and in the browser each
// call costs milliseconds whatever the size: minutes on 100,000 stamped
// pages, for streams of a few hundred bytes that deflate cannot shrink.
// Such streams are written as they are for the save; `restore()` puts
// pdf-lib's own objects back, so pages can still be drawn on afterwards.
const SMALL_STREAM = 1024;
async function storeSmallContentStreams(context) {
  const { PDFContentStream, PDFName, PDFRawStream } = globalThis.PDFLib;
  const FILTER = PDFName.of('Filter');
  const pause = pacer();
  const stored = [];
  for (const [ref, object] of context.indirectObjects) {
    await pause();
    if (!(object instanceof PDFContentStream) || object.encode !== true) continue;
    const contents = object.getUnencodedContents();
    if (contents.length > SMALL_STREAM) continue;
    const dict = object.dict.clone(context);
    dict.delete(FILTER);
    stored.push([ref, object]);
    context.assign(ref, PDFRawStream.of(dict, contents));
  }
  return () => {
    for (const [ref, object] of stored) context.assign(ref, object);
  };
}

// The document's bytes, once they have opened again (`check` as
// checkSavedPdf takes it; null leaves the check to a caller that may not
// hand the bytes over).
export async function savePdfBytes(doc, options = SAVE_OPTIONS, check = {}) {
  pacePdfLib();
  await renumberGenerations(doc);
  await balancePageTree(doc);
  const restore = await storeSmallContentStreams(doc.context);
  const streams = keptStreams(doc.context);
  let bytes;
  try {
    bytes = await doc.save(options);
  } finally {
    restore();
  }
  if (check) await checkSavedPdf(bytes, { streams, ...check });
  return bytes;
}

export async function savePdfAndDownload(pdfDoc, name, options = SAVE_OPTIONS) {
  const bytes = await savePdfBytes(pdfDoc, options);
  downloadBlob(new Blob([bytes], { type: 'application/pdf' }), name);
}

// Pages `indices` of `src` copied to the end of `out`, with `step(k, count)`
// awaited before each (by default a pause now and then). One copier serves
// them all, as in pdf-lib's copyPages, so what the pages share is copied
// once. pdf-lib's addPage walks the page tree's kids to find its end, n²
// steps for n pages (hours for 100,000); these hang from the root in one
// step each, and the save balances the tree.
export async function copyPagesInto(out, src, indices, step = pacer()) {
  const { PDFName, PDFObjectCopier, PDFPage } = globalThis.PDFLib;
  await src.flush();
  const copier = PDFObjectCopier.for(src.context, out.context);
  const pages = src.getPages();
  const rootRef = out.catalog.get(PDFName.of('Pages'));
  const root = out.catalog.Pages();
  const before = out.getPageCount();
  const copies = [];
  try {
    for (const [k, i] of indices.entries()) {
      await step(k + 1, indices.length);
      const node = copier.copy(pages[i].node);
      const page = PDFPage.of(node, out.context.register(node), out);
      root.pushLeafNode(page.ref);
      node.setParent(rootRef);
      out.pageMap.set(node, page);
      copies.push(page);
    }
  } finally {
    out.pageCache.invalidate();
    out.pageCount = before + copies.length;
    // A copied stream keeps the length its original must keep.
    for (const [original, copy] of copier.traversedObjects) {
      const length = inputLengths.get(original);
      if (length !== undefined) inputLengths.set(copy, length);
    }
  }
  return copies;
}

// pdf-lib would save a blank page that was never in the input.
export function ensurePages(doc, sentence) {
  if (doc.getPageCount() === 0) throw new Error(sentence);
}

// A pdf-lib document's page sizes, { width, height } a page, as a worker can post them.
export const pageSizes = (doc) => doc.getPages().map((page) => page.getSize());

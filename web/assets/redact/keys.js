// What a redacted page keeps of the dictionaries it reaches: the keys that
// drawing it needs, per kind of dictionary, and nothing else. Thumbnails,
// private data, metadata, alternate and OPI images picture or describe the
// page as it was, so they go with everything no list names.
import { keyOf } from '../pdf/objects.js';

const STREAM = ['Length', 'Filter', 'DecodeParms', 'F', 'FFilter', 'FDecodeParms', 'DL'];

export const KEPT_KEYS = {
  page: [
    'Type', 'Parent', 'Resources', 'Contents', 'MediaBox', 'CropBox', 'BleedBox', 'TrimBox', 'ArtBox', 'BoxColorInfo',
    'Rotate', 'UserUnit', 'Group', 'Annots', 'StructParents', 'Tabs', 'B', 'Dur', 'Trans', 'PresSteps', 'AA', 'VP',
    'OutputIntents',
  ],
  resources: ['Font', 'XObject', 'ExtGState', 'ColorSpace', 'Pattern', 'Shading', 'Properties', 'ProcSet'],
  image: [
    ...STREAM, 'Type', 'Subtype', 'Width', 'Height', 'ColorSpace', 'BitsPerComponent', 'Intent', 'ImageMask', 'Mask',
    'Decode', 'Interpolate', 'SMask', 'SMaskInData', 'Matte', 'StructParent', 'OC',
  ],
  form: [...STREAM, 'Type', 'Subtype', 'FormType', 'BBox', 'Matrix', 'Resources', 'Group', 'StructParent', 'StructParents', 'OC'],
  group: ['Type', 'S', 'CS', 'I', 'K'],
  extGState: [
    'Type', 'LW', 'LC', 'LJ', 'ML', 'D', 'RI', 'OP', 'op', 'OPM', 'Font', 'BG', 'BG2', 'UCR', 'UCR2', 'TR', 'TR2', 'HT',
    'FL', 'SM', 'SA', 'BM', 'SMask', 'CA', 'ca', 'AIS', 'TK', 'UseBlackPtComp', 'HTO',
  ],
  softMask: ['Type', 'S', 'G', 'BC', 'TR'],
  pattern: [...STREAM, 'Type', 'PatternType', 'PaintType', 'TilingType', 'BBox', 'XStep', 'YStep', 'Matrix', 'Resources', 'Shading', 'ExtGState'],
  // Optional content decides what shows; a marked sequence's own list only
  // tells assistive programs what it holds.
  optionalContent: ['Type', 'Name', 'Intent', 'Usage', 'OCGs', 'P', 'VE'],
  properties: ['MCID', 'Lang', 'ActualText', 'Alt', 'E'],
  font: [
    'Type', 'Subtype', 'Name', 'BaseFont', 'FirstChar', 'LastChar', 'Widths', 'FontDescriptor', 'Encoding', 'ToUnicode',
    'FontBBox', 'FontMatrix', 'CharProcs', 'Resources', 'DescendantFonts', 'CIDSystemInfo', 'DW', 'W', 'DW2', 'W2',
    'CIDToGIDMap',
  ],
  fontDescriptor: [
    'Type', 'FontName', 'FontFamily', 'FontStretch', 'FontWeight', 'Flags', 'FontBBox', 'ItalicAngle', 'Ascent', 'Descent',
    'Leading', 'CapHeight', 'XHeight', 'StemV', 'StemH', 'AvgWidth', 'MaxWidth', 'MissingWidth', 'FontFile', 'FontFile2',
    'FontFile3', 'CharSet', 'Style', 'Lang', 'FD', 'CIDSet',
  ],
  fontProgram: [...STREAM, 'Length1', 'Length2', 'Length3', 'Subtype'],
  encoding: ['Type', 'BaseEncoding', 'Differences'],
  cmap: [...STREAM, 'Type', 'CMapName', 'CIDSystemInfo', 'WMode', 'UseCMap'],
};

const KEPT = Object.fromEntries(Object.entries(KEPT_KEYS).map(([kind, keys]) => [kind, new Set(keys)]));

/** Deletes every key of `dict` not in the `kind` list; returns how many went. */
export function keepOnly(dict, kind, lib) {
  const keep = KEPT[kind];
  let gone = 0;
  for (const key of dict.keys()) {
    if (!keep.has(key.decodeText())) {
      dict.delete(key);
      gone++;
    }
  }
  return gone;
}

/**
 * Cuts every dictionary that the listed pages (indices from 0) reach through
 * their resources down to the keys drawing needs. Returns how many keys went.
 */
export function pruneKeys(doc, lib, pageIndices) {
  const ctx = doc.context;
  const N = (s) => lib.PDFName.of(s);
  const look = (v) => (v instanceof lib.PDFRef ? ctx.lookup(v) : v);
  const seen = new Set();
  let gone = 0;
  // Each object once, whichever way it is reached.
  const first = (v, obj) => {
    const key = v instanceof lib.PDFRef ? keyOf(v) : obj;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  };
  const dictOf = (obj) => (obj instanceof lib.PDFStream ? obj.dict : obj instanceof lib.PDFDict ? obj : null);
  const prune = (v, kind) => {
    const obj = look(v);
    const dict = dictOf(obj);
    if (!dict || !first(v, obj)) return null;
    gone += keepOnly(dict, kind, lib);
    return dict;
  };
  const values = (v) => {
    const d = dictOf(look(v));
    return d ? d.values() : [];
  };

  const image = (v) => {
    const dict = prune(v, 'image');
    if (!dict) return;
    for (const k of ['SMask', 'Mask']) if (look(dict.get(N(k))) instanceof lib.PDFStream) image(dict.get(N(k)));
  };
  const form = (v) => {
    const dict = prune(v, 'form');
    if (!dict) return;
    if (dict.has(N('Group'))) prune(dict.get(N('Group')), 'group');
    resources(dict.get(N('Resources')));
  };
  const xobject = (v) => {
    const subtype = dictOf(look(v))?.get(N('Subtype'))?.decodeText?.();
    if (subtype === 'Image') image(v);
    else if (subtype === 'Form') form(v);
  };
  const extGState = (v) => {
    const dict = prune(v, 'extGState');
    const mask = dict && look(dict.get(N('SMask')));
    if (!(mask instanceof lib.PDFDict)) return;
    const soft = prune(dict.get(N('SMask')), 'softMask');
    if (soft?.has(N('G'))) form(soft.get(N('G')));
  };
  const pattern = (v) => {
    const dict = prune(v, 'pattern');
    if (!dict) return;
    resources(dict.get(N('Resources')));
    if (dict.has(N('ExtGState'))) extGState(dict.get(N('ExtGState')));
  };
  const properties = (v) => {
    const type = dictOf(look(v))?.get(N('Type'))?.decodeText?.();
    prune(v, type === 'OCG' || type === 'OCMD' ? 'optionalContent' : 'properties');
  };
  const descriptor = (v) => {
    const dict = prune(v, 'fontDescriptor');
    if (!dict) return;
    for (const k of ['FontFile', 'FontFile2', 'FontFile3']) if (dict.has(N(k))) prune(dict.get(N(k)), 'fontProgram');
    for (const fd of values(dict.get(N('FD')))) descriptor(fd);
  };
  const font = (v) => {
    const dict = prune(v, 'font');
    if (!dict) return;
    if (dict.has(N('FontDescriptor'))) descriptor(dict.get(N('FontDescriptor')));
    const enc = look(dict.get(N('Encoding')));
    if (enc instanceof lib.PDFDict) prune(dict.get(N('Encoding')), 'encoding');
    else if (enc instanceof lib.PDFStream) prune(dict.get(N('Encoding')), 'cmap');
    const descendants = look(dict.get(N('DescendantFonts')));
    if (descendants instanceof lib.PDFArray) for (const d of descendants.asArray()) font(d);
    resources(dict.get(N('Resources')));
  };
  const kinds = { XObject: xobject, ExtGState: extGState, Pattern: pattern, Properties: properties, Font: font };
  function resources(v) {
    const dict = prune(v, 'resources');
    if (!dict) return;
    for (const [kind, visit] of Object.entries(kinds)) for (const entry of values(dict.get(N(kind)))) visit(entry);
  }

  const pages = doc.getPages();
  for (const i of pageIndices) {
    const page = pages[i];
    if (!page) continue;
    gone += keepOnly(page.node, 'page', lib);
    if (page.node.has(N('Group'))) prune(page.node.get(N('Group')), 'group');
    resources(page.node.get(N('Resources')));
  }
  return gone;
}

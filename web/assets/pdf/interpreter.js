// Interprets a page's content for the editor: joins its content streams, follows
// the graphics and text state and turns every text-showing operator into a run.

import { makeFontCodec } from './fontcodec.js';
import { multiplyMatrix } from './matrix.js';
import { arrayItems, decodeNameEscapes, decodeStream, dictValue, isArray, isDict, isStream, libOf, nameText } from './objects.js';
import { bytesToBinaryString, tokenizeContent, tokenizeSlice } from './tokenizer.js';

export const TJ_SPACE_THRESHOLD = -180;
export const IDENTITY_MATRIX = Object.freeze([1, 0, 0, 1, 0, 0]);

export const FORM_XOBJECT_WARNING =
  'This page contains embedded form objects; text inside them is not editable yet.';
export const INVISIBLE_TEXT_WARNING =
  'This page has invisible text (such as the text layer of a scanned page); it is listed but not drawn.';
export const UNREADABLE_CONTENT_WARNING =
  'The content of this page could not be decoded; its text is not editable.';

export { multiplyMatrix };

/**
 * How far showing `bytes` moves along the writing direction, split into the
 * part that scales with the font size (`em`, in text space per unit of size,
 * TJ numbers included) and the part that does not (`spacing`: character and
 * word spacing). Null when the font's widths are unknown.
 */
export function measureShow(codec, items, state) {
  if (!codec) return null;
  let em = 0;
  let spacing = 0;
  for (const item of items) {
    if (typeof item === 'number') {
      em -= (Number.isFinite(item) ? item : 0) / 1000;
      continue;
    }
    const bytes = item;
    const codes = codec.codes(bytes);
    for (const code of codes) {
      const w = codec.width(code);
      if (w === null) return null;
      em += w / 1000;
      spacing += state.charSpacing;
      if (!codec.twoByte && code === 32) spacing += state.wordSpacing;
    }
  }
  const textState = { charSpacing: state.charSpacing, wordSpacing: state.wordSpacing, hScale: state.hScale };
  return { em, spacing, hScale: codec.vertical ? 1 : state.hScale, vertical: codec.vertical, textState };
}

/** The advance of a measured show at the given font size. */
export function advanceAt(metrics, size) {
  if (!metrics) return 0;
  return (size * metrics.em + metrics.spacing) * metrics.hScale;
}

// Measures a TJ array of numbers alone, which needs no font widths.
const NUMBERS_ONLY = { codes: () => [], width: () => null, twoByte: false, vertical: false };

function snapshotState(s) {
  return { ...s, ctm: s.ctm };
}

function pageContentStreams(page, context, lib) {
  const contents = page.node.get(lib.PDFName.of('Contents'));
  const resolved = contents instanceof lib.PDFRef ? context.lookup(contents) : contents;
  if (isArray(resolved, lib)) return arrayItems(resolved, context, lib).filter((s) => isStream(s, lib));
  if (isStream(resolved, lib)) return [resolved];
  return [];
}

/** The content streams of page `pageIndex`, in order. */
export function contentStreamsOf(document, pageIndex, lib) {
  lib = libOf(lib);
  return pageContentStreams(document.getPage(pageIndex), document.context, lib);
}

/** Whether every content stream of the page can be decoded. */
export function pageContentReadable(document, pageIndex, lib) {
  lib = libOf(lib);
  const page = document.getPage(pageIndex);
  return pageContentStreams(page, document.context, lib).every((s) => decodeStream(s, lib).ok);
}

function pageResources(page, context, lib) {
  if (typeof page.node.Resources === 'function') {
    const r = page.node.Resources();
    if (r) return r;
  }
  return dictValue(page.node, 'Resources', context, lib);
}

/**
 * Reads the text runs of one page.
 * @returns {{runs: object[], stream: string, warnings: string[], editable: boolean}}
 */
export function extractRuns(document, pageIndex, lib) {
  const reading = new PageReading(document, pageIndex, lib);
  reading.step();
  return reading.result();
}

// Tokens read between two questions whether to stop: a few milliseconds' work.
const SLICE_TOKENS = 20_000;

/**
 * One page's reading, done at once or a slice at a time: `step(stop)` reads
 * on until `stop()` says so between slices and tells whether the page is read;
 * `progress()` is the share of the content read (0 to 1); `result()` is what
 * `extractRuns` returns, once the page is read.
 */
export class PageReading {
  /** `inflated`: content streams already decoded, stream -> bytes or their binary string. */
  constructor(document, pageIndex, lib, inflated = null) {
    lib = libOf(lib);
    const context = document.context;
    const page = document.getPage(pageIndex);
    if (!page) throw new Error(`Page ${pageIndex + 1} does not exist.`);
    this.warnings = [];
    this.stream = '';
    this.editable = true;
    // Streams that unpack past the limit: the page is not read at all.
    this.tooLarge = [];
    for (const s of pageContentStreams(page, context, lib)) {
      const pre = inflated?.get(s);
      if (typeof pre === 'string') {
        this.stream += pre + '\n';
        continue;
      }
      const { bytes, ok, tooLarge } = pre?.tooLarge ? pre : pre ? { bytes: pre, ok: true } : decodeStream(s, lib);
      if (tooLarge) this.tooLarge.push(s);
      if (!ok) this.editable = false;
      if (!this.tooLarge.length) this.stream += bytesToBinaryString(bytes) + '\n';
    }
    if (this.tooLarge.length) this.stream = '';
    const resources = pageResources(page, context, lib);
    if (hasFormXObject(resources, context, lib)) this.warnings.push(FORM_XOBJECT_WARNING);
    // Stored bytes of an undecodable stream are no content: offer nothing to edit.
    if (!this.editable && !this.tooLarge.length) this.warnings.push(UNREADABLE_CONTENT_WARNING);
    this.interpreter = this.editable ? new TextInterpreter(this.stream, pageCodecs(resources, context, lib)) : null;
    this.runs = this.editable ? null : [];
  }

  /** How many text objects (`BT`) the content holds, counted without reading it. */
  textObjectCount() {
    return this.interpreter ? (this.stream.match(/(?:^|[\s\]>)])BT(?=[\s[<(/%]|$)/g)?.length ?? 0) : 0;
  }

  step(stop = () => false) {
    if (this.runs) return true;
    if (!this.interpreter.advance(stop)) return false;
    this.runs = this.interpreter.runs;
    if (this.runs.some((r) => r.invisible)) this.warnings.push(INVISIBLE_TEXT_WARNING);
    attachFontUse(this.runs);
    return true;
  }

  progress() {
    if (this.runs) return 1;
    return this.stream.length ? this.interpreter.pos / this.stream.length : 1;
  }

  result() {
    if (!this.runs) throw new Error('the page is not read yet');
    const out = { runs: this.runs, stream: this.stream, warnings: this.warnings, editable: this.editable };
    if (this.tooLarge.length) out.tooLarge = this.tooLarge;
    return out;
  }
}

// The codec of every font resource of the page (null for one that cannot be read).
function pageCodecs(resources, context, lib) {
  const codecs = new Map();
  const fonts = dictValue(resources, 'Font', context, lib);
  if (!isDict(fonts, lib)) return codecs;
  for (const [key, value] of fonts.entries()) {
    const name = nameText(key);
    try {
      const dict = value instanceof lib.PDFRef ? context.lookup(value) : value;
      codecs.set(name, makeFontCodec(dict, context, lib));
    } catch {
      codecs.set(name, null);
    }
  }
  return codecs;
}

function hasFormXObject(resources, context, lib) {
  const xobjects = dictValue(resources, 'XObject', context, lib);
  if (!isDict(xobjects, lib)) return false;
  for (const [, value] of xobjects.entries()) {
    const x = value instanceof lib.PDFRef ? context.lookup(value) : value;
    const dict = isStream(x, lib) ? x.dict : x;
    if (isDict(dict, lib) && nameText(dictValue(dict, 'Subtype', context, lib)) === 'Form') return true;
  }
  return false;
}

/**
 * What a run shows, piece by piece, in stream order: every code of its strings
 * (`bytes`, the `text` it decodes to, which may be empty or several characters)
 * and every number of its `TJ` array (`value`, `src` as written, and `text`: the
 * space a large gap adds, or nothing). `token` numbers the string or number the
 * piece belongs to; `tokens` gives each one's source text. The pieces' texts
 * join to the run's text.
 * @returns {{pieces: object[], tokens: {src:string, hex:boolean, pieceCount:number}[]}}
 */
export function runPieces(stream, run) {
  const src = stream.slice(run.opStart, run.opEnd);
  const codec = run.codec;
  const pieces = [];
  const tokens = [];
  for (const t of tokenizeContent(src)) {
    if (t.type === 'op') break;
    const token = tokens.length;
    if (t.type === 'num') {
      const value = Number.isFinite(t.value) ? t.value : 0;
      pieces.push({ type: 'num', value, src: src.slice(t.start, t.end), text: t.value < TJ_SPACE_THRESHOLD ? ' ' : '', token });
      tokens.push({ src: src.slice(t.start, t.end), hex: false, pieceCount: 1 });
    } else if (t.type === 'str') {
      const step = codec && codec.twoByte ? 2 : 1;
      let count = 0;
      for (let i = 0; i + step <= t.bytes.length; i += step) {
        const bytes = t.bytes.slice(i, i + step);
        pieces.push({ type: 'code', bytes, text: codec ? codec.decode(bytes) : bytes, token });
        count++;
      }
      tokens.push({ src: src.slice(t.start, t.end), hex: !!t.hex, pieceCount: count });
    }
  }
  return { pieces, tokens };
}

// Every run learns which codes its font resource shows each character with on
// this page, and how wide the page's word gaps in that font are. Both are read
// from the joined stream only when an edit asks (the runs keep no stream).
function attachFontUse(runs) {
  const byFont = new Map();
  for (const run of runs) {
    if (!run.codec) continue;
    let list = byFont.get(run.fontKey);
    if (!list) byFont.set(run.fontKey, (list = []));
    list.push(run);
  }
  for (const list of byFont.values()) {
    const use = fontUse(list);
    // Not enumerable: a run compares and copies as the record it is.
    for (const run of list) Object.defineProperty(run, 'fontUse', { value: use });
  }
}

function fontUse(runs) {
  let readFrom = null;
  let codes = null; // char -> code shown most often for it
  let gaps = null;
  const read = (stream) => {
    if (readFrom === stream) return;
    readFrom = stream;
    const pieces = [];
    for (const run of runs) for (const p of runPieces(stream, run).pieces) pieces.push(p);
    gaps = pieces.filter((p) => p.type === 'num' && p.text).map((p) => p.value);
    codes = commonCodes(pieces, runs[0].codec);
  };
  return {
    /** Char -> the code the page shows it with most often; `stream` is the page's joined stream. */
    codes(stream) {
      read(stream);
      return codes;
    },
    /** The median word gap (a TJ number) of the font's runs on the page, or undefined. */
    wordGap(stream) {
      read(stream);
      return median(gaps);
    },
  };
}

/** Char -> the code that `pieces` (of one font) show it with most often. */
export function commonCodes(pieces, codec) {
  const counts = new Map();
  for (const p of pieces) {
    if (p.type !== 'code' || [...p.text].length !== 1) continue;
    const code = codec.codes(p.bytes)[0];
    let byCode = counts.get(p.text);
    if (!byCode) counts.set(p.text, (byCode = new Map()));
    byCode.set(code, (byCode.get(code) ?? 0) + 1);
  }
  const out = new Map();
  for (const [ch, byCode] of counts) {
    let best;
    for (const [code, n] of byCode) if (best === undefined || n > byCode.get(best)) best = code;
    out.set(ch, best);
  }
  return out;
}

export function median(values) {
  if (!values.length) return undefined;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The graphics state at the start of a page, and after an unmatched Q.
const INITIAL_STATE = Object.freeze({
  ctm: IDENTITY_MATRIX,
  color: Object.freeze({ r: 0, g: 0, b: 0 }),
  fillSpace: null, // source text of the `cs` in force
  fillColor: null, // source text of the colour operator in force
  fillColorKind: null, // 'device' (rg/g/k) or 'space' (sc/scn)
  fontKey: undefined,
  fontSize: 0,
  charSpacing: 0,
  wordSpacing: 0,
  hScale: 1,
  leading: 0,
  rise: 0,
  renderMode: 0,
});

// Follows the content's operators, one at a time, and keeps a run for each
// text-showing one. `operands` are the tokens since the last operator.
class TextInterpreter {
  constructor(stream, codecs, hooks = {}) {
    this.stream = stream;
    this.codecs = codecs;
    this.hooks = hooks;
    this.pos = 0; // where the next slice of tokens starts
    this.runs = [];
    this.gs = { ...INITIAL_STATE };
    this.stack = [];
    this.tm = IDENTITY_MATRIX;
    this.tlm = IDENTITY_MATRIX;
    this.operands = [];
    this.firstStart = -1; // offset of the first operand of the current operator
  }

  // Reads slice after slice until the content ends (true) or `stop()` (false).
  advance(stop) {
    const n = this.stream.length;
    while (this.pos < n) {
      const { tokens, end } = tokenizeSlice(this.stream, this.pos, SLICE_TOKENS);
      this.pos = end;
      for (const tok of tokens) this.take(tok);
      if (this.pos < n && stop()) return false;
    }
    return true;
  }

  take(tok) {
    if (tok.type !== 'op') {
      if (!this.operands.length) this.firstStart = tok.start;
      this.operands.push(tok);
      return;
    }
    this.hooks.onOperator?.(tok, this.operands, this.gs);
    OPERATORS[tok.value]?.call(this, tok);
    this.operands = [];
    this.firstStart = -1;
  }

  // The k-th operand from the end as a number (0 when it is none).
  num(k) {
    const t = this.operands[this.operands.length - k];
    return t && t.type === 'num' && Number.isFinite(t.value) ? t.value : 0;
  }

  nextLine() {
    this.tlm = multiplyMatrix([1, 0, 0, 1, 0, -this.gs.leading], this.tlm);
    this.tm = this.tlm;
  }

  codec() {
    const key = this.gs.fontKey;
    return key === undefined ? undefined : this.codecs.get(decodeNameEscapes(key));
  }

  decodeWith(bytes) {
    const codec = this.codec();
    return codec ? codec.decode(bytes) : bytes;
  }

  // The operator as written, with its operands.
  opSource(tok) {
    return this.firstStart >= 0 ? this.stream.slice(this.firstStart, tok.end) : tok.value;
  }

  // Showing moves the text position along the writing direction.
  moveBy(metrics) {
    if (!metrics) return;
    const adv = advanceAt(metrics, this.gs.fontSize);
    this.tm = multiplyMatrix(metrics.vertical ? [1, 0, 0, 1, 0, adv] : [1, 0, 0, 1, adv, 0], this.tm);
  }

  makeRun(opTok, startTok, items, text, spacingStart) {
    const { gs } = this;
    const codec = this.codec() ?? null;
    const p = multiplyMatrix(multiplyMatrix([1, 0, 0, 1, 0, gs.rise], this.tm), gs.ctm);
    let scale = Math.hypot(p[0], p[1]);
    if (!(scale > 0) || !Number.isFinite(scale)) scale = 1;
    const metrics = measureShow(codec, items, gs);
    const run = {
      id: this.runs.length,
      text,
      fontKey: gs.fontKey,
      codec,
      size: gs.fontSize * scale,
      sizeRaw: gs.fontSize,
      x: p[4],
      y: p[5],
      angle: (Math.atan2(p[1], p[0]) * 180) / Math.PI,
      color: { ...gs.color },
      opStart: startTok.start,
      opEnd: opTok.end,
      kind: opTok.value,
      metrics,
      fillRestore: fillRestoreText(gs),
      invisible: gs.renderMode === 3 || gs.renderMode === 7,
    };
    if (spacingStart !== undefined) run.spacingStart = spacingStart;
    this.runs.push(run);
    this.hooks.onRun?.(run, p);
    this.moveBy(metrics);
  }

  // Tj, ' and ": one string; the last two begin a line, " sets the spacings first.
  showString(tok) {
    let spacingStart;
    if (tok.value === '"') {
      this.gs.wordSpacing = this.num(3);
      this.gs.charSpacing = this.num(2);
      const aw = this.operands[this.operands.length - 3];
      if (aw && aw.type === 'num') spacingStart = aw.start;
    }
    if (tok.value !== 'Tj') this.nextLine();
    const s = this.operands[this.operands.length - 1];
    if (s && s.type === 'str') this.makeRun(tok, s, [s.bytes], this.decodeWith(s.bytes), spacingStart);
  }

  // TJ: strings and spacing numbers; an array of numbers alone only moves.
  showArray(tok) {
    const { operands } = this;
    let open = -1;
    for (let k = operands.length - 1; k >= 0; k--) {
      if (operands[k].type === 'arrayopen') {
        open = k;
        break;
      }
    }
    if (open < 0) return;
    let text = '';
    const items = [];
    for (let k = open + 1; k < operands.length; k++) {
      const t = operands[k];
      if (t.type === 'str') {
        text += this.decodeWith(t.bytes);
        items.push(t.bytes);
      } else if (t.type === 'num') {
        if (t.value < TJ_SPACE_THRESHOLD) text += ' ';
        items.push(t.value);
      }
    }
    if (items.some((item) => typeof item === 'string')) this.makeRun(tok, operands[open], items, text);
    else this.moveBy(measureShow(this.codec() ?? NUMBERS_ONLY, items, this.gs));
  }

  // sc and scn: the colour is known when it has one or three components.
  setSpaceColour(tok) {
    const { gs } = this;
    const nums = this.operands.filter((t) => t.type === 'num').map((t) => (Number.isFinite(t.value) ? t.value : 0));
    if (nums.length === 3) gs.color = { r: nums[0], g: nums[1], b: nums[2] };
    else if (nums.length === 1) gs.color = { r: nums[0], g: nums[0], b: nums[0] };
    gs.fillColor = this.opSource(tok);
    gs.fillColorKind = 'space';
  }
}

// What each operator the reader follows does; any other only ends its operands.
const OPERATORS = {
  q() {
    this.stack.push(snapshotState(this.gs));
  },
  Q() {
    this.gs = this.stack.length ? this.stack.pop() : { ...INITIAL_STATE };
  },
  cm() {
    this.gs.ctm = multiplyMatrix(matrixOperands(this), this.gs.ctm);
  },
  BT() {
    this.tm = this.tlm = IDENTITY_MATRIX;
  },
  Tf() {
    this.gs.fontSize = this.num(1);
    const nameTok = this.operands[this.operands.length - 2];
    this.gs.fontKey = nameTok && nameTok.type === 'name' ? nameTok.value : undefined;
  },
  TL() {
    this.gs.leading = this.num(1);
  },
  Tc() {
    this.gs.charSpacing = this.num(1);
  },
  Tw() {
    this.gs.wordSpacing = this.num(1);
  },
  Tz() {
    this.gs.hScale = this.num(1) / 100;
  },
  Ts() {
    this.gs.rise = this.num(1);
  },
  Tr() {
    this.gs.renderMode = this.num(1);
  },
  TD() {
    this.gs.leading = -this.num(1);
    OPERATORS.Td.call(this);
  },
  Td() {
    this.tlm = multiplyMatrix([1, 0, 0, 1, this.num(2), this.num(1)], this.tlm);
    this.tm = this.tlm;
  },
  Tm() {
    this.tm = this.tlm = matrixOperands(this);
  },
  'T*'() {
    this.nextLine();
  },
  rg(tok) {
    this.gs.color = { r: this.num(3), g: this.num(2), b: this.num(1) };
    setFill(this.gs, 'device', this.opSource(tok));
  },
  g(tok) {
    const v = this.num(1);
    this.gs.color = { r: v, g: v, b: v };
    setFill(this.gs, 'device', this.opSource(tok));
  },
  k(tok) {
    const k = this.num(1);
    this.gs.color = { r: (1 - this.num(4)) * (1 - k), g: (1 - this.num(3)) * (1 - k), b: (1 - this.num(2)) * (1 - k) };
    setFill(this.gs, 'device', this.opSource(tok));
  },
  cs(tok) {
    this.gs.fillSpace = this.opSource(tok);
    this.gs.fillColor = null;
    this.gs.fillColorKind = null;
  },
  sc: TextInterpreter.prototype.setSpaceColour,
  scn: TextInterpreter.prototype.setSpaceColour,
  Tj: TextInterpreter.prototype.showString,
  "'": TextInterpreter.prototype.showString,
  '"': TextInterpreter.prototype.showString,
  TJ: TextInterpreter.prototype.showArray,
};
Object.setPrototypeOf(OPERATORS, null);

// The six operands of cm and Tm.
const matrixOperands = (it) => [it.num(6), it.num(5), it.num(4), it.num(3), it.num(2), it.num(1)];

/**
 * The runs of a joined content stream, given the codec of each font key.
 * `hooks.onOperator(tok, operands, gs)` hears of every operator before it
 * takes effect; `hooks.onRun(run, matrix)` of every run with its text
 * rendering matrix (text space, rise included, to user space) before the
 * show moves on. The redaction uses both; the editor passes none.
 */
export function interpret(stream, codecs, hooks) {
  const interpreter = new TextInterpreter(stream, codecs, hooks);
  interpreter.advance(() => false);
  return interpreter.runs;
}

function setFill(gs, kind, source) {
  gs.fillSpace = null;
  gs.fillColor = source;
  gs.fillColorKind = kind;
}

// The operators that set the fill colour now in force, as they were written.
function fillRestoreText(gs) {
  if (gs.fillColorKind === 'device') return gs.fillColor;
  const space = gs.fillSpace ?? '/DeviceGray cs';
  if (gs.fillColorKind === 'space') return `${space} ${gs.fillColor}`;
  return gs.fillSpace ?? '0 g';
}

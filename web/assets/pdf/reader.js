// Reads a page for the in-place editor: joins its content streams into one
// text (one character per byte), tokenizes it with exact offsets, builds a
// codec per font and interprets the text operators into runs. No DOM here: the
// same modules run in the page and under Node's test runner. This module gathers
// the reader's parts under one import path:
//   tokenizer.js   bytes as text, content-stream tokens
//   encodings.js   ToUnicode CMaps, WinAnsi, glyph names
//   objects.js     pdf-lib object access, stream decoding
//   fontcodec.js   the codec of one font resource
//   interpreter.js graphics and text state, runs of a page

export { BYTE_CHUNK_SIZE, binaryStringToBytes, bytesToBinaryString, tokenizeContent } from './tokenizer.js';
export {
  CMAP_RANGE_LIMIT,
  GLYPH_NAMES,
  REPLACEMENT_CHAR,
  WIN_ANSI_HIGH,
  glyphNameToUnicode,
  parseToUnicodeCMap,
  winAnsiToUnicode,
} from './encodings.js';
export {
  INFLATE_LIMIT,
  INFLATE_LIMIT_TEXT,
  STREAM_TOO_LARGE,
  anyTooLarge,
  decodeNameEscapes,
  decodeStream,
  decodeStreamContents,
  inflateStreams,
  mayPassLimit,
  oversizedStreams,
} from './objects.js';
export { makeFontCodec } from './fontcodec.js';
export {
  FORM_XOBJECT_WARNING,
  IDENTITY_MATRIX,
  INVISIBLE_TEXT_WARNING,
  PageReading,
  TJ_SPACE_THRESHOLD,
  UNREADABLE_CONTENT_WARNING,
  advanceAt,
  contentStreamsOf,
  extractRuns,
  measureShow,
  multiplyMatrix,
  pageContentReadable,
  runPieces,
} from './interpreter.js';

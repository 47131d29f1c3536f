// Reads a page for the in-place editor: joins its content streams into one
// text (one character per byte), tokenizes it with exact offsets, builds a
// codec per font and interprets the text operators into runs. No DOM here: the
// same modules run in the page and under Node's test runner. This module gathers
// the reader's parts under one import path:
//   tool-edit-tokenizer.js   bytes as text, content-stream tokens
//   tool-edit-encodings.js   ToUnicode CMaps, WinAnsi, glyph names
//   tool-edit-objects.js     pdf-lib object access, stream decoding
//   tool-edit-fontcodec.js   the codec of one font resource
//   tool-edit-interpreter.js graphics and text state, runs of a page

export { BYTE_CHUNK_SIZE, binaryStringToBytes, bytesToBinaryString, tokenizeContent } from './tool-edit-tokenizer.js';
export {
  CMAP_RANGE_LIMIT,
  GLYPH_NAMES,
  REPLACEMENT_CHAR,
  WIN_ANSI_HIGH,
  glyphNameToUnicode,
  parseToUnicodeCMap,
  winAnsiToUnicode,
} from './tool-edit-encodings.js';
export { decodeNameEscapes, decodeStream, decodeStreamContents } from './tool-edit-objects.js';
export { makeFontCodec } from './tool-edit-fontcodec.js';
export {
  FORM_XOBJECT_WARNING,
  IDENTITY_MATRIX,
  INVISIBLE_TEXT_WARNING,
  TJ_SPACE_THRESHOLD,
  UNREADABLE_CONTENT_WARNING,
  advanceAt,
  extractRuns,
  measureShow,
  multiplyMatrix,
  pageContentReadable,
  runPieces,
} from './tool-edit-interpreter.js';

// The editor screen's rules without the DOM: what the format bar's fields
// mean, the undo entries of formatting, duplicating, deleting and committing
// text, the texts of the pending line, the open error and the dialogs. The
// screen (screen.js) wires these to its controls; Node's tests run them.

import { boxKey, boxesEntry, editor, effectiveRun, newTextBox, runKey, setRunEdit } from './records.js';
import { rotateForTurn } from './geometry.js';
import { editorFontStack, rgbToHex, runCssFont } from './style.js';
import { describeChars } from './save.js';
import { missingForEdit } from '../pdf/rewriter.js';

export const BOX_SIZE_RANGE = [6, 200];
export const RUN_SIZE_RANGE = [4, 300];
export const DUPLICATE_OFFSET = 14;
export const ZOOM_LEVELS = [25, 50, 75, 100, 125, 150, 200, 400, 800];

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// A field's text as a number; NaN when it is empty or unreadable.
const fieldNumber = (raw) => (String(raw ?? '').trim() === '' ? NaN : Number(raw));

/** The size field: empty or 0 counts as 12. */
export function sizeFromField(raw) {
  const v = fieldNumber(raw);
  return v ? v : 12;
}

/** Opacity from the percentage field, 0.05 to 1 (empty: 0.05). */
export function opacityFromField(raw) {
  const v = fieldNumber(raw);
  return Number.isFinite(v) ? clamp(v / 100, 0.05, 1) : 0.05;
}

export function charSpacingFromField(raw) {
  const v = fieldNumber(raw);
  return Number.isFinite(v) ? clamp(v, -2, 20) : 0;
}

export function lineHeightFromField(raw) {
  const v = fieldNumber(raw);
  return v ? clamp(v, 0.7, 3) : 1.25;
}

/** Any whole turn, negative ones included, as 0 up to below 360. */
export function rotationFromField(raw) {
  const v = fieldNumber(raw);
  return Number.isFinite(v) ? ((v % 360) + 360) % 360 : 0;
}

/** The page index a typed page number names: clamped to the document, empty or 0 meaning the first. */
export function pageIndexFromField(raw, pageTotal) {
  const v = Math.round(fieldNumber(raw));
  const n = v ? v : 1;
  return clamp(n - 1, 0, Math.max(0, pageTotal - 1));
}

export function zoomFromValue(raw) {
  const v = fieldNumber(raw);
  return v > 0 ? v : 100;
}

// ------------------------------------------------------------ formatting

/** "format": the fields of `props` on every box; undo gives each box its values back. */
export function formatBoxesEntry(boxes, props) {
  const keys = Object.keys(props);
  return boxesEntry(
    'format',
    boxes.map((box) => ({ box, before: Object.fromEntries(keys.map((k) => [k, box[k]])), after: props })),
  );
}

/**
 * "format": each run's RunEdit overlaid with `fieldsFor(run)`, computed now,
 * so that a redo after an undo repeats the change exactly.
 */
export function formatRunsEntry(ps, runs, fieldsFor, label = 'format') {
  const list = runs.map((run) => {
    const before = ps.edits.get(run.id);
    return { id: run.id, before: before ? { ...before } : null, after: { ...(before || {}), ...fieldsFor(run) } };
  });
  return {
    label,
    redo: () => list.forEach((c) => setRunEdit(ps, c.id, { ...c.after })),
    undo: () => list.forEach((c) => setRunEdit(ps, c.id, c.before ? { ...c.before } : null)),
  };
}

/**
 * The size command, from a field value or a step of ±1: boxes all take the
 * value (or the first box's size plus the step), 6 to 200; each run its own
 * effective size plus the step (or the value), 4 to 300. Boxes' entry first.
 */
export function sizeEntries(ps, boxes, runs, { value, delta = 0 }) {
  const entries = [];
  if (boxes.length) {
    const size = clamp(value ?? boxes[0].size + delta, ...BOX_SIZE_RANGE);
    entries.push(formatBoxesEntry(boxes, { size }));
  }
  // A run drawn at size 0 has no size to scale.
  const sized = runs.filter((run) => run.size > 0);
  if (sized.length) {
    entries.push(
      formatRunsEntry(ps, sized, (run) => ({
        sizeF: clamp(value ?? effectiveRun(ps, run).size + delta, ...RUN_SIZE_RANGE) / run.size,
      })),
    );
  }
  return entries;
}

/** A boolean style of the boxes: all take the opposite of the first box's. */
export function toggleBoxesEntry(boxes, field) {
  return boxes.length ? formatBoxesEntry(boxes, { [field]: !boxes[0][field] }) : null;
}

// ------------------------------------------------------------ duplicate and delete

/** The new box that copies a run: its effective text, size and colour, its font guessed. */
export function boxFromRun(ps, run) {
  const eff = effectiveRun(ps, run);
  const font = runCssFont(run);
  const box = newTextBox(run.x + DUPLICATE_OFFSET, run.y - DUPLICATE_OFFSET);
  Object.assign(box, {
    size: eff.size,
    color: rgbToHex(eff.color),
    font: font.family === editorFontStack('times') ? 'times' : font.family === editorFontStack('courier') ? 'courier' : 'helv',
    bold: font.weight === '700',
    italic: font.style === 'italic',
    text: eff.text,
    // The run's own angle is not carried over; on a turned page the copy reads upright, as a new box does.
    rotate: rotateForTurn(0, ps.placement?.rotation ?? 0),
  });
  return box;
}

/** "duplicate": a copy of each box, then of each run, 14 points right and down; null without items. */
export function duplicateEntry(ps, boxes, runs) {
  const copies = boxes.map((b) => {
    const { id } = newTextBox(0, 0);
    return { ...b, id, x: b.x + DUPLICATE_OFFSET, y: b.y - DUPLICATE_OFFSET };
  });
  for (const run of runs) copies.push(boxFromRun(ps, run));
  if (!copies.length) return null;
  return {
    label: 'duplicate',
    redo: () => {
      for (const c of copies) if (!ps.added.includes(c)) ps.added.push(c);
      editor.selectedKeys = new Set(copies.map((c) => boxKey(c.id)));
    },
    undo: () => {
      removeBoxes(ps, copies);
      editor.selectedKeys = new Set();
    },
  };
}

function removeBoxes(ps, boxes) {
  for (const b of boxes) {
    const i = ps.added.indexOf(b);
    if (i >= 0) ps.added.splice(i, 1);
  }
}

/** "delete": the boxes leave the page, the runs are marked deleted; null without items. */
export function deleteEntry(ps, boxes, runs) {
  if (!boxes.length && !runs.length) return null;
  const marks = formatRunsEntry(ps, runs, () => ({ deleted: true }), 'delete');
  const gone = [...boxes];
  return {
    label: 'delete',
    redo: () => {
      removeBoxes(ps, gone);
      marks.redo();
      editor.selectedKeys = new Set();
    },
    undo: () => {
      for (const b of gone) if (!ps.added.includes(b)) ps.added.push(b);
      marks.undo();
    },
  };
}

// ------------------------------------------------------------ committing text

/** A run's text is one line: each run of line breaks, with the white space around it, is one space. */
export function singleLine(text) {
  return String(text).replace(/[^\S\r\n]*(?:\r\n|\r|\n)+\s*/g, ' ');
}

/** A box's text keeps its inner line breaks but none at the end. */
export function boxText(text) {
  return String(text).replace(/\r\n?/g, '\n').replace(/\n+$/, '');
}

/** "edit" of a run: its RunEdit gets the new text, everything else kept. */
export function runTextEntry(ps, run, text) {
  return formatRunsEntry(ps, [run], () => ({ text }), 'edit');
}

export function boxTextEntry(box, before, text) {
  return boxesEntry('edit', [{ box, before: { text: before }, after: { text } }]);
}

/** How a run would take a new text: in its own font, or drawn in the standard font. */
export function runTextPlan(run, text) {
  const codec = run.codec;
  if (!codec || !codec.hasMap) return { fallback: true, noMap: true, missing: [] };
  // Only what the edit adds is encoded anew; the rest keeps its own codes.
  const missing = unique(missingForEdit(run, text));
  return { fallback: missing.length > 0, noMap: false, missing };
}

export function unique(chars) {
  return [...new Set(chars)];
}

// ------------------------------------------------------------ texts

export function pendingLine(n) {
  return n > 0 ? `${n} change${n > 1 ? 's' : ''} pending across the document` : '';
}

export function discardQuestion(n) {
  return `Discard ${n} pending change${n === 1 ? '' : 's'}?`;
}

export function openErrorText(message) {
  return `Could not open this PDF${/encrypt/i.test(String(message)) ? ' — it is password-protected.' : '.'}`;
}

export function missingGlyphsDialog(missing) {
  return [
    `The document's embedded font does not contain: ${describeChars(unique(missing))}`,
    '',
    '(Embedded fonts usually include only the characters the document already uses; other widely used PDF editors have the same limit.)',
    '',
    'OK — replace using Helvetica, a standard font (position, size and colour kept)',
    'Cancel — keep the original text',
  ].join('\n');
}

export const NO_MAP_DIALOG = [
  'This text uses a font this editor cannot re-encode (no character map).',
  '',
  'OK — replace with Helvetica, a standard font',
  'Cancel — keep original',
].join('\n');

/** Asked when even the standard font cannot write some characters of a text. */
export function unwritableDialog(described, isRun) {
  return [
    `The standard font cannot write: ${described}`,
    '',
    'Text with these characters is left out of the saved file until they are changed.',
    '',
    'OK — keep this text',
    isRun ? 'Cancel — keep the original text' : 'Cancel — go back to the text before',
  ].join('\n');
}

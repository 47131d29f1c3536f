// Lines up what a run showed with the text the user wants, so that a rewrite
// keeps every piece before and after the change: its code (a hyphen stays a
// hyphen, a ligature stays one glyph) and the spacing numbers between kept
// pieces. Pure functions over plain records; no PDF objects here.

/**
 * Aligns `pieces` (each with a `text`, possibly empty, and a `type`: "code" for
 * a shown code, "num" for a spacing number) with `text`: the pieces that give
 * the unchanged start and the unchanged end of the text stay, the others go,
 * and the characters between are new. Returns the steps in order: {op: "keep",
 * piece}, {op: "drop", piece} and {op: "add", from, to} (characters of `text`).
 * Every piece appears once. A piece without text (a kerning number, a glyph
 * that stands for no text) stays where its neighbours do: a number between two
 * kept pieces or next to a kept space, a glyph with the kept piece before it
 * (a mark stays with its letter).
 */
export function alignPieces(pieces, text) {
  const withText = [];
  pieces.forEach((p, i) => {
    if (p.text) withText.push(i);
  });
  return placeEmptyPieces(pieces, edgeSteps(pieces, withText, text));
}

// The pieces of the unchanged start and end; whole pieces only, so a ligature
// stays only when all its letters do.
function edgeSteps(pieces, withText, text) {
  let head = 0;
  let at = 0;
  while (head < withText.length && text.startsWith(pieces[withText[head]].text, at)) {
    at += pieces[withText[head]].text.length;
    head++;
  }
  let tail = withText.length;
  let end = text.length;
  while (tail > head) {
    const t = pieces[withText[tail - 1]].text;
    if (end - t.length < at || !text.startsWith(t, end - t.length)) break;
    end -= t.length;
    tail--;
  }
  const steps = [];
  for (let k = 0; k < head; k++) steps.push({ op: 'keep', piece: withText[k] });
  for (let k = head; k < tail; k++) steps.push({ op: 'drop', piece: withText[k] });
  if (end > at) steps.push({ op: 'add', from: at, to: end });
  for (let k = tail; k < withText.length; k++) steps.push({ op: 'keep', piece: withText[k] });
  return steps;
}

// Puts each piece without text right after the step of the piece before it,
// then decides whether it stays.
function placeEmptyPieces(pieces, main) {
  const steps = [];
  const emptyAfter = (from) => {
    for (let i = from + 1; i < pieces.length && !pieces[i].text; i++) steps.push({ op: 'empty', piece: i });
  };
  emptyAfter(-1);
  for (const s of main) {
    steps.push(s);
    if (s.op !== 'add') emptyAfter(s.piece);
  }
  for (let k = 0; k < steps.length; k++) {
    if (steps[k].op !== 'empty') continue;
    const prev = neighbour(steps, k, -1);
    const next = neighbour(steps, k, 1);
    const keptBefore = !prev || prev.op === 'keep';
    const keptAfter = !next || next.op === 'keep';
    const keptSpace = (s) => s && s.op === 'keep' && /^\s+$/.test(pieces[s.piece].text);
    const mark = pieces[steps[k].piece].type === 'code';
    // A number next to a kept space spaces the words (justification), not the changed word.
    const stays = mark ? (prev ? prev.op === 'keep' : keptAfter) : (keptBefore && keptAfter) || keptSpace(prev) || keptSpace(next);
    steps[k] = { op: stays ? 'keep' : 'drop', piece: steps[k].piece };
  }
  return steps;
}

function neighbour(steps, k, dir) {
  for (let i = k + dir; i >= 0 && i < steps.length; i += dir) if (steps[i].op !== 'empty') return steps[i];
  return undefined;
}

/** The characters of `newText` between its unchanged start and end against `oldText`. */
export function addedCharacters(oldText, newText) {
  const pieces = [...oldText].map((ch) => ({ type: 'code', text: ch }));
  let out = '';
  for (const s of alignPieces(pieces, newText)) if (s.op === 'add') out += newText.slice(s.from, s.to);
  return out;
}

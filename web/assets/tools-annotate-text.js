// Annotate's text boxes: one editable box per text mark of the page shown,
// laid over the preview and moved by its handle. A mark keeps its place in
// preview pixels; a box shows it at the preview's shown size.
import { pointerSession } from './page-stage.js';
import { LINE_HEIGHT, boxText, textFont } from './tools-annotate-logic.js';

// Editable as plain text where the engine offers it: pasted or dropped
// markup never enters the page.
const EDITABLE = (() => {
  try {
    const probe = document.createElement('div');
    probe.contentEditable = 'plaintext-only';
    return probe.contentEditable === 'plaintext-only' ? 'plaintext-only' : 'true';
  } catch {
    return 'true';
  }
})();

// Inserts text at the caret inside `body` as plain text.
function insertPlainText(body, text) {
  if (!text) return;
  if (document.execCommand && document.execCommand('insertText', false, text)) return;
  const sel = window.getSelection();
  if (!sel || !sel.rangeCount || !body.contains(sel.anchorNode)) {
    body.append(text);
  } else {
    const range = sel.getRangeAt(0);
    range.deleteContents();
    const node = document.createTextNode(text);
    range.insertNode(node);
    range.setStartAfter(node);
    range.collapse(true);
    sel.removeAllRanges();
    sel.addRange(range);
  }
  body.dispatchEvent(new Event('input', { bubbles: true }));
}

class TextBox {
  #hold = null; // the handle's move: where it began

  constructor(mark, layer) {
    this.mark = mark;
    this.layer = layer;
    this.el = document.createElement('div');
    this.el.className = 'atxt';
    this.body = document.createElement('div');
    this.body.className = 'atxt-c';
    // From the mark's text, never from markup.
    this.body.textContent = mark.txt;
    this.handle = document.createElement('div');
    this.handle.className = 'atxt-h';
    this.handle.contentEditable = 'false';
    this.handle.textContent = '✥ drag';
    this.el.append(this.body, this.handle);
    this.body.addEventListener('focus', () => layer.focused(this));
    this.body.addEventListener('input', () => this.take());
    this.body.addEventListener('blur', () => this.onBlur());
    this.body.addEventListener('paste', (e) => this.insertPlain(e, e.clipboardData));
    this.body.addEventListener('drop', (e) => this.insertPlain(e, e.dataTransfer));
    pointerSession(this.handle, {
      press: (e) => this.onHandleDown(e),
      motion: (e) => this.onHandleMove(e),
      release: () => this.onHandleUp(),
      cancel: () => this.onHandleUp(),
    });
  }

  // Place and font at f preview pixels per CSS pixel.
  style(f) {
    const m = this.mark;
    this.el.style.left = `${m.x / f}px`;
    this.el.style.top = `${m.y / f}px`;
    this.body.style.font = textFont(m, m.fs / f);
    this.body.style.lineHeight = String(LINE_HEIGHT);
    this.body.style.color = m.col;
  }

  setEditing(on) {
    this.el.classList.toggle('editing', on);
    this.body.contentEditable = on ? EDITABLE : 'false';
  }

  take() {
    this.mark.txt = boxText(this.body.innerText);
  }

  // Left empty, the box and its mark go.
  onBlur() {
    this.take();
    if (this.mark.txt.trim()) return;
    this.layer.remove(this);
  }

  insertPlain(e, data) {
    e.preventDefault();
    insertPlainText(this.body, data ? data.getData('text/plain') : '');
  }

  onHandleDown(e) {
    e.preventDefault();
    e.stopPropagation();
    // The frame may be shown scaled: the pointer's offsets in its own pixels.
    const t = getComputedStyle(this.layer.wrap).transform;
    const a = t && t !== 'none' ? new DOMMatrix(t).a : 1;
    const k = a > 0 ? 1 / a : 1;
    this.#hold = { x: e.clientX, y: e.clientY, k, left: parseFloat(this.el.style.left), top: parseFloat(this.el.style.top) };
    return true;
  }

  onHandleMove(e) {
    const hold = this.#hold;
    this.el.style.left = `${hold.left + (e.clientX - hold.x) * hold.k}px`;
    this.el.style.top = `${hold.top + (e.clientY - hold.y) * hold.k}px`;
  }

  onHandleUp() {
    this.#hold = null;
    const f = this.layer.scale();
    this.mark.x = parseFloat(this.el.style.left) * f;
    this.mark.y = parseFloat(this.el.style.top) * f;
  }
}

// The boxes over one page. `scale()` gives preview pixels per CSS pixel;
// `removeMark(mark)` takes an emptied box's mark off its page.
export class TextBoxLayer {
  current = null; // the box focused last, which the bar styles
  #boxes = [];
  #editing = false;

  constructor(wrap, { scale, removeMark }) {
    this.wrap = wrap;
    this.scale = scale;
    this.removeMark = removeMark;
  }

  // The boxes of a page's marks, anew.
  show(marks) {
    for (const box of this.#boxes) box.el.remove();
    this.#boxes = [];
    this.current = null;
    const f = this.scale();
    for (const m of marks) if (m.type === 'text') this.#append(m, f);
  }

  // A box for a new mark, which becomes the one the bar styles.
  add(mark) {
    const box = this.#append(mark, this.scale());
    this.current = box;
    return box;
  }

  #append(mark, f) {
    const box = new TextBox(mark, this);
    box.style(f);
    box.setEditing(this.#editing);
    this.wrap.appendChild(box.el);
    this.#boxes.push(box);
    return box;
  }

  // Boxes take the pointer and the keyboard only while the text tool is on.
  setEditing(on) {
    this.#editing = on;
    for (const box of this.#boxes) box.setEditing(on);
  }

  focused(box) {
    this.current = box;
  }

  remove(box) {
    this.removeMark(box.mark);
    if (this.current === box) this.current = null;
    box.el.remove();
    this.#boxes = this.#boxes.filter((b) => b !== box);
  }

  // The box the bar styles, while it is on screen.
  styled() {
    return this.current && this.current.el.isConnected ? this.current : null;
  }
}

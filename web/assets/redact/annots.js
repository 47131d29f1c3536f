// Annotations, form fields and structure elements that a redaction takes
// away. An annotation goes when its page is turned into a picture (listed in
// the page's /Annots or naming it by /P), when its rectangle meets a box, or
// when it hangs on one that goes (a reply by /IRT, a popup by /Parent, the
// popup of one that goes); it leaves every /Annots it is listed in. A field
// loses each widget that went; a widget under a box takes the field's value
// with it (and a choice field's list that option), a button loses the
// options of its widgets that went, and a field without widgets leaves the
// form.
import { keyOf } from '../pdf/objects.js';

/** Whether two rectangles [x0, y0, x1, y1] (any corner order) overlap. */
export function rectsMeet(a, b) {
  const [ax0, ax1] = [Math.min(a[0], a[2]), Math.max(a[0], a[2])];
  const [ay0, ay1] = [Math.min(a[1], a[3]), Math.max(a[1], a[3])];
  const [bx0, bx1] = [Math.min(b[0], b[2]), Math.max(b[0], b[2])];
  const [by0, by1] = [Math.min(b[1], b[3]), Math.max(b[1], b[3])];
  return ax0 < bx1 && bx0 < ax1 && ay0 < by1 && by0 < ay1;
}

const numbers = (arr, lib) =>
  arr instanceof lib.PDFArray ? arr.asArray().map((v) => (v instanceof lib.PDFNumber ? v.asNumber() : NaN)) : null;

/**
 * Finds the annotations that go. `pictured`: indices of pages turned into
 * pictures; `boxes`: page index -> rectangles [x0, y0, x1, y1] in user space.
 * Returns the keys of the annotations that go and of the widgets that were
 * under a box (whose field's value goes).
 */
export function annotationsToRemove(doc, lib, { pictured, boxes }) {
  const ctx = doc.context;
  const N = (s) => lib.PDFName.of(s);
  const pages = doc.getPages();
  const pageIndex = new Map(pages.map((p, i) => [keyOf(p.ref), i]));
  const annots = new Map(); // key -> dict
  const pageOf = new Map(); // key -> page index it is listed on
  pages.forEach((p, i) => {
    const list = p.node.lookup(N('Annots'));
    if (!(list instanceof lib.PDFArray)) return;
    for (const v of list.asArray()) {
      if (!(v instanceof lib.PDFRef)) continue;
      const d = ctx.lookup(v);
      if (!(d instanceof lib.PDFDict)) continue;
      annots.set(keyOf(v), d);
      if (!pageOf.has(keyOf(v))) pageOf.set(keyOf(v), i);
    }
  });
  // Annotations listed nowhere can still be reached (a popup, a reply).
  for (const [ref, obj] of ctx.enumerateIndirectObjects()) {
    if (obj instanceof lib.PDFDict && !annots.has(keyOf(ref)) && obj.has(N('Rect')) && obj.has(N('Subtype'))) {
      const type = obj.get(N('Type'));
      if (!type || type.decodeText?.() === 'Annot') annots.set(keyOf(ref), obj);
    }
  }
  const gone = new Set();
  const underBox = new Set();
  const refKey = (d, k) => {
    const v = d.get(N(k));
    return v instanceof lib.PDFRef ? keyOf(v) : null;
  };
  for (const [key, d] of annots) {
    const onPages = new Set();
    if (pageOf.has(key)) onPages.add(pageOf.get(key));
    const p = refKey(d, 'P');
    if (p && pageIndex.has(p)) onPages.add(pageIndex.get(p));
    for (const i of onPages) {
      if (pictured.has(i)) {
        gone.add(key);
        underBox.add(key);
      }
      const rect = numbers(d.lookup(N('Rect')), lib);
      if (rect && rect.length === 4 && (boxes.get(i) ?? []).some((b) => rectsMeet(rect, b))) {
        gone.add(key);
        underBox.add(key);
      }
    }
  }
  for (let grew = true; grew; ) {
    grew = false;
    for (const [key, d] of annots) {
      if (gone.has(key)) {
        const popup = refKey(d, 'Popup');
        if (popup && annots.has(popup) && !gone.has(popup)) {
          gone.add(popup);
          grew = true;
        }
        continue;
      }
      const irt = refKey(d, 'IRT');
      const isPopup = d.get(N('Subtype'))?.decodeText?.() === 'Popup';
      const parent = isPopup ? refKey(d, 'Parent') : null;
      if ((irt && gone.has(irt)) || (parent && gone.has(parent))) {
        gone.add(key);
        grew = true;
      }
    }
  }
  return { gone, underBox };
}

/** Takes the annotations out of every page's /Annots and every /Popup that names them. */
export function removeAnnotations(doc, lib, gone) {
  const ctx = doc.context;
  const N = (s) => lib.PDFName.of(s);
  let removed = 0;
  for (const page of doc.getPages()) {
    const list = page.node.lookup(N('Annots'));
    if (!(list instanceof lib.PDFArray)) continue;
    for (let i = list.size() - 1; i >= 0; i--) {
      const v = list.get(i);
      if (v instanceof lib.PDFRef && gone.has(keyOf(v))) {
        list.remove(i);
        removed++;
      }
    }
    if (list.size() === 0) page.node.delete(N('Annots'));
  }
  for (const [, obj] of ctx.enumerateIndirectObjects()) {
    if (!(obj instanceof lib.PDFDict)) continue;
    const popup = obj.get(N('Popup'));
    if (popup instanceof lib.PDFRef && gone.has(keyOf(popup))) obj.delete(N('Popup'));
  }
  return removed;
}

/**
 * Form fields lose every widget that went; a field with a widget under a
 * box loses its value, and its other widgets their pictures of it; a field
 * with no widget left leaves the form (with its calculation order and XFA
 * copy). Returns the number of fields and widgets taken out.
 */
export function pruneFields(doc, lib, gone, underBox) {
  const ctx = doc.context;
  const N = (s) => lib.PDFName.of(s);
  const catalog = doc.catalog;
  const form = catalog.lookup(N('AcroForm'));
  if (!(form instanceof lib.PDFDict)) return 0;
  const fields = form.lookup(N('Fields'));
  let removed = 0;
  let cleared = false;
  const seen = new Set();
  const clearValue = (field) => {
    for (const k of ['V', 'DV', 'RV', 'I']) field.delete(N(k));
    cleared = true;
  };
  // Removes from `arr` each entry that went or has no widget left; tells
  // whether a widget under a box was among those removed from it.
  const prune = (arr) => {
    let hidden = false;
    for (let i = arr.size() - 1; i >= 0; i--) {
      const v = arr.get(i);
      if (!(v instanceof lib.PDFRef)) continue;
      const key = keyOf(v);
      if (gone.has(key)) {
        if (underBox.has(key)) hidden = true;
        arr.remove(i);
        removed++;
        continue;
      }
      if (seen.has(key)) continue;
      seen.add(key);
      const node = ctx.lookup(v);
      const kids = node instanceof lib.PDFDict ? node.lookup(N('Kids')) : undefined;
      if (!(kids instanceof lib.PDFArray)) continue;
      const before = kids.size();
      const kidKeys = kids.asArray().map((k) => (k instanceof lib.PDFRef ? keyOf(k) : null));
      const value = node.lookup(N('V'));
      const boxedKid = prune(kids);
      dropOptions(node, kidKeys, kids, boxedKid ? value : undefined);
      if (boxedKid) {
        clearValue(node);
        for (const w of kids.asArray()) {
          const widget = ctx.lookup(w);
          if (!(widget instanceof lib.PDFDict)) continue;
          // A button's states are no value; a text's picture is.
          if (widget.has(N('AS'))) widget.set(N('AS'), N('Off'));
          else widget.delete(N('AP'));
        }
      }
      if (before > 0 && kids.size() === 0) {
        arr.remove(i);
        gone.add(key);
        removed++;
      }
    }
    return hidden;
  };
  // A button's options are its widgets' export values, one each in order;
  // a choice field's option shown in a boxed widget is its value.
  const fieldType = (node) => {
    for (let d = node, depth = 0; d instanceof lib.PDFDict && depth < 32; d = d.lookup(N('Parent')), depth++) {
      const ft = d.get(N('FT'));
      if (ft) return ft.decodeText?.();
    }
    return undefined;
  };
  const textOf = (v) => (v instanceof lib.PDFString || v instanceof lib.PDFHexString ? v.decodeText() : v instanceof lib.PDFName ? v.decodeText() : null);
  const dropOptions = (node, kidKeys, kids, value) => {
    const opt = node.lookup(N('Opt'));
    if (!(opt instanceof lib.PDFArray)) return;
    const type = fieldType(node);
    if (type === 'Btn' && opt.size() === kidKeys.length) {
      const left = new Set(kids.asArray().map((k) => (k instanceof lib.PDFRef ? keyOf(k) : null)));
      for (let i = kidKeys.length - 1; i >= 0; i--) if (kidKeys[i] && !left.has(kidKeys[i])) opt.remove(i);
      // States named by their option's place follow it.
      kids.asArray().forEach((k, j) => {
        const i = kidKeys.indexOf(k instanceof lib.PDFRef ? keyOf(k) : null);
        const widget = ctx.lookup(k);
        if (i < 0 || i === j || !(widget instanceof lib.PDFDict)) return;
        const ap = widget.lookup(N('AP'));
        for (const states of ap instanceof lib.PDFDict ? ap.values().map((v) => ctx.lookup(v) ?? v) : []) {
          if (!(states instanceof lib.PDFDict) || !states.has(N(String(i)))) continue;
          states.set(N(String(j)), states.get(N(String(i))));
          states.delete(N(String(i)));
        }
        if (widget.get(N('AS'))?.decodeText?.() === String(i)) widget.set(N('AS'), N(String(j)));
      });
    } else if (type === 'Ch' && value !== undefined) {
      const shown = new Set((value instanceof lib.PDFArray ? value.asArray() : [value]).map(textOf).filter((t) => t !== null));
      for (let i = opt.size() - 1; i >= 0; i--) {
        const entry = opt.lookup(i);
        const texts = entry instanceof lib.PDFArray ? entry.asArray().map(textOf) : [textOf(entry)];
        if (texts.some((t) => t !== null && shown.has(t))) opt.remove(i);
      }
    }
  };
  if (fields instanceof lib.PDFArray) prune(fields);
  if (!removed) return 0;
  if (cleared) form.set(N('NeedAppearances'), lib.PDFBool.True);
  const order = form.lookup(N('CO'));
  if (order instanceof lib.PDFArray) {
    for (let i = order.size() - 1; i >= 0; i--) {
      const v = order.get(i);
      if (v instanceof lib.PDFRef && gone.has(keyOf(v))) order.remove(i);
    }
  }
  // An XFA form keeps its own copy of every value.
  form.delete(N('XFA'));
  if (!(fields instanceof lib.PDFArray) || fields.size() === 0) catalog.delete(N('AcroForm'));
  return removed;
}

/**
 * The structure tree loses what pointed at removed content: marked-content
 * references to pages turned into pictures or to marked sequences that lost
 * text (`marks`: "pageIndex:mcid"), object references to annotations that
 * went, and every element left with nothing; an element that lost part of
 * its content also loses its alternate and actual texts, which repeat it.
 * The tree stays for the rest. Returns the number of elements removed.
 */
export function pruneStructure(doc, lib, { pictured, marks, annots }) {
  const ctx = doc.context;
  const N = (s) => lib.PDFName.of(s);
  const root = doc.catalog.lookup(N('StructTreeRoot'));
  if (!(root instanceof lib.PDFDict)) return 0;
  const pages = doc.getPages();
  const pageIndex = new Map(pages.map((p, i) => [keyOf(p.ref), i]));
  const removedElems = new Set();
  const seen = new Set();
  const pgOf = (d, inherited) => {
    const pg = d.get(N('Pg'));
    return pg instanceof lib.PDFRef ? pageIndex.get(keyOf(pg)) : inherited;
  };
  const lostMark = (page, mcid) => page !== undefined && (pictured.has(page) || marks.has(`${page}:${mcid}`));
  // Whether kid `v` of an element on page `pg` points at removed content;
  // elements are pruned on the way (`null` when the element itself goes).
  const kidGoes = (v, pg) => {
    if (v instanceof lib.PDFNumber) return lostMark(pg, v.asNumber());
    const obj = v instanceof lib.PDFRef ? ctx.lookup(v) : v;
    if (!(obj instanceof lib.PDFDict)) return false;
    const type = obj.get(N('Type'))?.decodeText?.();
    if (type === 'MCR') return lostMark(pgOf(obj, pg), obj.get(N('MCID'))?.asNumber?.());
    if (type === 'OBJR') {
      const target = obj.get(N('Obj'));
      if (target instanceof lib.PDFRef && annots.has(keyOf(target))) return true;
      return pictured.has(pgOf(obj, pg));
    }
    return visitElem(v, obj, pg);
  };
  // Prunes an element's kids; tells whether the element itself goes.
  const visitElem = (ref, elem, inheritedPg) => {
    const key = ref instanceof lib.PDFRef ? keyOf(ref) : null;
    if (key && seen.has(key)) return removedElems.has(key);
    if (key) seen.add(key);
    const pg = pgOf(elem, inheritedPg);
    const k = elem.get(N('K'));
    let lost = false;
    let left = 0;
    if (k instanceof lib.PDFArray) {
      for (let i = k.size() - 1; i >= 0; i--) {
        if (kidGoes(k.get(i), pg)) {
          k.remove(i);
          lost = true;
        }
      }
      left = k.size();
    } else if (k !== undefined) {
      if (kidGoes(k, pg)) {
        elem.delete(N('K'));
        lost = true;
      } else left = 1;
    }
    if (lost) for (const t of ['Alt', 'ActualText', 'E']) elem.delete(N(t));
    const goes = lost && left === 0;
    if (goes && key) removedElems.add(key);
    return goes;
  };
  const top = root.get(N('K'));
  if (top instanceof lib.PDFArray) {
    for (let i = top.size() - 1; i >= 0; i--) if (kidGoes(top.get(i), undefined)) top.remove(i);
  } else if (top !== undefined && kidGoes(top, undefined)) root.delete(N('K'));

  // The parent tree names elements by marked-content id: those that went
  // become null, so nothing reaches them.
  const nullRemoved = (arr) => {
    for (let i = 0; i < arr.size(); i++) {
      const v = arr.get(i);
      if (v instanceof lib.PDFRef && removedElems.has(keyOf(v))) arr.set(i, lib.PDFNull);
      else if (v instanceof lib.PDFArray) nullRemoved(v);
      else if (v instanceof lib.PDFRef) {
        const o = ctx.lookup(v);
        if (o instanceof lib.PDFArray) nullRemoved(o);
      }
    }
  };
  // A number tree keeps its pairs in /Nums, a name tree in /Names.
  const walkTree = (node, leaves) => {
    const d = node instanceof lib.PDFRef ? ctx.lookup(node) : node;
    if (!(d instanceof lib.PDFDict)) return;
    const pairs = d.lookup(N(leaves));
    if (pairs instanceof lib.PDFArray) nullRemoved(pairs);
    const kids = d.lookup(N('Kids'));
    if (kids instanceof lib.PDFArray) for (const kid of kids.asArray()) walkTree(kid, leaves);
  };
  walkTree(root.get(N('ParentTree')), 'Nums');
  // The id tree may name elements too.
  walkTree(root.get(N('IDTree')), 'Names');
  return removedElems.size;
}

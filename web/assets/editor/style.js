// The editor's fonts and colours: the families an added box can take, the
// standard font the save draws it in, the CSS font a run is shown in, and
// colours between PDF components, CSS and the colour field. No DOM: Node's
// tests run it as tables.

export const EDITOR_FONTS = Object.freeze([
  { key: 'helv', label: 'Helvetica', css: '"Helvetica Neue", Helvetica, Arial, sans-serif' },
  { key: 'times', label: 'Times', css: 'Georgia, "Times New Roman", serif' },
  { key: 'courier', label: 'Courier', css: '"Courier New", ui-monospace, monospace' },
]);

const FONT_BY_KEY = new Map(EDITOR_FONTS.map((f) => [f.key, f]));

/** The CSS stack of an added box's family (Helvetica's for an unknown key). */
export function editorFontStack(key) {
  return (FONT_BY_KEY.get(key) ?? FONT_BY_KEY.get('helv')).css;
}

const STANDARD_FONTS = {
  helv: ['Helvetica', 'HelveticaBold', 'HelveticaOblique', 'HelveticaBoldOblique'],
  times: ['TimesRoman', 'TimesRomanBold', 'TimesRomanItalic', 'TimesRomanBoldItalic'],
  courier: ['Courier', 'CourierBold', 'CourierOblique', 'CourierBoldOblique'],
};

/** pdf-lib's name of the standard font a box is drawn in. */
export function standardFontName(family, bold, italic) {
  const row = STANDARD_FONTS[family] ?? STANDARD_FONTS.helv;
  return row[(bold ? 1 : 0) + (italic ? 2 : 0)];
}

const has = (name, words) => words.some((w) => name.includes(w));

/** Family, weight and style guessed from a run's font name. */
export function runCssFont(run) {
  const name = String(run?.codec?.baseFont ?? '').toLowerCase();
  let family = editorFontStack('helv');
  if (has(name, ['times', 'serif', 'georgia', 'garamond', 'book', 'roman'])) family = editorFontStack('times');
  else if (has(name, ['courier', 'mono'])) family = editorFontStack('courier');
  return {
    family,
    weight: has(name, ['bold', 'black', 'heavy', 'semibold']) ? '700' : '400',
    style: has(name, ['italic', 'oblique']) ? 'italic' : 'normal',
  };
}

// Colours: PDF components from 0 to 1.

const channel = (v) => Math.round(Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0)) * 255);

export function rgbToCss(c) {
  return `rgb(${channel(c.r)},${channel(c.g)},${channel(c.b)})`;
}

export function rgbToHex(c) {
  return '#' + [c.r, c.g, c.b].map((v) => channel(v).toString(16).padStart(2, '0')).join('');
}

export function hexToRgb(hex) {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(String(hex).trim());
  if (!m) return { r: 0, g: 0, b: 0 };
  return { r: parseInt(m[1], 16) / 255, g: parseInt(m[2], 16) / 255, b: parseInt(m[3], 16) / 255 };
}

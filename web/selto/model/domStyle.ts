// Document text never becomes part of a style string or a selector: colours go through the CSSOM,
// where a bad value is simply refused, and identifiers through CSS.escape.

type Styled = { style: { setProperty(name: string, value: string): void; removeProperty(name: string): string } };

/** Sets one style property from document data, or removes it when the value is empty. */
export function applyStyleProperty(element: Styled, property: string, value: string | null | undefined): void {
  if (typeof value !== 'string' || value.length === 0) {
    element.style.removeProperty(property);
    return;
  }
  element.style.setProperty(property, value);
}

type CssSupport = { supports?: (property: string, value: string) => boolean };

/**
 * The value when it is a colour and nothing else, else null. A stored value like
 * `red; position:fixed` or one that names a remote image must never reach a style.
 */
export function cssColour(value: unknown): string | null {
  if (typeof value !== 'string' || value.length === 0 || /url\s*\(/i.test(value)) return null;
  const css = (globalThis as { CSS?: CssSupport }).CSS;
  if (css && typeof css.supports === 'function') return css.supports('color', value) ? value : null;
  // Without the style system's own check, only plain hexadecimal colours pass.
  return /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(value) ? value : null;
}

export type StyleValues = Readonly<Record<string, string | null | undefined>>;

function applyAll(element: Styled, previous: StyleValues, next: StyleValues): void {
  for (const property of Object.keys(previous)) if (!(property in next)) element.style.removeProperty(property);
  for (const [property, value] of Object.entries(next)) if (previous[property] !== value) applyStyleProperty(element, property, value);
}

/**
 * Svelte action: sets style properties that come from document data one at a time through the
 * CSSOM (a style directive would compose them into one style text first).
 */
export function styleProperties(element: Styled, values: StyleValues) {
  let current: StyleValues = {};
  applyAll(element, current, values);
  current = values;
  return {
    update(next: StyleValues) {
      applyAll(element, current, next);
      current = next;
    },
  };
}

let markerCount = 0;

/** A fresh identifier for an SVG marker: never made from stored text, unique in the page. */
export function nextMarkerId(prefix: string): string {
  markerCount += 1;
  return `${prefix}-${markerCount}`;
}

function escapeIdent(value: string): string {
  const css = (globalThis as { CSS?: { escape?: (text: string) => string } }).CSS;
  if (css && typeof css.escape === 'function') return css.escape(value);
  // The same escaping as CSS.escape for what identifiers can hold.
  let out = '';
  for (let i = 0; i < value.length; i += 1) {
    const ch = value[i];
    const code = value.charCodeAt(i);
    if (code === 0) out += '\ufffd';
    else if ((code >= 0x1 && code <= 0x1f) || code === 0x7f || (i === 0 && code >= 0x30 && code <= 0x39) ||
      (i === 1 && code >= 0x30 && code <= 0x39 && value.charCodeAt(0) === 0x2d)) out += `\\${code.toString(16)} `;
    else if (i === 0 && ch === '-' && value.length === 1) out += '\\-';
    else if (code >= 0x80 || ch === '-' || ch === '_' || /[0-9A-Za-z]/.test(ch)) out += ch;
    else out += `\\${ch}`;
  }
  return out;
}

/** `[data-attribute="id"]` with the id escaped, for querySelector. */
export function elementSelector(attribute: string, id: string): string {
  return `[${attribute}="${escapeIdent(id)}"]`;
}

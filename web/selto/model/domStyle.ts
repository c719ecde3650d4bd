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

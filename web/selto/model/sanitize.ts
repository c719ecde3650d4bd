// Text-block HTML reaches the page through innerHTML, so every path in goes through here: only a
// few inline and block tags survive, and of their attributes only the text and background colour.

const MAX_HTML_LENGTH = 32_000;
const LABEL_LENGTH = 80;
const HTML_NS = 'http://www.w3.org/1999/xhtml';
const ALLOWED = new Set(['b', 'br', 'div', 'em', 'i', 'p', 's', 'span', 'strike', 'strong', 'u']);
// Moving children up can leave structures the parser would not build (a block inside a P);
// re-parsing settles them, normally in one extra pass.
const MAX_PASSES = 6;

// Documents are normalised on every comparison, so results are remembered (pure per input).
const CACHE_LIMIT = 4_000;
const cache = new Map<string, string>();

type ParseRoot = { doc: Document; root: HTMLElement };
let inertDocument: Document | null = null;

function parserAvailable(): boolean {
  return typeof DOMParser === 'function';
}

/**
 * Parses as the content of a DIV (fragment parsing): a stray closing tag or a FRAMESET cannot cut
 * the text short, and the inert document, which has no window, runs no script and loads nothing.
 */
function parseFragment(html: string): ParseRoot {
  inertDocument ??= new DOMParser().parseFromString('<!doctype html><body></body>', 'text/html');
  const root = inertDocument.createElement('div');
  root.innerHTML = html;
  return { doc: inertDocument, root };
}

function remember(input: string, output: string): void {
  if (cache.size >= CACHE_LIMIT) cache.clear();
  cache.set(input, output);
  cache.set(output, output);
}

function isHtmlElement(node: Node, name: string): boolean {
  const element = node as Element;
  return (
    node.nodeType === 1 &&
    (element.namespaceURI === HTML_NS || element.namespaceURI === null) &&
    element.localName === name
  );
}

function isAllowed(element: Element): boolean {
  return (element.namespaceURI === HTML_NS || element.namespaceURI === null) && ALLOWED.has(element.localName);
}

function replaceWithChildren(element: Element): void {
  const parent = element.parentNode;
  if (!parent) return;
  while (element.firstChild) parent.insertBefore(element.firstChild, element);
  parent.removeChild(element);
}

function readColour(element: Element, property: 'color' | 'background-color'): string {
  const style = (element as HTMLElement).style;
  if (!style || typeof style.getPropertyValue !== 'function') return '';
  return style.getPropertyValue(property).trim();
}

function sanitizeChildren(doc: Document, parent: Element): void {
  for (const child of Array.from(parent.childNodes)) {
    if (child.nodeType !== 1) continue;
    const element = child as Element;
    sanitizeChildren(doc, element);
    if (isHtmlElement(element, 'font')) {
      const span = doc.createElement('span');
      while (element.firstChild) span.appendChild(element.firstChild);
      const colour = element.getAttribute('color');
      // Through the CSSOM: a value the style system rejects simply leaves no colour.
      if (colour !== null) span.style.setProperty('color', colour);
      parent.replaceChild(span, element);
      keepOnlyColours(span);
      continue;
    }
    if (!isAllowed(element)) {
      replaceWithChildren(element);
      continue;
    }
    keepOnlyColours(element);
  }
}

function keepOnlyColours(element: Element): void {
  const colour = readColour(element, 'color');
  const background = readColour(element, 'background-color');
  for (const name of element.getAttributeNames()) element.removeAttribute(name);
  if (!colour && !background) return;
  const style = (element as HTMLElement).style;
  if (colour) style.setProperty('color', colour);
  if (background) style.setProperty('background-color', background);
  if (!element.getAttribute('style')) element.removeAttribute('style');
}

function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/\u00a0/g, '&nbsp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function serializedLength(node: Node): number {
  if (node.nodeType === 1) return (node as Element).outerHTML.length;
  if (node.nodeType === 3 || node.nodeType === 4) return escapeText((node as CharacterData).data).length;
  if (node.nodeType === 8) return (node as CharacterData).data.length + 7;
  return 0;
}

/** Longest prefix of `text` whose escaped form fits `budget`. */
function fittingPrefix(text: string, budget: number): string {
  let used = 0;
  let end = 0;
  for (; end < text.length; end += 1) {
    const cost = escapeText(text[end]).length;
    if (used + cost > budget) break;
    used += cost;
  }
  return text.slice(0, end);
}

/**
 * Cuts the tree, not the text, so that its serialisation fits `budget`: a cut in the middle of a
 * tag or an entity would give markup that re-sanitises differently.
 */
function truncateChildren(parent: Element, budget: number): number {
  let used = 0;
  const children = Array.from(parent.childNodes);
  for (let i = 0; i < children.length; i += 1) {
    const child = children[i];
    const length = serializedLength(child);
    if (used + length <= budget) {
      used += length;
      continue;
    }
    const remaining = budget - used;
    if (child.nodeType === 3 || child.nodeType === 4) {
      const prefix = fittingPrefix((child as CharacterData).data, remaining);
      if (prefix.length > 0) {
        (child as CharacterData).data = prefix;
        used += escapeText(prefix).length;
      } else {
        parent.removeChild(child);
      }
    } else if (child.nodeType === 1) {
      const element = child as Element;
      const shell = element.outerHTML.length - element.innerHTML.length;
      if (shell > remaining) parent.removeChild(child);
      else used += shell + truncateChildren(element, remaining - shell);
    } else {
      parent.removeChild(child);
    }
    for (let j = i + 1; j < children.length; j += 1) parent.removeChild(children[j]);
    break;
  }
  return used;
}

function sanitizeOnce(html: string): string {
  const { doc, root } = parseFragment(html);
  sanitizeChildren(doc, root);
  if (root.innerHTML.length > MAX_HTML_LENGTH) truncateChildren(root, MAX_HTML_LENGTH);
  return root.innerHTML;
}

// Without a parser the text is shown as text. Entities already present are left alone, so that
// escaping twice gives the same text and documents stay equal to themselves.
function escapeWithoutParser(text: string): string {
  return text
    .replace(/&(?!(?:[a-zA-Z][a-zA-Z0-9]*|#[0-9]+|#[xX][0-9a-fA-F]+);)/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');
}

/** The safe form of text-block HTML; `sanitizeCanvasHtml(sanitizeCanvasHtml(x))` equals `sanitizeCanvasHtml(x)`. */
export function sanitizeCanvasHtml(html: string): string {
  const text = typeof html === 'string' ? html : '';
  if (!parserAvailable()) return escapeWithoutParser(text);
  const known = cache.get(text);
  if (known !== undefined) return known;
  let current = sanitizeOnce(text);
  for (let pass = 1; pass < MAX_PASSES; pass += 1) {
    const next = sanitizeOnce(current);
    if (next === current) break;
    current = next;
  }
  remember(text, current);
  return current;
}

function collapse(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

/** The words of an HTML text, white space collapsed. */
export function htmlToPlainText(html: string): string {
  const text = typeof html === 'string' ? html : '';
  if (!parserAvailable()) return collapse(text.replace(/<[^>]*>/g, ' '));
  return collapse(parseFragment(text).root.textContent ?? '');
}

/** The name of a text block in lists and search results. */
export function canvasTextLabel(element: { html: string }): string {
  const plain = htmlToPlainText(element.html);
  if (plain.length === 0) return 'Untitled text';
  return parserAvailable() ? plain.slice(0, LABEL_LENGTH) : plain;
}

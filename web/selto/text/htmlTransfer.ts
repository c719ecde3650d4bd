// Rich text that arrives from outside (a paste or a drop) goes through the same sanitiser before
// it touches the live page; plain text is inserted as text.
import { sanitizeCanvasHtml } from '../model';

export interface TransferLike {
  getData(type: string): string;
  types?: ReadonlyArray<string>;
}

export type TransferContent = { kind: 'html'; html: string } | { kind: 'text'; text: string } | null;

export function transferContent(data: TransferLike | null | undefined): TransferContent {
  if (!data) return null;
  const types = data.types ? [...data.types] : null;
  const html = !types || types.includes('text/html') ? data.getData('text/html') : '';
  if (html) return { kind: 'html', html: sanitizeCanvasHtml(html) };
  const text = data.getData('text/plain');
  return text ? { kind: 'text', text } : null;
}

/** Inserts the content at the caret with the browser's editing commands, so undo keeps working. */
export function insertTransfer(doc: Document, content: TransferContent): boolean {
  if (!content) return false;
  if (content.kind === 'html') return doc.execCommand('insertHTML', false, content.html);
  return doc.execCommand('insertText', false, content.text);
}

/** Puts the caret where a drop lands, when the platform can tell. */
export function caretAtPoint(doc: Document, x: number, y: number): boolean {
  const selection = doc.getSelection();
  if (!selection) return false;
  const anyDoc = doc as Document & {
    caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
    caretRangeFromPoint?: (x: number, y: number) => Range | null;
  };
  let range: Range | null = null;
  const position = anyDoc.caretPositionFromPoint?.(x, y);
  if (position) {
    range = doc.createRange();
    range.setStart(position.offsetNode, position.offset);
  } else {
    range = anyDoc.caretRangeFromPoint?.(x, y) ?? null;
  }
  if (!range) return false;
  range.collapse(true);
  selection.removeAllRanges();
  selection.addRange(range);
  return true;
}

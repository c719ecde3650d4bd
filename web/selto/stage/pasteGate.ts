// Whether a paste on the window is the canvas's to take. The stage stays mounted while another
// section is shown, so it must also know that it is on screen.

export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Node).nodeType !== 'number') return false;
  const node = target as Node;
  const element = node.nodeType === 1 ? (node as Element) : node.parentElement;
  if (!element) return false;
  const tag = element.tagName.toUpperCase();
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if ((element as HTMLElement).isContentEditable) return true;
  const editable = element.closest('[contenteditable]');
  return Boolean(editable && editable.getAttribute('contenteditable') !== 'false');
}

/** True when the element is laid out and visible: not inside a hidden section frame. */
export function isShownOnScreen(element: Element | null): boolean {
  if (!element || !element.isConnected) return false;
  if (element.closest('[data-selto-hidden], [inert], [aria-hidden="true"]')) return false;
  const check = (element as Element & { checkVisibility?: (options?: object) => boolean }).checkVisibility;
  if (typeof check === 'function') return check.call(element, { visibilityProperty: true, contentVisibilityAuto: false });
  return true;
}

export interface PasteContext {
  shown: boolean;
  documentReady: boolean;
  target: EventTarget | null;
}

export function canvasTakesPaste(context: PasteContext): boolean {
  return context.shown && context.documentReady && !isEditableTarget(context.target);
}

// The undo and redo shortcuts: Ctrl or ⌘ with Z, Shift+Z or Y, outside text being typed.

export interface HistoryKey {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
  isComposing?: boolean;
  defaultPrevented?: boolean;
  target?: EventTarget | null;
  preventDefault?(): void;
  stopPropagation?(): void;
}

function isEditableTarget(target: EventTarget | null | undefined): boolean {
  const element = target as (Element & { isContentEditable?: boolean }) | null;
  if (!element || typeof element.tagName !== 'string') return false;
  if (element.isContentEditable) return true;
  const tag = element.tagName.toUpperCase();
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  const editable = typeof element.closest === 'function' ? element.closest('[contenteditable]') : null;
  return Boolean(editable && editable.getAttribute('contenteditable') !== 'false');
}

/** The history step a key press asks for, or null. */
export function historyDirection(event: HistoryKey): 'undo' | 'redo' | null {
  if (event.defaultPrevented || event.isComposing) return null;
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return null;
  if (isEditableTarget(event.target)) return null;
  const key = event.key.toLowerCase();
  return key === 'z' ? (event.shiftKey ? 'redo' : 'undo') : key === 'y' ? 'redo' : null;
}

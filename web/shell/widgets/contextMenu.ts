// The application's one context menu: a global store that sections open and the root renders.

export type ContextMenuIcon = 'arrow' | 'delete' | 'edit' | 'focus' | 'open' | 'rectangle' | 'select' | 'text' | 'view';

export interface ContextMenuItem {
  id: string;
  label: string;
  icon: ContextMenuIcon;
  action: () => void | Promise<unknown>;
  confirmation?: string;
  danger?: boolean;
  hint?: string;
}

export interface OpenContextMenu {
  items: ContextMenuItem[];
  label: string;
  token: number;
  x: number;
  y: number;
}

type Listener = (menu: OpenContextMenu | null) => void;

/** A minimal readable store (Svelte store contract). */
class ContextMenuStore {
  #value: OpenContextMenu | null = null;
  #listeners = new Set<Listener>();
  #token = 0;
  // What had the focus when the menu opened: it takes the focus back when the menu closes with
  // the focus in it, before a chosen action runs, so that a dialog the action opens returns there.
  #opener: HTMLElement | null = null;

  get value(): OpenContextMenu | null {
    return this.#value;
  }

  subscribe(listener: Listener): () => void {
    this.#listeners.add(listener);
    listener(this.#value);
    return () => {
      this.#listeners.delete(listener);
    };
  }

  open(label: string, items: ContextMenuItem[], x: number, y: number, opener: HTMLElement | null = null): void {
    this.#token += 1;
    this.#opener = opener;
    this.#set({ items, label, token: this.#token, x, y });
  }

  close(): void {
    if (this.#value === null) return;
    const opener = this.#opener;
    this.#opener = null;
    const active = typeof document === 'undefined' ? null : document.activeElement;
    const focusInMenu = !active || active === document.body || active.closest('[role="menu"]') !== null;
    this.#set(null);
    if (opener?.isConnected && focusInMenu) opener.focus({ preventScroll: true });
  }

  #set(value: OpenContextMenu | null): void {
    this.#value = value;
    for (const listener of [...this.#listeners]) listener(value);
  }
}

export const contextMenu = new ContextMenuStore();

export function closeContextMenu(): void {
  contextMenu.close();
}

function isNode(value: unknown): value is Node {
  return typeof Node !== 'undefined' && value instanceof Node;
}

function elementOf(target: EventTarget | null): Element | null {
  if (!isNode(target)) return null;
  return target.nodeType === 1 ? (target as Element) : target.parentElement;
}

/** True when the platform's own menu should open: editable targets and selected text under the pointer. */
export function allowsNativeContextMenu(event: Event): boolean {
  const target = event.target;
  const element = elementOf(target);
  if (element) {
    const tag = element.tagName.toLowerCase();
    if (tag === 'input' || tag === 'textarea') return true;
    if ((element as HTMLElement).isContentEditable) return true;
    if (element.closest('[contenteditable="true"]')) return true;
  }
  if (typeof document === 'undefined' || !isNode(target)) return false;
  const selection = document.getSelection?.();
  if (!selection || selection.isCollapsed || selection.toString().trim().length === 0) return false;
  const inside = (node: Node | null) => node !== null && (node === target || target.contains(node));
  return inside(selection.anchorNode) || inside(selection.focusNode);
}

/** Opens the shared menu for a right-click, unless a modifier or an editable target says otherwise. */
export function openContextMenu(event: MouseEvent, label: string, items: ContextMenuItem[]): void {
  if (event.ctrlKey || event.metaKey) {
    event.preventDefault();
    event.stopPropagation();
    closeContextMenu();
    return;
  }
  if (allowsNativeContextMenu(event)) {
    closeContextMenu();
    return;
  }
  event.preventDefault();
  event.stopPropagation();
  contextMenu.open(label, items, event.clientX, event.clientY, openerOf(event));
}

// The control the menu was opened on (right-clicked, or focused for the menu key), else whatever
// had the focus.
function openerOf(event: MouseEvent): HTMLElement | null {
  if (typeof document === 'undefined') return null;
  const target = elementOf(event.currentTarget) ?? elementOf(event.target);
  const control = target?.closest<HTMLElement>('button, a[href], [tabindex]:not([tabindex="-1"])');
  if (control) return control;
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body && !active.closest('[role="menu"]') ? active : null;
}

export const MENU_WIDTH = 196;
const EDGE = 8;

export function menuHeight(itemCount: number, confirming: boolean): number {
  return confirming ? 126 : 34 + 37 * itemCount + 10;
}

/** Where the menu goes, in layout pixels: at the pointer, kept 8 px inside the window. */
export function menuPosition(
  x: number,
  y: number,
  itemCount: number,
  confirming: boolean,
  viewport: { width: number; height: number },
  scale: number,
): { left: number; top: number } {
  const s = Number.isFinite(scale) && scale > 0 ? scale : 1;
  const height = menuHeight(itemCount, confirming);
  return {
    left: Math.max(EDGE, Math.min(x / s, viewport.width / s - MENU_WIDTH - EDGE)),
    top: Math.max(EDGE, Math.min(y / s, viewport.height / s - height - EDGE)),
  };
}

/** The index that a navigation key moves focus to, or null for other keys. */
export function menuFocusTarget(key: string, current: number, count: number): number | null {
  if (count <= 0) return null;
  switch (key) {
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    case 'ArrowDown':
      return current < 0 || current >= count - 1 ? 0 : current + 1;
    case 'ArrowUp':
      return current <= 0 ? count - 1 : current - 1;
    default:
      return null;
  }
}

/**
 * The menu's activation rule: a confirmed item asks first; otherwise the menu closes and only then
 * the action starts, so an action may open another menu.
 */
export class MenuActivation {
  confirming: ContextMenuItem | null = null;

  constructor(private readonly close: () => void = closeContextMenu) {}

  /** Answers true when the menu switched to confirmation mode. */
  activate(item: ContextMenuItem): boolean {
    if (item.confirmation && this.confirming?.id !== item.id) {
      this.confirming = item;
      return true;
    }
    this.confirming = null;
    this.close();
    try {
      const result = item.action();
      if (result && typeof (result as Promise<unknown>).catch === 'function') {
        (result as Promise<unknown>).catch(() => {});
      }
    } catch {
      // A failing action is its caller's concern; the menu is already closed.
    }
    return false;
  }

  cancel(): void {
    this.confirming = null;
  }
}

export const CONTEXT_MENU_ICONS: Record<ContextMenuIcon, string> = {
  arrow: 'M4 10h9m-3-3 3 3-3 3M4 5h12v10H4z',
  delete: 'M5 6h10m-8 0 .7 10h4.6L13 6M8 6V4h4v2m-3 3v4m2-4v4',
  edit: 'M5 15h3l7.4-7.4-3-3L5 12v3Zm6.3-9.3 3 3',
  focus: 'M7 4H4v3m9-3h3v3M7 16H4v-3m9 3h3v-3M7.5 10h5',
  open: 'M4 6.5h5l1.4 1.7H16v7H4v-8.7ZM4 6.5V5h5l1.2 1.5',
  rectangle: 'M4 5h12v10H4z',
  select: 'm5 3 9 8-4.1.7L8 16 5 3Z',
  text: 'M5 5V3h10v2m-5-2v14m-3 0h6',
  view: 'M2.5 10s2.7-4.5 7.5-4.5 7.5 4.5 7.5 4.5-2.7 4.5-7.5 4.5S2.5 10 2.5 10Zm7.5-2a2 2 0 1 0 0 4 2 2 0 0 0 0-4Z',
};

// The keyboard rules of a modal dialog, kept apart from the components so they can be tested alone:
// where Tab may go inside it, and where the focus goes back to when it closes.

const CANDIDATES = 'a[href], button, input, textarea, select, summary, [tabindex], [contenteditable="true"]';

function shownInside(element: HTMLElement, dialog: HTMLElement): boolean {
  for (let node: HTMLElement | null = element; node && node !== dialog; node = node.parentElement) {
    if (node.hidden || node.inert) return false;
    const style = node.ownerDocument.defaultView?.getComputedStyle(node);
    if (style && (style.display === 'none' || style.visibility === 'hidden')) return false;
  }
  return true;
}

/**
 * The elements Tab stops at inside the dialog, in document order: enabled controls and links that
 * are shown and not taken out of the tab order. A hidden file input, a control under a collapsed
 * part, or one with a tab index of −1 is no stop; of a group of radio buttons only the checked one
 * (else the first) is, as the browser does.
 */
export function focusCandidates(dialog: HTMLElement): HTMLElement[] {
  // Where the page is laid out, an element that draws no box is not shown either.
  const laidOut = dialog.getClientRects().length > 0;
  const radios = new Map<string, HTMLInputElement[]>();
  const candidates = [...dialog.querySelectorAll<HTMLElement>(CANDIDATES)].filter((element) => {
    if ((element as HTMLButtonElement).disabled) return false;
    const tabindex = element.getAttribute('tabindex');
    if (tabindex !== null && Number(tabindex) < 0) return false;
    if (element instanceof HTMLInputElement && element.type === 'hidden') return false;
    if (!shownInside(element, dialog)) return false;
    if (laidOut && element.getClientRects().length === 0) return false;
    if (element instanceof HTMLInputElement && element.type === 'radio' && element.name) {
      const group = radios.get(element.name) ?? [];
      group.push(element);
      radios.set(element.name, group);
    }
    return true;
  });
  const radioStops = new Set<HTMLElement>();
  for (const group of radios.values()) radioStops.add(group.find((radio) => radio.checked) ?? group[0]);
  return candidates.filter((element) => !(element instanceof HTMLInputElement && element.type === 'radio' && element.name) || radioStops.has(element));
}

/**
 * Handles a key pressed inside the dialog (or anywhere, for a dialog that listens on the window):
 * Escape cancels, Tab and Shift+Tab wrap at the ends.
 * While busy Escape does nothing, but Tab still stays inside: focus must not slip behind a modal.
 */
export function handleDialogKeydown(
  event: KeyboardEvent,
  dialog: HTMLElement,
  busy: boolean,
  onCancel: () => void,
): void {
  if (event.key === 'Escape') {
    if (busy) return;
    event.preventDefault();
    onCancel();
    return;
  }
  // The desktop engine names Shift+Tab's key "Unidentified" (the toolkit's left tab), with the
  // Tab key's code.
  if (event.key !== 'Tab' && event.code !== 'Tab') return;
  const candidates = focusCandidates(dialog);
  if (candidates.length === 0) {
    event.preventDefault();
    return;
  }
  const first = candidates[0];
  const last = candidates[candidates.length - 1];
  const active = dialog.ownerDocument.activeElement;
  // A dialog that hears the keys of the whole window brings a focus left behind it inside.
  if (!dialog.contains(active)) {
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
    return;
  }
  // A focus on no stop of its own (a field taken out of the tab order, a part that was clicked)
  // wraps as well when no stop lies beyond it in the direction of the key.
  const follows = (a: Node, b: Node) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  const offStop = active instanceof HTMLElement && active !== dialog && dialog.contains(active) && !candidates.includes(active);
  if (event.shiftKey) {
    if (active === first || active === dialog || (offStop && !follows(first, active!))) {
      event.preventDefault();
      last.focus();
    }
  } else if (active === last || (offStop && !follows(active!, last))) {
    event.preventDefault();
    first.focus();
  }
}

/** Elements the focus goes back to are only those still in the page and not disabled. */
function focusable(element: HTMLElement | null): element is HTMLElement {
  return !!element && element.isConnected && !(element as HTMLButtonElement).disabled && !element.closest('[inert]');
}

export interface FocusReturn {
  /**
   * Gives the focus back once the dialog has gone, unless it has been put somewhere on purpose in
   * the meantime: only a focus that fell to the page (or stayed in the closed dialog) is moved.
   */
  restore(dialog: HTMLElement | null): void;
}

/**
 * Remembers what had the focus when a dialog opened (call it before the dialog takes the focus),
 * to give it back on close. `fallback` names where the focus goes when that element has gone in the
 * meantime (a row's Ban button that became Unban).
 */
export function focusReturn(fallback?: () => HTMLElement | null, doc: Document = document): FocusReturn {
  const active = doc.activeElement;
  const trigger = active instanceof HTMLElement && active !== doc.body ? active : null;
  let closed: HTMLElement | null = null;
  const lost = () => {
    const now = doc.activeElement;
    return !now || now === doc.body || !now.isConnected || (closed !== null && closed.contains(now));
  };
  const give = () => {
    if (!lost()) return true;
    const target = focusable(trigger) ? trigger : fallback?.() ?? null;
    if (!focusable(target)) return false;
    target.focus({ preventScroll: true });
    return doc.activeElement === target;
  };
  return {
    restore(dialog) {
      closed = dialog;
      // The page may still be inert behind the dialog in this update: try once it has settled,
      // and again at the next frame.
      queueMicrotask(() => {
        if (!give()) requestAnimationFrame(() => void give());
      });
    },
  };
}

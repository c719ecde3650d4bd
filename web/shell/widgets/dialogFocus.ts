// The frame dialog's keyboard rules, kept apart from the component so they can be tested alone.

const CANDIDATES = 'button, input, textarea, select';

export function focusCandidates(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(CANDIDATES)].filter(
    (element) => !(element as HTMLButtonElement).disabled,
  );
}

/**
 * Handles a key pressed inside the dialog: Escape cancels, Tab and Shift+Tab wrap at the ends.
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
  if (event.key !== 'Tab') return;
  const candidates = focusCandidates(dialog);
  if (candidates.length === 0) {
    event.preventDefault();
    return;
  }
  const first = candidates[0];
  const last = candidates[candidates.length - 1];
  const active = dialog.ownerDocument.activeElement;
  if (event.shiftKey) {
    if (active === first || active === dialog) {
      event.preventDefault();
      last.focus();
    }
  } else if (active === last) {
    event.preventDefault();
    first.focus();
  }
}

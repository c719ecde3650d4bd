// A focus asked for now but given at the next frame. A frame can come late (while the page loads
// code behind the first screen, WebKit may draw none for most of a second), and by then the user
// may have clicked or tabbed into another field and typed: the late focus must not pull them back.
export interface DeferredFocus {
  /** Asks for `focus` at the next frame, replacing any focus still waiting. */
  request(focus: () => void): void;
  cancel(): void;
}

export function deferredFocus(doc: Document = document): DeferredFocus {
  let frame: number | null = null;
  let stop: (() => void) | null = null;

  function cancel() {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
    stop?.();
    stop = null;
  }

  function request(focus: () => void) {
    cancel();
    let moved = false;
    // The user's own moves since the request: a focus given anywhere, or typing. The element that
    // had the focus may be gone from the page by the frame (a button that switched the form), so
    // only what happened since counts, not where the focus is.
    const onMove = () => (moved = true);
    const events = ['focusin', 'input'] as const;
    for (const type of events) doc.addEventListener(type, onMove, true);
    stop = () => {
      for (const type of events) doc.removeEventListener(type, onMove, true);
    };
    frame = requestAnimationFrame(() => {
      frame = null;
      stop?.();
      stop = null;
      if (!moved) focus();
    });
  }

  return { request, cancel };
}

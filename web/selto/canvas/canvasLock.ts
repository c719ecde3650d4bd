// A workspace whose stored canvas failed to load keeps what is stored: nothing writes its canvas
// document until a load succeeds. A refused edit fails with one sentence, which the callers read
// out instead of their own failure text, so the user learns why nothing happened.
export const CANVAS_LOAD_FAILED = 'Canvas elements could not be loaded.';
export const CANVAS_LOCKED =
  'The canvas could not be loaded, so changes to it are not saved. Load the canvas again before editing it.';

export class CanvasLockedError extends Error {
  constructor() {
    super(CANVAS_LOCKED);
    this.name = 'CanvasLockedError';
  }
}

/** The sentence to announce for a failed edit: the lock's when the canvas refused it. */
export function failureText(error: unknown, fallback: string): string {
  return error instanceof CanvasLockedError ? CANVAS_LOCKED : fallback;
}

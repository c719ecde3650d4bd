// The chooser of what to share, for a platform whose capture has no chooser of its own: the page
// offers the sources the engine can capture and shares only the one the user picks. Where the
// desktop's portal asks the user itself, the engine says so and the page shows no chooser.
import { list, object, oneOf, optional, orElse, text, type Decoded } from '../../shell/decode/decode';

// The engine's picture of a source: a small JPEG as a data URL, nothing else. A picture that is
// not one costs only the picture; the source is still offered by its name.
const MAX_THUMBNAIL = 128 * 1024;
const thumbnail = orElse(text({ max: MAX_THUMBNAIL, pattern: /^data:image\/jpeg;base64,[A-Za-z0-9+/]+={0,2}$/ }), null);

const screenSource = object({
  id: text({ min: 1, max: 64 }),
  kind: oneOf(['screen', 'window'] as const),
  name: text({ min: 1, max: 400 }),
  thumbnail,
});
export type ScreenSourceOption = Decoded<typeof screenSource>;

const MAX_SOURCES = 201;
const sourceList = object({
  sources: list(screenSource, { max: MAX_SOURCES, key: (s) => s.id }),
  chooser: optional(oneOf(['system'] as const)),
});

/** What the page offers: the system's own chooser, or the engine's list for the page's chooser. */
export type ScreenOffer = { chooser: 'system' } | { chooser: 'page'; sources: ScreenSourceOption[] };

/** The engine's answer of what it can share; an answer of another shape lists nothing. */
export function readScreenOffer(answer: unknown): ScreenOffer {
  try {
    const read = sourceList(answer, '');
    if (read.chooser === 'system') return { chooser: 'system' };
    return { chooser: 'page', sources: read.sources.items };
  } catch {
    return { chooser: 'page', sources: [] };
  }
}

/** Whether a capture answer says the user closed the system's chooser. */
export function shareWasCancelled(answer: unknown): boolean {
  return typeof answer === 'object' && answer !== null && (answer as { cancelled?: unknown }).cancelled === true;
}

/** Thrown when the user closes the chooser: the share ends quietly, as nothing was chosen. */
export class ShareCancelled extends Error {
  constructor() {
    super('Screen sharing was cancelled.');
    this.name = 'AbortError';
  }
}

export class ScreenChoice {
  /** The sources on offer while the chooser is open. */
  offer = $state<ScreenSourceOption[] | null>(null);
  #settle: ((id: string | null) => void) | null = null;

  /** Opens the chooser; answers the picked source's id, or null when it is closed. */
  choose(sources: ScreenSourceOption[]): Promise<string | null> {
    this.#settle?.(null);
    this.offer = sources;
    return new Promise((resolve) => {
      this.#settle = resolve;
    });
  }

  pick(id: string): void {
    if (!this.offer?.some((s) => s.id === id)) return;
    this.#end(id);
  }

  cancel(): void {
    this.#end(null);
  }

  #end(id: string | null): void {
    const settle = this.#settle;
    this.#settle = null;
    this.offer = null;
    settle?.(id);
  }
}

// The chooser of what to share, for a platform whose capture has no chooser of its own: the page
// offers the sources the engine can capture and shares only the one the user picks.
import { list, object, oneOf, text, type Decoded } from '../../shell/decode/decode';

const screenSource = object({
  id: text({ min: 1, max: 64 }),
  kind: oneOf(['screen', 'window'] as const),
  name: text({ min: 1, max: 400 }),
});
export type ScreenSourceOption = Decoded<typeof screenSource>;

const MAX_SOURCES = 201;
const sourceList = object({ sources: list(screenSource, { max: MAX_SOURCES, key: (s) => s.id }) });

/** The engine's list of what it can share; an answer of another shape lists nothing. */
export function readScreenSources(answer: unknown): ScreenSourceOption[] {
  try {
    return sourceList(answer, '').sources.items;
  } catch {
    return [];
  }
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

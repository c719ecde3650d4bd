import { STATE_HOST } from './host';
import type { State } from './State';
import type { StateDirector } from './StateDirector';

export type SnapshotListener<S> = (snapshot: S | null) => void;

/**
 * Holds the active state of one key and routes its snapshots to listeners. Usable directly as a
 * Svelte store (`$manager`).
 */
export class StateManager<S = unknown> {
  readonly director: StateDirector;
  #listeners = new Set<SnapshotListener<S>>();
  #current: State<S> | null = null;
  #snapshot: S | null = null;
  #changing = false;

  constructor(director: StateDirector) {
    this.director = director;
  }

  get current(): State<S> | null {
    return this.#current;
  }

  get snapshot(): S | null {
    return this.#snapshot;
  }

  /**
   * Makes `next` current. Listeners hear exactly one notification per effective change, carrying
   * the snapshot that holds after the synchronous part of `enter`, even when `exit` or `enter`
   * throws (the error then reaches the caller).
   */
  change(next: State<S> | null): void {
    if (next === this.#current) return;
    const previous = this.#current;
    this.#changing = true;
    try {
      if (previous) {
        previous.exit();
        previous[STATE_HOST](null);
      }
      this.#current = next;
      this.#snapshot = next ? next.snapshot : null;
      if (next) {
        next[STATE_HOST](this);
        next.enter();
      }
    } finally {
      this.#snapshot = this.#current ? this.#current.snapshot : null;
      this.#changing = false;
      this.emit();
    }
  }

  subscribe(listener: SnapshotListener<S>): () => void {
    this.#listeners.add(listener);
    listener(this.#snapshot);
    return () => {
      this.#listeners.delete(listener);
    };
  }

  shutdown(): void {
    this.change(null);
  }

  publishFrom(state: State<S>, snapshot: S): void {
    if (state !== this.#current) return;
    if (Object.is(snapshot, this.#snapshot)) return;
    this.#snapshot = snapshot;
    if (!this.#changing) this.emit();
  }

  emit(): void {
    const snapshot = this.#snapshot;
    for (const listener of [...this.#listeners]) listener(snapshot);
  }
}

import { STATE_HOST } from './host';
import type { StateKey } from './StateKey';
import type { StateManager } from './StateManager';

const NOT_ACTIVE = 'The state is not active in a state manager.';

/**
 * Base of every area state. The snapshot is immutable: a change publishes a new object, and only
 * a new object (by identity) counts as a change.
 */
export class State<S> {
  #snapshot: S;
  #host: StateManager<S> | null = null;

  constructor(initial: S) {
    this.#snapshot = initial;
  }

  get snapshot(): S {
    return this.#snapshot;
  }

  /** Called right after this state became current; starts the area's work. */
  enter(): void {}

  /** Called while this state is still current, before it loses its host; undoes `enter`. */
  exit(): void {}

  publish(next: S): void {
    if (Object.is(next, this.#snapshot)) return;
    this.#snapshot = next;
    this.#host?.publishFrom(this, next);
  }

  update(fn: (current: S) => S): void {
    this.publish(fn(this.#snapshot));
  }

  requireHost(): StateManager<S> {
    if (!this.#host) throw new Error(NOT_ACTIVE);
    return this.#host;
  }

  manager<T>(key: StateKey<T>): StateManager<T> {
    return this.requireHost().director.get(key);
  }

  current<T>(key: StateKey<T>): State<T> | null {
    return this.manager(key).current;
  }

  /** Set and cleared only by the manager that makes this state current. */
  [STATE_HOST](host: StateManager<S> | null): void {
    this.#host = host;
  }
}

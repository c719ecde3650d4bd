import { State } from './State';
import { StateDirector } from './StateDirector';
import type { StateKey } from './StateKey';
import type { StateManager } from './StateManager';

/** A state with per-user data that sign-out clears. */
export interface ResettableState {
  reset(): void;
}

/**
 * The common shape of an area controller: its own director, one manager under the area's key and
 * one state object for the controller's whole life.
 */
export class AreaController<S, T extends State<S> = State<S>> {
  readonly director = new StateDirector();
  readonly manager: StateManager<S>;
  readonly state: T;
  #shutDown = false;

  constructor(key: StateKey<S>, state: T) {
    this.manager = this.director.register(key);
    this.state = state;
  }

  /** Makes the area's state active; nothing happens when it already is. */
  start(): void {
    this.manager.change(this.state);
  }

  /** Leaves the area; the state and its snapshot stay for the next start. */
  stop(): void {
    this.manager.change(null);
  }

  /** Clears the area's per-user data, when the state supports it. */
  reset(): void {
    const state: T & Partial<ResettableState> = this.state;
    if (typeof state.reset === 'function') state.reset();
  }

  /** Once, when the root is destroyed. */
  shutdown(): void {
    if (this.#shutDown) return;
    this.#shutDown = true;
    this.director.shutdown();
  }
}

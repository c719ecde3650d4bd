import type { State } from './State';
import type { StateKey } from './StateKey';
import { StateManager } from './StateManager';

/** The registry of one controller's managers, shut down in reverse order of registration. */
export class StateDirector {
  #byToken = new Map<symbol, StateManager<any>>();
  #order: StateManager<any>[] = [];

  register<S>(key: StateKey<S>): StateManager<S> {
    if (this.#byToken.has(key.token)) {
      throw new Error(`A state manager for "${key.name}" is already registered.`);
    }
    const manager = new StateManager<S>(this);
    this.#byToken.set(key.token, manager);
    this.#order.push(manager);
    return manager;
  }

  get<S>(key: StateKey<S>): StateManager<S> {
    const manager = this.#byToken.get(key.token);
    if (!manager) throw new Error(`The state manager for "${key.name}" is not registered.`);
    return manager;
  }

  current<S>(key: StateKey<S>): State<S> | null {
    return this.get(key).current;
  }

  /** Ends the last registered area first; the director is empty afterwards, even if an exit threw. */
  shutdown(): void {
    const managers = this.#order;
    let failure: unknown = null;
    for (let i = managers.length - 1; i >= 0; i -= 1) {
      try {
        managers[i].shutdown();
      } catch (error) {
        failure ??= error;
      }
    }
    this.#order = [];
    this.#byToken = new Map();
    if (failure !== null) throw failure;
  }
}

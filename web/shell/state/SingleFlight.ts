/**
 * At most one run of a loader at a time: a call while one is running gets the running promise.
 * The remembered promise is cleared when it settles, but only if it is still the remembered one.
 */
export class SingleFlight<T> {
  #inFlight: Promise<T> | null = null;

  get running(): boolean {
    return this.#inFlight !== null;
  }

  run(load: () => Promise<T>): Promise<T> {
    if (this.#inFlight) return this.#inFlight;
    let promise: Promise<T>;
    try {
      promise = Promise.resolve(load());
    } catch (error) {
      promise = Promise.reject(error);
    }
    const clear = () => {
      if (this.#inFlight === tracked) this.#inFlight = null;
    };
    const tracked: Promise<T> = promise.finally(clear);
    this.#inFlight = tracked;
    return tracked;
  }

  /** Forgets the running promise, so the next call starts afresh (used at sign-out). */
  forget(): void {
    this.#inFlight = null;
  }
}

/** Per-key single flight, for loaders that take an identifier. */
export class KeyedSingleFlight<K, T> {
  #inFlight = new Map<K, Promise<T>>();

  run(key: K, load: () => Promise<T>): Promise<T> {
    const running = this.#inFlight.get(key);
    if (running) return running;
    let promise: Promise<T>;
    try {
      promise = Promise.resolve(load());
    } catch (error) {
      promise = Promise.reject(error);
    }
    const tracked: Promise<T> = promise.finally(() => {
      if (this.#inFlight.get(key) === tracked) this.#inFlight.delete(key);
    });
    this.#inFlight.set(key, tracked);
    return tracked;
  }

  /** The promise running for `key`, or the one `start` begins. */
  get(key: K, start: () => Promise<T>): Promise<T> {
    return this.run(key, start);
  }

  isRunning(key: K): boolean {
    return this.#inFlight.has(key);
  }

  forget(): void {
    this.#inFlight.clear();
  }

  /** Forgets every key without cancelling what runs. */
  clear(): void {
    this.forget();
  }
}

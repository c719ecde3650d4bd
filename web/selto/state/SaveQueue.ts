// One writer per target: at most one write in flight, and a value that is still waiting is
// replaced by a newer one. Every caller learns when its value, or the newer one that took its
// place, has been stored.

export type SaveErrorHandler = (error: unknown) => void;

interface Waiter {
  resolve: () => void;
  reject: (error: unknown) => void;
}

interface Entry<T> {
  value: T;
  waiters: Waiter[];
  handlers: SaveErrorHandler[];
}

export interface SaveQueueOptions<T> {
  equals?: (a: T, b: T) => boolean;
  onIdle?: () => void;
}

export class SaveQueue<T> {
  readonly #write: (value: T) => Promise<unknown> | unknown;
  readonly #equals: (a: T, b: T) => boolean;
  readonly #onIdle: (() => void) | undefined;
  #active: Entry<T> | null = null;
  #pending: Entry<T> | null = null;
  #drain: Promise<void> | null = null;

  constructor(write: (value: T) => Promise<unknown> | unknown, options: SaveQueueOptions<T> = {}) {
    this.#write = write;
    this.#equals = options.equals ?? Object.is;
    this.#onIdle = options.onIdle;
  }

  get hasActive(): boolean {
    return this.#active !== null;
  }

  get hasPending(): boolean {
    return this.#pending !== null;
  }

  /** The value being written and the one waiting, those there are. */
  get values(): T[] {
    return [this.#active, this.#pending].flatMap((entry) => (entry ? [entry.value] : []));
  }

  get hasWork(): boolean {
    return this.#active !== null || this.#pending !== null || this.#drain !== null;
  }

  enqueue(value: T, onError?: SaveErrorHandler): Promise<void> {
    const promise = new Promise<void>((resolve, reject) => {
      const waiter = { resolve, reject };
      const handlers = onError ? [onError] : [];
      if (this.#active && !this.#pending && this.#equals(this.#active.value, value)) {
        this.#active.waiters.push(waiter);
        this.#active.handlers.push(...handlers);
        return;
      }
      if (this.#pending && this.#equals(this.#pending.value, value)) {
        this.#pending.waiters.push(waiter);
        this.#pending.handlers.push(...handlers);
        return;
      }
      const replaced = this.#pending;
      this.#pending = {
        value,
        waiters: [...(replaced?.waiters ?? []), waiter],
        handlers: [...(replaced?.handlers ?? []), ...handlers],
      };
    });
    this.startDrain();
    return promise;
  }

  /** Drops the waiting value; its callers fail with `error`, its error handlers are not called. */
  cancelPending(error: unknown): void {
    const pending = this.#pending;
    if (!pending) return;
    this.#pending = null;
    for (const waiter of pending.waiters) waiter.reject(error);
  }

  /** Completes when no drain runs any more, including drains started meanwhile. */
  async drain(): Promise<void> {
    while (this.#drain) await this.#drain;
  }

  startDrain(): void {
    if (this.#drain || !this.#pending) return;
    this.#drain = this.#run();
  }

  async #run(): Promise<void> {
    try {
      while (this.#pending) {
        const entry = this.#pending;
        this.#pending = null;
        this.#active = entry;
        try {
          await this.#write(entry.value);
          for (const waiter of entry.waiters) waiter.resolve();
        } catch (error) {
          for (const handler of entry.handlers) {
            try {
              handler(error);
            } catch {
              // A failing handler must not stop the others or the queue.
            }
          }
          for (const waiter of entry.waiters) waiter.reject(error);
        } finally {
          this.#active = null;
        }
      }
    } finally {
      this.#drain = null;
    }
    if (this.#pending) {
      this.startDrain();
      return;
    }
    try {
      this.#onIdle?.();
    } catch {
      // The idle callback is advisory.
    }
  }
}

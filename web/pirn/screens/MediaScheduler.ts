// Decides when the tiles of the timeline load their media: only rows near the view, a few at a
// time, nearest the middle of the view first. Tiles hand in loaders; the list tells the range.
export const MEDIA_WINDOW_ROWS = 12;
export const MAX_RUNNING = 6;
export const MAX_STARTS_PER_FRAME = 3;

export interface VisibleRange {
  start: number;
  end: number;
}

interface Registration {
  key: string;
  load: () => Promise<unknown> | void;
  queued: boolean;
}

type Frame = (run: () => void) => unknown;
type CancelFrame = (handle: unknown) => void;

const defaultFrame: Frame = (run) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(run) : setTimeout(run, 16));
const defaultCancel: CancelFrame = (handle) =>
  typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(handle as number) : clearTimeout(handle as ReturnType<typeof setTimeout>);

export class MediaScheduler {
  #registrations = new Set<Registration>();
  #range: VisibleRange | null = null;
  #indexOf: (key: string) => number = () => -1;
  #running = 0;
  #frame: unknown = null;
  #disposed = false;
  readonly #requestFrame: Frame;
  readonly #cancelFrame: CancelFrame;
  /** The most loads that ran at once, for the benchmarks. */
  peakRunning = 0;

  constructor(requestFrame: Frame = defaultFrame, cancelFrame: CancelFrame = defaultCancel) {
    this.#requestFrame = requestFrame;
    this.#cancelFrame = cancelFrame;
  }

  get running(): number {
    return this.#running;
  }

  /** A tile's loader for the row of `key`; the answer takes it back. */
  register(key: string, load: () => Promise<unknown> | void): () => void {
    const registration: Registration = { key, load, queued: false };
    if (this.#disposed) return () => {};
    this.#registrations.add(registration);
    this.#requeue(registration);
    this.#schedule();
    return () => {
      this.#registrations.delete(registration);
    };
  }

  /** The visible rows, or null while the list is inactive; `indexOf` finds a post key's row. */
  setRange(range: VisibleRange | null, indexOf: (key: string) => number): void {
    this.#range = range;
    this.#indexOf = indexOf;
    for (const registration of this.#registrations) this.#requeue(registration);
    this.#schedule();
  }

  dispose(): void {
    this.#disposed = true;
    this.#registrations.clear();
    if (this.#frame !== null) this.#cancelFrame(this.#frame);
    this.#frame = null;
  }

  #inWindow(index: number): boolean {
    const range = this.#range;
    return range !== null && index >= 0 && index >= range.start - MEDIA_WINDOW_ROWS && index <= range.end + MEDIA_WINDOW_ROWS;
  }

  #requeue(registration: Registration): void {
    registration.queued = this.#inWindow(this.#indexOf(registration.key));
  }

  #schedule(): void {
    if (this.#disposed || this.#frame !== null) return;
    if (![...this.#registrations].some((r) => r.queued)) return;
    this.#frame = this.#requestFrame(() => {
      this.#frame = null;
      this.#runFrame();
    });
  }

  #next(): Registration | null {
    const range = this.#range;
    if (!range) return null;
    const middle = (range.start + range.end) / 2;
    let best: Registration | null = null;
    let bestScore = Infinity;
    for (const registration of this.#registrations) {
      if (!registration.queued) continue;
      const index = this.#indexOf(registration.key);
      const visible = index >= range.start && index <= range.end;
      const score = (visible ? 0 : 1e9) + Math.abs(index - middle);
      if (score < bestScore) {
        best = registration;
        bestScore = score;
      }
    }
    return best;
  }

  #runFrame(): void {
    let started = 0;
    while (started < MAX_STARTS_PER_FRAME && this.#running < MAX_RUNNING) {
      const registration = this.#next();
      if (!registration) break;
      // A loader runs once per registration; a tile that needs it again registers again.
      this.#registrations.delete(registration);
      started += 1;
      this.#running += 1;
      this.peakRunning = Math.max(this.peakRunning, this.#running);
      let done: Promise<unknown>;
      try {
        done = Promise.resolve(registration.load());
      } catch {
        done = Promise.resolve();
      }
      void done
        .catch(() => {})
        .finally(() => {
          this.#running -= 1;
          this.#schedule();
        });
    }
    if (started === MAX_STARTS_PER_FRAME) this.#schedule();
  }
}

export interface PagingInputs {
  active: boolean;
  hasMore: boolean;
  isLoading: boolean;
  isRefreshing: boolean;
  isLoadingMore: boolean;
  count: number;
  /** Index of the last visible row, -1 when none is laid out. */
  lastVisible: number;
}

export const FILL_COUNT = 120;
export const NEAR_END_ROWS = 50;

/** Whether the list asks the feed for its next page now. */
export function wantsNextPage(p: PagingInputs): boolean {
  if (!p.active || !p.hasMore || p.isLoading || p.isRefreshing || p.isLoadingMore) return false;
  return p.count < FILL_COUNT || p.lastVisible >= p.count - NEAR_END_ROWS;
}

/** How a tile hands its loader to whoever decides when it runs. */
export type MediaRegistration = (postKey: string, load: () => Promise<unknown>) => () => void;

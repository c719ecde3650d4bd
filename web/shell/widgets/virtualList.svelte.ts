// The one bridge between the list virtualiser and Svelte: the virtualiser keeps the geometry, and
// every change it announces bumps a reactive counter that the rendered items and the total size
// read, so a component re-renders exactly when the virtualiser says the layout moved.
import { untrack } from 'svelte';
import {
  Virtualizer,
  defaultRangeExtractor,
  elementScroll,
  observeElementOffset,
  observeElementRect,
  type Key,
  type Range,
  type VirtualItem,
  type VirtualizerOptions,
} from '@tanstack/virtual-core';

type Options<K extends Key> = VirtualizerOptions<HTMLElement, HTMLElement, K>;
export type VirtualListOptions<K extends Key = Key> = Pick<Options<K>, 'count' | 'estimateSize' | 'getItemKey' | 'getScrollElement'> &
  Partial<Pick<Options<K>, 'gap' | 'paddingStart' | 'paddingEnd' | 'overscan' | 'initialRect' | 'measureElement' | 'scrollMargin' | 'anchorTo'>> & {
    /**
     * At most this many rows outside the view are put in at once, the nearest to the view first;
     * the rest follow in the next frames. The rows in view are always drawn at once.
     */
    mountsPerFrame?: number;
    /** At most this many rows in all: those in view first, then the nearest to it. */
    maxRows?: number;
  };

/** Those of `indexes` in view, and of the others the nearest to it up to `limit` rows in all, in order. */
export function nearestRows(indexes: number[], range: Range, limit: number): number[] {
  if (indexes.length <= limit) return indexes;
  const away = (index: number) => (index < range.startIndex ? range.startIndex - index : index > range.endIndex ? index - range.endIndex : 0);
  const inView = indexes.filter((index) => away(index) === 0).length;
  return [...indexes].sort((a, b) => away(a) - away(b) || a - b).slice(0, Math.max(inView, limit)).sort((a, b) => a - b);
}

export class VirtualList<K extends Key = Key> {
  #version = $state(0);
  readonly instance: Virtualizer<HTMLElement, HTMLElement, K>;

  #options: VirtualListOptions<K>;
  /** The keys of the rows drawn, when the rows put in at once are bounded. */
  #drawn = new Set<Key>();
  #followUp = 0;

  constructor(options: VirtualListOptions<K>) {
    this.#options = options;
    this.instance = new Virtualizer(this.#full(options));
  }

  #full(options: VirtualListOptions<K>): Options<K> {
    const { mountsPerFrame, maxRows, ...rest } = options;
    const extract =
      mountsPerFrame === undefined ? defaultRangeExtractor : (range: Range) => this.#bounded(range, mountsPerFrame, rest.getItemKey ?? ((index) => index));
    return {
      scrollToFn: elementScroll,
      observeElementRect,
      observeElementOffset,
      // Measurements land in the same frame as the layout that caused them.
      useAnimationFrameWithResizeObserver: false,
      ...rest,
      // A new function each time, so the virtualiser works the drawn rows out again.
      rangeExtractor: maxRows === undefined ? extract : (range) => nearestRows(extract(range), range, maxRows),
      onChange: () => {
        this.#version += 1;
      },
    };
  }

  /**
   * The rows to draw: those in view, those already drawn, and of the others that the overscan asks
   * for at most `limit`, the nearest to the view first. An older page merged in above the view puts
   * its rows in over a few frames instead of all in the frame that shows it.
   */
  #bounded(range: Range, limit: number, keyOf: (index: number) => Key): number[] {
    const chosen: number[] = [];
    const waiting: number[] = [];
    for (const index of defaultRangeExtractor(range)) {
      if ((index >= range.startIndex && index <= range.endIndex) || this.#drawn.has(keyOf(index))) chosen.push(index);
      else waiting.push(index);
    }
    const away = (index: number) => (index < range.startIndex ? range.startIndex - index : index - range.endIndex);
    waiting.sort((a, b) => away(a) - away(b));
    chosen.push(...waiting.slice(0, limit));
    chosen.sort((a, b) => a - b);
    this.#drawn = new Set(chosen.map(keyOf));
    if (waiting.length > limit && !this.#followUp && typeof requestAnimationFrame === 'function') {
      this.#followUp = requestAnimationFrame(() => {
        this.#followUp = 0;
        this.instance.setOptions(this.#full(this.#options));
        this.touch();
      });
    }
    return chosen;
  }

  /** New options (count, key, estimate) after the data changed; call before reading the items. */
  update(options: VirtualListOptions<K>): void {
    // Rows waiting to be measured carry the indexes of the data before this change.
    this.#measurePending();
    this.#options = options;
    this.instance.setOptions(this.#full(options));
    // A list anchored to its end keeps the row at the top of the view in place when rows come in
    // above it: the virtualiser has moved its offset already, and writes it to the element once
    // the rows and the new height are in, where the write lays out the page that is drawn next
    // (written now, it would lay out the rows that are about to go).
    if (options.anchorTo === 'end') this.#syncAfterCommit();
    else this.instance._willUpdate();
    // New options announce nothing by themselves, so a row that arrived would not be drawn.
    // Untracked: the caller is an effect that must not come to depend on the counter it bumps.
    this.touch();
  }

  #syncing = false;

  #syncAfterCommit(): void {
    if (this.#syncing) return;
    this.#syncing = true;
    // Called from an effect: the rest of the same flush puts the rows in before this runs.
    queueMicrotask(() => {
      this.#syncing = false;
      this.instance._willUpdate();
    });
  }

  /** Tells the readers to read again, for a change the virtualiser does not announce. */
  touch(): void {
    untrack(() => (this.#version += 1));
  }

  /** Once the scroll element exists; the answer stops the virtualiser's observers. */
  mount(): () => void {
    const cleanup = this.instance._didMount();
    this.instance._willUpdate();
    return () => {
      if (this.#followUp) cancelAnimationFrame(this.#followUp);
      this.#followUp = 0;
      cleanup();
    };
  }

  /** Counts the layout's changes, for effects that follow the visible range. */
  get changes(): number {
    return this.#version;
  }

  get items(): VirtualItem<K>[] {
    void this.#version;
    return this.instance.getVirtualItems();
  }

  get totalSize(): number {
    void this.#version;
    return this.instance.getTotalSize();
  }

  readonly #pending = new Set<HTMLElement>();

  /**
   * Measures the rows drawn since the last time, all together. Measuring each row as it mounts
   * reads the layout between the writes of the rows after it, so the engine lays the page out again
   * for every row; read together once the rows are in, the page is laid out once.
   */
  #measurePending(): void {
    if (this.#pending.size === 0) return;
    const nodes = [...this.#pending];
    this.#pending.clear();
    for (const node of nodes) if (node.isConnected) this.instance.measureElement(node);
  }

  #queueMeasure(node: HTMLElement): void {
    if (this.#pending.size === 0) queueMicrotask(() => this.#measurePending());
    this.#pending.add(node);
  }

  /**
   * An action for each rendered item: measured once the rows drawn with it are in (before the frame
   * that shows them), again when its index changes, and on resize.
   */
  readonly measure = (node: HTMLElement, _index?: number) => {
    this.#queueMeasure(node);
    return {
      update: () => this.#queueMeasure(node),
      destroy: () => {
        this.#pending.delete(node);
        this.instance.measureElement(null);
      },
    };
  };
}

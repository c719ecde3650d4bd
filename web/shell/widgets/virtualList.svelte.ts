// The one bridge between the list virtualiser and Svelte: the virtualiser keeps the geometry, and
// every change it announces bumps a reactive counter that the rendered items and the total size
// read, so a component re-renders exactly when the virtualiser says the layout moved.
import { untrack } from 'svelte';
import {
  Virtualizer,
  elementScroll,
  observeElementOffset,
  observeElementRect,
  type Key,
  type VirtualItem,
  type VirtualizerOptions,
} from '@tanstack/virtual-core';

type Options<K extends Key> = VirtualizerOptions<HTMLElement, HTMLElement, K>;
export type VirtualListOptions<K extends Key = Key> = Pick<Options<K>, 'count' | 'estimateSize' | 'getItemKey' | 'getScrollElement'> &
  Partial<Pick<Options<K>, 'gap' | 'paddingStart' | 'paddingEnd' | 'overscan' | 'initialRect' | 'measureElement' | 'scrollMargin'>>;

export class VirtualList<K extends Key = Key> {
  #version = $state(0);
  readonly instance: Virtualizer<HTMLElement, HTMLElement, K>;

  constructor(options: VirtualListOptions<K>) {
    this.instance = new Virtualizer(this.#full(options));
  }

  #full(options: VirtualListOptions<K>): Options<K> {
    return {
      scrollToFn: elementScroll,
      observeElementRect,
      observeElementOffset,
      // Measurements land in the same frame as the layout that caused them.
      useAnimationFrameWithResizeObserver: false,
      ...options,
      onChange: () => {
        this.#version += 1;
      },
    };
  }

  /** New options (count, key, estimate) after the data changed; call before reading the items. */
  update(options: VirtualListOptions<K>): void {
    // Rows waiting to be measured carry the indexes of the data before this change.
    this.#measurePending();
    this.instance.setOptions(this.#full(options));
    this.instance._willUpdate();
    // New options announce nothing by themselves, so a row that arrived would not be drawn.
    // Untracked: the caller is an effect that must not come to depend on the counter it bumps.
    this.touch();
  }

  /** Tells the readers to read again, for a change the virtualiser does not announce. */
  touch(): void {
    untrack(() => (this.#version += 1));
  }

  /** Once the scroll element exists; the answer stops the virtualiser's observers. */
  mount(): () => void {
    const cleanup = this.instance._didMount();
    this.instance._willUpdate();
    return cleanup;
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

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

  /** An action for each rendered item: measured as soon as it is laid out, and again on resize. */
  readonly measure = (node: HTMLElement, _index?: number) => {
    this.instance.measureElement(node);
    return {
      update: () => this.instance.measureElement(node),
      destroy: () => this.instance.measureElement(null),
    };
  };
}

// Loaded canvas media kept in memory, least recently used first out, within a byte budget.

export const MEDIA_CACHE_BUDGET = 268_435_456;

export class MediaCache {
  readonly #entries = new Map<string, Blob>();
  #total = 0;

  constructor(readonly budget: number = MEDIA_CACHE_BUDGET) {}

  get totalBytes(): number {
    return this.#total;
  }

  get size(): number {
    return this.#entries.size;
  }

  get(key: string): Blob | undefined {
    const blob = this.#entries.get(key);
    if (blob) {
      this.#entries.delete(key);
      this.#entries.set(key, blob);
    }
    return blob;
  }

  has(key: string): boolean {
    return this.#entries.has(key);
  }

  /**
   * A blob larger than the whole budget is not kept: evicting everything else for it would empty
   * the cache for a blob that cannot stay anyway.
   */
  put(key: string, blob: Blob): void {
    this.delete(key);
    if (blob.size > this.budget) return;
    this.#entries.set(key, blob);
    this.#total += blob.size;
    for (const [oldest, value] of this.#entries) {
      if (this.#total <= this.budget) break;
      this.#entries.delete(oldest);
      this.#total = Math.max(0, this.#total - value.size);
    }
  }

  delete(key: string): void {
    const blob = this.#entries.get(key);
    if (!blob) return;
    this.#entries.delete(key);
    this.#total = Math.max(0, this.#total - blob.size);
  }

  deleteWhere(predicate: (key: string) => boolean): void {
    for (const key of [...this.#entries.keys()]) if (predicate(key)) this.delete(key);
  }
}

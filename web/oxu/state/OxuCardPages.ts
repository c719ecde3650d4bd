// The trainer's card list: the search it shows, its pages as the service sent them, and the last
// few pages kept for a minute so that going back to a search does not ask again.
import { Generation } from '../../shell/state/Generation';
import { KeyedSingleFlight } from '../../shell/state/SingleFlight';
import type { OxuGateway } from './OxuGateway';
import { OXU_CARD_PAGE_CACHE_LIMIT, OXU_CARD_PAGE_SIZE, OXU_CARD_PAGE_TTL_MS, type OxuCardPage, type OxuSnapshot } from './types';

/** What the card list reads and writes of the section's store. */
export interface OxuCardHost {
  readonly gateway: OxuGateway;
  readonly userId: string | null;
  readonly snapshot: OxuSnapshot;
  now(): number;
  patch(patch: Partial<OxuSnapshot>): void;
  fail(operation: string, error: unknown): void;
}

export function cardPageKey(q: string, theme: string, offset: number): string {
  return `${q}\u0000${theme}\u0000${offset}`;
}

export class OxuCardPages {
  readonly #host: OxuCardHost;
  readonly #gen = new Generation();
  // One page at a time: a page of another search replaces the one running.
  readonly #loads = new KeyedSingleFlight<string, void>();
  readonly #cache = new Map<string, { at: number; page: OxuCardPage }>();
  #nextOffset = 0;
  #search = { q: '', theme: '' };

  constructor(host: OxuCardHost) {
    this.#host = host;
  }

  get search(): { q: string; theme: string } {
    return { ...this.#search };
  }

  /** Drops the page in flight. */
  invalidate(): void {
    this.#gen.invalidate();
    this.#loads.forget();
  }

  /** Drops the page in flight and every kept page: a change of the cards outdates them. */
  outdate(): void {
    this.invalidate();
    this.#cache.clear();
  }

  clear(): void {
    this.outdate();
    this.#nextOffset = 0;
    this.#search = { q: '', theme: '' };
  }

  searchCards(q: string, theme: string, force = false): Promise<void> {
    const search = { q: q.trim(), theme: theme.trim() };
    const s = this.#host.snapshot;
    if (!force && s.cardsLoaded && !s.cardsLoading && search.q === this.#search.q && search.theme === this.#search.theme) {
      return Promise.resolve();
    }
    if (force) this.#cache.clear();
    this.#search = search;
    this.#nextOffset = 0;
    return this.#load(false);
  }

  loadMore(): Promise<void> {
    const s = this.#host.snapshot;
    if (!s.cardsHasMore || s.cardsLoading) return Promise.resolve();
    return this.#load(true);
  }

  #load(append: boolean): Promise<void> {
    if (this.#host.userId === null) return Promise.resolve();
    const offset = append ? this.#nextOffset : 0;
    const { q, theme } = this.#search;
    const key = cardPageKey(q, theme, offset);
    if (this.#loads.isRunning(key)) return this.#loads.get(key, () => Promise.resolve());

    const ticket = this.#gen.next();
    const cached = this.#cache.get(key);
    if (cached) {
      this.#cache.delete(key);
      if (this.#host.now() - cached.at < OXU_CARD_PAGE_TTL_MS) {
        this.#cache.set(key, cached);
        this.#apply(cached.page, append);
        return Promise.resolve();
      }
    }
    this.#loads.forget();
    return this.#loads.run(key, () => this.#fetch(ticket, key, q, theme, offset, append));
  }

  async #fetch(ticket: number, key: string, q: string, theme: string, offset: number, append: boolean): Promise<void> {
    const userId = this.#host.userId;
    this.#host.patch({ cardsLoading: true, error: null });
    const current = () => this.#gen.isCurrent(ticket) && this.#host.userId === userId;
    try {
      const page = await this.#host.gateway.listCards({ q, theme, limit: OXU_CARD_PAGE_SIZE, offset });
      if (!current()) return;
      this.#cache.set(key, { at: this.#host.now(), page });
      while (this.#cache.size > OXU_CARD_PAGE_CACHE_LIMIT) this.#cache.delete(this.#cache.keys().next().value!);
      const cards = Array.isArray(page.cards) ? page.cards : [];
      this.#nextOffset = typeof page.nextOffset === 'number' ? page.nextOffset : offset + cards.length;
      this.#apply(page, append);
    } catch (error) {
      if (!current()) return;
      this.#host.fail('load cards', error);
      this.#host.patch({ cardsLoading: false });
    }
  }

  #apply(page: OxuCardPage, append: boolean): void {
    const cards = Array.isArray(page.cards) ? page.cards : [];
    if (typeof page.nextOffset === 'number') this.#nextOffset = page.nextOffset;
    this.#host.patch({
      cards: append ? [...this.#host.snapshot.cards, ...cards] : cards,
      cardsHasMore: page.nextOffset !== null && page.nextOffset !== undefined,
      cardsLoaded: true,
      cardsLoading: false,
    });
  }
}

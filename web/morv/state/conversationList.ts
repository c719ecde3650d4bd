// The conversation list (its first page with the figures, further pages) and the user search.
import { Generation } from '../../shell/state/Generation';
import { SingleFlight } from '../../shell/state/SingleFlight';
import { SEARCH_LIMIT, cutText } from '../limits';
import { shownError, type MorvContext } from './context';
import { storageFields, type MorvFigureLoaders } from './storageWindow';

const SEARCH_DEBOUNCE_MS = 350;

export interface MorvConversationListLinks extends MorvFigureLoaders {
  /** After the first page: the inbox is read at once. */
  loaded(): void;
  /** After a failed first page: the poll tries again. */
  failed(): void;
}

export class MorvConversationList {
  readonly #ctx: MorvContext;
  readonly #links: MorvConversationListLinks;
  readonly #bootstrap = new Generation();
  readonly #search = new Generation();
  readonly #refresh = new SingleFlight<void>();
  #searchTimer: unknown = null;

  constructor(ctx: MorvContext, links: MorvConversationListLinks) {
    this.#ctx = ctx;
    this.#links = links;
  }

  refresh(): Promise<void> {
    const ctx = this.#ctx;
    if (ctx.owner === null) return Promise.resolve();
    return this.#refresh.run(async () => {
      const ticket = this.#bootstrap.next();
      ctx.patch({ error: null, phase: 'loading' });
      try {
        const [boot, nodes, publicStorage] = await Promise.all([ctx.api.bootstrap(), this.#links.loadNodes(), this.#links.loadPublicStorage()]);
        if (!this.#bootstrap.isCurrent(ticket)) return;
        ctx.patch({
          conversations: [...(boot.conversations ?? [])],
          conversationCursor: boot.nextCursor ?? null,
          nodes,
          publicStorage,
          phase: 'ready',
          ...storageFields(boot.storage),
        });
        this.#links.loaded();
      } catch (error) {
        if (!this.#bootstrap.isCurrent(ticket)) return;
        ctx.patch({ error: shownError(error), phase: 'ready' });
        this.#links.failed();
      }
    });
  }

  /** A further page counts while no first page was asked for since. */
  async loadMore(): Promise<void> {
    const ctx = this.#ctx;
    const cursor = ctx.snapshot.conversationCursor;
    if (cursor === null || ctx.snapshot.loadingMoreConversations) return;
    const ticket = this.#bootstrap.value;
    ctx.patch({ loadingMoreConversations: true });
    try {
      const page = await ctx.api.bootstrap(cursor);
      if (!this.#bootstrap.isCurrent(ticket)) return;
      const known = new Set(ctx.snapshot.conversations.map((c) => c.user.id));
      const added = (page.conversations ?? []).filter((c) => !known.has(c.user.id));
      ctx.patch({
        conversations: [...ctx.snapshot.conversations, ...added],
        conversationCursor: page.nextCursor ?? null,
        loadingMoreConversations: false,
      });
    } catch (error) {
      if (!this.#bootstrap.isCurrent(ticket)) return;
      ctx.patch({ error: shownError(error), loadingMoreConversations: false });
    }
  }

  setSearch(text: string): void {
    const ctx = this.#ctx;
    const cut = cutText(text, SEARCH_LIMIT);
    this.#cancelTimer();
    const ticket = this.#search.next();
    const query = cut.trim();
    if (query === '') {
      ctx.patch({ searchQuery: cut, searchPhase: 'idle', searchResults: [] });
      return;
    }
    ctx.patch({ searchQuery: cut, searchPhase: 'loading' });
    this.#searchTimer = ctx.clock.setTimeout(() => {
      this.#searchTimer = null;
      const current = () => this.#search.isCurrent(ticket) && ctx.snapshot.searchQuery === cut;
      ctx.api.searchUsers(query).then(
        (results) => {
          if (current()) ctx.patch({ searchPhase: 'ready', searchResults: Array.isArray(results) ? results : [] });
        },
        (error) => {
          if (current()) ctx.patch({ error: shownError(error), searchPhase: 'ready', searchResults: [] });
        },
      );
    }, SEARCH_DEBOUNCE_MS);
  }

  /** Drops a search waiting or in flight (opening a conversation clears the search). */
  dropSearch(): void {
    this.#cancelTimer();
    this.#search.invalidate();
  }

  /** Drops every answer in flight; leaving the section or a reset. */
  stop(): void {
    this.dropSearch();
    this.#bootstrap.invalidate();
    this.#refresh.forget();
  }

  #cancelTimer(): void {
    if (this.#searchTimer !== null) this.#ctx.clock.clearTimeout(this.#searchTimer);
    this.#searchTimer = null;
  }
}

// The merged timeline: the first page, refreshes that read again only the nodes whose state
// changed, older pages with a page size that follows how fast pages come, and the cached copy
// that shows the last timeline at once and is written back at idle moments.
import { afterFirstFrame } from '../../shell/afterFirstFrame';
import { Generation, KeyedSingleFlight, SingleFlight, errorMessage } from '../../shell/state';
import type { NodeSpace } from '../../shell/dataPlane/nodePool';
import type { FeedDovnGateway, FeedNodeSummary, FeedPublicStorage, PirnFeedPage, PirnNodeState, PirnPost } from '../types';
import { LIKE_BATCH } from './feedLikes';
import { FEED_FALLBACK, baseAttachment, feedPostOf, newestFirst, nodeContent, postKey, sameAttachment, type FeedPost } from './feedPost';
import type { AuthorFeed, FeedHost, FeedStore } from './feedStore';
import type { CachedPost, PirnFeedCache } from './PirnFeedCache';

export const FIRST_PAGE = 24;
export const MIN_PAGE = 12;
export const MAX_PAGE = 50;
export const PAGE_STEP = 8;
export const FAST_PAGE_MS = 600;
export const SLOW_PAGE_MS = 2_500;
export const CACHE_IDLE_MS = 750;
/** How long the refresh waits at most for the cached posts' first frame (a window drawing none). */
export const FIRST_FRAME_FALLBACK_MS = 250;

export interface TimelineParts {
  store: FeedStore;
  host: FeedHost;
  dovn: FeedDovnGateway;
  author: AuthorFeed | null;
  /** Raised when the area is left or the user changes: every answer of before is dropped. */
  life: Generation;
  cache: PirnFeedCache;
  owner(): string | null;
  now(): number;
  /** The service listed these nodes. */
  listed(nodes: FeedNodeSummary[]): void;
  hydrateLikes(posts: readonly FeedPost[], options: { force?: boolean; deferred?: boolean }): void;
  forgetPost(post: FeedPost): void;
  forgetMedia(prefix: string): void;
}

export function statesDiffer(a: PirnNodeState | undefined, b: PirnNodeState | undefined): boolean {
  if (!a || !b) return true;
  for (const space of ['private', 'public'] as const) {
    const x = a.spaces[space];
    const y = b.spaces[space];
    if (x.postCount !== y.postCount || x.stateHash === null || y.stateHash === null || x.stateHash !== y.stateHash) return true;
  }
  return false;
}

/** The state a node gets when it could not be read: a reachable node always has a hash. */
const unreadable = (state: PirnNodeState | undefined) =>
  state === undefined || (['private', 'public'] as const).every((space) => state.spaces[space].stateHash === null && state.spaces[space].postCount === 0);

export class FeedTimeline {
  /** A refresh's ticket; a publish or a dropped node makes its answer stale. */
  readonly #answers = new Generation();
  readonly #cacheTurn = new Generation();
  readonly #refresh = new SingleFlight<void>();
  readonly #stateReads = new KeyedSingleFlight<string, PirnNodeState[]>();
  #cursor: string | null = null;
  /** The restored cache said there were more: the first older page is read from the start. */
  #moreFromCacheOnly = false;
  #feedNodeIds: string[] = [];
  #nodeStates = new Map<string, PirnNodeState>();
  #pageSize = FIRST_PAGE;
  #restoring: Promise<void> = Promise.resolve();
  #pendingWrite: { cancel: () => void; run: () => void } | null = null;

  constructor(private readonly parts: TimelineParts) {}

  get #store(): FeedStore {
    return this.parts.store;
  }

  get pageSize(): number {
    return this.#pageSize;
  }

  get feedNodeIds(): string[] {
    return [...this.#feedNodeIds];
  }

  /** Drops the answers of the refreshes and pages running now. */
  dropAnswers(): void {
    this.#answers.invalidate();
  }

  /** Leaving: the running refresh is no longer joined. */
  stop(): void {
    this.#answers.invalidate();
    this.#refresh.forget();
  }

  /** Everything goes: the pending cache write too. */
  reset(): void {
    this.#answers.invalidate();
    this.#cacheTurn.invalidate();
    this.#pendingWrite?.cancel();
    this.#pendingWrite = null;
    this.#refresh.forget();
    this.#stateReads.forget();
    this.#cursor = null;
    this.#moreFromCacheOnly = false;
    this.#feedNodeIds = [];
    this.#nodeStates.clear();
    this.#pageSize = FIRST_PAGE;
  }

  // ---- cache -----------------------------------------------------------------------------------

  /**
   * The cached timeline shows in a microtask, unless the lifecycle ended meanwhile. Cached posts
   * get their first frame before the refresh asks anything: its answers would otherwise come in
   * between and have the page drawn again before it is painted once.
   */
  restoreSoon(): void {
    const life = this.parts.life.value;
    this.#restoring = new Promise<void>((resolve) =>
      queueMicrotask(() => {
        const shown = this.parts.life.isCurrent(life) && this.#restore();
        if (shown) this.#afterPaint(resolve);
        else resolve();
      }),
    );
  }

  #afterPaint(run: () => void): void {
    if (typeof requestAnimationFrame === 'function') afterFirstFrame(run, FIRST_FRAME_FALLBACK_MS);
    else run();
  }

  /** Answers whether cached posts were published. */
  #restore(): boolean {
    if (this.parts.author || this.#store.snapshot.posts.length > 0 || this.#feedNodeIds.length > 0 || this.#nodeStates.size > 0) return false;
    const entry = this.parts.cache.read(this.parts.owner());
    if (!entry) return false;
    this.#feedNodeIds = [...entry.feedNodeIds];
    this.#nodeStates = new Map(entry.feedStates.map((s) => [s.nodeId, s]));
    this.#pageSize = entry.pageSize;
    this.#moreFromCacheOnly = entry.hasMore;
    this.#cursor = null;
    if (entry.posts.length > 0 || entry.feedNodeIds.length > 0 || entry.feedStates.length > 0) {
      this.#store.publish({
        ...this.#store.snapshot,
        posts: entry.posts.map(feedPostOf).sort(newestFirst),
        hasMore: entry.hasMore,
        isLoading: false,
        isRefreshing: false,
        isLoadingMore: false,
      });
    }
    return entry.posts.length > 0;
  }

  #writeNow(): void {
    const owner = this.parts.owner();
    if (owner === null) return;
    this.parts.cache.write(owner, {
      feedCursor: this.#cursor,
      feedNodeIds: this.#feedNodeIds,
      feedStates: [...this.#nodeStates.values()],
      hasMore: this.#store.snapshot.hasMore,
      pageSize: this.#pageSize,
      posts: this.#store.snapshot.posts as unknown as CachedPost[],
    });
  }

  /** One pending write, at the next idle moment within 750 ms, for the same owner and turn. */
  writeCache(): void {
    const owner = this.parts.owner();
    if (owner === null || this.parts.author || this.#pendingWrite) return;
    const turn = this.#cacheTurn.value;
    const run = () => {
      if (this.#pendingWrite !== pending) return;
      this.#pendingWrite = null;
      if (owner === this.parts.owner() && this.#cacheTurn.isCurrent(turn)) this.#writeNow();
    };
    let cancel: () => void;
    const idle = (globalThis as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => number }).requestIdleCallback;
    if (typeof idle === 'function') {
      const handle = idle(run, { timeout: CACHE_IDLE_MS });
      cancel = () => (globalThis as unknown as { cancelIdleCallback(h: number): void }).cancelIdleCallback?.(handle);
    } else {
      const handle = setTimeout(run, 0);
      cancel = () => clearTimeout(handle);
    }
    const pending = { run, cancel };
    this.#pendingWrite = pending;
  }

  /** The pending write, now. */
  flushCache(): void {
    const pending = this.#pendingWrite;
    if (!pending) return;
    pending.cancel();
    pending.run();
  }

  // ---- refresh ---------------------------------------------------------------------------------

  refresh(manual = false): Promise<void> {
    const life = this.parts.life.value;
    return this.#refresh.run(() => this.#runRefresh(manual, life));
  }

  #current(ticket: number, life: number): boolean {
    return this.#answers.isCurrent(ticket) && this.parts.life.isCurrent(life);
  }

  /**
   * An answer made stale by a publish or a cleared node within the same lifecycle: its result is
   * dropped, but the flags it raised come down, or Refresh and paging would stay blocked.
   */
  #dropped(life: number, flags: Partial<Pick<FeedStore['snapshot'], 'isLoading' | 'isRefreshing' | 'isLoadingMore'>>): void {
    if (!this.parts.life.isCurrent(life)) return;
    const s = this.#store.snapshot;
    if (Object.entries(flags).every(([key, value]) => s[key as keyof typeof flags] === value)) return;
    this.#store.publish({ ...s, ...flags });
  }

  #readPage(nodeIds: readonly string[], cursor: string | null, limit: number): Promise<PirnFeedPage> {
    const author = this.parts.author;
    return author ? this.parts.host.listAuthorFeedPage(author.username, nodeIds, cursor, limit) : this.parts.host.listFeedPage(nodeIds, cursor, limit);
  }

  /** One node-state read per lifecycle and node set. */
  #readStates(nodeIds: readonly string[]): Promise<PirnNodeState[]> {
    const key = `${this.parts.life.value}|${[...nodeIds].sort().join('')}`;
    return this.#stateReads.run(key, () => this.parts.host.listFeedStates(nodeIds));
  }

  async #listNodes(): Promise<{ nodes: FeedNodeSummary[]; nodeIds: string[]; publicStorage: FeedPublicStorage | null }> {
    const { author, dovn } = this.parts;
    if (author) return { nodes: author.nodes, nodeIds: [...author.nodeIds], publicStorage: this.#store.snapshot.publicStorage };
    if (typeof dovn.pirnBootstrap === 'function') {
      const boot = await dovn.pirnBootstrap();
      return {
        nodes: Array.isArray(boot?.nodes) ? boot.nodes : [],
        nodeIds: Array.isArray(boot?.nodeIds) ? boot.nodeIds : [],
        publicStorage: boot?.publicStorage ?? null,
      };
    }
    const [nodes, nodeIds, publicStorage] = await Promise.all([dovn.listNodes(), dovn.listFeedNodeIds(), dovn.publicStorage()]);
    return { nodes, nodeIds, publicStorage };
  }

  async #runRefresh(manual: boolean, life: number): Promise<void> {
    await this.#restoring;
    if (!this.parts.life.isCurrent(life)) return;
    const ticket = this.#answers.next();
    const store = this.#store;
    const author = this.parts.author;
    const shown = store.snapshot.posts.length > 0;
    store.publish({ ...store.snapshot, isLoading: !shown, isRefreshing: true, isLoadingMore: false, storageError: null });
    try {
      const { nodes, nodeIds, publicStorage } = await this.#listNodes();
      if (!this.#current(ticket, life)) return this.#dropped(life, { isLoading: false, isRefreshing: false });
      this.parts.listed(nodes);
      const settled = { isLoading: false, isRefreshing: false, isLoadingMore: false, storageError: null, publicStorage };

      if (!shown) {
        const states = author ? null : this.#readStates(nodeIds);
        const page = await this.#readPage(nodeIds, null, FIRST_PAGE);
        if (!this.#current(ticket, life)) return this.#dropped(life, { isLoading: false, isRefreshing: false });
        this.#cursor = page.cursor;
        this.#moreFromCacheOnly = false;
        this.#feedNodeIds = [...nodeIds];
        this.#pageSize = FIRST_PAGE;
        store.publish({ ...store.snapshot, ...settled, posts: this.#merge([], page.posts), hasMore: page.hasMore });
        this.writeCache();
        // The like states patch every card they change: asked once the first page is painted.
        this.#afterPaint(() => {
          if (this.#current(ticket, life)) this.parts.hydrateLikes(store.snapshot.posts.slice(0, LIKE_BATCH), { force: manual });
        });
        if (states) {
          const read = await states;
          if (!this.#current(ticket, life)) return this.#dropped(life, { isLoading: false, isRefreshing: false });
          this.#nodeStates = new Map(read.map((s) => [s.nodeId, s]));
          this.writeCache();
        }
        return;
      }

      const oldIds = this.#feedNodeIds;
      // The service leaves unreachable nodes out of the feed's list. With none left there is no
      // answer to compare with, so what is shown (and cached) stays and the page says why.
      if (!author && nodeIds.length === 0 && oldIds.length > 0) {
        store.publish({ ...store.snapshot, ...settled, storageError: FEED_FALLBACK });
        return;
      }
      const read = author ? [] : await this.#readStates(nodeIds);
      if (!this.#current(ticket, life)) return this.#dropped(life, { isLoading: false, isRefreshing: false });
      const newStates = new Map(read.map((s) => [s.nodeId, s]));
      const changed = new Set<string>();
      // Nodes that could not be asked this time: one missing from the list (the service lists
      // the nodes online now) or whose state did not come back. Their shown posts stay; a
      // refresh that reaches them again replaces those by key.
      const unread = new Set<string>();
      if (!author) {
        for (const id of nodeIds) if (unreadable(newStates.get(id))) unread.add(id);
        if (!manual) for (const id of oldIds) if (!nodeIds.includes(id)) unread.add(id);
      }
      if (manual || author) {
        for (const id of [...oldIds, ...nodeIds]) changed.add(id);
      } else {
        for (const id of nodeIds) if (statesDiffer(this.#nodeStates.get(id), newStates.get(id))) changed.add(id);
      }

      if (changed.size === 0) {
        this.#feedNodeIds = [...nodeIds];
        this.#nodeStates = newStates;
        store.publish({ ...store.snapshot, ...settled });
        this.writeCache();
        this.parts.hydrateLikes(store.snapshot.posts.slice(0, LIKE_BATCH), { force: manual });
        return;
      }

      if (!author) this.parts.host.resetSession();
      this.#cursor = null;
      this.#pageSize = FIRST_PAGE;
      let page = await this.#readPage(nodeIds, null, FIRST_PAGE);
      if (!this.#current(ticket, life)) return this.#dropped(life, { isLoading: false, isRefreshing: false });
      const fresh = [...page.posts];
      const oldest = store.snapshot.posts.filter((p) => changed.has(p.nodeId)).reduce<FeedPost | null>((o, p) => (o === null || p.createdAt < o.createdAt ? p : o), null);
      const covered = () => oldest === null || !page.hasMore || (fresh.length > 0 && fresh[fresh.length - 1].createdAt < oldest.createdAt);
      while (!covered() && page.hasMore && page.cursor) {
        const used = page.cursor;
        page = await this.#readPage(nodeIds, used, FIRST_PAGE);
        if (!this.#current(ticket, life)) return this.#dropped(life, { isLoading: false, isRefreshing: false });
        fresh.push(...page.posts);
        if (page.posts.length === 0 && page.cursor === used) break;
      }
      const freshKeys = new Set(fresh.map(postKey));
      const posts = store.snapshot.posts;
      const kept = covered() ? posts.filter((p) => !changed.has(p.nodeId) || unread.has(p.nodeId) || freshKeys.has(postKey(p))) : posts;
      for (const post of posts) if (!kept.includes(post)) this.parts.forgetPost(post);
      this.#cursor = page.cursor;
      this.#moreFromCacheOnly = false;
      this.#feedNodeIds = [...nodeIds];
      this.#nodeStates = newStates;
      store.publish({ ...store.snapshot, ...settled, posts: this.#merge(kept, fresh), hasMore: page.hasMore });
      this.writeCache();
      this.parts.hydrateLikes(store.snapshot.posts.slice(0, LIKE_BATCH), { force: manual });
    } catch (error) {
      if (!this.#current(ticket, life)) return this.#dropped(life, { isLoading: false, isRefreshing: false });
      store.publish({ ...store.snapshot, isLoading: false, isRefreshing: false, storageError: errorMessage(error, FEED_FALLBACK) });
    }
  }

  /** Old posts with new copies by key: unchanged copies keep their objects, changed ones their likes. */
  #merge(old: readonly FeedPost[], fresh: readonly PirnPost[]): FeedPost[] {
    const byKey = new Map<string, FeedPost>();
    for (const post of old) byKey.set(postKey(post), post);
    for (const post of fresh) {
      const key = postKey(post);
      byKey.set(key, this.#adopt(post, byKey.get(key) ?? this.#store.snapshot.posts.find((p) => postKey(p) === key)));
    }
    return [...byKey.values()].sort(newestFirst);
  }

  #adopt(post: PirnPost, held: FeedPost | undefined): FeedPost {
    if (!held) return feedPostOf(post);
    if (nodeContent(held) === nodeContent(post)) return held;
    const attachments = post.attachments.map((a) => {
      const same = held.attachments.find((h) => sameAttachment(h, a));
      return same ?? { ...baseAttachment(a), loadState: 'idle' as const };
    });
    const key = postKey(post);
    for (const a of held.attachments) if (!attachments.includes(a)) this.parts.forgetMedia(`${key}:${a.id}`);
    return { ...feedPostOf(post), attachments, liked: held.liked, likeCount: held.likeCount, likePending: held.likePending };
  }

  // ---- paging ----------------------------------------------------------------------------------

  async loadMore(): Promise<void> {
    const store = this.#store;
    const s = store.snapshot;
    if (s.isLoading || s.isRefreshing || s.isLoadingMore || !s.hasMore) return;
    if (this.#cursor === null && !this.#moreFromCacheOnly) return;
    const life = this.parts.life.value;
    const ticket = this.#answers.value;
    store.publish({ ...s, isLoadingMore: true });
    const started = this.parts.now();
    try {
      const ids = this.parts.author ? this.parts.author.nodeIds : this.#feedNodeIds;
      const shownKeys = new Set(store.snapshot.posts.map(postKey));
      let page = await this.#readPage(ids, this.#cursor, this.#pageSize);
      if (!this.#current(ticket, life)) return this.#dropped(life, { isLoadingMore: false });
      let fresh = page.posts.filter((p) => !shownKeys.has(postKey(p)));
      if (this.#moreFromCacheOnly) {
        while (fresh.length === 0 && page.hasMore && page.cursor) {
          const used = page.cursor;
          page = await this.#readPage(ids, used, this.#pageSize);
          if (!this.#current(ticket, life)) return this.#dropped(life, { isLoadingMore: false });
          fresh = page.posts.filter((p) => !shownKeys.has(postKey(p)));
          if (page.posts.length === 0 && page.cursor === used) break;
        }
      }
      const took = this.parts.now() - started;
      if (took < FAST_PAGE_MS) this.#pageSize = Math.min(MAX_PAGE, this.#pageSize + PAGE_STEP);
      else if (took > SLOW_PAGE_MS) this.#pageSize = Math.max(MIN_PAGE, this.#pageSize - PAGE_STEP);
      this.#cursor = page.cursor;
      this.#moreFromCacheOnly = false;
      const added = fresh.map((p) => feedPostOf(p));
      store.publish({ ...store.snapshot, posts: [...store.snapshot.posts, ...added], hasMore: page.hasMore, isLoadingMore: false });
      this.writeCache();
      this.parts.hydrateLikes(added, { deferred: true });
    } catch (error) {
      if (!this.#current(ticket, life)) return this.#dropped(life, { isLoadingMore: false });
      store.publish({ ...store.snapshot, isLoadingMore: false, storageError: errorMessage(error, FEED_FALLBACK) });
    }
  }

  /** A node's space was emptied elsewhere: its posts go, and no answer of before brings them back. */
  clearNodeContent(nodeId: string, space?: NodeSpace): void {
    const store = this.#store;
    const dropped = store.snapshot.posts.filter((p) => p.nodeId === nodeId && (space === undefined || p.space === space));
    for (const post of dropped) this.parts.forgetPost(post);
    this.#answers.invalidate();
    store.publish({ ...store.snapshot, posts: store.snapshot.posts.filter((p) => !dropped.includes(p)), isLoading: false, storageError: null });
    this.writeCache();
  }
}

// The Pirn section's state: the merged timeline with its paging, per-node change detection, the
// cached first page, the storage target, the composer's draft, publishing and deleting, likes,
// media URLs and author profiles.
import { State, errorMessage } from '../../shell/state';
import type { NodeSpace } from '../../shell/dataPlane/nodePool';
import type {
  FeedDovnGateway,
  FeedNodeSummary,
  FeedPublicStorage,
  PirnAttachment,
  PirnAttachmentKind,
  PirnAuthorProfile,
  PirnFeedPage,
  PirnLikeState,
  PirnLikeTarget,
  PirnLocalAttachment,
  PirnNodeState,
  PirnPost,
  PirnQuote,
  PirnStoredPost,
  PirnUploadProgress,
} from '../types';
import { postSize } from '../host/publicPublish';
import { AuthorProfiles } from './authorProfiles';
import { FeedLikes, LIKE_BATCH } from './feedLikes';
import { FEED_FALLBACK, baseAttachment, newestFirst, nodeContent, postKey, sameAttachment, type FeedAttachment, type FeedPost } from './feedPost';
import { PirnFeedCache, defaultStorage, type CachedPost } from './PirnFeedCache';

export { postKey, type FeedAttachment, type FeedPost } from './feedPost';

export const TARGET_PREFIX = 'trelvo.pirn-node.v1.';
export const FIRST_PAGE = 24;
export const MIN_PAGE = 12;
export const MAX_PAGE = 50;
export const PAGE_STEP = 8;
export const FAST_PAGE_MS = 600;
export const SLOW_PAGE_MS = 2_500;
export const MAX_VISUAL = 4;
export const MAX_AUDIO = 5;
export const MAX_DRAFT = 5_000;
export const CACHE_IDLE_MS = 750;
export const TOO_MANY_FILES = 'A post can contain up to 4 images, GIFs, or videos and 5 audio files';
export const UNSUPPORTED_FILES = 'Only images, GIFs, videos, and audio files are supported';
const AUDIO_NAME = /\.(aac|flac|m4a|mp3|oga|ogg|opus|wav|weba)$/i;
const DEFAULT_TYPES: Record<PirnAttachmentKind, string> = { audio: 'audio/mpeg', gif: 'image/gif', video: 'video/mp4', image: 'image/jpeg' };

/** What the store uses of the host post store. */
export interface FeedHost {
  readonly readsLikes: boolean;
  readonly loadsProfiles: boolean;
  listFeedPage(nodeIds: readonly string[], cursor: string | null, limit: number): Promise<PirnFeedPage>;
  listAuthorFeedPage(username: string, nodeIds: readonly string[], cursor: string | null, limit: number): Promise<PirnFeedPage>;
  listFeedStates(nodeIds: readonly string[]): Promise<PirnNodeState[]>;
  listLikeStates(posts: readonly PirnLikeTarget[]): Promise<PirnLikeState[]>;
  setLike(post: PirnLikeTarget, liked: boolean): Promise<PirnLikeState>;
  loadAuthorProfiles(usernames: readonly string[]): Promise<PirnAuthorProfile[]>;
  loadMedia(nodeId: string, space: NodeSpace, attachment: Pick<PirnAttachment, 'id'>): Promise<{ streamUrl: string }>;
  publishPost(
    target: string,
    body: string,
    attachments: readonly PirnLocalAttachment[],
    progress?: (progress: PirnUploadProgress) => void,
    quote?: PirnQuote,
  ): Promise<PirnStoredPost>;
  deletePost(nodeId: string, postId: string, space: NodeSpace): Promise<void>;
  resetSession(): void;
}

/** The node list shared with the Dovn section. */
export interface FeedNodeRegistry {
  readonly nodes: readonly FeedNodeSummary[];
  replace(nodes: readonly FeedNodeSummary[]): void;
  subscribe(listener: (nodes: readonly FeedNodeSummary[]) => void): () => void;
}

export interface DraftAttachment {
  blob: Blob;
  id: string;
  kind: PirnAttachmentKind;
  mimeType: string;
  name: string;
  size: number;
  url: string;
  width?: number;
  height?: number;
}

export interface PirnFeedSnapshot {
  posts: FeedPost[];
  hasMore: boolean;
  isLoading: boolean;
  isRefreshing: boolean;
  isLoadingMore: boolean;
  storageError: string | null;
  nodes: FeedNodeSummary[];
  publicStorage: FeedPublicStorage | null;
  selectedNodeId: string;
  draft: string;
  draftAttachments: DraftAttachment[];
  attachmentError: string | null;
  isPublishing: boolean;
  uploadProgress: PirnUploadProgress | null;
}

export interface PirnFeedOptions {
  host: FeedHost;
  dovn: FeedDovnGateway;
  registry?: FeedNodeRegistry;
  onStorageChanged?: (nodeId: string, space: NodeSpace) => void;
  cache?: PirnFeedCache;
  /** Local storage for the target; none when unavailable. */
  storage?: Storage | null;
  now?: () => number;
  /** Makes an object URL of a picked file; the browser's by default. */
  objectUrl?: { create(blob: Blob): string; revoke(url: string): void };
  randomBytes?: (bytes: Uint8Array) => Uint8Array;
}

interface AuthorFeed {
  username: string;
  nodeIds: string[];
  nodes: FeedNodeSummary[];
  report: (snapshot: PirnFeedSnapshot) => void;
}

/** A registry of the state's own, for an author feed. */
export class LocalNodeRegistry implements FeedNodeRegistry {
  #nodes: FeedNodeSummary[] = [];
  #listeners = new Set<(nodes: readonly FeedNodeSummary[]) => void>();
  get nodes(): readonly FeedNodeSummary[] {
    return this.#nodes;
  }
  replace(nodes: readonly FeedNodeSummary[]): void {
    const byId = new Map<string, FeedNodeSummary>();
    for (const node of nodes) {
      const held = byId.get(node.id);
      if (!held || (node.lastSeenAt ?? 0) > (held.lastSeenAt ?? 0)) byId.set(node.id, node);
    }
    this.#nodes = [...byId.values()];
    for (const listener of this.#listeners) listener(this.#nodes);
  }
  subscribe(listener: (nodes: readonly FeedNodeSummary[]) => void): () => void {
    this.#listeners.add(listener);
    listener(this.#nodes);
    return () => this.#listeners.delete(listener);
  }
}

const defaultObjectUrl = {
  create: (blob: Blob) => URL.createObjectURL(blob),
  revoke: (url: string) => URL.revokeObjectURL(url),
};

/** A version-4 UUID from `getRandomValues`, which also works outside a secure context. */
export function randomUuid(randomBytes?: (bytes: Uint8Array) => Uint8Array): string | null {
  const fill = randomBytes ?? (typeof crypto !== 'undefined' && typeof crypto.getRandomValues === 'function' ? (b: Uint8Array) => crypto.getRandomValues(b) : null);
  if (!fill) return null;
  const b = fill(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function classifyFile(file: { type?: string; name?: string }): PirnAttachmentKind | null {
  const type = (file.type ?? '').toLowerCase();
  const name = file.name ?? '';
  if (type.startsWith('audio/') || AUDIO_NAME.test(name)) return 'audio';
  if (type === 'image/gif' || /\.gif$/i.test(name)) return 'gif';
  if (type.startsWith('image/')) return 'image';
  if (type.startsWith('video/')) return 'video';
  return null;
}

const validDimension = (n: number) => Number.isSafeInteger(n) && n >= 1 && n <= 100_000;
const isVisual = (kind: PirnAttachmentKind) => kind !== 'audio';

function emptySnapshot(selectedNodeId: string): PirnFeedSnapshot {
  return {
    posts: [],
    hasMore: false,
    isLoading: false,
    isRefreshing: false,
    isLoadingMore: false,
    storageError: null,
    nodes: [],
    publicStorage: null,
    selectedNodeId,
    draft: '',
    draftAttachments: [],
    attachmentError: null,
    isPublishing: false,
    uploadProgress: null,
  };
}

function feedPostOf(post: PirnPost | CachedPost): FeedPost {
  const count = (post as { likeCount?: unknown }).likeCount;
  return {
    ...(post as PirnPost),
    attachments: (post.attachments ?? []).map((a) => ({ ...baseAttachment(a), loadState: 'idle' as const })),
    liked: (post as { liked?: unknown }).liked === true,
    likeCount: Number.isSafeInteger(count) && (count as number) >= 0 ? (count as number) : 0,
    likePending: false,
  };
}

function statesDiffer(a: PirnNodeState | undefined, b: PirnNodeState | undefined): boolean {
  if (!a || !b) return true;
  for (const space of ['private', 'public'] as const) {
    const x = a.spaces[space];
    const y = b.spaces[space];
    if (x.postCount !== y.postCount || x.stateHash === null || y.stateHash === null || x.stateHash !== y.stateHash) return true;
  }
  return false;
}

export class PirnFeedState extends State<PirnFeedSnapshot> {
  readonly host: FeedHost;
  readonly dovn: FeedDovnGateway;
  readonly registry: FeedNodeRegistry;
  readonly #onStorageChanged: (nodeId: string, space: NodeSpace) => void;
  readonly #cache: PirnFeedCache;
  readonly #storage: Storage | null;
  readonly #now: () => number;
  readonly #objectUrl: { create(blob: Blob): string; revoke(url: string): void };
  readonly #randomBytes?: (bytes: Uint8Array) => Uint8Array;
  readonly #author: AuthorFeed | null;
  readonly #likes: FeedLikes;
  readonly #profiles: AuthorProfiles;

  #owner: string | null = null;
  #lifecycle = 0;
  #generation = 0;
  #cacheGeneration = 0;
  #refresh: { life: number; promise: Promise<void> } | null = null;
  #stateReads = new Map<string, Promise<PirnNodeState[]>>();
  #nodesLoaded = false;
  #cursor: string | null = null;
  #moreFromCacheOnly = false;
  #feedNodeIds: string[] = [];
  #nodeStates = new Map<string, PirnNodeState>();
  #pageSize = FIRST_PAGE;
  #unsubscribe: (() => void) | null = null;
  #restoring: Promise<void> = Promise.resolve();
  #pendingWrite: { cancel: () => void; run: () => void } | null = null;
  #mediaUrls = new Map<string, { url: string; objectUrl: boolean }>();
  #mediaLoads = new Map<string, Promise<string | null>>();
  #mediaGeneration = 0;
  #dimensions = new Map<string, { width: number; height: number }>();

  constructor(options: PirnFeedOptions, author: AuthorFeed | null = null) {
    super(emptySnapshot('public'));
    this.host = options.host;
    this.dovn = options.dovn;
    this.#author = author;
    this.registry = author ? new LocalNodeRegistry() : (options.registry ?? new LocalNodeRegistry());
    this.#onStorageChanged = options.onStorageChanged ?? (() => {});
    this.#cache = options.cache ?? new PirnFeedCache();
    this.#storage = options.storage === undefined ? defaultStorage() : options.storage;
    this.#now = options.now ?? Date.now;
    this.#objectUrl = options.objectUrl ?? defaultObjectUrl;
    this.#randomBytes = options.randomBytes;
    const state = this;
    this.#likes = new FeedLikes(
      {
        get lifecycle() {
          return state.#lifecycle;
        },
        readsLikes: () => this.host.readsLikes,
        listLikeStates: (targets) => this.host.listLikeStates(targets),
        setLike: (target, liked) => this.host.setLike(target, liked),
        shown: (key) => this.snapshot.posts.find((p) => postKey(p) === key) ?? null,
        patch: (change, storageError) => this.#patchPosts(change, storageError),
        writeCache: () => this.#scheduleCacheWrite(),
      },
      this.#now,
    );
    this.#profiles = new AuthorProfiles(
      {
        get lifecycle() {
          return state.#lifecycle;
        },
        loadsProfiles: () => this.host.loadsProfiles,
        loadAuthorProfiles: (names) => this.host.loadAuthorProfiles(names),
      },
      this.#now,
    );
    if (!author) this.publish({ ...this.snapshot, selectedNodeId: this.#readTarget() });
  }

  override publish(next: PirnFeedSnapshot): void {
    super.publish(next);
    this.#author?.report(this.snapshot);
  }

  // ---- lifecycle -------------------------------------------------------------------------------

  get cacheOwner(): string | null {
    return this.#owner;
  }

  override enter(): void {
    const life = this.#lifecycle;
    this.#unsubscribe?.();
    this.#unsubscribe = this.registry.subscribe((nodes) => this.#applyNodes(nodes));
    this.#restoring = new Promise<void>((resolve) =>
      queueMicrotask(() => {
        if (life === this.#lifecycle) this.#restoreCache();
        resolve();
      }),
    );
    void this.refreshNodes(false);
  }

  override exit(): void {
    this.#flushCache();
    this.#lifecycle += 1;
    this.#generation += 1;
    this.#likes.cancel();
    this.#profiles.cancel();
    this.#unsubscribe?.();
    this.#unsubscribe = null;
    this.#revokeDraft(this.snapshot.draftAttachments);
    this.publish({
      ...this.snapshot,
      draft: '',
      draftAttachments: [],
      attachmentError: null,
      isLoading: false,
      isRefreshing: false,
      isLoadingMore: false,
      isPublishing: false,
      storageError: null,
      uploadProgress: null,
    });
  }

  /** For author feeds: leave, then drop everything without touching the shared host sessions. */
  dispose(): void {
    this.exit();
    this.#dropEverything(false);
  }

  clearCache(): void {
    this.#dropEverything(true);
  }

  configureCacheOwner(userId: string | null): void {
    const owner = typeof userId === 'string' && userId.trim() !== '' ? userId.trim() : null;
    if (owner === this.#owner) return;
    this.#flushCache();
    this.#owner = owner;
    this.#dropEverything(true);
  }

  #dropEverything(resetHost: boolean): void {
    this.#lifecycle += 1;
    this.#generation += 1;
    this.#cacheGeneration += 1;
    this.#pendingWrite?.cancel();
    this.#pendingWrite = null;
    if (resetHost) {
      this.host.resetSession();
      this.dovn.resetSession();
    }
    this.#refresh = null;
    this.#stateReads.clear();
    this.#cursor = null;
    this.#moreFromCacheOnly = false;
    this.#feedNodeIds = [];
    this.#nodeStates.clear();
    this.#pageSize = FIRST_PAGE;
    this.#nodesLoaded = false;
    this.#likes.reset();
    this.#profiles.reset();
    this.#mediaGeneration += 1;
    this.#mediaLoads.clear();
    this.#mediaUrls.clear();
    this.#dimensions.clear();
    for (const post of this.snapshot.posts) for (const a of post.attachments) if (a.objectUrl && a.url) this.#objectUrl.revoke(a.url);
    this.#revokeDraft(this.snapshot.draftAttachments);
    this.publish(emptySnapshot(this.#author ? 'public' : this.#readTarget()));
  }

  // ---- target ----------------------------------------------------------------------------------

  #targetKey(): string | null {
    return this.#author || this.#owner === null ? null : TARGET_PREFIX + encodeURIComponent(this.#owner);
  }

  #readTarget(): string {
    const key = this.#targetKey();
    if (key === null || this.#storage === null) return 'public';
    try {
      const value = this.#storage.getItem(key);
      return value && value.trim() !== '' ? value : 'public';
    } catch {
      return 'public';
    }
  }

  #saveTarget(target: string): void {
    const key = this.#targetKey();
    if (key === null || this.#storage === null) return;
    try {
      this.#storage.setItem(key, target);
    } catch {
      // A target that cannot be kept is chosen again next time.
    }
  }

  selectNode(target: string): void {
    if (target === this.snapshot.selectedNodeId) return;
    if (target !== 'public' && !this.snapshot.nodes.some((node) => node.id === target)) return;
    this.publish({ ...this.snapshot, selectedNodeId: target });
    this.#saveTarget(target);
  }

  #applyNodes(nodes: readonly FeedNodeSummary[]): void {
    const selected = this.snapshot.selectedNodeId;
    let next = selected;
    if (this.#nodesLoaded && selected !== 'public' && !nodes.some((node) => node.id === selected)) {
      next = 'public';
      this.#saveTarget(next);
    }
    this.publish({ ...this.snapshot, nodes: [...nodes], selectedNodeId: next });
  }

  // ---- cache -----------------------------------------------------------------------------------

  #restoreCache(): void {
    if (this.#author || this.snapshot.posts.length > 0 || this.#feedNodeIds.length > 0 || this.#nodeStates.size > 0) return;
    const entry = this.#cache.read(this.#owner);
    if (!entry) return;
    this.#feedNodeIds = [...entry.feedNodeIds];
    this.#nodeStates = new Map(entry.feedStates.map((s) => [s.nodeId, s]));
    this.#pageSize = entry.pageSize;
    this.#moreFromCacheOnly = entry.hasMore;
    this.#cursor = null;
    if (entry.posts.length > 0 || entry.feedNodeIds.length > 0 || entry.feedStates.length > 0) {
      this.publish({
        ...this.snapshot,
        posts: entry.posts.map(feedPostOf).sort(newestFirst),
        hasMore: entry.hasMore,
        isLoading: false,
        isRefreshing: false,
        isLoadingMore: false,
      });
    }
  }

  #writeCacheNow(): void {
    if (this.#owner === null) return;
    this.#cache.write(this.#owner, {
      feedCursor: this.#cursor,
      feedNodeIds: this.#feedNodeIds,
      feedStates: [...this.#nodeStates.values()],
      hasMore: this.snapshot.hasMore,
      pageSize: this.#pageSize,
      posts: this.snapshot.posts as unknown as CachedPost[],
    });
  }

  /** One pending write, at the next idle moment within 750 ms, for the same owner and generation. */
  #scheduleCacheWrite(): void {
    if (this.#owner === null || this.#author || this.#pendingWrite) return;
    const owner = this.#owner;
    const generation = this.#cacheGeneration;
    const run = () => {
      if (this.#pendingWrite !== pending) return;
      this.#pendingWrite = null;
      if (owner === this.#owner && generation === this.#cacheGeneration) this.#writeCacheNow();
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

  #flushCache(): void {
    const pending = this.#pendingWrite;
    if (!pending) return;
    pending.cancel();
    pending.run();
  }

  // ---- timeline --------------------------------------------------------------------------------

  getFeedNodeIds(): string[] {
    return [...this.#feedNodeIds];
  }

  refreshFeed(): Promise<void> {
    return this.refreshNodes(true);
  }

  refreshNodes(manual = false): Promise<void> {
    const life = this.#lifecycle;
    if (this.#refresh && this.#refresh.life === life) return this.#refresh.promise;
    const promise = this.#runRefresh(manual, life).finally(() => {
      if (this.#refresh?.promise === promise) this.#refresh = null;
    });
    this.#refresh = { life, promise };
    return promise;
  }

  #current(generation: number, life: number): boolean {
    return generation === this.#generation && life === this.#lifecycle;
  }

  #readPage(nodeIds: readonly string[], cursor: string | null, limit: number): Promise<PirnFeedPage> {
    return this.#author
      ? this.host.listAuthorFeedPage(this.#author.username, nodeIds, cursor, limit)
      : this.host.listFeedPage(nodeIds, cursor, limit);
  }

  /** One node-state read per lifecycle and node set. */
  #readStates(nodeIds: readonly string[]): Promise<PirnNodeState[]> {
    const key = `${this.#lifecycle}|${[...nodeIds].sort().join('')}`;
    const running = this.#stateReads.get(key);
    if (running) return running;
    const promise = this.host.listFeedStates(nodeIds).finally(() => {
      if (this.#stateReads.get(key) === promise) this.#stateReads.delete(key);
    });
    this.#stateReads.set(key, promise);
    return promise;
  }

  async #runRefresh(manual: boolean, life: number): Promise<void> {
    await this.#restoring;
    if (life !== this.#lifecycle) return;
    const generation = ++this.#generation;
    const shown = this.snapshot.posts.length > 0;
    this.publish({ ...this.snapshot, isLoading: !shown, isRefreshing: true, isLoadingMore: false, storageError: null });
    try {
      let nodes: FeedNodeSummary[];
      let nodeIds: string[];
      let publicStorage: FeedPublicStorage | null;
      if (this.#author) {
        nodes = this.#author.nodes;
        nodeIds = [...this.#author.nodeIds];
        publicStorage = this.snapshot.publicStorage;
      } else if (typeof this.dovn.pirnBootstrap === 'function') {
        const boot = await this.dovn.pirnBootstrap();
        nodes = Array.isArray(boot?.nodes) ? boot.nodes : [];
        nodeIds = Array.isArray(boot?.nodeIds) ? boot.nodeIds : [];
        publicStorage = boot?.publicStorage ?? null;
      } else {
        [nodes, nodeIds, publicStorage] = await Promise.all([this.dovn.listNodes(), this.dovn.listFeedNodeIds(), this.dovn.publicStorage()]);
      }
      if (!this.#current(generation, life)) return;
      this.#nodesLoaded = true;
      this.registry.replace(nodes);
      if (!this.#unsubscribe) this.#applyNodes(this.registry.nodes);
      const settled = { isLoading: false, isRefreshing: false, isLoadingMore: false, storageError: null, publicStorage };

      if (!shown) {
        const states = this.#author ? null : this.#readStates(nodeIds);
        const page = await this.#readPage(nodeIds, null, FIRST_PAGE);
        if (!this.#current(generation, life)) return;
        this.#cursor = page.cursor;
        this.#moreFromCacheOnly = false;
        this.#feedNodeIds = [...nodeIds];
        this.#pageSize = FIRST_PAGE;
        this.publish({ ...this.snapshot, ...settled, posts: this.#merge([], page.posts), hasMore: page.hasMore });
        this.#scheduleCacheWrite();
        this.#likes.hydrate(this.snapshot.posts.slice(0, LIKE_BATCH), { force: manual });
        if (states) {
          const read = await states;
          if (!this.#current(generation, life)) return;
          this.#nodeStates = new Map(read.map((s) => [s.nodeId, s]));
          this.#scheduleCacheWrite();
        }
        return;
      }

      const oldIds = this.#feedNodeIds;
      // The service leaves unreachable nodes out of the feed's list. With none left there is no
      // answer to compare with, so what is shown (and cached) stays and the page says why.
      if (!this.#author && nodeIds.length === 0 && oldIds.length > 0) {
        this.publish({ ...this.snapshot, ...settled, storageError: FEED_FALLBACK });
        return;
      }
      const read = this.#author ? [] : await this.#readStates(nodeIds);
      if (!this.#current(generation, life)) return;
      const newStates = new Map(read.map((s) => [s.nodeId, s]));
      const changed = new Set<string>();
      if (manual || this.#author) {
        for (const id of [...oldIds, ...nodeIds]) changed.add(id);
      } else {
        for (const id of oldIds) if (!nodeIds.includes(id)) changed.add(id);
        for (const id of nodeIds) if (statesDiffer(this.#nodeStates.get(id), newStates.get(id))) changed.add(id);
      }

      if (changed.size === 0) {
        this.#feedNodeIds = [...nodeIds];
        this.#nodeStates = newStates;
        this.publish({ ...this.snapshot, ...settled });
        this.#scheduleCacheWrite();
        this.#likes.hydrate(this.snapshot.posts.slice(0, LIKE_BATCH), { force: manual });
        return;
      }

      if (!this.#author) this.host.resetSession();
      this.#cursor = null;
      this.#pageSize = FIRST_PAGE;
      let page = await this.#readPage(nodeIds, null, FIRST_PAGE);
      if (!this.#current(generation, life)) return;
      const fresh = [...page.posts];
      const oldest = this.snapshot.posts.filter((p) => changed.has(p.nodeId)).reduce<FeedPost | null>((o, p) => (o === null || p.createdAt < o.createdAt ? p : o), null);
      const covered = () => oldest === null || !page.hasMore || (fresh.length > 0 && fresh[fresh.length - 1].createdAt < oldest.createdAt);
      while (!covered() && page.hasMore && page.cursor) {
        const used = page.cursor;
        page = await this.#readPage(nodeIds, used, FIRST_PAGE);
        if (!this.#current(generation, life)) return;
        fresh.push(...page.posts);
        if (page.posts.length === 0 && page.cursor === used) break;
      }
      const freshKeys = new Set(fresh.map(postKey));
      const kept = covered() ? this.snapshot.posts.filter((p) => !changed.has(p.nodeId) || freshKeys.has(postKey(p))) : this.snapshot.posts;
      for (const post of this.snapshot.posts) if (!kept.includes(post)) this.#forgetPost(post);
      this.#cursor = page.cursor;
      this.#moreFromCacheOnly = false;
      this.#feedNodeIds = [...nodeIds];
      this.#nodeStates = newStates;
      this.publish({ ...this.snapshot, ...settled, posts: this.#merge(kept, fresh), hasMore: page.hasMore });
      this.#scheduleCacheWrite();
      this.#likes.hydrate(this.snapshot.posts.slice(0, LIKE_BATCH), { force: manual });
    } catch (error) {
      if (!this.#current(generation, life)) return;
      this.publish({ ...this.snapshot, isLoading: false, isRefreshing: false, storageError: errorMessage(error, FEED_FALLBACK) });
    }
  }

  /** Old posts with new copies by key: unchanged copies keep their objects, changed ones their likes. */
  #merge(old: readonly FeedPost[], fresh: readonly PirnPost[]): FeedPost[] {
    const byKey = new Map<string, FeedPost>();
    for (const post of old) byKey.set(postKey(post), post);
    for (const post of fresh) {
      const key = postKey(post);
      byKey.set(key, this.#adopt(post, byKey.get(key) ?? this.snapshot.posts.find((p) => postKey(p) === key)));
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
    for (const a of held.attachments) if (!attachments.includes(a)) this.#forgetMedia(`${key}:${a.id}`);
    return { ...feedPostOf(post), attachments, liked: held.liked, likeCount: held.likeCount, likePending: held.likePending };
  }

  async loadMore(): Promise<void> {
    const s = this.snapshot;
    if (s.isLoading || s.isRefreshing || s.isLoadingMore || !s.hasMore) return;
    if (this.#cursor === null && !this.#moreFromCacheOnly) return;
    const life = this.#lifecycle;
    const generation = this.#generation;
    this.publish({ ...s, isLoadingMore: true });
    const started = this.#now();
    try {
      const ids = this.#author ? this.#author.nodeIds : this.#feedNodeIds;
      const shownKeys = new Set(this.snapshot.posts.map(postKey));
      let page = await this.#readPage(ids, this.#cursor, this.#pageSize);
      if (!this.#current(generation, life)) return;
      let fresh = page.posts.filter((p) => !shownKeys.has(postKey(p)));
      if (this.#moreFromCacheOnly) {
        while (fresh.length === 0 && page.hasMore && page.cursor) {
          const used = page.cursor;
          page = await this.#readPage(ids, used, this.#pageSize);
          if (!this.#current(generation, life)) return;
          fresh = page.posts.filter((p) => !shownKeys.has(postKey(p)));
          if (page.posts.length === 0 && page.cursor === used) break;
        }
      }
      const took = this.#now() - started;
      if (took < FAST_PAGE_MS) this.#pageSize = Math.min(MAX_PAGE, this.#pageSize + PAGE_STEP);
      else if (took > SLOW_PAGE_MS) this.#pageSize = Math.max(MIN_PAGE, this.#pageSize - PAGE_STEP);
      this.#cursor = page.cursor;
      this.#moreFromCacheOnly = false;
      const added = fresh.map((p) => feedPostOf(p));
      this.publish({ ...this.snapshot, posts: [...this.snapshot.posts, ...added], hasMore: page.hasMore, isLoadingMore: false });
      this.#scheduleCacheWrite();
      this.#likes.hydrate(added, { deferred: true });
    } catch (error) {
      if (!this.#current(generation, life)) return;
      this.publish({ ...this.snapshot, isLoadingMore: false, storageError: errorMessage(error, FEED_FALLBACK) });
    }
  }

  /** The page size the next older page is read with. */
  get pageSize(): number {
    return this.#pageSize;
  }

  clearNodeContent(nodeId: string, space?: NodeSpace): void {
    const dropped = this.snapshot.posts.filter((p) => p.nodeId === nodeId && (space === undefined || p.space === space));
    for (const post of dropped) this.#forgetPost(post);
    this.#generation += 1;
    this.publish({ ...this.snapshot, posts: this.snapshot.posts.filter((p) => !dropped.includes(p)), isLoading: false, storageError: null });
    this.#scheduleCacheWrite();
  }

  // ---- composer --------------------------------------------------------------------------------

  setDraft(text: string): void {
    const draft = String(text ?? '').slice(0, MAX_DRAFT);
    if (draft !== this.snapshot.draft) this.publish({ ...this.snapshot, draft });
  }

  addAttachments(files: Iterable<File | Blob>): number {
    return this.#pick(files, false);
  }

  addAudioAttachments(files: Iterable<File | Blob>): number {
    return this.#pick(files, true);
  }

  #pick(files: Iterable<File | Blob>, audioOnly: boolean): number {
    if (this.snapshot.isPublishing) return 0;
    const taken = [...this.snapshot.draftAttachments];
    let tooMany = false;
    let unsupported = false;
    let count = 0;
    for (const file of files) {
      const name = (file as File).name ?? '';
      const kind = classifyFile({ type: file.type, name });
      if (kind === null || (audioOnly && kind !== 'audio')) {
        unsupported = true;
        continue;
      }
      const visual = taken.filter((a) => isVisual(a.kind)).length;
      const audio = taken.length - visual;
      if (isVisual(kind) ? visual >= MAX_VISUAL : audio >= MAX_AUDIO) {
        tooMany = true;
        continue;
      }
      const id = randomUuid(this.#randomBytes);
      let url: string | null = null;
      try {
        url = id ? this.#objectUrl.create(file) : null;
      } catch {
        url = null;
      }
      if (!id || !url) {
        unsupported = true;
        continue;
      }
      taken.push({ blob: file, id, kind, mimeType: file.type || DEFAULT_TYPES[kind], name, size: file.size, url });
      count += 1;
    }
    const reasons = [tooMany ? TOO_MANY_FILES : null, unsupported ? UNSUPPORTED_FILES : null].filter((r): r is string => r !== null);
    this.publish({ ...this.snapshot, draftAttachments: taken, attachmentError: reasons.length ? `${reasons.join('. ')}.` : null });
    return count;
  }

  removeAttachment(id: string): void {
    if (this.snapshot.isPublishing) return;
    const gone = this.snapshot.draftAttachments.find((a) => a.id === id);
    if (!gone) return;
    this.#objectUrl.revoke(gone.url);
    this.publish({ ...this.snapshot, draftAttachments: this.snapshot.draftAttachments.filter((a) => a !== gone), attachmentError: null });
  }

  setDraftAttachmentDimensions(file: Blob | string, width: number, height: number): void {
    const w = Math.round(width);
    const h = Math.round(height);
    if (!validDimension(w) || !validDimension(h)) return;
    const draftAttachments = this.snapshot.draftAttachments.map((a) => (a.blob === file || a.id === file ? { ...a, width: w, height: h } : a));
    this.publish({ ...this.snapshot, draftAttachments });
  }

  #revokeDraft(attachments: readonly DraftAttachment[]): void {
    for (const a of attachments) this.#objectUrl.revoke(a.url);
  }

  async publishPost(quote?: PirnQuote): Promise<boolean> {
    const s = this.snapshot;
    const text = s.draft.trim();
    const target = s.selectedNodeId;
    const files: PirnLocalAttachment[] = s.draftAttachments.map((a) => {
      const sized = a.width !== undefined && a.height !== undefined && validDimension(a.width) && validDimension(a.height);
      const out: PirnLocalAttachment = { blob: a.blob, kind: a.kind, mimeType: a.mimeType, name: a.name, size: a.size };
      if (sized) {
        out.width = a.width;
        out.height = a.height;
      } else if (isVisual(a.kind)) {
        out.width = 1600;
        out.height = 900;
      }
      return out;
    });
    if (!target || (text === '' && files.length === 0 && !quote) || s.isPublishing) return false;
    const life = this.#lifecycle;
    this.#generation += 1;
    const first = files[0];
    this.publish({
      ...s,
      isPublishing: true,
      storageError: null,
      uploadProgress: first
        ? { attachmentIndex: 1, attachmentName: first.name, attachmentTotal: files.length, totalBytes: files.reduce((n, f) => n + f.size, 0), uploadedBytes: 0 }
        : null,
    });
    try {
      const stored = await this.host.publishPost(target, text, files, (progress) => {
        if (life === this.#lifecycle && this.snapshot.isPublishing) this.publish({ ...this.snapshot, uploadProgress: progress });
      }, quote);
      if (life !== this.#lifecycle) return true;
      this.#revokeDraft(this.snapshot.draftAttachments);
      const post: FeedPost = {
        ...(stored as PirnPost),
        attachments: stored.attachments.map((a) => {
          const out: FeedAttachment = { ...baseAttachment(a), loadState: a.blob ? 'ready' : 'idle' };
          if (a.blob) {
            out.url = this.#objectUrl.create(a.blob);
            out.objectUrl = true;
          }
          return out;
        }),
        liked: false,
        likeCount: 0,
        likePending: false,
      };
      let publicStorage = this.snapshot.publicStorage;
      if (target === 'public' && publicStorage) {
        const size = postSize(text, files, quote);
        publicStorage = {
          ...publicStorage,
          usedBytes: (publicStorage.usedBytes ?? 0) + size,
          nodeCandidates: publicStorage.nodeCandidates.map((c) => (c.nodeId === post.nodeId ? { ...c, availableBytes: Math.max(0, c.availableBytes - size) } : c)),
        };
      }
      const rest = this.snapshot.posts.filter((p) => !(p.id === post.id && p.nodeId === post.nodeId));
      this.publish({
        ...this.snapshot,
        posts: [post, ...rest],
        publicStorage,
        draft: '',
        draftAttachments: [],
        attachmentError: null,
        isPublishing: false,
        isLoading: false,
        isRefreshing: false,
        isLoadingMore: false,
        uploadProgress: null,
      });
      this.#scheduleCacheWrite();
      this.#onStorageChanged(post.nodeId, post.space);
      return true;
    } catch (error) {
      if (life !== this.#lifecycle) return false;
      this.publish({ ...this.snapshot, isPublishing: false, uploadProgress: null, storageError: errorMessage(error, FEED_FALLBACK) });
      return false;
    }
  }

  /**
   * Deletes the post with that key, or, given an id alone, the one shown post with that id. The
   * node decides whether this user may; nothing here compares the post's author with anyone.
   */
  async deletePost(postId: string, key?: string): Promise<boolean> {
    const post = this.#find(postId, key);
    if (!post) return false;
    try {
      await this.host.deletePost(post.nodeId, post.id, post.space);
      let publicStorage = this.snapshot.publicStorage;
      if (post.space === 'public') publicStorage = await this.dovn.publicStorage().catch(() => publicStorage);
      this.#forgetPost(post);
      this.publish({ ...this.snapshot, posts: this.snapshot.posts.filter((p) => postKey(p) !== postKey(post)), publicStorage });
      this.#scheduleCacheWrite();
      this.#onStorageChanged(post.nodeId, post.space);
      return true;
    } catch (error) {
      this.publish({ ...this.snapshot, storageError: errorMessage(error, FEED_FALLBACK) });
      return false;
    }
  }

  /** By key when given, else by id; exactly one shown post must match. */
  #find(postId: string, key?: string): FeedPost | null {
    const matches = key ? this.snapshot.posts.filter((p) => postKey(p) === key) : this.snapshot.posts.filter((p) => p.id === postId);
    return matches.length === 1 ? matches[0] : null;
  }

  // ---- author feeds ----------------------------------------------------------------------------

  createAuthorFeedState(username: string, nodeIds: readonly string[], onSnapshot: (snapshot: PirnFeedSnapshot) => void): PirnFeedState {
    return new PirnFeedState(
      { host: this.host, dovn: this.dovn, storage: null, now: this.#now, objectUrl: this.#objectUrl, randomBytes: this.#randomBytes },
      { username: username.trim().toLowerCase(), nodeIds: [...new Set(nodeIds)], nodes: [...this.snapshot.nodes], report: onSnapshot },
    );
  }

  addAuthorFeedNodeIds(nodeIds: readonly string[]): boolean {
    if (!this.#author) return false;
    const before = this.#author.nodeIds.length;
    for (const id of nodeIds) if (!this.#author.nodeIds.includes(id)) this.#author.nodeIds.push(id);
    return this.#author.nodeIds.length > before;
  }

  // ---- likes -----------------------------------------------------------------------------------

  toggleLike(postId: string, key?: string): Promise<boolean> {
    const post = this.#find(postId, key);
    return post ? this.#likes.toggle(post) : Promise.resolve(false);
  }

  isLikePending(postId: string, key?: string): boolean {
    const post = this.#find(postId, key);
    return post ? this.#likes.isPending(postKey(post)) : false;
  }

  /** Publishes the posts `change` replaces; answers whether anything changed. */
  #patchPosts(change: (post: FeedPost) => FeedPost | null, storageError?: string | null): boolean {
    let changed = false;
    const posts = this.snapshot.posts.map((p) => {
      const next = change(p);
      if (next === null) return p;
      changed = true;
      return next;
    });
    if (!changed && storageError === undefined) return false;
    this.publish({ ...this.snapshot, posts: changed ? posts : this.snapshot.posts, ...(storageError === undefined ? {} : { storageError }) });
    return changed;
  }

  // ---- media -----------------------------------------------------------------------------------

  loadMedia(postId: string, attachmentId: string, key?: string): Promise<string | null> {
    const post = this.#find(postId, key);
    const attachment = post?.attachments.find((a) => a.id === attachmentId);
    return post && attachment ? this.#loadMedia(post, attachment, true, false) : Promise.resolve(null);
  }

  loadMediaForPost(post: Pick<PirnPost, 'id' | 'nodeId' | 'space'>, attachment: PirnAttachment & { url?: string }): Promise<string | null> {
    return this.#loadMedia(post, attachment, false, false);
  }

  retryMedia(postId: string, attachmentId: string, key?: string): Promise<string | null> {
    const post = this.#find(postId, key);
    const attachment = post?.attachments.find((a) => a.id === attachmentId);
    if (!post || !attachment) return Promise.resolve(null);
    this.#mediaUrls.delete(`${postKey(post)}:${attachment.id}`);
    if (attachment.objectUrl && attachment.url) this.#objectUrl.revoke(attachment.url);
    return this.#loadMedia(post, attachment, true, true);
  }

  retryMediaForPost(post: Pick<PirnPost, 'id' | 'nodeId' | 'space'>, attachment: PirnAttachment): Promise<string | null> {
    this.#mediaUrls.delete(`${postKey(post)}:${attachment.id}`);
    return this.#loadMedia(post, attachment, false, true);
  }

  markMediaUnavailable(postId: string, attachmentId: string, key?: string): void {
    const post = this.#find(postId, key);
    this.#mediaUrls.delete(`${post ? postKey(post) : key}:${attachmentId}`);
  }

  #loadMedia(post: Pick<PirnPost, 'id' | 'nodeId' | 'space'>, attachment: PirnAttachment & { url?: string }, timeline: boolean, retry: boolean): Promise<string | null> {
    if (!retry && attachment.url) return Promise.resolve(attachment.url);
    const key = `${postKey(post)}:${attachment.id}`;
    const resolved = this.#mediaUrls.get(key);
    if (resolved) return Promise.resolve(resolved.url);
    const running = this.#mediaLoads.get(key);
    if (running) return running;
    const generation = this.#mediaGeneration;
    const postKeyText = postKey(post);
    const load = this.host
      .loadMedia(post.nodeId, post.space, attachment)
      .then(({ streamUrl }) => {
        if (generation !== this.#mediaGeneration) return null;
        if (timeline) {
          const shown = this.snapshot.posts.find((p) => postKey(p) === postKeyText);
          const now = shown?.attachments.find((a) => a.id === attachment.id);
          if (!now || !sameAttachment(now, attachment)) return null;
        }
        this.#mediaUrls.set(key, { url: streamUrl, objectUrl: false });
        return streamUrl;
      })
      .catch(() => null)
      .finally(() => {
        if (this.#mediaLoads.get(key) === load) this.#mediaLoads.delete(key);
      });
    this.#mediaLoads.set(key, load);
    return load;
  }

  setMediaDimensions(postId: string, attachmentId: string, width: number, height: number, key?: string): void {
    const w = Math.round(width);
    const h = Math.round(height);
    if (!validDimension(w) || !validDimension(h)) return;
    const post = this.#find(postId, key);
    const attachment = post?.attachments.find((a) => a.id === attachmentId);
    if (attachment && attachment.width === w && attachment.height === h) return;
    this.#dimensions.set(`${post ? postKey(post) : key}:${attachmentId}`, { width: w, height: h });
  }

  getMediaDimensions(postId: string, attachmentId: string, key?: string): { width: number; height: number } | undefined {
    // By key the entry is found without a walk over the timeline: the list asks for every row.
    if (key) return this.#dimensions.get(`${key}:${attachmentId}`);
    const post = this.#find(postId, key);
    return this.#dimensions.get(`${post ? postKey(post) : key}:${attachmentId}`);
  }

  #forgetMedia(prefix: string): void {
    for (const map of [this.#mediaUrls, this.#mediaLoads, this.#dimensions] as Map<string, unknown>[]) {
      for (const key of [...map.keys()]) if (key === prefix || key.startsWith(prefix)) map.delete(key);
    }
  }

  #forgetPost(post: FeedPost): void {
    const key = postKey(post);
    this.#forgetMedia(`${key}:`);
    this.#likes.forget(key);
    for (const a of post.attachments) if (a.objectUrl && a.url) this.#objectUrl.revoke(a.url);
  }

  // ---- author profiles -------------------------------------------------------------------------

  loadAuthorProfile(username: string): Promise<PirnAuthorProfile | null> {
    return this.#profiles.load(username);
  }

  clearAuthorProfileCache(username?: string): void {
    this.#profiles.clear(username);
  }
}

// The signed-in user's timeline in local storage, so the feed shows its last posts at once. One
// bounded entry per user; never a URL or a load state; anything untrustworthy is thrown away.
import { playableType } from '../host/postRecords';
import type { PirnAttachment, PirnAttachmentKind, PirnNodeState, PirnQuote, PirnSpace } from '../types';

export const FEED_CACHE_PREFIX = 'trelvo.pirn-feed.v1.';
export const MAX_CACHED_POSTS = 300;
export const CACHE_BUDGET = 1_750_000;
/** The writer's bound and the reader's: an entry the cache wrote is one it reads back. */
export const MAX_CACHED_MIME = 240;
const MAX_ID = 200;
const MAX_NAME = 240;
const MAX_BODY = 5000;
const KINDS = new Set(['audio', 'gif', 'image', 'video']);

export interface CachedPost {
  attachments: PirnAttachment[];
  author: string;
  body: string;
  createdAt: number;
  id: string;
  liked: boolean;
  likeCount: number;
  nodeId: string;
  quote?: PirnQuote;
  space: PirnSpace;
}

export interface FeedCacheEntry {
  feedCursor: string | null;
  feedNodeIds: string[];
  feedStates: PirnNodeState[];
  hasMore: boolean;
  pageSize: number;
  posts: CachedPost[];
}

export interface FeedCacheOptions {
  maxPosts?: number;
  storage?: Storage | null;
  keyPrefix?: string;
  now?: () => number;
}

type Loose = Record<string, unknown>;
const isObject = (value: unknown): value is Loose => typeof value === 'object' && value !== null && !Array.isArray(value);
const cut = (value: unknown, max: number) => String(value ?? '').slice(0, max);
const idText = (value: unknown): value is string => typeof value === 'string' && value.length >= 1 && value.length <= MAX_ID;
const validDimension = (value: unknown) => typeof value === 'number' && Number.isFinite(value) && value >= 1 && value <= 100_000;
const atLeastZero = (value: unknown) => Math.max(0, Number.isFinite(value as number) ? (value as number) : 0);
const likeCountOf = (value: unknown) => (Number.isSafeInteger(value) && (value as number) >= 0 ? (value as number) : 0);
const pageSizeOf = (value: unknown) => (typeof value === 'number' && !Number.isNaN(value) ? Math.min(50, Math.max(1, Math.round(value))) : 1);

/** The web view's local storage; none when it is missing or refused. */
export function defaultStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function writeAttachment(a: Loose): PirnAttachment {
  const out: Loose = {};
  if (validDimension(a.height) && validDimension(a.width)) {
    out.height = Math.round(a.height as number);
    out.width = Math.round(a.width as number);
  }
  out.id = cut(a.id, MAX_ID);
  out.kind = a.kind;
  out.mimeType = cut(a.mimeType, MAX_CACHED_MIME);
  out.name = cut(a.name, MAX_NAME);
  out.size = atLeastZero(a.size);
  return out as unknown as PirnAttachment;
}

function writeQuote(q: Loose): PirnQuote {
  return {
    attachments: (Array.isArray(q.attachments) ? q.attachments : []).filter(isObject).map(writeAttachment),
    author: cut(q.author, MAX_ID),
    body: cut(q.body, MAX_BODY),
    createdAt: atLeastZero(q.createdAt),
    id: cut(q.id, MAX_ID),
    nodeId: cut(q.nodeId, MAX_ID),
    space: q.space as PirnSpace,
  };
}

function writePost(p: Loose): CachedPost {
  const out: Loose = {
    attachments: (Array.isArray(p.attachments) ? p.attachments : []).filter(isObject).map(writeAttachment),
    author: cut(p.author, MAX_ID),
    body: cut(p.body, MAX_BODY),
    createdAt: atLeastZero(p.createdAt),
    id: cut(p.id, MAX_ID),
    liked: p.liked === true,
    likeCount: likeCountOf(p.likeCount),
    nodeId: cut(p.nodeId, MAX_ID),
  };
  if (isObject(p.quote)) out.quote = writeQuote(p.quote);
  out.space = p.space;
  return out as unknown as CachedPost;
}

function readAttachment(value: unknown): PirnAttachment | null {
  if (!isObject(value)) return null;
  if (!idText(value.id) || !KINDS.has(value.kind as string)) return null;
  if (typeof value.mimeType !== 'string' || value.mimeType.length < 1 || value.mimeType.length > MAX_CACHED_MIME) return null;
  if (typeof value.name !== 'string' || typeof value.size !== 'number' || !Number.isFinite(value.size) || value.size < 0) return null;
  // A cache written before the feed checked media types may hold a streaming manifest.
  if (!playableType(value.kind as PirnAttachmentKind, value.mimeType)) return null;
  return writeAttachment(value);
}

function readPostLike(value: unknown): Loose | null {
  if (!isObject(value)) return null;
  if (!idText(value.id) || !idText(value.nodeId)) return null;
  if (value.space !== 'private' && value.space !== 'public') return null;
  if (typeof value.createdAt !== 'number' || !Number.isFinite(value.createdAt)) return null;
  if (typeof value.body !== 'string' || typeof value.author !== 'string' || !Array.isArray(value.attachments)) return null;
  const attachments = value.attachments.map(readAttachment).filter((a): a is PirnAttachment => a !== null);
  return { ...value, attachments };
}

function readPost(value: unknown): CachedPost | null {
  const post = readPostLike(value);
  if (!post) return null;
  const quote = post.quote === undefined ? null : readPostLike(post.quote);
  const out = writePost({ ...post, quote: undefined });
  if (quote) return writePost({ ...out, quote }) as CachedPost;
  return out;
}

function readNodeState(value: unknown): PirnNodeState | null {
  if (!isObject(value) || !idText(value.nodeId) || !isObject(value.spaces)) return null;
  const spaces = value.spaces;
  if (!isObject(spaces.private) || !isObject(spaces.public)) return null;
  const space = (s: Loose) => ({
    postCount: typeof s.postCount === 'number' && Number.isFinite(s.postCount) ? Math.max(0, Math.floor(s.postCount)) : 0,
    stateHash: typeof s.stateHash === 'string' ? s.stateHash : null,
  });
  return { nodeId: value.nodeId, spaces: { private: space(spaces.private), public: space(spaces.public) } };
}

function writeNodeState(state: PirnNodeState): PirnNodeState {
  const space = (s: { postCount: number; stateHash: string | null }) => ({
    postCount: Math.max(0, Number(s?.postCount) || 0),
    stateHash: typeof s?.stateHash === 'string' ? s.stateHash : null,
  });
  return { nodeId: state.nodeId, spaces: { private: space(state.spaces?.private), public: space(state.spaces?.public) } };
}

export class PirnFeedCache {
  readonly maxPosts: number;
  readonly keyPrefix: string;
  readonly #storage: Storage | null;
  readonly #now: () => number;
  /** Per key, the entry last written or read, without `savedAt`. */
  readonly #remembered = new Map<string, string>();

  constructor(options: FeedCacheOptions = {}) {
    const max = Math.round(Number(options.maxPosts ?? MAX_CACHED_POSTS));
    this.maxPosts = Number.isFinite(max) ? Math.min(MAX_CACHED_POSTS, Math.max(1, max)) : MAX_CACHED_POSTS;
    this.keyPrefix = options.keyPrefix ?? FEED_CACHE_PREFIX;
    this.#storage = options.storage === undefined ? defaultStorage() : options.storage;
    this.#now = options.now ?? Date.now;
  }

  key(owner: string | null | undefined): string | null {
    const trimmed = typeof owner === 'string' ? owner.trim() : '';
    return trimmed === '' ? null : this.keyPrefix + encodeURIComponent(trimmed);
  }

  /** `savedAt` is kept at 0 for comparison and set only in the stored text. */
  #text(entry: FeedCacheEntry, savedAt: number): string {
    return JSON.stringify({ ...entry, savedAt, version: 1 });
  }

  write(owner: string | null | undefined, state: FeedCacheEntry): void {
    const key = this.key(owner);
    if (key === null || this.#storage === null) return;
    let posts = [...(state.posts ?? [])]
      .filter(isObject)
      .sort((a, b) => (Number(b.createdAt) || 0) - (Number(a.createdAt) || 0))
      .slice(0, this.maxPosts)
      .map((post) => writePost(post as unknown as Loose));
    const base: Omit<FeedCacheEntry, 'posts'> = {
      feedCursor: typeof state.feedCursor === 'string' ? state.feedCursor : null,
      feedNodeIds: (state.feedNodeIds ?? []).filter(idText),
      feedStates: (state.feedStates ?? []).filter((s) => isObject(s)).map(writeNodeState),
      hasMore: state.hasMore === true,
      pageSize: pageSizeOf(state.pageSize),
    };
    let text = this.#text({ ...base, posts }, 0);
    while (text.length * 2 > CACHE_BUDGET && posts.length > 1) {
      posts = posts.slice(0, Math.ceil(posts.length * 0.75));
      text = this.#text({ ...base, posts }, 0);
    }
    if (text.length * 2 > CACHE_BUDGET) {
      posts = [];
      text = this.#text({ ...base, posts }, 0);
    }
    if (this.#remembered.get(key) === text) return;
    try {
      this.#storage.setItem(key, this.#text({ ...base, posts }, this.#now()));
      this.#remembered.set(key, text);
    } catch {
      // Full or refused: the old entry stays, and the next write tries again.
    }
  }

  read(owner: string | null | undefined): FeedCacheEntry | null {
    const key = this.key(owner);
    if (key === null || this.#storage === null) return null;
    let stored: string | null;
    try {
      stored = this.#storage.getItem(key);
    } catch {
      return null;
    }
    if (stored === null) return null;
    let value: unknown;
    try {
      value = JSON.parse(stored);
    } catch {
      value = null;
    }
    if (
      !isObject(value) ||
      value.version !== 1 ||
      !Array.isArray(value.feedNodeIds) ||
      !Array.isArray(value.feedStates) ||
      !Array.isArray(value.posts) ||
      typeof value.savedAt !== 'number' ||
      !Number.isFinite(value.savedAt) ||
      value.savedAt < 0
    ) {
      try {
        this.#storage.removeItem(key);
      } catch {
        // Nothing more can be done about an entry that cannot be removed.
      }
      this.#remembered.delete(key);
      return null;
    }
    const entry: FeedCacheEntry = {
      feedCursor: typeof value.feedCursor === 'string' ? value.feedCursor : null,
      feedNodeIds: value.feedNodeIds.filter(idText),
      feedStates: value.feedStates.map(readNodeState).filter((s): s is PirnNodeState => s !== null),
      hasMore: value.hasMore === true,
      pageSize: pageSizeOf(value.pageSize),
      posts: value.posts.map(readPost).filter((p): p is CachedPost => p !== null),
    };
    this.#remembered.set(key, this.#text(entry, 0));
    return entry;
  }
}

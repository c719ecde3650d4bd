// A post as the feed shows it: the node's post plus the like state and each attachment's load state.
import type { PirnAttachment, PirnPost } from '../types';
import type { CachedPost } from './PirnFeedCache';

export const FEED_FALLBACK = 'The selected Dovn could not be reached.';

export interface FeedAttachment extends PirnAttachment {
  loadState: 'idle' | 'ready';
  url?: string;
  objectUrl?: boolean;
}

export interface FeedPost extends Omit<PirnPost, 'attachments'> {
  attachments: FeedAttachment[];
  liked: boolean;
  likeCount: number;
  likePending: boolean;
}

/** Space, node and post id: one post across the whole feed. */
export function postKey(post: { space: string; nodeId: string; id: string }): string {
  return `${post.space}:${post.nodeId}:${post.id}`;
}

export function sameAttachment(a: PirnAttachment, b: PirnAttachment): boolean {
  return a.id === b.id && a.kind === b.kind && a.mimeType === b.mimeType && a.name === b.name && a.size === b.size && a.width === b.width && a.height === b.height;
}

export function baseAttachment(a: PirnAttachment): PirnAttachment {
  const out: PirnAttachment = { id: a.id, kind: a.kind, mimeType: a.mimeType, name: a.name, size: a.size };
  if (a.width !== undefined) out.width = a.width;
  if (a.height !== undefined) out.height = a.height;
  return out;
}

/** The node's part of a post, for telling whether a post read again changed. */
export function nodeContent(post: PirnPost | FeedPost): string {
  return JSON.stringify([post.id, post.createdAt, post.body, post.author, post.attachments.map(baseAttachment), post.quote ?? null, post.nodeId, post.space]);
}

export const newestFirst = (a: { createdAt: number }, b: { createdAt: number }) => b.createdAt - a.createdAt;

/** A post read from a node or the cache, as the feed shows it before anything loaded. */
export function feedPostOf(post: PirnPost | CachedPost): FeedPost {
  const count = (post as { likeCount?: unknown }).likeCount;
  return {
    ...(post as PirnPost),
    attachments: (post.attachments ?? []).map((a) => ({ ...baseAttachment(a), loadState: 'idle' as const })),
    liked: (post as { liked?: unknown }).liked === true,
    likeCount: Number.isSafeInteger(count) && (count as number) >= 0 ? (count as number) : 0,
    likePending: false,
  };
}

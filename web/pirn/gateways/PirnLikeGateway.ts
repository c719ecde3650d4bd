// Likes live in the account service, keyed by node, space and post: the desktop form through the
// two commands, the browser form through the service's paths.
import { fetchJson, isDesktopShell, jsonRequest, shellInvoke, type InvokeFunction } from '../../shell/gateways';
import { boolean, integer, list, map, object, oneOf, orElse, text, tryDecode } from '../../shell/decode/decode';
import type { PirnLikeGateway, PirnLikeState, PirnLikeTarget, PirnSpace } from '../types';

export const LIKES_FALLBACK = 'Pirn likes are unavailable.';
export const LIKES_TIMEOUT_MS = 8_000;
export const INVALID_IDENTIFIER = 'The node identifier is invalid.';

const HEX = '[0-9a-fA-F]';
const UUID_FORMS = new RegExp(
  `^(?:urn:uuid:)?(?:${HEX}{8}-${HEX}{4}-${HEX}{4}-${HEX}{4}-${HEX}{12}|\\{${HEX}{8}-${HEX}{4}-${HEX}{4}-${HEX}{4}-${HEX}{12}\\}|${HEX}{32})$`,
);

/** The identifier forms the service reads as a UUID. */
export function isUuidText(value: unknown): value is string {
  return typeof value === 'string' && UUID_FORMS.test(value);
}

/** Targets the service can key; any other would make it refuse the whole batch. */
export function likeableTargets(posts: readonly PirnLikeTarget[]): PirnLikeTarget[] {
  return posts.filter((post) => isUuidText(post.nodeId) && isUuidText(post.id));
}

// The service's like record; an unknown space reads as public, an odd flag or count as none.
const likeRecord = map(
  object({
    postId: text({ max: 256, nonBlank: true }),
    nodeId: text({ max: 256, nonBlank: true }),
    space: orElse(oneOf(['private', 'public'] as const), 'public'),
    liked: orElse(boolean, false),
    likeCount: orElse(integer(0, Number.MAX_SAFE_INTEGER), 0),
  }),
  (r): PirnLikeState => ({ id: r.postId, nodeId: r.nodeId, space: r.space as PirnSpace, liked: r.liked === true, likeCount: r.likeCount }),
);

const likeState = (value: unknown): PirnLikeState | null => tryDecode(likeRecord, value) ?? null;

const likeList = object({ likes: orElse(list(likeRecord, { max: 10_000 }), { items: [], dropped: 0 }) });

const wire = (post: PirnLikeTarget) => ({ nodeId: post.nodeId, postId: post.id, space: post.space });

function likesOf(answer: unknown): PirnLikeState[] {
  return tryDecode(likeList, answer)?.likes.items ?? [];
}

export class PirnLikeDesktopGateway implements PirnLikeGateway {
  constructor(private readonly invoke: InvokeFunction = shellInvoke) {}

  async listLikeStates(posts: readonly PirnLikeTarget[]): Promise<PirnLikeState[]> {
    const targets = likeableTargets(posts);
    if (targets.length === 0) return [];
    return likesOf(await this.invoke('pirn_like_states', { posts: targets.map(wire) }));
  }

  async setLike(post: PirnLikeTarget, liked: boolean): Promise<PirnLikeState> {
    const answer = await this.invoke('pirn_set_like', { ...wire(post), liked });
    return likeState(answer) ?? { ...post, liked, likeCount: 0 };
  }
}

export class PirnLikeBrowserGateway implements PirnLikeGateway {
  async listLikeStates(posts: readonly PirnLikeTarget[]): Promise<PirnLikeState[]> {
    const targets = likeableTargets(posts);
    if (targets.length === 0) return [];
    const answer = await fetchJson('/api/pirn/likes/query', jsonRequest('POST', { posts: targets.map(wire) }), LIKES_FALLBACK, LIKES_TIMEOUT_MS);
    return likesOf(answer);
  }

  async setLike(post: PirnLikeTarget, liked: boolean): Promise<PirnLikeState> {
    // The command refuses such an identifier with this sentence; the browser form says the same.
    if (!isUuidText(post.nodeId) || !isUuidText(post.id)) throw new Error(INVALID_IDENTIFIER);
    const answer = await fetchJson('/api/pirn/likes', jsonRequest('PUT', { ...wire(post), liked }), LIKES_FALLBACK, LIKES_TIMEOUT_MS);
    return likeState(answer) ?? { ...post, liked, likeCount: 0 };
  }
}

export function createPirnLikeGateway(desktop: boolean = isDesktopShell()): PirnLikeGateway {
  return desktop ? new PirnLikeDesktopGateway() : new PirnLikeBrowserGateway();
}

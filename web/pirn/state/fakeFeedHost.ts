// A host post store over posts in memory, for the feed store's tests: pages by offset cursors,
// node states set by the test, and every call counted.
import type { PirnAuthorProfile, FeedDovnGateway, FeedNodeSummary, FeedPublicStorage, PirnLikeState, PirnLikeTarget, PirnNodeState, PirnPost, PirnStoredPost } from '../types';
import type { FeedHost } from './PirnFeedState';

export const nodeSummary = (id: string, extra: Partial<FeedNodeSummary> = {}): FeedNodeSummary => ({ id, online: true, lastSeenAt: 1, ...extra });

export function feedPost(nodeId: string, id: string, createdAt: number, extra: Partial<PirnPost> = {}): PirnPost {
  return { id, nodeId, space: 'public', createdAt, body: `post ${id}`, author: 'ann', attachments: [], ...extra };
}

export function nodeState(nodeId: string, count: number, hash: string | null): PirnNodeState {
  return { nodeId, spaces: { private: { postCount: 0, stateHash: 'p' }, public: { postCount: count, stateHash: hash } } };
}

export class FakeFeedHost implements FeedHost {
  readsLikes = true;
  loadsProfiles = true;
  posts: PirnPost[] = [];
  states = new Map<string, PirnNodeState>();
  pageReads: Array<{ cursor: string | null; limit: number }> = [];
  stateReads = 0;
  resets = 0;
  /** Milliseconds a page read takes on the test's clock. */
  pageDelay = 0;
  clock = { now: 0 };
  /** After this many pages of one read, pages come back empty with the same cursor. */
  stallAfterFirstPage = false;
  likeRequests: Array<{ target: PirnLikeTarget; liked: boolean }> = [];
  likeReads: PirnLikeTarget[][] = [];
  likeAnswers: Array<(state: PirnLikeState | Error) => void> = [];
  likeReadAnswers: Array<(states: PirnLikeState[]) => void> = [];
  profileLookups: string[][] = [];
  deletions: Array<{ nodeId: string; postId: string; space: string }> = [];
  publishGate: Promise<void> | null = null;
  pageGate: Promise<void> | null = null;

  sorted(nodeIds: readonly string[]): PirnPost[] {
    return this.posts.filter((p) => nodeIds.includes(p.nodeId)).sort((a, b) => b.createdAt - a.createdAt || (a.id < b.id ? 1 : -1));
  }

  async listFeedPage(nodeIds: readonly string[], cursor: string | null, limit: number) {
    this.pageReads.push({ cursor, limit });
    if (this.pageGate) await this.pageGate;
    this.clock.now += this.pageDelay;
    if (this.stallAfterFirstPage && cursor !== null) return { posts: [], hasMore: true, cursor };
    const all = this.sorted(nodeIds);
    const at = cursor === null ? 0 : Number(cursor);
    const posts = all.slice(at, at + limit).map((p) => ({ ...p }));
    const hasMore = at + limit < all.length;
    return { posts, hasMore, cursor: hasMore ? String(at + limit) : null };
  }

  async listAuthorFeedPage(username: string, nodeIds: readonly string[], cursor: string | null, limit: number) {
    const page = await this.listFeedPage(nodeIds, cursor, limit);
    return { ...page, posts: page.posts.filter((p) => p.author === username) };
  }

  async listFeedStates(nodeIds: readonly string[]) {
    this.stateReads += 1;
    return nodeIds.map((id) => this.states.get(id) ?? nodeState(id, 0, null));
  }

  listLikeStates(posts: readonly PirnLikeTarget[]): Promise<PirnLikeState[]> {
    this.likeReads.push([...posts]);
    return new Promise((resolve) => this.likeReadAnswers.push(resolve));
  }

  setLike(target: PirnLikeTarget, liked: boolean): Promise<PirnLikeState> {
    this.likeRequests.push({ target, liked });
    return new Promise((resolve, reject) => this.likeAnswers.push((state) => (state instanceof Error ? reject(state) : resolve(state))));
  }

  async loadAuthorProfiles(names: readonly string[]): Promise<PirnAuthorProfile[]> {
    this.profileLookups.push([...names]);
    return [];
  }

  async loadMedia(nodeId: string, space: string, attachment: { id: string }) {
    return { streamUrl: `http://127.0.0.1:1/${space}/${nodeId}/${attachment.id}?access_token=t` };
  }

  async publishPost(target: string, body: string, attachments: readonly { size: number; blob: Blob; name: string; kind: string; mimeType: string }[]) {
    if (this.publishGate) await this.publishGate;
    const nodeId = target === 'public' ? 'pool-node' : target;
    return { ...feedPost(nodeId, `new-${body}`, 10_000), body, space: target === 'public' ? 'public' : 'private', attachments: [] } as PirnStoredPost;
  }

  async deletePost(nodeId: string, postId: string, space: string) {
    this.deletions.push({ nodeId, postId, space });
  }

  resetSession() {
    this.resets += 1;
  }
}

export function fakeDovn(nodes: FeedNodeSummary[], nodeIds: string[], publicStorage: FeedPublicStorage | null = null) {
  const boot = { nodes, nodeIds, publicStorage: publicStorage ?? { limitBytes: 1_073_741_824, usedBytes: 0, reservedBytes: 0, nodeCandidates: [] } };
  return {
    boot,
    gateway: {
      pirnBootstrap: async () => ({ ...boot, nodes: [...boot.nodes], nodeIds: [...boot.nodeIds] }),
      publicStorage: async () => boot.publicStorage,
      resetSession: () => undefined,
    } as unknown as FeedDovnGateway,
  };
}

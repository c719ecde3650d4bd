// One merge of many nodes' pages into a timeline, newest first, kept between page requests.
import type { DovnConnection } from '../../shell/dataPlane/connection';
import { mapWithConcurrency, settleWithConcurrency } from '../../shell/dataPlane/concurrency';
import { NODE_WORK_CONCURRENCY, SPACE_PATHS } from '../../shell/dataPlane/nodePool';
import type { PirnPost, PirnSpace } from '../types';

export const NO_FEED_NODE = 'No Pirn Dovn could be reached from this network.';
export const INVALID_PAGE = 'Dovn returned an invalid Pirn post page.';

export interface PostPage {
  posts: PirnPost[];
  nextCursor: string | null;
}

/** What the feed reads through: a connection's JSON read. */
export type PageConnection = Pick<DovnConnection, 'json'>;

/** One page of one space; the query keys go in the order limit, cursor, author. */
export async function readPostPage(
  conn: PageConnection,
  space: PirnSpace,
  limit: number,
  cursor: string | null,
  author: string | null,
): Promise<PostPage> {
  const query = new URLSearchParams();
  query.set('limit', String(limit));
  if (cursor !== null) query.set('cursor', cursor);
  if (author !== null) query.set('author', author);
  const answer = await conn.json<Record<string, unknown>>(`${SPACE_PATHS[space].posts}?${query.toString()}`);
  if (!Array.isArray(answer.posts)) throw new Error(INVALID_PAGE);
  const next = answer.nextCursor;
  return { posts: answer.posts as PirnPost[], nextCursor: typeof next === 'string' ? next : null };
}

interface Source {
  nodeId: string;
  space: PirnSpace;
  connection: PageConnection;
  cursor: string | null;
  buffer: PirnPost[];
  exhausted: boolean;
}

/** Newer first: larger time, then larger id in text order; a tie keeps the earlier source. */
function newer(a: PirnPost, b: PirnPost): boolean {
  if (a.createdAt !== b.createdAt) return a.createdAt > b.createdAt;
  return String(a.id) > String(b.id);
}

const folded = (name: unknown) => (typeof name === 'string' ? name.trim().toLowerCase() : '');

export class PirnFeedSession {
  readonly id: string;
  readonly key: string;
  readonly author: string | null;
  lastUsedAt: number;
  readonly #sources: Source[];

  private constructor(id: string, key: string, author: string | null, sources: Source[], now: number) {
    this.id = id;
    this.key = key;
    this.author = author;
    this.#sources = sources;
    this.lastUsedAt = now;
  }

  /** Every node that connects gives its private, then its public space; none fails the feed. */
  static async open(
    id: string,
    nodeIds: readonly string[],
    author: string | null,
    connect: (nodeId: string) => Promise<PageConnection>,
    now: number,
  ): Promise<PirnFeedSession> {
    const key = [...nodeIds].sort().join(',');
    const settled = await settleWithConcurrency(nodeIds, NODE_WORK_CONCURRENCY, (nodeId) => connect(nodeId));
    const sources: Source[] = [];
    settled.forEach((outcome, index) => {
      if (outcome.status !== 'fulfilled') return;
      for (const space of ['private', 'public'] as const) {
        sources.push({ nodeId: nodeIds[index], space, connection: outcome.value, cursor: null, buffer: [], exhausted: false });
      }
    });
    if (sources.length === 0) throw new Error(NO_FEED_NODE);
    return new PirnFeedSession(id, key, author, sources, now);
  }

  get hasMore(): boolean {
    return this.#sources.some((source) => source.buffer.length > 0 || !source.exhausted);
  }

  async #fill(source: Source, limit: number): Promise<void> {
    const used = source.cursor;
    try {
      const page = await readPostPage(source.connection, source.space, limit, used, this.author);
      const posts = this.author === null ? page.posts : page.posts.filter((post) => folded(post?.author) === this.author);
      source.buffer.push(...posts);
      source.cursor = page.nextCursor;
      source.exhausted = page.nextCursor === null || page.nextCursor === used;
    } catch {
      // A 404 from a node without a public space, a time-out or a bad page: the source ends.
      source.exhausted = true;
    }
  }

  /** Up to `count` posts, newest first across every source. */
  async next(count: number): Promise<PirnPost[]> {
    const page: PirnPost[] = [];
    while (page.length < count) {
      const empty = this.#sources.filter((source) => source.buffer.length === 0 && !source.exhausted);
      if (empty.length > 0) await mapWithConcurrency(empty, NODE_WORK_CONCURRENCY, (source) => this.#fill(source, count));
      let picked: Source | null = null;
      for (const source of this.#sources) {
        if (source.buffer.length === 0) continue;
        if (picked === null || newer(source.buffer[0], picked.buffer[0])) picked = source;
      }
      if (picked === null) {
        if (this.#sources.some((source) => !source.exhausted)) continue;
        break;
      }
      const post = picked.buffer.shift()!;
      page.push({ ...post, nodeId: picked.nodeId, space: picked.space });
    }
    return page;
  }
}

// One merge of many nodes' pages into a timeline, newest first, kept between page requests.
import type { DovnConnection } from '../../shell/dataPlane/connection';
import { mapWithConcurrency, settleWithConcurrency } from '../../shell/dataPlane/concurrency';
import { NODE_WORK_CONCURRENCY, SPACE_PATHS } from '../../shell/dataPlane/nodePool';
import { decodeOr } from '../../shell/decode/decode';
import type { PirnPost, PirnSpace } from '../types';
import { MAX_PAGE_BYTES, postPage, type PostRecord } from './postRecords';

export const NO_FEED_NODE = 'No Pirn Dovn could be reached from this network.';
export const INVALID_PAGE = 'Dovn returned an invalid Pirn post page.';

export interface PostPage {
  posts: PostRecord[];
  nextCursor: string | null;
  /** Posts of the answer left out as unreadable or repeated. */
  dropped: number;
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
  const answer = await conn.json<unknown>(`${SPACE_PATHS[space].posts}?${query.toString()}`, {}, undefined, MAX_PAGE_BYTES);
  const page = decodeOr(postPage, answer, INVALID_PAGE);
  return { posts: page.posts.items, nextCursor: page.nextCursor, dropped: page.posts.dropped };
}

interface Source {
  nodeId: string;
  space: PirnSpace;
  connection: PageConnection;
  cursor: string | null;
  buffer: PostRecord[];
  exhausted: boolean;
  /** Ids handed out or buffered, so a node that repeats a post across pages shows it once. */
  seen: Set<string>;
  /** The read of its next page, while one is on its way. */
  reading: Promise<void> | null;
}

/** Newer first: larger time, then larger id in text order; a tie keeps the earlier source. */
function newer(a: PostRecord, b: PostRecord): boolean {
  if (a.createdAt !== b.createdAt) return a.createdAt > b.createdAt;
  return a.id > b.id;
}

const folded = (name: string) => name.trim().toLowerCase();

export class PirnFeedSession {
  readonly id: string;
  readonly key: string;
  readonly author: string | null;
  lastUsedAt: number;
  readonly #sources: Source[];
  #reads = 0;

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
        sources.push({ nodeId: nodeIds[index], space, connection: outcome.value, cursor: null, buffer: [], exhausted: false, seen: new Set(), reading: null });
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
      for (const post of page.posts) {
        if (this.author !== null && folded(post.author) !== this.author) continue;
        if (source.seen.has(post.id)) continue;
        source.seen.add(post.id);
        source.buffer.push(post);
      }
      source.cursor = page.nextCursor;
      source.exhausted = page.nextCursor === null || page.nextCursor === used;
    } catch {
      // A 404 from a node without a public space, a time-out or a bad page: the source ends.
      source.exhausted = true;
    }
  }

  /** One read at a time per source: a page asked for while its read-ahead is out waits for that read. */
  #read(source: Source, limit: number): Promise<void> {
    if (!source.reading) {
      this.#reads += 1;
      source.reading = this.#fill(source, limit).finally(() => {
        source.reading = null;
        this.#reads -= 1;
      });
    }
    return source.reading;
  }

  /**
   * Each source that holds less than a page starts reading its next one now. Without it a page
   * stops each time one node's buffer runs dry and waits for that node alone, so the nodes are read
   * one after another instead of side by side; a source holds at most two pages this way.
   */
  #readAhead(count: number): void {
    for (const source of this.#sources) {
      if (this.#reads >= NODE_WORK_CONCURRENCY) return;
      if (!source.exhausted && !source.reading && source.buffer.length < count) void this.#read(source, count);
    }
  }

  /** Up to `count` posts, newest first across every source. */
  async next(count: number): Promise<PirnPost[]> {
    const page = await this.#take(count);
    this.#readAhead(count);
    return page;
  }

  async #take(count: number): Promise<PirnPost[]> {
    const page: PirnPost[] = [];
    while (page.length < count) {
      const empty = this.#sources.filter((source) => source.buffer.length === 0 && !source.exhausted);
      if (empty.length > 0) {
        this.#readAhead(count);
        await mapWithConcurrency(empty, NODE_WORK_CONCURRENCY, (source) => this.#read(source, count));
      }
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

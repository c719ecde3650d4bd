// One merge of many nodes' pages into a timeline, newest first, kept between page requests.
import type { DovnConnection } from '../../shell/dataPlane/connection';
import { settleWithConcurrency } from '../../shell/dataPlane/concurrency';
import { DovnHttpError } from '../../shell/dataPlane/errors';
import { PROBE_TIMEOUT_MS } from '../../shell/dataPlane/request';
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
  timeoutMs?: number,
): Promise<PostPage> {
  const query = new URLSearchParams();
  query.set('limit', String(limit));
  if (cursor !== null) query.set('cursor', cursor);
  if (author !== null) query.set('author', author);
  const answer = await conn.json<unknown>(`${SPACE_PATHS[space].posts}?${query.toString()}`, {}, timeoutMs, MAX_PAGE_BYTES);
  const page = decodeOr(postPage, answer, INVALID_PAGE);
  return { posts: page.posts.items, nextCursor: page.nextCursor, dropped: page.posts.dropped };
}

/** A node of the session: its connection, once opened, and whether it has answered at all. */
interface NodeLink {
  nodeId: string;
  /** Settles with the connection, or null when the node could not be connected. */
  ready: Promise<PageConnection | null>;
  /** A read got the node's answer, or its route was probed when it was opened. */
  reached: boolean;
}

interface Source {
  node: NodeLink;
  space: PirnSpace;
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

/** A route taken without its probe says so; any other connection answered one. */
const probed = (conn: PageConnection) => (conn as { proven?: boolean }).proven !== false;

export class PirnFeedSession {
  readonly id: string;
  readonly key: string;
  readonly author: string | null;
  lastUsedAt: number;
  readonly #sources: Source[];
  readonly #nodes: NodeLink[];
  readonly #lost: (nodeId: string, conn: PageConnection) => void;
  #reads = 0;
  #running = 0;
  readonly #queued: Array<() => void> = [];
  #lastCount = 0;

  private constructor(
    id: string,
    key: string,
    author: string | null,
    nodes: NodeLink[],
    now: number,
    lost: (nodeId: string, conn: PageConnection) => void,
  ) {
    this.id = id;
    this.key = key;
    this.author = author;
    this.#nodes = nodes;
    this.#sources = nodes.flatMap((node) =>
      (['private', 'public'] as const).map((space) => ({ node, space, cursor: null, buffer: [], exhausted: false, seen: new Set<string>(), reading: null })),
    );
    this.lastUsedAt = now;
    this.#lost = lost;
  }

  /**
   * Every node gives its private, then its public space. The nodes are connected 6 at a time and
   * each is read as soon as its own connection stands, not once all have; a node that cannot be
   * connected or never answers is left out, and the feed fails only when none answers.
   */
  static async open(
    id: string,
    nodeIds: readonly string[],
    author: string | null,
    connect: (nodeId: string) => Promise<PageConnection>,
    now: number,
    lost: (nodeId: string, conn: PageConnection) => void = () => {},
  ): Promise<PirnFeedSession> {
    const key = [...nodeIds].sort().join(',');
    const settle: Array<(conn: PageConnection | null) => void> = [];
    const nodes: NodeLink[] = nodeIds.map((nodeId, index) => ({
      nodeId,
      reached: false,
      ready: new Promise<PageConnection | null>((resolve) => (settle[index] = resolve)),
    }));
    void settleWithConcurrency(nodeIds, NODE_WORK_CONCURRENCY, async (nodeId, index) => {
      try {
        const conn = await connect(nodeId);
        if (probed(conn)) nodes[index].reached = true;
        settle[index](conn);
      } catch {
        settle[index](null);
      }
    });
    return new PirnFeedSession(id, key, author, nodes, now, lost);
  }

  get hasMore(): boolean {
    return this.#sources.some((source) => source.buffer.length > 0 || !source.exhausted);
  }

  /** At most 6 page reads of the session at once; a read waits here for its turn. */
  async #turn<T>(work: () => Promise<T>): Promise<T> {
    if (this.#running >= NODE_WORK_CONCURRENCY) await new Promise<void>((resolve) => this.#queued.push(resolve));
    this.#running += 1;
    try {
      return await work();
    } finally {
      this.#running -= 1;
      this.#queued.shift()?.();
    }
  }

  async #fill(source: Source, limit: number): Promise<void> {
    const conn = await source.node.ready;
    if (conn === null) {
      source.exhausted = true;
      return;
    }
    const used = source.cursor;
    // A route taken without its probe has the probe's time to answer its first read: a node that
    // does not answer is left out as soon as the probe would have left it out.
    const timeoutMs = source.node.reached || probed(conn) ? undefined : PROBE_TIMEOUT_MS;
    try {
      const page = await this.#turn(() => readPostPage(conn, source.space, limit, used, this.author, timeoutMs));
      source.node.reached = true;
      for (const post of page.posts) {
        if (this.author !== null && folded(post.author) !== this.author) continue;
        if (source.seen.has(post.id)) continue;
        source.seen.add(post.id);
        source.buffer.push(post);
      }
      source.cursor = page.nextCursor;
      source.exhausted = page.nextCursor === null || page.nextCursor === used;
    } catch (error) {
      // A 404 from a node without a public space, a time-out or a bad page: the source ends. An
      // answer of the node, or a page it sent that is no page, still shows that it is there.
      source.exhausted = true;
      if (error instanceof DovnHttpError || (error instanceof Error && error.message === INVALID_PAGE)) source.node.reached = true;
      else if (!source.node.reached && this.#sources.every((s) => s.node !== source.node || s.exhausted)) this.#lost(source.node.nodeId, conn);
    }
  }

  /** One read at a time per source: a page asked for while its read-ahead is out waits for that read. */
  #read(source: Source, limit: number): Promise<void> {
    if (!source.reading) {
      this.#reads += 1;
      source.reading = this.#fill(source, limit).finally(() => {
        source.reading = null;
        this.#reads -= 1;
        // A node that answered goes on with its next page while the others still answer.
        if (this.#lastCount > 0) this.#readAhead(this.#lastCount);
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
    this.#lastCount = count;
    const page = await this.#take(count);
    if (page.length === 0 && !this.#nodes.some((node) => node.reached)) throw new Error(NO_FEED_NODE);
    this.#readAhead(count);
    return page;
  }

  async #take(count: number): Promise<PirnPost[]> {
    const page: PirnPost[] = [];
    while (page.length < count) {
      const empty = this.#sources.filter((source) => source.buffer.length === 0 && !source.exhausted);
      if (empty.length > 0) {
        this.#readAhead(count);
        await Promise.all(empty.map((source) => this.#read(source, count)));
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
      page.push({ ...post, nodeId: picked.node.nodeId, space: picked.space });
    }
    return page;
  }
}

import { describe, expect, it } from 'vitest';
import { DovnHttpError } from '../../shell/dataPlane/errors';
import type { DovnConnection } from '../../shell/dataPlane/connection';
import type { FeedDovnGateway, PirnPost } from '../types';
import { PirnHostClient, emptyNodeState } from './PirnHostClient';
import { NO_FEED_NODE } from './feedSession';
import { PROBE_TIMEOUT_MS } from '../../shell/dataPlane/request';

type Space = 'private' | 'public';
interface FakeSpace {
  posts: Array<Partial<PirnPost>>;
  /** Answers a page its own way instead of slicing `posts`. */
  page?: (cursor: string | null, limit: number) => { posts: unknown; nextCursor?: string | null };
  missing?: boolean;
}
interface FakeNode {
  private?: FakeSpace;
  public?: FakeSpace;
  unreachable?: boolean;
}

// Times count from a moment within the years a node's record may carry.
const T0 = Date.UTC(2026, 0, 1);
const post = (id: string, createdAt: number, author = 'ann'): Partial<PirnPost> => ({ id, createdAt: T0 + createdAt, author, body: id, attachments: [] });

/** Fake nodes behind the connection interface, each read noted as node, space, query. */
function fakeNodes(nodes: Record<string, FakeNode>) {
  const reads: Array<{ node: string; space: Space; query: URLSearchParams }> = [];
  const connect = async (nodeId: string) => {
    const node = nodes[nodeId];
    if (!node || node.unreachable) throw new Error('Keep the host online and use the same network.');
    const conn = {
      isReusable: () => true,
      validate: async () => undefined,
      async json(path: string) {
        const [base, query] = path.split('?');
        const space: Space = base.startsWith('/v1/spaces/public/') ? 'public' : 'private';
        const params = new URLSearchParams(query);
        reads.push({ node: nodeId, space, query: params });
        const s = node[space];
        if (!s || s.missing) throw new DovnHttpError(404, 'Not found.');
        const limit = Number(params.get('limit'));
        const cursor = params.get('cursor');
        if (s.page) return s.page(cursor, limit);
        const at = cursor === null ? 0 : Number(cursor);
        const slice = s.posts.slice(at, at + limit);
        return { posts: slice, nextCursor: at + limit < s.posts.length ? String(at + limit) : null };
      },
    };
    return conn as unknown as DovnConnection;
  };
  return { reads, connect };
}

const dovn = {} as FeedDovnGateway;

function client(nodes: Record<string, FakeNode>, now = () => 0) {
  const fake = fakeNodes(nodes);
  return { host: new PirnHostClient(dovn, { openConnection: fake.connect, now }), reads: fake.reads };
}

const keys = (posts: PirnPost[]) => posts.map((p) => `${p.nodeId}/${p.space}/${p.id}`);

describe('the merged feed', () => {
  it.each([
    {
      name: 'equal times: the larger id in text order first',
      nodes: { a: { private: { posts: [post('p1', 5)] } }, b: { public: { posts: [post('p9', 5)] } } },
      order: ['b/public/p9', 'a/private/p1'],
    },
    {
      name: 'equal time and id: the earlier source first',
      nodes: { a: { public: { posts: [post('same', 5)] } }, b: { private: { posts: [post('same', 5)] } } },
      order: ['a/public/same', 'b/private/same'],
    },
    {
      name: 'newest first across spaces and nodes',
      nodes: { a: { private: { posts: [post('x', 9), post('y', 2)] }, public: { posts: [post('z', 4)] } }, b: { private: { posts: [post('w', 7)] } } },
      order: ['a/private/x', 'b/private/w', 'a/public/z', 'a/private/y'],
    },
  ])('$name', async ({ nodes, order }) => {
    const { host } = client(nodes as Record<string, FakeNode>);
    const page = await host.listFeedPage(['a', 'b'], null, 10);
    expect(keys(page.posts)).toEqual(order);
    expect(page.hasMore).toBe(false);
    expect(page.cursor).toBeNull();
  });

  it('ends a source whose answer repeats its cursor, and keeps reading empty pages with fresh cursors', async () => {
    let emptyPages = 0;
    const { host, reads } = client({
      a: {
        private: { posts: [], page: (cursor) => (cursor === null ? { posts: [post('r1', 3)], nextCursor: 'c1' } : { posts: [post('r2', 2)], nextCursor: cursor }) },
        public: {
          posts: [],
          page: (cursor) => {
            if (emptyPages < 3) return { posts: [], nextCursor: `e${++emptyPages}` };
            return { posts: [post('late', 1)], nextCursor: null };
          },
        },
      },
    });
    const page = await host.listFeedPage(['a'], null, 10);
    expect(keys(page.posts)).toEqual(['a/private/r1', 'a/private/r2', 'a/public/late']);
    expect(reads.filter((r) => r.space === 'private')).toHaveLength(2);
    expect(reads.filter((r) => r.space === 'public')).toHaveLength(4);
    expect(page.hasMore).toBe(false);
  });

  it('shows a node\'s good posts beside its hostile ones, once each, and goes on past a node whose answer is no page', async () => {
    const { host } = client({
      a: {
        private: {
          posts: [],
          page: (cursor) =>
            cursor === null
              ? { posts: [post('g1', 9), { ...post('bad', 8), quote: {} }, { ...post('far', 7), createdAt: 1e16 }, post('g1', 9), 'x', post('g2', 6)], nextCursor: 'c1' }
              : { posts: [post('g2', 6), post('g3', 5)], nextCursor: null },
        },
      },
      b: { private: { posts: [], page: () => ({ posts: { length: 1 } }) }, public: { posts: [post('b1', 8)] } },
    });
    const page = await host.listFeedPage(['a', 'b'], null, 10);
    expect(keys(page.posts)).toEqual(['a/private/g1', 'b/public/b1', 'a/private/g2', 'a/private/g3']);
    expect(page.hasMore).toBe(false);
  });

  it.each([
    [0, 1],
    [80, 50],
    [-3, 1],
    [24, 24],
  ])('a limit of %i reads %i', async (limit, read) => {
    const many = Array.from({ length: 60 }, (_, i) => post(`p${String(i).padStart(2, '0')}`, 1000 - i));
    const { host, reads } = client({ a: { private: { posts: many } } });
    const page = await host.listFeedPage(['a'], null, limit);
    expect(page.posts).toHaveLength(read);
    expect(reads[0].query.get('limit')).toBe(String(read));
    expect([...reads[0].query.keys()]).toEqual(['limit']);
  });

  it('sends the query keys in the order limit, cursor, author', async () => {
    const { host, reads } = client({ a: { private: { posts: [post('1', 3), post('2', 2), post('3', 1)] } } });
    const first = await host.listAuthorFeedPage(' Ann ', ['a'], null, 1);
    await host.listAuthorFeedPage('ann', ['a'], first.cursor, 1);
    const second = reads.filter((r) => r.space === 'private')[1];
    expect([...second.query.keys()]).toEqual(['limit', 'cursor', 'author']);
    expect(second.query.get('author')).toBe('ann');
  });

  it('keeps only the author’s posts when the node ignores the author filter', async () => {
    const { host } = client({ a: { private: { posts: [post('1', 3, ' ANN'), post('2', 2, 'bob'), post('3', 1, 'ann ')] } } });
    const page = await host.listAuthorFeedPage('Ann', ['a'], null, 10);
    expect(page.posts.map((p) => p.id)).toEqual(['1', '3']);
    expect(await host.listAuthorFeedPage('   ', ['a'], null, 10)).toEqual({ posts: [], hasMore: false, cursor: null });
  });

  it('leaves out nodes that cannot be reached or have no public space, and fails only when none connects', async () => {
    const { host } = client({
      a: { private: { posts: [post('a1', 2)] }, public: { posts: [], missing: true } },
      b: { unreachable: true },
      c: { public: { posts: [post('c1', 1)] } },
    });
    expect(keys((await host.listFeedPage(['a', 'b', 'c', 'a'], null, 10)).posts)).toEqual(['a/private/a1', 'c/public/c1']);
    const down = client({ a: { unreachable: true }, b: { unreachable: true }, c: { unreachable: true } });
    await expect(down.host.listFeedPage(['a', 'b', 'c'], null, 10)).rejects.toThrow(NO_FEED_NODE);
  });

  it('reads each node as soon as its own connection stands, without waiting for a slower node', async () => {
    const fake = fakeNodes({ a: { private: { posts: [post('a1', 2)] } }, b: { private: { posts: [post('b1', 3)] } } });
    let letB!: () => void;
    const bGate = new Promise<void>((resolve) => (letB = resolve));
    const connect = async (nodeId: string) => {
      if (nodeId === 'b') await bGate;
      return fake.connect(nodeId);
    };
    const host = new PirnHostClient(dovn, { openConnection: connect, now: () => 0 });
    const paging = host.listFeedPage(['a', 'b'], null, 10);
    for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0));
    expect(fake.reads.map((r) => `${r.node}/${r.space}`)).toEqual(['a/private', 'a/public']);
    letB();
    // The page still waits for b, whose post is the newest.
    expect(keys((await paging).posts)).toEqual(['b/private/b1', 'a/private/a1']);
  });

  it('leaves out a node taken on its one route unprobed that never answers, and asks for it afresh next time', async () => {
    const fake = fakeNodes({ a: { private: { posts: [post('a1', 2)] } } });
    const opened: string[] = [];
    const timeouts: Array<number | undefined> = [];
    const silent = {
      proven: false,
      isReusable: () => true,
      json: async (_path: string, _init: unknown, timeoutMs?: number) => {
        timeouts.push(timeoutMs);
        return Promise.reject(new TypeError('Load failed'));
      },
    };
    const connect = async (nodeId: string) => {
      opened.push(nodeId);
      return nodeId === 'a' ? fake.connect(nodeId) : (silent as unknown as DovnConnection);
    };
    const host = new PirnHostClient(dovn, { openConnection: connect, now: () => 0 });
    expect(keys((await host.listFeedPage(['a', 'b'], null, 10)).posts)).toEqual(['a/private/a1']);
    // It had the status probe's time to answer, not a page read's.
    expect(timeouts).toEqual([PROBE_TIMEOUT_MS, PROBE_TIMEOUT_MS]);
    await host.listFeedPage(['a', 'b'], null, 10);
    expect(opened).toEqual(['a', 'b', 'b']);
    // None of the feed's nodes answering is a feed that cannot be read, as when none connects.
    await expect(host.listFeedPage(['b', 'c'], null, 10)).rejects.toThrow(NO_FEED_NODE);
    expect(host.sessionCount).toBe(0);
    // Its state read too, on both of its tries: the node gets the empty state.
    timeouts.length = 0;
    expect(await host.listFeedStates(['b'])).toEqual([emptyNodeState('b')]);
    expect(timeouts).toEqual([PROBE_TIMEOUT_MS, PROBE_TIMEOUT_MS]);
  });

  it('pages on with the session’s cursor and starts again from the newest when it is gone', async () => {
    const many = Array.from({ length: 5 }, (_, i) => post(`p${i}`, 10 - i));
    const { host } = client({ a: { private: { posts: many } } });
    const first = await host.listFeedPage(['a'], null, 2);
    expect(first.cursor).toBe('feed-1');
    const second = await host.listFeedPage(['a'], first.cursor, 2);
    expect(second.posts.map((p) => p.id)).toEqual(['p2', 'p3']);
    const stale = await host.listFeedPage(['a'], 'feed-99', 2);
    expect(stale.posts.map((p) => p.id)).toEqual(['p0', 'p1']);
  });

  it('reads the nodes side by side from page to page, in the same order, holding at most two pages a node', async () => {
    // Four nodes' posts interleaved in time, each answer a little late, as a node's would be.
    const NODES = ['a', 'b', 'c', 'd'];
    const PER_NODE = 100;
    let inFlight = 0;
    const started: number[] = [];
    let served = 0;
    const connect = async (nodeId: string) =>
      ({
        async json(path: string) {
          if (path.startsWith('/v1/spaces/public/')) throw new DovnHttpError(404, 'Not found.');
          const params = new URLSearchParams(path.split('?')[1]);
          const at = Number(params.get('cursor') ?? 0);
          const limit = Number(params.get('limit'));
          started.push(inFlight);
          inFlight += 1;
          await new Promise((r) => setTimeout(r, 2));
          inFlight -= 1;
          const n = NODES.indexOf(nodeId);
          const posts = Array.from({ length: Math.max(0, Math.min(limit, PER_NODE - at)) }, (_, i) => post(`${nodeId}${at + i}`, 10_000 - (at + i) * NODES.length - n));
          served += posts.length;
          return { posts, nextCursor: at + limit < PER_NODE ? String(at + limit) : null };
        },
      }) as unknown as DovnConnection;
    const host = new PirnHostClient(dovn, { openConnection: connect, now: () => 0 });
    const seen: string[] = [];
    let cursor: string | null = null;
    let mostHeld = 0;
    for (;;) {
      const page = await host.listFeedPage(NODES, cursor, 10);
      seen.push(...page.posts.map((p) => p.id));
      mostHeld = Math.max(mostHeld, served - seen.length);
      if (!page.hasMore) break;
      cursor = page.cursor;
    }
    const expected = Array.from({ length: PER_NODE * NODES.length }, (_, i) => `${NODES[i % NODES.length]}${Math.floor(i / NODES.length)}`);
    expect(seen).toEqual(expected);
    // Past the first round every node's next page was asked for beside the others'.
    expect(Math.max(...started.slice(NODES.length * 2))).toBe(NODES.length - 1);
    expect(mostHeld).toBeLessThanOrEqual(2 * 10 * NODES.length);
  });

  it('keeps 24 sessions: the 25th pushes out the least recently used', async () => {
    let now = 0;
    const nodes: Record<string, FakeNode> = {};
    for (let i = 0; i < 25; i += 1) nodes[`n${i}`] = { private: { posts: [post('x', 2), post('y', 1)] } };
    const { host } = client(nodes, () => now);
    const cursors: string[] = [];
    for (let i = 0; i < 25; i += 1) {
      now += 1;
      cursors.push((await host.listFeedPage([`n${i}`], null, 1)).cursor!);
    }
    expect(host.sessionCount).toBe(24);
    expect((await host.listFeedPage(['n0'], cursors[0], 1)).posts[0].id).toBe('x');
    expect((await host.listFeedPage(['n24'], cursors[24], 1)).posts[0].id).toBe('y');
  });

  it('removes a session idle for more than 10 minutes at the next session start', async () => {
    let now = 0;
    const nodes = { a: { private: { posts: [post('x', 2), post('y', 1)] } }, b: { private: { posts: [post('x', 2), post('y', 1)] } } };
    const { host } = client(nodes, () => now);
    const old = await host.listFeedPage(['a'], null, 1);
    now += 600_001;
    await host.listFeedPage(['b'], null, 1);
    expect(host.sessionCount).toBe(1);
    expect((await host.listFeedPage(['a'], old.cursor, 1)).posts[0].id).toBe('x');
  });
});

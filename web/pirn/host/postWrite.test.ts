import { describe, expect, it } from 'vitest';
import type { DovnConnection } from '../../shell/dataPlane/connection';
import { DovnHttpError, DovnTimeoutError } from '../../shell/dataPlane/errors';
import type { FeedDovnGateway, PirnLocalAttachment } from '../types';
import { PirnHostClient, UNKNOWN_MEDIA } from './PirnHostClient';
import { UnsettledPostError } from './postWrite';

const NOW = Date.UTC(2026, 5, 1);
type Outcome = 'stored' | 'refused' | 'lost-stored' | 'lost-not-stored' | 'late-stored' | 'odd-stored' | 'lost-unreadable' | 'server-error-not-stored';

/** One node in memory: uploads, posts, and a POST answered the way the row says. */
function node(outcome: Outcome) {
  const files = new Set<string>();
  const posts: Array<Record<string, unknown>> = [];
  const deleted: string[] = [];
  let uploads = 0;
  let reads = 0;
  const conn = {
    usesRelay: () => false,
    async fetch(path: string, init: RequestInit = {}) {
      if (init.method === 'POST') {
        const id = `up-${++uploads}`;
        files.add(id);
        return new Response(null, { status: 201, headers: { location: `${path}/${id}` } });
      }
      if (init.method === 'DELETE') {
        const id = path.split('/').pop()!;
        deleted.push(id);
        files.delete(id);
        return new Response('{}', { status: 200 });
      }
      throw new Error(`unexpected ${init.method} ${path}`);
    },
    async json(path: string, init: RequestInit = {}) {
      if (init.method === 'POST') {
        const sent = JSON.parse(String(init.body));
        const post = { ...sent, id: `post-${posts.length + 1}`, author: 'ann', createdAt: NOW };
        if (outcome === 'refused') throw new DovnHttpError(400, '`body` must be text.');
        if (outcome === 'server-error-not-stored') throw new DovnHttpError(500, 'Dovn request failed (500).');
        if (outcome === 'lost-not-stored') throw new TypeError('Failed to fetch');
        posts.unshift(post);
        if (outcome === 'lost-stored' || outcome === 'lost-unreadable') throw new TypeError('Failed to fetch');
        if (outcome === 'late-stored') throw new DovnTimeoutError('Dovn did not answer in time.');
        if (outcome === 'odd-stored') return { ok: true };
        return { post };
      }
      reads++;
      if (outcome === 'lost-unreadable') throw new TypeError('Failed to fetch');
      return { posts, nextCursor: null };
    },
  } as unknown as DovnConnection;
  return { conn, files, posts, deleted, reads: () => reads };
}

const media = (name: string): PirnLocalAttachment => ({ blob: new Blob([]), kind: 'image', mimeType: 'image/png', name, size: 0, width: 10, height: 10 });

describe('storing a post whose answer goes astray', () => {
  it.each([
    // outcome, settles as stored, posts on the node, files kept, read back
    ['stored', true, 1, 2, false],
    ['refused', false, 0, 0, false],
    ['lost-stored', true, 1, 2, true],
    ['late-stored', true, 1, 2, true],
    ['odd-stored', true, 1, 2, true],
    ['lost-not-stored', false, 0, 0, true],
    ['server-error-not-stored', false, 0, 0, true],
    ['lost-unreadable', false, 1, 2, true],
  ] as const)('%s: stored %s, %i post(s) and %i file(s) afterwards', async (outcome, ok, postCount, fileCount, readBack) => {
    const n = node(outcome);
    const host = new PirnHostClient({} as FeedDovnGateway, { now: () => NOW });
    const attempt = host.storePostOnNode(n.conn, 'a', 'private', 'hello', [media('1.png'), media('2.png')], undefined, null, undefined);
    if (ok) {
      const post = await attempt;
      expect(post).toMatchObject({ id: 'post-1', nodeId: 'a', space: 'private', body: 'hello' });
      expect(post.attachments.map((a) => a.id)).toEqual(['up-1', 'up-2']);
    } else {
      const error = await attempt.catch((e: unknown) => e);
      expect(error).toBeInstanceOf(Error);
      expect(error instanceof UnsettledPostError).toBe(outcome === 'lost-unreadable');
    }
    expect(n.posts).toHaveLength(postCount);
    expect(n.files.size).toBe(fileCount);
    expect(n.reads() > 0).toBe(readBack);
  });

  it('does not take an older post of the same text for a lost write without media', async () => {
    const n = node('lost-not-stored');
    n.posts.push({ id: 'old', body: 'hello', author: 'ann', attachments: [], createdAt: NOW - 3_600_000 });
    const host = new PirnHostClient({} as FeedDovnGateway, { now: () => NOW });
    await expect(host.storePostOnNode(n.conn, 'a', 'private', 'hello', [], undefined, null, undefined)).rejects.toThrow('Failed to fetch');
  });

  it('still refuses an answer naming media that was not uploaded, and deletes the uploads', async () => {
    const n = node('stored');
    const conn = n.conn as unknown as { json: (p: string, i?: RequestInit) => Promise<unknown> };
    const plain = conn.json.bind(conn);
    conn.json = async (p, i) => {
      const answer = (await plain(p, i)) as { post: { attachments: unknown[] } };
      answer.post.attachments.push({ id: 'never-uploaded', kind: 'image' });
      return answer;
    };
    const host = new PirnHostClient({} as FeedDovnGateway, { now: () => NOW });
    await expect(host.storePostOnNode(n.conn, 'a', 'private', 'x', [media('1.png')], undefined, null, undefined)).rejects.toThrow(UNKNOWN_MEDIA);
    expect(n.files.size).toBe(0);
  });
});

describe('deleting a post', () => {
  it.each([
    ['gone already', new DovnHttpError(404, 'The post was not found.'), true],
    ['refused', new DovnHttpError(403, 'Only the post’s author may delete it.'), false],
  ])('%s: resolves %s', async (_name, failure, ok) => {
    const conn = { isReusable: () => true, validate: async () => undefined, fetch: async () => Promise.reject(failure) } as unknown as DovnConnection;
    const released: string[] = [];
    const dovn = { releasePublicPost: async (_n: string, id: string) => void released.push(id) } as unknown as FeedDovnGateway;
    const host = new PirnHostClient(dovn, { openConnection: async () => conn });
    const deleting = host.deletePost('a', 'p1', 'public');
    if (ok) {
      await deleting;
      expect(released).toEqual(['p1']);
    } else await expect(deleting).rejects.toThrow('Only the post’s author may delete it.');
  });
});

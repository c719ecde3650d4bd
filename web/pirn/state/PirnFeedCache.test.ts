import { describe, expect, it } from 'vitest';
import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import { FEED_CACHE_PREFIX, PirnFeedCache, type CachedPost, type FeedCacheEntry } from './PirnFeedCache';

const post = (i: number, extra: Partial<CachedPost> = {}): CachedPost => ({
  attachments: [],
  author: 'ann',
  body: `post ${i}`,
  createdAt: 1_000 + i,
  id: `id-${i}`,
  liked: false,
  likeCount: 0,
  nodeId: 'node-a',
  space: 'public',
  ...extra,
});

const entry = (posts: CachedPost[], extra: Partial<FeedCacheEntry> = {}): FeedCacheEntry => ({
  feedCursor: 'feed-3',
  feedNodeIds: ['node-a'],
  feedStates: [{ nodeId: 'node-a', spaces: { private: { postCount: 1, stateHash: 'h1' }, public: { postCount: 2, stateHash: null } } }],
  hasMore: true,
  pageSize: 24,
  posts,
  ...extra,
});

function cache(now = () => 5) {
  const storage = new MemoryStorage();
  return { storage, cache: new PirnFeedCache({ storage, now }) };
}

describe('the feed cache', () => {
  it('stores the newest 300 of 400 posts, newest first, in its key order', () => {
    const { storage, cache: c } = cache();
    c.write('user', entry(Array.from({ length: 400 }, (_, i) => post(i))));
    const stored = JSON.parse(storage.getItem('trelvo.pirn-feed.v1.user')!);
    expect(Object.keys(stored)).toEqual(['feedCursor', 'feedNodeIds', 'feedStates', 'hasMore', 'pageSize', 'posts', 'savedAt', 'version']);
    expect(Object.keys(stored.posts[0])).toEqual(['attachments', 'author', 'body', 'createdAt', 'id', 'liked', 'likeCount', 'nodeId', 'space']);
    expect(stored.posts).toHaveLength(300);
    expect(stored.posts[0].id).toBe('id-399');
    expect(stored.posts[299].id).toBe('id-100');
  });

  it.each([
    [200, 150],
    [270, 153],
  ])('shrinks %i posts of about 5,300 characters each to %i (75 %, then 56.25 %, rounded up)', (count, kept) => {
    const { storage, cache: c } = cache();
    const big = Array.from({ length: count }, (_, i) => post(i, { body: 'x'.repeat(5000), author: 'a'.repeat(200) }));
    c.write('user', entry(big));
    const stored = storage.getItem('trelvo.pirn-feed.v1.user')!;
    expect(JSON.parse(stored).posts).toHaveLength(kept);
    expect(stored.length * 2).toBeLessThanOrEqual(1_750_000);
  });

  it('stores no posts when a single post is still too large', () => {
    const { storage, cache: c } = cache();
    const attachments = Array.from({ length: 4000 }, (_, i) => ({ id: `f${i}`, kind: 'image' as const, mimeType: 'image/png', name: 'n'.repeat(200), size: 1 }));
    c.write('user', entry([post(1, { attachments })]));
    const stored = JSON.parse(storage.getItem('trelvo.pirn-feed.v1.user')!);
    expect(stored.posts).toEqual([]);
    expect(stored.feedNodeIds).toEqual(['node-a']);
  });

  it('writes the same timeline once: the second write keeps the first savedAt', () => {
    let now = 100;
    const { storage, cache: c } = cache(() => now);
    c.write('user', entry([post(1)]));
    now = 200;
    c.write('user', entry([post(1)]));
    expect(JSON.parse(storage.getItem('trelvo.pirn-feed.v1.user')!).savedAt).toBe(100);
    c.write('user', entry([post(2)]));
    expect(JSON.parse(storage.getItem('trelvo.pirn-feed.v1.user')!).savedAt).toBe(200);
  });

  it.each([
    ['version 2', { version: 2 }],
    ['no savedAt', { savedAt: undefined }],
    ['a list', null],
  ])('removes an entry with %s', (_name, change) => {
    const { storage, cache: c } = cache();
    const good = { ...entry([post(1)]), savedAt: 1, version: 1 };
    storage.setItem('trelvo.pirn-feed.v1.user', JSON.stringify(change === null ? [good] : { ...good, ...change }));
    expect(c.read('user')).toBeNull();
    expect(storage.getItem('trelvo.pirn-feed.v1.user')).toBeNull();
  });

  it('drops a post in another space and keeps the others', () => {
    const { storage, cache: c } = cache();
    const stored = { ...entry([post(1), { ...post(2), space: 'shared' as never }, post(3)]), savedAt: 1, version: 1 };
    storage.setItem('trelvo.pirn-feed.v1.user', JSON.stringify(stored));
    expect(c.read('user')!.posts.map((p) => p.id)).toEqual(['id-1', 'id-3']);
  });

  it('keys an owner with a slash by its percent-encoded form, and has no key without one', () => {
    const { storage, cache: c } = cache();
    c.write(' a/b ', entry([post(1)]));
    expect(storage.getItem('trelvo.pirn-feed.v1.a%2Fb')).not.toBeNull();
    expect(c.key('  ')).toBeNull();
    c.write('', entry([post(1)]));
    expect(storage.length).toBe(1);
  });

  it('reads back an attachment whose MIME type it kept at 220 characters, with no URL or load state', () => {
    const { cache: c } = cache();
    const mimeType = `image/${'x'.repeat(214)}`;
    const attachment = { id: 'f1', kind: 'image' as const, mimeType, name: 'a.png', size: 3, width: 10.4, height: 20, url: 'blob:x', loadState: 'ready' };
    c.write('user', entry([post(1, { attachments: [attachment] })]));
    const read = c.read('user')!;
    expect(read.posts[0].attachments).toEqual([{ height: 20, width: 10, id: 'f1', kind: 'image', mimeType, name: 'a.png', size: 3 }]);
  });

  it.each([
    ['video', 'application/vnd.apple.mpegurl'],
    ['video', 'application/dash+xml'],
    ['audio', 'audio/x-mpegurl'],
    ['image', 'text/html'],
  ] as const)('reads a cached %s typed %s as no media of the post, which stays', (kind, mimeType) => {
    const { storage, cache: c } = cache();
    const good = { id: 'f1', kind: 'image' as const, mimeType: 'image/png', name: 'a.png', size: 3 };
    const bad = { id: 'f2', kind, mimeType, name: 'stream', size: 3 };
    // A cache written before the feed checked media types.
    c.write('user', entry([post(1, { attachments: [good] })]));
    const key = `${FEED_CACHE_PREFIX}user`;
    const stored = JSON.parse(storage.getItem(key)!);
    stored.posts[0].attachments.push(bad);
    storage.setItem(key, JSON.stringify(stored));
    const read = c.read('user')!;
    expect(read.posts.map((p) => p.id)).toEqual(['id-1']);
    expect(read.posts[0].attachments.map((a) => a.id)).toEqual(['f1']);
  });

  it('survives storage that refuses writes, and keeps nothing remembered', () => {
    const { storage, cache: c } = cache();
    storage.failWrites = true;
    c.write('user', entry([post(1)]));
    storage.failWrites = false;
    c.write('user', entry([post(1)]));
    expect(c.read('user')!.posts).toHaveLength(1);
  });
});

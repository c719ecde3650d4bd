import { describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import { PirnLikeDesktopGateway } from '../gateways/PirnLikeGateway';
import type { PirnAuthorProfile } from '../types';
import { FeedLikes } from './feedLikes';
import { PirnFeedCache } from './PirnFeedCache';
import { PirnFeedState, postKey } from './PirnFeedState';
import { FakeFeedHost, fakeDovn, feedPost, nodeState, nodeSummary } from './fakeFeedHost';

const settle = async () => {
  for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0));
};

async function entered(count = 3) {
  const host = new FakeFeedHost();
  host.states.set('a', nodeState('a', 1, 'h'));
  for (let i = 0; i < count; i += 1) host.posts.push(feedPost('a', `p${String(i).padStart(3, '0')}`, 10_000 - i, { author: `author${i}` }));
  const storage = new MemoryStorage();
  const state = new PirnFeedState({ host, dovn: fakeDovn([nodeSummary('a')], ['a']).gateway, storage, cache: new PirnFeedCache({ storage }), now: () => host.clock.now });
  state.configureCacheOwner('user-1');
  state.enter();
  await settle();
  // The refresh's own like read: answer it with nothing so the toggles start from a clean slate.
  host.likeReadAnswers.shift()?.([]);
  await settle();
  host.likeReads.length = 0;
  return { host, state, first: () => state.snapshot.posts[0] };
}

const answer = (host: FakeFeedHost, liked: boolean, likeCount: number) => {
  const reply = host.likeAnswers.shift()!;
  const { target } = host.likeRequests[host.likeRequests.length - 1 - host.likeAnswers.length];
  reply({ ...target, liked, likeCount });
};

describe('toggling likes', () => {
  it('like, unlike, like during the first request sends one request and ends liked', async () => {
    const { host, state, first } = await entered();
    const key = postKey(first());
    const done = state.toggleLike(first().id, key);
    void state.toggleLike(first().id, key);
    void state.toggleLike(first().id, key);
    expect(first().liked).toBe(true);
    expect(first().likePending).toBe(true);
    expect(state.isLikePending(first().id, key)).toBe(true);
    answer(host, true, 1);
    expect(await done).toBe(true);
    expect(host.likeRequests.map((r) => r.liked)).toEqual([true]);
    expect(first()).toMatchObject({ liked: true, likeCount: 1, likePending: false });
  });

  it('like, unlike sends a second request after the first answer and ends unliked', async () => {
    const { host, state, first } = await entered();
    const key = postKey(first());
    const done = state.toggleLike(first().id, key);
    void state.toggleLike(first().id, key);
    answer(host, true, 1);
    await settle();
    expect(host.likeRequests.map((r) => r.liked)).toEqual([true, false]);
    answer(host, false, 0);
    expect(await done).toBe(true);
    expect(first()).toMatchObject({ liked: false, likeCount: 0, likePending: false });
  });

  it('rolls back to the last confirmed state with the message when the change fails', async () => {
    const { host, state, first } = await entered();
    const done = state.toggleLike(first().id, postKey(first()));
    host.likeAnswers.shift()!(new Error('Pirn likes are unavailable.'));
    // The read back finds no like on the service.
    await settle();
    host.likeReadAnswers.shift()!([]);
    expect(await done).toBe(false);
    expect(first()).toMatchObject({ liked: false, likeCount: 0, likePending: false });
    expect(state.snapshot.storageError).toBe('Pirn likes are unavailable.');
  });

  it.each<[string, boolean | null, boolean, object]>([
    ['the service kept the like', true, true, { liked: true, likeCount: 1, likePending: false }],
    ['the service did not keep it', false, false, { liked: false, likeCount: 0, likePending: false }],
    ['the read back fails too', null, false, { liked: false, likeCount: 0, likePending: false }],
  ])('a like whose answer is lost is settled by reading the service back: %s', async (_, kept, ok, shown) => {
    const { host, state, first } = await entered();
    const key = postKey(first());
    const done = state.toggleLike(first().id, key);
    host.likeAnswers.shift()!(new Error('Pirn likes are unavailable.'));
    await settle();
    expect(host.likeReads).toHaveLength(1);
    expect(host.likeReads[0].map((t) => t.id)).toEqual([first().id]);
    const target = host.likeReads[0][0];
    host.likeReadAnswers.shift()!(kept === null ? [] : [{ ...target, liked: kept, likeCount: kept ? 1 : 0 }]);
    expect(await done).toBe(ok);
    expect(first()).toMatchObject(shown);
    expect(state.snapshot.storageError).toBe(ok ? null : 'Pirn likes are unavailable.');
    // One request only: the read back, not a second write, settled it.
    expect(host.likeRequests).toHaveLength(1);
  });

  it('a like read answering during a pending toggle does not overwrite it', async () => {
    const { host, state, first } = await entered();
    void state.toggleLike(first().id, postKey(first()));
    host.states.set('a', nodeState('a', 2, 'h2'));
    await state.refreshFeed();
    await settle();
    const batch = host.likeReads.at(-1)!;
    host.likeReadAnswers.shift()!(batch.map((t) => ({ ...t, liked: false, likeCount: 7 })));
    await settle();
    expect(first()).toMatchObject({ liked: true, likePending: true });
    expect(state.snapshot.posts[1].likeCount).toBe(7);
  });

  it('skips a like confirmed 10 s ago in an automatic refresh, not in a manual one', async () => {
    const { host, state, first } = await entered();
    const done = state.toggleLike(first().id, postKey(first()));
    // The other posts were read at 0 s; the like is confirmed at 25 s and the refresh comes at 35 s.
    host.clock.now = 25_000;
    answer(host, true, 1);
    await done;
    host.clock.now = 35_000;
    host.states.set('a', nodeState('a', 2, 'h2'));
    await state.refreshNodes();
    await settle();
    expect(host.likeReads.at(-1)!.map((t) => t.id)).not.toContain(first().id);
    host.likeReadAnswers.shift()!([]);
    await settle();
    await state.refreshFeed();
    await settle();
    expect(host.likeReads.at(-1)!.map((t) => t.id)).toContain(first().id);
  });

  it('reads 120 queued targets as 100 at once and the other 20 after 180 ms', async () => {
    vi.useFakeTimers();
    try {
      const reads: number[] = [];
      const answers: Array<() => void> = [];
      const posts = Array.from({ length: 120 }, (_, i) => ({ ...feedPost('a', `q${i}`, i), attachments: [], liked: false, likeCount: 0, likePending: false }));
      const likes = new FeedLikes({
        lifecycle: 0,
        readsLikes: () => true,
        listLikeStates: (targets) => {
          reads.push(targets.length);
          return new Promise((resolve) => answers.push(() => resolve([])));
        },
        setLike: async () => null,
        shown: () => null,
        patch: () => false,
        writeCache: () => undefined,
      });
      likes.hydrate(posts);
      await vi.advanceTimersByTimeAsync(0);
      expect(reads).toEqual([100]);
      answers.shift()!();
      await vi.advanceTimersByTimeAsync(179);
      expect(reads).toEqual([100]);
      await vi.advanceTimersByTimeAsync(1);
      expect(reads).toEqual([100, 20]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('the likes gateway', () => {
  const UUID = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

  it('leaves a target that is not a UUID out of the batch and keeps the others’ states', async () => {
    const sent: unknown[] = [];
    const gateway = new PirnLikeDesktopGateway((async (command: string, args: { posts: Array<{ nodeId: string; postId: string; space: string }> }) => {
      sent.push(args.posts.length);
      return { likes: args.posts.map((p) => ({ ...p, liked: true, likeCount: 2 })) };
    }) as never);
    const targets = Array.from({ length: 100 }, (_, i) => ({ id: i === 50 ? 'not-a-uuid' : UUID(i), nodeId: UUID(999), space: 'public' as const }));
    const states = await gateway.listLikeStates(targets);
    expect(sent).toEqual([99]);
    expect(states).toHaveLength(99);
    expect(states[0]).toEqual({ id: UUID(0), nodeId: UUID(999), space: 'public', liked: true, likeCount: 2 });
  });
});

describe('author profiles', () => {
  const profile = (username: string, avatarUrl: string | null = null): PirnAuthorProfile => ({
    username,
    nickname: username,
    description: '',
    headline: '',
    location: '',
    pronouns: '',
    status: '',
    website: '',
    accentColor: null,
    avatarUrl,
    bannerUrl: null,
    avatarHash: avatarUrl ? 'node:avatar' : null,
    bannerHash: null,
  });

  it('looks authors up once the frame of the chips that asked is drawn', async () => {
    const { host, state } = await entered(0);
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
    try {
      const loads = ['ann', 'ben'].map((name) => state.loadAuthorProfile(name));
      await settle();
      expect(host.profileLookups).toEqual([]);
      for (const frame of frames.splice(0)) frame(0);
      await Promise.all(loads);
      expect(host.profileLookups).toEqual([['ann', 'ben']]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('looks 60 authors up as 50 and 10, never sends a one-letter name, and caches for 2 minutes', async () => {
    const { host, state } = await entered(0);
    const names = Array.from({ length: 60 }, (_, i) => `author${i}`);
    const loads = [...names, 'x'].map((n) => state.loadAuthorProfile(n));
    expect(await loads[60]).toBeNull();
    await Promise.all(loads);
    expect(host.profileLookups.map((b) => b.length)).toEqual([50, 10]);
    expect(host.profileLookups.flat()).not.toContain('x');
    host.clock.now += 60_000;
    await state.loadAuthorProfile('author1');
    expect(host.profileLookups).toHaveLength(2);
    host.clock.now += 120_000;
    await state.loadAuthorProfile('author1');
    expect(host.profileLookups).toHaveLength(3);
  });

  it('keeps an avatar URL on the same origin and takes the new one when the node moved', async () => {
    const { host, state } = await entered(0);
    let url = 'http://127.0.0.1:9001/v1/spaces/public/content/avatar?access_token=a&v=1';
    host.loadAuthorProfiles = async (names) => names.map((n) => profile(n, url));
    expect((await state.loadAuthorProfile('ann'))!.avatarUrl).toBe(url);
    const first = url;
    state.clearAuthorProfileCache('ann');
    url = 'http://127.0.0.1:9001/v1/spaces/public/content/avatar?access_token=b&v=1';
    expect((await state.loadAuthorProfile('ann'))!.avatarUrl).toBe(first);
    state.clearAuthorProfileCache('ann');
    url = 'http://127.0.0.2:9002/v1/spaces/public/content/avatar?access_token=c&v=1';
    expect((await state.loadAuthorProfile('ann'))!.avatarUrl).toBe(url);
  });
});

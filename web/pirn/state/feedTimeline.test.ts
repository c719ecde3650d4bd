import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import { PirnFeedCache } from './PirnFeedCache';
import { FakeFeedHost, feedPost, nodeState } from './fakeFeedHost';
import { statesDiffer } from './feedTimeline';
import { entered, settle, setup } from './feedTestSetup';

describe('refreshing the feed', () => {
  it('shows the first merged page and reads no page again while every node state is unchanged', async () => {
    const { host, state } = await entered();
    expect(state.snapshot.posts).toHaveLength(10);
    expect(host.pageReads).toHaveLength(1);
    await state.refreshNodes();
    expect(host.pageReads).toHaveLength(1);
  });

  it.each([
    ['a changed count', (h: FakeFeedHost) => h.states.set('a', nodeState('a', 2, 'h-a'))],
    ['a null hash', (h: FakeFeedHost) => h.states.set('a', nodeState('a', 1, null))],
  ])('reads again after %s', async (_name, change) => {
    const { host, state } = await entered();
    change(host);
    await state.refreshNodes();
    expect(host.pageReads).toHaveLength(2);
    expect(host.resets).toBeGreaterThan(0);
  });

  it('reads every node on a manual refresh, but a manual refresh joining an automatic one does not', async () => {
    const { host, state } = await entered();
    const automatic = state.refreshNodes();
    const manual = state.refreshFeed();
    expect(manual).toBe(automatic);
    await manual;
    expect(host.pageReads).toHaveLength(1);
    await state.refreshFeed();
    expect(host.pageReads).toHaveLength(2);
  });

  it('drops a vanished post of a changed node when the re-read covers it, and nothing when it does not', async () => {
    const covered = await entered();
    covered.host.posts = covered.host.posts.filter((p) => p.id !== 'p009');
    covered.host.states.set('b', nodeState('b', 2, 'h-b2'));
    await covered.state.refreshNodes();
    expect(covered.state.snapshot.posts.map((p) => p.id)).not.toContain('p009');

    const partial = await entered({ posts: 30 });
    await partial.state.loadMore();
    expect(partial.state.snapshot.posts).toHaveLength(30);
    partial.host.posts = partial.host.posts.filter((p) => p.id !== 'p029');
    partial.host.states.set('b', nodeState('b', 2, 'h-b2'));
    partial.host.stallAfterFirstPage = true;
    await partial.state.refreshNodes();
    expect(partial.state.snapshot.posts.map((p) => p.id)).toContain('p029');
  });

  it('keeps the shown and cached timeline and says why when the service lists no reachable feed node', async () => {
    const storage = new MemoryStorage();
    const { host, dovn, state } = await entered({ storage });
    const shown = state.snapshot.posts.map((p) => p.id);
    dovn.boot.nodeIds = [];
    await state.refreshFeed();
    await settle();
    expect(state.snapshot.posts.map((p) => p.id)).toEqual(shown);
    expect(state.snapshot.storageError).toBe('The selected Dovn could not be reached.');
    expect(host.pageReads).toHaveLength(1);
    const again = setup({ storage });
    again.host.pageGate = new Promise(() => {});
    again.state.enter();
    await settle();
    expect(again.state.snapshot.posts.map((p) => p.id)).toEqual(shown);
  });

  it.each([
    ['leaves the list on an automatic refresh', false, true, false],
    ['cannot be read although listed', false, false, false],
    ['leaves the list on the user\'s refresh', true, true, true],
  ])('keeps the shown and cached posts of a node that %s (dropped: %s)', async (_name, manual, leaves, dropped) => {
    const storage = new MemoryStorage();
    const { host, dovn, state } = await entered({ storage });
    const ofB = state.snapshot.posts.filter((p) => p.nodeId === 'b').map((p) => p.id);
    expect(ofB.length).toBeGreaterThan(0);
    // Node a has a new post, so the refresh reads pages; b sleeps.
    host.posts.push(feedPost('a', 'p-new', 2_000));
    host.states.set('a', nodeState('a', 2, 'h-a2'));
    host.posts = host.posts.filter((p) => p.nodeId !== 'b');
    if (leaves) dovn.boot.nodeIds = ['a'];
    else host.states.set('b', { nodeId: 'b', spaces: { private: { postCount: 0, stateHash: null }, public: { postCount: 0, stateHash: null } } });
    await (manual ? state.refreshFeed() : state.refreshNodes());
    await settle();
    const shown = state.snapshot.posts.filter((p) => p.nodeId === 'b').map((p) => p.id);
    expect(shown).toEqual(dropped ? [] : ofB);
    expect(state.snapshot.posts[0].id).toBe('p-new');
    state.exit();
    const cached = new PirnFeedCache({ storage }).read('user-1')!.posts.filter((p) => p.nodeId === 'b').map((p) => p.id);
    expect(cached).toEqual(dropped ? [] : ofB);
  });

  it('keeps the object of a post read again unchanged', async () => {
    const { host, state } = await entered();
    const before = state.snapshot.posts[0];
    host.states.set('a', nodeState('a', 2, 'x'));
    await state.refreshNodes();
    expect(state.snapshot.posts[0]).toBe(before);
  });

  it.each([
    [400, 32],
    [3_000, 16],
    [1_000, 24],
  ])('a page of older posts taking %i ms sets the page size to %i; a refresh sets it back to 24', async (delay, size) => {
    const { host, state } = await entered({ posts: 200 });
    host.pageDelay = delay;
    await state.loadMore();
    expect(state.pageSize).toBe(size);
    expect(host.pageReads.at(-1)!.limit).toBe(24);
    host.states.set('a', nodeState('a', 9, 'changed'));
    host.pageDelay = 0;
    await state.refreshNodes();
    expect(state.pageSize).toBe(24);
  });

  it('bounds the page size by 12 and 50', async () => {
    const fast = await entered({ posts: 400 });
    for (let i = 0; i < 6; i += 1) await fast.state.loadMore();
    expect(fast.state.pageSize).toBe(50);
    const slow = await entered({ posts: 400 });
    slow.host.pageDelay = 5_000;
    for (let i = 0; i < 4; i += 1) await slow.state.loadMore();
    expect(slow.state.pageSize).toBe(12);
  });

  it('drops the answer of a refresh when a publish starts meanwhile', async () => {
    const { host, state } = await entered();
    host.states.set('a', nodeState('a', 5, 'changed'));
    let open!: () => void;
    host.pageGate = new Promise((r) => (open = r));
    const refreshing = state.refreshNodes();
    await settle();
    state.setDraft('hello');
    const publishing = state.publishPost();
    host.posts.push(feedPost('a', 'from-refresh', 5_000));
    open();
    await Promise.all([refreshing, publishing]);
    expect(state.snapshot.posts.map((p) => p.id)).toContain('new-hello');
    expect(state.snapshot.posts.map((p) => p.id)).not.toContain('from-refresh');
  });

  it('restores the cached timeline at the next entry before any request', async () => {
    const storage = new MemoryStorage();
    const first = await entered({ storage });
    first.state.exit();
    const second = setup({ storage });
    second.host.pageGate = new Promise(() => {});
    second.state.enter();
    await settle();
    expect(second.state.snapshot.posts.map((p) => p.id)).toEqual(first.state.snapshot.posts.map((p) => p.id));
    expect(second.state.snapshot.isLoading).toBe(false);
  });
});

describe('the start, frame by frame', () => {
  let frames: FrameRequestCallback[] = [];
  beforeEach(() => {
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
  });
  afterEach(() => vi.unstubAllGlobals());
  /** The frame the page is drawing now comes, and what waited for it runs. */
  const paint = async () => {
    for (const frame of frames.splice(0)) frame(0);
    await settle();
  };

  it('paints the cached timeline before the refresh asks the service or any node', async () => {
    const storage = new MemoryStorage();
    const first = setup({ storage });
    first.state.enter();
    await settle();
    await paint();
    first.state.exit();
    const second = setup({ storage });
    const gateway = second.dovn.gateway as unknown as { pirnBootstrap: () => Promise<unknown> };
    const boot = gateway.pirnBootstrap;
    let boots = 0;
    gateway.pirnBootstrap = () => {
      boots += 1;
      return boot();
    };
    second.state.enter();
    await settle();
    expect(second.state.snapshot.posts.map((p) => p.id)).toEqual(first.state.snapshot.posts.map((p) => p.id));
    expect([boots, second.host.stateReads, second.host.pageReads.length, second.host.likeReads.length]).toEqual([0, 0, 0, 0]);
    expect(second.state.snapshot.isRefreshing).toBe(false);
    await paint();
    expect([boots, second.host.stateReads]).toEqual([1, 1]);
  });

  it('asks the first page’s like states once that page is painted', async () => {
    const { host, state } = setup();
    state.enter();
    await settle();
    expect(state.snapshot.posts).toHaveLength(10);
    expect(host.likeReads).toHaveLength(0);
    await paint();
    expect(host.likeReads).toHaveLength(1);
    expect(host.likeReads[0].map((t) => t.id)).toEqual(state.snapshot.posts.map((p) => p.id));
  });
});

describe('telling whether a node changed', () => {
  const at = (count: number, hash: string | null, privateHash: string | null = 'p') => ({
    nodeId: 'a',
    spaces: { private: { postCount: 0, stateHash: privateHash }, public: { postCount: count, stateHash: hash } },
  });
  it.each([
    ['the same count and hash', at(1, 'h'), at(1, 'h'), false],
    ['another count', at(1, 'h'), at(2, 'h'), true],
    ['another hash', at(1, 'h'), at(1, 'g'), true],
    ['no hash before', at(1, null), at(1, 'h'), true],
    ['no hash now', at(1, 'h'), at(1, null), true],
    ['another private hash', at(1, 'h', 'p'), at(1, 'h', 'q'), true],
    ['no state before', undefined, at(1, 'h'), true],
    ['no state now', at(1, 'h'), undefined, true],
  ])('%s: %s', (_name, before, now, differ) => {
    expect(statesDiffer(before, now)).toBe(differ);
  });
});

import { describe, expect, it } from 'vitest';
import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import { PirnFeedCache } from './PirnFeedCache';
import { PirnFeedState, TOO_MANY_FILES, UNSUPPORTED_FILES, postKey } from './PirnFeedState';
import { FakeFeedHost, fakeDovn, feedPost, nodeState, nodeSummary } from './fakeFeedHost';

const settle = async () => {
  for (let i = 0; i < 5; i += 1) await new Promise((r) => setTimeout(r, 0));
};

function setup(options: { nodes?: string[]; posts?: number; storage?: MemoryStorage } = {}) {
  const ids = options.nodes ?? ['a', 'b'];
  const host = new FakeFeedHost();
  for (const id of ids) host.states.set(id, nodeState(id, 1, `h-${id}`));
  for (let i = 0; i < (options.posts ?? 10); i += 1) host.posts.push(feedPost(ids[i % ids.length], `p${String(i).padStart(3, '0')}`, 1_000 - i));
  const dovn = fakeDovn(ids.map((id) => nodeSummary(id)), ids);
  const storage = options.storage ?? new MemoryStorage();
  let urls = 0;
  const revoked: string[] = [];
  const state = new PirnFeedState({
    host,
    dovn: dovn.gateway,
    storage,
    cache: new PirnFeedCache({ storage }),
    now: () => host.clock.now,
    objectUrl: { create: () => `blob:u${++urls}`, revoke: (url) => void revoked.push(url) },
  });
  state.configureCacheOwner('user-1');
  return { host, dovn, state, storage, revoked };
}

async function entered(options?: Parameters<typeof setup>[0]) {
  const s = setup(options);
  s.state.enter();
  await settle();
  return s;
}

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

describe('the composer', () => {
  const file = (name: string, type: string) => new File(['x'], name, { type });

  it.each([
    ['6 images keep 4', Array.from({ length: 6 }, (_, i) => file(`${i}.png`, 'image/png')), 4, `${TOO_MANY_FILES}.`],
    ['a PDF and an image keep the image', [file('a.pdf', 'application/pdf'), file('b.png', 'image/png')], 1, `${UNSUPPORTED_FILES}.`],
    ['both faults', [...Array.from({ length: 5 }, (_, i) => file(`${i}.gif`, '')), file('c.txt', 'text/plain')], 4, `${TOO_MANY_FILES}. ${UNSUPPORTED_FILES}.`],
    ['6 audio files keep 5', Array.from({ length: 6 }, (_, i) => file(`${i}.ogg`, '')), 5, `${TOO_MANY_FILES}.`],
  ])('%s', async (_name, files, taken, error) => {
    const { state } = await entered();
    expect(state.addAttachments(files)).toBe(taken);
    expect(state.snapshot.attachmentError).toBe(error);
    state.addAttachments([]);
    expect(state.snapshot.attachmentError).toBeNull();
  });

  it('classifies "X.MP3" with no type as audio/mpeg and gives it a version-4 UUID', async () => {
    const { state } = await entered();
    state.addAttachments([file('X.MP3', '')]);
    const [a] = state.snapshot.draftAttachments;
    expect(a.kind).toBe('audio');
    expect(a.mimeType).toBe('audio/mpeg');
    expect(a.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('falls back to public when the selected node leaves the list, and saves it', async () => {
    const { dovn, state, storage } = await entered();
    state.selectNode('b');
    expect(storage.getItem('trelvo.pirn-node.v1.user-1')).toBe('b');
    dovn.boot.nodes = [nodeSummary('a')];
    await state.refreshFeed();
    expect(state.snapshot.selectedNodeId).toBe('public');
    expect(storage.getItem('trelvo.pirn-node.v1.user-1')).toBe('public');
    state.selectNode('nowhere');
    expect(state.snapshot.selectedNodeId).toBe('public');
  });

  it('keeps the timeline across leaving and coming back, and drops the draft', async () => {
    const { state, revoked } = await entered();
    state.setDraft('unsent');
    state.addAttachments([file('a.png', 'image/png')]);
    const posts = state.snapshot.posts;
    state.exit();
    expect(state.snapshot.draft).toBe('');
    expect(state.snapshot.draftAttachments).toEqual([]);
    expect(revoked).toEqual(['blob:u1']);
    state.enter();
    await settle();
    expect(state.snapshot.posts).toEqual(posts);
  });

  it('deletes by key a post whose id is shown on two nodes; by the id alone it refuses', async () => {
    const { host, state } = setup({ posts: 0 });
    host.posts.push(feedPost('a', 'twin', 5), feedPost('b', 'twin', 4));
    state.enter();
    await settle();
    expect(await state.deletePost('twin')).toBe(false);
    expect(host.deletions).toEqual([]);
    const onB = state.snapshot.posts.find((p) => p.nodeId === 'b')!;
    expect(await state.deletePost('twin', postKey(onB))).toBe(true);
    expect(host.deletions).toEqual([{ nodeId: 'b', postId: 'twin', space: 'public' }]);
    expect(state.snapshot.posts.map((p) => p.nodeId)).toEqual(['a']);
  });

  it('keeps the draft and says why when publishing fails', async () => {
    const { host, state } = await entered();
    host.publishPost = async () => {
      throw new Error('No public Dovn could accept this post.');
    };
    state.setDraft('keep me');
    expect(await state.publishPost()).toBe(false);
    expect(state.snapshot.draft).toBe('keep me');
    expect(state.snapshot.storageError).toBe('No public Dovn could accept this post.');
  });
});

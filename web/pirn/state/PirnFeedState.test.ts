import { describe, expect, it } from 'vitest';
import { feedPost } from './fakeFeedHost';
import { entered, settle } from './feedTestSetup';

describe('the feed store', () => {
  const file = (name: string, type: string) => new File(['x'], name, { type });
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

  it('shows a new user none of the last one\'s timeline, draft or target, and starts the host sessions afresh', async () => {
    const { host, state, storage } = await entered();
    state.selectNode('b');
    state.setDraft('mine');
    const resets = host.resets;
    state.configureCacheOwner('user-2');
    expect(state.snapshot.posts).toEqual([]);
    expect(state.snapshot.draft).toBe('');
    expect(state.snapshot.selectedNodeId).toBe('public');
    expect(host.resets).toBe(resets + 1);
    state.configureCacheOwner('user-2');
    expect(host.resets).toBe(resets + 1);
    expect(storage.getItem('trelvo.pirn-node.v1.user-1')).toBe('b');
  });

  it('drops a refresh answer that comes after leaving', async () => {
    const { host, state } = await entered();
    host.states.set('a', { nodeId: 'a', spaces: { private: { postCount: 0, stateHash: 'p' }, public: { postCount: 2, stateHash: 'new' } } });
    let open!: () => void;
    host.pageGate = new Promise((r) => (open = r));
    const refreshing = state.refreshNodes();
    await settle();
    host.posts.push(feedPost('a', 'late', 5_000));
    state.exit();
    open();
    await refreshing;
    expect(state.snapshot.posts.map((p) => p.id)).not.toContain('late');
    expect(state.snapshot.isRefreshing).toBe(false);
  });

  it('an author feed shows only that author\'s posts, and disposing it leaves the host sessions alone', async () => {
    const { host, state } = await entered({ posts: 0 });
    host.posts.push(feedPost('a', 'by-bo', 3, { author: 'bo' }), feedPost('b', 'by-ann', 2));
    const seen: string[][] = [];
    const author = state.createAuthorFeedState(' Bo ', ['a', 'b'], (s) => seen.push(s.posts.map((p) => p.id)));
    author.enter();
    await settle();
    expect(author.snapshot.posts.map((p) => p.id)).toEqual(['by-bo']);
    expect(seen.at(-1)).toEqual(['by-bo']);
    expect(author.addAuthorFeedNodeIds(['a', 'c'])).toBe(true);
    expect(state.addAuthorFeedNodeIds(['c'])).toBe(false);
    const resets = host.resets;
    author.dispose();
    expect(host.resets).toBe(resets);
    expect(author.snapshot.posts).toEqual([]);
  });
});

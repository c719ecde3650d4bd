import { describe, expect, it } from 'vitest';
import { FeedComposer, TOO_MANY_FILES, UNSUPPORTED_FILES } from './feedComposer';
import { Generation } from '../../shell/state';
import { postKey } from './feedPost';
import { emptySnapshot, type PirnFeedSnapshot } from './feedStore';
import { feedPost } from './fakeFeedHost';
import { entered, settle, setup } from './feedTestSetup';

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

describe('a publish that fails while the timeline reads', () => {
  it.each([
    ['a refresh', 'refresh'],
    ['an older page', 'more'],
  ] as const)('leaves no loading flag set when it overlaps %s, so Refresh and paging work again', async (_name, read) => {
    const { host, state } = await entered({ posts: 60 });
    let open!: () => void;
    host.pageGate = new Promise<void>((resolve) => (open = resolve));
    if (read === 'refresh') void state.refreshFeed();
    else void state.loadMore();
    await settle();
    expect(state.snapshot.isRefreshing || state.snapshot.isLoadingMore).toBe(true);
    host.publishPost = async () => {
      throw new Error('No public Dovn could accept this post.');
    };
    state.setDraft('fails');
    expect(await state.publishPost()).toBe(false);
    open();
    host.pageGate = null;
    await settle();
    const s = state.snapshot;
    expect([s.isLoading, s.isRefreshing, s.isLoadingMore, s.isPublishing]).toEqual([false, false, false, false]);
    expect(s.storageError).toBe('No public Dovn could accept this post.');
    const reads = host.pageReads.length;
    await state.refreshFeed();
    expect(host.pageReads.length).toBeGreaterThan(reads);
  });
});

describe('the composer over a plain store', () => {
  const file = (name: string, type: string) => new File(['x'], name, { type });

  function composer(change: Partial<PirnFeedSnapshot> = {}) {
    const store = { snapshot: { ...emptySnapshot('public'), ...change }, publish: (next: PirnFeedSnapshot) => void (store.snapshot = next) };
    const revoked: string[] = [];
    let urls = 0;
    const calls = { publishing: 0, writes: 0 };
    const c = new FeedComposer({
      store,
      host: { publishPost: async () => Promise.reject(new Error('unused')), deletePost: async () => {} },
      dovn: { publicStorage: async () => Promise.reject(new Error('unused')) },
      life: new Generation(),
      objectUrl: { create: () => `blob:${++urls}`, revoke: (url) => void revoked.push(url) },
      publishing: () => void (calls.publishing += 1),
      writeCache: () => void (calls.writes += 1),
      forgetPost: () => {},
      storageChanged: () => {},
    });
    return { c, store, revoked, calls };
  }

  it.each([
    ['audio only refuses an image', [file('a.png', 'image/png'), file('b.mp3', 'audio/mpeg')], true, ['audio'], `${UNSUPPORTED_FILES}.`],
    ['a GIF by name alone', [file('a.GIF', '')], false, ['gif'], null],
    ['a video by type', [file('clip', 'video/webm')], false, ['video'], null],
    ['four pictures and five audio files fit together', [...Array.from({ length: 4 }, (_, i) => file(`${i}.jpg`, 'image/jpeg')), ...Array.from({ length: 5 }, (_, i) => file(`${i}.wav`, ''))], false, [...Array(4).fill('image'), ...Array(5).fill('audio')], null],
  ])('%s', (_name, files, audioOnly, kinds, error) => {
    const { c, store } = composer();
    expect(c.pick(files, audioOnly)).toBe(kinds.length);
    expect(store.snapshot.draftAttachments.map((a) => a.kind)).toEqual(kinds);
    expect(store.snapshot.attachmentError).toBe(error);
  });

  it('takes nothing, removes nothing and sends nothing while a post is being published', async () => {
    const { c, store, revoked, calls } = composer();
    c.pick([file('a.png', 'image/png')], false);
    store.snapshot = { ...store.snapshot, isPublishing: true, draft: 'x' };
    const id = store.snapshot.draftAttachments[0].id;
    expect(c.pick([file('b.png', 'image/png')], false)).toBe(0);
    c.removeAttachment(id);
    expect(store.snapshot.draftAttachments.map((a) => a.id)).toEqual([id]);
    expect(revoked).toEqual([]);
    expect(await c.publish()).toBe(false);
    expect(calls.publishing).toBe(0);
  });

  it('keeps only whole sizes between 1 and 100000 for a picked file', () => {
    const { c, store } = composer();
    c.pick([file('a.png', 'image/png')], false);
    const id = store.snapshot.draftAttachments[0].id;
    c.setAttachmentDimensions(id, 0, 10);
    c.setAttachmentDimensions(id, 10, 100_001);
    expect(store.snapshot.draftAttachments[0].width).toBeUndefined();
    c.setAttachmentDimensions(id, 1599.6, 899.5);
    expect(store.snapshot.draftAttachments[0]).toMatchObject({ width: 1600, height: 900 });
  });

  it('sends nothing for an empty draft with no files and no quote', async () => {
    const { c, calls } = composer({ draft: '   ' });
    expect(await c.publish()).toBe(false);
    expect(calls.publishing).toBe(0);
  });
});

// The Pirn screens mounted in a DOM over a real feed store and a host in memory: what the user
// reads and presses, with the cases where the logic sits in a component.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import { contextMenu } from '../../shell/widgets/contextMenu';
import { PirnFeedCache } from '../state/PirnFeedCache';
import { PirnFeedState } from '../state/PirnFeedState';
import { FakeFeedHost, fakeDovn, feedPost, nodeState, nodeSummary } from '../state/fakeFeedHost';
import type { FeedNodeSummary, FeedPublicStorage, PirnPost } from '../types';
import DovnStoragePicker from './DovnStoragePicker.svelte';
import PirnAudioPlayer from './PirnAudioPlayer.svelte';
import PirnPage from './PirnPage.svelte';

const settle = async () => {
  for (let i = 0; i < 8; i += 1) await new Promise((r) => setTimeout(r, 0));
  flushSync();
};

// The test DOM lays nothing out; the scrolling areas get the size of a window.
const SCROLLERS = ['pirn-page__scroll', 'pirn-author__scroll'];
for (const dimension of ['clientHeight', 'clientWidth'] as const) {
  const own = Object.getOwnPropertyDescriptor(Element.prototype, dimension) ?? Object.getOwnPropertyDescriptor(HTMLElement.prototype, dimension);
  Object.defineProperty(HTMLElement.prototype, dimension, {
    configurable: true,
    get(this: HTMLElement) {
      if (SCROLLERS.some((c) => this.classList.contains(c))) return dimension === 'clientHeight' ? 900 : 680;
      return own?.get?.call(this) ?? 0;
    },
  });
}

let mounted: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
  contextMenu.close();
});

const pool: FeedPublicStorage = { limitBytes: 1_073_741_824, usedBytes: 0, reservedBytes: 0, nodeCandidates: [{ nodeId: 'a', availableBytes: 1e9 }] };

async function page(posts: PirnPost[], options: { nodes?: FeedNodeSummary[]; storage?: FeedPublicStorage | null; asRoot?: boolean } = {}) {
  const host = new FakeFeedHost();
  host.posts = posts;
  host.states.set('a', nodeState('a', posts.length, 'h'));
  const dovn = fakeDovn(options.nodes ?? [nodeSummary('a')], ['a'], options.storage === undefined ? pool : options.storage);
  const storage = new MemoryStorage();
  const state = new PirnFeedState({ host, dovn: dovn.gateway, storage, cache: new PirnFeedCache({ storage }), objectUrl: { create: () => 'blob:x', revoke: () => {} } });
  state.configureCacheOwner('me');
  let snapshot = state.snapshot;
  const target = document.createElement('div');
  document.body.append(target);
  const props = $state({ active: true, snapshot, feedState: state });
  // The root hands the page one props object made again for each snapshot (the snapshot as it
  // is, not a deep copy): every prop read there depends on the snapshot too.
  let rootSnapshot = $state.raw(snapshot);
  const rootProps = {
    get active() {
      void rootSnapshot;
      return props.active;
    },
    get snapshot() {
      return rootSnapshot;
    },
    get feedState() {
      void rootSnapshot;
      return state;
    },
  };
  mounted = mount(PirnPage, { target, props: options.asRoot ? rootProps : props });
  // The root copies every snapshot; here the test does.
  const copy = () => {
    if (state.snapshot !== snapshot) {
      snapshot = state.snapshot;
      props.snapshot = snapshot;
      rootSnapshot = snapshot;
    }
  };
  const timer = setInterval(copy, 1);
  afterEach(() => clearInterval(timer));
  state.enter();
  await settle();
  copy();
  await settle();
  return { host, state, props, copy };
}

const buttons = (text: string) => [...document.querySelectorAll('button')].filter((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text);
const button = (text: string) => buttons(text)[0] as HTMLButtonElement | undefined;

describe('the timeline', () => {
  it('clips a body of 11 lines behind "Show full post", and the post view shows it whole', async () => {
    const body = Array.from({ length: 11 }, (_, i) => `line ${i}`).join('\n');
    await page([feedPost('a', 'p1', 1000, { body })]);
    expect(document.querySelector('.pirn-card__body--clipped')?.textContent).toBe(body);
    button('Show full post')!.click();
    await settle();
    const view = document.querySelector('.pirn-post-view')!;
    expect(view.querySelector('.pirn-card__body')?.classList.contains('pirn-card__body--clipped')).toBe(false);
    expect(view.querySelector('button')?.textContent).toContain('Back to timeline');
  });

  it('labels the like button for one like and shows a hostile body as text', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">';
    await page([{ ...feedPost('a', 'p1', 1000, { body: hostile }), likeCount: 1 } as PirnPost]);
    expect(button('Like post, 1 like')).toBeDefined();
    expect(document.querySelector('.pirn-card__body')?.textContent).toBe(hostile);
    expect(document.querySelector('.pirn-card__body img')).toBeNull();
  });

  it('shows a placeholder in the row of a post that cannot be drawn, the others beside it, and Refresh works', async () => {
    const broken = { ...feedPost('a', 'bad', 1001), quote: {} } as unknown as PirnPost;
    const { host } = await page([feedPost('a', 'p2', 1002, { body: 'newer' }), broken, feedPost('a', 'p1', 1000, { body: 'older' })]);
    expect([...document.querySelectorAll('.pirn-card__body')].map((b) => b.textContent)).toEqual(['newer', 'older']);
    expect(document.querySelectorAll('.pirn-list__unshown')).toHaveLength(1);
    expect(document.querySelector('.pirn-list__unshown')?.textContent).toBe('This post cannot be shown.');
    const refresh = button('Refresh')!;
    expect(refresh.disabled).toBe(false);
    const reads = host.stateReads;
    refresh.click();
    await settle();
    expect(host.stateReads).toBeGreaterThan(reads);
    expect(button('Refresh')!.disabled).toBe(false);
  });

  it('deletes by the post key through the card menu', async () => {
    const { host } = await page([feedPost('a', 'p1', 1000), { ...feedPost('a', 'p1', 999), space: 'private' }]);
    const cards = document.querySelectorAll('.pirn-card');
    cards[1].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 }));
    const menu = contextMenu.value!;
    expect(menu.items.map((i) => [i.id, i.confirmation])).toEqual([['delete-pirn-post', 'Delete this post?']]);
    await menu.items[0].action();
    expect(host.deletions).toEqual([{ nodeId: 'a', postId: 'p1', space: 'private' }]);
  });

  it.each([
    ['Ann ', 'ann'],
    ['BOB_1', 'bob_1'],
  ])('opens the author page for %j as @%s', async (author, name) => {
    await page([feedPost('a', 'p1', 1000, { author })]);
    (document.querySelector('.pirn-chip__avatar') as HTMLButtonElement).click();
    await settle();
    expect(document.querySelector('.pirn-author h3:not(.pirn-author__name)')?.textContent).toBe(`Posts by @${name}`);
    button('← Back to timeline')!.click();
    await settle();
    expect(document.querySelector('.pirn-author')).toBeNull();
  });

  it("looks each card's author up once while new snapshots of the feed come in", async () => {
    const { state, copy } = await page([feedPost('a', 'p1', 3000), feedPost('a', 'p2', 2000), feedPost('a', 'p3', 1000)], { asRoot: true });
    expect(document.querySelectorAll('.pirn-list__row .pirn-card')).toHaveLength(3);
    const lookUps = vi.spyOn(state, 'loadAuthorProfile');
    for (const draft of ['a', 'ab', 'abc']) {
      state.setDraft(draft);
      copy();
      await settle();
    }
    expect(lookUps).not.toHaveBeenCalled();
  });

  it('opens nothing for a name of two characters', async () => {
    await page([feedPost('a', 'p1', 1000, { author: 'ab' })]);
    (document.querySelector('.pirn-chip__avatar') as HTMLButtonElement).click();
    await settle();
    expect(document.querySelector('.pirn-author')).toBeNull();
  });
});

describe('the composer', () => {
  async function composer(posts: PirnPost[] = [feedPost('a', 'p1', 1000)]) {
    const s = await page(posts);
    button('New post')!.click();
    await settle();
    return s;
  }

  it('counts characters down and warns below 80', async () => {
    const { state } = await composer();
    state.setDraft('a');
    await settle();
    const counter = [...document.querySelectorAll('.pirn-composer__counts span')].find((s) => s.textContent?.includes('characters left'))!;
    expect(counter.textContent).toBe('4999 characters left');
    expect(counter.classList.contains('pirn-counter--warning')).toBe(false);
    state.setDraft('a'.repeat(4921));
    await settle();
    expect(counter.textContent).toBe('79 characters left');
    expect(counter.classList.contains('pirn-counter--warning')).toBe(true);
  });

  it('enables "Quote" with a quote alone and keeps "Post" disabled with nothing', async () => {
    await composer();
    expect(button('Post')!.disabled).toBe(true);
    button('Close post composer')!.click();
    await settle();
    button('Quote post')!.click();
    await settle();
    expect(document.querySelector('#pirn-composer-title')?.textContent).toBe('Quote post');
    expect(button('Quote')!.disabled).toBe(false);
  });

  it('names a pasted screenshot without a name', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    const { state } = await composer();
    const file = new File([new Uint8Array([1, 2, 3])], '', { type: 'image/png' });
    const paste = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
    Object.defineProperty(paste, 'clipboardData', { value: { items: [{ kind: 'file', getAsFile: () => file }], files: [] } });
    document.querySelector('textarea')!.dispatchEvent(paste);
    vi.restoreAllMocks();
    expect(paste.defaultPrevented).toBe(true);
    expect(state.snapshot.draftAttachments.map((a) => a.name)).toEqual(['pasted-media-1700000000000-1.png']);
  });

  it('posts a video whose metadata does not load within 1600 ms at 1600 × 900', async () => {
    const { state, host } = await composer();
    const publish = vi.spyOn(host, 'publishPost');
    const input = document.querySelectorAll<HTMLInputElement>('input[type=file]')[0];
    const file = new File([new Uint8Array(10)], 'clip.mp4', { type: 'video/mp4' });
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(state.snapshot.draftAttachments).toHaveLength(1);
    button('Post')!.click();
    await vi.waitFor(() => expect(publish).toHaveBeenCalled(), { timeout: 4000 });
    expect(publish.mock.calls[0][2][0]).toMatchObject({ name: 'clip.mp4', width: 1600, height: 900 });
  });
});

describe('the storage picker', () => {
  const node = (id: string, online: boolean, quota: number) => ({
    id, online, lastSeenAt: 1, deviceName: `Host ${id}`, policy: { allowUploads: true }, spaces: { private: { quotaBytes: quota, usedBytes: 0 }, public: { quotaBytes: 0, usedBytes: 0 } },
  });

  function picker(onSave: (id: string) => Promise<boolean>, onClose = vi.fn(), limitBytes = 1_073_741_824) {
    const target = document.createElement('div');
    document.body.append(target);
    mounted = mount(DovnStoragePicker, {
      target,
      props: {
        nodes: [node('on', true, 100), node('off', false, 100), node('bare', true, 0)],
        publicStorage: { ...pool, limitBytes },
        selectedNodeId: 'public',
        title: 'Post storage',
        description: 'd',
        onSave,
        onClose,
      },
    });
    flushSync();
    return onClose;
  }

  it('lists an offline node that cannot be chosen and leaves out one without private quota', () => {
    picker(async () => true);
    expect(button('Host off, Offline')!.disabled).toBe(true);
    expect(button('Host on, Private Dovn')!.disabled).toBe(false);
    expect(button('Host bare, Private Dovn')).toBeUndefined();
    expect(document.body.textContent).toContain('Shared 1 GB reserve');
  });

  it('names a pool limit that is not 1 GiB', () => {
    picker(async () => true, vi.fn(), 512 * 1024 * 1024);
    expect(document.body.textContent).toContain('Shared 512 MB reserve');
    expect(button('Public Dovn, shared 512 MB reserve')).toBeDefined();
  });

  it('ignores Escape while saving, then closes when the save answers true', async () => {
    let answer!: (ok: boolean) => void;
    const onSave = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    const onClose = picker(onSave);
    button('Host on, Private Dovn')!.click();
    flushSync();
    button('Save')!.click();
    flushSync();
    expect(onSave).toHaveBeenCalledWith('on');
    document.querySelector('.pirn-picker')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    answer(true);
    await settle();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('the author page', () => {
  const profile = (patch: Record<string, unknown>) => ({
    username: 'ben', nickname: 'Ben', description: '', headline: '', location: '', pronouns: '', status: '', website: '',
    accentColor: null, avatarUrl: null, bannerUrl: null, avatarHash: null, bannerHash: null, ...patch,
  });

  async function authorPage(p: ReturnType<typeof profile>) {
    const { default: AuthorProfilePage } = await import('./AuthorProfilePage.svelte');
    const target = document.createElement('div');
    document.body.append(target);
    mounted = mount(AuthorProfilePage, {
      target,
      props: { username: 'ben', profile: p, profileLoading: false, profileError: null, pirnState: null, snapshot: null, onBack: vi.fn(), onOpenProfile: vi.fn(), onQuote: vi.fn() },
    });
    flushSync();
  }

  it.each([
    ['javascript:alert(1)', null],
    ['ftp://example.org/', null],
    ['https://ben@example.org/', null],
    ['https://example.org/', 'example.org'],
  ])('shows the website %j as %j', async (website, shown) => {
    await authorPage(profile({ website }));
    const link = document.querySelector('.pirn-author__facts a');
    if (shown === null) {
      expect(link).toBeNull();
      return;
    }
    expect(link?.textContent).toBe(shown);
    expect(link?.getAttribute('rel')).toBe('noopener noreferrer');
    expect(link?.getAttribute('href')).toBe(website);
  });

  it('keeps the description as text with its line breaks', async () => {
    const description = '<b>bold</b>\nsecond line';
    await authorPage(profile({ description }));
    const shown = document.querySelector('.pirn-author__description')!;
    expect(shown.textContent).toBe(description);
    expect(shown.querySelector('b')).toBeNull();
    expect(document.querySelector('.pirn-note')?.textContent).toBe('Preparing this timeline…');
  });
});

describe('PirnAudioPlayer', () => {
  it('takes a new address only once the old one has its metadata, the latest address winning', () => {
    const target = document.createElement('div');
    document.body.append(target);
    const props = $state({ name: 'tide.ogg', src: 'blob:first' });
    mounted = mount(PirnAudioPlayer, { target, props });
    flushSync();
    const audio = target.querySelector('audio')!;
    expect(audio.getAttribute('src')).toBe('blob:first');
    // Still finding its streams, as the engine would report.
    const live = { readyState: 0, networkState: 2 };
    for (const key of ['readyState', 'networkState'] as const) Object.defineProperty(audio, key, { configurable: true, get: () => live[key] });
    const load = vi.spyOn(audio, 'load').mockImplementation(() => {});
    vi.spyOn(audio, 'pause').mockImplementation(() => {});
    props.src = 'blob:second';
    flushSync();
    props.src = 'blob:third';
    flushSync();
    expect(audio.getAttribute('src')).toBe('blob:first');
    expect(load).not.toHaveBeenCalled();
    live.readyState = 1;
    audio.dispatchEvent(new Event('loadedmetadata'));
    expect(audio.getAttribute('src')).toBe('blob:third');
    expect(load).toHaveBeenCalledTimes(1);
  });
});

import { describe, expect, it } from 'vitest';
import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import { VOLUME_KEY, formatTime, readVolume } from './audioVolume';
import {
  canChoose,
  charactersLeft,
  composerBytes,
  fillColour,
  pastedName,
  pickerBytes,
  pickerNodes,
  poolReserve,
  quoteSnapshot,
  targetView,
} from './composerRules';
import { MediaScheduler, wantsNextPage } from './MediaScheduler';
import { authorToOpen, keepShown, popStack, pushQuoted } from './postStack';
import { attachmentBox, isLongBody, likeLabel, lineCount, mediaBox, menuTitle, postCountText, rowEstimate, sharedHeight, timeLabel } from './postLayout';

const image = (width?: number, height?: number) => ({ id: 'i', kind: 'image' as const, mimeType: 'image/png', name: 'a.png', size: 1, width, height });

describe('media boxes', () => {
  it.each([
    ['a wide image in a card', 4000, 1000, 620, { width: 620, height: 155 }],
    ['a tall image, its ratio held at 0.35', 1000, 4000, 620, { width: 151, height: 430 }],
    ['an image smaller than the box', 300, 200, 620, { width: 300, height: 200 }],
    ['an unknown size at 16:9', undefined, undefined, 620, { width: 620, height: 349 }],
    ['a carousel tile', 1600, 900, 320, { width: 320, height: 180 }],
  ])('%s', (_name, w, h, max, box) => {
    expect(mediaBox(w, h, max)).toEqual(box);
  });

  it('gives audio a strip of the full width', () => {
    expect(attachmentBox({ kind: 'audio' }, 620)).toEqual({ width: 620, height: 76 });
  });

  it('shares the portrait height between a landscape and a portrait image', () => {
    const landscape = { ...image(1600, 900), id: 'l' };
    const portrait = { ...image(900, 1600), id: 'p' };
    const height = sharedHeight([landscape, portrait], 320, () => undefined);
    expect(height).toBe(mediaBox(900, 1600, 320).height);
    expect(height).toBeGreaterThan(mediaBox(1600, 900, 320).height);
    expect(sharedHeight([landscape], 320, () => undefined)).toBe(0);
  });
});

describe('texts and estimates', () => {
  it.each([
    [1, false, '1 post'],
    [3, false, '3 posts'],
    [20, true, '20+ posts'],
    [1, true, '1+ posts'],
  ])('counts %i posts (more to load: %s) as "%s"', (count, more, text) => {
    expect(postCountText(count, more)).toBe(text);
  });

  it.each([
    ['', 0],
    ['short', 1],
    ['x'.repeat(59), 2],
    ['a\nb\n\nc', 4],
  ])('counts %j as %i lines', (text, lines) => {
    expect(lineCount(text, 58)).toBe(lines);
  });

  it('calls eleven estimated lines long and ten not', () => {
    expect(isLongBody(Array(11).fill('line').join('\n'))).toBe(true);
    expect(isLongBody(Array(10).fill('line').join('\n'))).toBe(false);
  });

  it.each([
    ['an unknown post', undefined, 220],
    ['one line of text', { body: 'hi', attachments: [] }, 111],
    ['a wide image', { body: '', attachments: [image(4000, 1000)] }, 268],
    ['a long body', { body: Array(12).fill('l').join('\n'), attachments: [] }, 326],
    ['a quote with text', { body: 'a', attachments: [], quote: { body: 'q', attachments: [] } }, 111 + 76 + 23],
  ])('estimates %s', (_name, post, height) => {
    expect(rowEstimate(post)).toBe(height);
  });

  it.each([
    [false, 1, 'Like post, 1 like'],
    [false, 2, 'Like post, 2 likes'],
    [true, 0, 'Unlike post, 0 likes'],
  ])('labels the like button (liked %s, %i)', (liked, count, label) => {
    expect(likeLabel(liked, count)).toBe(label);
  });

  it('titles the menu with the body or the media count', () => {
    expect(menuTitle('  hello  ', 0)).toBe('hello');
    expect(menuTitle('x'.repeat(40), 0)).toBe(`${'x'.repeat(34)}…`);
    expect(menuTitle('', 3)).toBe('Post with 3 media');
  });
});

describe('composer and picker rules', () => {
  it.each([
    [512, '512 B', '512 B'],
    [1536 * 1024, '1.5 MB', '1.5 MB'],
    [12 * 1024 * 1024, '12 MB', '12 MB'],
    [1.25 * 1024 ** 3, '1.3 GB', '1.3 GB'],
  ])('writes %i bytes', (bytes, composer, picker) => {
    expect(composerBytes(bytes)).toBe(composer);
    expect(pickerBytes(bytes)).toBe(picker);
  });

  it('names the pool reserve by its real limit', () => {
    expect(poolReserve(1_073_741_824)).toBe('1 GB');
    expect(poolReserve(undefined)).toBe('1 GB');
    expect(poolReserve(512 * 1024 * 1024)).toBe('512 MB');
    expect(poolReserve(2.5 * 1024 ** 3)).toBe('2.5 GB');
  });

  it('counts down characters', () => {
    expect(charactersLeft('a')).toBe(4999);
  });

  it.each([
    ['image/png', 'png'],
    ['image/gif', 'gif'],
    ['image/svg+xml', 'svg'],
    ['video/quicktime', 'quicktime'],
    ['audio/mpeg', 'mpeg'],
    ['application/pdf', 'bin'],
  ])('names a pasted %s with .%s', (type, ext) => {
    expect(pastedName(type, 1_700_000_000_000, 1)).toBe(`pasted-media-1700000000000-1.${ext}`);
  });

  const node = (id: string, patch: Record<string, unknown>) => ({
    id,
    online: true,
    lastSeenAt: 1,
    deviceName: `Node ${id}`,
    policy: { allowUploads: true },
    spaces: { private: { quotaBytes: 100, usedBytes: 10 }, public: { quotaBytes: 0, usedBytes: 0 } },
    ...patch,
  });

  it('lists an offline node without letting it be chosen, and leaves out a node without private quota', () => {
    const nodes = [node('on', {}), node('off', { online: false }), node('none', { spaces: { private: { quotaBytes: 0, usedBytes: 0 } } }), node('full', { spaces: { private: { quotaBytes: 10, usedBytes: 10 } } })];
    expect(pickerNodes(nodes).map((n) => n.id)).toEqual(['on', 'off', 'full']);
    expect(nodes.map((n) => canChoose(n.id, nodes, null))).toEqual([true, false, false, false]);
    expect(canChoose('public', nodes, null)).toBe(false);
    expect(canChoose('public', nodes, { limitBytes: 1, usedBytes: 0, reservedBytes: 0, nodeCandidates: [{ nodeId: 'x', availableBytes: 1 }] })).toBe(true);
  });

  it('describes the target', () => {
    const nodes = [node('on', {})];
    expect(targetView(nodes, null, 'on', false)).toMatchObject({ label: 'Node on', writable: true, capacity: 100, used: 10, fill: 10, warning: null });
    expect(targetView(nodes, null, 'gone', false)).toMatchObject({ label: 'Dovn unavailable', writable: false, warning: 'Start one of your private Dovn hosts before publishing.' });
    expect(targetView(nodes, null, 'public', false)).toMatchObject({ label: 'Public Dovn', writable: false, capacity: 1_073_741_824, warning: 'No writable Public Dovn is reachable right now.' });
    expect(targetView(nodes, null, 'public', true).warning).toBeNull();
  });

  it('colours the fill from green to red', () => {
    expect(fillColour(0)).toBe('hsl(122 58% 42%)');
    expect(fillColour(100)).toBe('hsl(0 58% 42%)');
    expect(fillColour(250)).toBe('hsl(0 58% 42%)');
  });

  it('sends a quote without its local media state, in the nodes order', () => {
    const post = {
      id: 'p', nodeId: 'n', space: 'public' as const, createdAt: 5, body: 'b', author: 'ann', liked: false, likeCount: 0, likePending: false,
      attachments: [{ ...image(1, 1), loadState: 'ready' as const, url: 'blob:x', objectUrl: true }],
    };
    const quote = quoteSnapshot(post);
    expect(Object.keys(quote)).toEqual(['attachments', 'author', 'body', 'createdAt', 'id', 'nodeId', 'space']);
    expect(quote.attachments[0]).toEqual(image(1, 1));
  });
});

describe('the post stack and the author name', () => {
  const inFeed = (key: string) => key !== 'gone';
  it('pushes a quoted post only when it is in the feed and not on top', () => {
    expect(pushQuoted(['a'], 'b', inFeed)).toEqual(['a', 'b']);
    expect(pushQuoted(['a', 'b'], 'b', inFeed)).toEqual(['a', 'b']);
    expect(pushQuoted(['a'], 'gone', inFeed)).toEqual(['a']);
    expect(popStack(['a', 'b'])).toEqual(['a']);
    expect(popStack(['a'])).toEqual([]);
  });

  it('falls back to the latest entry still in the feed', () => {
    expect(keepShown(['a', 'b', 'gone'], inFeed)).toEqual(['a', 'b']);
    expect(keepShown(['gone'], inFeed)).toEqual([]);
  });

  it.each([
    ['Ann_B', 'ann_b'],
    ['bob ', 'bob'],
    ['ab', null],
    ['no spaces', null],
  ])('opens the author %j as %j', (name, opened) => {
    expect(authorToOpen(name)).toBe(opened);
  });
});

describe('the audio player', () => {
  it.each([
    [null, 1],
    ['loud', 1],
    ['0.25', 0.25],
    ['3', 1],
  ])('reads a stored volume %j as %d', (stored, volume) => {
    const storage = new MemoryStorage();
    if (stored !== null) storage.setItem(VOLUME_KEY, stored);
    expect(readVolume(storage)).toBe(volume);
  });

  it.each([
    [-1, '00:00'],
    [Number.NaN, '00:00'],
    [65, '01:05'],
    [3725, '1:02:05'],
  ])('writes %d seconds as %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});

describe('the media scheduler', () => {
  function manual() {
    const frames: Array<() => void> = [];
    const scheduler = new MediaScheduler((run) => frames.push(run), () => {});
    const runFrame = () => frames.splice(0).forEach((run) => run());
    return { scheduler, runFrame };
  }

  it('starts at most 3 a frame and 6 at once, nearest the middle first, none outside the window', async () => {
    const { scheduler, runFrame } = manual();
    const started: number[] = [];
    const finish: Array<() => void> = [];
    for (let row = 0; row < 40; row += 1) {
      scheduler.register(`k${row}`, () => {
        started.push(row);
        return new Promise<void>((resolve) => finish.push(resolve));
      });
    }
    scheduler.setRange({ start: 10, end: 14 }, (key) => Number(key.slice(1)));
    runFrame();
    expect(started).toEqual([12, 11, 13]);
    runFrame();
    expect(started).toHaveLength(6);
    runFrame();
    expect(started).toHaveLength(6);
    finish.splice(0).forEach((f) => f());
    await Promise.resolve();
    await Promise.resolve();
    for (let i = 0; i < 20; i += 1) {
      runFrame();
      finish.splice(0).forEach((f) => f());
      await Promise.resolve();
      await Promise.resolve();
    }
    expect(started.slice(0, 5).sort((a, b) => a - b)).toEqual([10, 11, 12, 13, 14]);
    expect(Math.min(...started)).toBe(0);
    expect(Math.max(...started)).toBe(26);
    expect(scheduler.peakRunning).toBe(6);
  });

  it('starts nothing while the list is inactive', () => {
    const { scheduler, runFrame } = manual();
    let started = 0;
    scheduler.register('k0', async () => void (started += 1));
    scheduler.setRange(null, () => 0);
    runFrame();
    expect(started).toBe(0);
  });

  it.each([
    [{ count: 30, lastVisible: 5 }, true],
    [{ count: 200, lastVisible: 10 }, false],
    [{ count: 200, lastVisible: 150 }, true],
    [{ count: 30, lastVisible: 5, active: false }, false],
    [{ count: 30, lastVisible: 5, isLoadingMore: true }, false],
    [{ count: 30, lastVisible: 5, hasMore: false }, false],
  ])('pages when %j: %s', (patch, wanted) => {
    expect(wantsNextPage({ active: true, hasMore: true, isLoading: false, isRefreshing: false, isLoadingMore: false, ...patch })).toBe(wanted);
  });
});

describe('the time label', () => {
  const now = new Date(2026, 5, 15, 18, 30);
  it.each([
    ['earlier today', new Date(2026, 5, 15, 9, 5), 'clock'],
    ['just after midnight', new Date(2026, 5, 15, 0, 1), 'clock'],
    ['yesterday', new Date(2026, 5, 14, 23, 59), 'day'],
    ['another year', new Date(2024, 0, 3, 12, 0), 'day'],
  ])('%s reads as the engine’s own text', (_name, at, kind) => {
    const expected =
      kind === 'clock'
        ? at.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })
        : at.toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
    expect(timeLabel(at.getTime(), now)).toBe(expected);
    expect(timeLabel(at.getTime(), now)).toBe(expected);
  });
});

import { describe, expect, it, vi } from 'vitest';
import {
  initialMediaSize,
  mediaFilesFromClipboard,
  mediaKindOf,
  mediaMimeTypeOf,
  namePastedMediaFile,
  probeMediaDimensions,
} from './media';
import { MediaCache } from './MediaCache';
import type { MediaKind } from '../model';

const file = (name: string, type: string, bytes = 1) => new File([new Uint8Array(bytes)], name, { type });

describe('media kind and type', () => {
  it.each([
    ['movie.MP4', '', 'video', 'video/mp4'],
    ['photo.jpg', '', 'image', 'image/*'],
    ['sound', 'audio/ogg; codecs=opus', 'audio', 'audio/ogg'],
    ['anim.gif', '', 'gif', 'image/gif'],
    ['clip', 'image/gif', 'gif', 'image/gif'],
    ['x.png', 'video/mp4', 'image', 'video/mp4'],
    ['x.ogv', 'audio/ogg', 'video', 'audio/ogg'],
    ['song.weba', '', 'audio', 'audio/webm'],
    ['notes.txt', 'text/plain', null, null],
    ['png', '', 'image', 'image/*'],
  ])('%s (%s) is %s stored as %s', (name, type, kind, mime) => {
    const f = file(name, type);
    expect(mediaKindOf(f)).toBe(kind);
    if (kind) expect(mediaMimeTypeOf(f, kind as MediaKind)).toBe(mime);
  });
});

describe('initial size', () => {
  it.each([
    ['image', 4000, 3000, 720, 540],
    ['image', 1000, 200, 720, 144],
    ['image', 300, 2000, 120, 560],
    ['image', 100, 50, 120, 72],
    ['video', undefined, undefined, 640, 360],
    ['video', Number.NaN, -3, 640, 360],
    ['audio', 4000, 3000, 360, 76],
  ] as const)('%s %s × %s gives %d × %d', (kind, w, h, width, height) => {
    expect(initialMediaSize(kind, w, h)).toEqual({ width, height });
  });
});

describe('pasted files', () => {
  it.each([
    ['image/png', /^pasted-media-\d+-1\.png$/],
    ['image/svg+xml', /^pasted-media-\d+-1\.svg$/],
    ['video/', /^pasted-media-\d+-1\.mp4$/],
    ['application/pdf', /^pasted-media-\d+-1\.bin$/],
  ])('a nameless %s is named', (type, pattern) => {
    const named = namePastedMediaFile(file('', type), 0);
    expect(named.name).toMatch(pattern);
    expect(named.type).toBe(type);
  });

  it('keeps named files and filters by kind', () => {
    const keep = file('a.png', 'image/png');
    expect(namePastedMediaFile(keep, 3)).toBe(keep);
    const items = [keep, file('b.txt', 'text/plain'), file('', 'image/png')].map((f) => ({ kind: 'file', getAsFile: () => f }));
    const files = mediaFilesFromClipboard({ items: [...items, { kind: 'string', getAsFile: () => null }] });
    expect(files.map((f) => f.name)).toEqual(['a.png', expect.stringMatching(/-3\.png$/)]);
    expect(mediaFilesFromClipboard({ items: [], files: [keep] })).toEqual([keep]);
    expect(mediaFilesFromClipboard(null)).toEqual([]);
  });
});

describe('probe', () => {
  it('gives nothing for audio and for a picture that never loads within 1.2 s', async () => {
    expect(await probeMediaDimensions(file('a.mp3', 'audio/mpeg'))).toBeNull();
    vi.useFakeTimers();
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    try {
      const pending = probeMediaDimensions(file('a.png', 'image/png'));
      await vi.advanceTimersByTimeAsync(1_200);
      expect(await pending).toBeNull();
      expect(revoke).toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
      revoke.mockRestore();
    }
  });
});

describe('probe of a video', () => {
  it('lets a video that never gave its size go only once its metadata is in', async () => {
    vi.useFakeTimers();
    const create = document.createElement.bind(document);
    const live = { readyState: 0, networkState: 2 };
    let probe: HTMLVideoElement | null = null;
    const spy = vi.spyOn(document, 'createElement').mockImplementation((name: string, options?: ElementCreationOptions) => {
      const element = create(name, options);
      if (element instanceof HTMLVideoElement) {
        for (const key of ['readyState', 'networkState'] as const) Object.defineProperty(element, key, { get: () => live[key] });
        vi.spyOn(element, 'load').mockImplementation(() => {});
        vi.spyOn(element, 'pause').mockImplementation(() => {});
        probe = element;
      }
      return element;
    });
    try {
      const pending = probeMediaDimensions(file('clip.webm', 'video/webm'));
      await vi.advanceTimersByTimeAsync(1_200);
      expect(await pending).toBeNull();
      const video = probe as HTMLVideoElement | null;
      expect(video?.hasAttribute('src')).toBe(true);
      expect(video?.pause).toHaveBeenCalled();
      expect(video?.load).not.toHaveBeenCalled();
      live.readyState = 1;
      video?.dispatchEvent(new Event('loadedmetadata'));
      expect(video?.hasAttribute('src')).toBe(false);
      expect(video?.load).toHaveBeenCalledTimes(1);
    } finally {
      spy.mockRestore();
      vi.useRealTimers();
    }
  });
});

describe('MediaCache', () => {
  const blob = (size: number) => new Blob([new Uint8Array(size)]);

  it('evicts least recently used entries beyond the budget', () => {
    const cache = new MediaCache(100);
    cache.put('a', blob(40));
    cache.put('b', blob(40));
    cache.get('a');
    cache.put('c', blob(40));
    expect([cache.has('a'), cache.has('b'), cache.has('c')]).toEqual([true, false, true]);
    expect(cache.totalBytes).toBe(80);
    cache.put('a', blob(10));
    expect(cache.totalBytes).toBe(50);
    cache.delete('a');
    cache.delete('a');
    expect(cache.totalBytes).toBe(40);
  });

  it('does not empty itself for one blob larger than the whole budget', () => {
    const cache = new MediaCache(100);
    cache.put('a', blob(40));
    cache.put('huge', blob(101));
    expect(cache.has('huge')).toBe(false);
    expect(cache.has('a')).toBe(true);
    expect(cache.totalBytes).toBe(40);
  });
});

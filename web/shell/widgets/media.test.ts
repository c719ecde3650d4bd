import { describe, expect, it, vi } from 'vitest';
import {
  DOWNLOAD_FAILED,
  DOWNLOAD_PREPARING,
  DOWNLOAD_SAVED,
  DOWNLOAD_STARTED,
  PhotoDownloader,
  sanitiseFileName,
  slideSize,
  type FileSaver,
} from './photoDownload';
import { VIDEO_PREFERENCES_KEY, VideoPreferences, normaliseVideoPreferences } from './videoPreferences';
import { normaliseVideoType } from './videoType';

describe('normaliseVideoType', () => {
  it.each([
    ['video/quicktime', 'video/mp4'],
    ['VIDEO/WEBM; codecs="vp9, opus"', 'video/webm'],
    [' video/ogg ', 'video/ogg'],
    ['video/3gp', 'video/3gp'],
    ['video/mpeg', 'video/mpeg'],
    ['video/x-msvideo', 'video/avi'],
    ['video/avi', 'video/avi'],
    ['', 'video/mp4'],
    ['application/vnd.apple.mpegurl', 'application/x-mpegurl'],
    ['application/dash+xml', 'application/dash+xml'],
  ])('%j → %s', (input, expected) => {
    expect(normaliseVideoType(input)).toBe(expected);
  });
});

describe('VideoPreferences', () => {
  it('keeps the choices as one record under one key and never a playback time', async () => {
    localStorage.clear();
    const a = new VideoPreferences(localStorage);
    await a.setVolume(0.4);
    await a.setMuted(true);
    await a.setPlaybackRate(1.5);
    const b = new VideoPreferences(localStorage);
    expect(await b.getVolume()).toBe(0.4);
    expect(await b.getMuted()).toBe(true);
    expect(await b.getPlaybackRate()).toBe(1.5);
    expect(await b.getTime()).toBeNull();
    expect(Object.keys(JSON.parse(localStorage.getItem(VIDEO_PREFERENCES_KEY)!))).not.toContain('time');
  });

  it.each([
    ['not JSON', '{oops'],
    ['an array', '[1]'],
    ['wrong types', '{"volume":"loud","muted":1,"rate":-2}'],
  ])('reads a damaged record (%s) as empty', async (_label, text) => {
    localStorage.setItem(VIDEO_PREFERENCES_KEY, text);
    const prefs = new VideoPreferences(localStorage);
    expect(await prefs.getVolume()).toBeNull();
    expect(await prefs.getMuted()).toBeNull();
    expect(await prefs.getPlaybackRate()).toBeNull();
  });

  it('survives a storage that refuses writes', async () => {
    const storage = { getItem: () => null, setItem: () => { throw new Error('full'); } } as unknown as Storage;
    await expect(new VideoPreferences(storage).setVolume(1)).resolves.toBeUndefined();
  });

  it('drops a malformed quality', () => {
    expect(normaliseVideoPreferences({ quality: { id: 3 } }).quality).toBeNull();
  });
});

describe('sanitiseFileName', () => {
  it.each([
    ['holiday.jpg', 'holiday.jpg'],
    ['../../.bashrc', 'bashrc'],
    ['C:\\Windows\\evil.png', 'evil.png'],
    ['a/b/c.png', 'c.png'],
    ['bad<>:"|?*name.png', 'bad_______name.png'],
    ['zero\u0000width\u200bname.png', 'zerowidthname.png'],
    ['\u202eexe.png', 'exe.png'],
    ['   ', 'image'],
    ['...', 'image'],
    ['CON', '_CON'],
    [42, 'image'],
  ])('%j → %j', (input, expected) => {
    expect(sanitiseFileName(input)).toBe(expected);
  });

  it('bounds the length and keeps the extension', () => {
    const name = sanitiseFileName(`${'x'.repeat(400)}.jpeg`);
    expect(name.length).toBe(120);
    expect(name.endsWith('.jpeg')).toBe(true);
  });
});

describe('PhotoDownloader', () => {
  function setup(response: Response | Error, saver?: FileSaver) {
    const toasts: (string | null)[] = [];
    const save = saver ?? { save: vi.fn(async () => 'saved' as const) };
    const fetchImage = vi.fn(async () => {
      if (response instanceof Error) throw response;
      return response;
    });
    return { toasts, save, downloader: new PhotoDownloader((t) => toasts.push(t), fetchImage, () => save) };
  }

  it('claims success only when the file was confirmed written', async () => {
    const { toasts, save, downloader } = setup(new Response('img', { status: 200 }));
    expect(await downloader.download('/a.png', '../x.png')).toBe('saved');
    expect(save.save).toHaveBeenCalledWith(expect.any(Blob), 'x.png');
    expect(toasts).toEqual([DOWNLOAD_PREPARING, DOWNLOAD_SAVED]);
  });

  it('says started, not saved, when the platform cannot confirm', async () => {
    const { toasts, downloader } = setup(new Response('img'), { save: async () => 'started' });
    await downloader.download('/a.png', 'a.png');
    expect(toasts.at(-1)).toBe(DOWNLOAD_STARTED);
  });

  it('hides the toast when the user cancels the save dialog', async () => {
    const { toasts, downloader } = setup(new Response('img'), { save: async () => 'cancelled' });
    await downloader.download('/a.png', 'a.png');
    expect(toasts.at(-1)).toBeNull();
  });

  it.each([
    ['a 404 answer', new Response('', { status: 404 })],
    ['a network failure', new TypeError('Failed to fetch')],
  ])('fails visibly on %s', async (_label, response) => {
    const { toasts, save, downloader } = setup(response);
    expect(await downloader.download('/a.png', 'a.png')).toBe('failed');
    expect(save.save).not.toHaveBeenCalled();
    expect(toasts.at(-1)).toBe(DOWNLOAD_FAILED);
  });

  it('fails visibly when writing fails', async () => {
    const { toasts, downloader } = setup(new Response('img'), { save: async () => { throw new Error('disk full'); } });
    await downloader.download('/a.png', 'a.png');
    expect(toasts.at(-1)).toBe(DOWNLOAD_FAILED);
  });

  it('ignores a click while one download runs', async () => {
    let release!: (r: Response) => void;
    const downloader = new PhotoDownloader(
      () => {},
      () => new Promise<Response>((r) => (release = r)),
      () => ({ save: async () => 'saved' }),
    );
    const first = downloader.download('/a', 'a');
    expect(await downloader.download('/a', 'a')).toBeNull();
    release(new Response('x'));
    expect(await first).toBe('saved');
    expect(downloader.running).toBe(false);
  });
});

describe('slideSize', () => {
  it.each([
    [640, 480, { width: 640, height: 480 }],
    [undefined, undefined, { width: 1800, height: 1200 }],
    [0, 480, { width: 1800, height: 1200 }],
    [Number.NaN, 480, { width: 1800, height: 1200 }],
    [Infinity, 480, { width: 1800, height: 1200 }],
  ])('%s × %s', (w, h, expected) => {
    expect(slideSize(w, h)).toEqual(expected);
  });
});

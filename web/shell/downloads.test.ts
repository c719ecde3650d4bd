import { afterEach, describe, expect, it, vi } from 'vitest';
import { DOWNLOAD_HOOK, downloadEnded } from './downloads';
import { DOWNLOAD_FAILED, DOWNLOAD_PREPARING, DOWNLOAD_SAVED, DOWNLOAD_STARTED, PhotoDownloader, shellSaver } from './widgets/photoDownload';

type Hook = (uri: string, saved: boolean, name: string) => void;
const hookOf = (target: object) => (target as Record<string, Hook>)[DOWNLOAD_HOOK];

afterEach(() => vi.useRealTimers());

describe('downloadEnded', () => {
  it('hears the shell report the end of its own download only', async () => {
    const target = {};
    const first = downloadEnded('blob:trelvo://localhost/a', 1000, target);
    const second = downloadEnded('blob:trelvo://localhost/b', 1000, target);
    hookOf(target)('blob:trelvo://localhost/b', false, '');
    hookOf(target)('blob:trelvo://localhost/other', true, 'x.png');
    hookOf(target)('blob:trelvo://localhost/a', true, 'photo (2).png');
    expect(await first).toEqual({ saved: true, name: 'photo (2).png' });
    expect(await second).toEqual({ saved: false, name: '' });
  });

  it('gives up without a report', async () => {
    vi.useFakeTimers();
    const ended = downloadEnded('blob:trelvo://localhost/c', 500, {});
    vi.advanceTimersByTime(500);
    expect(await ended).toBeNull();
  });
});

describe('the photo viewer in the desktop shell', () => {
  const image = () => vi.fn(async () => new Response('img', { status: 200 }));
  const run = async (end: { saved: boolean } | null) => {
    const toasts: (string | null)[] = [];
    const clicked: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    try {
      const downloader = new PhotoDownloader((t) => toasts.push(t), image(), () => shellSaver(async () => end));
      const outcome = await downloader.download('/a.png', '../holiday.png');
      return { outcome, toasts, clicked };
    } finally {
      click.mockRestore();
    }
  };

  it.each([
    [{ saved: true }, 'saved', DOWNLOAD_SAVED],
    [{ saved: false }, 'failed', DOWNLOAD_FAILED],
    [null, 'started', DOWNLOAD_STARTED],
  ] as const)('a shell report of %j shows %s', async (end, outcome, notice) => {
    const result = await run(end);
    expect(result.clicked).toEqual(['holiday.png']);
    expect(result.outcome).toBe(outcome);
    expect(result.toasts).toEqual([DOWNLOAD_PREPARING, notice]);
  });
});

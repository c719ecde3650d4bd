import { describe, expect, it, vi } from 'vitest';
import { SeedReveal } from './SeedReveal';

const PHRASE = '0a1b2c3d 4e5f6071 8293a4b5 c6d7e8f9 00112233 44556677 8899aabb ccddeeff';

describe('SeedReveal', () => {
  it('a user whose seed was issued sees the revealed face and never the offer', async () => {
    const seed = new SeedReveal();
    expect(seed.card(true)).toBe('revealed');
    const issue = vi.fn(async () => PHRASE);
    await seed.reveal(issue, true);
    expect(issue).not.toHaveBeenCalled();
  });

  it('reveals once; hiding leaves the revealed face and the phrase cannot come back', async () => {
    const seed = new SeedReveal();
    expect(seed.card(false)).toBe('offer');
    const issue = vi.fn(async () => PHRASE);
    const running = seed.reveal(issue);
    expect(seed.snapshot.issuing).toBe(true);
    await seed.reveal(issue); // ignored while issuing
    await running;
    expect(issue).toHaveBeenCalledTimes(1);
    expect(seed.card(false)).toBe('shown');
    expect(seed.snapshot.seed).toBe(PHRASE);
    seed.hide();
    expect(seed.card(false)).toBe('revealed');
    expect(seed.snapshot.seed).toBeNull();
    await seed.reveal(issue);
    expect(issue).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['an "already been issued" failure switches to revealed', new Error('The sign-in seed has already been issued.'), 'The sign-in seed has already been issued.', 'revealed'],
    ['another failure keeps the offer', new Error('The authentication service could not be reached.'), 'The authentication service could not be reached.', 'offer'],
    ['a blank message gives the fallback', new Error('  '), 'The sign-in seed could not be issued.', 'offer'],
  ])('%s', async (_label, failure, message, card) => {
    const seed = new SeedReveal();
    await seed.reveal(() => Promise.reject(failure));
    expect(seed.snapshot.error).toBe(message);
    expect(seed.snapshot.issuing).toBe(false);
    expect(seed.card(false)).toBe(card);
  });

  it('copies with the clipboard when offered', async () => {
    const seed = new SeedReveal();
    await seed.reveal(async () => PHRASE);
    const writeText = vi.fn(async () => {});
    await seed.copy({ clipboard: { writeText }, document });
    expect(writeText).toHaveBeenCalledWith(PHRASE);
    expect(seed.snapshot.copied).toBe(true);
  });

  it.each([
    ['still holding the seed is cleared', PHRASE, ''],
    ['holding something the user copied since keeps it', 'my own note', 'my own note'],
  ])('after a while a clipboard %s', async (_name, meanwhile, after) => {
    const seed = new SeedReveal();
    await seed.reveal(async () => PHRASE);
    let board = '';
    const clipboard = { writeText: vi.fn(async (text: string) => void (board = text)), readText: async () => board };
    const timers: Array<{ run: () => void; ms: number }> = [];
    await seed.copy({ clipboard, document, setTimer: (run, ms) => timers.push({ run, ms }) });
    expect(board).toBe(PHRASE);
    expect(seed.snapshot).toMatchObject({ copied: true, clearsClipboard: true });
    expect(timers.map((t) => t.ms)).toEqual([60_000]);
    board = meanwhile;
    seed.hide();
    timers[0].run();
    await vi.waitFor(() => expect(board).toBe(after));
    expect(clipboard.writeText).toHaveBeenCalledTimes(after === '' ? 2 : 1);
  });

  it('without a clipboard copies through a hidden text area and removes it', async () => {
    const seed = new SeedReveal();
    await seed.reveal(async () => PHRASE);
    let copiedText: string | null = null;
    const exec = vi.fn(() => {
      copiedText = (document.activeElement as HTMLTextAreaElement | null)?.value ?? document.querySelector('textarea')?.value ?? null;
      return true;
    });
    document.execCommand = exec as never;
    await seed.copy({ clipboard: null, document });
    expect(exec).toHaveBeenCalledWith('copy');
    expect(copiedText).toBe(PHRASE);
    expect(document.querySelector('textarea')).toBeNull();
    expect(seed.snapshot.copied).toBe(true);
  });

  it('in the desktop app hands the seed to the shell, which clears the clipboard itself', async () => {
    const seed = new SeedReveal();
    await seed.reveal(async () => PHRASE);
    const secretClipboard = vi.fn(async () => {});
    const writeText = vi.fn(async () => {});
    await seed.copy({ clipboard: { writeText }, document, secretClipboard });
    expect(secretClipboard).toHaveBeenCalledWith(PHRASE, 60_000);
    expect(writeText).not.toHaveBeenCalled();
    expect(seed.snapshot).toMatchObject({ copied: true, clearsClipboard: true, error: null });
  });

  it('a failing copy asks the user to select the seed', async () => {
    const seed = new SeedReveal();
    await seed.reveal(async () => PHRASE);
    await seed.copy({ clipboard: { writeText: () => Promise.reject(new Error('denied')) } });
    expect(seed.snapshot.error).toBe('The seed could not be copied. Select it manually.');
    expect(seed.snapshot.copied).toBe(false);
    await seed.copy({ secretClipboard: () => Promise.reject('The text could not be copied.') });
    expect(seed.snapshot).toMatchObject({ copied: false, error: 'The seed could not be copied. Select it manually.' });
  });

  it('announces every change', async () => {
    const seen: boolean[] = [];
    const seed = new SeedReveal((s) => seen.push(s.issuing));
    await seed.reveal(async () => PHRASE);
    expect(seen[0]).toBe(true);
    expect(seen.at(-1)).toBe(false);
  });
});

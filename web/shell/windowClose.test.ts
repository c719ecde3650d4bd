import { describe, expect, it } from 'vitest';
import { isQuitShortcut, settleBeforeClose, SETTLE_HOOK } from './windowClose';

const hookOf = (target: object) => (target as Record<string, unknown>)[SETTLE_HOOK] as (() => Promise<void>) | undefined;

describe('settleBeforeClose', () => {
  it('lets the shell await the pending writes, and a failed write does not hold the close', async () => {
    const target = {};
    const stored: string[] = [];
    settleBeforeClose(async () => {
      await new Promise((resolve) => setTimeout(resolve, 5));
      stored.push('canvas');
    }, target);
    await hookOf(target)?.();
    expect(stored).toEqual(['canvas']);

    settleBeforeClose(() => Promise.reject(new Error('disk full')), target);
    await expect(hookOf(target)?.()).resolves.toBeUndefined();
  });

  it('removes only its own hook', () => {
    const target = {};
    const removeFirst = settleBeforeClose(async () => {}, target);
    const second = settleBeforeClose(async () => {}, target);
    const installed = hookOf(target);
    removeFirst();
    expect(hookOf(target)).toBe(installed);
    second();
    expect(hookOf(target)).toBeUndefined();
  });
});

describe('isQuitShortcut', () => {
  const key = (k: string, mods: Partial<Record<'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey', boolean>> = {}) => ({
    key: k,
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    metaKey: false,
    ...mods,
  });
  it.each([
    [key('q', { ctrlKey: true }), true],
    [key('Q', { ctrlKey: true }), true],
    [key('q'), false],
    [key('q', { ctrlKey: true, shiftKey: true }), false],
    [key('q', { ctrlKey: true, altKey: true }), false],
    [key('w', { ctrlKey: true }), false],
  ])('%o → %s', (event, expected) => {
    expect(isQuitShortcut(event)).toBe(expected);
  });
});

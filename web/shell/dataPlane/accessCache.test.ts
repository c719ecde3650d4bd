import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DovnAccessCache } from './accessCache';
import type { NodeAccess } from './routes';

const access = (ticket: string, expiresInSeconds = 600): NodeAccess => ({
  node: { id: 'n', deviceName: 'N' },
  candidates: [],
  ticket,
  expiresAt: Math.floor(Date.now() / 1000) + expiresInSeconds,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('DovnAccessCache', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
  });
  afterEach(() => vi.useRealTimers());

  it('two gets during one fetch cause one fetch; the entry lives 15 s', async () => {
    const cache = new DovnAccessCache();
    const pending = deferred<NodeAccess>();
    const load = vi.fn(() => pending.promise);
    const first = cache.get('n', load);
    const second = cache.get('n', load);
    pending.resolve(access('t1'));
    expect((await first).ticket).toBe('t1');
    expect((await second).ticket).toBe('t1');
    expect(load).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(14_999);
    expect((await cache.get('n', async () => access('t2'))).ticket).toBe('t1');
    vi.advanceTimersByTime(1);
    expect((await cache.get('n', async () => access('t3'))).ticket).toBe('t3');
  });

  it('an invalidate during a fetch answers the caller but keeps nothing', async () => {
    const cache = new DovnAccessCache();
    const pending = deferred<NodeAccess>();
    const first = cache.get('n', () => pending.promise);
    cache.invalidate('n');
    pending.resolve(access('old'));
    expect((await first).ticket).toBe('old');
    expect((await cache.get('n', async () => access('new'))).ticket).toBe('new');
  });

  it('a clear during a fetch keeps nothing either', async () => {
    const cache = new DovnAccessCache();
    const pending = deferred<NodeAccess>();
    const first = cache.get('n', () => pending.promise);
    cache.clear();
    pending.resolve(access('old'));
    await first;
    expect((await cache.get('n', async () => access('new'))).ticket).toBe('new');
  });

  it('a ticket 20 s from expiry is returned but not kept', async () => {
    const cache = new DovnAccessCache();
    expect((await cache.get('n', async () => access('short', 20))).ticket).toBe('short');
    expect((await cache.get('n', async () => access('next'))).ticket).toBe('next');
  });

  it('a ticket 40 s from expiry is kept only until 30 s before it', async () => {
    const cache = new DovnAccessCache();
    await cache.get('n', async () => access('a', 40));
    vi.advanceTimersByTime(9_000);
    expect((await cache.get('n', async () => access('b'))).ticket).toBe('a');
    vi.advanceTimersByTime(1_000);
    expect((await cache.get('n', async () => access('c'))).ticket).toBe('c');
  });

  it('a forced get bypasses the entry and replaces it', async () => {
    const cache = new DovnAccessCache();
    await cache.get('n', async () => access('a'));
    expect((await cache.get('n', async () => access('forced'), true)).ticket).toBe('forced');
    expect((await cache.get('n', async () => access('c'))).ticket).toBe('forced');
  });

  it('a synchronous throw of the fetch becomes a rejection and frees the key', async () => {
    const cache = new DovnAccessCache();
    await expect(cache.get('n', () => { throw new Error('no'); })).rejects.toThrow('no');
    expect((await cache.get('n', async () => access('ok'))).ticket).toBe('ok');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PublicReservation, RESERVATION_HEADER, exceedsPool, keepReservationAlive, poolCandidates, type PublicPoolGateway } from './publicReservation';

describe('keeping a reservation alive', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000_000);
  });
  afterEach(() => vi.useRealTimers());

  const nowS = () => Math.floor(Date.now() / 1000);

  it('first renews a 60 s reservation after 1 s, then by the answered expiry', async () => {
    const renewals: number[] = [];
    const renew = vi.fn(async () => {
      renewals.push(Date.now());
      return { reservationId: 'r', expiresAt: nowS() + 300 };
    });
    const stop = keepReservationAlive({ renewPublicStorage: renew }, { reservationId: 'r', expiresAt: nowS() + 60 });
    await vi.advanceTimersByTimeAsync(999);
    expect(renew).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(renew).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(179_000);
    expect(renew).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(renew).toHaveBeenCalledTimes(2);
    await stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(renew).toHaveBeenCalledTimes(2);
  });

  it('retries a failed renewal every 10 s until the expiry, then stops', async () => {
    const renew = vi.fn(async () => {
      throw new Error('Public Dovn reservation failed.');
    });
    keepReservationAlive({ renewPublicStorage: renew }, { reservationId: 'r', expiresAt: nowS() + 35 });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(renew).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(renew).toHaveBeenCalledTimes(4);
    // The fourth failed at 31 s, before the expiry: one more try at 41 s, and none after it.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(renew).toHaveBeenCalledTimes(5);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(renew).toHaveBeenCalledTimes(5);
  });

  it('stopping waits for a renewal in flight and sends none after', async () => {
    let release!: () => void;
    const renew = vi.fn(
      () =>
        new Promise<{ reservationId: string; expiresAt: number }>((resolve) => {
          release = () => resolve({ reservationId: 'r', expiresAt: nowS() + 60 });
        }),
    );
    const stop = keepReservationAlive({ renewPublicStorage: renew }, { reservationId: 'r', expiresAt: nowS() + 10 });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(renew).toHaveBeenCalledTimes(1);
    let stopped = false;
    const stopping = stop().then(() => (stopped = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(stopped).toBe(false);
    release();
    await stopping;
    await vi.advanceTimersByTimeAsync(600_000);
    expect(renew).toHaveBeenCalledTimes(1);
  });
});

describe('the pool figures', () => {
  it.each<[string, number, number | undefined, boolean]>([
    ['fits to the byte', 10, undefined, false],
    ['passes by one byte', 11, undefined, true],
    ['is measured against the limit given', 11, 200, false],
  ])('new content %s', (_, bytes, limit, exceeds) => {
    expect(exceedsPool({ limitBytes: 100, usedBytes: 86, reservedBytes: 4 }, bytes, limit)).toBe(exceeds);
  });

  it('counts missing figures as 0 and tries only nodes with room, in the listed order', () => {
    expect(exceedsPool({ limitBytes: 5 }, 5)).toBe(false);
    const figures = { limitBytes: 100, nodeCandidates: [{ nodeId: 'c', availableBytes: 9 }, { nodeId: 'a', availableBytes: 3 }, { nodeId: 'b', availableBytes: 4 }] };
    expect(poolCandidates(figures, 4)).toEqual(['c', 'b']);
    expect(poolCandidates({ limitBytes: 100 }, 1)).toEqual([]);
  });
});

describe('a reservation', () => {
  function gateway(fail: string[] = []) {
    const calls: string[] = [];
    const step = (name: string, ...args: unknown[]) => {
      calls.push([name, ...args].join(' '));
      return fail.includes(name) ? Promise.reject(new Error(`${name} failed`)) : Promise.resolve();
    };
    const pool: PublicPoolGateway = {
      reservePublicStorage: async (nodeId, bytes) => (await step('reserve', nodeId, bytes), { reservationId: 'r1', expiresAt: 0 }),
      commitPublicStorage: (id, postId) => step('commit', id, postId),
      cancelPublicStorage: (id) => step('cancel', id),
      releasePublicPost: (nodeId, postId) => step('release', nodeId, postId),
    };
    return { pool, calls };
  }

  it.each<[string, string[], boolean, string[]]>([
    ['is cancelled when undone before its commit', [], false, ['reserve n 5', 'cancel r1']],
    ['has its bytes released when undone after its commit', [], true, ['reserve n 5', 'commit r1 m', 'release n m']],
    ['is cancelled when its commit failed', ['commit'], true, ['reserve n 5', 'commit r1 m', 'cancel r1']],
    ['ignores a failed undo', ['cancel'], false, ['reserve n 5', 'cancel r1']],
  ])('%s', async (_, fail, commit, calls) => {
    const t = gateway(fail);
    const reservation = await PublicReservation.reserve(t.pool, 'n', 5);
    expect(reservation.header).toEqual({ [RESERVATION_HEADER]: 'r1' });
    if (commit) await reservation.commit('m').catch(() => {});
    await expect(reservation.undo()).resolves.toBeUndefined();
    expect(t.calls).toEqual(calls);
  });

  it('is renewed only when asked, and never once committed', async () => {
    vi.useFakeTimers();
    try {
      const renew = vi.fn(async () => ({ expiresAt: Math.floor(Date.now() / 1000) + 60 }));
      const plain = await PublicReservation.reserve(gateway().pool, 'n', 5);
      const renewed = await PublicReservation.reserve(gateway().pool, 'n', 5, { renewPublicStorage: renew });
      await vi.advanceTimersByTimeAsync(1_000);
      expect(renew).toHaveBeenCalledTimes(1);
      await renewed.commit('m');
      await plain.commit('m');
      await vi.advanceTimersByTimeAsync(600_000);
      expect(renew).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

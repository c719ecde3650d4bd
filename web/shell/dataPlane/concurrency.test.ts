import { describe, expect, it } from 'vitest';
import { mapWithConcurrency, settleWithConcurrency } from './concurrency';

async function peak(limit: number, run: typeof mapWithConcurrency) {
  let now = 0;
  let most = 0;
  const results = await run([1, 2, 3, 4, 5], limit, async (item) => {
    now += 1;
    most = Math.max(most, now);
    await new Promise((r) => setTimeout(r, 5));
    now -= 1;
    return item * 10;
  });
  return { most, results };
}

describe('bounded concurrency', () => {
  it.each([
    [0, 1],
    [Number.NaN, 1],
    [2.7, 2],
    [Infinity, 1],
    [10, 5],
  ])('limit %s runs %s workers and keeps input order', async (limit, workers) => {
    const { most, results } = await peak(limit, mapWithConcurrency);
    expect(most).toBe(workers);
    expect(results).toEqual([10, 20, 30, 40, 50]);
  });

  it('an empty list gives an empty list', async () => {
    expect(await mapWithConcurrency([], 3, async () => 1)).toEqual([]);
  });

  it('map rejects at the first failure; settle records every outcome', async () => {
    const work = async (n: number) => {
      if (n === 2) throw new Error('two');
      return n;
    };
    await expect(mapWithConcurrency([1, 2, 3], 2, work)).rejects.toThrow('two');
    const settled = await settleWithConcurrency([1, 2, 3], 2, work);
    expect(settled.map((s) => s.status)).toEqual(['fulfilled', 'rejected', 'fulfilled']);
    expect((settled[1] as { reason: Error }).reason.message).toBe('two');
  });
});

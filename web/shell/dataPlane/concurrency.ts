export type Settled<T> = { status: 'fulfilled'; value: T } | { status: 'rejected'; reason: unknown };

/** The number of workers a limit gives: at least 1, whole, and 1 for a limit that is not finite. */
export function workerCount(limit: number, length: number): number {
  const normal = Number.isFinite(limit) ? Math.max(1, Math.floor(limit)) : 1;
  return Math.min(normal, length);
}

async function runWorkers<T>(
  items: readonly T[],
  limit: number,
  step: (item: T, index: number) => Promise<void>,
): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const index = next++;
      await step(items[index], index);
    }
  };
  await Promise.all(Array.from({ length: workerCount(limit, items.length) }, worker));
}

/** Results in input order; the first failure rejects the call, running work is not cancelled. */
export async function mapWithConcurrency<T, R>(
  items: readonly T[],
  limit: number,
  work: (item: T, index: number) => Promise<R>,
): Promise<R[]> {
  const results = new Array<R>(items.length);
  await runWorkers(items, limit, async (item, index) => {
    results[index] = await work(item, index);
  });
  return results;
}

/** Every outcome in input order; never rejects. */
export async function settleWithConcurrency<T, R>(
  items: readonly T[],
  limit: number,
  work: (item: T, index: number) => Promise<R>,
): Promise<Settled<R>[]> {
  const results = new Array<Settled<R>>(items.length);
  await runWorkers(items, limit, async (item, index) => {
    try {
      results[index] = { status: 'fulfilled', value: await work(item, index) };
    } catch (reason) {
      results[index] = { status: 'rejected', reason };
    }
  });
  return results;
}

import { describe, expect, it, vi } from 'vitest';
import { SaveQueue } from './SaveQueue';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A write that completes only when the test says so, remembering what it wrote. */
function manualWrites<T>() {
  const written: T[] = [];
  const open: { value: T; resolve: () => void; reject: (error: unknown) => void }[] = [];
  const write = (value: T) =>
    new Promise<void>((resolve, reject) => {
      written.push(value);
      open.push({ value, resolve, reject });
    });
  const settle = async (error?: unknown) => {
    const next = open.shift()!;
    if (error === undefined) next.resolve();
    else next.reject(error);
    await flush();
  };
  return { written, open, write, settle };
}

describe('SaveQueue', () => {
  it('writes A, then C, for edits A, B, C in quick succession; B and C complete together', async () => {
    const writes = manualWrites<string>();
    const queue = new SaveQueue(writes.write);
    const done: string[] = [];
    const a = queue.enqueue('A').then(() => done.push('A'));
    const b = queue.enqueue('B').then(() => done.push('B'));
    const c = queue.enqueue('C').then(() => done.push('C'));
    await flush();
    expect(writes.written).toEqual(['A']);
    expect(queue.hasActive && queue.hasPending).toBe(true);
    await writes.settle();
    await a;
    await flush();
    expect(writes.written).toEqual(['A', 'C']);
    expect(done).toEqual(['A']);
    await writes.settle();
    await Promise.all([b, c]);
    expect(done).toEqual(['A', 'B', 'C']);
    expect(queue.hasWork).toBe(false);
  });

  it('joins a value equal to the one being written while nothing waits', async () => {
    const writes = manualWrites<string>();
    const queue = new SaveQueue(writes.write);
    const first = queue.enqueue('A');
    await flush();
    const again = queue.enqueue('A');
    await writes.settle();
    await Promise.all([first, again]);
    expect(writes.written).toEqual(['A']);
  });

  it('makes a value equal to the active one pending in place of B, and B completes with it', async () => {
    const writes = manualWrites<string>();
    const queue = new SaveQueue(writes.write);
    void queue.enqueue('A');
    await flush();
    const b = queue.enqueue('B');
    const a2 = queue.enqueue('A');
    await writes.settle();
    await flush();
    expect(writes.written).toEqual(['A', 'A']);
    await writes.settle();
    await expect(Promise.all([b, a2])).resolves.toBeDefined();
  });

  it('on a failed write calls the handlers of B and C in order, fails both, and writes a later value', async () => {
    const writes = manualWrites<string>();
    const log: string[] = [];
    const idle = vi.fn();
    const queue = new SaveQueue(writes.write, { onIdle: idle });
    void queue.enqueue('A');
    await flush();
    const b = queue.enqueue('B', () => log.push('handler B'));
    const c = queue.enqueue('C', () => {
      log.push('handler C');
      throw new Error('ignored');
    });
    b.catch((error) => log.push(`B failed: ${error}`));
    c.catch((error) => log.push(`C failed: ${error}`));
    await writes.settle();
    await flush();
    await writes.settle('disk full');
    await flush();
    expect(log).toEqual(['handler B', 'handler C', 'B failed: disk full', 'C failed: disk full']);
    expect(idle).toHaveBeenCalledTimes(1);
    const d = queue.enqueue('D');
    await flush();
    await writes.settle();
    await d;
    expect(writes.written).toEqual(['A', 'C', 'D']);
  });

  it('cancelPending fails only the waiting callers; the write in flight completes', async () => {
    const writes = manualWrites<string>();
    const handler = vi.fn();
    const queue = new SaveQueue(writes.write);
    const a = queue.enqueue('A');
    await flush();
    const b = queue.enqueue('B', handler);
    queue.cancelPending('closed');
    await expect(b).rejects.toBe('closed');
    await writes.settle();
    await expect(a).resolves.toBeUndefined();
    expect(handler).not.toHaveBeenCalled();
    expect(writes.written).toEqual(['A']);
  });

  it('uses the given equality and drains values enqueued during a drain', async () => {
    const writes = manualWrites<{ n: number }>();
    const queue = new SaveQueue(writes.write, { equals: (x, y) => x.n === y.n });
    void queue.enqueue({ n: 1 });
    await flush();
    const same = queue.enqueue({ n: 1 });
    const drained = queue.drain();
    await writes.settle();
    await same;
    void queue.enqueue({ n: 2 });
    await flush();
    await writes.settle();
    await drained;
    expect(writes.written.map((value) => value.n)).toEqual([1, 2]);
    expect(queue.hasWork).toBe(false);
  });

  it('keeps one write in flight however fast values arrive', async () => {
    let inFlight = 0;
    let most = 0;
    const queue = new SaveQueue<number>(async () => {
      inFlight += 1;
      most = Math.max(most, inFlight);
      await new Promise((resolve) => setTimeout(resolve, 1));
      inFlight -= 1;
    });
    await Promise.all(Array.from({ length: 20 }, (_, i) => queue.enqueue(i)));
    expect(most).toBe(1);
  });
});

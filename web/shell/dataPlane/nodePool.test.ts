import { describe, expect, it } from 'vitest';
import { DovnHttpError } from './errors';
import { NodeConnectionPool, readBodyCapped, unreachable } from './nodePool';
import type { DovnConnection } from './connection';

/** A 64 MiB body made chunk by chunk as it is read, counting what was pulled and whether it was cancelled. */
function hugeBody(chunk = 4_096, total = 64 * 1_048_576) {
  const seen = { pulled: 0, cancelled: false };
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (seen.pulled >= total) return controller.close();
      seen.pulled += chunk;
      controller.enqueue(new Uint8Array(chunk).fill(32));
    },
    cancel() {
      seen.cancelled = true;
    },
  }, { highWaterMark: 0 });
  return { response: new Response(stream), seen };
}

describe('a capped body read', () => {
  it('stops a 64 MiB body just past the cap and cancels the stream', async () => {
    const { response, seen } = hugeBody();
    expect(await readBodyCapped(response, 32_768)).toBeNull();
    expect(seen.cancelled).toBe(true);
    expect(seen.pulled).toBeLessThanOrEqual(32_768 + 2 * 4_096);
  });

  it.each([
    [32_768, 32_768],
    [32_769, null],
    [0, 0],
  ])('a body of %i bytes reads as %j bytes', async (size, read) => {
    const answer = await readBodyCapped(new Response(new Uint8Array(size)), 32_768);
    expect(answer === null ? null : answer.byteLength).toBe(read);
  });
});

describe('working on a node', () => {
  const conn = (id: number) => ({ id, isReusable: () => true, validate: async () => undefined }) as unknown as DovnConnection;

  it.each([
    ['a network failure', new Error('Failed to fetch'), true],
    ['a 401', new DovnHttpError(401, 'Unauthorized.'), true],
    ['a 503', new DovnHttpError(503, 'Busy.'), true],
    ['a 404', new DovnHttpError(404, 'Not found.'), false],
  ])('with retry tries a fresh connection once after %s: %s', async (_name, failure, again) => {
    let opened = 0;
    const pool = new NodeConnectionPool({ accessNode: async () => ({}) as never }, async () => conn(++opened));
    const used: number[] = [];
    const work = async (c: DovnConnection) => {
      used.push((c as unknown as { id: number }).id);
      throw failure;
    };
    await expect(pool.withNode('n', work, true)).rejects.toThrow(`The selected Dovn could not be reached. ${failure.message}`);
    expect(used).toEqual(again ? [1, 2] : [1]);
  });

  it('never retries without the flag, and names the failure once', async () => {
    let opened = 0;
    const pool = new NodeConnectionPool({ accessNode: async () => ({}) as never }, async () => conn(++opened));
    await expect(pool.withNode('n', async () => Promise.reject(new Error('')), false)).rejects.toThrow(
      'The selected Dovn could not be reached. Keep its host online and use the same network.',
    );
    expect(opened).toBe(1);
    expect(unreachable('x?access_token=secret').message).not.toContain('secret');
  });
});

import { describe, expect, it } from 'vitest';
import type { AccessProvider } from '../../shell/dataPlane/accessCache';
import type { VurmaRoomRoute } from '../types';
import { VurmaHostTransport, type RoomConnection } from './VurmaHostTransport';

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const nodes: AccessProvider = { accessNode: () => Promise.reject(new Error('not used')) };

/** A transport whose route lookups, connection attempts and node answers the test controls. */
function harness() {
  const routes: { args: [string, string]; answer: Deferred<VurmaRoomRoute> }[] = [];
  const opens: { nodeId: string; answer: Deferred<RoomConnection> }[] = [];
  const requests: { path: string; init: RequestInit; timeout: number | undefined; maxBytes?: number }[] = [];
  let fail: Error | null = null;
  const connection: RoomConnection = {
    json: async <T>(path: string, init: RequestInit = {}, timeout?: number, maxBytes?: number) => {
      requests.push({ path, init, timeout, maxBytes });
      if (fail) throw fail;
      return { path } as T;
    },
  };
  const vurma = {
    messageRoute(spaceId: string, roomId: string) {
      const answer = deferred<VurmaRoomRoute>();
      routes.push({ args: [spaceId, roomId], answer });
      return answer.promise;
    },
    voiceIce: async () => ({ expiresAt: 1, iceServers: [] }),
  };
  const transport = new VurmaHostTransport(vurma, nodes, (given, nodeId) => {
    expect(given).toBe(nodes);
    const answer = deferred<RoomConnection>();
    opens.push({ nodeId, answer });
    return answer.promise;
  });
  const settle = async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  };
  return { transport, routes, opens, requests, connection, settle, failWith: (error: Error | null) => (fail = error) };
}

describe('VurmaHostTransport', () => {
  it('shares one route lookup and one connection among concurrent requests of a room', async () => {
    const h = harness();
    const a = h.transport.request('s1', 'r1', '/a');
    const b = h.transport.request('s1', 'r1', '/b', { method: 'POST', headers: { 'content-type': 'application/json' } });
    expect(h.routes).toHaveLength(1);
    h.routes[0].answer.resolve({ nodeId: 'n1' });
    await h.settle();
    expect(h.opens.map((o) => o.nodeId)).toEqual(['n1']);
    h.opens[0].answer.resolve(h.connection);
    expect(await a).toEqual({ path: '/a' });
    expect(await b).toEqual({ path: '/b' });
    // A third request, and one of another room on the same node, reuse the connection.
    const c = h.transport.request('s1', 'r1', '/c');
    const d = h.transport.request('s1', 'r2', '/d');
    h.routes[1].answer.resolve({ nodeId: 'n1' });
    await Promise.all([c, d]);
    expect(h.routes.map((r) => r.args)).toEqual([['s1', 'r1'], ['s1', 'r2']]);
    expect(h.opens).toHaveLength(1);
  });

  it('sends both room headers beside the caller’s and the 15 s time-out unless told otherwise', async () => {
    const h = harness();
    const done = h.transport.request('space-1', 'room-1', '/m', { method: 'POST', headers: { 'content-type': 'application/json' } });
    h.routes[0].answer.resolve({ nodeId: 'n1' });
    await h.settle();
    h.opens[0].answer.resolve(h.connection);
    await done;
    await h.transport.request('space-1', 'room-1', '/m', {}, 900, 4096);
    const headers = new Headers(h.requests[0].init.headers);
    expect(headers.get('x-ostemira-vurma-room')).toBe('room-1');
    expect(headers.get('x-ostemira-vurma-space')).toBe('space-1');
    expect(headers.get('content-type')).toBe('application/json');
    expect(h.requests[0].init.method).toBe('POST');
    expect(h.requests.map((r) => r.timeout)).toEqual([15_000, 900]);
    // The body cap reaches the node read; without one the node's own default applies.
    expect(h.requests.map((r) => r.maxBytes)).toEqual([undefined, 4096]);
  });

  it('after a failure asks for the route again and opens a fresh connection', async () => {
    const h = harness();
    const first = h.transport.request('s', 'r', '/x');
    h.routes[0].answer.resolve({ nodeId: 'n1' });
    await h.settle();
    h.opens[0].answer.resolve(h.connection);
    await first;
    h.failWith(new Error('Dovn request failed (503).'));
    await expect(h.transport.request('s', 'r', '/x')).rejects.toThrow('Dovn request failed (503).');
    expect(h.routes).toHaveLength(1);
    h.failWith(null);
    const again = h.transport.request('s', 'r', '/x');
    expect(h.routes).toHaveLength(2);
    h.routes[1].answer.resolve({ nodeId: 'n1' });
    await h.settle();
    expect(h.opens).toHaveLength(2);
    h.opens[1].answer.resolve(h.connection);
    await again;
  });

  it('forgets a failed route lookup and a failed connection attempt', async () => {
    const h = harness();
    const lost = h.transport.request('s', 'r', '/x');
    h.routes[0].answer.reject('Vurma message routing is unavailable.');
    await expect(lost).rejects.toBe('Vurma message routing is unavailable.');
    const second = h.transport.request('s', 'r', '/x');
    h.routes[1].answer.resolve({ nodeId: 'n1' });
    await h.settle();
    h.opens[0].answer.reject(new Error('Keep the host online and use the same network.'));
    await expect(second).rejects.toThrow('Keep the host online');
    const third = h.transport.request('s', 'r', '/x');
    expect(h.routes).toHaveLength(3);
    h.routes[2].answer.resolve({ nodeId: 'n1' });
    await h.settle();
    expect(h.opens).toHaveLength(2);
    h.opens[1].answer.resolve(h.connection);
    await third;
  });

  it('does not let an older failure evict entries made after it', async () => {
    const h = harness();
    const old = h.transport.request('s', 'r', '/old');
    h.routes[0].answer.resolve({ nodeId: 'n1' });
    await h.settle();
    // The caches are emptied while the old connection attempt is still on its way.
    h.transport.reset();
    const fresh = h.transport.request('s', 'r', '/new');
    h.routes[1].answer.resolve({ nodeId: 'n1' });
    await h.settle();
    expect(h.opens).toHaveLength(2);
    h.opens[0].answer.reject(new Error('old route down'));
    await expect(old).rejects.toThrow('old route down');
    h.opens[1].answer.resolve(h.connection);
    await fresh;
    // The newer entries survived the older failure: no new lookup, no new connection.
    await h.transport.request('s', 'r', '/next');
    expect(h.routes).toHaveLength(2);
    expect(h.opens).toHaveLength(2);
  });

  it('reset empties both caches; voiceIce is the gateway’s', async () => {
    const h = harness();
    const first = h.transport.request('s', 'r', '/x');
    h.routes[0].answer.resolve({ nodeId: 'n1' });
    await h.settle();
    h.opens[0].answer.resolve(h.connection);
    await first;
    h.transport.reset();
    void h.transport.request('s', 'r', '/x');
    expect(h.routes).toHaveLength(2);
    expect(await h.transport.voiceIce()).toEqual({ expiresAt: 1, iceServers: [] });
  });
});

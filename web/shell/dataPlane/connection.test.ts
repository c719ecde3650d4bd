// @vitest-environment node
// Opening a connection against real loopback nodes: the status probe chooses among a node's
// routes, so a node of one route may be taken without it; such a connection is proven by its first
// answer, and until then `validate` still asks the node.
import { createServer } from 'node:net';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { DovnConnection } from './connection';
import { readBodyBytes } from './request';
import type { NodeAccess, NodeRoute } from './routes';
import { startLoopbackNode, type LoopbackNode } from './testing/loopbackNode';

let node: LoopbackNode;
let deadPort = 0;

beforeAll(async () => {
  node = await startLoopbackNode();
  // A port that was just free: nothing answers there.
  const probe = createServer();
  await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve));
  deadPort = (probe.address() as AddressInfo).port;
  await new Promise((resolve) => probe.close(resolve));
});

afterAll(() => node.close());

beforeEach(() => {
  node.received.length = 0;
});

const live = (): NodeRoute => ({ kind: 'public', address: '127.0.0.1', port: node.port });
const dead = (): NodeRoute => ({ kind: 'lan', address: '127.0.0.1', port: deadPort });

function access(candidates: NodeRoute[]): NodeAccess {
  return { node: { id: 'n1' } as NodeAccess['node'], candidates, ticket: 't'.repeat(43), expiresAt: Math.floor(Date.now() / 1000) + 3_600 };
}

function open(candidates: NodeRoute[], probeLoneRoute?: boolean) {
  const given = access(candidates);
  const env = { inShell: false, invoke: async () => null as never };
  return DovnConnection.open({ accessNode: async () => given }, 'n1', given, env, probeLoneRoute === undefined ? {} : { probeLoneRoute });
}

const paths = () => node.received.map((r) => r.url.split('?')[0]);

describe('opening a connection', () => {
  it.each([
    { name: 'one route, probe left out', routes: () => [live()], probeLoneRoute: false, asked: [], proven: false },
    { name: 'one route, probed by default', routes: () => [live()], probeLoneRoute: undefined, asked: ['/v1/status'], proven: true },
    { name: 'two routes: the probe chooses the one that answers', routes: () => [dead(), live()], probeLoneRoute: false, asked: ['/v1/status'], proven: true },
  ])('$name', async ({ routes, probeLoneRoute, asked, proven }) => {
    const conn = await open(routes(), probeLoneRoute);
    expect(paths()).toEqual(asked);
    expect(conn.origin).toBe(node.origin);
    expect(conn.proven).toBe(proven);
    // The first read goes straight to the node and proves the route.
    await readBodyBytes(await conn.fetch('/file?sized'));
    expect(paths()).toEqual([...asked, '/file']);
    expect(conn.proven).toBe(true);
  });

  it('validates an unprobed connection at once, and a proven one not within 30 s of its success', async () => {
    const conn = await open([live()], false);
    await conn.validate();
    expect(paths()).toEqual(['/v1/status']);
    expect(conn.proven).toBe(true);
    await conn.validate();
    expect(paths()).toEqual(['/v1/status']);
  });

  it('takes a lone route that does not answer, fails its first read and stays unproven', async () => {
    const conn = await open([dead()], false);
    expect(conn.proven).toBe(false);
    await expect(conn.json('/v1/pirn/posts?limit=24', {}, 2_000)).rejects.toThrow();
    expect(conn.proven).toBe(false);
    await expect(conn.validate()).rejects.toThrow();
    // Probed, the same route fails the opening itself.
    await expect(open([dead()])).rejects.toThrow();
  });
});

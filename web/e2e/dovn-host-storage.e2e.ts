// Host storage operations and content moves in Chromium against two real nodes of one account:
// the per-route time-outs within the usage budget, clears that move on, the listing rules, and
// moves with their rollback, commit and removals, read back from both nodes' request logs.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { accountServiceBinary } from './accountService';
import { nodeServiceBinary, type NodeService } from './nodeService';
import { openDataPlanePage, startDovnPlane, type DovnPlane } from './dovnPlane';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';
import { servePage } from './servedPage';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));

describe.skipIf(skip)('host storage and content moves in a browser', () => {
  let plane: DovnPlane;
  let nodes: NodeService[] = [];
  // Node ids in the order of `nodes`.
  let ids: string[] = [];
  const calls: string[] = [];
  const bearer = () => ({ authorization: `Bearer ${plane.key}` });
  const web = servePage({ width: 800, height: 600 }, async (page: Page) => {
    await page.exposeFunction('__dovnAccess', (id: string) => plane.access(id));
    await page.exposeFunction('__moveCall', async (what: string, source: string, target: string, moveId: string) => {
      calls.push(what);
      const path = `${plane.account.origin}/api/nodes/${source}/storage-moves`;
      if (what === 'prepare') {
        const answer = await fetch(path, { method: 'POST', headers: { ...bearer(), 'content-type': 'application/json' }, body: JSON.stringify({ targetNodeId: target }) });
        return (await answer.json()).moveId;
      }
      const answer = await fetch(`${path}/${moveId}${what === 'complete' ? '/complete' : ''}`, { method: what === 'complete' ? 'POST' : 'DELETE', headers: bearer() });
      if (!answer.ok) throw new Error(`${what} failed (${answer.status})`);
      return null;
    });
    await openDataPlanePage(page, web.url('e2e/fixtures/dovnDataPlane.html'));
  });

  beforeAll(async () => {
    plane = await startDovnPlane(['Source Dovn', 'Target Dovn'], 'host');
    ({ nodes, ids } = plane);
  }, 60_000);

  afterAll(async () => {
    await plane?.close();
  });

  beforeEach(async () => {
    calls.length = 0;
    for (const node of nodes) {
      await node.clearFaults();
      for (const listener of ['lan', 'public', 'relay']) await node.setListener(listener, 'open');
      await node.clearRequestLog();
    }
  });

  // Runs one host operation in the page with the node's access, its routes cut to `kinds`.
  const host = (op: string, kinds: string[], args: unknown[] = []) =>
    web.page.evaluate(
      async ([nodeId, op, kinds, args]) => {
        const access = await window.__dovnAccess!(nodeId as string, false);
        access.candidates = (kinds as string[]).map((k) => access.candidates.find((c) => c.kind === k)!);
        const started = performance.now();
        const env = { inShell: false, invoke: async () => null as never };
        try {
          const fn = (window.__dovn as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[op as string];
          const value = await fn(access, ...(args as unknown[]), env);
          return { value, error: '', ms: performance.now() - started };
        } catch (error) {
          return { value: null, error: (error as Error).message, ms: performance.now() - started };
        }
      },
      [ids[0], op, kinds, args] as const,
    );

  it('reads the usage of the relay when the lan route hangs, within the 4 s budget', async () => {
    await nodes[0].setListener('lan', 'hang');
    const ok = await host('readHostUsage', ['lan', 'relay']);
    expect(ok.error).toBe('');
    expect(ok.ms).toBeGreaterThan(1_900);
    await nodes[0].addFault({ method: 'GET', path: '/v1/status', stallBeforeStatusMs: 5_000 });
    const late = await host('readHostUsage', ['lan', 'relay']);
    expect(late.error).toBe('Dovn storage could not be reached. Dovn did not answer in time.');
    expect(late.ms).toBeGreaterThan(3_800);
    expect(late.ms).toBeLessThan(4_800);
  });

  it('gives up a listing whose body stops halfway on one route, and reads it from the next', async () => {
    await nodes[0].addFault({ method: 'GET', path: '/v1/storage/items/private', stallMidBodyMs: 6_000, times: 1 });
    const result = await host('listHostItems', ['lan', 'relay'], ['private']);
    expect(result.error).toBe('');
    expect(result.value).toEqual([]);
    // A read has 2 s on a direct route, the body included.
    expect(result.ms).toBeGreaterThan(1_900);
    expect(result.ms).toBeLessThan(4_500);
  });

  it('moves a clear on after a 403, and names the last route when that one is down', async () => {
    // A listener's state change drops the fault rules, so the rule comes second.
    await nodes[0].setListener('public', 'refuse');
    await nodes[0].addFault({ method: 'DELETE', path: '/v1/storage', status: 403, body: { error: 'Not yours.' } });
    const result = await host('clearHostStorage', ['lan', 'public']);
    expect(result.error).toMatch(/^Dovn storage could not be cleared\. /);
    expect(result.error).not.toContain('Not yours.');
    expect((await nodes[0].requestLog()).filter((r) => r.method === 'DELETE').map((r) => r.status)).toEqual([403]);
  });

  const item = (patch: Record<string, unknown>) => ({
    id: 'i1', storageKey: 'k1', kind: 'file', name: 'n', owner: 'o', sizeBytes: 1, createdAt: 1, completed: true, deletable: true, ...patch,
  });
  it.each<[string, Record<string, unknown>, string]>([
    ['an unknown kind', { kind: 'photo' }, 'invalid'],
    ['a key "."', { storageKey: '.' }, 'invalid'],
    ['a key "%2e%2E"', { storageKey: '%2e%2E' }, 'invalid'],
    ['a mimeType of 5', { mimeType: 5 }, 'null'],
  ])('lists %s', async (_, patch, outcome) => {
    await nodes[0].addFault({ method: 'GET', path: '/v1/storage/items/private', status: 200, body: { items: [item({}), item(patch)] } });
    const result = await host('listHostItems', ['lan'], ['private']);
    if (outcome === 'invalid') expect(result.error).toBe('Dovn returned invalid storage items.');
    else expect((result.value as Array<{ mimeType: unknown; nodeId: string; space: string }>)[1]).toMatchObject({ mimeType: null, nodeId: ids[0], space: 'private' });
  });

  // A move of the first node's content to the second, run in the page.
  const move = () =>
    web.page.evaluate(async ([source, target]) => {
      const call = (window as unknown as { __moveCall: (w: string, s: string, t: string, m: string) => Promise<string> }).__moveCall;
      const moveId = await call('prepare', source, target, '');
      const progress: Array<{ phase: string; currentItem: number; totalItems: number }> = [];
      try {
        const value = await window.__dovn.moveHostContent(
          window.__dovn.provider, source, target, moveId, (p) => progress.push(p),
          () => call('complete', source, target, moveId), () => call('cancel', source, target, moveId),
          { inShell: false, invoke: async () => null as never },
        );
        return { value, error: '', progress };
      } catch (error) {
        return { value: null, error: (error as Error).message, progress };
      }
    }, [ids[0], ids[1]] as const);

  const uploadTo = (index: number, name: string, bytes: number) =>
    web.page.evaluate(async ([nodeId, name, bytes]) => {
      const { DovnConnection, provider, uploadResumable, environment } = window.__dovn;
      const conn = await DovnConnection.open(provider, nodeId as string, undefined, environment(false));
      return uploadResumable(conn, '/files', { blob: new Blob([new Uint8Array(bytes as number).fill(7)]), name: name as string, mimeType: 'application/x-test', size: bytes as number });
    }, [ids[index], name, bytes] as const);

  // Both nodes emptied, then the source given these files.
  const seed = async (files: Array<[string, number]>) => {
    await web.page.evaluate(async (ids) => {
      for (const id of ids) {
        const access = await window.__dovnAccess!(id, false);
        await window.__dovn.clearHostStorage(access, { inShell: false, invoke: async () => null as never });
      }
    }, ids);
    for (const [name, bytes] of files) await uploadTo(0, name, bytes);
    for (const node of nodes) await node.clearRequestLog();
  };

  it('moves an empty node: 0 of 0, committed, nothing removed', async () => {
    await seed([]);
    const result = await move();
    expect(result).toMatchObject({ value: { movedItems: 0 }, error: '' });
    expect(result.progress.map((p) => `${p.phase} ${p.currentItem}/${p.totalItems}`)).toEqual(['copying 0/0', 'committing 0/0', 'removing 0/0']);
    expect(calls).toEqual(['prepare', 'complete', 'cancel']);
  });

  it('rolls back both copies, the failed one first, when the second file fails', async () => {
    await seed([['first.bin', 1000], ['second.bin', 2000]]);
    await nodes[1].addFault({ method: 'PUT', pathPrefix: '/v1/storage/move/', skip: 1, times: 99, status: 507, body: { error: 'Target full.' } });
    const result = await move();
    expect(result.error).toMatch(/^Copying file “(first|second)\.bin” to the destination Dovn failed\. Target full\.$/);
    const puts = (await nodes[1].requestLog()).filter((r) => r.method === 'PUT' && r.status !== 507).map((r) => r.path);
    const deletes = (await nodes[1].requestLog()).filter((r) => r.method === 'DELETE').map((r) => r.path);
    expect(puts).toHaveLength(1);
    expect(deletes).toHaveLength(2);
    expect(deletes[1]).toBe(puts[0]);
    expect(deletes[0]).not.toBe(puts[0]);
    expect(calls).toEqual(['prepare', 'cancel']);
  });

  it('refuses a source file answered without content-length', async () => {
    await seed([['plain.bin', 1000]]);
    await nodes[0].addFault({ method: 'GET', pathPrefix: '/v1/files/', dropHeaders: ['content-length'], times: 99 });
    const result = await move();
    expect(result.error).toMatch(/^Copying file “.+” to the destination Dovn failed\. Dovn returned invalid file data for “.+”\.$/);
    expect(calls).toEqual(['prepare', 'cancel']);
  });

  it('counts a removal answered 404 as done, and one refused "Storage move not found" as not done', async () => {
    await seed([['one.bin', 10], ['two.bin', 20]]);
    await nodes[0].addFault({ method: 'DELETE', pathPrefix: '/v1/storage/move/', status: 404, times: 1 });
    await nodes[0].addFault({ method: 'DELETE', pathPrefix: '/v1/storage/move/', status: 403, body: { error: 'Storage move not found' }, times: 1 });
    const result = await move();
    expect(result.error).toBe('The content moved, but 1 source item could not be removed. Keep both Dovns online and retry. Storage move not found');
    expect(calls).toEqual(['prepare', 'complete']);
  });
});


// Morv's envelope traffic in Chromium on a page served by the real account service, with the real
// browser gateways (cookie session, node tickets, node CORS) and two real node instances: public
// and private sends with their clean-up, envelopes a receiver refuses, and evicted envelopes,
// read back from the services' request logs.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { NodeService } from './nodeService';
import { morvSkip, startMorvServices, type MorvPerson, type MorvServices } from './morvServices';

const skip = morvSkip();
const suffix = Date.now().toString(36).slice(-6);

interface Logged {
  method: string;
  path: string;
  status: number;
  headers: Record<string, string>;
  body?: any;
}

describe.skipIf(skip)('Morv transport in a browser against the real services', () => {
  let services: MorvServices;
  let nodes: NodeService[] = [];
  let ann: MorvPerson;
  let bea: MorvPerson;

  const control = (method: string, path: string, body?: unknown) => services.control(method, path, body);
  const serviceLog = async (): Promise<Logged[]> => (await control('GET', '/requests')).requests;
  const serviceLines = async () => (await serviceLog()).filter((r) => r.method !== 'OPTIONS').map((r) => `${r.method} ${r.path} ${r.status}`);
  const nodeLines = async (i: number) =>
    ((await nodes[i].requestLog()) as unknown as Logged[]).filter((r) => r.method !== 'OPTIONS' && r.path !== '/v1/status');

  beforeAll(async () => {
    services = await startMorvServices('morv-transport');
    nodes = services.nodes;
    ann = await services.person(`ann_${suffix}`);
    bea = await services.person(`bea_${suffix}`);
  }, 180_000);

  afterAll(async () => {
    await services?.close();
  });

  beforeEach(async () => {
    await control('POST', '/reset', {});
    for (const node of nodes) {
      await node.clearFaults();
      await node.clearRequestLog();
    }
  });

  /** Runs a send in Ann's page; answers the result's essentials or the failure's message. */
  const send = (destination: string, body: string, files: Array<{ name: string; text: string }>) =>
    ann.page.evaluate(
      async ([destination, body, files, owner, peer]) => {
        const id = crypto.randomUUID();
        const drafts = files.map((f) => ({ blob: new Blob([f.text], { type: 'text/plain' }), mimeType: 'text/plain', name: f.name, size: new Blob([f.text]).size }));
        try {
          const sent = await window.__morv.transport.send(id, owner.id, peer, destination, body, drafts);
          return { id, nodeId: sent.nodeId, space: sent.space, status: sent.message.status, error: '' };
        } catch (error) {
          return { id, nodeId: '', space: '', status: '', error: error instanceof Error ? error.message : String(error) };
        }
      },
      [destination, body, files, { id: ann.id }, { id: bea.id, username: bea.username, online: false }] as const,
    );

  async function forcePool(change: (pool: any) => any) {
    const real = await ann.page.evaluate(() => fetch('/api/pirn/public-storage', { credentials: 'include' }).then((r) => r.json()));
    await control('POST', '/faults', { method: 'GET', path: '/api/pirn/public-storage', status: 200, body: change(real), times: 10 });
    return real;
  }

  it('sends privately without any pool request, and the peer reads it back in full', async () => {
    const sent = await send(ann.nodes[0], 'hello Bea', [{ name: 'a.txt', text: 'attached' }]);
    expect(sent).toMatchObject({ error: '', space: 'private', status: 'queued', nodeId: ann.nodes[0] });
    expect((await serviceLines()).filter((l) => l.includes('/api/pirn/'))).toEqual([]);

    const read = await bea.page.evaluate(async ([owner, id]) => {
      const m = window.__morv;
      const page = await m.api.inbox();
      const delivery = page.deliveries.find((d) => d.id === id)!;
      const prepared = await m.transport.prepare(owner, delivery, null);
      const full = await m.transport.hydrate(delivery, prepared.pending!);
      return { body: full.body, text: await full.attachments[0].blob.text(), status: delivery.status, storage: delivery.storage };
    }, [bea.id, sent.id] as const);
    expect(read).toEqual({ body: 'hello Bea', text: 'attached', status: 'queued', storage: 'private' });
  });

  it('refuses a public send over the limit before any reservation, and takes an exact fit', async () => {
    await forcePool((pool) => ({ ...pool, usedBytes: 0, reservedBytes: 0, limitBytes: 4 }));
    expect((await send('public', 'hello', [])).error).toBe('Your shared 1 GB Public Dovn limit would be exceeded.');
    expect((await serviceLines()).some((l) => l.startsWith('POST /api/pirn/public-storage/reservations'))).toBe(false);

    await control('DELETE', '/faults');
    await forcePool((pool) => ({ ...pool, usedBytes: 0, reservedBytes: 0, limitBytes: 5 }));
    const fit = await send('public', 'hello', []);
    expect(fit).toMatchObject({ error: '', space: 'public' });
    const lines = await serviceLines();
    expect(lines.filter((l) => l.startsWith('POST /api/pirn/public-storage/reservations'))).toEqual(['POST /api/pirn/public-storage/reservations 200']);
    expect(lines.some((l) => l.startsWith('PATCH /api/pirn/public-storage/reservations/'))).toBe(true);
  });

  it('cleans up the first candidate after a failed upload slice and sends through the second', async () => {
    await forcePool((pool) => ({
      ...pool,
      nodeCandidates: [ann.nodes[0], ann.nodes[1]].map((nodeId) => ({ nodeId, availableBytes: 1_000_000 })),
    }));
    await nodes[0].addFault({ method: 'PATCH', pathPrefix: '/v1/spaces/public/files/', skip: 1, times: 50, status: 500 } as never);
    const sent = await send('public', 'two files', [
      { name: 'one.txt', text: 'first file' },
      { name: 'two.txt', text: 'second file' },
    ]);
    expect(sent).toMatchObject({ error: '', nodeId: ann.nodes[1], space: 'public' });

    const first = await nodeLines(0);
    const deletes = first.filter((r) => r.method === 'DELETE');
    expect(deletes).toHaveLength(2);
    for (const d of deletes) {
      expect(d.path.startsWith('/v1/spaces/public/files/')).toBe(true);
      expect(d.headers['tus-resumable']).toBe('1.0.0');
      expect(d.headers['x-ostemira-public-reservation']).toMatch(/^[0-9a-f-]{36}$/);
    }
    expect(first.some((r) => r.path.includes('/morv/envelopes'))).toBe(false);
    const service = await serviceLog();
    expect(service.filter((r) => r.method === 'DELETE' && r.path.startsWith('/api/pirn/public-storage/reservations/'))).toHaveLength(1);
    expect((await nodeLines(1)).filter((r) => r.method === 'POST' && r.path === '/v1/spaces/public/morv/envelopes')).toHaveLength(1);
  });

  it('releases a committed message whose delivery report failed, and deletes its envelope and uploads', async () => {
    await forcePool((pool) => ({ ...pool, nodeCandidates: [{ nodeId: ann.nodes[0], availableBytes: 1_000_000 }] }));
    await control('POST', '/faults', { method: 'POST', path: '/api/morv/deliveries', status: 500, body: { error: 'down' } });
    const sent = await send('public', 'lost', [{ name: 'a.txt', text: 'aaa' }]);
    expect(sent.error).not.toBe('');
    const lines = (await nodeLines(0)).map((r) => `${r.method} ${r.path.replace(/[0-9a-zA-Z_-]{16,}$/, '{id}')}`);
    expect(lines).toContain('DELETE /v1/spaces/public/morv/envelopes/{id}');
    expect(lines).toContain('DELETE /v1/spaces/public/files/{id}');
    const service = await serviceLines();
    expect(service.some((l) => l.startsWith(`DELETE /api/pirn/public-storage/posts/${ann.nodes[0]}/${sent.id}`))).toBe(true);
    expect(service.some((l) => l.startsWith('DELETE /api/pirn/public-storage/reservations/'))).toBe(false);
  });

  it('refuses hostile envelopes, cuts over-long text and keeps another conversation’s message', async () => {
    const sent = await send(ann.nodes[0], 'genuine', []);
    const envelopePath = `/v1/morv/envelopes/${sent.id}`;
    const other = '0b7c1f0e-5d2a-4c6e-9a51-1f2e3d4c5b6a';
    const entry = { id: 'f', name: 'a', mimeType: 'text/plain', size: 1 };
    const cases: Array<[string, unknown, string]> = [
      ['another id', { id: other, body: 'evil', attachments: [] }, 'The message envelope could not be read.'],
      ['13 attachments', { id: sent.id, body: '', attachments: Array.from({ length: 13 }, (_, i) => ({ ...entry, id: `f${i}` })) }, 'The message envelope could not be read.'],
      ['size -1', { id: sent.id, body: '', attachments: [{ ...entry, size: -1 }] }, 'The message envelope could not be read.'],
      ['size 1.5', { id: sent.id, body: '', attachments: [{ ...entry, size: 1.5 }] }, 'The message envelope could not be read.'],
      ['size "10"', { id: sent.id, body: '', attachments: [{ ...entry, size: '10' }] }, 'The message envelope could not be read.'],
      ['a long body', { id: sent.id, body: 'x'.repeat(20_000), attachments: [] }, 'body 16000'],
      ['a long type', { id: sent.id, body: '', attachments: [{ ...entry, mimeType: `a/${'b'.repeat(298)}` }] }, 'type application/octet-stream'],
    ];
    for (const [name, envelope, outcome] of cases) {
      await nodes[0].clearFaults();
      await nodes[0].addFault({ method: 'GET', path: envelopePath, times: 5, status: 200, body: { envelope: { recipient: bea.username, ...(envelope as object) } } } as never);
      const seen = await bea.page.evaluate(
        async ([owner, id, other]) => {
          const m = window.__morv;
          const delivery = (await m.api.inbox()).deliveries.find((d) => d.id === id)!;
          const state = m.state();
          state.configure(owner);
          const kept = { id: other, conversationId: 'someoneAAAAAAAAAAAAAAA', senderId: 'someoneAAAAAAAAAAAAAAA', recipientId: owner, createdAt: 5, body: 'keep me', status: 'read' as const, attachments: [] };
          await state.local.put(owner, kept);
          try {
            const p = await m.transport.prepare(owner, delivery, null);
            const message = p.pending ?? p.message;
            return message.attachments.length ? `type ${message.attachments[0].mimeType}` : `body ${message.body.length}`;
          } catch (error) {
            const after = await state.prepareCloudMessage(owner, delivery);
            const stored = await state.local.get(owner, other);
            if (after !== null || stored?.body !== 'keep me') return 'overwritten';
            return (error as Error).message;
          }
        },
        [bea.id, sent.id, other] as const,
      );
      expect(`${name}: ${seen}`).toBe(`${name}: ${outcome}`);
    }
  });

  it('counts an envelope already gone as removed and confirms it together with one removed now', async () => {
    const one = await send(ann.nodes[0], 'one', []);
    const two = await send(ann.nodes[0], 'two', []);
    await ann.page.evaluate(async ([nodeId, id]) => {
      const conn = await window.__morv.transport.connection(nodeId);
      await conn.fetch(`/v1/morv/envelopes/${id}`, { method: 'DELETE' });
    }, [ann.nodes[0], one.id] as const);
    await control('DELETE', '/requests');
    await ann.page.evaluate(
      ([nodeId, ids]) => window.__morv.transport.discard(ids.map((id) => ({ id, nodeId, storage: 'private' as const }))),
      [ann.nodes[0], [one.id, two.id]] as const,
    );
    const cleanups = (await serviceLog()).filter((r) => r.path === '/api/morv/cloud-cleanup');
    expect(cleanups).toHaveLength(1);
    expect(cleanups[0].body).toEqual({ messageIds: [one.id, two.id] });
  });
});

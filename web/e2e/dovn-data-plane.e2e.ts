// The data plane in Chromium against a real node with three listeners (lan, public, relay): the
// connection's repeat rules, ticket refresh and route walk, and resumable uploads, read back from
// the node's own request log. The access provider counts the accesses it hands out.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { accountServiceBinary } from './accountService';
import { nodeServiceBinary, type NodeService, type LoggedRequest } from './nodeService';
import { openDataPlanePage, startDovnPlane, type DovnPlane } from './dovnPlane';
import { missing, nodeServiceMissing, serviceMissing } from './preconditions';
import { servePage } from './servedPage';

const skip = missing(serviceMissing(accountServiceBinary()) ?? nodeServiceMissing(nodeServiceBinary()));

describe.skipIf(skip)('the node data plane in a browser', () => {
  let plane: DovnPlane;
  let node: NodeService;
  let nodeId = '';
  const counts = { normal: 0, forced: 0 };
  // Shapes the next accesses: a short expiry, or only some kinds of route.
  let shape: { expiresIn?: number; kinds?: string[] } = {};
  const invoked: Array<{ command: string; input: Record<string, unknown> }> = [];
  let relay: { refuse?: string; result?: unknown } = {};
  const web = servePage({ width: 800, height: 600 }, async (page: Page) => {
    await page.exposeFunction('__dovnAccess', async (id: string, force: boolean) => {
      counts[force ? 'forced' : 'normal'] += 1;
      const access = await plane.access(id);
      if (shape.kinds) access.candidates = access.candidates.filter((c: { kind: string }) => shape.kinds!.includes(c.kind));
      if (shape.expiresIn !== undefined) access.expiresAt = Math.floor(Date.now() / 1000) + shape.expiresIn;
      return access;
    });
    // The desktop form's commands: the test decides how the relay answers.
    await page.exposeFunction('__dovnInvoke', async (command: string, args: { input: Record<string, unknown> }) => {
      invoked.push({ command, input: args.input });
      if (relay.refuse) throw relay.refuse;
      return relay.result;
    });
    await openDataPlanePage(page, web.url('e2e/fixtures/dovnDataPlane.html'));
  });

  beforeAll(async () => {
    plane = await startDovnPlane(['Data plane Dovn'], 'plane');
    [node] = plane.nodes;
    [nodeId] = plane.ids;
  }, 60_000);

  afterAll(async () => {
    await plane?.close();
  });

  beforeEach(async () => {
    shape = {};
    relay = {};
    invoked.length = 0;
    counts.normal = 0;
    counts.forced = 0;
    await node.clearFaults();
    await node.clearRequestLog();
  });

  const requests = async (): Promise<LoggedRequest[]> => (await node.requestLog()).filter((r) => r.method !== 'OPTIONS');
  const lines = async () => (await requests()).map((r) => `${r.method} ${r.path} ${r.status}`);

  it('hands out the three routes', async () => {
    const access = await plane.access(nodeId);
    expect(access.candidates.map((c: { kind: string }) => c.kind).sort()).toEqual(['lan', 'public', 'relay']);
  });

  type Row = {
    name: string;
    faults: Array<Record<string, unknown>>;
    expiresIn?: number;
    call: string;
    outcome: string;
    forced: number;
    log: string[];
    origin?: 'lan' | 'public' | 'relay';
  };
  const rows: Row[] = [
    {
      name: 'a GET answered 401 is sent again after one forced refresh',
      faults: [{ method: 'GET', path: '/v1/status', status: 401, times: 1 }],
      call: "json('/v1/status')",
      outcome: 'ok',
      forced: 1,
      log: ['GET /v1/status 401', 'GET /v1/status 200'],
    },
    {
      name: 'a tus POST answered 401 fails at once',
      faults: [{ method: 'POST', path: '/files', status: 401, times: 1, body: { error: 'Ticket refused.' } }],
      call: "fetch('/files', { method: 'POST', headers: { 'tus-resumable': '1.0.0', 'upload-length': '1' } })",
      outcome: '401 Ticket refused.',
      forced: 0,
      log: ['POST /files 401'],
    },
    {
      name: 'a move POST answered 401 is refreshed and repeated',
      faults: [
        { method: 'POST', path: '/v1/storage/move/private/file/k', status: 401, times: 1 },
        { method: 'POST', path: '/v1/storage/move/private/file/k', status: 200, body: { ok: true }, times: 1 },
      ],
      call: "json('/v1/storage/move/private/file/k', { method: 'POST', body: '{}' })",
      outcome: 'ok',
      forced: 1,
      log: ['POST /v1/storage/move/private/file/k 401', 'POST /v1/storage/move/private/file/k 200'],
    },
    {
      name: 'a GET answered 503 goes to the next route, probed first, and stays there',
      faults: [{ method: 'GET', path: '/v1/storage/items/private', status: 503, times: 1 }],
      call: "json('/v1/storage/items/private')",
      outcome: 'ok',
      forced: 1,
      log: ['GET /v1/storage/items/private 503', 'GET /v1/status 200', 'GET /v1/storage/items/private 200'],
      origin: 'public',
    },
    {
      name: 'a GET answered 404 is not repeated',
      faults: [{ method: 'GET', path: '/v1/storage/items/private', status: 404, times: 1 }],
      call: "json('/v1/storage/items/private')",
      outcome: '404 Dovn request failed (404).',
      forced: 0,
      log: ['GET /v1/storage/items/private 404'],
      origin: 'lan',
    },
    {
      name: 'a plain upload answered 502 is sent in full on the next route',
      faults: [
        { method: 'PUT', path: '/v1/plain', status: 502, times: 1 },
        { method: 'PUT', path: '/v1/plain', status: 200, body: { ok: true }, times: 1 },
      ],
      call: "upload('/v1/plain', new Blob(['0123456789']))",
      outcome: 'ok',
      forced: 1,
      log: ['PUT /v1/plain 502', 'GET /v1/status 200', 'PUT /v1/plain 200'],
      origin: 'public',
    },
    {
      name: 'a plain upload answered 413 is not repeated',
      faults: [{ method: 'PUT', path: '/v1/plain', status: 413, times: 1, body: { error: 'Too large.' } }],
      call: "upload('/v1/plain', new Blob(['0123456789']))",
      outcome: '413 Too large.',
      forced: 0,
      log: ['PUT /v1/plain 413'],
    },
    {
      name: 'a ticket 20 s from expiry is refreshed before the request',
      faults: [],
      expiresIn: 20,
      call: "json('/v1/status')",
      outcome: 'ok',
      forced: 1,
      log: ['GET /v1/status 200'],
    },
  ];

  it.each(rows)('$name', async (row) => {
    shape = { expiresIn: row.expiresIn };
    await web.page.evaluate(async (nodeId) => {
      const { DovnConnection, provider, environment } = window.__dovn;
      (window as unknown as { conn: unknown }).conn = await DovnConnection.open(provider, nodeId, undefined, environment(false));
    }, nodeId);
    // The faults come once the connection is open, so that its probe is not among them.
    await node.clearRequestLog();
    for (const fault of row.faults) await node.addFault(fault as never);
    const result = await web.page.evaluate(async (call) => {
      const conn = (window as unknown as { conn: { origin: string } }).conn;
      try {
        await (new Function('conn', `return conn.${call};`) as (c: unknown) => Promise<unknown>)(conn);
        return { outcome: 'ok', origin: conn.origin };
      } catch (error) {
        const e = error as { status?: number; message: string };
        return { outcome: `${e.status ?? '-'} ${e.message}`, origin: conn.origin };
      }
    }, row.call);
    expect(result.outcome).toBe(row.outcome);
    expect(counts).toEqual({ normal: 1, forced: row.forced });
    const log = await lines();
    expect(log).toEqual(row.log);
    if (row.origin) expect(result.origin).toBe(node.origin(row.origin));
    for (const put of (await requests()).filter((r) => r.method === 'PUT')) expect(put.bodyBytes).toBe(10);
  });

  // A tus upload from the page; answers the identifier or the failure's text.
  const upload = (bytes: number, options: { reservation?: string } = {}) =>
    web.page.evaluate(
      async ([nodeId, bytes, reservation]) => {
        const { DovnConnection, provider, environment, uploadResumable } = window.__dovn;
        const conn = await DovnConnection.open(provider, nodeId, undefined, environment(false));
        const data = new Uint8Array(bytes);
        for (let i = 0; i < bytes; i += 4096) data[i] = i & 255;
        const seen: number[] = [];
        try {
          const id = await uploadResumable(conn, '/files', { blob: new Blob([data]), name: 'ä.bin', mimeType: 'application/x-test', size: bytes }, (n) => seen.push(n), reservation || undefined);
          return { id, error: '', seen };
        } catch (error) {
          return { id: '', error: (error as Error).message, seen };
        }
      },
      [nodeId, bytes, options.reservation ?? ''] as const,
    );
  const tus = async () => (await requests()).filter((r) => r.path.startsWith('/files'));
  const patches = async () =>
    (await tus()).filter((r) => r.method === 'PATCH').map((r) => [r.headers['upload-offset'], r.headers['x-ostemira-chunk-length'], r.status]);

  it('sends 20 MiB over the relay in slices of 8, 8 and 4 MiB, and in one PATCH over lan', async () => {
    const size = 20 * 2 ** 20;
    shape = { kinds: ['relay'] };
    const relayed = await upload(size);
    expect(relayed.error).toBe('');
    expect(await patches()).toEqual([
      ['0', '8388608', 204],
      ['8388608', '8388608', 204],
      ['16777216', '4194304', 204],
    ]);
    expect(relayed.seen.at(-1)).toBe(size);
    await node.clearRequestLog();
    shape = {};
    expect((await upload(size)).error).toBe('');
    expect(await patches()).toEqual([['0', String(size), 204]]);
  });

  it('goes on over the relay in 8 MiB slices when the lan route fails mid-upload', async () => {
    shape = { kinds: ['lan', 'relay'] };
    await node.addFault({ method: 'PATCH', pathPrefix: '/files/', status: 503 });
    await node.addFault({ method: 'HEAD', pathPrefix: '/files/', status: 503 });
    const size = 20 * 2 ** 20;
    const result = await upload(size);
    expect(result.error).toBe('');
    expect(await patches()).toEqual([
      ['0', String(size), 503],
      ['0', '8388608', 204],
      ['8388608', '8388608', 204],
      ['16777216', '4194304', 204],
    ]);
    expect((await tus()).filter((r) => r.method === 'HEAD').map((r) => r.status)).toEqual([503, 200]);
  });

  it('resets the failure count after a success and resumes from the HEAD', async () => {
    await node.addFault({ method: 'PATCH', pathPrefix: '/files/', status: 500, times: 3 });
    const result = await upload(1000);
    expect(result.error).toBe('');
    expect((await tus()).map((r) => r.method)).toEqual(['POST', 'PATCH', 'HEAD', 'PATCH', 'HEAD', 'PATCH', 'HEAD', 'PATCH']);
  });

  it('ends after seven failed slices and deletes the upload, the reservation on every request', async () => {
    await node.addFault({ method: 'PATCH', pathPrefix: '/files/', status: 500, times: 7, body: { error: 'Disk busy.' } });
    const result = await upload(1000, { reservation: 'reservation-1' });
    expect(result.error).toBe('Disk busy.');
    const log = await tus();
    expect(log.map((r) => r.method)).toEqual(['POST', ...Array(6).fill(['PATCH', 'HEAD']).flat(), 'PATCH', 'DELETE']);
    expect(new Set(log.map((r) => r.headers['x-ostemira-public-reservation']))).toEqual(new Set(['reservation-1']));
  });

  it('resumes a dropped PATCH from the offset the HEAD reports', async () => {
    await node.addFault({ method: 'PATCH', pathPrefix: '/files/', dropAfterRequestBytes: 400_000 });
    const result = await upload(1_000_000);
    expect(result.error).toBe('');
    const log = await tus();
    expect(log.map((r) => r.method).filter((m) => m !== 'PATCH')).toEqual(['POST', 'HEAD']);
    const [offset, length] = (await patches()).at(-1)!.map(Number);
    expect(offset).toBeGreaterThan(0);
    expect(offset + length).toBe(1_000_000);
    expect(result.seen).toContain(offset);
  });

  it('gives up when the HEAD reports an offset beyond the size', async () => {
    await node.addFault({ method: 'PATCH', pathPrefix: '/files/', status: 500, times: 1 });
    await node.addFault({ method: 'HEAD', pathPrefix: '/files/', status: 200, setHeaders: { 'upload-offset': '5000', 'tus-resumable': '1.0.0' }, times: 1 });
    const result = await upload(1000);
    expect(result.error).toBe('Dovn could not resume the interrupted upload.');
    expect((await tus()).map((r) => r.method)).toEqual(['POST', 'PATCH', 'HEAD', 'DELETE']);
  });

  // Over the relay the first 8 MiB slice lands, the second fails, and the HEAD answers the offset.
  it.each([
    ['equal to the offset reached: the slice is sent again from there', '8388608', ''],
    ['below the offset reached', '100', 'Dovn could not resume the interrupted upload.'],
    ['that is not a number', 'abc', 'Dovn could not resume the interrupted upload.'],
  ])('after a failed slice, a HEAD offset %s', async (_, offset, error) => {
    shape = { kinds: ['relay'] };
    const size = 12 * 2 ** 20;
    await node.addFault({ method: 'PATCH', pathPrefix: '/files/', status: 500, skip: 1, times: 1 });
    await node.addFault({ method: 'HEAD', pathPrefix: '/files/', status: 200, setHeaders: { 'upload-offset': offset, 'tus-resumable': '1.0.0' }, times: 1 });
    const result = await upload(size);
    expect(result.error).toBe(error);
    const methods = (await tus()).map((r) => r.method);
    if (error) expect(methods).toEqual(['POST', 'PATCH', 'PATCH', 'HEAD', 'DELETE']);
    else expect(await patches()).toEqual([['0', '8388608', 204], ['8388608', '4194304', 500], ['8388608', '4194304', 204]]);
  });

  it.each(['/files/../v1/storage', '/files/a?b', 'http://127.0.0.1:9/files/x', '/v1/other/x', '/files/', '/files/..'])(
    'refuses the location %s and sends nothing more',
    async (location) => {
      await node.addFault({ method: 'POST', path: '/files', status: 201, setHeaders: { location, 'tus-resumable': '1.0.0' }, times: 1 });
      const result = await upload(1000);
      expect(result.error).toBe('Dovn returned an invalid upload location.');
      expect((await requests()).map((r) => r.method)).toEqual(['GET', 'POST']);
    },
  );

  it('gives media a URL with the ticket after validating a route idle for 30 s', async () => {
    const result = await web.page.evaluate(async (nodeId) => {
      const { DovnConnection, provider, environment, uploadResumable } = window.__dovn;
      const conn = await DovnConnection.open(provider, nodeId, undefined, environment(false));
      const id = await uploadResumable(conn, '/files', { blob: new Blob(['stream me']), name: 's.txt', mimeType: 'text/plain', size: 9 });
      conn.lastSuccessfulAt = Date.now() - 31_000;
      const url = await conn.streamUrl(`/v1/files/${id}`);
      const ticket = encodeURIComponent(conn.access.ticket);
      return { id, withTicket: url === `${conn.origin}/v1/files/${id}?access_token=${ticket}`, text: await (await fetch(url)).text() };
    }, nodeId);
    expect(result).toMatchObject({ withTicket: true, text: 'stream me' });
    expect((await lines()).slice(-2)).toEqual(['GET /v1/status 200', `GET /v1/files/${result.id} 200`]);
  });

  it('creates a file of 0 bytes with the POST alone', async () => {
    const result = await upload(0);
    expect(result.id).toMatch(/^[A-Za-z0-9_-]+$/);
    expect((await tus()).map((r) => r.method)).toEqual(['POST']);
  });

  // The desktop form in the page: XMLHttpRequest slices and the relay through the test's invoke.
  const desktop = (script: string) =>
    web.page.evaluate(
      async ([nodeId, script]) => {
        const { DovnConnection, provider, environment, uploadResumable } = window.__dovn;
        const conn = await DovnConnection.open(provider, nodeId, undefined, environment(true));
        const started = performance.now();
        try {
          const run = new Function('conn', 'uploadResumable', `return (async () => { ${script} })();`);
          const value = await run(conn, uploadResumable);
          return { value: String(value), error: '', ms: performance.now() - started };
        } catch (error) {
          const e = error as { status?: number; message: string };
          return { value: '', error: `${e.status ?? '-'} ${e.message}`, ms: performance.now() - started };
        }
      },
      [nodeId, script] as const,
    );

  it('gives up a desktop slice the node leaves unanswered after the last byte, and goes on after a HEAD', async () => {
    await node.addFault({ method: 'PATCH', pathPrefix: '/files/', stallAfterRequestBodyMs: 3_000 });
    const result = await desktop(
      "const data = new Uint8Array(300000).fill(9); return uploadResumable(conn, '/files', { blob: new Blob([data]), name: 'x', mimeType: 'a/b', size: data.length });",
    );
    expect(result.error).toBe('');
    // The held PATCH is logged only once the node lets it go; the HEAD came well before.
    const methods = (await tus()).map((r) => r.method);
    expect(methods.slice(0, 2)).toEqual(['POST', 'HEAD']);
    expect(result.ms).toBeGreaterThan(1_000);
    expect(result.ms).toBeLessThan(3_000);
  });

  it('sends a move upload directly when the relay command is refused with a sentence', async () => {
    relay = { refuse: 'The relay cannot reach that origin.' };
    await node.addFault({ method: 'PUT', path: '/v1/storage/move/private/file/k1', status: 200, body: { ok: true } });
    const result = await desktop(
      "const r = await conn.upload('/v1/storage/move/private/file/k1', new Blob(['hello']), { headers: { 'x-trelvo-storage-move': 'm1', 'content-type': 'text/plain' } }); return r.status;",
    );
    expect(result).toMatchObject({ value: '200', error: '' });
    expect(invoked.map((c) => c.command)).toEqual(['dovn_storage_move_upload']);
    expect(invoked[0].input).toMatchObject({ bodyBase64: btoa('hello'), chunkLength: 5, contentType: 'text/plain', path: '/v1/storage/move/private/file/k1', storageMove: 'm1', storageMetadata: '' });
    expect((await requests()).filter((r) => r.method === 'PUT').map((r) => [r.path, r.bodyBytes])).toEqual([['/v1/storage/move/private/file/k1', 5]]);
  });

  it('ends a move upload at a relay result that is not ok, with its status', async () => {
    relay = { result: { ok: false, status: 413, error: 'The file is too large for this Dovn.' } };
    const result = await desktop("await conn.upload('/v1/storage/move/private/file/k1', new Blob(['hello'])); return 'sent';");
    expect(result.error).toBe('413 The file is too large for this Dovn.');
    expect((await requests()).filter((r) => r.method === 'PUT')).toEqual([]);
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { DovnBrowserGateway } from './DovnBrowserGateway';
import { DovnDesktopGateway } from './DovnDesktopGateway';
import type { DovnGateway } from './DovnGateway';
import { createDovnGateway } from './createDovnGateway';
import { makeNode } from '../testing';

const policy = { allowDownloads: true, allowUploads: false, chargingOnly: false, wifiOnly: true };
const spaces = { privateQuotaBytes: 10, publicQuotaBytes: 20 };
const savedSpaces = { private: { quotaBytes: 10, usedBytes: 0 }, public: { quotaBytes: 20, usedBytes: 1 } };
const savedPolicy = { ...policy, ownerOnly: true };
const quick = { completedAt: 5, coordinatorLatencyMs: 1 };
const ID = 'a/b c';
const ENC = 'a%2Fb%20c';

type Row = [string, (g: DovnGateway) => Promise<unknown>, string, unknown, string, string, unknown, unknown, number];
// name, call, command, command arguments, browser method, path, body, browser answer, browser time-out
const ROWS: Row[] = [
  ['listNodes', (g) => g.listNodes(), 'dovn_list', undefined, 'GET', '/api/nodes', undefined, { nodes: [] }, 5_000],
  ['listFeedNodeIds', (g) => g.listFeedNodeIds(), 'pirn_node_ids', undefined, 'GET', '/api/pirn/nodes', undefined, { nodeIds: [] }, 30_000],
  ['pirnBootstrap', (g) => g.pirnBootstrap(), 'pirn_bootstrap', undefined, 'GET', '/api/pirn/bootstrap', undefined, {}, 30_000],
  ['publicStorage', (g) => g.publicStorage(), 'pirn_public_storage', undefined, 'GET', '/api/pirn/public-storage', undefined, {}, 30_000],
  ['reservePublicStorage', (g) => g.reservePublicStorage(ID, 12), 'pirn_public_reserve', { bytes: 12, nodeId: ID }, 'POST', '/api/pirn/public-storage/reservations', { bytes: 12, nodeId: ID }, {}, 30_000],
  ['renewPublicStorage', (g) => g.renewPublicStorage(ID), 'pirn_public_renew', { reservationId: ID }, 'PATCH', `/api/pirn/public-storage/reservations/${ENC}`, { renew: true }, {}, 30_000],
  ['commitPublicStorage', (g) => g.commitPublicStorage(ID, 'p'), 'pirn_public_commit', { postId: 'p', reservationId: ID }, 'PATCH', `/api/pirn/public-storage/reservations/${ENC}`, { postId: 'p' }, {}, 30_000],
  ['cancelPublicStorage', (g) => g.cancelPublicStorage(ID), 'pirn_public_cancel', { reservationId: ID }, 'DELETE', `/api/pirn/public-storage/reservations/${ENC}`, undefined, {}, 30_000],
  ['releasePublicPost', (g) => g.releasePublicPost(ID, 'p/q'), 'pirn_public_release', { nodeId: ID, postId: 'p/q' }, 'DELETE', `/api/pirn/public-storage/posts/${ENC}/p%2Fq`, undefined, {}, 30_000],
  ['accessNode', (g) => g.accessNode(ID), 'dovn_access', { nodeId: ID }, 'POST', `/api/nodes/${ENC}/access`, undefined, { node: { id: ID, deviceName: 'N' }, candidates: [], ticket: 't', expiresAt: 0 }, 5_000],
  ['deleteNode', (g) => g.deleteNode(ID), 'dovn_delete', { nodeId: ID }, 'DELETE', `/api/nodes/${ENC}`, undefined, { ok: true }, 30_000],
  ['renameNode', (g) => g.renameNode(ID, ' N '), 'dovn_rename', { name: ' N ', nodeId: ID }, 'PATCH', `/api/nodes/${ENC}/name`, { name: ' N ' }, { deviceName: 'N' }, 30_000],
  ['updatePolicy', (g) => g.updatePolicy(ID, policy), 'dovn_update_policy', { nodeId: ID, policy }, 'PATCH', `/api/nodes/${ENC}`, policy, { policy }, 30_000],
  ['updateSpaces', (g) => g.updateSpaces(ID, spaces), 'dovn_update_spaces', { nodeId: ID, spaces }, 'PATCH', `/api/nodes/${ENC}/spaces`, spaces, { spaces: savedSpaces }, 30_000],
];

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function recordingFetch(answer: unknown) {
  const sent: { path: string; init: RequestInit }[] = [];
  vi.stubGlobal('fetch', async (path: string, init: RequestInit) => {
    sent.push({ path, init });
    return new Response(JSON.stringify(answer), { status: 200 });
  });
  return sent;
}

describe('the two forms of the Dovn gateway', () => {
  it.each(ROWS)('%s', async (_name, call, command, args, method, path, body, answer) => {
    const invoked: unknown[][] = [];
    await call(new DovnDesktopGateway((async (...a: unknown[]) => (invoked.push(a), answer)) as never));
    expect(invoked).toEqual([args === undefined ? [command] : [command, args]]);

    const sent = recordingFetch(answer);
    await call(new DovnBrowserGateway());
    expect(sent).toHaveLength(1);
    expect(sent[0].path).toBe(path);
    expect(sent[0].init.method ?? 'GET').toBe(method);
    expect(sent[0].init.credentials).toBe('include');
    expect(sent[0].init.body === undefined ? undefined : JSON.parse(String(sent[0].init.body))).toEqual(body);
    if (body !== undefined) expect(new Headers(sent[0].init.headers).get('content-type')).toBe('application/json');
  });

  it('reads the answer member each browser call names', async () => {
    recordingFetch({ nodes: [makeNode({ id: 'n' })], nodeIds: ['x'], deviceName: 'New', policy: savedPolicy, spaces: savedSpaces });
    const g = new DovnBrowserGateway();
    expect(await g.listNodes()).toEqual([makeNode({ id: 'n' })]);
    expect(await g.listFeedNodeIds()).toEqual(['x']);
    expect(await g.renameNode('n', 'New')).toBe('New');
    expect(await g.updatePolicy('n', policy)).toEqual(savedPolicy);
    expect(await g.updateSpaces('n', spaces)).toEqual(savedSpaces);
  });

  it.each(ROWS.map((row) => [row[0], row[1], row[8]] as const))('%s in the browser gives up after its time-out', async (_name, call, timeoutMs) => {
    vi.useFakeTimers();
    vi.stubGlobal(
      'fetch',
      (_path: string, init: RequestInit) =>
        new Promise((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
    );
    const outcome = call(new DovnBrowserGateway()).then(
      () => 'resolved',
      (error: Error) => error.message,
    );
    await vi.advanceTimersByTimeAsync(timeoutMs - 1);
    await vi.advanceTimersByTimeAsync(2);
    expect(await outcome).toBe(`Request timed out after ${timeoutMs} ms.`);
  });

  it('fails a browser call without a sentence with the fallback, and one with a sentence with it', async () => {
    vi.stubGlobal('fetch', async () => new Response('oops', { status: 503 }));
    await expect(new DovnBrowserGateway().listNodes()).rejects.toThrow('Dovn service is unavailable.');
    vi.stubGlobal('fetch', async () => new Response(JSON.stringify({ error: 'Dovn was not found.' }), { status: 404 }));
    await expect(new DovnBrowserGateway().deleteNode('x')).rejects.toThrow('Dovn was not found.');
  });

  it('single-flights the shared reads by key until they settle, and forgets them on resetSession', async () => {
    const resolvers: Array<(v: unknown) => void> = [];
    const invoke = vi.fn(() => new Promise((resolve) => resolvers.push(resolve)));
    const g = new DovnDesktopGateway(invoke as never);
    const a = g.listNodes();
    const b = g.listNodes();
    expect(a).toBe(b);
    void g.publicStorage();
    expect(invoke).toHaveBeenCalledTimes(2);
    g.resetSession();
    void g.listNodes();
    expect(invoke).toHaveBeenCalledTimes(3);
    resolvers.forEach((resolve) => resolve([]));
    await a;
    void g.listNodes();
    expect(invoke).toHaveBeenCalledTimes(4);
    expect(await g.shared('k', async () => 7)).toBe(7);
  });

  it('invalidates a node’s access after a successful change, not after a refused one', async () => {
    let refuse = false;
    const g = new DovnDesktopGateway((async (command: string) => {
      if (command === 'dovn_access') return { node: { id: 'n', deviceName: 'n' }, candidates: [], ticket: 't', expiresAt: Date.now() / 1000 + 600 };
      if (refuse) throw 'The node identifier is invalid.';
      return command === 'dovn_rename' ? 'x' : {};
    }) as never);
    const invalidate = vi.spyOn(g.accessCache, 'invalidate');
    for (const change of [() => g.renameNode('n', 'x'), () => g.deleteNode('n'), () => g.updatePolicy('n', policy), () => g.updateSpaces('n', spaces)]) {
      await change();
    }
    expect(invalidate).toHaveBeenCalledTimes(4);
    refuse = true;
    await expect(g.renameNode('n', 'x')).rejects.toBe('The node identifier is invalid.');
    expect(invalidate).toHaveBeenCalledTimes(4);
  });

  it('cancels a prepared move that fails and invalidates both nodes whatever happened', async () => {
    const calls: string[] = [];
    const g = new DovnDesktopGateway((async (command: string, args: Record<string, unknown>) => {
      calls.push(command);
      if (command === 'dovn_prepare_storage_move') return { moveId: 'm1', ...args };
      if (command === 'dovn_access') throw 'Dovn is offline.';
      return null;
    }) as never);
    const invalidate = vi.spyOn(g.accessCache, 'invalidate');
    await expect(g.moveStorage('s', 't', () => {})).rejects.toBe('Dovn is offline.');
    expect(calls).toContain('dovn_cancel_storage_move');
    expect(calls).not.toContain('dovn_complete_storage_move');
    expect(invalidate.mock.calls.map((c) => c[0]).sort()).toEqual(['s', 't']);
  });

  it('sends the measured quick test to the service only after the node answered', async () => {
    const invoke = vi.fn(async (command: string) => {
      if (command === 'dovn_access') return { node: { id: 'n', deviceName: 'n' }, candidates: [], ticket: 't', expiresAt: Date.now() / 1000 + 600 };
      return quick;
    });
    await expect(new DovnDesktopGateway(invoke as never).requestQuickTest('n')).rejects.toThrow('The Dovn has no reachable route.');
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['dovn_access']);
  });

  it('picks the form by the inside-shell flag', () => {
    expect(createDovnGateway(true)).toBeInstanceOf(DovnDesktopGateway);
    expect(createDovnGateway(false)).toBeInstanceOf(DovnBrowserGateway);
  });
});

describe('answers that report their outcome in ok', () => {
  afterEach(() => vi.restoreAllMocks());
  const access = (id: string) => ({ node: { id, deviceName: id }, candidates: [], ticket: 't', expiresAt: Date.now() / 1000 + 600 });
  type Row = [string, (g: DovnGateway) => Promise<unknown>, string];
  const rows: Row[] = [['a removal', (g) => g.deleteNode('n'), 'Dovn removal was rejected.']];

  it.each(rows)('%s answered ok false fails with its sentence in both forms', async (_name, call, sentence) => {
    await expect(call(new DovnDesktopGateway((async () => ({ ok: false })) as never))).rejects.toThrow(sentence);
    recordingFetch({ ok: false });
    await expect(call(new DovnBrowserGateway())).rejects.toThrow(sentence);
    recordingFetch({});
    await expect(call(new DovnBrowserGateway())).rejects.toThrow(sentence);
  });

  it('takes a browser node list without nodes as a failure, not as no nodes, and drops the broken entries', async () => {
    recordingFetch({});
    await expect(new DovnBrowserGateway().listNodes()).rejects.toThrow('Dovn service is unavailable.');
    const broken = [
      null,
      'b',
      makeNode({ id: '' }),
      makeNode({ id: 'd', lastSeenAt: 1e16 }),
      makeNode({ id: 'e', quotaBytes: -1 }),
      { ...makeNode({ id: 'f' }), policy: { allowUploads: 'yes' } },
      { ...makeNode({ id: 'g' }), spaces: {} },
    ];
    recordingFetch({ nodes: [makeNode({ id: 'a' }), ...broken, { ...makeNode({ id: 'c' }), port: 'x', extra: 1 }] });
    const nodes = await new DovnBrowserGateway().listNodes();
    expect(nodes.map((n) => n.id)).toEqual(['a', 'c']);
    expect(nodes[1]).toMatchObject({ port: null, extra: 1 });
  });

  // A move against nodes with nothing on them: prepare, list, open, complete, close.
  function emptyMove(complete: () => unknown, cancel: () => unknown = () => null) {
    const calls: string[] = [];
    const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
      calls.push(command);
      if (command === 'dovn_prepare_storage_move') return { moveId: 'm1' };
      if (command === 'dovn_access') return access(String(args.nodeId));
      if (command === 'dovn_complete_storage_move') return complete();
      if (command === 'dovn_cancel_storage_move') return cancel();
      return null;
    });
    return { calls, gateway: new DovnDesktopGateway(invoke as never) };
  }

  it('never takes a completion answered ok false for a move, and cancels it', async () => {
    const { calls, gateway } = emptyMove(() => ({ ok: false }));
    vi.spyOn(await import('../../shell/dataPlane/hostStorage'), 'listHostItems').mockResolvedValue([]);
    vi.spyOn((await import('../../shell/dataPlane/connection')).DovnConnection, 'open').mockResolvedValue({} as never);
    await expect(gateway.moveStorage('s', 't', () => {})).rejects.toThrow('The storage move could not be completed.');
    expect(calls.filter((c) => c === 'dovn_complete_storage_move')).toHaveLength(1);
    expect(calls.at(-1)).toBe('dovn_cancel_storage_move');
  });

  it('asks once more when a completion’s answer is lost, and goes on when the service made it', async () => {
    let asked = 0;
    const { calls, gateway } = emptyMove(() => {
      asked += 1;
      if (asked === 1) throw new TypeError('Failed to fetch');
      return { ok: true };
    });
    vi.spyOn(await import('../../shell/dataPlane/hostStorage'), 'listHostItems').mockResolvedValue([]);
    vi.spyOn((await import('../../shell/dataPlane/connection')).DovnConnection, 'open').mockResolvedValue({} as never);
    expect(await gateway.moveStorage('s', 't', () => {})).toEqual({ movedItems: 0 });
    expect(calls.filter((c) => c === 'dovn_complete_storage_move')).toHaveLength(2);
  });

  it('fails a move whose two completions both went unanswered as unconfirmed, and closes it', async () => {
    const { calls, gateway } = emptyMove(() => {
      throw new TypeError('Failed to fetch');
    });
    vi.spyOn(await import('../../shell/dataPlane/hostStorage'), 'listHostItems').mockResolvedValue([]);
    vi.spyOn((await import('../../shell/dataPlane/connection')).DovnConnection, 'open').mockResolvedValue({} as never);
    await expect(gateway.moveStorage('s', 't', () => {})).rejects.toThrow('The storage move could not be confirmed.');
    expect(calls.filter((c) => c === 'dovn_complete_storage_move')).toHaveLength(2);
    expect(calls.at(-1)).toBe('dovn_cancel_storage_move');
  });
});

describe('an access answer', () => {
  const good = { node: { id: 'n', deviceName: 'N', extra: 1 }, candidates: [{ kind: 'lan', address: '10.0.0.2', port: 8420 }], ticket: 't', expiresAt: 2e9 };
  it.each<[string, unknown, string[] | null]>([
    ['a whole answer', good, ['lan']],
    ['a route of another kind or a script origin among good ones', { ...good, candidates: [...good.candidates, { kind: 'usb', address: 'x', port: 1 }, { kind: 'public', address: 'a', port: 1, origin: 'javascript:alert(1)' }] }, ['lan']],
    ['no ticket', { ...good, ticket: '' }, null],
    ['no node id', { ...good, node: { deviceName: 'N' } }, null],
    ['routes that are no list', { ...good, candidates: 'lan' }, null],
  ])('%s', async (_name, answer, kinds) => {
    const g = new DovnDesktopGateway((async () => answer) as never);
    if (kinds === null) await expect(g.accessNode('n')).rejects.toThrow('Dovn service is unavailable.');
    else {
      const access = await g.accessNode('n');
      expect(access.candidates.map((c) => c.kind)).toEqual(kinds);
      expect(access.node).toMatchObject({ id: 'n', deviceName: 'N', extra: 1 });
    }
  });
});

describe('a stored quick test as the service answers it', () => {
  it.each<[string, unknown, Record<string, unknown> | null]>([
    ['a whole record', { completedAt: 5, coordinatorLatencyMs: 12, networkType: 'wifi' }, { completedAt: 5, coordinatorLatencyMs: 12, networkType: 'wifi' }],
    ['a measure out of range costs only that measure', { completedAt: 5, batteryPercent: 140, diskReadBps: -1, charging: 'yes', coordinatorLatencyMs: 3 }, { completedAt: 5, batteryPercent: null, diskReadBps: null, charging: null, coordinatorLatencyMs: 3 }],
    ['no time', { coordinatorLatencyMs: 3 }, null],
    ['no record', 'done', null],
  ])('%s', async (_name, answer, expected) => {
    const { decodeStoredQuickTest } = await import('./answers');
    if (expected === null) expect(() => decodeStoredQuickTest(answer, 'refused')).toThrow('refused');
    else expect(decodeStoredQuickTest(answer, 'refused')).toEqual(expected);
  });
});

describe('what the browser form reads of a saved change', () => {
  it.each<[string, (g: DovnGateway) => Promise<unknown>, unknown]>([
    ['a rename answered without its name', (g) => g.renameNode('n', 'x'), {}],
    ['a policy answered without its switches', (g) => g.updatePolicy('n', policy), { policy: { wifiOnly: true } }],
    ['a split answered with a negative quota', (g) => g.updateSpaces('n', spaces), { spaces: { ...savedSpaces, public: { quotaBytes: -1, usedBytes: 0 } } }],
  ])('%s is no saved change', async (_name, call, answer) => {
    recordingFetch(answer);
    await expect(call(new DovnBrowserGateway())).rejects.toThrow('Dovn service is unavailable.');
  });
});

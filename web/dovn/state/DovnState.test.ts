import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DovnGateway } from '../gateways/DovnGateway';
import { makeNode } from '../testing';
import type { HostUsage, NodeSummary } from '../types';
import { DovnController } from './DovnController';
import { DovnRegistry } from './DovnRegistry';
import { MOVE_MISSING, MOVE_OFFLINE, MOVE_POLICY, MOVE_SPACE, MOVE_VERSION } from './DovnState';

type Fake = { [K in keyof DovnGateway]: ReturnType<typeof vi.fn> };

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const usage = (privateUsed: number, publicUsed: number): HostUsage => ({
  usedBytes: privateUsed + publicUsed,
  spaces: { private: { quotaBytes: 50, usedBytes: privateUsed }, public: { quotaBytes: 50, usedBytes: publicUsed } },
});

function setup(nodes: NodeSummary[] = [makeNode({ id: 'a' }), makeNode({ id: 'b' })]) {
  const gateway = {
    listNodes: vi.fn(async () => nodes),
    refreshUsage: vi.fn(async () => usage(1, 2)),
    renameNode: vi.fn(async (_id: string, name: string) => name),
    deleteNode: vi.fn(async () => undefined),
    clearStorage: vi.fn(async () => ({})),
    clearPrivateStorage: vi.fn(async () => ({})),
    moveStorage: vi.fn(async () => ({ movedItems: 0 })),
    requestQuickTest: vi.fn(),
    updatePolicy: vi.fn(async (_id: string, p: object) => ({ ...p, ownerOnly: false })),
    updateSpaces: vi.fn(async (_id: string, s: { privateQuotaBytes: number; publicQuotaBytes: number }) => ({
      private: { quotaBytes: s.privateQuotaBytes, usedBytes: 0 },
      public: { quotaBytes: s.publicQuotaBytes, usedBytes: 0 },
    })),
  } as unknown as Fake;
  const registry = new DovnRegistry();
  const controller = new DovnController(gateway as unknown as DovnGateway, registry, { document: null });
  return { gateway, registry, controller, state: controller.state };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('refreshing the node list', () => {
  it('refreshes once for two entries within 15 s, and Refresh always reads every usage', async () => {
    const { gateway, controller, state } = setup();
    controller.start();
    await vi.advanceTimersByTimeAsync(10);
    await state.refresh(false, false);
    expect(gateway.listNodes).toHaveBeenCalledTimes(1);
    controller.stop();
    controller.start();
    await vi.advanceTimersByTimeAsync(10);
    expect(gateway.listNodes).toHaveBeenCalledTimes(1);
    expect(gateway.refreshUsage).toHaveBeenCalledTimes(2);
    expect(state.snapshot.nodes[0].usedBytes).toBe(3);
    await state.refresh();
    expect(gateway.listNodes).toHaveBeenCalledTimes(2);
    expect(gateway.refreshUsage).toHaveBeenCalledTimes(4);
    controller.shutdown();
  });

  it('joins a background refresh on Refresh: no loading phase and no usage reads', async () => {
    const { gateway, state } = setup();
    const list = deferred<NodeSummary[]>();
    gateway.listNodes.mockReturnValueOnce(list.promise);
    const phases: string[] = [];
    const background = state.refresh(true);
    const foreground = state.refresh();
    expect(foreground).toBe(background);
    phases.push(state.snapshot.phase);
    list.resolve([makeNode({ id: 'a' })]);
    await foreground;
    expect(phases).toEqual(['idle']);
    expect(state.snapshot.phase).toBe('ready');
    expect(gateway.refreshUsage).not.toHaveBeenCalled();
    expect(gateway.listNodes).toHaveBeenCalledTimes(1);
  });

  it('gives up a list slower than 5 s with its sentence and keeps the nodes', async () => {
    const { gateway, state } = setup();
    await state.refresh();
    expect(state.snapshot.nodes.map((n) => n.id)).toEqual(['a', 'b']);
    gateway.listNodes.mockReturnValueOnce(new Promise(() => {}));
    const slow = state.refresh();
    expect(state.snapshot.phase).toBe('loading');
    await vi.advanceTimersByTimeAsync(5_000);
    await slow;
    expect(state.snapshot).toMatchObject({ phase: 'ready', error: 'Dovn list refresh timed out.' });
    expect(state.snapshot.nodes.map((n) => n.id)).toEqual(['a', 'b']);
  });

  it('keeps the listed values of a node whose usage is slower than 3.5 s', async () => {
    const { gateway, state } = setup([makeNode({ id: 'a', privateUsed: 7 })]);
    gateway.refreshUsage.mockReturnValueOnce(new Promise(() => {}));
    const run = state.refresh();
    await vi.advanceTimersByTimeAsync(3_500);
    await run;
    expect(state.snapshot.nodes[0].usedBytes).toBe(7);
    expect(state.snapshot.error).toBeNull();
  });

  it('reads at most four usages at once', async () => {
    const nodes = Array.from({ length: 7 }, (_, i) => makeNode({ id: `n${i}` }));
    const { gateway, state } = setup(nodes);
    let running = 0;
    let peak = 0;
    gateway.refreshUsage.mockImplementation(async () => {
      running += 1;
      peak = Math.max(peak, running);
      await new Promise((r) => setTimeout(r, 10));
      running -= 1;
      return usage(0, 0);
    });
    const run = state.refresh();
    await vi.advanceTimersByTimeAsync(100);
    await run;
    expect(peak).toBe(4);
    expect(gateway.refreshUsage).toHaveBeenCalledTimes(7);
  });
});

describe('node operations', () => {
  it('runs one at a time and leaves the running one alone', async () => {
    const { gateway, state } = setup();
    await state.refresh();
    const rename = deferred<string>();
    gateway.renameNode.mockReturnValueOnce(rename.promise);
    const first = state.renameNode('a', '  New name\u3000');
    expect(gateway.renameNode).toHaveBeenCalledWith('a', 'New name');
    for (const other of [() => state.deleteNode('b'), () => state.clearStorage('b'), () => state.updateSpaces('b', 0), () => state.moveStorage('a', 'b')]) {
      expect(await other()).toBe(false);
    }
    expect(state.snapshot.operation).toEqual({ nodeId: 'a', type: 'rename' });
    rename.resolve('New name');
    expect(await first).toBe(true);
    expect(state.snapshot.nodes[0].deviceName).toBe('New name');
    expect(state.snapshot.operation).toBeNull();
    expect(gateway.deleteNode).not.toHaveBeenCalled();
  });

  it('refuses a blank name without a call', async () => {
    const { gateway, state } = setup();
    expect(await state.renameNode('a', ' \u00a0\t')).toBe(false);
    expect(state.snapshot.error).toBe('Dovn name cannot be empty.');
    expect(gateway.renameNode).not.toHaveBeenCalled();
  });

  it('drops a rename answer that arrives after a sign-out', async () => {
    const { gateway, state, registry } = setup();
    await state.refresh();
    const rename = deferred<string>();
    gateway.renameNode.mockReturnValueOnce(rename.promise);
    const pending = state.renameNode('a', 'Late');
    state.reset();
    rename.resolve('Late');
    expect(await pending).toBe(false);
    expect(state.snapshot).toEqual({ phase: 'idle', nodes: [], operation: null, telemetryTest: null, error: null });
    expect(registry.nodes).toEqual([]);
  });

  it('sends the whole limit as private quota for updateSpaces(0), and whole numbers within the limit', async () => {
    const { gateway, state } = setup([makeNode({ id: 'a', quotaBytes: 101 })]);
    await state.refresh();
    expect(await state.updateSpaces('a', 0)).toBe(true);
    expect(gateway.updateSpaces).toHaveBeenLastCalledWith('a', { privateQuotaBytes: 101, publicQuotaBytes: 0 });
    await state.updateSpaces('a', 50.5);
    expect(gateway.updateSpaces).toHaveBeenLastCalledWith('a', { privateQuotaBytes: 51, publicQuotaBytes: 50 });
    await state.updateSpaces('a', -3);
    expect(gateway.updateSpaces).toHaveBeenLastCalledWith('a', { privateQuotaBytes: 101, publicQuotaBytes: 0 });
    expect(state.snapshot.nodes[0].spaces.private.quotaBytes).toBe(101);
    expect(await state.updateSpaces('zz', 0)).toBe(false);
  });

  it('keeps a deleted node out of a later list with the same lastSeenAt', async () => {
    const { state } = setup();
    await state.refresh();
    expect(await state.deleteNode('a')).toBe(true);
    await state.refresh();
    expect(state.snapshot.nodes.map((n) => n.id)).toEqual(['b']);
  });

  it('sends a policy without ownerOnly and shows the saved one', async () => {
    const { gateway, state } = setup();
    await state.refresh();
    const policy = { allowDownloads: false, allowUploads: true, chargingOnly: false, wifiOnly: true, ownerOnly: true };
    expect(await state.updatePolicy('a', policy)).toBe(true);
    expect(gateway.updatePolicy).toHaveBeenCalledWith('a', { allowDownloads: false, allowUploads: true, chargingOnly: false, wifiOnly: true });
    expect(state.snapshot.nodes[0].policy.allowDownloads).toBe(false);
  });

  it('publishes a failure and clears the operation', async () => {
    const { gateway, state } = setup();
    await state.refresh();
    gateway.clearPrivateStorage.mockRejectedValueOnce('Dovn storage could not be cleared.');
    expect(await state.clearPrivateStorage('a')).toBe(false);
    expect(state.snapshot).toMatchObject({ operation: null, error: 'Dovn storage could not be cleared.' });
    gateway.clearStorage.mockRejectedValueOnce({});
    expect(await state.clearStorage('a')).toBe(false);
    expect(state.snapshot.error).toBe('Dovn service is unavailable.');
  });
});

describe('the move pre-checks', () => {
  const old = (id: string, version: string) => makeNode({ id, metrics: { appVersion: version } });
  it.each([
    ['a self-move', [makeNode({ id: 'a' })], 'a', 'a', null],
    ['an unknown node', [makeNode({ id: 'a' })], 'a', 'x', MOVE_MISSING],
    ['0.2.5', [makeNode({ id: 'a' }), old('b', '0.2.5')], 'a', 'b', MOVE_VERSION],
    ['0.2.6-beta', [makeNode({ id: 'a' }), old('b', '0.2.6-beta')], 'a', 'b', 'moves'],
    ['0.2.10', [makeNode({ id: 'a' }), old('b', '0.2.10')], 'a', 'b', 'moves'],
    ['1.0.0', [makeNode({ id: 'a' }), old('b', '1.0.0')], 'a', 'b', 'moves'],
    ['an offline target', [makeNode({ id: 'a' }), makeNode({ id: 'b', online: false })], 'a', 'b', MOVE_OFFLINE],
    ['no uploads', [makeNode({ id: 'a' }), { ...makeNode({ id: 'b' }), policy: { ...makeNode().policy, allowUploads: false } }], 'a', 'b', MOVE_POLICY],
    ['a full target', [makeNode({ id: 'a', publicUsed: 20 }), makeNode({ id: 'b', quotaBytes: 40, publicQuota: 20, publicUsed: 10 })], 'a', 'b', MOVE_SPACE],
    ['an empty source onto an over-full target', [makeNode({ id: 'a' }), makeNode({ id: 'b', quotaBytes: 40, publicQuota: 20, privateUsed: 30 })], 'a', 'b', 'moves'],
  ] as const)('%s', async (_name, nodes, source, target, outcome) => {
    const { gateway, state } = setup([...nodes]);
    await state.refresh(true);
    const published: unknown[] = [];
    const before = state.snapshot;
    const moved = await state.moveStorage(source, target);
    published.push(state.snapshot);
    expect(moved).toBe(outcome === 'moves');
    if (outcome === null) expect(state.snapshot).toBe(before);
    else if (outcome !== 'moves') expect(state.snapshot.error).toBe(outcome);
    expect(gateway.moveStorage).toHaveBeenCalledTimes(outcome === 'moves' ? 1 : 0);
  });

  it('publishes the progress of the running move and reads both usages at the end', async () => {
    const { gateway, state } = setup();
    await state.refresh(true);
    const done = deferred<{ movedItems: number }>();
    let report!: (p: unknown) => void;
    gateway.moveStorage.mockImplementationOnce((_s: string, _t: string, progress: (p: unknown) => void) => ((report = progress), done.promise));
    const move = state.moveStorage('a', 'b');
    await vi.advanceTimersByTimeAsync(0);
    report({ completedBytes: 1, currentItem: 0, phase: 'copying', totalBytes: 2, totalItems: 1 });
    expect(state.snapshot.operation).toMatchObject({ type: 'move', nodeId: 'a', targetNodeId: 'b', progress: { completedBytes: 1 } });
    done.resolve({ movedItems: 1 });
    expect(await move).toBe(true);
    expect(gateway.refreshUsage.mock.calls.map((c) => c[0]).sort()).toEqual(['a', 'b']);
    expect(state.snapshot.operation).toBeNull();
  });
});

describe('the quick test', () => {
  it('marks the network groups failed when its probe fails and keeps the other probes’ values', async () => {
    const { gateway, state, registry } = setup();
    await state.refresh(true);
    gateway.requestQuickTest.mockImplementationOnce(async (_id: string, progress: (r: unknown) => void) => {
      progress({ fields: ['battery'], metrics: { batteryPercent: 50, charging: false } });
      progress({ fields: ['connection', 'download', 'upload'], error: 'Network error.' });
      progress({ fields: ['latency'], metrics: { coordinatorLatencyMs: 30 } });
      progress({ fields: ['memory'], metrics: { memoryAvailableBytes: 1, memoryTotalBytes: 2, storageAvailableBytes: 3 } });
      progress({ fields: ['read', 'write'], metrics: { diskReadBps: 9, diskWriteBps: 8 } });
      throw new Error('Some Dovn diagnostics could not be refreshed. connection/download/upload: Network error.');
    });
    expect(await state.requestQuickTest('a')).toBe(false);
    expect(state.snapshot.telemetryTest).toEqual({
      nodeId: 'a',
      fields: { battery: 'ready', memory: 'ready', connection: 'error', latency: 'ready', download: 'error', upload: 'error', read: 'ready', write: 'ready' },
    });
    expect(registry.nodes[0].metrics).toMatchObject({ batteryPercent: 50, coordinatorLatencyMs: 30, diskReadBps: 9 });
    expect(state.snapshot.error).toMatch(/^Some Dovn diagnostics/);
  });

  it('stores the returned record as metrics and diagnostics', async () => {
    const { gateway, state } = setup();
    await state.refresh(true);
    gateway.requestQuickTest.mockResolvedValueOnce({ completedAt: 77, diskReadBps: 5 });
    expect(await state.requestQuickTest('a')).toBe(true);
    const node = state.snapshot.nodes[0];
    expect(node.metrics.diskReadBps).toBe(5);
    expect(node.diagnostics).toEqual({ completedAt: 77, requestedAt: 77, running: false });
    expect(Object.values(state.snapshot.telemetryTest!.fields).every((f) => f === 'ready')).toBe(true);
  });
});

describe('refreshNodeUsage', () => {
  it('updates the registry even while the section is closed, and ignores failures', async () => {
    const { gateway, state, registry } = setup();
    await state.refresh(true);
    gateway.refreshUsage.mockResolvedValueOnce(usage(10, 20));
    await state.refreshNodeUsage('b');
    expect(registry.nodes[1].usedBytes).toBe(30);
    gateway.refreshUsage.mockRejectedValueOnce(new Error('x'));
    await state.refreshNodeUsage('b');
    expect(registry.nodes[1].usedBytes).toBe(30);
  });
});

describe('the automatic refresh', () => {
  it('refreshes in background every minute while the page is visible, and on becoming visible', async () => {
    const page = Object.assign(new EventTarget(), { visibilityState: 'visible' }) as unknown as Document & { visibilityState: string };
    const gateway = { listNodes: vi.fn(async () => [makeNode({ id: 'a' })]), refreshUsage: vi.fn(async () => usage(0, 0)) };
    const controller = new DovnController(gateway as unknown as DovnGateway, new DovnRegistry(), { document: page });
    controller.start();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(gateway.listNodes).toHaveBeenCalledTimes(2);
    expect(gateway.refreshUsage).toHaveBeenCalledTimes(1);
    (page as { visibilityState: string }).visibilityState = 'hidden';
    await vi.advanceTimersByTimeAsync(60_000);
    expect(gateway.listNodes).toHaveBeenCalledTimes(2);
    (page as { visibilityState: string }).visibilityState = 'visible';
    page.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
    expect(gateway.listNodes).toHaveBeenCalledTimes(3);
    controller.stop();
    await vi.advanceTimersByTimeAsync(120_000);
    page.dispatchEvent(new Event('visibilitychange'));
    expect(gateway.listNodes).toHaveBeenCalledTimes(3);
  });
});

describe('a change whose answer was lost', () => {
  const lost = new TypeError('Failed to fetch');
  type Row = [string, (state: ReturnType<typeof setup>['state']) => Promise<boolean>, keyof Fake, (node: NodeSummary) => NodeSummary | null, keyof NodeSummary];
  const policy = { allowDownloads: false, allowUploads: true, chargingOnly: true, wifiOnly: false };
  const rows: Row[] = [
    ['a removal', (s) => s.deleteNode('a'), 'deleteNode', () => null, 'id'],
    ['a rename', (s) => s.renameNode('a', ' Kept '), 'renameNode', (n) => ({ ...n, deviceName: 'Kept' }), 'deviceName'],
    ['a policy', (s) => s.updatePolicy('a', policy), 'updatePolicy', (n) => ({ ...n, policy: { ...policy, ownerOnly: false } }), 'policy'],
    ['a split', (s) => s.updateSpaces('a', 0), 'updateSpaces', (n) => ({ ...n, spaces: { private: { quotaBytes: n.quotaBytes, usedBytes: 0 }, public: { quotaBytes: 0, usedBytes: 0 } } }), 'spaces'],
  ];

  it.each(rows)('%s the service made is settled as done by the node list', async (_name, act, method, applied, field) => {
    const nodes = [makeNode({ id: 'a' }), makeNode({ id: 'b' })];
    const { gateway, state } = setup(nodes);
    await state.refresh();
    gateway[method].mockRejectedValueOnce(lost);
    const after = applied(nodes[0]);
    gateway.listNodes.mockResolvedValue(after ? [after, nodes[1]] : [nodes[1]]);
    expect(await act(state)).toBe(true);
    expect(state.snapshot).toMatchObject({ operation: null, error: null });
    const shown = state.snapshot.nodes.find((n) => n.id === 'a') ?? null;
    if (after === null) expect(shown).toBeNull();
    else expect(shown?.[field]).toEqual(after[field]);
  });

  it.each(rows)('%s the service did not make fails with its sentence, and nothing changes', async (_name, act, method) => {
    const { gateway, state } = setup();
    await state.refresh();
    const before = state.snapshot.nodes;
    gateway[method].mockRejectedValueOnce(lost);
    expect(await act(state)).toBe(false);
    expect(state.snapshot).toMatchObject({ operation: null, error: 'Failed to fetch', nodes: before });
  });

  // [clear, the usage the node answers afterwards, whether it counts as cleared]
  it.each<[string, 'clearStorage' | 'clearPrivateStorage', HostUsage | 'unreadable', boolean]>([
    ['everything, and the node holds nothing', 'clearStorage', usage(0, 0), true],
    ['everything, and the node still holds public content', 'clearStorage', usage(0, 5), false],
    ['the Private space, and it holds nothing', 'clearPrivateStorage', usage(0, 5), true],
    ['the Private space, and it still holds content', 'clearPrivateStorage', usage(4, 0), false],
    ['the Private space, and the usage cannot be read', 'clearPrivateStorage', 'unreadable', false],
  ])('a clear of %s: the failure is settled by the usage read back', async (_name, method, after, cleared) => {
    const { gateway, state } = setup([makeNode({ id: 'a', privateUsed: 4, publicUsed: 5 }), makeNode({ id: 'b' })]);
    gateway.refreshUsage.mockResolvedValue(usage(4, 5));
    await state.refresh();
    gateway[method].mockRejectedValueOnce(lost);
    if (after === 'unreadable') gateway.refreshUsage.mockRejectedValueOnce(lost);
    else gateway.refreshUsage.mockResolvedValueOnce(after);
    expect(await state[method]('a')).toBe(cleared);
    const node = state.snapshot.nodes.find((n) => n.id === 'a')!;
    expect(state.snapshot).toMatchObject({ operation: null, error: cleared ? null : 'Failed to fetch' });
    expect(node.spaces.private.usedBytes).toBe(cleared ? 0 : 4);
    expect(node.usedBytes).toBe(cleared ? (method === 'clearStorage' ? 0 : 5) : 9);
  });

  // [case, the policy the service lists when the switch is sent (or the list fails), what is sent]
  const base = makeNode().policy;
  it.each<[string, typeof base | 'unreadable', object]>([
    ['another tab turned downloads off meanwhile: both switches hold', { ...base, allowDownloads: false }, { allowDownloads: false, wifiOnly: true }],
    ['another tab turned Wi-Fi only on and off again: the user\'s switch holds', base, { allowDownloads: true, wifiOnly: true }],
    ['the list cannot be read: the page\'s own view is sent', 'unreadable', { allowDownloads: true, wifiOnly: true }],
  ])('a policy switch when %s', async (_name, listed, sent) => {
    const { gateway, state } = setup();
    await state.refresh();
    if (listed === 'unreadable') gateway.listNodes.mockRejectedValueOnce(lost);
    else gateway.listNodes.mockResolvedValueOnce([makeNode({ id: 'a', policy: listed }), makeNode({ id: 'b' })]);
    expect(await state.updatePolicy('a', { ...base, wifiOnly: true })).toBe(true);
    expect(gateway.updatePolicy).toHaveBeenCalledWith('a', expect.objectContaining(sent));
    expect(state.snapshot.nodes.find((n) => n.id === 'a')?.policy).toMatchObject(sent);
  });

  it('a change of a node that another tab removed fails with its sentence, and the node is shown no more', async () => {
    const { gateway, state, controller } = setup();
    controller.start();
    await vi.advanceTimersByTimeAsync(10);
    gateway.renameNode.mockRejectedValueOnce(new Error('The Dovn was not found.'));
    gateway.listNodes.mockResolvedValueOnce([makeNode({ id: 'b' })]);
    expect(await state.renameNode('a', 'Other')).toBe(false);
    expect(state.snapshot).toMatchObject({ operation: null, error: 'The Dovn was not found.' });
    expect(state.snapshot.nodes.map((n) => n.id)).toEqual(['b']);
    controller.stop();
  });

  it('takes a refusal the service stated as final, without reading the list back', async () => {
    const { gateway, state } = setup();
    await state.refresh();
    const { DovnRefusal } = await import('../gateways/answers');
    gateway.deleteNode.mockRejectedValueOnce(new DovnRefusal('Dovn removal was rejected.'));
    gateway.listNodes.mockClear();
    expect(await state.deleteNode('a')).toBe(false);
    expect(gateway.listNodes).not.toHaveBeenCalled();
    expect(state.snapshot.error).toBe('Dovn removal was rejected.');
    expect(state.snapshot.nodes.map((n) => n.id)).toEqual(['a', 'b']);
  });

  it('keeps a saved policy switch on screen through the next registry change', async () => {
    const { registry, state, controller } = setup();
    controller.start();
    await vi.advanceTimersByTimeAsync(10);
    expect(await state.updatePolicy('a', { ...makeNode().policy, wifiOnly: true })).toBe(true);
    registry.update('b', (n) => ({ ...n, usedBytes: 7 }));
    expect(state.snapshot.nodes.find((n) => n.id === 'a')?.policy.wifiOnly).toBe(true);
    controller.stop();
  });
});

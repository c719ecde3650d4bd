import { afterEach, describe, expect, it, vi } from 'vitest';
import { Generation } from '../../shell/state';
import type { VurmaGateway } from '../types';
import { SpaceChanges } from './SpaceChanges';
import type { VurmaState } from './VurmaState';
import { normaliseMaxUses } from './VurmaState';
import { detailOf, fakeGateway, flush, opened, plainStore, tier } from './testing';

afterEach(() => vi.useRealTimers());

type Change = [string, (s: VurmaState) => Promise<boolean>, keyof VurmaGateway];
const CHANGES: Change[] = [
  ['updateGeneral', (s) => s.updateGeneral('Renamed', 'd'), 'updateSpace'],
  ['createInvite', (s) => s.createInvite(7, 0), 'createInvite'],
  ['revokeInvite', (s) => s.revokeInvite('i1'), 'revokeInvite'],
  ['createRoom', (s) => s.createRoom('new'), 'createRoom'],
  ['deleteRoom', (s) => s.deleteRoom('s1-random'), 'deleteRoom'],
  ['addNode', (s) => s.addNode({ storage: 'public' }), 'addNode'],
  ['moveNode', (s) => s.moveNode('t2', -1), 'reorderNodes'],
  ['removeNode', (s) => s.removeNode('t2'), 'removeNode'],
  ['createSpace', (s) => s.createSpace({ description: '', name: 'x', storage: 'public' }), 'createSpace'],
  ['joinSpace', (s) => s.joinSpace('VRM-XXXXX-XXXXX'), 'joinSpace'],
];

describe('settings changes', () => {
  it.each(CHANGES)('%s is refused while another change runs', async (_name, change, method) => {
    const { g, state } = await opened();
    g.hold('updateSpace');
    const first = state.updateGeneral('Busy', '');
    expect(state.snapshot.operation).toBe('save-general');
    const before = g.count(method);
    if (method !== 'updateSpace') expect(await change(state)).toBe(false);
    else expect(await state.createInvite(1, 1)).toBe(false);
    expect(g.count(method)).toBe(before);
    expect(state.openCreate()).toBe(false);
    g.next('updateSpace').resolve({ space: { id: 's1', name: 'Busy' } });
    expect(await first).toBe(true);
    expect(state.snapshot.operation).toBeNull();
  });

  it('sends nothing for moveNode of the first tier upwards, and swaps then takes the service’s order', async () => {
    const { g, state } = await opened({ reorderNodes: { nodes: [tier('t2'), tier('t1'), tier('t3')] } });
    expect(await state.moveNode('t1', -1)).toBe(false);
    expect(await state.moveNode('nope', 1)).toBe(false);
    expect(g.count('reorderNodes')).toBe(0);
    expect(await state.moveNode('t1', 1)).toBe(true);
    expect(g.calls.find((c) => c.method === 'reorderNodes')?.args).toEqual(['s1', ['t2', 't1']]);
    expect(state.snapshot.detail?.nodes.map((t) => t.id)).toEqual(['t2', 't1', 't3']);
  });

  it('reloads after removing a tier, and runs a new bootstrap only when the tier was public', async () => {
    const { g, state } = await opened({ loadSpace: (id: string) => ({ detail: detailOf(id, { nodes: [tier('t1'), tier('pub', 'public')] }) }) });
    await state.loadSpace();
    const boots = g.count('bootstrap');
    const loads = g.count('loadSpace');
    expect(await state.removeNode('t1')).toBe(true);
    expect(g.count('loadSpace')).toBe(loads + 1);
    expect(g.count('bootstrap')).toBe(boots);
    expect(await state.removeNode('pub')).toBe(true);
    expect(g.count('bootstrap')).toBe(boots + 1);
  });

  it.each([
    [Number.NaN, 0],
    [2.5, 3],
    [-4, 0],
    [1001, 1000],
    [Number(''), 0],
    [10, 10],
  ])('sends maximum uses %s as %s', async (given: number, sent: number) => {
    expect(normaliseMaxUses(given)).toBe(sent);
    const { g, state } = await opened({ createInvite: { invite: { id: 'i2', code: 'VRM-2', uses: 0, maxUses: sent, expiresAt: null } } });
    await state.createInvite(0, given);
    expect(g.calls.find((c) => c.method === 'createInvite')?.args).toEqual(['s1', { expiresInDays: 0, maxUses: sent }]);
    expect(state.snapshot.detail?.invites[0].id).toBe('i2');
  });

  it('deleting the active room opens the first remaining one; deleting another reopens the active chat', async () => {
    const { host, state } = await opened();
    await state.selectRoom('s1-random');
    const opens = host.lists.length;
    await state.deleteRoom('s1-random');
    await flush();
    expect(state.snapshot.activeRoomId).toBe('s1-general');
    expect(host.lists.length).toBe(opens + 1);
    expect(host.lists.at(-1)?.roomId).toBe('s1-general');
  });

  it('keeps everything but the sentence when a change fails', async () => {
    const { state } = await opened({ revokeInvite: 'Only the Space owner can change these settings.' });
    const before = state.snapshot.detail;
    expect(await state.revokeInvite('i1')).toBe(false);
    expect(state.snapshot.detail).toBe(before);
    expect(state.snapshot).toMatchObject({ error: 'Only the Space owner can change these settings.', operation: null });
  });
});

describe('the changes on their own', () => {
  type Direct = [string, (c: SpaceChanges) => Promise<boolean>, keyof VurmaGateway, unknown];
  const DIRECT: Direct[] = [
    ['updateGeneral', (c) => c.updateGeneral('Renamed', 'd'), 'updateSpace', { space: { id: 's1', name: 'Renamed' } }],
    ['createInvite', (c) => c.createInvite(7, 0), 'createInvite', { invite: { id: 'i2', code: 'VRM-2', uses: 0, maxUses: 0, expiresAt: null } }],
    ['revokeInvite', (c) => c.revokeInvite('i1'), 'revokeInvite', undefined],
    ['createRoom', (c) => c.createRoom('new'), 'createRoom', { room: { id: 's1-new', name: 'new' } }],
    ['deleteRoom', (c) => c.deleteRoom('s1-random'), 'deleteRoom', undefined],
    ['addNode', (c) => c.addNode({ storage: 'public' }), 'addNode', { node: tier('t9', 'public') }],
    ['moveNode', (c) => c.moveNode('t2', -1), 'reorderNodes', { nodes: [tier('t2'), tier('t1')] }],
    ['removeNode', (c) => c.removeNode('t2'), 'removeNode', undefined],
  ];

  function changes(fields: Parameters<typeof plainStore>[0]) {
    const g = fakeGateway();
    const store = plainStore(fields);
    const session = new Generation();
    const spaces = { loadSpace: vi.fn(async () => true), refresh: vi.fn(async () => {}) };
    const chat = { open: vi.fn(async () => {}) };
    return { g, store, session, spaces, chat, changes: new SpaceChanges(store, g.gateway, session, spaces, chat) };
  }

  it.each(DIRECT)('%s sends nothing without an open detail', async (_name, change) => {
    const { g, store, changes: c } = changes({ activeSpaceId: 's1' });
    const before = store.snapshot;
    expect(await change(c)).toBe(false);
    expect(g.calls).toEqual([]);
    expect(store.snapshot).toBe(before);
  });

  it.each(DIRECT)('%s shows nothing of an answer that comes after sign-out', async (_name, change, method, answer) => {
    const { g, store, session, spaces, chat, changes: c } = changes({ activeSpaceId: 's1', activeRoomId: 's1-random', detail: detailOf('s1') });
    g.hold(method);
    const running = change(c);
    expect(store.snapshot.operation).not.toBeNull();
    session.invalidate();
    const after = store.snapshot;
    g.next(method).resolve(answer);
    expect(await running).toBe(true);
    expect(store.snapshot).toBe(after);
    expect(spaces.loadSpace).not.toHaveBeenCalled();
    expect(spaces.refresh).not.toHaveBeenCalled();
    expect(chat.open).not.toHaveBeenCalled();
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { Generation } from '../../shell/state';
import { MEMBERS_POLL_MS, VurmaState } from './VurmaState';
import { SpaceList } from './SpaceList';
import { bootstrapOf, detailOf, fakeEngine, fakeGateway, fakeHost, flush, message, opened, plainStore, setup } from './testing';

afterEach(() => vi.useRealTimers());

describe('the bootstrap and the detail', () => {
  it('keeps an open create form through the bootstrap of entering', async () => {
    const { state } = setup();
    state.openCreate();
    state.enter();
    await flush();
    expect(state.snapshot.view).toBe('create');
    expect(state.snapshot.phase).toBe('ready');
  });

  it('closes the settings and opens the first listed space when the bootstrap loses the active space, but keeps a form open', async () => {
    const { g, state } = await opened();
    state.openSettings();
    expect(state.snapshot.settingsOpen).toBe(true);
    g.answers.bootstrap = bootstrapOf('s2');
    await state.refresh();
    expect(state.snapshot).toMatchObject({ activeSpaceId: 's2', settingsOpen: false, view: 'space', activeRoomId: 's2-general' });
    expect(state.snapshot.detail?.id).toBe('s2');
    g.answers.bootstrap = bootstrapOf();
    await state.refresh();
    expect(state.snapshot).toMatchObject({ activeSpaceId: null, detail: null, settingsOpen: false, view: 'empty' });

    await state.selectSpace('s2');
    state.openJoin();
    g.answers.bootstrap = bootstrapOf();
    await state.refresh();
    expect(state.snapshot).toMatchObject({ activeSpaceId: null, detail: null, view: 'join' });
  });

  it('drops a detail that arrives after another space was selected', async () => {
    const { g, state } = setup();
    state.enter();
    await flush();
    g.hold('loadSpace');
    void state.selectSpace('s1');
    void state.selectSpace('s2');
    g.next('loadSpace').resolve({ detail: detailOf('s1') });
    await flush();
    expect(state.snapshot.detail).toBeNull();
    g.next('loadSpace').resolve({ detail: detailOf('s2') });
    await flush();
    expect(state.snapshot.detail?.id).toBe('s2');
    expect(state.snapshot.activeRoomId).toBe('s2-general');
  });

  it('shares one running bootstrap, and keeps the lists with the sentence when it fails', async () => {
    const { g, state } = await opened();
    g.hold('bootstrap');
    const a = state.refresh();
    expect(state.refresh()).toBe(a);
    g.next('bootstrap').reject('The authentication service is unavailable.');
    await a;
    expect(state.snapshot).toMatchObject({ error: 'The authentication service is unavailable.', phase: 'ready' });
    expect(state.snapshot.spaces.map((s) => s.id)).toEqual(['s1', 's2']);
  });

  it.each([
    ['a command sentence', 'Choose a storage location.', 'Choose a storage location.'],
    ['an error with a message', new Error('Space name is too short.'), 'Space name is too short.'],
    ['an error without one', new Error(''), 'Vurma service is unavailable.'],
  ])('turns %s into the shown sentence', async (_case, failure, shown) => {
    const { state } = setup({ createSpace: failure });
    expect(await state.createSpace({ description: '', name: 'Ab', storage: 'private', nodeId: 'n' })).toBe(false);
    expect(state.snapshot).toMatchObject({ error: shown, operation: null });
  });
});

describe('creating and joining', () => {
  it('opens a new space first in the list, gives its first invite the creation code, and marks a public option used', async () => {
    const { state } = setup({ createSpace: { space: { id: 's9', name: 'New' }, inviteCode: 'VRM-AAAAA-BBBBB' } });
    state.enter();
    await flush();
    expect(await state.createSpace({ description: '', name: 'New', storage: 'public' })).toBe(true);
    const s = state.snapshot;
    expect(s.spaces[0].id).toBe('s9');
    expect(s.view).toBe('space');
    expect(s.publicOption).toMatchObject({ alreadyCreated: true, available: false });
    expect(s.detail?.invites[0].code).toBe('VRM-AAAAA-BBBBB');
    state.openJoin();
    expect(state.snapshot.inviteCode).toBeNull();
  });

  it('leaves the initial snapshot when the user signs out during a creation', async () => {
    const { g, state } = setup();
    state.enter();
    await flush();
    const initial = new VurmaState(fakeGateway().gateway, fakeHost().host, fakeEngine().engine).snapshot;
    const loads = g.count('loadSpace');
    g.hold('createSpace');
    const created = state.createSpace({ description: '', name: 'Late', storage: 'public' });
    state.reset();
    g.next('createSpace').resolve({ space: { id: 'late', name: 'Late' }, inviteCode: 'VRM-1' });
    expect(await created).toBe(true);
    expect(state.snapshot).toEqual(initial);
    expect(g.count('loadSpace')).toBe(loads);
  });

  it('joins a space with the code as given and opens it', async () => {
    const { g, state } = setup({ joinSpace: { space: { id: 's5', name: 'Joined' } } });
    expect(await state.joinSpace('VRM-ABCDE-FGHIJ')).toBe(true);
    expect(g.calls.find((c) => c.method === 'joinSpace')?.args).toEqual(['VRM-ABCDE-FGHIJ']);
    expect(state.snapshot).toMatchObject({ activeSpaceId: 's5', view: 'space', inviteCode: null });
  });
});

describe('the space list on its own', () => {
  function list(fields: Parameters<typeof plainStore>[0] = {}) {
    const g = fakeGateway({ loadSpace: (id: string) => ({ detail: detailOf(id) }) });
    const store = plainStore(fields, false);
    const opens: string[] = [];
    const chat = { open: async (spaceId?: string | null, roomId?: string | null) => void opens.push(`${spaceId}/${roomId}`), stopPolling: () => {} };
    return { g, store, opens, spaces: new SpaceList(store, g.gateway, new Generation(), chat) };
  }

  it.each([
    ['the same space twice shares one load', ['s1', 's1'], 1, 's1'],
    ['another space starts its own', ['s1', 's2'], 2, 's2'],
    ['a space asked for again after another loads anew, not the stale first', ['s1', 's2', 's1'], 3, 's1'],
  ])('of detail loads, %s', async (_case, asked, loads, shown) => {
    const { g, store, spaces } = list();
    g.hold('loadSpace');
    const runs = asked.map((id) => {
      store.publish({ ...store.snapshot, activeSpaceId: id });
      return spaces.loadSpace(id);
    });
    expect(g.count('loadSpace')).toBe(loads);
    for (let i = 0; i < loads; i += 1) g.next('loadSpace').resolve({ detail: detailOf(g.calls.filter((c) => c.method === 'loadSpace')[i].args[0] as string) });
    const answers = await Promise.all(runs);
    expect(answers.at(-1)).toBe(true);
    expect(store.snapshot).toMatchObject({ detailPhase: 'ready', activeRoomId: `${shown}-general` });
    expect(store.snapshot.detail?.id).toBe(shown);
  });

  it('opens the chat of the first room only while entered, and drops a bootstrap after close', async () => {
    const { g, store, opens, spaces } = list({ activeSpaceId: 's1' });
    expect(await spaces.loadSpace('s1')).toBe(true);
    expect(opens).toEqual([]);
    store.entered = true;
    store.publish({ ...store.snapshot, activeRoomId: null });
    await spaces.loadSpace('s1');
    expect(opens).toEqual(['s1/s1-general']);

    g.hold('bootstrap');
    const refresh = spaces.refresh();
    spaces.close();
    g.next('bootstrap').resolve(bootstrapOf('s9'));
    await refresh;
    expect(store.snapshot.spaces).toEqual([]);
    expect(store.snapshot.phase).toBe('loading');
  });
});

describe('the members of the open space', () => {
  const bob = { id: 'u2', username: 'bob', online: true, role: 'member' };

  it('opens the first listed space on entering after a restart, instead of the empty page', async () => {
    const { g, host, state } = setup();
    state.enter();
    await flush();
    expect(state.snapshot).toMatchObject({ view: 'space', activeSpaceId: 's1', activeRoomId: 's1-general', detailPhase: 'ready' });
    expect(state.snapshot.detail?.id).toBe('s1');
    expect(host.lists.map((l) => l.roomId)).toEqual(['s1-general']);
    expect(g.count('loadSpace')).toBe(1);
  });

  it('reads the detail again at once when a message comes from someone the list does not name, once per author', async () => {
    vi.useFakeTimers();
    const { g, host, state } = await opened();
    expect(state.snapshot.detail?.members.map((m) => m.username)).toEqual(['alice']);
    const loads = g.count('loadSpace');
    const lists = host.lists.length;
    g.answers.loadSpace = (id: string) => ({ detail: detailOf(id, { members: [...detailOf(id).members, bob] }) });
    host.add(message(1, { author: 'bob' }));
    await state.refreshLatestMessages();
    await flush();
    expect(g.count('loadSpace')).toBe(loads + 1);
    expect(state.snapshot.detail?.members.map((m) => m.username)).toEqual(['alice', 'bob']);
    // The chat stays as it was: no new opening, the message still shown.
    expect(state.snapshot.chatMessages.map((m) => m.author)).toEqual(['bob']);
    expect(host.lists).toHaveLength(lists + 1);

    // Someone who has left is asked about once, not at every poll.
    g.answers.loadSpace = (id: string) => ({ detail: detailOf(id) });
    host.add(message(2, { author: 'carl' }));
    await state.refreshLatestMessages();
    await flush();
    await state.refreshLatestMessages();
    await flush();
    expect(g.count('loadSpace')).toBe(loads + 2);
    state.exit();
  });

  it('reads the members again while entered and stops when the section is left', async () => {
    vi.useFakeTimers();
    const { g, state } = await opened();
    const loads = g.count('loadSpace');
    g.answers.loadSpace = (id: string) => ({ detail: detailOf(id, { members: [...detailOf(id).members, bob] }) });
    await vi.advanceTimersByTimeAsync(MEMBERS_POLL_MS);
    await flush();
    expect(g.count('loadSpace')).toBe(loads + 1);
    expect(state.snapshot.detail?.members).toHaveLength(2);
    expect(state.snapshot.detailPhase).toBe('ready');
    state.exit();
    await vi.advanceTimersByTimeAsync(3 * MEMBERS_POLL_MS);
    expect(g.count('loadSpace')).toBe(loads + 1);
  });

  it('drops a reading whose detail was changed meanwhile, and keeps a code shown only once', async () => {
    const { g, state } = await opened();
    g.hold('loadSpace');
    const reading = state.refreshMembers();
    g.answers.createInvite = { invite: { id: 'i9', code: 'VRM-ONCE', uses: 0, maxUses: 0, expiresAt: null } };
    expect(await state.createInvite(7, 0)).toBe(true);
    g.next('loadSpace').resolve({ detail: detailOf('s1', { members: [...detailOf('s1').members, bob] }) });
    expect(await reading).toBe(false);
    expect(state.snapshot.detail?.members).toHaveLength(1);

    g.release('loadSpace');
    g.answers.loadSpace = (id: string) => ({
      detail: detailOf(id, { members: [...detailOf(id).members, bob], invites: [{ id: 'i9', code: null, uses: 1, maxUses: 0, expiresAt: null }] }),
    });
    expect(await state.refreshMembers()).toBe(true);
    expect(state.snapshot.detail?.members).toHaveLength(2);
    expect(state.snapshot.detail?.invites[0]).toMatchObject({ id: 'i9', code: 'VRM-ONCE', uses: 1 });
  });
});

import { describe, expect, it } from 'vitest';
import type { ProfileGateway, ProfileLoad, ProfileSave, ProfileSaveInput } from './ProfileService';
import { ProfileController, ProfileState } from './ProfileState';
import { ownProfile } from './testing';
import { NO_PROFILE_NODE, saveProfileOnHost, type SaveHostNode, type SaveHostStorage } from './saveHost';

const own = ownProfile;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function service() {
  const loads: Array<ReturnType<typeof deferred<ProfileLoad | null>>> = [];
  const saves: Array<{ input: ProfileSaveInput; answer: ReturnType<typeof deferred<ProfileSave>> }> = [];
  const gateway: ProfileGateway = {
    load: () => {
      const d = deferred<ProfileLoad | null>();
      loads.push(d);
      return d.promise;
    },
    save: (input) => {
      const answer = deferred<ProfileSave>();
      saves.push({ input, answer });
      return answer.promise;
    },
  };
  return { gateway, loads, saves };
}

function setup() {
  const s = service();
  let now = 1_000;
  const revoked: string[] = [];
  const controller = new ProfileController(s.gateway, { now: () => now, revoke: (url) => void revoked.push(url) });
  return { ...s, controller, state: controller.state, revoked, tick: (ms: number) => (now += ms) };
}

const pointer = { nodeId: 'node-a', profileFileId: 'file-1' };
const flush = () => new Promise((r) => setTimeout(r, 0));

describe('the profile state', () => {
  it('loads once for two visits within 2 minutes, and again after them', async () => {
    const { controller, loads, tick } = setup();
    controller.start();
    loads[0].resolve({ pointer, profile: own() });
    await flush();
    controller.stop();
    tick(119_000);
    controller.start();
    expect(loads).toHaveLength(1);
    controller.stop();
    tick(2_000);
    controller.start();
    expect(loads).toHaveLength(2);
  });

  it('loads again after a failed load', async () => {
    const { controller, state, loads } = setup();
    controller.start();
    loads[0].reject(new Error('The stored profile is invalid.'));
    await flush();
    expect(state.snapshot).toMatchObject({ phase: 'error', error: 'The stored profile is invalid.' });
    controller.stop();
    controller.start();
    expect(loads).toHaveLength(2);
  });

  it('marks the profile unread only while no load or save has succeeded, and then saves without a previous version', async () => {
    const { controller, state, loads, saves } = setup();
    controller.start();
    loads[0].reject(new Error('The selected Dovn could not be reached. Dovn request failed (500).'));
    await flush();
    expect(state.snapshot).toMatchObject({ phase: 'error', unread: true, profile: null });
    const saving = state.save({ nickname: 'Ann', description: '' }, 'node-a');
    expect(saves[0].input.previous).toBeNull();
    saves[0].answer.resolve({ commit: { pointer, previous: null }, profile: own() });
    expect(await saving).toBe(true);
    expect(state.snapshot.unread).toBe(false);
    // A later failed reload keeps what was read: the shown profile stays the one a save replaces.
    void state.refresh();
    loads[1].reject(new Error('The stored profile is invalid.'));
    await flush();
    expect(state.snapshot).toMatchObject({ phase: 'error', unread: false });
    void state.save({ nickname: 'Ann', description: '' }, 'node-a');
    expect(saves[1].input.previous).toEqual(pointer);
    state.reset();
    expect(state.snapshot.unread).toBe(false);
  });

  it('drops the answer of a load left behind and releases its URLs', async () => {
    const { controller, state, loads, revoked } = setup();
    controller.start();
    controller.stop();
    controller.start();
    expect(loads).toHaveLength(2);
    loads[0].resolve({ pointer, profile: own({ avatarUrl: 'blob:old', bannerUrl: 'https://elsewhere/b.png' }) });
    await flush();
    expect(revoked).toEqual(['blob:old']);
    expect(state.snapshot.phase).toBe('loading');
  });

  it('answers false to a save while saving and sends nothing', async () => {
    const { state, saves } = setup();
    void state.save({ nickname: 'Ann', description: '' }, 'node-a');
    expect(await state.save({ nickname: 'Ann', description: '' }, 'node-a')).toBe(false);
    expect(saves).toHaveLength(1);
  });

  it.each([
    ['keeps the shown avatar when the input leaves it', undefined, null, 'blob:old', []],
    ['shows none and releases the old one when removed', null, null, null, ['blob:old']],
    ['shows the new one and releases the old one', new Blob(['x'], { type: 'image/png' }), 'blob:new', 'blob:new', ['blob:old']],
  ])('%s', async (_name, avatar, answered, shown, released) => {
    const { controller, state, loads, saves, revoked } = setup();
    controller.start();
    loads[0].resolve({ pointer, profile: own({ avatarUrl: 'blob:old' }) });
    await flush();
    const saving = state.save({ nickname: 'Ann', description: '', avatar }, 'node-a');
    expect(saves[0].input.previous).toEqual(pointer);
    saves[0].answer.resolve({ commit: { pointer: { ...pointer, profileFileId: 'file-2' }, previous: pointer }, profile: own({ avatarUrl: answered }) });
    expect(await saving).toBe(true);
    expect(state.snapshot.profile!.avatarUrl).toBe(shown);
    expect(revoked).toEqual(released);
    expect(state.pointer!.profileFileId).toBe('file-2');
  });

  it('ends a failed save in ready with the message and the profile kept', async () => {
    const { controller, state, loads, saves } = setup();
    controller.start();
    loads[0].resolve({ pointer, profile: own({ nickname: 'Kept' }) });
    await flush();
    const saving = state.save({ nickname: 'New', description: '' }, 'node-a');
    saves[0].answer.reject('Profile payload is invalid.');
    expect(await saving).toBe(false);
    expect(state.snapshot).toMatchObject({ phase: 'ready', error: 'Profile payload is invalid.', profile: { nickname: 'Kept' } });
  });

  it('resets to idle with nothing and releases the shown URLs', async () => {
    const { controller, state, loads, revoked } = setup();
    controller.start();
    loads[0].resolve({ pointer, profile: own({ avatarUrl: 'blob:a', bannerUrl: 'blob:b' }) });
    await flush();
    controller.stop();
    controller.reset();
    expect(state.snapshot).toEqual({ phase: 'idle', profile: null, error: null, unread: false });
    expect(revoked).toEqual(['blob:a', 'blob:b']);
    expect(state.pointer).toBeNull();
  });
});

describe('the save host', () => {
  const node = (id: string, o: Partial<{ online: boolean; allowUploads: boolean; quota: number }> = {}): SaveHostNode => ({
    id,
    online: o.online ?? true,
    policy: { allowUploads: o.allowUploads ?? true },
    spaces: { public: { quotaBytes: o.quota ?? 100 } },
  });

  it.each([
    ['the current node when it is a candidate', [node('a'), node('b')], [['a', 5], ['b', 5]], 'b', 'b'],
    ['else the first candidate', [node('a'), node('b')], [['a', 5], ['b', 5]], 'c', 'a'],
    ['never a node that does not allow uploads', [node('a', { allowUploads: false }), node('b')], [['a', 5], ['b', 5]], 'a', 'b'],
    ['never a candidate with 0 bytes available', [node('a'), node('b')], [['a', 0], ['b', 5]], 'a', 'b'],
  ] as const)('takes %s', async (_name, nodes, candidates, current, chosen) => {
    const saved: string[] = [];
    const cleared: string[] = [];
    const ok = await saveProfileOnHost(
      {
        publicStorage: async () => ({ nodeCandidates: candidates.map(([nodeId, availableBytes]) => ({ nodeId, availableBytes })) }),
        nodes: () => nodes,
        listNodes: async () => [],
        state: { snapshot: { profile: { nodeId: current } }, setError: () => undefined, save: async (_input, nodeId) => (saved.push(nodeId), true) },
        username: () => 'ann',
        clearAuthorProfileCache: (name) => void cleared.push(name),
      },
      { nickname: 'Ann', description: '' },
    );
    expect(ok).toBe(true);
    expect(saved).toEqual([chosen]);
    expect(cleared).toEqual(['ann']);
  });

  it('gives the sentence and sends nothing without a candidate; a failed save keeps the cache', async () => {
    const errors: string[] = [];
    const saves: string[] = [];
    const cleared: string[] = [];
    const deps = {
      publicStorage: async (): Promise<SaveHostStorage> => ({ nodeCandidates: [] }),
      nodes: () => [node('a')],
      listNodes: async () => [],
      state: { snapshot: { profile: null }, setError: (t: string) => void errors.push(t), save: async (_i: unknown, id: string) => (saves.push(id), false) },
      username: () => 'ann',
      clearAuthorProfileCache: (name: string) => void cleared.push(name),
    };
    expect(await saveProfileOnHost(deps, { nickname: 'Ann', description: '' })).toBe(false);
    expect(errors).toEqual([NO_PROFILE_NODE]);
    expect(saves).toEqual([]);
    deps.publicStorage = async () => ({ nodeCandidates: [{ nodeId: 'a', availableBytes: 5 }] });
    expect(await saveProfileOnHost(deps, { nickname: 'Ann', description: '' })).toBe(false);
    expect(saves).toEqual(['a']);
    expect(cleared).toEqual([]);
  });
});

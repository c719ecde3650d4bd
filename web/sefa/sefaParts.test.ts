// The Sefa area as the root runs it: the page's properties from the state's phases, and a save
// that reaches the chosen node and then makes the feed forget the user's cached profile.
import { describe, expect, it, vi } from 'vitest';
import type { ProfileGateway, ProfileSaveInput } from './ProfileService';
import { sefaParts } from './sefaParts';

const node = (id: string) => ({ id, online: true, policy: { allowUploads: true }, spaces: { public: { quotaBytes: 1_000 } } });

function setup(service: ProfileGateway) {
  const storage = { nodeCandidates: [{ nodeId: 'n2', availableBytes: 500 }] };
  const publicStorage = {
    manager: { subscribe: () => () => {} },
    state: { snapshot: { storage }, refresh: vi.fn(async () => {}) },
    start: vi.fn(),
    stop: vi.fn(),
    shutdown: vi.fn(),
  };
  const feed = { clearAuthorProfileCache: vi.fn() };
  const profiles = { saved: (username: string) => feed.clearAuthorProfileCache(username) };
  const parts = sefaParts({ service, publicStorage, nodes: () => [node('n1'), node('n2')], listNodes: async () => [], profiles });
  const user = { id: 'a'.repeat(22), username: 'ann', role: 'user' as const, createdAt: 1, seedIssued: true };
  const props = () => parts.screenProps({ copies: { auth: { phase: 'authenticated', user, error: null } }, shown: true });
  return { parts, publicStorage, feed, props };
}

describe('the Sefa area', () => {
  it('loads on start with the public storage stopped, and maps the phases to the page', async () => {
    let finish: () => void = () => {};
    const service: ProfileGateway = { load: () => new Promise((resolve) => (finish = () => resolve(null))), save: vi.fn() };
    const t = setup(service);
    expect(t.props()).toMatchObject({ profileLoading: true, profileSaving: false, profile: null, user: { username: 'ann' } });
    t.parts.area.start(true);
    expect(t.publicStorage.stop).toHaveBeenCalled();
    finish();
    await vi.waitFor(() => expect(t.props()).toMatchObject({ profileLoading: false, profileError: null }));
  });

  it('saves on the candidate node and then drops the cached author profile of the user', async () => {
    const save = vi.fn(async (input: ProfileSaveInput) => ({
      commit: { pointer: { nodeId: input.nodeId, profileFileId: 'f' } as never, previous: null },
      profile: { nickname: input.nickname, nodeId: input.nodeId } as never,
    }));
    const t = setup({ load: async () => null, save });
    const { onSaveProfile } = t.props() as { onSaveProfile: (input: unknown) => Promise<boolean> };
    expect(await onSaveProfile({ nickname: 'Ann', description: '' })).toBe(true);
    expect(t.publicStorage.state.refresh).toHaveBeenCalled();
    expect(save.mock.calls[0][0].nodeId).toBe('n2');
    expect(t.feed.clearAuthorProfileCache).toHaveBeenCalledWith('ann');
  });

  it('keeps the cached author profile when the save fails', async () => {
    const t = setup({ load: async () => null, save: async () => Promise.reject(new Error('The profile is too large.')) });
    // The page draws from the copy the running area announces.
    t.parts.area.start(true);
    await vi.waitFor(() => expect(t.props()).toMatchObject({ profileLoading: false }));
    const { onSaveProfile } = t.props() as { onSaveProfile: (input: unknown) => Promise<boolean> };
    expect(await onSaveProfile({ nickname: 'Ann', description: '' })).toBe(false);
    expect(t.feed.clearAuthorProfileCache).not.toHaveBeenCalled();
    expect(t.props()).toMatchObject({ profileError: 'The profile is too large.' });
  });
});

import { describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../testing/MemoryStorage';
import { AppearanceController } from '../preferences/AppearanceState';
import { AppearanceStore } from '../preferences/AppearanceStore';
import { MediaSettingsController } from '../preferences/MediaSettingsState';
import { MediaSettingsStore } from '../preferences/MediaSettingsStore';
import { AreaController } from '../state/AreaController';
import { State } from '../state/State';
import { StateKey } from '../state/StateKey';
import type { AuthSnapshot, AuthUser, RootAreas } from './areas';
import { RootSession } from './RootSession';
import { PlaceholderWorkspaceSession } from './standins';

type Log = string[];

/** A per-user area whose state keeps whatever it was given: the kind of state that leaks. */
class DataState extends State<{ items: string[] }> {
  configured: string | null = null;
  constructor() {
    super({ items: [] });
  }
  configure(userId: string | null) {
    this.configured = userId;
  }
}

class FakeArea extends AreaController<{ items: string[] }, DataState> {
  constructor(readonly name: string, private readonly log: Log) {
    super(new StateKey(name), new DataState());
  }
  override start() {
    if (this.manager.current !== this.state) this.log.push(`start ${this.name}`);
    super.start();
  }
  override stop() {
    if (this.manager.current === this.state) this.log.push(`stop ${this.name}`);
    super.stop();
  }
  override shutdown() {
    this.log.push(`shutdown ${this.name}`);
    super.shutdown();
  }
}

class FakeAuthState extends State<AuthSnapshot> {
  constructor(user: AuthUser | null) {
    super(user ? { phase: 'authenticated', user, error: null } : { phase: 'checking', user: null, error: null });
  }
  signIn(user: AuthUser) {
    this.publish({ phase: 'authenticated', user, error: null });
  }
  signOut() {
    this.publish({ phase: 'anonymous', user: null, error: null });
  }
}

class FakeAuth extends AreaController<AuthSnapshot, FakeAuthState> {
  constructor(private readonly log: Log, user: AuthUser | null = null) {
    super(new StateKey('authentication'), new FakeAuthState(user));
  }
  override start() {
    this.log.push('start authentication');
    super.start();
  }
  override shutdown() {
    this.log.push('shutdown authentication');
    super.shutdown();
  }
}

function setup(options: { user?: AuthUser | null; lastSection?: string } = {}) {
  const log: Log = [];
  const storage = new MemoryStorage();
  if (options.lastSection) storage.setItem('trelvo.app.v1', JSON.stringify({ lastSection: options.lastSection, version: 1 }));
  const appearance = new AppearanceController(new AppearanceStore(new MemoryStorage()));
  const media = new MediaSettingsController(new MediaSettingsStore(new MemoryStorage()));
  for (const [name, c] of [['appearance', appearance], ['media-settings', media]] as const) {
    const start = c.start.bind(c);
    c.start = () => {
      log.push(`start ${name}`);
      start();
    };
    const shutdown = c.shutdown.bind(c);
    c.shutdown = () => {
      log.push(`shutdown ${name}`);
      shutdown();
    };
  }
  const workspace = new PlaceholderWorkspaceSession();
  const ws = { start: workspace.start.bind(workspace), stop: workspace.stop.bind(workspace) };
  workspace.start = () => {
    if (workspace.workspaceManager.current === null) log.push('start workspace');
    ws.start();
  };
  workspace.stop = () => {
    log.push('stop workspace');
    ws.stop();
  };
  const areas = {
    auth: new FakeAuth(log, options.user ?? null),
    wostan: new FakeArea('wostan', log),
    dovn: new FakeArea('dovn', log),
    appearance,
    media,
    publicStorage: new FakeArea('public-storage', log),
    vurma: new FakeArea('vurma', log),
    morv: new FakeArea('morv', log),
    profile: new FakeArea('profile', log),
    oxu: new FakeArea('oxu', log),
    workspace,
  };
  const closeMenu = vi.fn();
  const titles: string[] = [];
  const onFemrilaLoad = vi.fn();
  const onSignedOut = vi.fn();
  const root = new RootSession(areas as unknown as RootAreas, {
    storage,
    closeMenu,
    setTitle: (t) => titles.push(t),
    onFemrilaLoad,
    onSignedOut,
  });
  return { root, areas, log, storage, closeMenu, titles, onFemrilaLoad, onSignedOut };
}

const alice: AuthUser = { id: 'a'.repeat(22), username: 'alice', role: 'user', createdAt: 1, seedIssued: false };
const bob: AuthUser = { id: 'b'.repeat(22), username: 'bob', role: 'superadmin', createdAt: 1, seedIssued: true };

describe('RootSession', () => {
  it('starts appearance, media settings and authentication in that order', () => {
    const { root, log, titles } = setup();
    root.mount();
    expect(log.slice(0, 3)).toEqual(['start appearance', 'start media-settings', 'start authentication']);
    expect(titles.at(-1)).toBe('Welcome · Trelvo');
  });

  it('at sign-in starts the workspace session, the shown section and Morv', () => {
    const { root, areas, log, titles } = setup({ lastSection: 'dovn' });
    root.mount();
    log.length = 0;
    areas.auth.state.signIn(alice);
    expect(log).toEqual(['start workspace', 'start dovn', 'start morv']);
    expect(areas.oxu.state.configured).toBe(alice.id);
    expect(areas.morv.state.configured).toBe(alice.id);
    expect(areas.workspace.pirnState.cacheOwner).toBe(alice.id);
    expect(titles.at(-1)).toBe('Dovn · Trelvo');
    // A later snapshot of the same user starts nothing twice.
    log.length = 0;
    areas.auth.state.signIn({ ...alice, username: 'alice2' });
    expect(log).toEqual([]);
  });

  it('shows pirn instead of a remembered wostan to a user without the right, and stores it', () => {
    const { root, areas, storage } = setup({ lastSection: 'wostan' });
    root.mount();
    areas.auth.state.signIn(alice);
    expect(root.section).toBe('pirn');
    expect(storage.getItem('trelvo.app.v1')).toBe('{"lastSection":"pirn","version":1}');
    root.navigate('wostan');
    expect(root.section).toBe('pirn');
  });

  it('changes sections: closes the menu, saves, and starts only the shown area', () => {
    const { root, areas, log, storage, closeMenu } = setup({ lastSection: 'femrila' });
    root.mount();
    areas.auth.state.signIn(alice);
    expect(log).toContain('start public-storage');
    log.length = 0;
    root.navigate('sefa');
    expect(log).toEqual(['start profile', 'stop public-storage']);
    log.length = 0;
    root.navigate('oxu');
    expect(log).toEqual(['stop profile', 'start oxu']);
    expect(closeMenu).toHaveBeenCalled();
    expect(storage.getItem('trelvo.app.v1')).toBe('{"lastSection":"oxu","version":1}');
    log.length = 0;
    root.navigate('oxu');
    expect(log).toEqual([]);
    expect(log).not.toContain('stop morv');
  });

  it('signs out: stops every per-user area and forgets the previous user', () => {
    const { root, areas, log } = setup({ lastSection: 'vurma' });
    root.mount();
    areas.auth.state.signIn(alice);
    areas.morv.state.publish({ items: ['message from alice'] });
    areas.vurma.state.publish({ items: ['space of alice'] });
    expect((root.copies.morv as { items: string[] }).items).toEqual(['message from alice']);
    log.length = 0;
    areas.auth.state.signOut();
    expect(log).toEqual(['stop workspace', 'stop vurma', 'stop morv']);
    expect(areas.morv.state.configured).toBeNull();
    expect(areas.workspace.pirnState.cacheOwner).toBeNull();
    expect(root.copies.morv).toEqual({ items: [] });
    expect(root.copies.vurma).toEqual({ items: [] });
    // The next user never sees the first one's data, not even on the first announcement.
    const seen: unknown[] = [];
    areas.morv.manager.subscribe((s) => s && seen.push(s));
    areas.auth.state.signIn(bob);
    expect(seen.at(-1)).toEqual({ items: [] });
    expect(root.copies.morv).toEqual({ items: [] });
  });

  it('treats a different user without sign-out in between as a sign-out first', () => {
    const { root, areas } = setup();
    root.mount();
    areas.auth.state.signIn(alice);
    areas.morv.state.publish({ items: ['alice'] });
    areas.auth.state.signIn(bob);
    expect(root.copies.morv).toEqual({ items: [] });
    expect(areas.morv.state.configured).toBe(bob.id);
  });

  it('loads the Femrila lists for a new user only, and on entering Femrila; drops them at sign-out', () => {
    const { root, areas, onFemrilaLoad, onSignedOut } = setup({ lastSection: 'femrila' });
    root.mount();
    onSignedOut.mockClear();
    areas.auth.state.signIn(alice);
    areas.auth.state.signIn({ ...alice, username: 'renamed' });
    expect(onFemrilaLoad).toHaveBeenCalledTimes(1);
    root.navigate('pirn');
    root.navigate('femrila');
    expect(onFemrilaLoad).toHaveBeenCalledTimes(2);
    areas.auth.state.signOut();
    expect(onSignedOut).toHaveBeenCalled();
  });

  it('starts signed in without a check when an initial user is given', () => {
    const { root, log } = setup({ user: alice });
    root.mount();
    expect(root.signedIn).toBe(true);
    expect(log).toContain('start morv');
  });

  it('destroys in order and the authentication last', () => {
    const { root, log, closeMenu } = setup();
    root.mount();
    log.length = 0;
    root.destroy();
    expect(closeMenu).toHaveBeenCalled();
    expect(log).toEqual([
      'stop workspace',
      'shutdown wostan',
      'shutdown dovn',
      'shutdown vurma',
      'shutdown morv',
      'shutdown profile',
      'shutdown oxu',
      'shutdown appearance',
      'shutdown media-settings',
      'shutdown public-storage',
      'shutdown authentication',
    ]);
  });
});

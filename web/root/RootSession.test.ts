import { describe, expect, it, vi } from 'vitest';
import { MemoryStorage } from '../shell/testing/MemoryStorage';
import { AppearanceController } from '../shell/preferences/AppearanceState';
import { AppearanceStore } from '../shell/preferences/AppearanceStore';
import { MediaSettingsController } from '../shell/preferences/MediaSettingsState';
import { MediaSettingsStore } from '../shell/preferences/MediaSettingsStore';
import { AreaController } from '../shell/state/AreaController';
import { State } from '../shell/state/State';
import { StateKey } from '../shell/state/StateKey';
import { controllerArea, type SectionArea } from '../shell/sections/sectionArea';
import { RootSession, type AuthSnapshot, type AuthUser, type RootSection } from './RootSession';
import { PlaceholderFeedState, type PlaceholderFeedSnapshot } from './standins';
import { AccountFlows } from '../shell/account/AccountFlows';
import { WorkspaceSession, type SessionCanvas } from '../selto/state/WorkspaceSession';
import { WorkspaceBrowserGateway } from '../selto/gateways/WorkspaceBrowserGateway';
import { WORKSPACE_KEY } from '../selto/state/keys';
import { seltoParts } from '../selto/seltoParts';
import { PirnArea } from '../pirn/pirnParts';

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

/** The workspace session's stand-in for the tests that do not need Selto: it logs its start and stop. */
function recordedWorkspace(log: Log): SectionArea & { readonly feed: PlaceholderFeedState; readonly running: () => boolean } {
  let running = false;
  const feed = new PlaceholderFeedState();
  return {
    feed,
    running: () => running,
    copies: [],
    start() {
      if (!running) log.push('start workspace');
      running = true;
    },
    stop() {
      log.push('stop workspace');
      running = false;
    },
    shutdown() {
      this.stop();
    },
  };
}

/**
 * The sections with the run rules of the section table, each area recording its starts and stops.
 * Selto is the recorded stand-in above, or the real session when a test hands one in.
 */
function setup(options: { user?: AuthUser | null; lastSection?: string; selto?: SectionArea; pirn?: SectionArea; late?: boolean } = {}) {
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
  const workspace = recordedWorkspace(log);
  const areas = {
    auth: new FakeAuth(log, options.user ?? null),
    wostan: new FakeArea('wostan', log),
    dovn: new FakeArea('dovn', log),
    publicStorage: new FakeArea('public-storage', log),
    vurma: new FakeArea('vurma', log),
    morv: new FakeArea('morv', log),
    profile: new FakeArea('profile', log),
    oxu: new FakeArea('oxu', log),
    workspace,
  };
  const onFemrilaLoad = vi.fn();
  const onSignedOut = vi.fn();
  const femrila = controllerArea('publicStorage', areas.publicStorage, { copiesStateWhenStopped: true, onStart: (entered) => entered && onFemrilaLoad() });
  const sections: RootSection[] = [
    { id: 'selto', runs: 'while-signed-in', area: options.selto ?? workspace },
    {
      id: 'pirn',
      runs: 'while-shown',
      area: options.pirn ?? { copies: [], start: () => {}, stop: () => {}, configure: (id) => workspace.feed.configureCacheOwner(id), shutdown: () => {} },
    },
    { id: 'wostan', runs: 'while-shown', area: controllerArea('wostan', areas.wostan) },
    { id: 'dovn', runs: 'while-shown', area: controllerArea('dovn', areas.dovn) },
    { id: 'sefa', runs: 'while-shown', area: controllerArea('profile', areas.profile) },
    { id: 'femrila', runs: 'while-shown', area: { ...femrila, forget: () => (femrila.forget?.(), onSignedOut()) } },
    { id: 'vurma', runs: 'while-shown', area: controllerArea('vurma', areas.vurma) },
    { id: 'oxu', runs: 'while-shown', area: controllerArea('oxu', areas.oxu, { configuresUser: true }) },
    { id: 'morv', runs: 'while-signed-in', area: controllerArea('morv', areas.morv, { configuresUser: true }) },
  ];
  const closeMenu = vi.fn();
  const titles: string[] = [];
  // `late`: the sections' code arrives after the shell's, as in the boot.
  const root = new RootSession({ appearance, media, auth: areas.auth }, options.late ? [] : sections, {
    storage,
    closeMenu,
    setTitle: (t) => titles.push(t),
  });
  return { root, areas, sections, log, storage, closeMenu, titles, onFemrilaLoad, onSignedOut };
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
    expect(areas.workspace.feed.cacheOwner).toBe(alice.id);
    expect(titles.at(-1)).toBe('Dovn · Trelvo');
    // A later snapshot of the same user starts nothing twice.
    log.length = 0;
    areas.auth.state.signIn({ ...alice, username: 'alice2' });
    expect(log).toEqual([]);
  });

  it('runs sections that load after sign-in as if they had been there at sign-in', () => {
    const { root, areas, sections, log } = setup({ lastSection: 'dovn', late: true });
    root.mount();
    areas.auth.state.signIn(alice);
    log.length = 0;
    root.attach(sections);
    expect(log).toEqual(['start workspace', 'start dovn', 'start morv']);
    expect(areas.morv.state.configured).toBe(alice.id);
    expect(areas.workspace.feed.cacheOwner).toBe(alice.id);
    // Their copies follow their states from then on, and a sign-out stops and forgets them.
    areas.dovn.state.publish({ items: ['node'] });
    expect(root.copies.dovn).toEqual({ items: ['node'] });
    areas.auth.state.signOut();
    expect(log).toContain('stop dovn');
    expect(root.copies.dovn).toEqual({ items: [] });
  });

  it('starts nothing for sections that load before sign-in or after destroy', () => {
    const early = setup({ late: true });
    early.root.mount();
    early.log.length = 0;
    early.root.attach(early.sections);
    expect(early.log).toEqual([]);
    early.areas.auth.state.signIn(alice);
    expect(early.log).toEqual(['start workspace', 'start morv']);
    const gone = setup({ user: alice, late: true });
    gone.root.mount();
    gone.root.destroy();
    gone.log.length = 0;
    gone.root.attach(gone.sections);
    expect(gone.log).toEqual([]);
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
    expect(areas.workspace.feed.cacheOwner).toBeNull();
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

  it('shuts the sections down in the table order, then the shell areas, the authentication last', () => {
    const { root, log, closeMenu } = setup();
    root.mount();
    log.length = 0;
    root.destroy();
    expect(closeMenu).toHaveBeenCalled();
    expect(log).toEqual([
      'stop workspace',
      'shutdown wostan',
      'shutdown dovn',
      'shutdown profile',
      'shutdown public-storage',
      'shutdown vurma',
      'shutdown oxu',
      'shutdown morv',
      'shutdown appearance',
      'shutdown media-settings',
      'shutdown authentication',
    ]);
  });
});

/** The canvas editor as the root drives it: every call recorded, writes settled on demand. */
function recordingCanvas(log: Log) {
  let release: () => void = () => {};
  let pending: Promise<void> | null = null;
  const canvas: SessionCanvas & {
    handleHistoryKeydown(event: KeyboardEvent): boolean;
    textEditing: { commitOpenEditors(): Promise<void> };
  } = {
    enterWorkspace: (record) => void log.push(`enter ${record.name}`),
    leaveWorkspace: (id) => void log.push(`leave ${id === undefined ? '' : 'workspace'}`.trim()),
    clearInteractions: () => void log.push('clear interactions'),
    textEditing: { commitOpenEditors: async () => void log.push('commit open editors') },
    settleWorkspaceWrites: async () => {
      log.push('settle writes');
      if (pending) await pending;
      log.push('writes settled');
    },
    forgetWorkspace: () => void log.push('forget workspace'),
    removeObjectReferences: async () => {},
    handleHistoryKeydown: (event) => {
      log.push(`history ${event.key}`);
      return true;
    },
  };
  return {
    canvas,
    holdWrites() {
      pending = new Promise<void>((resolve) => (release = resolve));
    },
    releaseWrites: () => release(),
  };
}

function setupSelto(lastSection = 'selto') {
  const canvasLog: Log = [];
  const recording = recordingCanvas(canvasLog);
  const gateway = new WorkspaceBrowserGateway({ storage: new MemoryStorage() });
  const session = new WorkspaceSession(gateway, { createCanvas: () => recording.canvas });
  const pirn = new PirnArea(new StateKey<PlaceholderFeedSnapshot>('pirn'), new PlaceholderFeedState());
  let shown = () => false;
  // The recording canvas stands in for the editor only where the root reaches it.
  const parts = seltoParts(session as unknown as Parameters<typeof seltoParts>[0], {
    platform: 'web',
    storageLocation: 'Browser storage',
    onChange: () => {},
    afterRender: async () => {},
    shown: () => shown(),
    show: () => {},
  });
  const root = setup({ lastSection, selto: parts.area, pirn });
  shown = () => root.root.signedIn && root.root.section === 'selto';
  root.root.mount();
  return { ...root, session, pirn, canvasLog, recording, gateway, flows: parts.flows };
}

const key = (k: string) => new KeyboardEvent('keydown', { key: k, ctrlKey: true });

describe('RootSession with the Selto workspace session', () => {
  it('starts the session at sign-in, loads the library once, and stops it at sign-out', async () => {
    const { areas, session, gateway } = setupSelto();
    await gateway.createWorkspace('Notes');
    areas.auth.state.signIn(alice);
    expect(session.started).toBe(true);
    expect(session.workspaceManager.current).toBe(session.workspaceState);
    expect(session.canvasManager.current).toBe(session.canvasState);
    await vi.waitFor(() => expect(session.workspaceState.snapshot.libraryPhase).toBe('ready'));
    expect(session.workspaceState.snapshot.files.map((f) => f.name)).toEqual(['Notes']);
    await session.openWorkspace(session.workspaceState.snapshot.files[0]);
    expect(session.workspaceState.snapshot.active?.name).toBe('Notes');
    areas.auth.state.signOut();
    expect(session.started).toBe(false);
    expect(session.workspaceManager.current).toBeNull();
    expect(session.canvasManager.current).toBeNull();
    expect(session.workspaceState.snapshot.active).toBeNull();
    expect(session.workspaceState.snapshot.files).toEqual([]);
  });

  it('starts the Pirn feed only while Pirn is shown, and shuts the session down on destroy', () => {
    const { root, areas, session, pirn } = setupSelto('pirn');
    areas.auth.state.signIn(alice);
    expect(pirn.manager.current).toBe(pirn.feed);
    root.navigate('selto');
    expect(pirn.manager.current).toBeNull();
    root.navigate('pirn');
    expect(pirn.manager.current).toBe(pirn.feed);
    root.destroy();
    expect(session.started).toBe(false);
    expect(() => session.director.get(WORKSPACE_KEY)).toThrow('The state manager for "workspace" is not registered.');
  });

  it.each([
    { name: 'Selto shown', section: 'selto', dialog: false, signedIn: true, reaches: true },
    { name: 'a Selto dialog open', section: 'selto', dialog: true, signedIn: true, reaches: false },
    { name: 'another section shown', section: 'oxu', dialog: false, signedIn: true, reaches: false },
    { name: 'signed out', section: 'selto', dialog: false, signedIn: false, reaches: false },
  ])('passes window keys to the canvas history only with $name', ({ section, dialog, signedIn, reaches }) => {
    const { root, areas, canvasLog, flows } = setupSelto(section);
    if (signedIn) areas.auth.state.signIn(alice);
    if (dialog) flows.openCreateWorkspace();
    canvasLog.length = 0;
    expect(root.handleWindowKeydown(key('z'))).toBe(reaches);
    expect(canvasLog).toEqual(reaches ? ['history z'] : []);
  });

  it('clears the canvas interactions and closes the Selto dialogs on every section change', () => {
    const { root, areas, canvasLog, flows } = setupSelto();
    areas.auth.state.signIn(alice);
    flows.openCreateWorkspace();
    expect(flows.dialogOpen).toBe(true);
    canvasLog.length = 0;
    root.navigate('dovn');
    expect(canvasLog).toEqual(['clear interactions']);
    expect(flows.view.createWorkspaceOpen).toBe(false);
    // The same section is no change.
    root.navigate('dovn');
    expect(canvasLog).toEqual(['clear interactions']);
    root.clearInteractions();
    expect(canvasLog).toEqual(['clear interactions', 'clear interactions']);
  });

  it('signs out only after the open workspace has stored its pending writes', async () => {
    const { root, areas, session, gateway, canvasLog, recording } = setupSelto();
    await gateway.createWorkspace('Plans');
    areas.auth.state.signIn(alice);
    await vi.waitFor(() => expect(session.workspaceState.snapshot.files).toHaveLength(1));
    await session.openWorkspace(session.workspaceState.snapshot.files[0]);
    recording.holdWrites();
    const order: string[] = [];
    const auth = {
      get snapshot() {
        return areas.auth.state.snapshot;
      },
      logout: async () => {
        order.push(`logout after ${canvasLog.at(-1)}`);
        areas.auth.state.signOut();
        return true;
      },
      changeUsername: async () => true,
      changePassword: async () => true,
    };
    const flows = new AccountFlows(auth, { listSessions: async () => [], terminateSession: async () => {} }, { bootstrap: async () => ({}) }, () => {}, () => root.settle());
    const done = flows.logout();
    await Promise.resolve();
    expect(order).toEqual([]);
    expect(session.started).toBe(true);
    recording.releaseWrites();
    await done;
    expect(order).toEqual(['logout after writes settled']);
    expect(session.started).toBe(false);
  });

  it('settles nothing when no workspace is open', async () => {
    const { root, areas, canvasLog } = setupSelto();
    areas.auth.state.signIn(alice);
    canvasLog.length = 0;
    await root.settle();
    expect(canvasLog).toEqual([]);
  });
});

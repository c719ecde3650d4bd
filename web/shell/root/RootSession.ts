// The root's orchestration, apart from drawing: which areas run, the shown section, the page
// title and the snapshot copies the screens draw from.
import { closeContextMenu } from '../widgets/contextMenu';
import { allowedSection, readLastSection, saveLastSection, sectionLabel, type SectionId } from '../sections/sections';
import type { AuthSnapshot, PerUserArea, RootAreas } from './areas';

export interface RootCopies {
  auth: AuthSnapshot;
  appearance: unknown;
  media: unknown;
  workspace: unknown;
  canvas: unknown;
  pirn: unknown;
  wostan: unknown;
  dovn: unknown;
  publicStorage: unknown;
  vurma: unknown;
  morv: unknown;
  profile: unknown;
  oxu: unknown;
}

export interface RootSessionOptions {
  storage?: Storage | null;
  closeMenu?: () => void;
  setTitle?: (title: string) => void;
  /** Called after every change of what the root shows. */
  onChange?: () => void;
  /** Closes the Selto dialogs and the storage browser on a section change. */
  onSectionLeave?: () => void;
  /** Loads the sessions list and the Vurma storage summary for the Femrila page. */
  onFemrilaLoad?: () => void;
  /** Drops the root's own per-user values (sessions list, storage summary, account marks). */
  onSignedOut?: () => void;
}

const PER_USER: PerUserArea[] = ['workspace', 'canvas', 'pirn', 'wostan', 'dovn', 'publicStorage', 'vurma', 'morv', 'profile', 'oxu'];

export class RootSession {
  section: SectionId;
  copies: RootCopies;
  #userId: string | null = null;
  #initial: Record<PerUserArea, unknown>;
  #unsubscribe: (() => void)[] = [];
  #mounted = false;

  constructor(
    readonly areas: RootAreas,
    private readonly options: RootSessionOptions = {},
  ) {
    this.section = readLastSection(options.storage === undefined ? undefined : options.storage);
    const a = areas;
    this.#initial = {
      workspace: a.workspace.workspaceState?.snapshot ?? null,
      canvas: a.workspace.canvasState?.snapshot ?? null,
      pirn: a.workspace.pirnState.snapshot,
      wostan: a.wostan.state.snapshot,
      dovn: a.dovn.state.snapshot,
      publicStorage: a.publicStorage.state.snapshot,
      vurma: a.vurma.state.snapshot,
      morv: a.morv.state.snapshot,
      profile: a.profile.state.snapshot,
      oxu: a.oxu.state.snapshot,
    };
    this.copies = {
      auth: a.auth.manager.snapshot ?? { phase: 'checking', user: null, error: null },
      appearance: a.appearance.state.snapshot,
      media: a.media.state.snapshot,
      ...this.#initial,
    };
    this.#subscribe();
  }

  get role(): string {
    return this.copies.auth.user?.role ?? 'user';
  }

  get signedIn(): boolean {
    return this.copies.auth.phase === 'authenticated';
  }

  #copy<K extends keyof RootCopies>(key: K, value: RootCopies[K]): void {
    this.copies = { ...this.copies, [key]: value };
    this.options.onChange?.();
  }

  #subscribe(): void {
    const a = this.areas;
    const on = <S>(manager: { subscribe(fn: (s: S | null) => void): () => void }, fn: (s: S) => void) =>
      this.#unsubscribe.push(manager.subscribe((s) => s !== null && fn(s)));
    // Order: authentication, workspace, canvas, Pirn, Wostan, Dovn, appearance, media settings,
    // public storage, Vurma, Morv, profile, Oxu.
    on<AuthSnapshot>(a.auth.manager, (s) => this.#onAuth(s));
    on(a.workspace.workspaceManager, (s) => this.#copy('workspace', s));
    on(a.workspace.canvasManager, (s) => this.#copy('canvas', s));
    on(a.workspace.pirnManager, (s) => this.#copy('pirn', s));
    on(a.wostan.manager, (s) => this.#copy('wostan', s));
    on(a.dovn.manager, (s) => this.#copy('dovn', s));
    on(a.appearance.manager, (s) => this.#copy('appearance', s));
    on(a.media.manager, (s) => {
      this.#copy('media', s);
      a.vurma.state.configureMedia?.(s);
    });
    this.#unsubscribe.push(
      a.publicStorage.manager.subscribe((s) => this.#copy('publicStorage', s ?? a.publicStorage.state.snapshot)),
    );
    on(a.vurma.manager, (s) => this.#copy('vurma', s));
    on(a.morv.manager, (s) => this.#copy('morv', s));
    on(a.profile.manager, (s) => this.#copy('profile', s));
    on(a.oxu.manager, (s) => this.#copy('oxu', s));
  }

  /** Appearance, then media settings, then authentication. */
  mount(): void {
    if (this.#mounted) return;
    this.#mounted = true;
    this.areas.appearance.start();
    this.areas.media.start();
    this.areas.auth.start();
    this.#updateTitle();
  }

  #onAuth(snapshot: AuthSnapshot): void {
    this.copies = { ...this.copies, auth: snapshot };
    if (snapshot.phase === 'authenticated' && snapshot.user) this.#signedIn(snapshot);
    else this.#signedOut();
    this.#updateTitle();
    this.options.onChange?.();
  }

  #signedIn(snapshot: AuthSnapshot): void {
    const a = this.areas;
    const user = snapshot.user!;
    const role = user.role ?? 'user';
    const allowed = allowedSection(this.section, role);
    if (allowed !== this.section) {
      this.section = allowed;
      saveLastSection(allowed, this.#storage());
    }
    if (this.#userId !== null && this.#userId !== user.id) {
      // Another user without a sign-out in between: nothing of the first may carry over.
      this.#signedOut();
    }
    const newUser = this.#userId !== user.id;
    this.#userId = user.id;
    a.workspace.pirnState.configureCacheOwner?.(user.id);
    a.workspace.start();
    switch (this.section) {
      case 'pirn':
        a.workspace.startPirn();
        break;
      case 'dovn':
        a.dovn.start();
        break;
      case 'wostan':
        a.wostan.start();
        break;
      case 'sefa':
        a.profile.start();
        break;
      case 'femrila':
        a.publicStorage.start();
        if (newUser) this.options.onFemrilaLoad?.();
        break;
      case 'vurma':
        a.vurma.start();
        break;
    }
    a.oxu.state.configure?.(user.id);
    if (this.section === 'oxu') a.oxu.start();
    a.morv.state.configure?.(user.id ?? null);
    a.morv.start();
  }

  #signedOut(): void {
    const a = this.areas;
    this.#userId = null;
    a.workspace.stop();
    a.workspace.pirnState.configureCacheOwner?.(null);
    a.wostan.stop();
    a.dovn.stop();
    a.dovn.state.reset?.();
    a.publicStorage.stop();
    a.profile.stop();
    a.profile.reset?.();
    a.publicStorage.reset?.();
    a.vurma.stop();
    a.vurma.state.reset?.();
    a.oxu.stop();
    a.oxu.state.configure?.(null);
    a.morv.stop();
    a.morv.state.configure?.(null);
    this.#forgetPerUserData();
    this.options.onSignedOut?.();
  }

  /**
   * Nothing of the previous user stays visible or reaches the next one: stopped states without a
   * reset of their own go back to their first snapshot (silently, they are detached), and the
   * root's copies return to the initial ones.
   */
  #forgetPerUserData(): void {
    const a = this.areas;
    const hasOwnReset: Partial<Record<PerUserArea, boolean>> = {
      dovn: typeof a.dovn.state.reset === 'function',
      profile: typeof a.profile.reset === 'function' || typeof a.profile.state.reset === 'function',
      publicStorage: typeof a.publicStorage.reset === 'function' || typeof a.publicStorage.state.reset === 'function',
      vurma: typeof a.vurma.state.reset === 'function',
    };
    const states: Partial<Record<PerUserArea, AreaLikeState>> = {
      wostan: a.wostan.state,
      dovn: a.dovn.state,
      publicStorage: a.publicStorage.state,
      vurma: a.vurma.state,
      morv: a.morv.state,
      profile: a.profile.state,
      oxu: a.oxu.state,
    };
    for (const [key, state] of Object.entries(states) as [PerUserArea, AreaLikeState][]) {
      if (!hasOwnReset[key] && typeof state.publish === 'function') state.publish(this.#initial[key]);
    }
    const next = { ...this.copies };
    for (const key of PER_USER) (next as Record<string, unknown>)[key] = this.#initial[key];
    this.copies = next;
  }

  navigate(id: SectionId): void {
    if (!this.signedIn) return;
    if (id === this.section) return;
    if (id === 'wostan' && this.role !== 'superadmin') return;
    const a = this.areas;
    (this.options.closeMenu ?? closeContextMenu)();
    this.clearInteractions();
    this.options.onSectionLeave?.();
    this.section = id;
    saveLastSection(id, this.#storage());
    if (id === 'wostan') a.wostan.start();
    else a.wostan.stop();
    if (id === 'dovn') a.dovn.start();
    else a.dovn.stop();
    if (id === 'sefa') {
      a.profile.start();
      a.publicStorage.stop();
    } else if (id === 'femrila') {
      a.publicStorage.start();
      this.options.onFemrilaLoad?.();
      a.profile.stop();
    } else {
      a.profile.stop();
      a.publicStorage.stop();
    }
    if (id === 'pirn') a.workspace.startPirn();
    else a.workspace.stopPirn();
    if (id === 'vurma') a.vurma.start();
    else a.vurma.stop();
    if (id === 'oxu') a.oxu.start();
    else a.oxu.stop();
    this.#updateTitle();
    this.options.onChange?.();
  }

  /** Ends a canvas drag, pan or resize in progress: on window blur, section change and scale change. */
  clearInteractions(): void {
    this.areas.workspace.canvas?.clearInteractions();
  }

  /**
   * Undo and redo reach the canvas only while Selto is shown and none of its dialogs is open;
   * a hidden canvas must never change under the user.
   */
  handleWindowKeydown(event: KeyboardEvent, seltoDialogOpen: boolean): boolean {
    if (!this.signedIn || this.section !== 'selto' || seltoDialogOpen) return false;
    return this.areas.workspace.canvas?.handleHistoryKeydown?.(event) ?? false;
  }

  /** Resolves once the open workspace's canvas and panel writes are stored; never rejects. */
  async settleOpenWorkspace(): Promise<void> {
    const snapshot = this.areas.workspace.workspaceState?.snapshot as { active?: { id?: unknown } | null } | null | undefined;
    const id = snapshot?.active?.id;
    if (typeof id !== 'string') return;
    try {
      await this.areas.workspace.canvas?.settleWorkspaceWrites?.(id);
    } catch {
      // A failed write reports itself in the canvas; sign-out goes on.
    }
  }

  get title(): string {
    return this.signedIn ? `${sectionLabel(this.section)} · Trelvo` : 'Welcome · Trelvo';
  }

  #updateTitle(): void {
    const setTitle =
      this.options.setTitle ??
      ((title: string) => {
        if (typeof document !== 'undefined') document.title = title;
      });
    setTitle(this.title);
  }

  #storage(): Storage | null | undefined {
    return this.options.storage === undefined ? undefined : this.options.storage;
  }

  /** Ends the subscriptions, then shuts the areas down, the authentication last. */
  destroy(): void {
    (this.options.closeMenu ?? closeContextMenu)();
    for (const off of this.#unsubscribe.splice(0)) off();
    const a = this.areas;
    const steps = [
      () => a.workspace.shutdown(),
      () => a.wostan.shutdown(),
      () => a.dovn.shutdown(),
      () => a.vurma.shutdown(),
      () => a.morv.shutdown(),
      () => a.profile.shutdown(),
      () => a.oxu.shutdown(),
      () => a.appearance.shutdown(),
      () => a.media.shutdown(),
      () => a.publicStorage.shutdown(),
      () => a.auth.shutdown(),
    ];
    for (const step of steps) {
      try {
        step();
      } catch (error) {
        console.error('An area failed to shut down.', error);
      }
    }
  }
}

type AreaLikeState = { publish?(next: unknown): void };

// The root's orchestration, apart from drawing: which areas run, the shown section, the page
// title and the snapshot copies the screens draw from. It knows no section by name: it walks the
// sections it is given, in their order, by their run rules.
import { closeContextMenu } from '../shell/widgets/contextMenu';
import { allowedSection, readLastSection, saveLastSection, sectionLabel, type SectionId } from '../shell/sections/sections';
import type { RunRule, SectionArea, SnapshotCopy, SnapshotSource } from '../shell/sections/sectionArea';
import type { AuthSnapshot } from '../shell/auth/types';
import type { AppearanceSnapshot } from '../shell/preferences/AppearanceState';
import type { MediaSettingsSnapshot } from '../shell/preferences/MediaSettingsState';

export type { AuthPhase, AuthSnapshot, AuthUser } from '../shell/auth/types';

/** The copies the screens draw from, by key: `auth`, `appearance`, `media` and each section's own. */
export interface RootCopies {
  readonly auth: AuthSnapshot;
  readonly [key: string]: object;
}

/** An area that runs from mount to destroy, whoever is signed in. */
export interface ShellArea<S extends object> {
  readonly manager: SnapshotSource<S>;
  readonly state: { readonly snapshot: S };
  start(): void;
  shutdown(): void;
}

/** The three areas of the shell itself, started at mount in this order: appearance, media, authentication. */
export interface ShellAreas {
  readonly appearance: ShellArea<AppearanceSnapshot>;
  readonly media: ShellArea<MediaSettingsSnapshot>;
  readonly auth: ShellArea<AuthSnapshot>;
}

/** A section as the root runs it. */
export interface RootSection {
  readonly id: SectionId;
  readonly runs: RunRule;
  readonly area: SectionArea;
}

export interface RootSessionOptions {
  storage?: Storage | null;
  closeMenu?: () => void;
  setTitle?: (title: string) => void;
  /** Called after every change of what the root shows. */
  onChange?: () => void;
}

const SIGNED_OUT: AuthSnapshot = { phase: 'checking', user: null, error: null };

export class RootSession {
  section: SectionId;
  copies: RootCopies;
  #sections: readonly RootSection[];
  #userId: string | null = null;
  #unsubscribe: (() => void)[] = [];
  #mounted = false;
  #destroyed = false;

  constructor(
    readonly shell: ShellAreas,
    sections: readonly RootSection[],
    private readonly options: RootSessionOptions = {},
  ) {
    this.#sections = sections;
    this.section = readLastSection(options.storage === undefined ? undefined : options.storage);
    this.copies = {
      // Nothing runs before mount; the authentication copy follows its manager from there.
      auth: SIGNED_OUT,
      appearance: shell.appearance.state.snapshot,
      media: shell.media.state.snapshot,
      ...this.#sectionValues(sections),
    };
    this.#subscribe();
  }

  get sections(): readonly RootSection[] {
    return this.#sections;
  }

  /**
   * Adds sections whose code arrived after the shell's: the root paints the sign-in screen first
   * and loads the sections behind it. They join as they would have at sign-in: a signed-in user's
   * sections are configured and those that run now start.
   */
  attach(sections: readonly RootSection[]): void {
    if (this.#destroyed || sections.length === 0) return;
    this.#sections = [...this.#sections, ...sections];
    this.copies = { ...this.copies, ...this.#sectionValues(sections) };
    this.#subscribeSections(sections);
    if (this.signedIn && this.#userId !== null) {
      for (const { area } of sections) area.configure?.(this.#userId);
      for (const section of sections) if (this.#runsNow(section)) section.area.start(true);
    }
    this.options.onChange?.();
  }

  get role(): string {
    return this.copies.auth.user?.role ?? 'user';
  }

  get signedIn(): boolean {
    return this.copies.auth.phase === 'authenticated';
  }

  #sectionCopies(sections = this.#sections): SnapshotCopy<object>[] {
    return sections.flatMap((section) => section.area.copies);
  }

  #sectionValues(sections = this.#sections): Record<string, object> {
    return Object.fromEntries(this.#sectionCopies(sections).map((copy) => [copy.key, copy.value]));
  }

  #copy(key: string, value: object): void {
    this.copies = { ...this.copies, [key]: value };
    this.options.onChange?.();
  }

  // A manager answers a new subscription at once; nothing runs yet, so every first answer is null.
  #subscribe(): void {
    const { auth, appearance, media } = this.shell;
    this.#unsubscribe.push(auth.manager.subscribe((s) => s !== null && this.#onAuth(s)));
    for (const [key, area] of [['appearance', appearance], ['media', media]] as const) {
      this.#unsubscribe.push(area.manager.subscribe((s) => s !== null && this.#copy(key, s)));
    }
    this.#subscribeSections(this.#sections);
  }

  #subscribeSections(sections: readonly RootSection[]): void {
    for (const copy of this.#sectionCopies(sections)) {
      this.#unsubscribe.push(copy.follow((value, key) => this.#copy(key, value)));
    }
  }

  /** Appearance, then media settings, then authentication. */
  mount(): void {
    if (this.#mounted) return;
    this.#mounted = true;
    this.shell.appearance.start();
    this.shell.media.start();
    this.shell.auth.start();
    this.#updateTitle();
  }

  #onAuth(snapshot: AuthSnapshot): void {
    this.copies = { ...this.copies, auth: snapshot };
    if (snapshot.phase === 'authenticated' && snapshot.user) this.#signedIn(snapshot);
    else this.#signedOut();
    this.#updateTitle();
    this.options.onChange?.();
  }

  #runsNow(section: RootSection): boolean {
    return section.runs === 'while-signed-in' || section.id === this.section;
  }

  #signedIn(snapshot: AuthSnapshot): void {
    const user = snapshot.user!;
    const allowed = allowedSection(this.section, user.role ?? 'user');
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
    for (const { area } of this.#sections) area.configure?.(user.id ?? null);
    for (const section of this.#sections) if (this.#runsNow(section)) section.area.start(newUser);
  }

  /**
   * Nothing of the previous user stays visible or reaches the next one: every area stops and
   * forgets, and the root's copies return to the initial ones.
   */
  #signedOut(): void {
    this.#userId = null;
    for (const { area } of this.#sections) {
      area.stop();
      area.configure?.(null);
      area.forget?.();
    }
    for (const copy of this.#sectionCopies()) copy.restore();
    this.copies = { ...this.copies, ...this.#sectionValues() };
  }

  navigate(id: SectionId): void {
    if (!this.signedIn) return;
    if (id === this.section || allowedSection(id, this.role) !== id) return;
    (this.options.closeMenu ?? closeContextMenu)();
    this.clearInteractions();
    for (const { area } of this.#sections) area.leave?.();
    this.section = id;
    saveLastSection(id, this.#storage());
    for (const section of this.#sections) {
      if (section.runs === 'while-signed-in') continue;
      if (section.id === id) section.area.start(true);
      else section.area.stop();
    }
    this.#updateTitle();
    this.options.onChange?.();
  }

  /** Ends a canvas drag, pan or resize in progress: on window blur, section change and scale change. */
  clearInteractions(): void {
    for (const { area } of this.#sections) area.clearInteractions?.();
  }

  /** A window key press goes to the shown section only, and only while signed in. */
  handleWindowKeydown(event: KeyboardEvent): boolean {
    if (!this.signedIn) return false;
    const shown = this.#sections.find((section) => section.id === this.section);
    return shown?.area.handleKeydown?.(event) ?? false;
  }

  /** Resolves once every area's pending writes are stored; never rejects. */
  async settle(): Promise<void> {
    await Promise.all(this.#sections.map(({ area }) => area.settle?.()));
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

  /** Ends the subscriptions, then shuts the areas down: the sections, the shell's, authentication last. */
  destroy(): void {
    this.#destroyed = true;
    (this.options.closeMenu ?? closeContextMenu)();
    for (const off of this.#unsubscribe.splice(0)) off();
    const { appearance, media, auth } = this.shell;
    const steps = [...this.#sections.map(({ area }) => () => area.shutdown()), () => appearance.shutdown(), () => media.shutdown(), () => auth.shutdown()];
    for (const step of steps) {
      try {
        step();
      } catch (error) {
        console.error('An area failed to shut down.', error);
      }
    }
  }
}

// What the root asks of every section's area, whatever its controller looks like inside. A
// section hands the root one `SectionArea`; the root starts, stops, configures and forgets it by
// the section's run rule and copies the snapshots it lists.
import type { Component } from 'svelte';
import type { AuthSnapshot } from '../auth/types';

/** `while-shown`: runs only while its section is shown; `while-signed-in`: from sign-in to sign-out. */
export type RunRule = 'while-shown' | 'while-signed-in';

export interface SnapshotSource<S> {
  subscribe(listener: (snapshot: S | null) => void): () => void;
}

/**
 * The copy of one area's snapshot that the screens draw from, typed by the area's own snapshot:
 * a section reads its snapshot here, never from a record by name. It follows its source from
 * creation; `key` names it in the root's record of copies.
 */
export class SnapshotCopy<S extends object> {
  #value: S;
  #listeners = new Set<() => void>();

  /** `whenNull`: what a null announcement copies; without it a null leaves the copy as it is. */
  constructor(
    readonly key: string,
    source: SnapshotSource<S>,
    readonly initial: S,
    readonly whenNull?: () => S,
  ) {
    this.#value = initial;
    source.subscribe((snapshot) => {
      if (snapshot !== null) this.#value = snapshot;
      else if (whenNull) this.#value = whenNull();
      else return;
      for (const listener of this.#listeners) listener();
    });
  }

  get value(): S {
    return this.#value;
  }

  /** Calls `listener` with the new copy after every announcement it took, until the returned call. */
  follow(listener: (value: S, key: string) => void): () => void {
    const call = () => listener(this.#value, this.key);
    this.#listeners.add(call);
    return () => void this.#listeners.delete(call);
  }

  /** Back to the copy at creation: at sign-out, so nothing of the user stays on screen. */
  restore(): void {
    this.#value = this.initial;
  }
}

export interface SectionArea {
  readonly copies: readonly SnapshotCopy<object>[];
  /**
   * Idempotent. `entered` is true when the user has just come to the area: a section change to it,
   * or a sign-in of a user the areas did not run for; false when a later snapshot of the same user
   * repeats the start.
   */
  start(entered: boolean): void;
  stop(): void;
  /** At every sign-in snapshot, before any start, with the user's id; with null at sign-out. */
  configure?(userId: string | null): void;
  /** At sign-out, after the stop: nothing of the user may stay visible or reach the next one. */
  forget?(): void;
  /** Once, when the root goes away. */
  shutdown(): void;
  /** Ends a drag, pan or resize in progress (window blur, section change, scale change). */
  clearInteractions?(): void;
  /** The user leaves whatever section was shown: the area closes its dialogs. */
  leave?(): void;
  /** A window key press while the section is shown; true when the area took it. */
  handleKeydown?(event: KeyboardEvent): boolean;
  /** Resolves once the area's pending writes are stored; never rejects. Awaited before sign-out. */
  settle?(): Promise<void>;
}

/** An area controller as the framework builds them: one manager, one state. */
export interface ControllerLike<S extends object> {
  readonly manager: SnapshotSource<S>;
  readonly state: {
    readonly snapshot: S;
    reset?(): void;
    configure?(userId: string | null): void;
    publish?(next: S): void;
  };
  start(): void;
  stop(): void;
  reset?(): void;
  shutdown(): void;
}

export interface ControllerAreaOptions {
  /** The state learns whose data it holds (its `configure`), null at sign-out. */
  configuresUser?: boolean;
  /** Called on every start, after the controller's own; `entered` as in `SectionArea.start`. */
  onStart?: (entered: boolean) => void;
  /** A null announcement copies the state's own snapshot instead of being ignored. */
  copiesStateWhenStopped?: boolean;
}

/** The area of one controller, with the copy of its snapshot the section's screen reads. */
export interface ControllerArea<S extends object> extends SectionArea {
  readonly copy: SnapshotCopy<S>;
}

/**
 * The `SectionArea` of a plain area controller, copied under `key`. At sign-out the controller's
 * (or else the state's) `reset` clears the user's data; a state without one goes back to its first
 * snapshot, silently, since it is detached by then.
 */
export function controllerArea<S extends object>(key: string, controller: ControllerLike<S>, options: ControllerAreaOptions = {}): ControllerArea<S> {
  const { state } = controller;
  const initial = state.snapshot;
  const copy = new SnapshotCopy(key, controller.manager, initial, options.copiesStateWhenStopped ? () => state.snapshot : undefined);
  return {
    copy,
    copies: [copy],
    start(entered) {
      controller.start();
      options.onStart?.(entered);
    },
    stop: () => controller.stop(),
    ...(options.configuresUser ? { configure: (userId: string | null) => state.configure?.(userId) } : {}),
    forget() {
      if (typeof state.reset === 'function') {
        if (typeof controller.reset === 'function') controller.reset();
        else state.reset();
      } else {
        state.publish?.(initial);
      }
    },
    shutdown: () => controller.shutdown(),
  };
}

/** What a section's screen is drawn from on each render of the root, besides its own copies. */
export interface ScreenView {
  /** The root's copy of the signed-in user's session. */
  readonly copies: { readonly auth: AuthSnapshot };
  /** True while this section is the one shown. */
  readonly shown: boolean;
}

/* eslint-disable @typescript-eslint/no-explicit-any -- the erased form: the pair is checked where it is made */
/** Properties as a screen declares them. */
export type ScreenProps = Record<string, any>;

/**
 * A component with the properties it is drawn with. `P` ties the two together where the pair is
 * made; the root holds and draws pairs of every section alike, as `ScreenPart` with no argument.
 */
export interface ScreenPart<P extends ScreenProps = any> {
  readonly component: Component<P>;
  readonly props: (view: ScreenView) => P;
}
/* eslint-enable @typescript-eslint/no-explicit-any */

/** A screen and its properties, checked against each other. */
export function screenPart<P extends ScreenProps>(component: Component<P>, props: (view: ScreenView) => P): ScreenPart {
  return { component, props };
}

/** A section as the root mounts it: its area, its screen's properties and what it draws above the content. */
export interface SectionParts<P extends ScreenProps> {
  readonly area: SectionArea;
  /** The properties of the section's screen (its row names the component), on each render. */
  readonly screenProps: (view: ScreenView) => P;
  /** Drawn after the content area, whatever section is shown (the section's dialogs). */
  readonly overlay?: ScreenPart;
  /** True while one of the section's dialogs is open: the content area is inert meanwhile. */
  modalOpen?(): boolean;
}

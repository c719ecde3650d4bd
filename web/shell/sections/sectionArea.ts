// What the root asks of every section's area, whatever its controller looks like inside. A
// section hands the root one `SectionArea`; the root starts, stops, configures and forgets it by
// the section's run rule and copies the snapshots it lists.
import type { Component } from 'svelte';

/** `while-shown`: runs only while its section is shown; `while-signed-in`: from sign-in to sign-out. */
export type RunRule = 'while-shown' | 'while-signed-in';

export interface SnapshotSource<S = unknown> {
  subscribe(listener: (snapshot: S | null) => void): () => void;
}

/** One snapshot the root keeps a copy of, under `key`, for the screens to draw from. */
export interface SnapshotCopy {
  readonly key: string;
  readonly source: SnapshotSource;
  /** The copy at creation, and again after a sign-out. */
  readonly initial: unknown;
  /** What a null announcement copies; without it a null leaves the copy as it is. */
  readonly whenNull?: () => unknown;
}

export interface SectionArea {
  readonly copies: readonly SnapshotCopy[];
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
export interface ControllerLike<S = unknown> {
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

/**
 * The `SectionArea` of a plain area controller, copied under `key`. At sign-out the controller's
 * (or else the state's) `reset` clears the user's data; a state without one goes back to its first
 * snapshot, silently, since it is detached by then.
 */
export function controllerArea<S>(key: string, controller: ControllerLike<S>, options: ControllerAreaOptions = {}): SectionArea {
  const { state } = controller;
  const initial = state.snapshot;
  return {
    copies: [
      {
        key,
        source: controller.manager as SnapshotSource,
        initial,
        ...(options.copiesStateWhenStopped ? { whenNull: () => state.snapshot } : {}),
      },
    ],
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

/** What a section's screen is drawn from on each render of the root. */
export interface ScreenView {
  /** Every snapshot copy the root keeps, by key. */
  readonly copies: Readonly<Record<string, unknown>>;
  /** True while this section is the one shown. */
  readonly shown: boolean;
}

/* eslint-disable @typescript-eslint/no-explicit-any -- each screen declares its own properties */
export interface ScreenPart {
  readonly component: Component<any>;
  readonly props: (view: ScreenView) => Record<string, unknown>;
}
/* eslint-enable @typescript-eslint/no-explicit-any */

/** A section as the root mounts it: its area, its screen's properties and what it draws above the content. */
export interface SectionParts {
  readonly area: SectionArea;
  /** The properties of the section's screen (its row names the component), on each render. */
  readonly screenProps: (view: ScreenView) => Record<string, unknown>;
  /** Drawn after the content area, whatever section is shown (the section's dialogs). */
  readonly overlay?: ScreenPart;
  /** True while one of the section's dialogs is open: the content area is inert meanwhile. */
  modalOpen?(): boolean;
}

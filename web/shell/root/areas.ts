// What the root needs of each area. Areas whose subsystems are not built yet are met by the
// stand-ins in ./standins.ts until their own controllers land.
import type { StateManager } from '../state/StateManager';
import type { AppearanceController } from '../preferences/AppearanceState';
import type { MediaSettingsController } from '../preferences/MediaSettingsState';

import type { AuthSnapshot } from '../auth/types';

export type { AuthPhase, AuthSnapshot, AuthUser } from '../auth/types';

export interface AuthStateLike {
  handleSessionRevoked?(): void;
  authenticate?(method: 'login' | 'register', username: string, password: string): Promise<boolean>;
  authenticateWithSeed?(phrase: string): Promise<boolean>;
  clearError?(): void;
  logout?(): Promise<boolean>;
}

export interface AuthControllerLike {
  readonly manager: StateManager<AuthSnapshot>;
  readonly state: AuthStateLike;
  start(): void;
  shutdown(): void;
}

/** A section area: started while its section is shown (or, for Morv, while signed in). */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export interface AreaLike<S = any> {
  readonly manager: StateManager<S>;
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

/** What the root needs of the Selto canvas editor. */
export interface RootCanvasLike {
  clearInteractions(): void;
  handleHistoryKeydown?(event: KeyboardEvent): boolean;
  settleWorkspaceWrites?(workspaceId: string): Promise<void>;
}

/* eslint-disable @typescript-eslint/no-explicit-any -- the session's managers are typed by their own states */
export interface WorkspaceSessionLike {
  readonly workspaceManager: StateManager<any>;
  readonly canvasManager: StateManager<any>;
  readonly pirnManager: StateManager<any>;
  readonly workspaceState?: { readonly snapshot: unknown };
  readonly canvasState?: { readonly snapshot: unknown };
  readonly pirnState: { readonly snapshot: unknown; configureCacheOwner?(userId: string | null): void };
  readonly canvas?: RootCanvasLike;
  start(): void;
  stop(): void;
  startPirn(): void;
  stopPirn(): void;
  shutdown(): void;
}
/* eslint-enable @typescript-eslint/no-explicit-any */

export interface RootAreas {
  auth: AuthControllerLike;
  wostan: AreaLike;
  dovn: AreaLike;
  appearance: AppearanceController;
  media: MediaSettingsController;
  publicStorage: AreaLike;
  vurma: AreaLike & { state: AreaLike['state'] & { configureMedia?(media: unknown): void } };
  morv: AreaLike;
  profile: AreaLike;
  oxu: AreaLike;
  workspace: WorkspaceSessionLike;
}

export type PerUserArea = 'workspace' | 'canvas' | 'pirn' | 'wostan' | 'dovn' | 'publicStorage' | 'vurma' | 'morv' | 'profile' | 'oxu';

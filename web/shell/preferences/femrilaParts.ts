// Femrila as the root mounts it. Femrila is the shell's own settings, not a section folder: the
// appearance and media-settings areas run from mount to destroy; what runs only while the page is
// shown is the public-storage area and the account flows (sessions list, Vurma storage summary).
import { AccountFlows, type VurmaBootstrapGateway } from '../account/AccountFlows';
import type { AuthController } from '../auth/AuthController';
import type { AuthGateway } from '../auth/types';
import type { ComponentProps } from 'svelte';
import type { PublicStorageSummary } from '../account/types';
import { controllerArea, SnapshotCopy, type ControllerLike, type SectionParts } from '../sections/sectionArea';
import type { AppearanceController } from './AppearanceState';
import type FemrilaPage from './FemrilaPage.svelte';
import type { MediaSettingsController } from './MediaSettingsState';

/** The public-storage snapshot as the settings page draws it. */
export interface FemrilaPublicStorage {
  readonly storage: PublicStorageSummary | null;
  readonly phase: string;
  readonly error: string | null;
}

export interface FemrilaPartsOptions {
  publicStorage: ControllerLike<FemrilaPublicStorage>;
  /** Opens the storage browser on the public pool. */
  onListPublic?: () => void;
  auth: AuthController;
  authGateway: AuthGateway;
  vurmaGateway: VurmaBootstrapGateway;
  appearance: AppearanceController;
  media: MediaSettingsController;
  platform: 'desktop' | 'web';
  onChange: () => void;
  /** Resolves once every section's pending writes are stored: sign-out waits for it. */
  settle: () => Promise<void>;
  /** True while Femrila is shown. */
  shown: () => boolean;
  clearInteractions: () => void;
}

export function femrilaParts(options: FemrilaPartsOptions): SectionParts<ComponentProps<typeof FemrilaPage>> & { readonly flows: AccountFlows } {
  const { auth, appearance, media, platform, clearInteractions } = options;
  const flows = new AccountFlows(auth.state, options.authGateway, options.vurmaGateway, options.onChange, options.settle, options.shown);
  const storage = controllerArea('publicStorage', options.publicStorage, {
    copiesStateWhenStopped: true,
    // Entering the page, or a new user signing in on it, loads both lists; a later snapshot of the
    // same user (after a name change) does not load them again.
    onStart: (entered) => {
      if (!entered) return;
      void flows.loadSessions();
      void flows.loadVurmaSummary();
    },
  });
  // The shell's areas run from mount to destroy; the page draws from copies of their snapshots.
  const appearanceCopy = new SnapshotCopy('appearance', appearance.manager, appearance.state.snapshot);
  const mediaCopy = new SnapshotCopy('media', media.manager, media.state.snapshot);
  return {
    flows,
    area: {
      ...storage,
      forget() {
        storage.forget?.();
        flows.reset();
      },
    },
    screenProps: (view) => ({
      appearance,
      media,
      appearanceSnapshot: appearanceCopy.value,
      mediaSnapshot: mediaCopy.value,
      auth: view.copies.auth,
      flows,
      flowsView: flows.view,
      publicStorage: storage.copy.value,
      onListPublic: () => options.onListPublic?.(),
      issueSeed: () => auth.state.issueSeed(),
      platform,
      clearInteractions,
    }),
  };
}

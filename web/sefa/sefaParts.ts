// Sefa as the root mounts it: the profile controller runs only while the section is shown; a save
// first picks the node that takes it from the node list and the public pool, and once it is
// stored the feed forgets its cached copy of the user's profile, so the timeline shows the new one.
import type { AuthSnapshot } from '../shell/auth/types';
import { controllerArea, type ControllerLike, type SectionParts } from '../shell/sections/sectionArea';
import { fail } from '../shell/gateways/stubs/fail';
import { PROFILE_FALLBACK } from './ProfileApi';
import type { ProfileGateway, ProfileInput } from './ProfileService';
import { ProfileController, type ProfileSnapshot } from './ProfileState';
import { saveProfileOnHost, type SaveHostNode, type SaveHostStorage } from './saveHost';

/** The service the root uses when it is given none: no profile, and every save refused. */
export function createOfflineProfileService(): ProfileGateway {
  return {
    load: async () => null,
    save: () => fail(PROFILE_FALLBACK),
  };
}

export interface SefaPartsOptions {
  service: ProfileGateway | undefined;
  /** The public storage the save host is chosen from; stopped while the page is shown. */
  publicStorage: ControllerLike & {
    readonly state: { refresh(): Promise<void>; readonly snapshot: { storage: SaveHostStorage | null } };
  };
  /** The node list the Dovn state last published, and the gateway's own when that is empty. */
  nodes: () => readonly SaveHostNode[];
  listNodes: () => Promise<readonly SaveHostNode[]>;
  /** The feed's store, whose cached author profile a save makes stale. */
  feed: () => { clearAuthorProfileCache?(username: string): void } | null;
}

export function sefaParts(options: SefaPartsOptions): SectionParts & { readonly controller: ProfileController } {
  const controller = new ProfileController(options.service ?? createOfflineProfileService());
  const state = controller.state;
  const { publicStorage } = options;
  return {
    controller,
    area: controllerArea('profile', controller, { onStart: () => publicStorage.stop() }),
    screenProps: (view) => {
      const snapshot = view.copies.profile as ProfileSnapshot;
      const user = (view.copies.auth as AuthSnapshot | undefined)?.user ?? null;
      return {
        profile: snapshot.profile,
        profileError: snapshot.error,
        profileLoading: snapshot.phase === 'loading' || snapshot.phase === 'idle',
        profileSaving: snapshot.phase === 'saving',
        user,
        onSaveProfile: (input: ProfileInput) =>
          saveProfileOnHost(
            {
              publicStorage: async () => {
                await publicStorage.state.refresh();
                return publicStorage.state.snapshot.storage;
              },
              nodes: options.nodes,
              listNodes: options.listNodes,
              state,
              username: () => user?.username,
              clearAuthorProfileCache: (name) => options.feed()?.clearAuthorProfileCache?.(name),
            },
            input,
          ),
      };
    },
  };
}

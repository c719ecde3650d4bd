// Sefa as the root mounts it: the profile controller runs only while the section is shown; a save
// first picks the node that takes it from the node list and the public pool, and once it is
// stored the feed forgets its cached copy of the user's profile, so the timeline shows the new one.
import type { ComponentProps } from 'svelte';
import { controllerArea, type ControllerLike, type SectionParts } from '../shell/sections/sectionArea';
import { fail } from '../shell/gateways/stubs/fail';
import { PROFILE_FALLBACK } from './ProfileApi';
import type { ProfileGateway, ProfileInput } from './ProfileService';
import { ProfileController } from './ProfileState';
import type SefaPage from './SefaPage.svelte';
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
  publicStorage: ControllerLike<{ storage: SaveHostStorage | null }> & {
    readonly state: { refresh(): Promise<void> };
  };
  /** The node list the Dovn state last published, and the gateway's own when that is empty. */
  nodes: () => readonly SaveHostNode[];
  listNodes: () => Promise<readonly SaveHostNode[]>;
  /** Told of every stored save: the feed's cached author profile of that user is stale. */
  profiles: { saved(username: string): void };
}

export function sefaParts(options: SefaPartsOptions): SectionParts<ComponentProps<typeof SefaPage>> & { readonly controller: ProfileController } {
  const controller = new ProfileController(options.service ?? createOfflineProfileService());
  const state = controller.state;
  const { publicStorage } = options;
  const area = controllerArea('profile', controller, { onStart: () => publicStorage.stop() });
  return {
    controller,
    area,
    screenProps: (view) => {
      const snapshot = area.copy.value;
      const user = view.copies.auth.user;
      return {
        profile: snapshot.profile,
        profileError: snapshot.error,
        profileLoading: snapshot.phase === 'loading' || snapshot.phase === 'idle',
        profileSaving: snapshot.phase === 'saving',
        profileUnread: snapshot.unread,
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
              clearAuthorProfileCache: (name) => options.profiles.saved(name),
            },
            input,
          ),
      };
    },
  };
}

// Vurma as the root mounts it: the controller runs only while the section is shown; sign-out stops
// it and resets the state, which also empties the room transport's caches. The current media
// settings reach the call engine at construction and after every change. Closing the window in a
// call leaves it first.
import type { AccessProvider } from '../shell/dataPlane/accessCache';
import type { ComponentProps } from 'svelte';
import type { MediaSettingsSnapshot } from '../shell/preferences/MediaSettingsState';
import { controllerArea, SnapshotCopy, type SectionParts, type SnapshotSource } from '../shell/sections/sectionArea';
import { createOfflineVurmaGateway } from './gateways';
import { VurmaController, type VoiceEngineFactory } from './state/VurmaController';
import type VurmaPage from './screens/VurmaPage.svelte';
import type { VurmaGateway } from './types';

export interface VurmaPartsOptions {
  gateway: VurmaGateway | undefined;
  nodes: AccessProvider;
  media: { readonly snapshot: MediaSettingsSnapshot; readonly source: SnapshotSource<MediaSettingsSnapshot> };
  makeEngine?: VoiceEngineFactory;
}

export function vurmaParts(options: VurmaPartsOptions): SectionParts<ComponentProps<typeof VurmaPage>> & { readonly controller: VurmaController } {
  const controller = new VurmaController(options.gateway ?? createOfflineVurmaGateway(), options.nodes, options.media.snapshot, options.makeEngine);
  const state = controller.state;
  let first = true;
  const unsubscribe = options.media.source.subscribe((media) => {
    // The controller was built with the first snapshot.
    if (first) {
      first = false;
      return;
    }
    if (media) state.configureMedia(media);
  });
  const area = controllerArea('vurma', controller);
  const media = new SnapshotCopy('media', options.media.source, options.media.snapshot);
  return {
    controller,
    area: {
      ...area,
      shutdown: () => {
        unsubscribe();
        area.shutdown();
      },
      // Before the window closes or the user signs out, a call in progress is left.
      settle: () => state.leaveBeforeClose(),
    },
    screenProps: () => ({
      snapshot: area.copy.value,
      state,
      media: media.value,
    }),
  };
}

// Morv as the root mounts it: one controller from sign-in to sign-out, whatever section is shown,
// so that messages, receipts and presence keep arriving while the user is elsewhere. A send that
// stored data on a node refreshes that node's usage; a revoked session signs the user out.
import type { ComponentProps } from 'svelte';
import { controllerArea, type SectionParts } from '../shell/sections/sectionArea';
import { createMorvGateway } from './gateways/createMorvGateway';
import type { MorvGateway } from './gateways/MorvGateway';
import { MorvController, type MorvControllerOptions } from './state/MorvController';
import type MorvPage from './screens/MorvPage.svelte';
import type { MorvDovnGateway } from './transport/dovnPort';

export interface MorvPartsOptions {
  /** The root's Morv gateway; absent, the platform's form. */
  gateway?: MorvGateway;
  dovn: MorvDovnGateway;
  refreshNodeUsage(nodeId: string): void;
  signOutRevoked(): void;
  /** Test seams: the local store, the chat-file archive, the clock. */
  controller?: MorvControllerOptions;
}

export function morvParts(options: MorvPartsOptions): SectionParts<ComponentProps<typeof MorvPage>> & { readonly controller: MorvController } {
  const controller = new MorvController(
    options.gateway ?? createMorvGateway(),
    options.dovn,
    (nodeId) => options.refreshNodeUsage(nodeId),
    () => options.signOutRevoked(),
    options.controller,
  );
  const state = controller.state;
  // The state resets itself when configured for another user or none.
  const area = controllerArea('morv', controller, { configuresUser: true });
  return {
    controller,
    area,
    screenProps: () => ({ snapshot: area.copy.value, state }),
  };
}

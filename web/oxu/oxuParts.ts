// Oxu as the root mounts it: the controller as the section's area, configured with whoever is
// signed in whatever section is open, and the page drawn from the store's snapshot.
import type { ComponentProps } from 'svelte';
import { controllerArea, type SectionParts } from '../shell/sections/sectionArea';
import type OxuPage from './OxuPage.svelte';
import { createOxuGateway, OxuController, type OxuGateway } from './state';

export function oxuParts(gateway: OxuGateway | undefined): SectionParts<ComponentProps<typeof OxuPage>> & { readonly controller: OxuController } {
  const controller = new OxuController(gateway ?? createOxuGateway());
  const area = controllerArea('oxu', controller, { configuresUser: true });
  return {
    controller,
    area,
    screenProps: () => ({ snapshot: area.copy.value, state: controller.state }),
  };
}

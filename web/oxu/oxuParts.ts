// Oxu as the root mounts it: the controller as the section's area, configured with whoever is
// signed in whatever section is open, and the page drawn from the store's snapshot.
import { controllerArea, type SectionParts } from '../shell/sections/sectionArea';
import { createOxuGateway, OxuController, type OxuGateway, type OxuSnapshot } from './state';

export function oxuParts(gateway: OxuGateway | undefined): SectionParts & { readonly controller: OxuController } {
  const controller = new OxuController(gateway ?? createOxuGateway());
  return {
    controller,
    area: controllerArea('oxu', controller, { configuresUser: true }),
    screenProps: (view) => ({ snapshot: view.copies.oxu as OxuSnapshot, state: controller.state }),
  };
}

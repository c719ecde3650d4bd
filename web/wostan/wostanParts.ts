// Wostan as the root mounts it: the controller runs only while the section is shown (to a
// superadmin; the root refuses the section to anyone else); sign-out stops it and then resets the
// state, so the next operator never sees the earlier list.
import { controllerArea, type SectionParts } from '../shell/sections/sectionArea';
import { createAdminGateway } from './gateways';
import { WostanController, type WostanSnapshot } from './WostanState';
import type { AdminGateway } from './types';

export function wostanParts(gateway: AdminGateway | undefined): SectionParts & { readonly controller: WostanController } {
  const controller = new WostanController(gateway ?? createAdminGateway());
  const state = controller.state;
  return {
    controller,
    area: controllerArea('wostan', controller),
    screenProps: (view) => ({
      snapshot: view.copies.wostan as WostanSnapshot,
      onRefresh: () => void state.refresh(true),
      onRefreshCloudflare: () => void state.refreshCloudflare(true),
      onRefreshDashboard: () => void state.refreshDashboard(true),
      onModerateUser: async (userId: string, action: string) => {
        await state.moderateUser(userId, action);
      },
    }),
  };
}

// Wostan as the root mounts it: the controller runs only while the section is shown (to a
// superadmin; the root refuses the section to anyone else); sign-out stops it and then resets the
// state, so the next operator never sees the earlier list.
import type { ComponentProps } from 'svelte';
import { controllerArea, type SectionParts } from '../shell/sections/sectionArea';
import { createAdminGateway } from './gateways';
import type WostanPage from './WostanPage.svelte';
import { WostanController } from './WostanState';
import type { AdminGateway } from './types';

export function wostanParts(gateway: AdminGateway | undefined): SectionParts<ComponentProps<typeof WostanPage>> & { readonly controller: WostanController } {
  const controller = new WostanController(gateway ?? createAdminGateway());
  const state = controller.state;
  const area = controllerArea('wostan', controller);
  return {
    controller,
    area,
    screenProps: () => ({
      snapshot: area.copy.value,
      onRefresh: () => void state.refresh(true),
      onRefreshCloudflare: () => void state.refreshCloudflare(true),
      onRefreshDashboard: () => void state.refreshDashboard(true),
      onModerateUser: async (userId: string, action: string) => {
        await state.moderateUser(userId, action);
      },
    }),
  };
}

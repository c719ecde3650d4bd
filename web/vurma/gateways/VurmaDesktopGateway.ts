import { shellInvoke, type InvokeFunction } from '../../shell/gateways/invoke';
import type {
  VoiceIce,
  VurmaBootstrap,
  VurmaCreateInput,
  VurmaGateway,
  VurmaInvite,
  VurmaInviteInput,
  VurmaNodeInput,
  VurmaRoom,
  VurmaRoomRoute,
  VurmaSpace,
  VurmaSpaceDetail,
  VurmaTier,
  VurmaUpdateInput,
} from '../types';

/** The fourteen `vurma_` commands of the desktop shell; rejections are the commands' sentences. */
export class VurmaDesktopGateway implements VurmaGateway {
  constructor(private readonly invoke: InvokeFunction = shellInvoke) {}

  bootstrap() {
    return this.invoke<VurmaBootstrap>('vurma_bootstrap');
  }
  createSpace(input: VurmaCreateInput) {
    return this.invoke<{ space: VurmaSpace; inviteCode: string }>('vurma_create_space', { input: { ...input } });
  }
  joinSpace(inviteCode: string) {
    return this.invoke<{ space: VurmaSpace }>('vurma_join_space', { inviteCode });
  }
  loadSpace(spaceId: string) {
    return this.invoke<{ detail: VurmaSpaceDetail }>('vurma_space_detail', { spaceId });
  }
  messageRoute(spaceId: string, roomId: string) {
    return this.invoke<VurmaRoomRoute>('vurma_room_route', { roomId, spaceId });
  }
  updateSpace(spaceId: string, input: VurmaUpdateInput) {
    return this.invoke<{ space: VurmaSpace }>('vurma_update_space', { input: { ...input }, spaceId });
  }
  createInvite(spaceId: string, input: VurmaInviteInput) {
    return this.invoke<{ invite: VurmaInvite }>('vurma_create_invite', { input: { ...input }, spaceId });
  }
  async revokeInvite(spaceId: string, inviteId: string) {
    await this.invoke('vurma_revoke_invite', { inviteId, spaceId });
  }
  createRoom(spaceId: string, name: string) {
    return this.invoke<{ room: VurmaRoom }>('vurma_create_room', { name, spaceId });
  }
  async deleteRoom(spaceId: string, roomId: string) {
    await this.invoke('vurma_delete_room', { roomId, spaceId });
  }
  addNode(spaceId: string, input: VurmaNodeInput) {
    return this.invoke<{ node: VurmaTier }>('vurma_add_node', { input: { ...input }, spaceId });
  }
  reorderNodes(spaceId: string, tierIds: readonly string[]) {
    return this.invoke<{ nodes: VurmaTier[] }>('vurma_reorder_nodes', { spaceId, tierIds: [...tierIds] });
  }
  async removeNode(spaceId: string, tierId: string) {
    await this.invoke('vurma_remove_node', { spaceId, tierId });
  }
  voiceIce() {
    return this.invoke<VoiceIce>('vurma_voice_ice');
  }
}

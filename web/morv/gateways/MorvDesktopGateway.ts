import { shellInvoke, type InvokeFunction } from '../../shell/gateways/invoke';
import type { MorvBootstrap, MorvDeliveryInput, MorvHistoryOwner, MorvHistoryPage, MorvInboxPage, MorvLiveTicket, MorvStorageChange, MorvUser } from '../types';
import type { MorvGateway } from './MorvGateway';

/** The `morv_` commands of the shell, one method each. */
export class MorvDesktopGateway implements MorvGateway {
  constructor(private readonly invoke: InvokeFunction = shellInvoke) {}

  acknowledge(deliveryId: string) {
    return this.invoke('morv_acknowledge', { deliveryId });
  }
  acknowledgeConversationDeletions(peerUsernames: string[]) {
    return this.invoke('morv_acknowledge_conversation_deletions', { peerUsernames });
  }
  acknowledgeDeletions(messageIds: string[]) {
    return this.invoke('morv_acknowledge_deletions', { messageIds });
  }
  bootstrap(cursor: string | null = null, limit = 30) {
    return this.invoke<MorvBootstrap>('morv_bootstrap', { cursor, limit });
  }
  confirmCleanup(messageIds: string[]) {
    return this.invoke('morv_confirm_cleanup', { messageIds });
  }
  createDelivery(input: MorvDeliveryInput) {
    return this.invoke<MorvStorageChange>('morv_create_delivery', { input: { ...input } });
  }
  deleteConversation(peerUsername: string) {
    return this.invoke<MorvStorageChange>('morv_delete_conversation', { peerUsername });
  }
  deleteMessage(messageId: string, peerUsername: string) {
    return this.invoke<MorvStorageChange>('morv_delete_message', { messageId, peerUsername });
  }
  history(username: string, owner: MorvHistoryOwner, cursor: string | null = null, limit = 40) {
    return this.invoke<MorvHistoryPage>('morv_history', { cursor, limit, owner, username });
  }
  inbox(cursor: string | null = null, limit = 24) {
    return this.invoke<MorvInboxPage>('morv_inbox', { cursor, limit });
  }
  liveTicket() {
    return this.invoke<MorvLiveTicket>('morv_live_ticket');
  }
  markRead(messageIds: string[]) {
    return this.invoke('morv_mark_read', { messageIds });
  }
  searchUsers(query: string) {
    return this.invoke<MorvUser[]>('morv_search_users', { query });
  }
  updateStorage(selectedNodeId: string, stackLimitBytes: number) {
    return this.invoke<MorvStorageChange>('morv_update_storage', { selectedNodeId, stackLimitBytes });
  }
}

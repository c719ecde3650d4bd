import type {
  MorvBootstrap,
  MorvDeliveryInput,
  MorvHistoryOwner,
  MorvHistoryPage,
  MorvInboxPage,
  MorvLiveTicket,
  MorvStorageChange,
  MorvUser,
} from '../types';

export const MORV_SERVICE_FALLBACK = 'Morv service is unavailable.';

/** Everything the Morv section asks of the account service. */
export interface MorvGateway {
  acknowledge(deliveryId: string): Promise<unknown>;
  acknowledgeConversationDeletions(peerUsernames: string[]): Promise<unknown>;
  acknowledgeDeletions(messageIds: string[]): Promise<unknown>;
  bootstrap(cursor?: string | null, limit?: number): Promise<MorvBootstrap>;
  confirmCleanup(messageIds: string[]): Promise<unknown>;
  createDelivery(input: MorvDeliveryInput): Promise<MorvStorageChange>;
  deleteConversation(peerUsername: string): Promise<MorvStorageChange>;
  deleteMessage(messageId: string, peerUsername: string): Promise<MorvStorageChange>;
  history(username: string, owner: MorvHistoryOwner, cursor?: string | null, limit?: number): Promise<MorvHistoryPage>;
  inbox(cursor?: string | null, limit?: number): Promise<MorvInboxPage>;
  liveTicket(): Promise<MorvLiveTicket>;
  markRead(messageIds: string[]): Promise<unknown>;
  searchUsers(query: string): Promise<MorvUser[]>;
  updateStorage(selectedNodeId: string, stackLimitBytes: number): Promise<MorvStorageChange>;
}

import type { MorvDeliveryInput, MorvHistoryOwner } from '../types';
import { answers } from './answers';
import type { MorvGateway } from './MorvGateway';

/**
 * Either form of the gateway with its answers decoded: what the state and the screens are handed
 * has the types and bounds they rely on. Answers of acknowledgements are not read.
 */
export class MorvCheckedGateway implements MorvGateway {
  constructor(readonly inner: MorvGateway) {}

  acknowledge(deliveryId: string) {
    return this.inner.acknowledge(deliveryId);
  }
  acknowledgeConversationDeletions(peerUsernames: string[]) {
    return this.inner.acknowledgeConversationDeletions(peerUsernames);
  }
  acknowledgeDeletions(messageIds: string[]) {
    return this.inner.acknowledgeDeletions(messageIds);
  }
  async bootstrap(cursor: string | null = null, limit = 30) {
    return answers.bootstrap(await this.inner.bootstrap(cursor, limit));
  }
  confirmCleanup(messageIds: string[]) {
    return this.inner.confirmCleanup(messageIds);
  }
  async createDelivery(input: MorvDeliveryInput) {
    return answers.storageChange(await this.inner.createDelivery(input));
  }
  async deleteConversation(peerUsername: string) {
    return answers.storageChange(await this.inner.deleteConversation(peerUsername));
  }
  async deleteMessage(messageId: string, peerUsername: string) {
    return answers.storageChange(await this.inner.deleteMessage(messageId, peerUsername));
  }
  async history(username: string, owner: MorvHistoryOwner, cursor: string | null = null, limit = 40) {
    return answers.history(await this.inner.history(username, owner, cursor, limit));
  }
  async inbox(cursor: string | null = null, limit = 24) {
    return answers.inbox(await this.inner.inbox(cursor, limit));
  }
  async liveTicket() {
    return answers.liveTicket(await this.inner.liveTicket());
  }
  markRead(messageIds: string[]) {
    return this.inner.markRead(messageIds);
  }
  async searchUsers(query: string) {
    return answers.users(await this.inner.searchUsers(query));
  }
  async updateStorage(selectedNodeId: string, stackLimitBytes: number) {
    return answers.storageChange(await this.inner.updateStorage(selectedNodeId, stackLimitBytes));
  }
}

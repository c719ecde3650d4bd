import type { VurmaCreateInput, VurmaGateway, VurmaInviteInput, VurmaNodeInput, VurmaUpdateInput } from '../types';
import { answers } from './answers';

/**
 * Either form of the gateway with its answers decoded: what the state and the screens are handed
 * has the types and bounds they rely on. Answers of deletions are not read.
 */
export class VurmaCheckedGateway implements VurmaGateway {
  constructor(readonly inner: VurmaGateway) {}

  async bootstrap() {
    return answers.bootstrap(await this.inner.bootstrap());
  }
  async createSpace(input: VurmaCreateInput) {
    return answers.created(await this.inner.createSpace(input));
  }
  async joinSpace(inviteCode: string) {
    return answers.space(await this.inner.joinSpace(inviteCode));
  }
  async loadSpace(spaceId: string) {
    return answers.detail(await this.inner.loadSpace(spaceId));
  }
  async messageRoute(spaceId: string, roomId: string) {
    return answers.route(await this.inner.messageRoute(spaceId, roomId));
  }
  async updateSpace(spaceId: string, input: VurmaUpdateInput) {
    return answers.space(await this.inner.updateSpace(spaceId, input));
  }
  async createInvite(spaceId: string, input: VurmaInviteInput) {
    return answers.invite(await this.inner.createInvite(spaceId, input));
  }
  revokeInvite(spaceId: string, inviteId: string) {
    return this.inner.revokeInvite(spaceId, inviteId);
  }
  async createRoom(spaceId: string, name: string) {
    return answers.room(await this.inner.createRoom(spaceId, name));
  }
  deleteRoom(spaceId: string, roomId: string) {
    return this.inner.deleteRoom(spaceId, roomId);
  }
  async addNode(spaceId: string, input: VurmaNodeInput) {
    return answers.node(await this.inner.addNode(spaceId, input));
  }
  async reorderNodes(spaceId: string, tierIds: readonly string[]) {
    return answers.nodes(await this.inner.reorderNodes(spaceId, tierIds));
  }
  removeNode(spaceId: string, tierId: string) {
    return this.inner.removeNode(spaceId, tierId);
  }
  async voiceIce() {
    return answers.ice(await this.inner.voiceIce());
  }
}

import { fetchJson, jsonRequest, pathSegment } from '../../shell/gateways/fetch';
import {
  VURMA_FALLBACK,
  type VoiceIce,
  type VurmaBootstrap,
  type VurmaCreateInput,
  type VurmaGateway,
  type VurmaInvite,
  type VurmaInviteInput,
  type VurmaNodeInput,
  type VurmaRoom,
  type VurmaRoomRoute,
  type VurmaSpace,
  type VurmaSpaceDetail,
  type VurmaTier,
  type VurmaUpdateInput,
} from '../types';

/**
 * The commands' own time-out. Without one a stalled service keeps a change running for good, and
 * every form and setting waits behind it until the page is reloaded.
 */
export const VURMA_REQUEST_TIMEOUT_MS = 30_000;

const space = (spaceId: string) => `/api/vurma/spaces/${pathSegment(spaceId)}`;

/** The same account-service paths from a plain browser, with the cookie session. */
export class VurmaBrowserGateway implements VurmaGateway {
  constructor(private readonly timeoutMs: number = VURMA_REQUEST_TIMEOUT_MS) {}

  #send<T>(path: string, method = 'GET', body?: unknown): Promise<T> {
    return fetchJson<T>(path, jsonRequest(method, body), VURMA_FALLBACK, this.timeoutMs);
  }

  bootstrap() {
    return this.#send<VurmaBootstrap>('/api/vurma/bootstrap');
  }
  createSpace(input: VurmaCreateInput) {
    return this.#send<{ space: VurmaSpace; inviteCode: string }>('/api/vurma/spaces', 'POST', input);
  }
  joinSpace(inviteCode: string) {
    return this.#send<{ space: VurmaSpace }>('/api/vurma/join', 'POST', { inviteCode });
  }
  loadSpace(spaceId: string) {
    return this.#send<{ detail: VurmaSpaceDetail }>(space(spaceId));
  }
  messageRoute(spaceId: string, roomId: string) {
    return this.#send<VurmaRoomRoute>(`${space(spaceId)}/rooms/${pathSegment(roomId)}/route`);
  }
  updateSpace(spaceId: string, input: VurmaUpdateInput) {
    return this.#send<{ space: VurmaSpace }>(space(spaceId), 'PATCH', input);
  }
  createInvite(spaceId: string, input: VurmaInviteInput) {
    return this.#send<{ invite: VurmaInvite }>(`${space(spaceId)}/invites`, 'POST', input);
  }
  async revokeInvite(spaceId: string, inviteId: string) {
    await this.#send(`${space(spaceId)}/invites/${pathSegment(inviteId)}`, 'DELETE');
  }
  createRoom(spaceId: string, name: string) {
    return this.#send<{ room: VurmaRoom }>(`${space(spaceId)}/rooms`, 'POST', { name });
  }
  async deleteRoom(spaceId: string, roomId: string) {
    await this.#send(`${space(spaceId)}/rooms/${pathSegment(roomId)}`, 'DELETE');
  }
  addNode(spaceId: string, input: VurmaNodeInput) {
    return this.#send<{ node: VurmaTier }>(`${space(spaceId)}/nodes`, 'POST', input);
  }
  reorderNodes(spaceId: string, tierIds: readonly string[]) {
    return this.#send<{ nodes: VurmaTier[] }>(`${space(spaceId)}/nodes`, 'PATCH', { tierIds });
  }
  async removeNode(spaceId: string, tierId: string) {
    await this.#send(`${space(spaceId)}/nodes/${pathSegment(tierId)}`, 'DELETE');
  }
  voiceIce() {
    return this.#send<VoiceIce>('/api/vurma/voice/ice');
  }
}

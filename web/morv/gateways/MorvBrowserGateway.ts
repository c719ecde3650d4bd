import { fetchJson, jsonRequest, pathSegment } from '../../shell/gateways/fetch';
import type { MorvBootstrap, MorvDeliveryInput, MorvHistoryOwner, MorvHistoryPage, MorvInboxPage, MorvLiveTicket, MorvStorageChange, MorvUser } from '../types';
import { MORV_SERVICE_FALLBACK, type MorvGateway } from './MorvGateway';

/**
 * The desktop commands' own time-out: one inbox sync runs at a time, so a request that never
 * answered would hold every later sync and poll for ever.
 */
export const MORV_REQUEST_TIMEOUT_MS = 30_000;

const NO_STORE: RequestInit = { cache: 'no-store' };

function paged(path: string, limit: number, cursorKey: 'before' | 'after', cursor: string | null): string {
  const query = new URLSearchParams();
  query.set('limit', String(limit));
  if (cursor !== null && cursor !== undefined) query.set(cursorKey, cursor);
  return `${path}?${query.toString()}`;
}

/** The same paths as the commands, on the page's own origin with its cookie session. */
export class MorvBrowserGateway implements MorvGateway {
  readonly #origin: string;
  readonly #timeoutMs: number;

  constructor(origin = '', timeoutMs = MORV_REQUEST_TIMEOUT_MS) {
    this.#origin = origin;
    this.#timeoutMs = timeoutMs;
  }

  #call<T>(path: string, init: RequestInit = NO_STORE): Promise<T> {
    return fetchJson<T>(`${this.#origin}${path}`, init, MORV_SERVICE_FALLBACK, this.#timeoutMs);
  }

  acknowledge(deliveryId: string) {
    return this.#call(`/api/morv/deliveries/${pathSegment(deliveryId)}`, jsonRequest('DELETE'));
  }
  acknowledgeConversationDeletions(peerUsernames: string[]) {
    return this.#call('/api/morv/conversation-deletions/ack', jsonRequest('POST', { peerUsernames }));
  }
  acknowledgeDeletions(messageIds: string[]) {
    return this.#call('/api/morv/deletions/ack', jsonRequest('POST', { messageIds }));
  }
  bootstrap(cursor: string | null = null, limit = 30) {
    return this.#call<MorvBootstrap>(paged('/api/morv/bootstrap', limit, 'before', cursor));
  }
  confirmCleanup(messageIds: string[]) {
    return this.#call('/api/morv/cloud-cleanup', jsonRequest('POST', { messageIds }));
  }
  createDelivery(input: MorvDeliveryInput) {
    return this.#call<MorvStorageChange>('/api/morv/deliveries', jsonRequest('POST', input));
  }
  deleteConversation(peerUsername: string) {
    return this.#call<MorvStorageChange>(`/api/morv/conversations/${pathSegment(peerUsername)}`, jsonRequest('DELETE'));
  }
  deleteMessage(messageId: string, peerUsername: string) {
    return this.#call<MorvStorageChange>(`/api/morv/messages/${pathSegment(messageId)}`, jsonRequest('DELETE', { peerUsername }));
  }
  history(username: string, owner: MorvHistoryOwner, cursor: string | null = null, limit = 40) {
    // `owner` is one of two fixed words and goes first, as the service's own query does.
    const query = new URLSearchParams({ limit: String(limit) });
    if (cursor !== null && cursor !== undefined) query.set('before', cursor);
    return this.#call<MorvHistoryPage>(`/api/morv/history/${pathSegment(username)}?owner=${owner}&${query.toString()}`);
  }
  inbox(cursor: string | null = null, limit = 24) {
    return this.#call<MorvInboxPage>(paged('/api/morv/inbox', limit, 'after', cursor));
  }
  liveTicket() {
    return this.#call<MorvLiveTicket>('/api/morv/live-ticket', jsonRequest('POST'));
  }
  markRead(messageIds: string[]) {
    return this.#call('/api/morv/read', jsonRequest('POST', { messageIds }));
  }
  async searchUsers(query: string) {
    const answer = await this.#call<{ users?: MorvUser[] } | null>(`/api/morv/users?${new URLSearchParams({ q: query }).toString()}`);
    return Array.isArray(answer?.users) ? answer.users : [];
  }
  updateStorage(selectedNodeId: string, stackLimitBytes: number) {
    return this.#call<MorvStorageChange>('/api/morv/storage', jsonRequest('PATCH', { selectedNodeId, stackLimitBytes }));
  }
}

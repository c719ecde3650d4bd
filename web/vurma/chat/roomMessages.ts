// Room messages as the room's host keeps them, and the client of the host's message collection.
// The host is outside the app and may answer anything, so every page is checked before the chat
// sees it: one bad entry must not blank the whole room.
import type { VurmaHostTransport } from '../transport/VurmaHostTransport';

export interface RoomMessage {
  readonly id: string;
  readonly author: string;
  readonly body: string;
  /** Milliseconds since the Unix epoch. */
  readonly createdAt: number;
}

export interface RoomMessagePage {
  /** Newest first. */
  readonly messages: readonly RoomMessage[];
  readonly nextCursor: string | null;
}

export const ROOM_UNREACHABLE = 'Room messages could not reach their Dovn.';
export const INVALID_ANSWER = 'Dovn returned an invalid JSON response.';
export const MAX_LIST_LIMIT = 50;
// The Date range: a time beyond it has no ISO form.
const MAX_TIME = 8.64e15;

export function isRoomMessage(value: unknown): value is RoomMessage {
  if (typeof value !== 'object' || value === null) return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.id === 'string' &&
    typeof entry.author === 'string' &&
    typeof entry.body === 'string' &&
    typeof entry.createdAt === 'number' &&
    Number.isFinite(entry.createdAt) &&
    Math.abs(entry.createdAt) <= MAX_TIME
  );
}

/** A list answer as the chat may use it; fails when `messages` is not a list at all. */
export function readRoomMessagePage(answer: unknown): RoomMessagePage {
  const page = (typeof answer === 'object' && answer !== null ? answer : {}) as Record<string, unknown>;
  if (!Array.isArray(page.messages)) throw new Error(INVALID_ANSWER);
  const messages = page.messages.filter(isRoomMessage).map(({ id, author, body, createdAt }) => ({ id, author, body, createdAt }));
  return { messages, nextCursor: typeof page.nextCursor === 'string' ? page.nextCursor : null };
}

/**
 * One window of messages: one entry per id (a repeated id keeps its first place and takes the
 * later contents), oldest first, equal times in id order.
 */
export function mergeRoomMessages(messages: readonly RoomMessage[]): RoomMessage[] {
  const byId = new Map<string, RoomMessage>();
  for (const message of messages) byId.set(message.id, message);
  return [...byId.values()].sort((a, b) => a.createdAt - b.createdAt || a.id.localeCompare(b.id));
}

const roomPath = (spaceId: string, roomId: string) =>
  `/v1/vurma/spaces/${encodeURIComponent(spaceId)}/rooms/${encodeURIComponent(roomId)}/messages`;

function unreachable(error: unknown): Error {
  // A desktop route refusal arrives as bare text, not as an error: it gets the sentence alone.
  const message = error instanceof Error ? error.message.trim() : '';
  return new Error(message ? `${ROOM_UNREACHABLE} ${message}` : ROOM_UNREACHABLE);
}

export interface RoomMessages {
  listMessages(spaceId: string, roomId: string, cursor: string | null, limit: number): Promise<RoomMessagePage>;
  createMessage(spaceId: string, roomId: string, body: string): Promise<RoomMessage>;
  deleteMessage(spaceId: string, roomId: string, messageId: string): Promise<void>;
  reset(): void;
}

export class RoomMessageClient implements RoomMessages {
  constructor(readonly transport: Pick<VurmaHostTransport, 'request' | 'reset'>) {}

  async #request<T>(spaceId: string, roomId: string, path: string, init: RequestInit, read: (answer: unknown) => T): Promise<T> {
    try {
      return read(await this.transport.request(spaceId, roomId, path, init));
    } catch (error) {
      throw unreachable(error);
    }
  }

  listMessages(spaceId: string, roomId: string, cursor: string | null, limit: number): Promise<RoomMessagePage> {
    const query = new URLSearchParams({ limit: String(Math.min(MAX_LIST_LIMIT, Math.max(1, Math.trunc(limit) || 1))) });
    if (cursor !== null) query.set('cursor', cursor);
    return this.#request(spaceId, roomId, `${roomPath(spaceId, roomId)}?${query}`, {}, readRoomMessagePage);
  }

  createMessage(spaceId: string, roomId: string, body: string): Promise<RoomMessage> {
    const init = { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ body }) };
    return this.#request(spaceId, roomId, roomPath(spaceId, roomId), init, (answer) => {
      const message = (answer as { message?: unknown }).message;
      if (!isRoomMessage(message)) throw new Error(INVALID_ANSWER);
      return { id: message.id, author: message.author, body: message.body, createdAt: message.createdAt };
    });
  }

  deleteMessage(spaceId: string, roomId: string, messageId: string): Promise<void> {
    const path = `${roomPath(spaceId, roomId)}/${encodeURIComponent(messageId)}`;
    return this.#request(spaceId, roomId, path, { method: 'DELETE' }, () => undefined);
  }

  reset(): void {
    this.transport.reset();
  }
}

// Room messages as the room's host keeps them, and the client of the host's message collection.
// The host is outside the app and may answer anything, so every page is checked before the chat
// sees it: one bad entry must not blank the whole room.
import { decodeOr, epochMs, list, map, object, orElse, refine, text, type Decoder } from '../../shell/decode/decode';
import { ROOM_REQUEST_TIMEOUT_MS, type VurmaHostTransport } from '../transport/VurmaHostTransport';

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
/** A message body holds at most this many characters (code points, as the host counts them). */
export const MAX_MESSAGE_CHARS = 4000;
// A page of 50 bodies of 4000 characters, each escaped as twelve bytes at worst, fits in this.
export const PAGE_MAX_BYTES = 3 * 1024 * 1024;
export const MESSAGE_MAX_BYTES = 128 * 1024;

const body = refine(text({ min: 1, max: 2 * MAX_MESSAGE_CHARS, nonBlank: true }), (value) =>
  [...value].length > MAX_MESSAGE_CHARS ? 'too long' : null,
);

export const decodeRoomMessage: Decoder<RoomMessage> = object({
  id: text({ min: 1, max: 128 }),
  author: text({ max: 64 }),
  body,
  createdAt: epochMs,
});

// Newest first, as the chat reverses it; equal times in the reverse of the window's id order.
const newestFirst = (a: RoomMessage, b: RoomMessage) => b.createdAt - a.createdAt || b.id.localeCompare(a.id);

const decodePage: Decoder<RoomMessagePage> = map(
  object({
    messages: list(decodeRoomMessage, { max: MAX_LIST_LIMIT, key: (m) => m.id }),
    // A cursor that is no text means there is no older page.
    nextCursor: orElse(text({ min: 1, max: 512 }), null),
  }),
  ({ messages, nextCursor }) => ({ messages: messages.items.sort(newestFirst), nextCursor }),
);

const decodeCreated = object({ message: decodeRoomMessage });

/** A list answer as the chat may use it: bad or repeated entries are dropped, a page that is no page fails. */
export function readRoomMessagePage(answer: unknown): RoomMessagePage {
  return decodeOr(decodePage, answer, INVALID_ANSWER);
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

  async #request<T>(spaceId: string, roomId: string, path: string, init: RequestInit, maxBytes: number, read: (answer: unknown) => T): Promise<T> {
    try {
      return read(await this.transport.request(spaceId, roomId, path, init, ROOM_REQUEST_TIMEOUT_MS, maxBytes));
    } catch (error) {
      throw unreachable(error);
    }
  }

  listMessages(spaceId: string, roomId: string, cursor: string | null, limit: number): Promise<RoomMessagePage> {
    const query = new URLSearchParams({ limit: String(Math.min(MAX_LIST_LIMIT, Math.max(1, Math.trunc(limit) || 1))) });
    if (cursor !== null) query.set('cursor', cursor);
    return this.#request(spaceId, roomId, `${roomPath(spaceId, roomId)}?${query}`, {}, PAGE_MAX_BYTES, readRoomMessagePage);
  }

  createMessage(spaceId: string, roomId: string, body: string): Promise<RoomMessage> {
    const init = { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ body }) };
    return this.#request(spaceId, roomId, roomPath(spaceId, roomId), init, MESSAGE_MAX_BYTES, (answer) => decodeOr(decodeCreated, answer, INVALID_ANSWER).message);
  }

  deleteMessage(spaceId: string, roomId: string, messageId: string): Promise<void> {
    const path = `${roomPath(spaceId, roomId)}/${encodeURIComponent(messageId)}`;
    return this.#request(spaceId, roomId, path, { method: 'DELETE' }, MESSAGE_MAX_BYTES, () => undefined);
  }

  reset(): void {
    this.transport.reset();
  }
}

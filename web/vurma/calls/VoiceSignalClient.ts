// The call's signalling on the room host, through the room transport that room chat also uses.
// Keeps the ICE servers the service handed out until half a day before they expire. What the host
// relays from other peers is checked here, so the call code never meets a malformed signal.
import {
  DecodeError,
  decodeOr,
  integer,
  list,
  map,
  nullable,
  object,
  oneOf,
  optional,
  orElse,
  refine,
  text,
  type Decoder,
} from '../../shell/decode/decode';

/** The transport's sentence for an answer it cannot use. */
export const INVALID_ANSWER = 'Dovn returned an invalid JSON response.';

/** One ICE server entry as the service hands it out. */
export interface VoiceIceServerEntry {
  readonly urls: string | readonly string[];
  readonly username?: string;
  readonly credential?: string;
}

export interface VoiceIce {
  readonly iceServers: readonly VoiceIceServerEntry[];
  readonly expiresAt: number;
}

export interface VoiceParticipantRecord {
  peerId: string;
  username: string;
}

export interface VoiceSignalRecord {
  fromPeerId: string;
  type: string;
  payload: string;
}

export interface VoiceSync {
  cursor: number | string;
  participants: VoiceParticipantRecord[];
  signals: VoiceSignalRecord[];
}

export interface VoicePeek {
  participants: VoiceParticipantRecord[];
}

/** Keys in the order the host reads them. */
export interface VoiceSignal {
  payload: string;
  peerId: string;
  toPeerId: string;
  type: 'offer' | 'answer' | 'ice';
}

export interface VoiceRequestOptions {
  method: string;
  headers?: Record<string, string>;
  body?: string;
  /** The request goes on when the page that made it is gone. */
  keepalive?: boolean;
}

/** What of the room transport the signalling uses. */
export interface VoiceTransport {
  /** `maxBytes` caps the answer's body; without it the node read's own cap applies. */
  request(spaceId: string, roomId: string, path: string, options: VoiceRequestOptions, timeoutMs: number, maxBytes?: number): Promise<unknown>;
  voiceIce(): Promise<VoiceIce>;
}

export const SIGNAL_TIMEOUT_MS = 8000;
/** ICE credentials are fetched again once less than this is left of them. */
export const ICE_MARGIN_SECONDS = 43_200;

const JSON_BODY = { 'content-type': 'application/json' };

function entries<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function iceServerList(value: unknown): RTCIceServer[] {
  const servers: RTCIceServer[] = [];
  for (const entry of entries<VoiceIceServerEntry>(value)) {
    if (typeof entry !== 'object' || entry === null) continue;
    const urls = typeof entry.urls === 'string' ? entry.urls : entries<unknown>(entry.urls).filter((u): u is string => typeof u === 'string');
    const server: RTCIceServer = { urls };
    if (typeof entry.username === 'string') server.username = entry.username;
    if (typeof entry.credential === 'string') server.credential = entry.credential;
    servers.push(server);
  }
  return servers;
}

/** The host keeps no more in one call. */
export const MAX_PARTICIPANTS = 16;
/** The most a signal's payload holds; the host refuses larger ones. */
export const MAX_SIGNAL_PAYLOAD = 64 * 1024;
/** The most unread signals the host queues for one participant. */
export const MAX_SIGNALS = 1000;
// A peek lists sixteen short entries.
const PEEK_MAX_BYTES = 64 * 1024;

const peerId = text({ min: 1, max: 64 });
const participant: Decoder<VoiceParticipantRecord> = object({ peerId, username: orElse(text({ max: 64 }), '') });
const participantList = map(list(participant, { max: MAX_PARTICIPANTS, key: (p) => p.peerId }), (kept) => kept.items);
// Join and sync list every participant, the caller among them: an empty list is no call.
const callParticipants = refine(participantList, (items) => (items.length === 0 ? 'no participants' : null));

const description = (type: 'offer' | 'answer') => object({ type: oneOf([type]), sdp: text({ min: 1, max: MAX_SIGNAL_PAYLOAD }) });
const candidate = object({
  candidate: optional(text({ max: 4096 })),
  sdpMid: optional(nullable(text({ max: 256 }))),
  sdpMLineIndex: optional(nullable(integer(0, 65_535))),
  usernameFragment: optional(nullable(text({ max: 256 }))),
});

/**
 * A relayed signal whose payload parses as the description or candidate its type names. The
 * payload handed on is written again from the checked fields, so nothing unread rides along.
 */
export const decodeSignal: Decoder<VoiceSignalRecord> = (value, path) => {
  const record = object({
    fromPeerId: peerId,
    type: oneOf(['offer', 'answer', 'ice'] as const),
    payload: text({ max: MAX_SIGNAL_PAYLOAD }),
  })(value, path);
  let parsed: unknown;
  try {
    parsed = JSON.parse(record.payload);
  } catch {
    throw new DecodeError(`${path}.payload`, 'not JSON');
  }
  const read = record.type === 'ice' ? candidate : description(record.type);
  return { fromPeerId: record.fromPeerId, type: record.type, payload: JSON.stringify(read(parsed, `${path}.payload`)) };
};

const cursor: Decoder<number | string> = (value, path) =>
  typeof value === 'string' ? text({ min: 1, max: 64 })(value, path) : integer(0, Number.MAX_SAFE_INTEGER)(value, path);

const decodeSync: Decoder<VoiceSync> = object({
  cursor,
  participants: callParticipants,
  signals: map(list(decodeSignal, { max: MAX_SIGNALS }), (kept) => kept.items),
});
const decodePeek: Decoder<VoicePeek> = object({ participants: participantList });

export class VoiceSignalClient {
  readonly #transport: VoiceTransport;
  readonly #now: () => number;
  #ice: { iceServers: RTCIceServer[]; expiresAt: number } | null = null;

  constructor(transport: VoiceTransport, now: () => number = Date.now) {
    this.#transport = transport;
    this.#now = now;
  }

  async iceServers(): Promise<RTCIceServer[]> {
    const seconds = Math.floor(this.#now() / 1000);
    if (this.#ice && this.#ice.expiresAt - ICE_MARGIN_SECONDS > seconds) return this.#ice.iceServers;
    const answer = await this.#transport.voiceIce();
    this.#ice = { iceServers: iceServerList(answer?.iceServers), expiresAt: Number(answer?.expiresAt) || 0 };
    return this.#ice.iceServers;
  }

  async join(spaceId: string, roomId: string, peerId: string): Promise<VoiceSync> {
    const body = JSON.stringify({ peerId });
    return decodeOr(decodeSync, await this.#request(spaceId, roomId, 'join', { method: 'POST', headers: { ...JSON_BODY }, body }), INVALID_ANSWER);
  }

  /**
   * With `outlivePage` the request is one the browser finishes after the page is gone, for a leave
   * sent as the page closes; it is authorised as any other.
   */
  async leave(spaceId: string, roomId: string, peerId: string, options: { outlivePage?: boolean } = {}): Promise<void> {
    const request: VoiceRequestOptions = options.outlivePage ? { method: 'DELETE', keepalive: true } : { method: 'DELETE' };
    try {
      await this.#request(spaceId, roomId, `leave?${new URLSearchParams({ peerId })}`, request);
    } catch {
      // the host drops a silent participant on its own
    }
  }

  async peek(spaceId: string, roomId: string): Promise<VoicePeek> {
    return decodeOr(decodePeek, await this.#request(spaceId, roomId, 'peek', { method: 'GET' }, PEEK_MAX_BYTES), INVALID_ANSWER);
  }

  async signal(spaceId: string, roomId: string, signal: VoiceSignal): Promise<void> {
    const { payload, peerId, toPeerId, type } = signal;
    const body = JSON.stringify({ payload, peerId, toPeerId, type });
    await this.#request(spaceId, roomId, 'signals', { method: 'POST', headers: { ...JSON_BODY }, body });
  }

  async sync(spaceId: string, roomId: string, peerId: string, cursor: number | string): Promise<VoiceSync> {
    const query = new URLSearchParams({ after: String(cursor), peerId });
    return decodeOr(decodeSync, await this.#request(spaceId, roomId, `sync?${query}`, { method: 'GET' }), INVALID_ANSWER);
  }

  #request(spaceId: string, roomId: string, operation: string, options: VoiceRequestOptions, maxBytes?: number): Promise<unknown> {
    const path = `/v1/vurma/spaces/${encodeURIComponent(spaceId)}/rooms/${encodeURIComponent(roomId)}/voice/${operation}`;
    return this.#transport.request(spaceId, roomId, path, options, SIGNAL_TIMEOUT_MS, maxBytes);
  }
}

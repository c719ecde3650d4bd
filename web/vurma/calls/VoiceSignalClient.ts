// The call's signalling on the room host, through the room transport that room chat also uses.
// Keeps the ICE servers the service handed out until half a day before they expire.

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
}

/** What of the room transport the signalling uses. */
export interface VoiceTransport {
  request(spaceId: string, roomId: string, path: string, options: VoiceRequestOptions, timeoutMs: number): Promise<unknown>;
  voiceIce(): Promise<VoiceIce>;
}

export const SIGNAL_TIMEOUT_MS = 8000;
/** ICE credentials are fetched again once less than this is left of them. */
export const ICE_MARGIN_SECONDS = 43_200;

const JSON_BODY = { 'content-type': 'application/json' };

function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function participants(value: unknown): VoiceParticipantRecord[] {
  return list<Record<string, unknown>>(value)
    .filter((p) => typeof p === 'object' && p !== null && typeof p.peerId === 'string')
    .map((p) => ({ peerId: p.peerId as string, username: text(p.username) }));
}

function iceServerList(value: unknown): RTCIceServer[] {
  const servers: RTCIceServer[] = [];
  for (const entry of list<VoiceIceServerEntry>(value)) {
    if (typeof entry !== 'object' || entry === null) continue;
    const urls = typeof entry.urls === 'string' ? entry.urls : list<unknown>(entry.urls).filter((u): u is string => typeof u === 'string');
    const server: RTCIceServer = { urls };
    if (typeof entry.username === 'string') server.username = entry.username;
    if (typeof entry.credential === 'string') server.credential = entry.credential;
    servers.push(server);
  }
  return servers;
}

function voiceSync(value: unknown): VoiceSync {
  const v = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const cursor = typeof v.cursor === 'number' || typeof v.cursor === 'string' ? v.cursor : 0;
  const signals = list<Record<string, unknown>>(v.signals)
    .filter((s) => typeof s === 'object' && s !== null)
    .map((s) => ({ fromPeerId: text(s.fromPeerId), type: text(s.type), payload: text(s.payload) }));
  return { cursor, participants: participants(v.participants), signals };
}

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
    return voiceSync(await this.#request(spaceId, roomId, 'join', { method: 'POST', headers: { ...JSON_BODY }, body }));
  }

  async leave(spaceId: string, roomId: string, peerId: string): Promise<void> {
    try {
      await this.#request(spaceId, roomId, `leave?${new URLSearchParams({ peerId })}`, { method: 'DELETE' });
    } catch {
      // the host drops a silent participant on its own
    }
  }

  async peek(spaceId: string, roomId: string): Promise<VoicePeek> {
    const answer = (await this.#request(spaceId, roomId, 'peek', { method: 'GET' })) as Record<string, unknown> | null;
    return { participants: participants(answer?.participants) };
  }

  async signal(spaceId: string, roomId: string, signal: VoiceSignal): Promise<void> {
    const { payload, peerId, toPeerId, type } = signal;
    const body = JSON.stringify({ payload, peerId, toPeerId, type });
    await this.#request(spaceId, roomId, 'signals', { method: 'POST', headers: { ...JSON_BODY }, body });
  }

  async sync(spaceId: string, roomId: string, peerId: string, cursor: number | string): Promise<VoiceSync> {
    const query = new URLSearchParams({ after: String(cursor), peerId });
    return voiceSync(await this.#request(spaceId, roomId, `sync?${query}`, { method: 'GET' }));
  }

  #request(spaceId: string, roomId: string, operation: string, options: VoiceRequestOptions): Promise<unknown> {
    const path = `/v1/vurma/spaces/${encodeURIComponent(spaceId)}/rooms/${encodeURIComponent(roomId)}/voice/${operation}`;
    return this.#transport.request(spaceId, roomId, path, options, SIGNAL_TIMEOUT_MS);
  }
}

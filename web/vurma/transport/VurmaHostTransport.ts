// The one road from the web view to a room's storage node. Room chat and call signalling share
// its caches, so a room's host is looked up once and its node is connected to once.
import type { AccessProvider } from '../../shell/dataPlane/accessCache';
import { DovnConnection } from '../../shell/dataPlane/connection';
import type { VoiceIce, VurmaRoomRoute } from '../types';

export const ROOM_HEADER = 'x-ostemira-vurma-room';
export const SPACE_HEADER = 'x-ostemira-vurma-space';
export const ROOM_REQUEST_TIMEOUT_MS = 15_000;

/** What the transport needs of the Vurma gateway. */
export interface RoomRouteSource {
  messageRoute(spaceId: string, roomId: string): Promise<VurmaRoomRoute>;
  voiceIce(): Promise<VoiceIce>;
}

/** What the transport needs of a node connection. */
export interface RoomConnection {
  /** The time-out covers the whole exchange, body included; a body over `maxBytes` fails the read. */
  json<T = unknown>(path: string, init?: RequestInit, timeoutMs?: number, maxBytes?: number): Promise<T>;
}

export type ConnectionOpener = (nodes: AccessProvider, nodeId: string) => Promise<RoomConnection>;

const openDovnConnection: ConnectionOpener = (nodes, nodeId) => DovnConnection.open(nodes, nodeId);

export class VurmaHostTransport {
  readonly vurma: RoomRouteSource;
  readonly nodes: AccessProvider;
  readonly #open: ConnectionOpener;
  // Both hold promises, so that requests made at once share one lookup and one connection attempt.
  readonly #routes = new Map<string, Promise<VurmaRoomRoute>>();
  readonly #connections = new Map<string, Promise<RoomConnection>>();

  constructor(vurma: RoomRouteSource, nodes: AccessProvider, open: ConnectionOpener = openDovnConnection) {
    this.vurma = vurma;
    this.nodes = nodes;
    this.#open = open;
  }

  /**
   * The room host's JSON answer to `path`, with both room headers on the request. A slow answer
   * fails at `timeoutMs` and one over `maxBytes` (the node default when not given) fails too.
   */
  async request<T = unknown>(
    spaceId: string,
    roomId: string,
    path: string,
    options: RequestInit = {},
    timeoutMs: number = ROOM_REQUEST_TIMEOUT_MS,
    maxBytes?: number,
  ): Promise<T> {
    const key = `${spaceId}:${roomId}`;
    let route = this.#routes.get(key);
    if (!route) {
      route = this.vurma.messageRoute(spaceId, roomId);
      this.#routes.set(key, route);
    }
    let nodeId: string | null = null;
    let connection: Promise<RoomConnection> | undefined;
    try {
      nodeId = (await route).nodeId;
      connection = this.#connections.get(nodeId);
      if (!connection) {
        connection = this.#open(this.nodes, nodeId);
        this.#connections.set(nodeId, connection);
      }
      const headers = new Headers(options.headers ?? undefined);
      headers.set(ROOM_HEADER, roomId);
      headers.set(SPACE_HEADER, spaceId);
      return await (await connection).json<T>(path, { ...options, headers }, timeoutMs, maxBytes);
    } catch (error) {
      // A newer lookup or connection made meanwhile is not this failure's to discard.
      if (nodeId !== null && connection && this.#connections.get(nodeId) === connection) this.#connections.delete(nodeId);
      if (this.#routes.get(key) === route) this.#routes.delete(key);
      throw error;
    }
  }

  reset(): void {
    this.#routes.clear();
    this.#connections.clear();
  }

  voiceIce(): Promise<VoiceIce> {
    return this.vurma.voiceIce();
  }
}

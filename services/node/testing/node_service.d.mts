import type { AccountService } from '../../account/testing/account_service.d.mts';

export interface NodeListener {
  kind: 'lan' | 'public' | 'relay';
  name: string;
  address: string;
  port: number;
  origin?: string;
}

export interface NodeServiceOptions {
  binary: string;
  name?: string;
  secret?: string;
  quotaBytes?: number;
  listeners?: Array<'lan' | 'public' | 'relay'>;
  /** Of the listeners and the control interface. */
  address?: string;
  /** Runs the binary through this command, e.g. ['ip', 'netns', 'exec', NS]. */
  commandPrefix?: string[];
  appVersion?: string;
}

export interface FaultRule {
  method: string;
  path?: string;
  pathPrefix?: string;
  skip?: number;
  times?: number;
  status?: number;
  body?: unknown;
  bodyText?: string;
  contentType?: string;
  stallBeforeStatusMs?: number;
  stallMidBodyMs?: number;
  stallAfterRequestBodyMs?: number;
  dropAfterRequestBytes?: number;
  cutBodyAfter?: number;
  setHeaders?: Record<string, string>;
  dropHeaders?: string[];
  close?: boolean;
  /** The handler runs (its write is stored), then the connection ends with no answer. */
  loseAnswer?: boolean;
  /** The handler runs, then the answer's status waits this long (a fault reset ends the wait). */
  stallAfterHandlerMs?: number;
}

export interface RawRecord {
  nodeId: string;
  kind: 'pirnPost' | 'morvEnvelope' | 'roomMessage' | 'item';
  /** Kept and served exactly as given. */
  record: unknown;
  space?: 'private' | 'public';
  /** A UUID to keep it under instead of the record's own `id`. */
  id?: string;
  spaceId?: string;
  roomId?: string;
  authorId?: string;
}

export interface LoggedRequest {
  method: string;
  path: string;
  /** Query members, `access_token` and secret ones redacted. */
  query: Record<string, string>;
  headers: Record<string, string>;
  bodyBytes?: number;
  status: number;
  fault?: unknown;
  [member: string]: unknown;
}

export interface NodeService {
  readonly binary: string;
  readonly data: string;
  readonly name: string;
  readonly secret: string;
  readonly address: string;
  readonly listeners: NodeListener[];
  readonly controlPort: number;
  readonly controlOrigin: string;
  port(kind?: string): number;
  origin(kind?: string): string;
  control<T = any>(method: string, path: string, body?: unknown): Promise<T>;
  status(): Promise<any>;
  announce(body: unknown): Promise<unknown>;
  host(
    ownerId: string,
    ownerName: string,
    options?: { privateQuotaBytes?: number; publicQuotaBytes?: number; id?: string },
  ): Promise<string>;
  ticket(nodeId: string, userId: string, options?: { owner?: boolean; lifetimeSeconds?: number }): string;
  addFault(rule: FaultRule): Promise<number>;
  clearFaults(): Promise<unknown>;
  /** Answers the id the record is kept under. */
  plantRawRecord(planted: RawRecord): Promise<string>;
  plantRawPost(nodeId: string, record: unknown, options?: { space?: 'private' | 'public'; id?: string }): Promise<string>;
  plantRawEnvelope(nodeId: string, record: unknown, options?: { space?: 'private' | 'public'; id?: string }): Promise<string>;
  plantRawRoomMessage(
    nodeId: string,
    spaceId: string,
    roomId: string,
    record: unknown,
    options?: { id?: string; authorId?: string },
  ): Promise<string>;
  plantRawItem(nodeId: string, item: Record<string, unknown>): Promise<string>;
  setListener(listener: string, state: 'open' | 'refuse' | 'hang'): Promise<unknown>;
  requestLog(): Promise<LoggedRequest[]>;
  clearRequestLog(): Promise<unknown>;
  reset(): Promise<unknown>;
  stop(): Promise<void>;
  start(): Promise<void>;
  restart(): Promise<void>;
  close(): Promise<void>;
}

export function newNodeSecret(): string;
export function nodeTicket(
  secret: string,
  nodeId: string,
  userId: string,
  options?: { owner?: boolean; lifetimeSeconds?: number },
): string;
export function startNodeService(options: NodeServiceOptions): Promise<NodeService>;
export function registerNodeInstance(
  accountService: Pick<AccountService, 'controlOrigin'>,
  node: Pick<NodeService, 'controlOrigin'>,
  options?: { timeoutMs?: number },
): Promise<string>;

export interface RoundTrip {
  steps: string[];
  location: string;
  id: string;
}
export function accessFirstNode(
  accountService: Pick<AccountService, 'origin'>,
  key: string,
): Promise<{ nodes: any[]; access: { candidates: any[]; ticket: string; expiresAt: number; node: any } }>;
export function nodeRoundTrip(options: { origin: string; ticket: string; text: string }): Promise<RoundTrip>;
export function soundRoundTrip(text: string, quotaBytes?: number): string[];
export function requestLines(log: LoggedRequest[]): string[];
export function roundTripLines(trip: Pick<RoundTrip, 'location' | 'id'>): string[];

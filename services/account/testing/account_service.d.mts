import type { FaultRule } from '../../node/testing/node_service.d.mts';

export interface AccountService {
  readonly binary: string;
  readonly data: string;
  readonly nodeSecret: string | undefined;
  readonly port: number;
  readonly controlPort: number;
  readonly origin: string;
  readonly controlOrigin: string;
  readonly livePort: number;
  control<T = any>(method: string, path: string, body?: unknown): Promise<T>;
  addFault(rule: FaultRule): Promise<number>;
  clearFaults(): Promise<unknown>;
  livePush(username: string, text: string): Promise<unknown>;
  liveRefuse(times: number, status: number): Promise<unknown>;
  liveStall(times: number): Promise<unknown>;
  liveDrop(username: string): Promise<unknown>;
  liveSockets(username: string): Promise<number>;
  liveLimits(limits: { ticketLifetimeMs?: number; idleMs?: number }): Promise<unknown>;
  liveReset(): Promise<unknown>;
  stop(): Promise<void>;
  start(): Promise<void>;
  close(): Promise<void>;
}

export interface AccountServiceOptions {
  binary: string;
  webRoot?: string;
  port?: number;
  controlPort?: number;
  livePort?: number;
  nodeSecret?: string;
  nodeInstances?: string[];
}

export function startAccountService(options: AccountServiceOptions): Promise<AccountService>;
export function registerDesktopAccount(service: Pick<AccountService, 'origin'>, username: string): Promise<string>;

// Fakes for the transport's tests and the state's: a node connection that answers by path and
// logs every request, an upload that logs its files, and gateways that log their calls.
import { DovnHttpError } from '../../shell/dataPlane/errors';
import type { MorvGateway } from '../gateways/MorvGateway';
import type { MorvDelivery, MorvPublicStorage } from '../types';
import type { MorvDovnGateway } from './dovnPort';
import type { MorvConnection, MorvTransportOptions } from './MorvTransport';

export interface LoggedRequest {
  nodeId: string;
  method: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
}

export type NodeHandler = (request: LoggedRequest) => Response | Promise<Response>;

export const jsonResponse = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

/** Nodes keyed by id; each answers through its handler, else 404. Fails like the real connection. */
export class FakeNodes {
  readonly log: LoggedRequest[] = [];
  readonly uploads: { nodeId: string; collection: string; name: string; reservationId?: string }[] = [];
  readonly opened: string[] = [];
  handlers = new Map<string, NodeHandler>();
  failUpload: ((nodeId: string, index: number) => Error | null) | null = null;
  /** Holds each upload until the promise it answers settles. */
  uploadGate: ((name: string) => Promise<void>) | null = null;
  #uploadCount = 0;

  connection(nodeId: string): MorvConnection {
    const fetch = async (path: string, init: RequestInit = {}) => {
      const headers: Record<string, string> = {};
      new Headers(init.headers ?? undefined).forEach((v, k) => (headers[k] = v));
      const body = typeof init.body === 'string' ? JSON.parse(init.body) : init.body ?? null;
      const request = { nodeId, method: (init.method ?? 'GET').toUpperCase(), path, headers, body };
      this.log.push(request);
      const handler = this.handlers.get(nodeId);
      const response = handler ? await handler(request) : jsonResponse(404, { error: 'Not found.' });
      if (response.status < 200 || response.status > 299) {
        const text = await response.text();
        let error = `Dovn request failed (${response.status}).`;
        try {
          const parsed = JSON.parse(text);
          if (typeof parsed?.error === 'string') error = parsed.error;
        } catch {
          // not JSON
        }
        throw new DovnHttpError(response.status, error);
      }
      return response;
    };
    return {
      fetch: fetch as MorvConnection['fetch'],
      json: (async (path: string, init?: RequestInit) => {
        const text = await (await fetch(path, init)).text();
        return text.trim() === '' ? {} : JSON.parse(text);
      }) as MorvConnection['json'],
    };
  }

  options(): MorvTransportOptions {
    return {
      open: async (_dovn, nodeId) => {
        this.opened.push(nodeId);
        return this.connection(nodeId);
      },
      upload: async (_conn, collection, file, progress, reservationId) => {
        const index = this.#uploadCount++;
        const nodeId = this.opened[this.opened.length - 1];
        const failure = this.failUpload?.(nodeId, index) ?? null;
        if (failure) throw failure;
        if (this.uploadGate) await this.uploadGate(file.name);
        progress(file.size);
        this.uploads.push({ nodeId, collection, name: file.name, reservationId });
        return `up-${index}`;
      },
      now: () => 1_700_000_000_000,
    };
  }
}

export interface LoggedCall {
  method: string;
  args: unknown[];
}

/** A gateway whose every method logs its call and answers from `answers` (a value or a function). */
export function fakeGateway<T extends object>(answers: Partial<Record<keyof T, unknown>> = {}): T & { calls: LoggedCall[] } {
  const calls: LoggedCall[] = [];
  return new Proxy({ calls } as T & { calls: LoggedCall[] }, {
    get(target, key) {
      if (key === 'calls') return calls;
      if (typeof key !== 'string' || key === 'then') return undefined;
      return async (...args: unknown[]) => {
        calls.push({ method: key, args });
        const answer = (answers as Record<string, unknown>)[key];
        if (typeof answer === 'function') return answer(...args);
        return answer;
      };
    },
  });
}

export const fakeMorvGateway = (answers: Partial<Record<keyof MorvGateway, unknown>> = {}) =>
  fakeGateway<MorvGateway>({
    createDelivery: { evicted: [], storage: { selectedNodeId: 'public', stackLimitBytes: 100, stackUsedBytes: 1 } },
    ...answers,
  });

export const fakeDovnGateway = (pool: Partial<MorvPublicStorage> = {}, answers: Partial<Record<keyof MorvDovnGateway, unknown>> = {}) =>
  fakeGateway<MorvDovnGateway>({
    publicStorage: { limitBytes: 1000, usedBytes: 0, reservedBytes: 0, nodeCandidates: [], ...pool },
    reservePublicStorage: (nodeId: string) => ({ reservationId: `res-${nodeId}` }),
    listNodes: [],
    ...answers,
  });

export const OWNER = 'ownerAAAAAAAAAAAAAAAAA';
export const PEER = 'peerBBBBBBBBBBBBBBBBBB';
export const PEER_USER = { id: PEER, username: 'Bea', online: true };

export function delivery(id: string, extra: Partial<MorvDelivery> = {}): MorvDelivery {
  return {
    id,
    nodeId: 'node-b',
    storage: 'private',
    sender: { id: PEER, username: 'bea' },
    recipient: { id: OWNER, username: 'ann' },
    createdAt: 1_000,
    status: 'queued',
    ...extra,
  };
}

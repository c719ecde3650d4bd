// A Morv state over the real transport and the in-memory store, with fake nodes, a fake service,
// a fake socket and fake time.
import { afterEach, beforeEach, vi } from 'vitest';
import { MorvMemoryStore } from '../store/MorvMemoryStore';
import { MorvObjectUrlCache } from '../transport/MorvObjectUrlCache';
import { MorvTransport } from '../transport/MorvTransport';
import { FakeNodes, OWNER, PEER, fakeDovnGateway, fakeMorvGateway, jsonResponse } from '../transport/testing';
import type { MorvDelivery, MorvInboxPage, MorvLocalMessage, MorvUser } from '../types';
import { MorvState, type MorvLiveSocket, type MorvStateOptions } from './MorvState';

export { OWNER, PEER };
export const OTHER_PEER = 'calCCCCCCCCCCCCCCCCCCC';
export const BEA: MorvUser = { id: PEER, username: 'Bea', online: false };
export const CAL: MorvUser = { id: OTHER_PEER, username: 'cal', online: false };

export function uuid(n: number): string {
  return `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

export class FakeSocket implements MorvLiveSocket {
  readyState = 0;
  onopen: MorvLiveSocket['onopen'] = null;
  onmessage: MorvLiveSocket['onmessage'] = null;
  onerror: MorvLiveSocket['onerror'] = null;
  onclose: MorvLiveSocket['onclose'] = null;
  sent: string[] = [];
  closed: [number | undefined, string | undefined] | null = null;
  constructor(readonly url: string) {}
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  frame(value: unknown) {
    this.onmessage?.({ data: typeof value === 'string' ? value : JSON.stringify(value) });
  }
  send(data: string) {
    this.sent.push(data);
  }
  close(code?: number, reason?: string) {
    this.closed = [code, reason];
    this.readyState = 3;
    this.onclose?.({});
  }
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T = void>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise and zero-delay timer run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await vi.advanceTimersByTimeAsync(0);
}

export function delivery(n: number, extra: Partial<MorvDelivery> = {}): MorvDelivery {
  return {
    id: uuid(n),
    nodeId: 'node-b',
    storage: 'private',
    sender: { id: PEER, username: 'bea' },
    recipient: { id: OWNER, username: 'ann' },
    createdAt: 10_000 + n,
    status: 'queued',
    ...extra,
  };
}

export function message(n: number, extra: Partial<MorvLocalMessage> = {}): MorvLocalMessage {
  return {
    id: uuid(n),
    conversationId: PEER,
    senderId: PEER,
    recipientId: OWNER,
    createdAt: 10_000 + n,
    body: `message ${n}`,
    status: 'delivered',
    attachments: [],
    ...extra,
  };
}

export const emptyInbox = (): MorvInboxPage => ({ deliveries: [], deletions: [], conversationDeletions: [], nextCursor: null });

export interface Envelope {
  body: string;
  attachments: { id: string; name: string; mimeType: string; size: number }[];
}

/** Everything a test needs to drive one state. */
export function harness(answers: Record<string, unknown> = {}, options: Pick<MorvStateOptions, 'readsOnPageOnly' | 'fileArchive'> = {}) {
  const nodes = new FakeNodes();
  const envelopes = new Map<string, Envelope>();
  const files = new Map<string, string>();
  const unreachable = new Set<string>();
  nodes.handlers.set('node-a', () => jsonResponse(201, {}));
  nodes.handlers.set('node-b', (r) => {
    if (unreachable.has('node-b')) throw new Error('Keep the host online and use the same network.');
    const id = decodeURIComponent(r.path.split('/').pop()!);
    if (r.path.startsWith('/v1/morv/envelopes/') && r.method === 'GET') {
      const e = envelopes.get(id);
      return e ? jsonResponse(200, { envelope: { ...e, id, recipient: 'ann' } }) : jsonResponse(404, { error: 'The envelope was not found.' });
    }
    if (r.path.startsWith('/v1/files/')) {
      const f = files.get(id);
      return f === undefined ? jsonResponse(404, {}) : new Response(f);
    }
    return jsonResponse(200, {});
  });
  const api = fakeMorvGateway({
    bootstrap: { conversations: [], nextCursor: null, storage: { selectedNodeId: 'node-a', stackLimitBytes: 1_000_000, stackUsedBytes: 0 } },
    inbox: () => emptyInbox(),
    history: { messages: [], nextCursor: null },
    liveTicket: { url: 'ws://127.0.0.1:9/live?ticket=t' },
    deleteConversation: { evicted: [], storage: { selectedNodeId: 'node-a', stackLimitBytes: 1_000_000, stackUsedBytes: 0 } },
    deleteMessage: { evicted: [], storage: { selectedNodeId: 'node-a', stackLimitBytes: 1_000_000, stackUsedBytes: 0 } },
    ...answers,
  });
  const dovn = fakeDovnGateway();
  const transport = new MorvTransport(api, dovn, { ...nodes.options(), now: () => Date.now() });
  const local = new MorvMemoryStore();
  const sockets: FakeSocket[] = [];
  const urls = { made: 0, revoked: [] as string[] };
  const revokedAttachments: string[] = [];
  const state = new MorvState({
    api,
    transport,
    local,
    loadNodes: async () => [],
    loadPublicStorage: async () => ({ limitBytes: 1, usedBytes: 0, reservedBytes: 0, nodeCandidates: [] }),
    openLiveSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    objectUrls: { create: () => `blob:${++urls.made}`, revoke: (u) => urls.revoked.push(u) },
    attachmentUrls: new MorvObjectUrlCache(() => 'blob:a', (u) => revokedAttachments.push(u)),
    ...options,
  });
  const calls = (method: string) => api.calls.filter((c) => c.method === method);
  return { nodes, envelopes, files, unreachable, api, dovn, transport, local, state, sockets, urls, calls };
}

/** Fake time from a fixed instant for every test of the file. */
export function useFakeTime(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_700_000_000_000);
  });
  afterEach(() => vi.useRealTimers());
}

/** The gaps between the next `count` inbox reads, measured in steps of a second. */
export async function pollTimes(t: ReturnType<typeof harness>, count: number): Promise<number[]> {
  const gaps: number[] = [];
  let last = Date.now();
  let seen = t.calls('inbox').length;
  while (gaps.length < count) {
    await vi.advanceTimersByTimeAsync(1_000);
    await settle();
    if (t.calls('inbox').length > seen) {
      seen = t.calls('inbox').length;
      gaps.push(Date.now() - last);
      last = Date.now();
    }
  }
  return gaps;
}

export const conversation = (user: MorvUser, n = 1) => ({ user, lastMessage: { id: uuid(n), mine: false, preview: 'x', sentAt: n } });

/** Signed in, entered, and a window on node-a large enough for every test message. */
export async function ready(t: ReturnType<typeof harness>) {
  t.state.configure(OWNER);
  t.state.enter();
  await settle();
  t.state.applyStorage({ selectedNodeId: 'node-a', stackLimitBytes: 1_000_000, stackUsedBytes: 0 }, false);
}

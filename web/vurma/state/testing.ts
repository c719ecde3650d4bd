// Fakes for the state's tests: a gateway whose answers the test holds back, a message host and a
// call engine that record what they were asked, a plain store for one part alone, and the state
// over all three.
import { vi } from 'vitest';
import type { RoomMessage, RoomMessagePage, RoomMessages } from '../chat/roomMessages';
import type { VurmaBootstrap, VurmaGateway, VurmaSpaceDetail, VurmaTier } from '../types';
import { IDLE_VOICE, type VoiceEngine, type VoicePhase, type VoiceSnapshot } from './voiceEngine';
import { VurmaState } from './VurmaState';
import { initialVurmaSnapshot, type VurmaSnapshot, type VurmaStore } from './vurmaSnapshot';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

export async function flush(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
}

export const tier = (id: string, kind = 'private'): VurmaTier => ({
  id,
  nodeId: kind === 'public' ? null : `node-${id}`,
  kind,
  deviceName: `Dovn ${id}`,
  online: true,
  usedBytes: 0,
  limitBytes: 1073741824,
});

export function detailOf(id: string, extra: Partial<VurmaSpaceDetail> = {}): VurmaSpaceDetail {
  return {
    id,
    name: `Space ${id}`,
    description: '',
    role: 'owner',
    owner: { username: 'alice' },
    members: [{ id: 'u1', username: 'alice', online: true, self: true, role: 'owner' }],
    rooms: [
      { id: `${id}-general`, name: 'general' },
      { id: `${id}-random`, name: 'random' },
    ],
    invites: [{ id: 'i1', code: null, uses: 0, maxUses: 0, expiresAt: null }],
    nodes: [tier('t1'), tier('t2')],
    storage: { online: true },
    ...extra,
  };
}

export function bootstrapOf(...ids: string[]): VurmaBootstrap {
  return {
    spaces: ids.map((id) => ({ id, name: `Space ${id}`, role: 'owner' })),
    privateNodes: [],
    publicOption: { alreadyCreated: false, available: true, limitBytes: 1073741824 },
  };
}

type Method = keyof VurmaGateway;

/**
 * Every call is recorded; an answer is taken from `answers` (a value or a function of the
 * arguments) or, with `hold`, waits until the test settles it.
 */
export function fakeGateway(answers: Partial<Record<Method, unknown>> = {}) {
  const calls: { method: Method; args: unknown[] }[] = [];
  const held = new Map<Method, Deferred<unknown>[]>();
  const holding = new Set<Method>();
  const gateway = new Proxy({} as VurmaGateway, {
    get(_target, name: string) {
      return (...args: unknown[]) => {
        const method = name as Method;
        calls.push({ method, args });
        if (holding.has(method)) {
          const d = deferred<unknown>();
          held.set(method, [...(held.get(method) ?? []), d]);
          return d.promise;
        }
        const answer = answers[method];
        if (answer instanceof Error || typeof answer === 'string') return Promise.reject(answer);
        return Promise.resolve(typeof answer === 'function' ? (answer as (...a: unknown[]) => unknown)(...args) : answer);
      };
    },
  });
  return {
    gateway,
    calls,
    answers,
    count: (method: Method) => calls.filter((call) => call.method === method).length,
    hold: (method: Method) => holding.add(method),
    release: (method: Method) => holding.delete(method),
    /** The oldest held call of the method. */
    next: (method: Method) => {
      const list = held.get(method) ?? [];
      const d = list.shift();
      if (!d) throw new Error(`no held ${method}`);
      return d;
    },
  };
}

export const message = (n: number, extra: Partial<RoomMessage> = {}): RoomMessage => ({
  id: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
  author: 'alice',
  body: `message ${n}`,
  createdAt: 1_700_000_000_000 + n * 1000,
  ...extra,
});

/** A room host holding `count` messages; pages newest first, the cursor is the oldest index shown. */
export function fakeHost(count = 0) {
  let store: RoomMessage[] = Array.from({ length: count }, (_, i) => message(i + 1));
  const lists: { spaceId: string; roomId: string; cursor: string | null; limit: number }[] = [];
  const created: string[] = [];
  let held: Deferred<void> | null = null;
  let failNext: Error | null = null;
  const host: RoomMessages = {
    async listMessages(spaceId, roomId, cursor, limit): Promise<RoomMessagePage> {
      lists.push({ spaceId, roomId, cursor, limit });
      if (held) await held.promise;
      if (failNext) {
        const error = failNext;
        failNext = null;
        throw error;
      }
      const end = cursor === null ? store.length : Number(cursor);
      const start = Math.max(0, end - limit);
      return { messages: store.slice(start, end).reverse(), nextCursor: start > 0 ? String(start) : null };
    },
    async createMessage(_spaceId, _roomId, body) {
      created.push(body);
      const next = message(store.length + 1, { body });
      store = [...store, next];
      return next;
    },
    async deleteMessage(_spaceId, _roomId, messageId) {
      store = store.filter((m) => m.id !== messageId);
    },
    reset: vi.fn(),
  };
  return {
    host,
    lists,
    created,
    add: (m: RoomMessage) => (store = [...store, m]),
    replace: (m: RoomMessage) => (store = store.map((e) => (e.id === m.id ? m : e))),
    holdLists: () => (held = deferred<void>()),
    releaseLists: () => {
      held?.resolve();
      held = null;
    },
    failNextList: (error: Error) => (failNext = error),
  };
}

export function fakeEngine() {
  let snapshot: VoiceSnapshot = IDLE_VOICE;
  const listeners = new Set<(s: VoiceSnapshot) => void>();
  const log: string[] = [];
  let joinAnswer: Promise<boolean> | boolean = true;
  let leaveAnswer: Promise<void> = Promise.resolve();
  const engine: VoiceEngine = {
    get snapshot() {
      return snapshot;
    },
    subscribe(listener) {
      listeners.add(listener);
      listener(snapshot);
      return () => listeners.delete(listener);
    },
    async join(spaceId, roomId) {
      log.push(`join ${spaceId}/${roomId}`);
      return joinAnswer;
    },
    async leave() {
      log.push('leave');
      await leaveAnswer;
    },
    preview(spaceId, roomId) {
      log.push(`preview ${spaceId}/${roomId}`);
    },
    toggleMute: () => log.push('mute'),
    toggleDeafen: () => log.push('deafen'),
    toggleCamera: () => log.push('camera'),
    toggleScreen: () => log.push('screen'),
    configurePresentation: () => log.push('presentation'),
    configure: () => log.push('configure'),
  };
  return {
    engine,
    log,
    setPhase(phase: VoicePhase, error: string | null = snapshot.error) {
      snapshot = { ...snapshot, phase, error };
      for (const listener of listeners) listener(snapshot);
    },
    answerJoin(value: Promise<boolean> | boolean) {
      joinAnswer = value;
    },
    /** Every later leave resolves (or rejects) with `value`. */
    answerLeave(value: Promise<void>) {
      leaveAnswer = value;
    },
  };
}

/** A store over a plain snapshot, for a part of the state built on its own. */
export function plainStore(fields: Partial<VurmaSnapshot> = {}, entered = true): VurmaStore & { entered: boolean } {
  let snapshot: VurmaSnapshot = { ...initialVurmaSnapshot(IDLE_VOICE), ...fields };
  const store = {
    get snapshot() {
      return snapshot;
    },
    entered,
    publish(next: VurmaSnapshot) {
      snapshot = next;
    },
    update(fn: (current: VurmaSnapshot) => VurmaSnapshot) {
      snapshot = fn(snapshot);
    },
  };
  return store;
}

/** The state over fakes: two spaces, each with a general and a random room. */
export function setup(answers: Parameters<typeof fakeGateway>[0] = {}, messages = 0) {
  const g = fakeGateway({
    bootstrap: bootstrapOf('s1', 's2'),
    loadSpace: (id: string) => ({ detail: detailOf(id) }),
    ...answers,
  });
  const host = fakeHost(messages);
  const voice = fakeEngine();
  const state = new VurmaState(g.gateway, host.host, voice.engine);
  return { g, host, voice, state };
}

/** Entered, with space s1 open and its first room's chat loaded. */
export async function opened(answers: Parameters<typeof fakeGateway>[0] = {}, messages = 0) {
  const t = setup(answers, messages);
  t.state.enter();
  await flush();
  await t.state.selectSpace('s1');
  await flush();
  return t;
}

// A gateway whose every call waits until the test answers it, so that tests decide the order in
// which answers arrive.
import { MemoryStorage } from '../../shell/testing/MemoryStorage';
import type { OxuGateway } from './OxuGateway';
import { OxuController } from './OxuController';
import type { PlorimetHost } from './PlorimetDays';
import { PlorimetPlanner } from './PlorimetPlanner';
import type { OxuBootstrap, OxuCard, OxuMutationResult, OxuTrainCard, PlorimetDay, PlorimetEvent, PlorimetSnapshot } from './types';
import { emptyPlorimetDay, initialPlorimetSnapshot, initialProgress } from './types';

export interface PendingCall {
  method: keyof OxuGateway;
  args: unknown[];
  resolve(value: unknown): void;
  reject(error: unknown): void;
  settled: boolean;
}

export class DeferredGateway {
  readonly calls: PendingCall[] = [];
  readonly gateway: OxuGateway;

  constructor() {
    const methods: (keyof OxuGateway)[] = [
      'bootstrap', 'listCards', 'createCard', 'updateCard', 'deleteCard', 'deleteCards', 'grade', 'nextTrain', 'progress',
      'plorimetBootstrap', 'plorimetDay', 'plorimetSavePlans', 'plorimetSaveDiary', 'plorimetSaveDay', 'plorimetListEvents',
      'plorimetCreateEvent', 'plorimetUpdateEvent', 'plorimetDeleteEvent',
    ];
    const gateway: Record<string, unknown> = {};
    for (const method of methods) {
      gateway[method] = (...args: unknown[]) =>
        new Promise((resolve, reject) => {
          const call: PendingCall = {
            method,
            args,
            settled: false,
            resolve: (v) => ((call.settled = true), resolve(v)),
            reject: (e) => ((call.settled = true), reject(e)),
          };
          this.calls.push(call);
        });
    }
    this.gateway = gateway as unknown as OxuGateway;
  }

  of(method: keyof OxuGateway): PendingCall[] {
    return this.calls.filter((call) => call.method === method);
  }

  /** The latest unanswered call of that method. */
  last(method: keyof OxuGateway): PendingCall {
    const open = this.of(method).filter((call) => !call.settled);
    const call = open[open.length - 1];
    if (!call) throw new Error(`no open ${method} call`);
    return call;
  }
}

/** Lets the store's awaits run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
}

export function card(id: string, patch: Partial<OxuCard> = {}): OxuCard {
  return {
    id, german: `Wort ${id}`, translation: `word ${id}`, theme: 'other', article: '', plural: '', example: '', note: '',
    stage: 0, nextReviewAt: 0, failureCount: 0, ...patch,
  };
}

export function trainCard(id: string, patch: Partial<OxuTrainCard> = {}): OxuTrainCard {
  return { id, task: 'de_to_native', promptTitle: 'Translate', promptText: `Wort ${id}`, answerLines: [`German: Wort ${id}`, `Meaning: word ${id}`], stage: 1, ...patch };
}

export function bootstrapAnswer(patch: Partial<OxuBootstrap> = {}): OxuBootstrap {
  return {
    progress: { ...initialProgress(), active: 3 },
    settings: { nativeLabel: 'english', onboarded: true },
    themes: ['food', 'other'],
    train: { active: 3, due: 1, card: trainCard('aaaaaaaa') },
    ...patch,
  };
}

export function mutationAnswer(patch: Partial<OxuMutationResult> = {}): OxuMutationResult {
  return { progress: { ...initialProgress(), active: 4 }, train: { active: 4, due: 0, card: null }, ...patch };
}

export function day(date: string, text = ''): PlorimetDay {
  return { ...emptyPlorimetDay(date), diary: { mood: '🙂', planState: {}, text } };
}

export function event(id: string, eventAt: number): PlorimetEvent {
  return {
    id, title: `Event ${id}`, description: '', eventAt, eventIso: new Date(eventAt * 1000).toISOString(),
    notifyAtEventTime: false, reminderEnabled: false, remindOffsetMin: null, remainingSeconds: 100,
  };
}

export const TEST_USER = 'user-1';

/** The section's store under its controller, over a deferred gateway, memory storage and a clock the test moves. */
export function oxuSetup(options: { enter?: boolean; user?: string | null } = {}) {
  const fake = new DeferredGateway();
  const storage = new MemoryStorage();
  const clock = { now: 1_700_000_000_000 };
  const controller = new OxuController(fake.gateway, { storage, now: () => clock.now });
  const state = controller.state;
  if (options.user !== null) state.configure(options.user ?? TEST_USER);
  if (options.enter) controller.start();
  return { fake, storage, clock, controller, state };
}

/** A store that has finished its first bootstrap. */
export async function oxuReady() {
  const t = oxuSetup({ enter: true });
  t.fake.last('bootstrap').resolve(bootstrapAnswer());
  await flush();
  return t;
}

/** The planner alone, over a plain snapshot and a user the test may change. */
export function plannerSetup() {
  const fake = new DeferredGateway();
  let snapshot: PlorimetSnapshot = initialPlorimetSnapshot();
  const host: PlorimetHost & { userId: string | null } = {
    gateway: fake.gateway,
    userId: TEST_USER,
    get snapshot() {
      return snapshot;
    },
    patch(patch) {
      snapshot = { ...snapshot, ...patch };
    },
  };
  const planner = new PlorimetPlanner(host);
  return { fake, host, planner };
}

/** A planner that has finished its bootstrap, with today 2026-01-10 and no events. */
export async function plannerReady() {
  const t = plannerSetup();
  void t.planner.refresh(false);
  t.fake.last('plorimetBootstrap').resolve({ events: [], timezone: 'UTC', today: day('2026-01-10') });
  await flush();
  return t;
}

export function eventInput(eventAt = '2026-01-11T10:00:00.000Z') {
  return { description: '', eventAt, notifyAtEventTime: false, remindOffsetMin: null, reminderEnabled: false, title: 'x' };
}

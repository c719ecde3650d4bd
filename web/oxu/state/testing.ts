// A gateway whose every call waits until the test answers it, so that tests decide the order in
// which answers arrive.
import type { OxuGateway } from './OxuGateway';
import type { OxuBootstrap, OxuCard, OxuMutationResult, OxuTrainCard, PlorimetDay, PlorimetEvent } from './types';
import { emptyPlorimetDay, initialProgress } from './types';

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

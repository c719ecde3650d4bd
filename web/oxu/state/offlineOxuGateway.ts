import { fail } from '../../shell/gateways/stubs/fail';
import type { OxuGateway } from './OxuGateway';
import {
  emptyPlorimetDay,
  initialProgress,
  PLANNER_FALLBACK,
  TRAINER_FALLBACK,
  type OxuBootstrap,
  type OxuTrainQueue,
  type PlorimetBootstrap,
} from './types';

const emptyQueue = (): OxuTrainQueue => ({ active: 0, card: null, due: 0 });

function today(at: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

/**
 * The gateway of a root mounted without one: a trainer with no cards and a planner with empty days
 * and no events, which refuse every change with the section's sentence, so the page draws its
 * empty state instead of an error.
 */
export function createOfflineOxuGateway(): OxuGateway {
  const trainer = (..._args: unknown[]) => fail(TRAINER_FALLBACK);
  const planner = (..._args: unknown[]) => fail(PLANNER_FALLBACK);
  return {
    bootstrap: async (): Promise<OxuBootstrap> => ({
      progress: initialProgress(),
      settings: { nativeLabel: 'english', onboarded: true },
      themes: [],
      train: emptyQueue(),
    }),
    listCards: async () => ({ cards: [], nextOffset: null }),
    nextTrain: async () => emptyQueue(),
    progress: async () => initialProgress(),
    createCard: trainer,
    updateCard: trainer,
    deleteCard: trainer,
    deleteCards: trainer,
    grade: trainer,
    plorimetBootstrap: async (): Promise<PlorimetBootstrap> => ({ events: [], timezone: 'UTC', today: emptyPlorimetDay(today()) }),
    plorimetDay: async (date: string) => emptyPlorimetDay(date),
    plorimetListEvents: async () => ({ events: [] }),
    plorimetSavePlans: planner,
    plorimetSaveDiary: planner,
    plorimetSaveDay: planner,
    plorimetCreateEvent: planner,
    plorimetUpdateEvent: planner,
    plorimetDeleteEvent: planner,
  };
}

import { fail } from './fail';

const TRAINER = 'Quesmaltori is unavailable.';
const PLANNER = 'Plorimetvanta is unavailable.';

export function emptyPlorimetDay(date: string) {
  return {
    date,
    diary: { mood: '🙂', planState: {} as Record<string, unknown>, text: '' },
    plans: [] as unknown[],
  };
}

/** Reads answer empty; every write fails, the planner's day writes included. */
export function createOxuStub() {
  const trainer = (..._args: unknown[]) => fail(TRAINER);
  const planner = (..._args: unknown[]) => fail(PLANNER);
  return {
    bootstrap: trainer,
    createCard: trainer,
    deleteCard: trainer,
    deleteCards: trainer,
    grade: trainer,
    updateCard: trainer,
    plorimetCreateEvent: planner,
    plorimetUpdateEvent: planner,
    plorimetDeleteEvent: planner,
    plorimetSavePlans: planner,
    plorimetSaveDiary: planner,
    plorimetSaveDay: planner,
    listCards: async (..._args: unknown[]) => ({ cards: [] as unknown[], nextOffset: null }),
    nextTrain: async (..._args: unknown[]) => ({ active: 0, card: null, due: 0 }),
    progress: async (..._args: unknown[]) => ({
      active: 0,
      due: 0,
      learnedToday: false,
      pointsHistory: [] as unknown[],
      stages: [] as unknown[],
      todayPoints: 0,
    }),
    plorimetBootstrap: async (..._args: unknown[]) => ({
      events: [] as unknown[],
      timezone: 'Europe/Berlin',
      today: emptyPlorimetDay(''),
    }),
    plorimetDay: async (date: string) => emptyPlorimetDay(date),
    plorimetListEvents: async (..._args: unknown[]) => ({ events: [] as unknown[] }),
  };
}

export type OxuStub = ReturnType<typeof createOxuStub>;

// The records the account service answers for the trainer and the planner, as the web side reads
// them, and the store's published snapshots.
import type { QuesmaltorinGameState } from '../game';

export interface OxuCard {
  id: string;
  german: string;
  translation: string;
  theme: string;
  article: string;
  plural: string;
  example: string;
  note: string;
  stage: number;
  nextReviewAt: number;
  failureCount: number;
}

export interface OxuCardInput {
  article: string;
  example: string;
  german: string;
  note: string;
  plural: string;
  theme: string;
  translation: string;
}

export interface OxuCardPage {
  cards: OxuCard[];
  nextOffset: number | null;
}

export interface OxuTrainCard {
  id: string;
  task: string;
  promptTitle: string;
  promptText: string;
  answerLines: string[];
  stage: number;
}

export interface OxuTrainQueue {
  active: number;
  due: number;
  card: OxuTrainCard | null;
}

export interface OxuProgress {
  active: number;
  due: number;
  learnedToday: boolean;
  pointsHistory: { date: string; points: number }[];
  stages: Record<string, number>;
  todayPoints: number;
}

export interface OxuSettings {
  nativeLabel: string;
  onboarded: boolean;
}

export interface OxuBootstrap {
  progress: OxuProgress;
  settings: OxuSettings;
  themes: string[];
  train: OxuTrainQueue;
}

export interface OxuMutationResult {
  card?: OxuCard | null;
  progress: OxuProgress;
  train: OxuTrainQueue;
}

export type GradeAction = 'remember' | 'forgot';

export interface PlorimetPlan {
  id: string;
  text: string;
  accent: boolean;
  createdDate: string;
}

export interface PlorimetPlanState {
  status: 'pending' | 'done' | 'skipped';
  checked: boolean;
}

export interface PlorimetDiary {
  mood: string;
  planState: Record<string, PlorimetPlanState>;
  text: string;
}

export interface PlorimetDay {
  date: string;
  diary: PlorimetDiary;
  plans: PlorimetPlan[];
}

export interface PlorimetEvent {
  id: string;
  title: string;
  description: string;
  eventAt: number;
  eventIso: string;
  notifyAtEventTime: boolean;
  reminderEnabled: boolean;
  remindOffsetMin: number | null;
  remainingSeconds: number;
}

export interface PlorimetEventInput {
  description: string;
  eventAt: string;
  notifyAtEventTime: boolean;
  remindOffsetMin: number | null;
  reminderEnabled: boolean;
  title: string;
}

export interface PlorimetBootstrap {
  events: PlorimetEvent[];
  timezone: string;
  today: PlorimetDay;
}

export interface OxuLogEntry {
  at: number;
  message: string;
  operation: string;
}

export type PlorimetPhase = 'idle' | 'loading' | 'ready';

export interface PlorimetSnapshot {
  bootstrap: PlorimetBootstrap | null;
  busy: string | null;
  calendar: PlorimetDay | null;
  error: string | null;
  events: PlorimetEvent[];
  eventsLoaded: boolean;
  eventsLoading: boolean;
  eventsIncludePast: boolean;
  phase: PlorimetPhase;
  refreshing: boolean;
  selectedDate: string;
}

export interface OxuSnapshot {
  busy: string | null;
  cards: OxuCard[];
  cardsHasMore: boolean;
  cardsLoaded: boolean;
  cardsLoading: boolean;
  error: string | null;
  quesmaltorin: QuesmaltorinGameState;
  logs: OxuLogEntry[];
  phase: PlorimetPhase;
  refreshing: boolean;
  progress: OxuProgress;
  settings: OxuSettings;
  plorimet: PlorimetSnapshot;
  themes: string[];
  train: OxuTrainQueue;
}

export const OXU_BOOTSTRAP_FRESH_MS = 30_000;
export const OXU_CARD_PAGE_SIZE = 50;
export const OXU_CARD_PAGE_CACHE_LIMIT = 8;
export const OXU_CARD_PAGE_TTL_MS = 60_000;
export const PLORIMET_DAY_CACHE_LIMIT = 62;

export const TRAINER_FALLBACK = 'Quesmaltori is unavailable.';
export const PLANNER_FALLBACK = 'Plorimetvanta is unavailable.';
export const DEFAULT_MOOD = '🙂';

export function initialProgress(): OxuProgress {
  return { active: 0, due: 0, learnedToday: false, pointsHistory: [], stages: {}, todayPoints: 0 };
}

export function emptyPlorimetDay(date: string): PlorimetDay {
  return { date, diary: { mood: DEFAULT_MOOD, planState: {}, text: '' }, plans: [] };
}

export function initialPlorimetSnapshot(): PlorimetSnapshot {
  return {
    bootstrap: null,
    busy: null,
    calendar: null,
    error: null,
    events: [],
    eventsLoaded: false,
    eventsLoading: false,
    eventsIncludePast: false,
    phase: 'idle',
    refreshing: false,
    selectedDate: '',
  };
}

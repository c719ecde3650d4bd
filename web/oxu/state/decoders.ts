// What the account service answers for the trainer and the planner, checked once here: text within
// the service's own limits (counted in UTF-16 units, two per character at most), known ranges for
// stages, counts and times. A list keeps its good entries; a whole answer that does not fit is
// refused with the section's sentence.
import {
  boolean,
  epochSeconds,
  integer,
  isoTime,
  list,
  map,
  nullable,
  number,
  object,
  oneOf,
  optional,
  orElse,
  record,
  size,
  text,
  type Decoder,
} from '../../shell/decode/decode';
import type {
  OxuBootstrap,
  OxuCard,
  OxuCardPage,
  OxuMutationResult,
  OxuProgress,
  OxuTrainCard,
  OxuTrainQueue,
  PlorimetBootstrap,
  PlorimetDay,
  PlorimetEvent,
  PlorimetPlan,
} from './types';

const TOP_STAGE = 8;
const MAX_COUNT = 10_000_000;
const id = text({ pattern: /^[0-9a-fA-F]{8,32}$/ });
const date = text({ pattern: /^\d{4}-\d{2}-\d{2}$/ });
/** Text of at most `chars` characters as the service counts them. */
const chars = (n: number) => text({ max: 2 * n });
const stage = integer(0, TOP_STAGE);
const count = size(MAX_COUNT);
const items = <T>(decoder: Decoder<T>, max: number, key?: (item: T) => string) => map(list(decoder, { max, key }), (kept) => kept.items);

export const oxuCard: Decoder<OxuCard> = object({
  id,
  german: chars(256),
  translation: chars(512),
  theme: chars(32),
  article: chars(64),
  plural: chars(256),
  example: chars(512),
  note: chars(512),
  stage,
  nextReviewAt: epochSeconds,
  failureCount: count,
});

const trainCard: Decoder<OxuTrainCard> = object({
  id,
  task: text({ max: 64 }),
  promptTitle: chars(256),
  promptText: chars(1024),
  answerLines: items(chars(1024), 8),
  stage,
});

const trainQueue: Decoder<OxuTrainQueue> = object({ active: count, due: count, card: nullable(trainCard) });

const stages = record(count, { max: TOP_STAGE + 1, key: /^[0-8]$/ });

const progress: Decoder<OxuProgress> = object({
  active: count,
  due: count,
  learnedToday: boolean,
  pointsHistory: items(object({ date, points: count }), 400),
  stages,
  todayPoints: count,
});

export const oxuBootstrap: Decoder<OxuBootstrap> = object({
  progress,
  settings: object({ nativeLabel: chars(64), onboarded: boolean }),
  themes: items(chars(32), 64),
  train: trainQueue,
});

export const oxuCardPage: Decoder<OxuCardPage> = object({
  cards: items(oxuCard, 100, (c) => c.id),
  nextOffset: nullable(size(MAX_COUNT)),
});

export const oxuMutation: Decoder<OxuMutationResult> = object({ card: optional(nullable(oxuCard)), progress, train: trainQueue });
export const oxuProgress = progress;
export const oxuTrainQueue = trainQueue;

const plan: Decoder<PlorimetPlan> = object({
  id,
  text: chars(512),
  accent: boolean,
  // The service answers null for a plan made before days had dates; it is sent back as it came.
  createdDate: orElse(nullable(date), null) as Decoder<string>,
});

export const plorimetDay: Decoder<PlorimetDay> = object({
  date,
  diary: object({
    mood: chars(8),
    planState: record(object({ status: oneOf(['pending', 'done', 'skipped'] as const), checked: boolean }), {
      max: 80,
      key: /^[0-9a-fA-F]{8,32}$/,
    }),
    text: chars(16_000),
  }),
  plans: items(plan, 80, (p) => p.id),
});

export const plorimetEvent: Decoder<PlorimetEvent> = object({
  id,
  title: chars(256),
  description: chars(2000),
  eventAt: epochSeconds,
  eventIso: isoTime,
  notifyAtEventTime: boolean,
  reminderEnabled: boolean,
  remindOffsetMin: nullable(size(0xffff_ffff)),
  remainingSeconds: number({ integer: true }),
});

export const plorimetEvents: Decoder<{ events: PlorimetEvent[] }> = object({ events: items(plorimetEvent, 5000, (e) => e.id) });

export const plorimetBootstrap: Decoder<PlorimetBootstrap> = object({
  events: items(plorimetEvent, 5000, (e) => e.id),
  timezone: text({ max: 64 }),
  today: plorimetDay,
});

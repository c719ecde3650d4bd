import type {
  OxuBootstrap,
  OxuCardInput,
  OxuCardPage,
  OxuMutationResult,
  OxuProgress,
  OxuTrainQueue,
  PlorimetBootstrap,
  PlorimetDay,
  PlorimetDiary,
  PlorimetEvent,
  PlorimetEventInput,
  PlorimetPlan,
} from './types';

export interface OxuCardQuery {
  limit?: number;
  offset?: number;
  q?: string;
  theme?: string;
}

/** One method per trainer and planner command; the desktop and the browser forms answer alike. */
export interface OxuGateway {
  bootstrap(): Promise<OxuBootstrap>;
  listCards(options?: OxuCardQuery): Promise<OxuCardPage>;
  createCard(input: OxuCardInput): Promise<OxuMutationResult>;
  updateCard(id: string, input: OxuCardInput): Promise<OxuMutationResult>;
  deleteCard(id: string): Promise<OxuMutationResult>;
  deleteCards(ids: string[]): Promise<OxuMutationResult>;
  grade(id: string, action: string): Promise<OxuMutationResult>;
  nextTrain(): Promise<OxuTrainQueue>;
  progress(): Promise<OxuProgress>;
  plorimetBootstrap(): Promise<PlorimetBootstrap>;
  plorimetDay(date: string): Promise<PlorimetDay>;
  plorimetSavePlans(date: string, plans: PlorimetPlan[]): Promise<PlorimetDay>;
  plorimetSaveDiary(date: string, diary: PlorimetDiary): Promise<PlorimetDay>;
  plorimetSaveDay(date: string, day: { diary: PlorimetDiary; plans: PlorimetPlan[] }): Promise<PlorimetDay>;
  plorimetListEvents(includePast?: boolean): Promise<{ events: PlorimetEvent[] }>;
  plorimetCreateEvent(input: PlorimetEventInput): Promise<PlorimetEvent>;
  plorimetUpdateEvent(id: string, input: PlorimetEventInput): Promise<PlorimetEvent>;
  plorimetDeleteEvent(id: string): Promise<void>;
}

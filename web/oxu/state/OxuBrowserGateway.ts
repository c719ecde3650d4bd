import { fetchJson, jsonRequest, pathSegment } from '../../shell/gateways/fetch';
import type { OxuCardQuery, OxuGateway } from './OxuGateway';
import { PLANNER_FALLBACK, TRAINER_FALLBACK, type OxuCardInput, type PlorimetDiary, type PlorimetEventInput, type PlorimetPlan } from './types';

/**
 * The commands' own time-out. Without one a request that never answers keeps the store's
 * refreshing mark set, and the store refuses every trainer change until a reload.
 */
export const OXU_REQUEST_TIMEOUT_MS = 30_000;

/** The trainer and planner over the account service's paths, with the browser's cookie session. */
export class OxuBrowserGateway implements OxuGateway {
  constructor(private readonly timeoutMs: number = OXU_REQUEST_TIMEOUT_MS) {}

  #trainer<T>(path: string, options: RequestInit = {}): Promise<T> {
    return fetchJson<T>(path, options, TRAINER_FALLBACK, this.timeoutMs);
  }
  #planner<T>(path: string, options: RequestInit = {}): Promise<T> {
    return fetchJson<T>(path, options, PLANNER_FALLBACK, this.timeoutMs);
  }

  bootstrap() {
    return this.#trainer<never>('/api/oxu/bootstrap');
  }
  listCards({ limit = 50, offset = 0, q = '', theme = '' }: OxuCardQuery = {}) {
    const query = new URLSearchParams({ limit: String(limit), offset: String(offset) });
    if (q.trim()) query.set('q', q.trim());
    if (theme.trim()) query.set('theme', theme.trim());
    return this.#trainer<never>(`/api/oxu/cards?${query}`);
  }
  createCard(input: OxuCardInput) {
    return this.#trainer<never>('/api/oxu/cards', jsonRequest('POST', input));
  }
  updateCard(id: string, input: OxuCardInput) {
    return this.#trainer<never>(`/api/oxu/cards/${pathSegment(id)}`, jsonRequest('PATCH', input));
  }
  deleteCard(id: string) {
    return this.#trainer<never>(`/api/oxu/cards/${pathSegment(id)}`, jsonRequest('DELETE'));
  }
  deleteCards(cardIds: string[]) {
    return this.#trainer<never>('/api/oxu/cards', jsonRequest('DELETE', { cardIds }));
  }
  grade(cardId: string, action: string) {
    return this.#trainer<never>('/api/oxu/train/grade', jsonRequest('POST', { action, cardId }));
  }
  nextTrain() {
    return this.#trainer<never>('/api/oxu/train/next');
  }
  progress() {
    return this.#trainer<never>('/api/oxu/progress');
  }
  plorimetBootstrap() {
    return this.#planner<never>('/api/oxu/plorimet/bootstrap');
  }
  plorimetDay(date: string) {
    return this.#planner<never>(`/api/oxu/plorimet/day?date=${encodeURIComponent(date)}`);
  }
  plorimetSavePlans(date: string, plans: PlorimetPlan[]) {
    return this.#planner<never>('/api/oxu/plorimet/plans', jsonRequest('PUT', { date, plans }));
  }
  plorimetSaveDiary(date: string, diary: PlorimetDiary) {
    return this.#planner<never>('/api/oxu/plorimet/diary', jsonRequest('PUT', { date, diary }));
  }
  plorimetSaveDay(date: string, day: { diary: PlorimetDiary; plans: PlorimetPlan[] }) {
    return this.#planner<never>('/api/oxu/plorimet/day', jsonRequest('PUT', { date, diary: day.diary, plans: day.plans }));
  }
  plorimetListEvents(includePast = false) {
    return this.#planner<never>(`/api/oxu/plorimet/events?includePast=${includePast ? 1 : 0}`);
  }
  plorimetCreateEvent(input: PlorimetEventInput) {
    return this.#planner<never>('/api/oxu/plorimet/events', jsonRequest('POST', input));
  }
  plorimetUpdateEvent(id: string, input: PlorimetEventInput) {
    return this.#planner<never>(`/api/oxu/plorimet/events/${pathSegment(id)}`, jsonRequest('PATCH', input));
  }
  async plorimetDeleteEvent(id: string) {
    await this.#planner(`/api/oxu/plorimet/events/${pathSegment(id)}`, jsonRequest('DELETE'));
  }
}

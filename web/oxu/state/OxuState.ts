// The Oxu section's one store: the trainer's cards, queue and progress as the service last sent
// them, the user's game record, the activity log and the planner's days and events. Every kind of
// request carries a ticket of its own generation, and an answer lands only while its ticket and the
// user are still those of the request.
import { State } from '../../shell/state/State';
import { Generation } from '../../shell/state/Generation';
import { errorMessage } from '../../shell/state/errorMessage';
import { defaultStorage } from '../../shell/preferences/storage';
import {
  answerJourney,
  applyTrainingGrade,
  equipArtifact,
  evolveArtifact,
  loadGameState,
  newGameState,
  renamePet,
  saveGameState,
  selectBiome,
  setPetPalette,
  summarizeProgress,
  syncCardCount,
  togglePetArtifact,
  type PulseOutcome,
  type QuesmaltorinGameState,
} from '../game';
import { loadActivityLog, OXU_LOG_LIMIT, OXU_LOG_MESSAGE_LIMIT, saveActivityLog } from './activityLog';
import { gradedWord } from './gradedWord';
import type { OxuGateway } from './OxuGateway';
import { PlorimetDrafts } from './PlorimetDrafts';
import {
  initialPlorimetSnapshot,
  initialProgress,
  OXU_BOOTSTRAP_FRESH_MS,
  OXU_CARD_PAGE_CACHE_LIMIT,
  OXU_CARD_PAGE_SIZE,
  OXU_CARD_PAGE_TTL_MS,
  PLANNER_FALLBACK,
  PLORIMET_DAY_CACHE_LIMIT,
  TRAINER_FALLBACK,
  type OxuCard,
  type OxuCardInput,
  type OxuCardPage,
  type OxuMutationResult,
  type OxuSnapshot,
  type PlorimetDay,
  type PlorimetDiary,
  type PlorimetEvent,
  type PlorimetEventInput,
  type PlorimetPlan,
  type PlorimetSnapshot,
} from './types';

export interface OxuStateOptions {
  storage?: Storage | null;
  now?: () => number;
}

export function initialOxuSnapshot(): OxuSnapshot {
  return {
    busy: null,
    cards: [],
    cardsHasMore: false,
    cardsLoaded: false,
    cardsLoading: false,
    error: null,
    quesmaltorin: newGameState(),
    logs: [],
    phase: 'idle',
    refreshing: false,
    progress: initialProgress(),
    settings: { nativeLabel: 'russian', onboarded: false },
    plorimet: initialPlorimetSnapshot(),
    themes: [],
    train: { active: 0, card: null, due: 0 },
  };
}

/** A failure as the section shows it: trimmed and cut to the log's message length. */
export function failureText(error: unknown, fallback: string): string {
  const text = errorMessage(error, fallback).trim();
  return (text.length > 0 ? text : fallback).slice(0, OXU_LOG_MESSAGE_LIMIT);
}

export function cardPageKey(q: string, theme: string, offset: number): string {
  return `${q}\u0000${theme}\u0000${offset}`;
}

function byEventOrder(a: PlorimetEvent, b: PlorimetEvent): number {
  return a.eventAt - b.eventAt || String(a.id).localeCompare(String(b.id));
}

export class OxuState extends State<OxuSnapshot> {
  readonly #gateway: OxuGateway;
  readonly #storage: Storage | null;
  readonly #now: () => number;

  #userId: string | null = null;
  #entered = false;
  readonly #bootstrapGen = new Generation();
  readonly #cardsGen = new Generation();
  #bootstrapInFlight: Promise<void> | null = null;
  #cardLoadInFlight: { key: string; promise: Promise<void> } | null = null;
  #lastSyncedAt = 0;
  #nextOffset = 0;
  #search = { q: '', theme: '' };
  readonly #pageCache = new Map<string, { at: number; page: OxuCardPage }>();

  readonly #plannerBootstrapGen = new Generation();
  readonly #dayGen = new Generation();
  readonly #eventsGen = new Generation();
  readonly #plannerChangeGen = new Generation();
  #plannerBootstrapInFlight: Promise<void> | null = null;
  readonly #dayLoads = new Map<string, Promise<void>>();
  readonly #eventLoads = new Map<boolean, Promise<void>>();
  readonly #dayCache = new Map<string, PlorimetDay>();

  /** The planner's unsaved working copies by date, for as long as this user stays signed in. */
  readonly drafts = new PlorimetDrafts();

  constructor(gateway: OxuGateway, options: OxuStateOptions = {}) {
    super(initialOxuSnapshot());
    this.#gateway = gateway;
    this.#storage = options.storage === undefined ? defaultStorage() : options.storage;
    this.#now = options.now ?? (() => Date.now());
  }

  get userId(): string | null {
    return this.#userId;
  }

  /** The search the card list shows, so that a dictionary opened again starts from it. */
  get search(): { q: string; theme: string } {
    return { ...this.#search };
  }

  #patch(patch: Partial<OxuSnapshot>): void {
    this.publish({ ...this.snapshot, ...patch });
  }

  #patchPlanner(patch: Partial<PlorimetSnapshot>): void {
    this.publish({ ...this.snapshot, plorimet: { ...this.snapshot.plorimet, ...patch } });
  }

  // ---- life ----

  configure(userId: string | null): void {
    const next = userId ?? null;
    if (next === this.#userId) return;
    this.#userId = next;
    this.reset();
    if (next === null) return;
    this.#patch({ quesmaltorin: loadGameState(next, this.#storage, this.#now()), logs: loadActivityLog(this.#storage, next) });
    if (this.#entered) void this.refresh(false);
  }

  override enter(): void {
    this.#entered = true;
    if (this.#userId !== null) void this.refresh(false);
  }

  override exit(): void {
    this.#entered = false;
    this.#bootstrapGen.invalidate();
    this.#cardsGen.invalidate();
    this.#invalidatePlanner();
    this.#bootstrapInFlight = null;
    this.#cardLoadInFlight = null;
    this.publish({
      ...this.snapshot,
      cardsLoading: false,
      busy: null,
      refreshing: false,
      plorimet: { ...this.snapshot.plorimet, busy: null, refreshing: false },
    });
  }

  reset(): void {
    this.#bootstrapGen.invalidate();
    this.#cardsGen.invalidate();
    this.#invalidatePlanner();
    this.#bootstrapInFlight = null;
    this.#cardLoadInFlight = null;
    this.#lastSyncedAt = 0;
    this.#nextOffset = 0;
    this.#search = { q: '', theme: '' };
    this.#pageCache.clear();
    this.#dayCache.clear();
    this.drafts.clear();
    this.publish(initialOxuSnapshot());
  }

  #invalidatePlanner(): void {
    this.#plannerBootstrapGen.invalidate();
    this.#dayGen.invalidate();
    this.#eventsGen.invalidate();
    this.#plannerChangeGen.invalidate();
    this.#plannerBootstrapInFlight = null;
    this.#dayLoads.clear();
    this.#eventLoads.clear();
  }

  #saveGame(game: QuesmaltorinGameState): void {
    if (this.#userId !== null) saveGameState(this.#userId, game, this.#storage);
  }

  // ---- trainer ----

  refresh(force = true): Promise<void> {
    const s = this.snapshot;
    if (s.busy !== null) return Promise.resolve();
    if (this.#bootstrapInFlight) return this.#bootstrapInFlight;
    const userId = this.#userId;
    if (userId === null) return Promise.resolve();
    if (!force && s.phase === 'ready' && this.#now() - this.#lastSyncedAt < OXU_BOOTSTRAP_FRESH_MS) return Promise.resolve();

    const ticket = this.#bootstrapGen.next();
    this.#patch({ error: null, refreshing: true, phase: s.phase === 'ready' ? 'ready' : 'loading' });
    const current = () => this.#bootstrapGen.isCurrent(ticket) && this.#userId === userId;
    const run = (async () => {
      try {
        const answer = await this.#gateway.bootstrap();
        if (!current()) return;
        this.#lastSyncedAt = this.#now();
        const game = syncCardCount(this.snapshot.quesmaltorin, answer.progress?.active ?? 0);
        this.#saveGame(game);
        this.#patch({
          error: null,
          quesmaltorin: game,
          phase: 'ready',
          refreshing: false,
          progress: answer.progress,
          settings: answer.settings,
          themes: Array.isArray(answer.themes) ? answer.themes : [],
          train: answer.train,
        });
      } catch (error) {
        if (!current()) return;
        this.#fail('bootstrap', error);
        this.#patch({ phase: 'ready', refreshing: false });
      }
    })();
    const tracked = run.finally(() => {
      if (this.#bootstrapInFlight === tracked) this.#bootstrapInFlight = null;
    });
    this.#bootstrapInFlight = tracked;
    return tracked;
  }

  searchCards(q: string, theme: string, force = false): Promise<void> {
    const search = { q: q.trim(), theme: theme.trim() };
    const s = this.snapshot;
    if (!force && s.cardsLoaded && !s.cardsLoading && search.q === this.#search.q && search.theme === this.#search.theme) {
      return Promise.resolve();
    }
    if (force) this.#pageCache.clear();
    this.#search = search;
    this.#nextOffset = 0;
    return this.#loadCards(false);
  }

  loadMoreCards(): Promise<void> {
    const s = this.snapshot;
    if (!s.cardsHasMore || s.cardsLoading) return Promise.resolve();
    return this.#loadCards(true);
  }

  #loadCards(append: boolean): Promise<void> {
    const userId = this.#userId;
    if (userId === null) return Promise.resolve();
    const offset = append ? this.#nextOffset : 0;
    const { q, theme } = this.#search;
    const key = cardPageKey(q, theme, offset);
    if (this.#cardLoadInFlight?.key === key) return this.#cardLoadInFlight.promise;

    const ticket = this.#cardsGen.next();
    const cached = this.#pageCache.get(key);
    if (cached) {
      this.#pageCache.delete(key);
      if (this.#now() - cached.at < OXU_CARD_PAGE_TTL_MS) {
        this.#pageCache.set(key, cached);
        this.#applyPage(cached.page, append);
        return Promise.resolve();
      }
    }

    this.#patch({ cardsLoading: true, error: null });
    const current = () => this.#cardsGen.isCurrent(ticket) && this.#userId === userId;
    const promise = (async () => {
      try {
        const page = await this.#gateway.listCards({ q, theme, limit: OXU_CARD_PAGE_SIZE, offset });
        if (!current()) return;
        this.#pageCache.set(key, { at: this.#now(), page });
        while (this.#pageCache.size > OXU_CARD_PAGE_CACHE_LIMIT) this.#pageCache.delete(this.#pageCache.keys().next().value!);
        const cards = Array.isArray(page.cards) ? page.cards : [];
        this.#nextOffset = typeof page.nextOffset === 'number' ? page.nextOffset : offset + cards.length;
        this.#applyPage(page, append);
      } catch (error) {
        if (!current()) return;
        this.#fail('load cards', error);
        this.#patch({ cardsLoading: false });
      }
    })().finally(() => {
      if (this.#cardLoadInFlight?.promise === promise) this.#cardLoadInFlight = null;
    });
    this.#cardLoadInFlight = { key, promise };
    return promise;
  }

  #applyPage(page: OxuCardPage, append: boolean): void {
    const cards = Array.isArray(page.cards) ? page.cards : [];
    const hasNext = typeof page.nextOffset === 'number';
    if (hasNext) this.#nextOffset = page.nextOffset as number;
    this.#patch({
      cards: append ? [...this.snapshot.cards, ...cards] : cards,
      cardsHasMore: page.nextOffset !== null && page.nextOffset !== undefined,
      cardsLoaded: true,
      cardsLoading: false,
    });
  }

  /** A trainer change: one at a time, never beside a bootstrap. */
  async #mutate(operation: string, work: () => Promise<OxuMutationResult>, after?: (cards: OxuCard[]) => OxuCard[]): Promise<boolean> {
    const s = this.snapshot;
    const userId = this.#userId;
    if (s.busy !== null || s.refreshing || userId === null) return false;
    const ticket = this.#bootstrapGen.next();
    this.#cardsGen.invalidate();
    this.#cardLoadInFlight = null;
    this.#pageCache.clear();
    this.#patch({ busy: operation, cardsLoading: false, error: null });
    const current = () => this.#bootstrapGen.isCurrent(ticket) && this.#userId === userId;
    try {
      const answer = await work();
      if (!current()) return false;
      this.#lastSyncedAt = this.#now();
      const game = syncCardCount(this.snapshot.quesmaltorin, answer.progress?.active ?? 0);
      this.#saveGame(game);
      let cards = this.snapshot.cards;
      const card = answer.card;
      if (card) {
        const at = cards.findIndex((c) => c.id === card.id);
        cards = at >= 0 ? cards.map((c, i) => (i === at ? card : c)) : [card, ...cards];
      }
      if (after) cards = after(cards);
      this.#patch({ busy: null, error: null, quesmaltorin: game, progress: answer.progress, train: answer.train, cards });
      return true;
    } catch (error) {
      if (!current()) return false;
      this.#fail(operation, error);
      this.#patch({ busy: null });
      return false;
    }
  }

  createCard(input: OxuCardInput): Promise<boolean> {
    return this.#mutate('create card', () => this.#gateway.createCard(input));
  }

  updateCard(id: string, input: OxuCardInput): Promise<boolean> {
    return this.#mutate('update card', () => this.#gateway.updateCard(id, input));
  }

  deleteCard(id: string): Promise<boolean> {
    return this.#mutate('delete card', () => this.#gateway.deleteCard(id), (cards) => cards.filter((c) => c.id !== id));
  }

  deleteCards(ids: readonly string[]): Promise<boolean> {
    const distinct = [...new Set(ids)];
    if (distinct.length === 0) return Promise.resolve(false);
    const gone = new Set(distinct);
    return this.#mutate('delete cards', () => this.#gateway.deleteCards(distinct), (cards) => cards.filter((c) => !gone.has(c.id)));
  }

  async grade(id: string, action: string): Promise<{ changed: boolean; reward: PulseOutcome | null }> {
    const card = this.snapshot.train.card?.id === id ? this.snapshot.train.card : null;
    const userId = this.#userId;
    const changed = await this.#mutate(action === 'remember' ? 'remember card' : 'forgot card', () => this.#gateway.grade(id, action));
    if (!changed || card === null || userId === null || this.#userId !== userId) return { changed, reward: null };
    const step = applyTrainingGrade(this.snapshot.quesmaltorin, summarizeProgress(this.snapshot.progress), gradedWord(card), action, this.#now());
    this.#persistGame(step.game);
    return { changed: true, reward: step.outcome };
  }

  #persistGame(game: QuesmaltorinGameState): void {
    this.#saveGame(game);
    this.#patch({ quesmaltorin: game });
  }

  // ---- game ----

  answerQuesmaltorinJourney(remembered: boolean): PulseOutcome | null {
    if (this.#userId === null) return null;
    const step = answerJourney(this.snapshot.quesmaltorin, summarizeProgress(this.snapshot.progress), remembered, this.#now());
    this.#persistGame(step.game);
    return step.outcome;
  }

  #gameAction(apply: (game: QuesmaltorinGameState) => QuesmaltorinGameState): void {
    if (this.#userId === null) return;
    this.#persistGame(apply(this.snapshot.quesmaltorin));
  }

  equipQuesmaltorinArtifact(id: string, slot: number): void {
    this.#gameAction((g) => equipArtifact(g, id, slot));
  }
  evolveQuesmaltorinArtifact(id: string): void {
    this.#gameAction((g) => evolveArtifact(g, id));
  }
  selectQuesmaltorinBiome(index: number): void {
    this.#gameAction((g) => selectBiome(g, index));
  }
  renameQuesmaltorinPet(name: string): void {
    this.#gameAction((g) => renamePet(g, name));
  }
  setQuesmaltorinPetPalette(id: string): void {
    this.#gameAction((g) => setPetPalette(g, id));
  }
  toggleQuesmaltorinPetArtifact(id: string): void {
    this.#gameAction((g) => togglePetArtifact(g, id));
  }

  // ---- errors and log ----

  #fail(operation: string, error: unknown): void {
    const message = failureText(error, TRAINER_FALLBACK);
    const logs = [{ at: this.#now(), message, operation }, ...this.snapshot.logs].slice(0, OXU_LOG_LIMIT);
    if (this.#userId !== null) saveActivityLog(this.#storage, this.#userId, logs);
    this.#patch({ error: message, logs });
  }

  clearError(): void {
    this.#patch({ error: null });
  }

  clearLogs(): void {
    if (this.#userId !== null) saveActivityLog(this.#storage, this.#userId, []);
    this.#patch({ logs: [] });
  }

  clearPlorimetError(): void {
    this.#patchPlanner({ error: null });
  }

  // ---- planner ----

  #plannerFail(error: unknown, extra: Partial<PlorimetSnapshot> = {}): void {
    this.#patchPlanner({ error: failureText(error, PLANNER_FALLBACK), ...extra });
  }

  #cacheDay(day: PlorimetDay): void {
    this.#dayCache.delete(day.date);
    this.#dayCache.set(day.date, day);
    while (this.#dayCache.size > PLORIMET_DAY_CACHE_LIMIT) this.#dayCache.delete(this.#dayCache.keys().next().value!);
  }

  #showDay(day: PlorimetDay, extra: Partial<PlorimetSnapshot> = {}): void {
    const p = this.snapshot.plorimet;
    const bootstrap = p.bootstrap && p.bootstrap.today?.date === day.date ? { ...p.bootstrap, today: day } : p.bootstrap;
    this.#patchPlanner({ calendar: day, selectedDate: day.date, bootstrap, ...extra });
  }

  refreshPlorimet(force = true): Promise<void> {
    if (this.#plannerBootstrapInFlight) return this.#plannerBootstrapInFlight;
    const p = this.snapshot.plorimet;
    const userId = this.#userId;
    if (userId === null || p.busy !== null || (!force && p.phase === 'ready')) return Promise.resolve();
    this.#dayGen.invalidate();
    this.#eventsGen.invalidate();
    this.#dayLoads.clear();
    this.#eventLoads.clear();
    const ticket = this.#plannerBootstrapGen.next();
    this.#patchPlanner({ error: null, refreshing: true, phase: p.phase === 'ready' ? 'ready' : 'loading' });
    const current = () => this.#plannerBootstrapGen.isCurrent(ticket) && this.#userId === userId;
    const run = (async () => {
      try {
        const answer = await this.#gateway.plorimetBootstrap();
        if (!current()) return;
        if (answer.today?.date) this.#cacheDay(answer.today);
        this.#patchPlanner({
          bootstrap: answer,
          error: null,
          events: Array.isArray(answer.events) ? answer.events : [],
          eventsLoaded: true,
          eventsLoading: false,
          eventsIncludePast: false,
          phase: 'ready',
          refreshing: false,
          selectedDate: answer.today?.date ?? '',
        });
      } catch (error) {
        if (!current()) return;
        this.#plannerFail(error, { phase: 'ready', refreshing: false });
      }
    })();
    const tracked = run.finally(() => {
      if (this.#plannerBootstrapInFlight === tracked) this.#plannerBootstrapInFlight = null;
    });
    this.#plannerBootstrapInFlight = tracked;
    return tracked;
  }

  /** The day as last loaded or saved, if it is cached. */
  cachedPlorimetDay(date: string): PlorimetDay | null {
    return this.#dayCache.get(date) ?? null;
  }

  loadPlorimetDay(date: string, force = false): Promise<void> {
    if (!date) return Promise.resolve();
    const cached = this.#dayCache.get(date);
    if (!force && cached) {
      this.#showDay(cached);
      return Promise.resolve();
    }
    const running = this.#dayLoads.get(date);
    if (running) return running;
    const userId = this.#userId;
    if (userId === null) return Promise.resolve();
    const ticket = this.#dayGen.next();
    this.#patchPlanner({ error: null, selectedDate: date });
    const current = () => this.#dayGen.isCurrent(ticket) && this.#userId === userId;
    const promise: Promise<void> = (async () => {
      try {
        const day = await this.#gateway.plorimetDay(date);
        if (!current()) return;
        this.#cacheDay(day);
        this.#showDay(day);
      } catch (error) {
        if (!current()) return;
        this.#plannerFail(error);
      }
    })().finally(() => {
      if (this.#dayLoads.get(date) === promise) this.#dayLoads.delete(date);
    });
    this.#dayLoads.set(date, promise);
    return promise;
  }

  async #plannerMutation(operation: string, date: string, work: () => Promise<PlorimetDay>): Promise<boolean> {
    const p = this.snapshot.plorimet;
    const userId = this.#userId;
    if (userId === null || p.busy !== null || p.refreshing) return false;
    const ticket = this.#plannerChangeGen.next();
    this.#plannerBootstrapGen.invalidate();
    this.#plannerBootstrapInFlight = null;
    this.#dayGen.invalidate();
    this.#dayLoads.clear();
    this.#patchPlanner({ busy: operation, error: null });
    const current = () => this.#plannerChangeGen.isCurrent(ticket) && this.#userId === userId;
    try {
      const day = await work();
      if (!current()) return false;
      this.#cacheDay(day);
      // The service's day is the truth now; an unsaved copy kept for it would only hide that.
      this.drafts.forget(day.date || date);
      this.#showDay(day, { busy: null, error: null });
      return true;
    } catch (error) {
      if (!current()) return false;
      this.#plannerFail(error, { busy: null });
      return false;
    }
  }

  savePlorimetPlans(date: string, plans: PlorimetPlan[]): Promise<boolean> {
    return this.#plannerMutation('save plans', date, () => this.#gateway.plorimetSavePlans(date, plans));
  }

  savePlorimetDiary(date: string, diary: PlorimetDiary): Promise<boolean> {
    return this.#plannerMutation('save diary', date, () => this.#gateway.plorimetSaveDiary(date, diary));
  }

  savePlorimetDay(date: string, day: { diary: PlorimetDiary; plans: PlorimetPlan[] }): Promise<boolean> {
    return this.#plannerMutation('save day', date, () => this.#gateway.plorimetSaveDay(date, day));
  }

  loadPlorimetEvents(includePast = false, force = false): Promise<void> {
    const p = this.snapshot.plorimet;
    if (p.busy !== null) return Promise.resolve();
    if (!force && p.eventsLoaded && p.eventsIncludePast === includePast) return Promise.resolve();
    const running = this.#eventLoads.get(includePast);
    if (running) return running;
    const userId = this.#userId;
    if (userId === null) return Promise.resolve();
    const ticket = this.#eventsGen.next();
    this.#patchPlanner({ error: null, eventsLoading: true });
    const current = () => this.#eventsGen.isCurrent(ticket) && this.#userId === userId;
    const promise: Promise<void> = (async () => {
      try {
        const answer = await this.#gateway.plorimetListEvents(includePast);
        if (!current()) return;
        this.#patchPlanner({
          events: Array.isArray(answer?.events) ? answer.events : [],
          eventsIncludePast: includePast,
          eventsLoaded: true,
          eventsLoading: false,
        });
      } catch (error) {
        if (!current()) return;
        this.#plannerFail(error, { eventsLoading: false });
      }
    })().finally(() => {
      if (this.#eventLoads.get(includePast) === promise) this.#eventLoads.delete(includePast);
    });
    this.#eventLoads.set(includePast, promise);
    return promise;
  }

  async #eventMutation<T>(operation: string, work: () => Promise<T>): Promise<{ value: T } | null> {
    const p = this.snapshot.plorimet;
    const userId = this.#userId;
    if (userId === null || p.busy !== null || p.refreshing) return null;
    const ticket = this.#eventsGen.next();
    this.#plannerBootstrapGen.invalidate();
    this.#plannerBootstrapInFlight = null;
    this.#patchPlanner({ busy: operation, error: null, eventsLoading: false });
    const current = () => this.#eventsGen.isCurrent(ticket) && this.#userId === userId;
    try {
      const value = await work();
      if (!current()) return null;
      this.#patchPlanner({ busy: null, error: null });
      return { value };
    } catch (error) {
      if (!current()) return null;
      this.#plannerFail(error, { busy: null });
      return null;
    }
  }

  #placeEvent(event: PlorimetEvent, replacing: string | null): void {
    const rest = this.snapshot.plorimet.events.filter((e) => e.id !== replacing);
    this.#patchPlanner({ events: [...rest, event].sort(byEventOrder), eventsLoaded: true, eventsLoading: false, error: null });
  }

  async createPlorimetEvent(input: PlorimetEventInput): Promise<boolean> {
    const result = await this.#eventMutation('create event', () => this.#gateway.plorimetCreateEvent(input));
    if (!result) return false;
    this.#placeEvent(result.value, null);
    return true;
  }

  async updatePlorimetEvent(id: string, input: PlorimetEventInput): Promise<boolean> {
    const result = await this.#eventMutation('update event', () => this.#gateway.plorimetUpdateEvent(id, input));
    if (!result) return false;
    this.#placeEvent(result.value, id);
    return true;
  }

  async deletePlorimetEvent(id: string): Promise<boolean> {
    const result = await this.#eventMutation('delete event', async () => {
      await this.#gateway.plorimetDeleteEvent(id);
      return true;
    });
    if (!result) return false;
    this.#patchPlanner({ events: this.snapshot.plorimet.events.filter((e) => e.id !== id), eventsLoading: false, error: null });
    return true;
  }
}

// The Oxu section's one store: the trainer's cards, queue and progress as the service last sent
// them, the user's game record, the activity log and the planner's days and events. The card list
// and the planner are parts of their own over this snapshot; an answer lands only while its request
// is the newest of its kind and the user is still the one who asked.
import { State } from '../../shell/state/State';
import { Generation } from '../../shell/state/Generation';
import { SingleFlight } from '../../shell/state/SingleFlight';
import { defaultStorage } from '../../shell/preferences/storage';
import {
  answerJourney,
  applyTrainingGrade,
  equipArtifact,
  evolveArtifact,
  GameRecord,
  newGameState,
  renamePet,
  selectBiome,
  setPetPalette,
  summarizeProgress,
  syncCardCount,
  togglePetArtifact,
  type GameChange,
  type PulseOutcome,
} from '../game';
import { loadActivityLog, OXU_LOG_LIMIT, saveActivityLog } from './activityLog';
import { failureText } from './failureText';
import { gradedWord } from './gradedWord';
import { OxuCardPages } from './OxuCardPages';
import type { OxuGateway } from './OxuGateway';
import type { PlorimetDrafts } from './PlorimetDrafts';
import { PlorimetPlanner } from './PlorimetPlanner';
import {
  initialPlorimetSnapshot,
  initialProgress,
  OXU_BOOTSTRAP_FRESH_MS,
  TRAINER_FALLBACK,
  type OxuCard,
  type OxuCardInput,
  type OxuMutationResult,
  type OxuSnapshot,
  type PlorimetDay,
  type PlorimetDiary,
  type PlorimetEventInput,
  type PlorimetPlan,
  type PlorimetSnapshot,
} from './types';

export interface OxuStateOptions {
  storage?: Storage | null;
  now?: () => number;
  /** Where other tabs' and windows' storage changes arrive (the window). */
  events?: EventTarget | null;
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

export class OxuState extends State<OxuSnapshot> {
  readonly #gateway: OxuGateway;
  readonly #storage: Storage | null;
  readonly #now: () => number;
  readonly #events: EventTarget | null;
  readonly #game: GameRecord;
  readonly #onStorage = (event: Event) => {
    if (this.#game.owns((event as StorageEvent).key)) this.#patch({ quesmaltorin: this.#game.latest() });
  };

  #userId: string | null = null;
  #entered = false;
  readonly #bootstrapGen = new Generation();
  readonly #bootstrap = new SingleFlight<void>();
  #lastSyncedAt = 0;

  /** The trainer's card list. */
  readonly cards: OxuCardPages;
  /** The planner, over the snapshot's planner part. */
  readonly planner: PlorimetPlanner;

  constructor(gateway: OxuGateway, options: OxuStateOptions = {}) {
    super(initialOxuSnapshot());
    this.#gateway = gateway;
    this.#storage = options.storage === undefined ? defaultStorage() : options.storage;
    this.#now = options.now ?? (() => Date.now());
    this.#events = options.events === undefined ? (typeof window === 'undefined' ? null : window) : options.events;
    this.#game = new GameRecord(this.#storage, () => this.#now());
    const store = this;
    this.cards = new OxuCardPages({
      gateway,
      get userId() {
        return store.#userId;
      },
      get snapshot() {
        return store.snapshot;
      },
      now: () => this.#now(),
      patch: (patch) => this.#patch(patch),
      fail: (operation, error) => this.#fail(operation, error),
    });
    this.planner = new PlorimetPlanner({
      gateway,
      get userId() {
        return store.#userId;
      },
      get snapshot() {
        return store.snapshot.plorimet;
      },
      patch: (patch) => this.#patchPlanner(patch),
    });
  }

  get userId(): string | null {
    return this.#userId;
  }

  /** The search the card list shows, so that a dictionary opened again starts from it. */
  get search(): { q: string; theme: string } {
    return this.cards.search;
  }

  /** The planner's unsaved working copies by date, for as long as this user stays signed in. */
  get drafts(): PlorimetDrafts {
    return this.planner.drafts;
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
    this.#patch({ quesmaltorin: this.#game.open(next), logs: loadActivityLog(this.#storage, next) });
    if (this.#entered) void this.refresh(false);
  }

  override enter(): void {
    this.#entered = true;
    this.#events?.addEventListener('storage', this.#onStorage);
    if (this.#userId !== null) {
      this.#patch({ quesmaltorin: this.#game.latest() });
      void this.refresh(false);
      // A planner whose opening was cut short by leaving opens again.
      if (this.planner.asked && this.snapshot.plorimet.phase === 'idle') void this.planner.refresh(false);
    }
  }

  override exit(): void {
    this.#entered = false;
    this.#events?.removeEventListener('storage', this.#onStorage);
    this.#dropBootstrap();
    this.cards.invalidate();
    this.planner.invalidate();
    this.publish({
      ...this.snapshot,
      cardsLoading: false,
      busy: null,
      refreshing: false,
      plorimet: {
        ...this.snapshot.plorimet,
        busy: null,
        refreshing: false,
        eventsLoading: false,
        phase: this.snapshot.plorimet.phase === 'loading' ? 'idle' : this.snapshot.plorimet.phase,
      },
    });
  }

  reset(): void {
    this.#dropBootstrap();
    this.cards.clear();
    this.planner.clear();
    this.#lastSyncedAt = 0;
    this.#game.open(null);
    this.publish(initialOxuSnapshot());
  }

  #dropBootstrap(): void {
    this.#bootstrapGen.invalidate();
    this.#bootstrap.forget();
  }

  /** Applies the change to the newest game record, stores it and shows it. */
  #changeGame(change: GameChange): void {
    if (this.#userId === null) return;
    this.#patch({ quesmaltorin: this.#game.update(change) });
  }

  // ---- trainer ----

  refresh(force = true): Promise<void> {
    const s = this.snapshot;
    if (s.busy !== null) return Promise.resolve();
    if (!this.#bootstrap.running) {
      if (this.#userId === null) return Promise.resolve();
      if (!force && s.phase === 'ready' && this.#now() - this.#lastSyncedAt < OXU_BOOTSTRAP_FRESH_MS) return Promise.resolve();
    }
    return this.#bootstrap.run(() => this.#fetchBootstrap());
  }

  async #fetchBootstrap(): Promise<void> {
    const userId = this.#userId;
    const ticket = this.#bootstrapGen.next();
    this.#patch({ error: null, refreshing: true, phase: this.snapshot.phase === 'ready' ? 'ready' : 'loading' });
    const current = () => this.#bootstrapGen.isCurrent(ticket) && this.#userId === userId;
    try {
      const answer = await this.#gateway.bootstrap();
      if (!current()) return;
      this.#lastSyncedAt = this.#now();
      this.#changeGame((game) => syncCardCount(game, answer.progress?.active ?? 0));
      this.#patch({
        error: null,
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
  }

  searchCards(q: string, theme: string, force = false): Promise<void> {
    return this.cards.searchCards(q, theme, force);
  }

  loadMoreCards(): Promise<void> {
    return this.cards.loadMore();
  }

  /** A trainer change: one at a time, never beside a bootstrap. */
  async #mutate(operation: string, work: () => Promise<OxuMutationResult>, after?: (cards: OxuCard[]) => OxuCard[]): Promise<boolean> {
    return (await this.#change(operation, work, after)).changed;
  }

  /**
   * The change, and the service's answer even when it came too late to be shown (the section was
   * left, or another user signed in): what the service did still counts for the game.
   */
  async #change(
    operation: string,
    work: () => Promise<OxuMutationResult>,
    after?: (cards: OxuCard[]) => OxuCard[],
  ): Promise<{ changed: boolean; answer: OxuMutationResult | null }> {
    const s = this.snapshot;
    const userId = this.#userId;
    if (s.busy !== null || s.refreshing || userId === null) return { changed: false, answer: null };
    const ticket = this.#bootstrapGen.next();
    this.cards.outdate();
    this.#patch({ busy: operation, cardsLoading: false, error: null });
    const current = () => this.#bootstrapGen.isCurrent(ticket) && this.#userId === userId;
    try {
      const answer = await work();
      if (!current()) return { changed: false, answer };
      this.#lastSyncedAt = this.#now();
      this.#changeGame((game) => syncCardCount(game, answer.progress?.active ?? 0));
      let cards = this.snapshot.cards;
      const card = answer.card;
      if (card) {
        const at = cards.findIndex((c) => c.id === card.id);
        cards = at >= 0 ? cards.map((c, i) => (i === at ? card : c)) : [card, ...cards];
      }
      if (after) cards = after(cards);
      this.#patch({ busy: null, error: null, progress: answer.progress, train: answer.train, cards });
      return { changed: true, answer };
    } catch (error) {
      if (!current()) return { changed: false, answer: null };
      this.#fail(operation, error);
      this.#patch({ busy: null });
      return { changed: false, answer: null };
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
    const { changed, answer } = await this.#change(action === 'remember' ? 'remember card' : 'forgot card', () => this.#gateway.grade(id, action));
    if (answer === null || card === null || userId === null) return { changed, reward: null };
    let outcome: PulseOutcome | null = null;
    const step: GameChange = (game) => {
      const next = applyTrainingGrade(game, summarizeProgress(answer.progress ?? this.snapshot.progress), gradedWord(card), action, this.#now());
      outcome = next.outcome;
      return next.game;
    };
    // Answered after the section was left, or after sign-out: the grade still counts toward a pulse.
    if (!changed || this.#userId !== userId) {
      if (this.#userId === userId) this.#changeGame(step);
      else this.#game.updateStored(userId, step);
      return { changed, reward: null };
    }
    this.#changeGame(step);
    return { changed: true, reward: outcome };
  }

  // ---- game ----

  answerQuesmaltorinJourney(remembered: boolean): PulseOutcome | null {
    if (this.#userId === null) return null;
    let outcome: PulseOutcome | null = null;
    this.#changeGame((game) => {
      const step = answerJourney(game, summarizeProgress(this.snapshot.progress), remembered, this.#now());
      outcome = step.outcome;
      return step.game;
    });
    return outcome;
  }

  equipQuesmaltorinArtifact(id: string, slot: number): void {
    this.#changeGame((g) => equipArtifact(g, id, slot));
  }
  evolveQuesmaltorinArtifact(id: string): void {
    this.#changeGame((g) => evolveArtifact(g, id));
  }
  selectQuesmaltorinBiome(index: number): void {
    this.#changeGame((g) => selectBiome(g, index));
  }
  renameQuesmaltorinPet(name: string): void {
    this.#changeGame((g) => renamePet(g, name));
  }
  setQuesmaltorinPetPalette(id: string): void {
    this.#changeGame((g) => setPetPalette(g, id));
  }
  toggleQuesmaltorinPetArtifact(id: string): void {
    this.#changeGame((g) => togglePetArtifact(g, id));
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

  refreshPlorimet(force = true): Promise<void> {
    return this.planner.refresh(force);
  }

  /** The day as last loaded or saved, if it is cached. */
  cachedPlorimetDay(date: string): PlorimetDay | null {
    return this.planner.days.cached(date);
  }

  loadPlorimetDay(date: string, force = false): Promise<void> {
    return this.planner.days.load(date, force);
  }

  savePlorimetPlans(date: string, plans: PlorimetPlan[]): Promise<boolean> {
    return this.planner.days.savePlans(date, plans);
  }

  savePlorimetDiary(date: string, diary: PlorimetDiary): Promise<boolean> {
    return this.planner.days.saveDiary(date, diary);
  }

  savePlorimetDay(date: string, day: { diary: PlorimetDiary; plans: PlorimetPlan[] }): Promise<boolean> {
    return this.planner.days.saveDay(date, day);
  }

  loadPlorimetEvents(includePast = false, force = false): Promise<void> {
    return this.planner.events.load(includePast, force);
  }

  createPlorimetEvent(input: PlorimetEventInput): Promise<boolean> {
    return this.planner.events.create(input);
  }

  updatePlorimetEvent(id: string, input: PlorimetEventInput): Promise<boolean> {
    return this.planner.events.update(id, input);
  }

  deletePlorimetEvent(id: string): Promise<boolean> {
    return this.planner.events.delete(id);
  }
}

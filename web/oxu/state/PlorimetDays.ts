// The planner's days: the ones last loaded or saved, kept by date up to a limit, the loads of a
// day, and the saves of its plans and diary. A day's answer lands only while its request is the
// newest of its kind and the user is still the one who asked.
import { Generation } from '../../shell/state/Generation';
import { KeyedSingleFlight } from '../../shell/state/SingleFlight';
import { failureText } from './failureText';
import type { OxuGateway } from './OxuGateway';
import type { PlorimetDrafts } from './PlorimetDrafts';
import { PLANNER_FALLBACK, PLORIMET_DAY_CACHE_LIMIT, type PlorimetDay, type PlorimetDiary, type PlorimetPlan, type PlorimetSnapshot } from './types';

/** What the planner's parts read and write of the section's store. */
export interface PlorimetHost {
  readonly gateway: OxuGateway;
  readonly userId: string | null;
  readonly snapshot: PlorimetSnapshot;
  patch(patch: Partial<PlorimetSnapshot>): void;
}

export function plannerFail(host: PlorimetHost, error: unknown, extra: Partial<PlorimetSnapshot> = {}): void {
  host.patch({ error: failureText(error, PLANNER_FALLBACK), ...extra });
}

export class PlorimetDays {
  readonly #host: PlorimetHost;
  readonly #drafts: PlorimetDrafts;
  /** Called when a save starts: the planner's bootstrap would answer with the day as it was. */
  readonly #onChange: () => void;
  readonly #loadGen = new Generation();
  readonly #changeGen = new Generation();
  readonly #loads = new KeyedSingleFlight<string, void>();
  readonly #cache = new Map<string, PlorimetDay>();

  constructor(host: PlorimetHost, drafts: PlorimetDrafts, onChange: () => void) {
    this.#host = host;
    this.#drafts = drafts;
    this.#onChange = onChange;
  }

  /** Drops the loads in flight; a save still running keeps its answer. */
  dropLoads(): void {
    this.#loadGen.invalidate();
    this.#loads.forget();
  }

  /** Drops every answer in flight. */
  invalidate(): void {
    this.dropLoads();
    this.#changeGen.invalidate();
  }

  clear(): void {
    this.invalidate();
    this.#cache.clear();
  }

  remember(day: PlorimetDay): void {
    this.#cache.delete(day.date);
    this.#cache.set(day.date, day);
    while (this.#cache.size > PLORIMET_DAY_CACHE_LIMIT) this.#cache.delete(this.#cache.keys().next().value!);
  }

  cached(date: string): PlorimetDay | null {
    return this.#cache.get(date) ?? null;
  }

  #show(day: PlorimetDay, extra: Partial<PlorimetSnapshot> = {}): void {
    const p = this.#host.snapshot;
    const bootstrap = p.bootstrap && p.bootstrap.today?.date === day.date ? { ...p.bootstrap, today: day } : p.bootstrap;
    this.#host.patch({ calendar: day, selectedDate: day.date, bootstrap, ...extra });
  }

  load(date: string, force = false): Promise<void> {
    if (!date) return Promise.resolve();
    const cached = this.#cache.get(date);
    if (!force && cached) {
      this.#show(cached);
      return Promise.resolve();
    }
    if (!this.#loads.isRunning(date) && this.#host.userId === null) return Promise.resolve();
    return this.#loads.get(date, () => this.#fetch(date));
  }

  async #fetch(date: string): Promise<void> {
    const userId = this.#host.userId;
    const ticket = this.#loadGen.next();
    this.#host.patch({ error: null, selectedDate: date });
    const current = () => this.#loadGen.isCurrent(ticket) && this.#host.userId === userId;
    try {
      const day = await this.#host.gateway.plorimetDay(date);
      if (!current()) return;
      this.remember(day);
      this.#show(day);
    } catch (error) {
      if (!current()) return;
      plannerFail(this.#host, error);
    }
  }

  async #save(operation: string, date: string, work: () => Promise<PlorimetDay>): Promise<boolean> {
    const p = this.#host.snapshot;
    const userId = this.#host.userId;
    if (userId === null || p.busy !== null || p.refreshing) return false;
    const ticket = this.#changeGen.next();
    this.#onChange();
    this.dropLoads();
    this.#host.patch({ busy: operation, error: null });
    const current = () => this.#changeGen.isCurrent(ticket) && this.#host.userId === userId;
    try {
      const day = await work();
      if (!current()) return false;
      this.remember(day);
      // The service's day is the truth now; an unsaved copy kept for it would only hide that.
      this.#drafts.forget(day.date || date);
      this.#show(day, { busy: null, error: null });
      return true;
    } catch (error) {
      if (!current()) return false;
      plannerFail(this.#host, error, { busy: null });
      return false;
    }
  }

  savePlans(date: string, plans: PlorimetPlan[]): Promise<boolean> {
    return this.#save('save plans', date, () => this.#host.gateway.plorimetSavePlans(date, plans));
  }

  saveDiary(date: string, diary: PlorimetDiary): Promise<boolean> {
    return this.#save('save diary', date, () => this.#host.gateway.plorimetSaveDiary(date, diary));
  }

  saveDay(date: string, day: { diary: PlorimetDiary; plans: PlorimetPlan[] }): Promise<boolean> {
    return this.#save('save day', date, () => this.#host.gateway.plorimetSaveDay(date, day));
  }
}

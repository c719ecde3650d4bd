// The planner's events: the list, with or without past ones, and its changes, kept in event order.
import { Generation } from '../../shell/state/Generation';
import { KeyedSingleFlight } from '../../shell/state/SingleFlight';
import { plannerFail, type PlorimetHost } from './PlorimetDays';
import type { PlorimetEvent, PlorimetEventInput } from './types';

export function byEventOrder(a: PlorimetEvent, b: PlorimetEvent): number {
  return a.eventAt - b.eventAt || String(a.id).localeCompare(String(b.id));
}

export class PlorimetEvents {
  readonly #host: PlorimetHost;
  /** Called when a change starts: the planner's bootstrap would answer with the list as it was. */
  readonly #onChange: () => void;
  // Loads and changes share one generation: a change's answer outdates a list asked before it.
  readonly #gen = new Generation();
  readonly #loads = new KeyedSingleFlight<boolean, void>();

  constructor(host: PlorimetHost, onChange: () => void) {
    this.#host = host;
    this.#onChange = onChange;
  }

  invalidate(): void {
    this.#gen.invalidate();
    this.#loads.forget();
  }

  load(includePast = false, force = false): Promise<void> {
    const p = this.#host.snapshot;
    if (p.busy !== null) return Promise.resolve();
    if (!force && p.eventsLoaded && p.eventsIncludePast === includePast) return Promise.resolve();
    if (!this.#loads.isRunning(includePast) && this.#host.userId === null) return Promise.resolve();
    return this.#loads.get(includePast, () => this.#fetch(includePast));
  }

  async #fetch(includePast: boolean): Promise<void> {
    const userId = this.#host.userId;
    const ticket = this.#gen.next();
    this.#host.patch({ error: null, eventsLoading: true });
    const current = () => this.#gen.isCurrent(ticket) && this.#host.userId === userId;
    try {
      const answer = await this.#host.gateway.plorimetListEvents(includePast);
      if (!current()) return;
      this.#host.patch({
        events: Array.isArray(answer?.events) ? answer.events : [],
        eventsIncludePast: includePast,
        eventsLoaded: true,
        eventsLoading: false,
      });
    } catch (error) {
      if (!current()) return;
      plannerFail(this.#host, error, { eventsLoading: false });
    }
  }

  async #change<T>(operation: string, work: () => Promise<T>): Promise<{ value: T } | null> {
    const p = this.#host.snapshot;
    const userId = this.#host.userId;
    if (userId === null || p.busy !== null || p.refreshing) return null;
    const ticket = this.#gen.next();
    this.#onChange();
    this.#host.patch({ busy: operation, error: null, eventsLoading: false });
    const current = () => this.#gen.isCurrent(ticket) && this.#host.userId === userId;
    try {
      const value = await work();
      if (!current()) return null;
      this.#host.patch({ busy: null, error: null });
      return { value };
    } catch (error) {
      if (!current()) return null;
      plannerFail(this.#host, error, { busy: null });
      return null;
    }
  }

  #place(event: PlorimetEvent, replacing: string | null): void {
    const rest = this.#host.snapshot.events.filter((e) => e.id !== replacing);
    this.#host.patch({ events: [...rest, event].sort(byEventOrder), eventsLoaded: true, eventsLoading: false, error: null });
  }

  async create(input: PlorimetEventInput): Promise<boolean> {
    const result = await this.#change('create event', () => this.#host.gateway.plorimetCreateEvent(input));
    if (!result) return false;
    this.#place(result.value, null);
    return true;
  }

  async update(id: string, input: PlorimetEventInput): Promise<boolean> {
    const result = await this.#change('update event', () => this.#host.gateway.plorimetUpdateEvent(id, input));
    if (!result) return false;
    this.#place(result.value, id);
    return true;
  }

  async delete(id: string): Promise<boolean> {
    const result = await this.#change('delete event', async () => {
      await this.#host.gateway.plorimetDeleteEvent(id);
      return true;
    });
    if (!result) return false;
    this.#host.patch({ events: this.#host.snapshot.events.filter((e) => e.id !== id), eventsLoading: false, error: null });
    return true;
  }
}

// The planner beside the trainer: its bootstrap (today and the coming events), its days, its events
// and the unsaved working copies. It reads and writes only the planner's part of the section's
// snapshot, through the host the section's store gives it.
import { Generation } from '../../shell/state/Generation';
import { SingleFlight } from '../../shell/state/SingleFlight';
import { plannerFail, PlorimetDays, type PlorimetHost } from './PlorimetDays';
import { PlorimetDrafts } from './PlorimetDrafts';
import { PlorimetEvents } from './PlorimetEvents';

export class PlorimetPlanner {
  readonly #host: PlorimetHost;
  readonly #bootstrapGen = new Generation();
  readonly #bootstrap = new SingleFlight<void>();
  #asked = false;

  /** The planner's unsaved working copies by date, for as long as this user stays signed in. */
  readonly drafts = new PlorimetDrafts();
  readonly days: PlorimetDays;
  readonly events: PlorimetEvents;

  constructor(host: PlorimetHost) {
    this.#host = host;
    const dropBootstrap = () => {
      this.#bootstrapGen.invalidate();
      this.#bootstrap.forget();
    };
    this.days = new PlorimetDays(host, this.drafts, dropBootstrap);
    this.events = new PlorimetEvents(host, dropBootstrap);
  }

  /** Drops every answer in flight; what was loaded stays. */
  invalidate(): void {
    this.#bootstrapGen.invalidate();
    this.#bootstrap.forget();
    this.days.invalidate();
    this.events.invalidate();
  }

  /** Whether the planner was opened for this user: its bootstrap is asked again after an interrupted one. */
  get asked(): boolean {
    return this.#asked;
  }

  /** Forgets the user's days and working copies as well. */
  clear(): void {
    this.#asked = false;
    this.invalidate();
    this.days.clear();
    this.drafts.clear();
  }

  refresh(force = true): Promise<void> {
    if (this.#host.userId !== null) this.#asked = true;
    if (!this.#bootstrap.running) {
      const p = this.#host.snapshot;
      if (this.#host.userId === null || p.busy !== null || (!force && p.phase === 'ready')) return Promise.resolve();
    }
    return this.#bootstrap.run(() => this.#fetch());
  }

  async #fetch(): Promise<void> {
    const userId = this.#host.userId;
    const p = this.#host.snapshot;
    this.days.dropLoads();
    this.events.invalidate();
    const ticket = this.#bootstrapGen.next();
    this.#host.patch({ error: null, refreshing: true, phase: p.phase === 'ready' ? 'ready' : 'loading' });
    const current = () => this.#bootstrapGen.isCurrent(ticket) && this.#host.userId === userId;
    try {
      const answer = await this.#host.gateway.plorimetBootstrap();
      if (!current()) return;
      if (answer.today?.date) this.days.remember(answer.today);
      this.#host.patch({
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
      plannerFail(this.#host, error, { phase: 'ready', refreshing: false });
    }
  }
}

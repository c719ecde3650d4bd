import { AreaController } from '../shell/state/AreaController';
import { errorMessage } from '../shell/state/errorMessage';
import { Generation } from '../shell/state/Generation';
import { State } from '../shell/state/State';
import { StateKey } from '../shell/state/StateKey';
import { ADMIN_FALLBACK, TELEMETRY_UNAVAILABLE, type AdminDashboard, type AdminGateway, type CloudflareUsage, type ModerationAction } from './types';

export interface WostanSnapshot {
  readonly cloudflare: CloudflareUsage | null;
  readonly cloudflareError: string | null;
  readonly cloudflarePhase: 'idle' | 'loading' | 'ready' | 'error';
  readonly dashboard: AdminDashboard | null;
  readonly dashboardLoading: boolean;
  readonly error: string | null;
  readonly phase: 'idle' | 'loading' | 'ready';
}

export const INITIAL_WOSTAN: WostanSnapshot = Object.freeze({
  cloudflare: null,
  cloudflareError: null,
  cloudflarePhase: 'idle',
  dashboard: null,
  dashboardLoading: false,
  error: null,
  phase: 'idle',
});

/**
 * The operator dashboard's state: one dashboard request and one usage request at most, each with
 * its generation so that answers arriving after the section was left, or after a sign-out, are
 * dropped.
 */
export class WostanState extends State<WostanSnapshot> {
  readonly #dashboardGeneration = new Generation();
  readonly #usageGeneration = new Generation();
  #dashboardInFlight: Promise<void> | null = null;
  #usageInFlight: Promise<void> | null = null;

  constructor(private readonly gateway: AdminGateway) {
    super(INITIAL_WOSTAN);
  }

  override enter(): void {
    if (this.snapshot.phase === 'idle') void this.refresh(false);
  }

  override exit(): void {
    this.#abandon();
    this.update((s) => ({
      ...s,
      dashboardLoading: false,
      phase: s.phase === 'loading' ? 'idle' : s.phase,
      cloudflarePhase: s.cloudflarePhase === 'loading' ? 'idle' : s.cloudflarePhase,
    }));
  }

  /**
   * Forgets the operator's data: at sign-out and when another user signs in, so the next
   * operator's first entry loads afresh and never sees the earlier list.
   */
  reset(): void {
    this.#abandon();
    this.publish(INITIAL_WOSTAN);
  }

  #abandon(): void {
    this.#dashboardGeneration.invalidate();
    this.#usageGeneration.invalidate();
    this.#dashboardInFlight = null;
    this.#usageInFlight = null;
  }

  async refresh(force = true): Promise<void> {
    void this.refreshCloudflare(force);
    await this.refreshDashboard(force);
  }

  refreshDashboard(force = true): Promise<void> {
    if (this.#dashboardInFlight) return this.#dashboardInFlight;
    const ticket = this.#dashboardGeneration.next();
    this.update((s) => ({ ...s, dashboardLoading: true, error: null, phase: s.dashboard ? 'ready' : 'loading' }));
    const run: Promise<void> = Promise.resolve().then(async () => {
      try {
        const dashboard = await this.gateway.dashboard(force);
        if (!this.#dashboardGeneration.isCurrent(ticket)) return;
        this.update((s) => ({ ...s, dashboard, dashboardLoading: false, error: null, phase: 'ready' }));
      } catch (error) {
        if (!this.#dashboardGeneration.isCurrent(ticket)) return;
        this.update((s) => ({ ...s, dashboardLoading: false, phase: 'ready', error: errorMessage(error, ADMIN_FALLBACK) }));
      } finally {
        if (this.#dashboardInFlight === run) this.#dashboardInFlight = null;
      }
    });
    this.#dashboardInFlight = run;
    return run;
  }

  refreshCloudflare(force = true): Promise<void> {
    if (this.#usageInFlight) return this.#usageInFlight;
    const ticket = this.#usageGeneration.next();
    this.update((s) => ({ ...s, cloudflareError: null, cloudflarePhase: 'loading' }));
    const run: Promise<void> = Promise.resolve().then(async () => {
      try {
        const usage = await this.gateway.cloudflare(force);
        if (!this.#usageGeneration.isCurrent(ticket)) return;
        if (usage) this.update((s) => ({ ...s, cloudflare: usage, cloudflareError: null, cloudflarePhase: 'ready' }));
        else this.update((s) => ({ ...s, cloudflare: null, cloudflareError: TELEMETRY_UNAVAILABLE, cloudflarePhase: 'error' }));
      } catch (error) {
        if (!this.#usageGeneration.isCurrent(ticket)) return;
        this.update((s) => ({ ...s, cloudflareError: errorMessage(error, TELEMETRY_UNAVAILABLE), cloudflarePhase: 'error' }));
      } finally {
        if (this.#usageInFlight === run) this.#usageInFlight = null;
      }
    });
    this.#usageInFlight = run;
    return run;
  }

  /** A failure of the action itself propagates, without a reload. */
  async moderateUser(userId: string, action: ModerationAction | string): Promise<unknown> {
    const g = this.gateway;
    const answer = await (action === 'ban'
      ? g.banUser(userId)
      : action === 'unban'
        ? g.unbanUser(userId)
        : action === 'erase'
          ? g.eraseUser(userId)
          : g.resetUserSeed(userId));
    await this.refreshDashboard(true);
    return answer;
  }
}

export const WOSTAN_STATE_KEY = new StateKey<WostanSnapshot>('wostan');

/** The section's director and its one state, kept for the application's life. */
export class WostanController extends AreaController<WostanSnapshot, WostanState> {
  constructor(gateway: AdminGateway) {
    super(WOSTAN_STATE_KEY, new WostanState(gateway));
  }
}

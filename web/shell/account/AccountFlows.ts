// The Femrila flows the root carries between the authentication area and the account panel:
// the sessions list, the Vurma storage summary, sign-out, account changes and ending sessions.
// Every load keeps a generation counter and reuses a load in flight; sign-out drops everything.
import { Generation } from '../state/Generation';
import { SingleFlight } from '../state/SingleFlight';
import { errorMessage } from '../state/errorMessage';
import { SessionsList, type SessionsListSnapshot } from './SessionsList';
import type { AuthGateway, AuthSession, AuthSnapshot } from '../auth/types';
import { decodeOr, list, nullable, object, optional, size, text } from '../decode/decode';
import type { VurmaStorageSummary } from './types';

export interface AccountAuthState {
  readonly snapshot: AuthSnapshot;
  logout(): Promise<boolean>;
  changeUsername(newUsername: string, currentPassword: string): Promise<boolean>;
  changePassword(currentPassword: string, newPassword: string): Promise<boolean>;
}

export interface VurmaBootstrapGateway {
  bootstrap(): Promise<unknown>;
}

export interface AccountFlowsView {
  sessions: AuthSession[];
  sessionsLoading: boolean;
  sessionsError: string | null;
  terminatingSessionId: string | null;
  accountBusy: boolean;
  signingOut: boolean;
  vurmaSummary: VurmaStorageSummary | null;
  vurmaLoading: boolean;
  vurmaError: string | null;
}

const EMPTY_VIEW: AccountFlowsView = {
  sessions: [],
  sessionsLoading: false,
  sessionsError: null,
  terminatingSessionId: null,
  accountBusy: false,
  signingOut: false,
  vurmaSummary: null,
  vurmaLoading: false,
  vurmaError: null,
};

// Vurma's bootstrap as far as the summary reads it: a broken space costs its own entry; an answer
// of another shape is no summary.
const VURMA_SUMMARY_UNAVAILABLE = 'Vurma storage is unavailable.';
const bytes = optional(size());
const vurmaBootstrap = nullable(
  object({
    spaces: optional(
      list(object({ role: optional(text({ max: 64 })), storage: optional(object({ kind: optional(text({ max: 64 })), limitBytes: bytes, usedBytes: bytes })) }), {
        max: 10_000,
      }),
    ),
    publicOption: optional(object({ limitBytes: bytes })),
  }),
);

export function vurmaSummaryOf(answer: unknown): VurmaStorageSummary {
  const record = decodeOr(vurmaBootstrap, answer, VURMA_SUMMARY_UNAVAILABLE) ?? {};
  const owned = (record.spaces?.items ?? []).find((space) => space.role === 'owner' && space.storage?.kind === 'public');
  if (owned) {
    return { allocated: true, limitBytes: owned.storage?.limitBytes ?? 0, usedBytes: owned.storage?.usedBytes ?? 0 };
  }
  return { allocated: false, limitBytes: record.publicOption?.limitBytes ?? 0, usedBytes: 0 };
}

function sessionsView(list: SessionsListSnapshot): Partial<AccountFlowsView> {
  return {
    sessions: list.sessions,
    sessionsLoading: list.loading,
    sessionsError: list.error,
    terminatingSessionId: list.terminatingSessionId,
  };
}

export class AccountFlows {
  view: AccountFlowsView = { ...EMPTY_VIEW };
  readonly #sessions: SessionsList;
  #vurmaGeneration = new Generation();
  #vurmaFlight = new SingleFlight<void>();

  constructor(
    private readonly auth: AccountAuthState,
    private readonly authGateway: Pick<AuthGateway, 'listSessions' | 'terminateSession'>,
    private readonly vurmaGateway: VurmaBootstrapGateway,
    private readonly onChange: () => void = () => {},
    private readonly settleWrites: () => Promise<void> = async () => {},
    private readonly femrilaShown: () => boolean = () => false,
  ) {
    this.#sessions = new SessionsList(authGateway, (list) => this.#set(sessionsView(list)));
  }

  #set(change: Partial<AccountFlowsView>): void {
    this.view = { ...this.view, ...change };
    this.onChange();
  }

  loadSessions(): Promise<void> {
    return this.#sessions.load();
  }

  loadVurmaSummary(): Promise<void> {
    return this.#vurmaFlight.run(async () => {
      const ticket = this.#vurmaGeneration.next();
      this.#set({ vurmaLoading: true, vurmaError: null });
      try {
        const answer = await this.vurmaGateway.bootstrap();
        if (!this.#vurmaGeneration.isCurrent(ticket)) return;
        this.#set({ vurmaSummary: vurmaSummaryOf(answer), vurmaLoading: false });
      } catch (error) {
        if (!this.#vurmaGeneration.isCurrent(ticket)) return;
        this.#set({ vurmaSummary: null, vurmaLoading: false, vurmaError: errorMessage(error, VURMA_SUMMARY_UNAVAILABLE) });
      }
    });
  }

  async logout(): Promise<void> {
    if (this.view.signingOut) return;
    this.#set({ signingOut: true });
    try {
      await this.settleWrites().catch(() => {});
      await this.auth.logout();
    } finally {
      this.#set({ signingOut: false });
    }
  }

  async changeUsername(newUsername: string, password: string): Promise<boolean> {
    if (this.view.accountBusy) return false;
    this.#set({ accountBusy: true });
    try {
      return await this.auth.changeUsername(newUsername, password);
    } finally {
      this.#set({ accountBusy: false });
    }
  }

  async changePassword(current: string, next: string): Promise<boolean> {
    if (this.view.accountBusy) return false;
    this.#set({ accountBusy: true });
    try {
      const changed = await this.auth.changePassword(current, next);
      if (changed && this.femrilaShown()) void this.loadSessions();
      return changed;
    } finally {
      this.#set({ accountBusy: false });
    }
  }

  terminateSession(sessionId: string, current: boolean): Promise<void> {
    return this.#sessions.terminate(sessionId, current, {
      signOut: () => this.logout(),
      phase: () => this.auth.snapshot.phase,
      error: () => this.auth.snapshot.error ?? null,
    });
  }

  /** At sign-out: the previous user's sessions and summary are dropped and late replies ignored. */
  reset(): void {
    this.#sessions.reset();
    this.#vurmaGeneration.invalidate();
    this.#vurmaFlight.forget();
    const { signingOut } = this.view;
    this.view = { ...EMPTY_VIEW, signingOut };
    this.onChange();
  }
}

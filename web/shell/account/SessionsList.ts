// The signed-in devices list of the settings panel: one load in flight, late replies dropped after
// a newer load or a sign-out, one session ended at a time.
import { Generation } from '../state/Generation';
import { SingleFlight } from '../state/SingleFlight';
import { errorMessage } from '../state/errorMessage';
import type { AuthSession } from '../auth/types';

export interface SessionsListSnapshot {
  sessions: AuthSession[];
  loading: boolean;
  error: string | null;
  terminatingSessionId: string | null;
}

export interface SessionsGateway {
  listSessions(): Promise<AuthSession[]>;
  terminateSession(sessionId: string): Promise<void>;
}

/** How the list signs this device out when its own session is ended. */
export interface CurrentSessionEnd {
  signOut(): Promise<unknown>;
  phase(): string;
  error(): string | null;
}

export const SESSIONS_LOAD_FAILED = 'Sessions could not be loaded.';
export const SESSION_END_FAILED = 'The session could not be terminated.';
export const CURRENT_SESSION_END_FAILED = 'The current session could not be terminated.';

const EMPTY: SessionsListSnapshot = { sessions: [], loading: false, error: null, terminatingSessionId: null };

export class SessionsList {
  #snapshot: SessionsListSnapshot = EMPTY;
  readonly #generation = new Generation();
  readonly #flight = new SingleFlight<void>();
  readonly #gateway: SessionsGateway;
  readonly #onChange: (snapshot: SessionsListSnapshot) => void;

  constructor(gateway: SessionsGateway, onChange: (snapshot: SessionsListSnapshot) => void = () => {}) {
    this.#gateway = gateway;
    this.#onChange = onChange;
  }

  get snapshot(): SessionsListSnapshot {
    return this.#snapshot;
  }

  #set(change: Partial<SessionsListSnapshot>) {
    this.#snapshot = { ...this.#snapshot, ...change };
    this.#onChange(this.#snapshot);
  }

  load(): Promise<void> {
    return this.#flight.run(async () => {
      const ticket = this.#generation.next();
      this.#set({ loading: true, error: null });
      try {
        const sessions = await this.#gateway.listSessions();
        if (this.#generation.isCurrent(ticket)) this.#set({ sessions: Array.isArray(sessions) ? sessions : [] });
      } catch (error) {
        if (this.#generation.isCurrent(ticket)) this.#set({ sessions: [], error: errorMessage(error, SESSIONS_LOAD_FAILED) });
      } finally {
        if (this.#generation.isCurrent(ticket)) this.#set({ loading: false });
      }
    });
  }

  async terminate(sessionId: string, current: boolean, end: CurrentSessionEnd): Promise<void> {
    if (this.#snapshot.terminatingSessionId !== null) return;
    this.#set({ terminatingSessionId: sessionId, error: null });
    try {
      if (current) {
        await end.signOut();
        if (end.phase() !== 'anonymous') this.#set({ error: end.error() ?? CURRENT_SESSION_END_FAILED });
      } else {
        await this.#gateway.terminateSession(sessionId);
        this.#set({ sessions: this.#snapshot.sessions.filter((s) => s.id !== sessionId) });
      }
    } catch (error) {
      this.#set({ error: errorMessage(error, SESSION_END_FAILED) });
    } finally {
      this.#set({ terminatingSessionId: null });
    }
  }

  /** Sign-out: the list, its error and any load in flight are dropped. */
  reset(): void {
    this.#generation.invalidate();
    this.#flight.forget();
    this.#snapshot = EMPTY;
    this.#onChange(this.#snapshot);
  }
}

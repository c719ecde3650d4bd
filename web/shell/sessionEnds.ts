// How the page learns that the backend ended the session. Every command the backend refuses with
// "Authentication is required." means its session flag is off (a 401 answer cleared it, or it was
// never set), whatever the page still shows. Each call is numbered when it starts, so a refusal of
// a call made before the current sign-in cannot end the session that followed it.
import { AUTH_REQUIRED } from './auth/messages';

export type SessionEndListener = (call: number) => void;

export interface SessionEnds {
  /** The number of the newest call started so far. */
  mark(): number;
  /** Calls the listener with a refused call's number; answers the unsubscribe function. */
  subscribe(listener: SessionEndListener): () => void;
}

export class SessionEndSignal implements SessionEnds {
  #calls = 0;
  readonly #listeners = new Set<SessionEndListener>();

  mark(): number {
    return this.#calls;
  }

  subscribe(listener: SessionEndListener): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Runs one call, reporting its refusal for want of a session. */
  async watch<T>(call: () => Promise<T>): Promise<T> {
    const number = ++this.#calls;
    try {
      return await call();
    } catch (error) {
      if (error === AUTH_REQUIRED) for (const listener of [...this.#listeners]) listener(number);
      throw error;
    }
  }
}

/** The signal of the shell's own bridge. */
export const shellSessionEnds = new SessionEndSignal();

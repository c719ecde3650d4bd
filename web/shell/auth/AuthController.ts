import { StateDirector } from '../state/StateDirector';
import { StateKey } from '../state/StateKey';
import type { StateManager } from '../state/StateManager';
import { AuthState, type SessionMark } from './AuthState';
import { shellSessionEnds, type SessionEnds } from '../sessionEnds';
import { PresenceReporter, type WindowUse } from './presence';
import type { AuthGateway, AuthSnapshot, AuthUser } from './types';

export const AUTH_STATE_KEY = new StateKey<AuthSnapshot>('authentication');

/** Runs for the whole life of the root component: there is no stop, only shutdown. */
export class AuthController {
  readonly director = new StateDirector();
  readonly manager: StateManager<AuthSnapshot>;
  readonly state: AuthState;
  readonly #ends: SessionEnds;
  readonly #presence: PresenceReporter | null;
  #unsubscribe: (() => void)[] = [];

  /**
   * `ends` tells of commands the backend refused for want of a session; by default the shell's
   * bridge. With `windowUse`, presence is reported while a user is signed in and the window is in
   * use; with `sessionMark`, a start that finds the session gone says the service ended it.
   */
  constructor(
    gateway: AuthGateway,
    initialUser: AuthUser | null = null,
    ends: SessionEnds = shellSessionEnds,
    page: { windowUse?: WindowUse | null; sessionMark?: SessionMark | null } = {},
  ) {
    this.manager = this.director.register(AUTH_STATE_KEY);
    this.#ends = ends;
    this.state = new AuthState(gateway, initialUser, ends, page.sessionMark ?? null);
    this.#presence = page.windowUse ? new PresenceReporter(() => gateway.presence(), page.windowUse) : null;
  }

  start(): void {
    if (this.#unsubscribe.length === 0) {
      this.#unsubscribe.push(this.#ends.subscribe((call) => this.state.sessionEnded(call)));
      const presence = this.#presence;
      if (presence) this.#unsubscribe.push(this.manager.subscribe((s) => presence.setSignedIn(s?.phase === 'authenticated')));
    }
    this.manager.change(this.state);
  }

  shutdown(): void {
    for (const off of this.#unsubscribe.splice(0)) off();
    this.#presence?.stop();
    this.director.shutdown();
  }
}

import { StateDirector } from '../state/StateDirector';
import { StateKey } from '../state/StateKey';
import type { StateManager } from '../state/StateManager';
import { AuthState } from './AuthState';
import { shellSessionEnds, type SessionEnds } from '../sessionEnds';
import type { AuthGateway, AuthSnapshot, AuthUser } from './types';

export const AUTH_STATE_KEY = new StateKey<AuthSnapshot>('authentication');

/** Runs for the whole life of the root component: there is no stop, only shutdown. */
export class AuthController {
  readonly director = new StateDirector();
  readonly manager: StateManager<AuthSnapshot>;
  readonly state: AuthState;
  readonly #ends: SessionEnds;
  #unsubscribe: (() => void) | null = null;

  /** `ends` tells of commands the backend refused for want of a session; by default the shell's bridge. */
  constructor(gateway: AuthGateway, initialUser: AuthUser | null = null, ends: SessionEnds = shellSessionEnds) {
    this.manager = this.director.register(AUTH_STATE_KEY);
    this.#ends = ends;
    this.state = new AuthState(gateway, initialUser, ends);
  }

  start(): void {
    this.#unsubscribe ??= this.#ends.subscribe((call) => this.state.sessionEnded(call));
    this.manager.change(this.state);
  }

  shutdown(): void {
    this.#unsubscribe?.();
    this.#unsubscribe = null;
    this.director.shutdown();
  }
}

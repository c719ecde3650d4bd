import { StateDirector } from '../state/StateDirector';
import { StateKey } from '../state/StateKey';
import type { StateManager } from '../state/StateManager';
import { AuthState } from './AuthState';
import type { AuthGateway, AuthSnapshot, AuthUser } from './types';

export const AUTH_STATE_KEY = new StateKey<AuthSnapshot>('authentication');

/** Runs for the whole life of the root component: there is no stop, only shutdown. */
export class AuthController {
  readonly director = new StateDirector();
  readonly manager: StateManager<AuthSnapshot>;
  readonly state: AuthState;

  constructor(gateway: AuthGateway, initialUser: AuthUser | null = null) {
    this.manager = this.director.register(AUTH_STATE_KEY);
    this.state = new AuthState(gateway, initialUser);
  }

  start(): void {
    this.manager.change(this.state);
  }

  shutdown(): void {
    this.director.shutdown();
  }
}

import { shellInvoke, type InvokeFunction } from '../gateways/invoke';
import type { AuthGateway, AuthSession, AuthUser } from './types';

/** The `auth_*` commands of the shell; the backend applies every rule itself. */
export class AuthDesktopGateway implements AuthGateway {
  readonly #invoke: InvokeFunction;

  constructor(invoke: InvokeFunction = shellInvoke) {
    this.#invoke = invoke;
  }

  currentUser(): Promise<AuthUser | null> {
    return this.#invoke<AuthUser | null>('auth_me');
  }

  login(username: string, password: string): Promise<AuthUser> {
    return this.#invoke<AuthUser>('auth_login', { password, username });
  }

  loginWithSeed(seedPhrase: string): Promise<AuthUser> {
    return this.#invoke<AuthUser>('auth_seed_login', { seedPhrase });
  }

  register(username: string, password: string): Promise<AuthUser> {
    return this.#invoke<AuthUser>('auth_register', { password, username });
  }

  issueSeed(): Promise<string> {
    return this.#invoke<string>('auth_issue_seed');
  }

  changeUsername(currentUsername: string, newUsername: string, currentPassword: string): Promise<AuthUser> {
    return this.#invoke<AuthUser>('auth_change_username', { currentPassword, currentUsername, newUsername });
  }

  async changePassword(username: string, currentPassword: string, newPassword: string): Promise<void> {
    await this.#invoke('auth_change_password', { currentPassword, newPassword, username });
  }

  async logout(): Promise<void> {
    await this.#invoke('auth_logout');
  }

  async presence(): Promise<void> {
    await this.#invoke('auth_presence');
  }

  async listSessions(): Promise<AuthSession[]> {
    const answer = await this.#invoke<{ sessions: AuthSession[] }>('auth_sessions');
    return answer.sessions;
  }

  async terminateSession(sessionId: string): Promise<void> {
    await this.#invoke('auth_terminate_session', { sessionId });
  }
}

import { shellInvoke, type InvokeFunction } from '../gateways/invoke';
import { decodeCurrentUser, decodeSeedPhrase, decodeSessions, decodeUser } from './decoders';
import type { AuthGateway, AuthSession, AuthUser } from './types';

/** The `auth_*` commands of the shell; the backend applies every rule itself. */
export class AuthDesktopGateway implements AuthGateway {
  readonly #invoke: InvokeFunction;

  constructor(invoke: InvokeFunction = shellInvoke) {
    this.#invoke = invoke;
  }

  async currentUser(): Promise<AuthUser | null> {
    return decodeCurrentUser(await this.#invoke<unknown>('auth_me'));
  }

  async login(username: string, password: string): Promise<AuthUser> {
    return decodeUser(await this.#invoke<unknown>('auth_login', { password, username }));
  }

  async loginWithSeed(seedPhrase: string): Promise<AuthUser> {
    return decodeUser(await this.#invoke<unknown>('auth_seed_login', { seedPhrase }));
  }

  async register(username: string, password: string): Promise<AuthUser> {
    return decodeUser(await this.#invoke<unknown>('auth_register', { password, username }));
  }

  async issueSeed(): Promise<string> {
    return decodeSeedPhrase(await this.#invoke<unknown>('auth_issue_seed'));
  }

  async changeUsername(currentUsername: string, newUsername: string, currentPassword: string): Promise<AuthUser> {
    return decodeUser(await this.#invoke<unknown>('auth_change_username', { currentPassword, currentUsername, newUsername }));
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
    return decodeSessions(await this.#invoke<unknown>('auth_sessions'));
  }

  async terminateSession(sessionId: string): Promise<void> {
    await this.#invoke('auth_terminate_session', { sessionId });
  }
}

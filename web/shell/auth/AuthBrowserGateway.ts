import { fetchJson, fetchWithTimeout, jsonRequest, pathSegment, readJsonResponse } from '../gateways/fetch';
import { checkPassword, checkUsername, normalizeSeedPhrase, SEED_INCOMPLETE } from './checks';
import { AUTH_FALLBACK } from './messages';
import { passwordProof } from './passwordProof';
import { decodeCurrentUser, decodeSeedAnswer, decodeSessions, decodeUser } from './decoders';
import type { AuthGateway, AuthSession, AuthUser } from './types';

type UserAnswer = { user?: unknown } | null;

// A sign-in or rename answered without a user record is no answer of the service.
function userOf(answer: UserAnswer): AuthUser {
  return decodeUser(answer?.user);
}

/**
 * The account service's same-origin paths with the browser's cookie session. The page derives the
 * password proofs, so every check runs here before any derivation or request.
 */
export class AuthBrowserGateway implements AuthGateway {
  async currentUser(): Promise<AuthUser | null> {
    const response = await fetchWithTimeout('/api/auth/me', { method: 'GET' });
    if (response.status === 401) return null;
    const answer = await readJsonResponse<UserAnswer>(response, AUTH_FALLBACK);
    return decodeCurrentUser(answer?.user ?? null);
  }

  async login(username: string, password: string): Promise<AuthUser> {
    checkPassword(password, false);
    return this.#signIn('/api/auth/login', username, password);
  }

  async register(username: string, password: string): Promise<AuthUser> {
    checkPassword(password, true);
    return this.#signIn('/api/auth/register', username, password);
  }

  async #signIn(path: string, username: string, password: string): Promise<AuthUser> {
    const proof = await passwordProof(username, password);
    const answer = await fetchJson<UserAnswer>(path, jsonRequest('POST', { passwordProof: proof, username }), AUTH_FALLBACK);
    return userOf(answer);
  }

  async loginWithSeed(seedPhrase: string): Promise<AuthUser> {
    const normal = normalizeSeedPhrase(seedPhrase);
    if (normal === null) throw new Error(SEED_INCOMPLETE);
    const answer = await fetchJson<UserAnswer>('/api/auth/seed-login', jsonRequest('POST', { seedPhrase: normal }), AUTH_FALLBACK);
    return userOf(answer);
  }

  async issueSeed(): Promise<string> {
    const answer = await fetchJson<unknown>(
      '/api/auth/account/seed',
      { method: 'POST', headers: { 'content-type': 'application/json' } },
      AUTH_FALLBACK,
    );
    return decodeSeedAnswer(answer);
  }

  async changeUsername(currentUsername: string, newUsername: string, currentPassword: string): Promise<AuthUser> {
    checkUsername(newUsername);
    checkPassword(currentPassword, false);
    const [newPasswordProof, proof] = await Promise.all([
      passwordProof(newUsername, currentPassword),
      passwordProof(currentUsername, currentPassword),
    ]);
    const answer = await fetchJson<UserAnswer>(
      '/api/auth/account/username',
      jsonRequest('PATCH', { newPasswordProof, passwordProof: proof, username: newUsername }),
      AUTH_FALLBACK,
    );
    return userOf(answer);
  }

  async changePassword(username: string, currentPassword: string, newPassword: string): Promise<void> {
    checkPassword(currentPassword, false);
    checkPassword(newPassword, true);
    const [currentPasswordProof, newPasswordProof] = await Promise.all([
      passwordProof(username, currentPassword),
      passwordProof(username, newPassword),
    ]);
    await fetchJson(
      '/api/auth/account/password',
      jsonRequest('PATCH', { currentPasswordProof, newPasswordProof }),
      AUTH_FALLBACK,
    );
  }

  async logout(): Promise<void> {
    await fetchJson('/api/auth/logout', { method: 'POST' }, AUTH_FALLBACK);
  }

  async presence(): Promise<void> {
    await fetchJson('/api/auth/presence', { method: 'POST' }, AUTH_FALLBACK);
  }

  async listSessions(): Promise<AuthSession[]> {
    return decodeSessions(await fetchJson<unknown>('/api/auth/sessions', { method: 'GET', cache: 'no-store' }, AUTH_FALLBACK));
  }

  async terminateSession(sessionId: string): Promise<void> {
    await fetchJson(`/api/auth/sessions/${pathSegment(sessionId)}`, { method: 'DELETE' }, AUTH_FALLBACK);
  }
}

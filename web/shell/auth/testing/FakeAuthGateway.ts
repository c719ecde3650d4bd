import type { AuthGateway, AuthSession, AuthUser } from '../types';

export function makeUser(overrides: Partial<AuthUser> = {}): AuthUser {
  return { createdAt: 1_700_000_000, id: 'AAAAAAAAAAAAAAAAAAAAAA', role: 'user', seedIssued: false, username: 'alice', ...overrides };
}

interface Pending {
  method: keyof AuthGateway;
  args: unknown[];
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** A gateway whose every call waits until the test settles it. */
export class FakeAuthGateway implements AuthGateway {
  readonly calls: Pending[] = [];

  #call<T>(method: keyof AuthGateway, args: unknown[]): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      this.calls.push({ method, args, resolve: resolve as (value: unknown) => void, reject });
    });
  }

  /** The oldest unsettled call of that method, removed from the list. */
  take(method: keyof AuthGateway): Pending {
    const index = this.calls.findIndex((c) => c.method === method);
    if (index < 0) throw new Error(`no pending ${method} call`);
    return this.calls.splice(index, 1)[0];
  }

  currentUser = () => this.#call<AuthUser | null>('currentUser', []);
  login = (u: string, p: string) => this.#call<AuthUser>('login', [u, p]);
  register = (u: string, p: string) => this.#call<AuthUser>('register', [u, p]);
  loginWithSeed = (s: string) => this.#call<AuthUser>('loginWithSeed', [s]);
  issueSeed = () => this.#call<string>('issueSeed', []);
  changeUsername = (c: string, n: string, p: string) => this.#call<AuthUser>('changeUsername', [c, n, p]);
  changePassword = (u: string, c: string, n: string) => this.#call<void>('changePassword', [u, c, n]);
  logout = () => this.#call<void>('logout', []);
  presence = () => this.#call<void>('presence', []);
  listSessions = () => this.#call<AuthSession[]>('listSessions', []);
  terminateSession = (id: string) => this.#call<void>('terminateSession', [id]);
}

export const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

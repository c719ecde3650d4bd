import { errorMessage } from '../state/errorMessage';
import { State } from '../state/State';
import type { SessionEnds } from '../sessionEnds';
import { AUTH_FALLBACK, AUTH_REQUIRED, INVALID_ANSWER, SESSION_ENDED } from './messages';
import type { AuthGateway, AuthSnapshot, AuthUser, SignInMethod } from './types';

/** Whether an answer really names a user: a success without one must not sign anybody in. */
export function isAuthUser(value: unknown): value is AuthUser {
  if (typeof value !== 'object' || value === null) return false;
  const user = value as Record<string, unknown>;
  return typeof user.id === 'string' && user.id.length > 0 && typeof user.username === 'string';
}

/**
 * Whether this device had a session open that the user did not end: a start that finds none then
 * says the service ended it, instead of greeting the user as if nothing happened. It holds no
 * name and no key.
 */
export interface SessionMark {
  read(): boolean;
  write(open: boolean): void;
  /** Whether anyone has signed in on this device before. */
  known(): boolean;
}

const SESSION_MARK_KEY = 'trelvo.session-open';
const KNOWN_DEVICE_KEY = 'trelvo.signed-in-here';

/** The mark in the page's local storage; without storage, none. */
export function storedSessionMark(storage: Storage | null = typeof localStorage === 'undefined' ? null : localStorage): SessionMark | null {
  if (!storage) return null;
  return {
    read: () => {
      try {
        return storage.getItem(SESSION_MARK_KEY) === '1';
      } catch {
        return false;
      }
    },
    known: () => {
      try {
        return storage.getItem(KNOWN_DEVICE_KEY) === '1';
      } catch {
        return false;
      }
    },
    write: (open) => {
      try {
        if (open) {
          storage.setItem(SESSION_MARK_KEY, '1');
          storage.setItem(KNOWN_DEVICE_KEY, '1');
        } else storage.removeItem(SESSION_MARK_KEY);
      } catch {
        // A full or refused storage only costs the sentence at the next start.
      }
    },
  };
}

function requireUser(value: unknown): AuthUser {
  if (!isAuthUser(value)) throw new Error(INVALID_ANSWER);
  return value;
}

/**
 * Who is signed in. Every operation that publishes takes a ticket; an answer counts only while its
 * ticket is the newest, so a late reply never undoes a newer sign-out, revocation or shut-down.
 */
export class AuthState extends State<AuthSnapshot> {
  readonly #gateway: AuthGateway;
  readonly #ends: SessionEnds | null;
  readonly #mark: SessionMark | null;
  #generation = 0;
  /** The newest command call started before the current session began. */
  #sessionStart = 0;

  constructor(gateway: AuthGateway, initialUser: AuthUser | null = null, ends: SessionEnds | null = null, mark: SessionMark | null = null) {
    super(
      initialUser
        ? { phase: 'authenticated', user: initialUser, error: null }
        : { phase: 'checking', user: null, error: null },
    );
    this.#gateway = gateway;
    this.#ends = ends;
    this.#mark = mark;
    this.#sessionStart = ends?.mark() ?? 0;
    if (initialUser) mark?.write(true);
  }

  override publish(next: AuthSnapshot): void {
    if (next.phase === 'authenticated' && this.snapshot.phase !== 'authenticated') {
      this.#sessionStart = this.#ends?.mark() ?? 0;
      this.#mark?.write(true);
    }
    super.publish(next);
  }

  /**
   * The backend refused command call number `call` for want of a session. A call started within
   * the current session means the backend ended it: the page signs out. Older calls say nothing
   * about a session that began after them.
   */
  sessionEnded(call: number): void {
    if (call > this.#sessionStart) this.handleSessionRevoked();
  }

  #ticket(): number {
    this.#generation += 1;
    return this.#generation;
  }

  #current(ticket: number): boolean {
    return ticket === this.#generation;
  }

  #fail(error: unknown): string {
    return errorMessage(error, AUTH_FALLBACK);
  }

  override enter(): void {
    if (this.snapshot.phase !== 'authenticated') void this.restore();
  }

  override exit(): void {
    this.#generation += 1;
  }

  clearError(): void {
    if (this.snapshot.error !== null) this.publish({ ...this.snapshot, error: null });
  }

  async restore(): Promise<void> {
    const ticket = this.#ticket();
    this.publish({ phase: 'checking', user: null, error: null });
    try {
      const answer = await this.#gateway.currentUser();
      if (!this.#current(ticket)) return;
      if (answer !== null && answer !== undefined) {
        this.publish({ phase: 'authenticated', user: requireUser(answer), error: null });
      } else {
        // A session this device held and the user never ended: the service ended it.
        const ended = this.#mark?.read() ?? false;
        this.#mark?.write(false);
        this.publish({ phase: 'anonymous', user: null, error: ended ? SESSION_ENDED : null });
      }
    } catch (error) {
      if (!this.#current(ticket)) return;
      this.publish({ phase: 'anonymous', user: null, error: this.#fail(error) });
    }
  }

  authenticate(method: SignInMethod, username: string, password: string): Promise<boolean> {
    const call = method === 'register' ? () => this.#gateway.register(username, password) : () => this.#gateway.login(username, password);
    return this.#signIn(call);
  }

  authenticateWithSeed(seedPhrase: string): Promise<boolean> {
    return this.#signIn(() => this.#gateway.loginWithSeed(seedPhrase));
  }

  async #signIn(call: () => Promise<AuthUser>): Promise<boolean> {
    if (this.snapshot.phase === 'submitting') return false;
    const ticket = this.#ticket();
    this.publish({ phase: 'submitting', user: null, error: null });
    try {
      const user = requireUser(await call());
      if (!this.#current(ticket)) return false;
      this.publish({ phase: 'authenticated', user, error: null });
      return true;
    } catch (error) {
      if (!this.#current(ticket)) return false;
      this.publish({ phase: 'anonymous', user: null, error: this.#fail(error) });
      return false;
    }
  }

  async issueSeed(): Promise<string> {
    if (this.snapshot.phase !== 'authenticated') throw new Error(AUTH_REQUIRED);
    try {
      const phrase = await this.#gateway.issueSeed();
      const user = this.snapshot.user;
      this.publish({ ...this.snapshot, user: user ? { ...user, seedIssued: true } : null, error: null });
      return phrase;
    } catch (error) {
      const message = this.#fail(error);
      this.publish({ ...this.snapshot, error: message });
      throw new Error(message);
    }
  }

  async logout(): Promise<boolean> {
    if (this.snapshot.phase !== 'authenticated') return false;
    const ticket = this.#ticket();
    this.publish({ ...this.snapshot, error: null });
    try {
      await this.#gateway.logout();
      this.#mark?.write(false);
      if (!this.#current(ticket)) return false;
      this.publish({ phase: 'anonymous', user: null, error: null });
      return true;
    } catch (error) {
      if (!this.#current(ticket)) return false;
      this.publish({ ...this.snapshot, error: this.#fail(error) });
      return false;
    }
  }

  async changeUsername(newUsername: string, password: string): Promise<boolean> {
    const current = this.snapshot.user;
    if (this.snapshot.phase !== 'authenticated' || !current) return false;
    const ticket = this.#ticket();
    this.publish({ ...this.snapshot, error: null });
    try {
      const user = requireUser(await this.#gateway.changeUsername(current.username, newUsername, password));
      if (!this.#current(ticket)) return false;
      this.publish({ phase: 'authenticated', user, error: null });
      return true;
    } catch (error) {
      if (!this.#current(ticket)) return false;
      this.publish({ ...this.snapshot, error: this.#fail(error) });
      return false;
    }
  }

  async changePassword(currentPassword: string, newPassword: string): Promise<boolean> {
    const current = this.snapshot.user;
    if (this.snapshot.phase !== 'authenticated' || !current) return false;
    const ticket = this.#ticket();
    this.publish({ ...this.snapshot, error: null });
    try {
      await this.#gateway.changePassword(current.username, currentPassword, newPassword);
      if (!this.#current(ticket)) return false;
      this.publish({ ...this.snapshot, error: null });
      return true;
    } catch (error) {
      if (!this.#current(ticket)) return false;
      this.publish({ ...this.snapshot, error: this.#fail(error) });
      return false;
    }
  }

  /**
   * The service ended this session (a ban, a password change or a sign-out elsewhere): the user
   * lands on the sign-in screen told why, not on a form that looks like a fresh start.
   */
  handleSessionRevoked(reason: string = SESSION_ENDED): void {
    if (this.snapshot.phase !== 'authenticated') return;
    this.#gateway.logout().catch(() => {});
    this.expireSession(reason);
  }

  expireSession(reason: string | null = null): void {
    this.#generation += 1;
    // With a reason the mark stays, so a reload before the next sign-in still says why.
    if (reason === null) this.#mark?.write(false);
    this.publish({ phase: 'anonymous', user: null, error: reason });
  }
}

// Records of the account service as the web user interface reads them.

export type Role = 'superadmin' | 'admin' | 'user';

export interface AuthUser {
  createdAt: number;
  id: string;
  role: Role | string;
  seedIssued: boolean;
  username: string;
}

/** One signed-in device of the account, as the sessions list gives it. */
export interface AuthSession {
  id: string;
  current: boolean;
  deviceName?: string | null;
  clientKind: string;
  createdAt: number;
  lastActiveAt: number;
}

export type AuthPhase = 'checking' | 'anonymous' | 'submitting' | 'authenticated';

export interface AuthSnapshot {
  phase: AuthPhase;
  user: AuthUser | null;
  error: string | null;
}

/** The authentication gateway; both forms answer the same shapes. */
export interface AuthGateway {
  currentUser(): Promise<AuthUser | null>;
  login(username: string, password: string): Promise<AuthUser>;
  register(username: string, password: string): Promise<AuthUser>;
  loginWithSeed(seedPhrase: string): Promise<AuthUser>;
  issueSeed(): Promise<string>;
  changeUsername(currentUsername: string, newUsername: string, currentPassword: string): Promise<AuthUser>;
  changePassword(username: string, currentPassword: string, newPassword: string): Promise<void>;
  logout(): Promise<void>;
  presence(): Promise<void>;
  listSessions(): Promise<AuthSession[]>;
  terminateSession(sessionId: string): Promise<void>;
}

export type SignInMethod = 'login' | 'register';

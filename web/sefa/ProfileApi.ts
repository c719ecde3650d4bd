// The account service's side of the profile: the own pointer, reservations, commits and the
// directory of other users' pointers. The desktop form goes through the profile commands, the
// browser form through the same paths of the service.
import { fetchJson, isDesktopShell, jsonRequest, pathSegment, shellInvoke, type InvokeFunction } from '../shell/gateways';
import { directoryNames, type ProfileDirectory, type ProfilePointer } from '../shell/profile/profileDocument';

export const PROFILE_FALLBACK = 'Profile storage is unavailable.';
/** The commands' own figure; a browser request that never answers must not hold a save for ever. */
export const PROFILE_REQUEST_TIMEOUT_MS = 30_000;

/** Keys in the order the service reads them. */
export interface ProfileCommitInput {
  avatarFileId: string | null;
  avatarMimeType: string | null;
  avatarSize: number;
  bannerFileId: string | null;
  bannerMimeType: string | null;
  bannerSize: number;
  profileFileId: string;
  profileSize: number;
}

export interface ProfileCommit {
  pointer: ProfilePointer;
  previous: ProfilePointer | null;
}

export interface ProfileApi extends ProfileDirectory {
  get(): Promise<ProfilePointer | null>;
  reserve(nodeId: string, bytes: number): Promise<{ reservationId: string; [member: string]: unknown }>;
  commit(reservationId: string, input: ProfileCommitInput): Promise<ProfileCommit>;
  cancel(reservationId: string): Promise<void>;
}

const pointerOf = (value: unknown): ProfilePointer | null => (typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as ProfilePointer) : null);
const profilesOf = (answer: unknown): ProfilePointer[] => {
  const profiles = (answer as { profiles?: unknown } | null)?.profiles;
  return Array.isArray(profiles) ? (profiles as ProfilePointer[]) : [];
};
const commitOf = (answer: unknown): ProfileCommit => {
  const record = (answer ?? {}) as { profile?: unknown; previous?: unknown };
  const pointer = pointerOf(record.profile);
  if (!pointer) throw new Error(PROFILE_FALLBACK);
  return { pointer, previous: pointerOf(record.previous) };
};
const reservationOf = (answer: unknown) => {
  const id = (answer as { reservationId?: unknown } | null)?.reservationId;
  if (typeof id !== 'string' || id === '') throw new Error(PROFILE_FALLBACK);
  return answer as { reservationId: string };
};

export class ProfileDesktopApi implements ProfileApi {
  constructor(private readonly invoke: InvokeFunction = shellInvoke) {}

  async get() {
    return pointerOf((await this.invoke<{ profile?: unknown }>('profile_get'))?.profile);
  }
  async reserve(nodeId: string, bytes: number) {
    return reservationOf(await this.invoke('profile_reserve', { bytes, nodeId }));
  }
  async commit(reservationId: string, input: ProfileCommitInput) {
    return commitOf(await this.invoke('profile_commit', { reservationId, input: { ...input } }));
  }
  async cancel(reservationId: string) {
    await this.invoke('profile_cancel', { reservationId });
  }
  async lookup(usernames: readonly string[]) {
    const names = directoryNames(usernames);
    if (names.length === 0) return [];
    return profilesOf(await this.invoke('profile_directory', { usernames: names }));
  }
}

export class ProfileBrowserApi implements ProfileApi {
  constructor(private readonly timeoutMs: number = PROFILE_REQUEST_TIMEOUT_MS) {}

  #send<T>(path: string, init: RequestInit = {}): Promise<T> {
    return fetchJson<T>(path, init, PROFILE_FALLBACK, this.timeoutMs);
  }

  async get() {
    return pointerOf((await this.#send<{ profile?: unknown } | null>('/api/profile'))?.profile);
  }
  async reserve(nodeId: string, bytes: number) {
    return reservationOf(await this.#send('/api/profile/reservations', jsonRequest('POST', { bytes, nodeId })));
  }
  async commit(reservationId: string, input: ProfileCommitInput) {
    return commitOf(await this.#send(`/api/profile/reservations/${pathSegment(reservationId)}`, jsonRequest('PATCH', input)));
  }
  async cancel(reservationId: string) {
    await this.#send(`/api/profile/reservations/${pathSegment(reservationId)}`, { method: 'DELETE' });
  }
  async lookup(usernames: readonly string[]) {
    const names = directoryNames(usernames);
    if (names.length === 0) return [];
    const query = new URLSearchParams();
    for (const name of names) query.append('username', name);
    return profilesOf(await this.#send(`/api/profile/directory?${query.toString()}`));
  }
}

export function createProfileApi(desktop: boolean = isDesktopShell()): ProfileApi {
  return desktop ? new ProfileDesktopApi() : new ProfileBrowserApi();
}

/** The same factory under the name the boot and the root use. */
export const createProfileGateway = createProfileApi;

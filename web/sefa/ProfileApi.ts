// The account service's side of the profile: the own pointer, reservations, commits and the
// directory of other users' pointers. The desktop form goes through the profile commands, the
// browser form through the same paths of the service.
import { fetchWithTimeout, isDesktopShell, jsonRequest, readJsonResponse, timeoutMessage, pathSegment, shellInvoke, type InvokeFunction } from '../shell/gateways';
import { decodeOr, list, nullable, object, orElse, refine, text } from '../shell/decode/decode';
import { directoryNames, profilePointer, type ProfileDirectory, type ProfilePointer } from '../shell/profile/profileDocument';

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

// Every answer is checked here; code behind the API meets only pointers that passed.
const getAnswer = object({ profile: nullable(profilePointer) });
const directoryAnswer = orElse(object({ profiles: list(refine(profilePointer, (p) => (p.username ? null : 'no user name')), { max: 100, key: (p) => p.username! }) }), { profiles: { items: [], dropped: 0 } });
const commitAnswer = object({ profile: profilePointer, previous: nullable(profilePointer) });
const reservationAnswer = object({ reservationId: text({ min: 1, max: 64 }) });

const pointerOf = (answer: unknown): ProfilePointer | null => decodeOr(getAnswer, answer ?? {}, PROFILE_FALLBACK).profile;
const profilesOf = (answer: unknown): ProfilePointer[] => directoryAnswer(answer, 'profiles').profiles.items;
const commitOf = (answer: unknown): ProfileCommit => {
  const { profile, previous } = decodeOr(commitAnswer, answer, PROFILE_FALLBACK);
  return { pointer: profile, previous };
};
const reservationOf = (answer: unknown) => decodeOr(reservationAnswer, answer, PROFILE_FALLBACK);

export class ProfileDesktopApi implements ProfileApi {
  constructor(private readonly invoke: InvokeFunction = shellInvoke) {}

  async get() {
    return pointerOf(await this.invoke('profile_get'));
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

  /** The deadline covers the whole exchange: an answer whose body stalls ends in time too. */
  async #send<T>(path: string, init: RequestInit = {}): Promise<T> {
    const deadline = new AbortController();
    let response: Response | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const expired = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        deadline.abort();
        response?.body?.cancel().catch(() => {});
        reject(new Error(timeoutMessage(this.timeoutMs)));
      }, this.timeoutMs);
    });
    expired.catch(() => {});
    try {
      response = await Promise.race([fetchWithTimeout(path, { ...init, signal: deadline.signal }, this.timeoutMs), expired]);
      return await Promise.race([readJsonResponse<T>(response, PROFILE_FALLBACK), expired]);
    } catch (error) {
      if (deadline.signal.aborted) throw new Error(timeoutMessage(this.timeoutMs));
      throw error;
    } finally {
      clearTimeout(timer);
    }
  }

  async get() {
    return pointerOf(await this.#send('/api/profile'));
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

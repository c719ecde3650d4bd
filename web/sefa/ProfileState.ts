// The Sefa section's state: the own profile as last loaded or saved, reloaded when the copy is
// older than two minutes, one save at a time, and every local image URL released once unshown.
import { AreaController, State, StateKey, errorMessage } from '../shell/state';
import type { ProfilePointer } from '../shell/profile/profileDocument';
import { PROFILE_FALLBACK } from './ProfileApi';
import type { OwnProfile, ProfileGateway, ProfileInput } from './ProfileService';

export const PROFILE_FRESH_MS = 120_000;

export type ProfilePhase = 'idle' | 'loading' | 'ready' | 'error' | 'saving';

export interface ProfileSnapshot {
  phase: ProfilePhase;
  profile: OwnProfile | null;
  error: string | null;
  /**
   * The published profile could not be read and none was read before: a save then publishes a
   * new profile and cannot keep its images.
   */
  unread: boolean;
}

export const PROFILE_KEY = new StateKey<ProfileSnapshot>('profile');

const IDLE: ProfileSnapshot = Object.freeze({ phase: 'idle', profile: null, error: null, unread: false });

export interface ProfileStateOptions {
  now?: () => number;
  revoke?: (url: string) => void;
}

export class ProfileState extends State<ProfileSnapshot> {
  readonly #service: ProfileGateway;
  readonly #now: () => number;
  readonly #revoke: (url: string) => void;
  #pointer: ProfilePointer | null = null;
  /** A load or save succeeded since the last reset, so `#pointer` is the published one. */
  #known = false;
  #lastLoadedAt = 0;
  #generation = 0;
  #refresh: Promise<void> | null = null;

  constructor(service: ProfileGateway, options: ProfileStateOptions = {}) {
    super(IDLE);
    this.#service = service;
    this.#now = options.now ?? Date.now;
    this.#revoke = options.revoke ?? ((url) => URL.revokeObjectURL(url));
  }

  /** The pointer a save sends as `previous`. */
  get pointer(): ProfilePointer | null {
    return this.#pointer;
  }

  /** Only local object URLs are released; any other address is left alone. */
  #release(url: string | null | undefined): void {
    if (typeof url === 'string' && url.startsWith('blob:')) this.#revoke(url);
  }

  #releaseProfile(profile: OwnProfile | null | undefined): void {
    this.#release(profile?.avatarUrl);
    this.#release(profile?.bannerUrl);
  }

  override enter(): void {
    if (this.snapshot.phase === 'ready' && this.#lastLoadedAt > 0 && this.#now() - this.#lastLoadedAt < PROFILE_FRESH_MS) return;
    void this.refresh();
  }

  override exit(): void {
    this.#generation += 1;
    this.#refresh = null;
  }

  reset(): void {
    this.#generation += 1;
    this.#lastLoadedAt = 0;
    this.#refresh = null;
    this.#releaseProfile(this.snapshot.profile);
    this.#pointer = null;
    this.#known = false;
    this.publish(IDLE);
  }

  setError(text: string): void {
    this.publish({ ...this.snapshot, phase: 'ready', error: text });
  }

  refresh(): Promise<void> {
    if (this.#refresh) return this.#refresh;
    const running = this.#load().finally(() => {
      if (this.#refresh === running) this.#refresh = null;
    });
    this.#refresh = running;
    return running;
  }

  async #load(): Promise<void> {
    const generation = ++this.#generation;
    this.publish({ ...this.snapshot, phase: 'loading', error: null });
    try {
      const answer = await this.#service.load();
      if (generation !== this.#generation) {
        this.#releaseProfile(answer?.profile);
        return;
      }
      const shown = this.snapshot.profile;
      const next = answer?.profile ?? null;
      if (shown?.avatarUrl !== next?.avatarUrl) this.#release(shown?.avatarUrl);
      if (shown?.bannerUrl !== next?.bannerUrl) this.#release(shown?.bannerUrl);
      this.#pointer = answer?.pointer ?? null;
      this.#known = true;
      this.#lastLoadedAt = this.#now();
      this.publish({ phase: 'ready', profile: next, error: null, unread: false });
    } catch (error) {
      if (generation !== this.#generation) return;
      this.publish({ ...this.snapshot, phase: 'error', error: errorMessage(error, PROFILE_FALLBACK), unread: !this.#known });
    }
  }

  async save(input: ProfileInput, nodeId: string): Promise<boolean> {
    if (this.snapshot.phase === 'saving') return false;
    const generation = ++this.#generation;
    const shownAvatar = this.snapshot.profile?.avatarUrl ?? null;
    const shownBanner = this.snapshot.profile?.bannerUrl ?? null;
    this.publish({ ...this.snapshot, phase: 'saving', error: null });
    try {
      const answer = await this.#service.save({ ...input, nodeId, previous: this.#known ? this.#pointer : null });
      if (generation !== this.#generation) {
        this.#releaseProfile(answer.profile);
        return false;
      }
      const avatarUrl = answer.profile.avatarUrl ?? (input.avatar === undefined ? shownAvatar : null);
      const bannerUrl = answer.profile.bannerUrl ?? (input.banner === undefined ? shownBanner : null);
      if (shownAvatar !== avatarUrl) this.#release(shownAvatar);
      if (shownBanner !== bannerUrl) this.#release(shownBanner);
      this.#pointer = answer.commit.pointer;
      this.#known = true;
      this.#lastLoadedAt = this.#now();
      this.publish({ phase: 'ready', profile: { ...answer.profile, avatarUrl, bannerUrl }, error: null, unread: false });
      return true;
    } catch (error) {
      if (generation === this.#generation) this.publish({ ...this.snapshot, phase: 'ready', error: errorMessage(error, PROFILE_FALLBACK) });
      return false;
    }
  }
}

/** The Sefa area: its own director with the key `profile`. */
export class ProfileController extends AreaController<ProfileSnapshot, ProfileState> {
  constructor(service: ProfileGateway, options?: ProfileStateOptions) {
    super(PROFILE_KEY, new ProfileState(service, options));
  }
}

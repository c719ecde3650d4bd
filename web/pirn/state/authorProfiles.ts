// Authors' public profiles for the feed: batched look-ups, a short-lived cache and image URLs that
// stay the same while their node answers on the same origin, so the web view's image cache holds.
import { directoryName } from '../../shell/profile/profileDocument';
import { Generation } from '../../shell/state';
import type { PirnAuthorProfile } from '../types';
import { afterFirstFrame } from '../../shell/afterFirstFrame';

/** How long a look-up waits at most for the frame of the chips that asked (a window drawing none). */
const LOOKUP_FRAME_FALLBACK_MS = 250;

export const PROFILE_BATCH = 50;
export const PROFILE_TTL_MS = 120_000;
export const IMAGE_TTL_MS = 1_800_000;
export const IMAGE_CACHE_SIZE = 256;

export interface ProfileLoader {
  readonly lifecycle: number;
  loadsProfiles(): boolean;
  loadAuthorProfiles(names: string[]): Promise<PirnAuthorProfile[]>;
}

function originOf(url: string): string | null {
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

export class AuthorProfiles {
  #cache = new Map<string, { profile: PirnAuthorProfile | null; expiresAt: number }>();
  #pending = new Map<string, { promise: Promise<PirnAuthorProfile | null>; resolve: (profile: PirnAuthorProfile | null) => void }>();
  #queue: string[] = [];
  #running = false;
  #scheduled = false;
  #images = new Map<string, { url: string; expiresAt: number; lastUse: number }>();
  #uses = 0;
  /** Raised on every cancel, so a look-up of an earlier lifecycle does nothing. */
  readonly #epoch = new Generation();

  constructor(
    private readonly loader: ProfileLoader,
    private readonly now: () => number = Date.now,
  ) {}

  load(username: string): Promise<PirnAuthorProfile | null> {
    const name = typeof username === 'string' ? directoryName(username) : null;
    if (name === null || !this.loader.loadsProfiles()) return Promise.resolve(null);
    const cached = this.#cache.get(name);
    if (cached) {
      if (cached.expiresAt > this.now()) return Promise.resolve(cached.profile);
      this.#cache.delete(name);
    }
    const pending = this.#pending.get(name);
    if (pending) return pending.promise;
    let resolve!: (profile: PirnAuthorProfile | null) => void;
    const promise = new Promise<PirnAuthorProfile | null>((r) => (resolve = r));
    this.#pending.set(name, { promise, resolve });
    this.#queue.push(name);
    this.#schedule();
    return promise;
  }

  #schedule(): void {
    if (this.#scheduled || this.#running || this.#queue.length === 0) return;
    this.#scheduled = true;
    const epoch = this.#epoch.value;
    const run = () => {
      if (!this.#epoch.isCurrent(epoch)) return;
      this.#scheduled = false;
      void this.#lookup();
    };
    // The chips that ask are painted first: an answer that came before their frame would have the
    // cards drawn and laid out again before they are shown once.
    if (typeof requestAnimationFrame === 'function') afterFirstFrame(run, LOOKUP_FRAME_FALLBACK_MS);
    else queueMicrotask(run);
  }

  async #lookup(): Promise<void> {
    if (this.#running) return;
    this.#running = true;
    const epoch = this.#epoch.value;
    const life = this.loader.lifecycle;
    const batch = this.#queue.splice(0, PROFILE_BATCH);
    let found: PirnAuthorProfile[] = [];
    try {
      found = await this.loader.loadAuthorProfiles(batch);
    } catch {
      found = [];
    }
    if (!this.#epoch.isCurrent(epoch) || life !== this.loader.lifecycle) return;
    this.#running = false;
    const byName = new Map<string, PirnAuthorProfile>();
    for (const profile of found) {
      const name = typeof profile?.username === 'string' ? profile.username.trim().toLowerCase() : '';
      if (name !== '') byName.set(name, this.#withCachedImages(profile));
    }
    const expiresAt = this.now() + PROFILE_TTL_MS;
    for (const name of batch) {
      const profile = byName.get(name) ?? null;
      this.#cache.set(name, { profile, expiresAt });
      const pending = this.#pending.get(name);
      this.#pending.delete(name);
      pending?.resolve(profile);
    }
    this.#schedule();
  }

  #image(url: string | null, hash: string | null): string | null {
    if (url === null || hash === null) return url;
    const now = this.now();
    const entry = this.#images.get(hash);
    if (entry && entry.expiresAt > now && originOf(entry.url) === originOf(url)) {
      entry.lastUse = ++this.#uses;
      return entry.url;
    }
    this.#images.set(hash, { url, expiresAt: now + IMAGE_TTL_MS, lastUse: ++this.#uses });
    while (this.#images.size > IMAGE_CACHE_SIZE) {
      let oldest: string | null = null;
      let lowest = Infinity;
      for (const [key, value] of this.#images) {
        if (value.lastUse < lowest) {
          lowest = value.lastUse;
          oldest = key;
        }
      }
      if (oldest === null) break;
      this.#images.delete(oldest);
    }
    return url;
  }

  #withCachedImages(profile: PirnAuthorProfile): PirnAuthorProfile {
    return {
      ...profile,
      avatarUrl: this.#image(profile.avatarUrl, profile.avatarHash),
      bannerUrl: this.#image(profile.bannerUrl, profile.bannerHash),
    };
  }

  /** One name's cached profile; without a name, everything pending resolves empty and all goes. */
  clear(username?: string): void {
    if (username !== undefined) {
      this.#cache.delete(username.trim().toLowerCase());
      return;
    }
    this.#resolvePending();
    this.#queue = [];
    this.#cache.clear();
  }

  #resolvePending(): void {
    const pending = [...this.#pending.values()];
    this.#pending.clear();
    for (const { resolve } of pending) resolve(null);
  }

  /** Leaving: queued and pending look-ups end with no profile. */
  cancel(): void {
    this.#epoch.invalidate();
    this.#running = false;
    this.#scheduled = false;
    this.#queue = [];
    this.#resolvePending();
  }

  reset(): void {
    this.cancel();
    this.#cache.clear();
    this.#images.clear();
  }
}

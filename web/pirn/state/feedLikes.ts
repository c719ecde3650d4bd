// Likes of the shown posts: an optimistic toggle that sends one request per post at a time and
// ends on the user's last wish, and batched reading of like states.
import { Generation, errorMessage } from '../../shell/state';
import type { PirnLikeState, PirnLikeTarget } from '../types';
import { FEED_FALLBACK, postKey, type FeedPost } from './feedPost';

export const LIKE_BATCH = 100;
export const LIKE_FRESH_MS = 30_000;
export const LIKE_DEFER_MS = 180;

/** What the likes need of the feed store. */
export interface LikeHost {
  readonly lifecycle: number;
  readsLikes(): boolean;
  listLikeStates(targets: PirnLikeTarget[]): Promise<PirnLikeState[]>;
  setLike(target: PirnLikeTarget, liked: boolean): Promise<PirnLikeState | null | undefined>;
  /** The shown post under the key, or null. */
  shown(key: string): FeedPost | null;
  /** Replaces shown posts through `change` (null keeps a post) and publishes once. */
  patch(change: (post: FeedPost) => FeedPost | null, storageError?: string | null): boolean;
  writeCache(): void;
}

const safeCount = (value: unknown) => (Number.isSafeInteger(value) && (value as number) >= 0 ? (value as number) : 0);
const target = (post: Pick<FeedPost, 'id' | 'nodeId' | 'space'>): PirnLikeTarget => ({ id: post.id, nodeId: post.nodeId, space: post.space });

export class FeedLikes {
  #wishes = new Map<string, boolean>();
  #versions = new Map<string, number>();
  #confirmedAt = new Map<string, number>();
  #sends = new Map<string, Promise<boolean>>();
  #queue = new Map<string, PirnLikeTarget>();
  #reading = new Set<string>();
  #running: Promise<void> | null = null;
  #microtask = false;
  #timer: ReturnType<typeof setTimeout> | null = null;
  /** Raised on every cancel, so a scheduled read of an earlier lifecycle does nothing. */
  readonly #epoch = new Generation();

  constructor(
    private readonly host: LikeHost,
    private readonly now: () => number = Date.now,
  ) {}

  isPending(key: string): boolean {
    return this.#sends.has(key);
  }

  toggle(post: FeedPost): Promise<boolean> {
    const key = postKey(post);
    const liked = post.liked === true;
    const count = safeCount(post.likeCount);
    const wish = !liked;
    this.#versions.set(key, (this.#versions.get(key) ?? 0) + 1);
    this.#wishes.set(key, wish);
    this.host.patch((p) =>
      postKey(p) === key ? { ...p, liked: wish, likeCount: wish ? count + 1 : Math.max(0, count - 1), likePending: true } : null,
    );
    const running = this.#sends.get(key);
    if (running) return running;
    const sending = this.#send(key, target(post), { liked, likeCount: count }, this.host.lifecycle);
    this.#sends.set(key, sending);
    void sending.finally(() => {
      if (this.#sends.get(key) === sending) this.#sends.delete(key);
    });
    return sending;
  }

  async #send(key: string, to: PirnLikeTarget, confirmed: { liked: boolean; likeCount: number }, life: number): Promise<boolean> {
    for (;;) {
      const wish = this.#wishes.get(key);
      if (wish === undefined) return true;
      let answer: PirnLikeState | null | undefined;
      try {
        answer = await this.host.setLike(to, wish);
      } catch (error) {
        if (life !== this.host.lifecycle) return false;
        // A lost answer may follow a stored like: the service's own state settles it, so the
        // screen never shows the like undone while the service keeps it.
        const stored = await this.#readBack(key, to);
        if (life !== this.host.lifecycle) return false;
        if (stored?.liked !== wish) {
          this.#wishes.delete(key);
          const settled = stored ? { liked: stored.liked === true, likeCount: safeCount(stored.likeCount) } : confirmed;
          const message = errorMessage(error, FEED_FALLBACK);
          if (this.host.patch((p) => (postKey(p) === key && p.likePending ? { ...p, ...settled, likePending: false } : null), message)) {
            this.host.writeCache();
          }
          return false;
        }
        answer = stored;
      }
      if (life !== this.host.lifecycle) return true;
      confirmed = {
        liked: typeof answer?.liked === 'boolean' ? answer.liked : wish,
        likeCount: answer ? safeCount(answer.likeCount) : safeCount(this.host.shown(key)?.likeCount),
      };
      if (this.#wishes.get(key) !== confirmed.liked) continue;
      this.#wishes.delete(key);
      this.#confirmedAt.set(key, this.now());
      const settled = confirmed;
      if (this.host.patch((p) => (postKey(p) === key && p.likePending ? { ...p, ...settled, likePending: false } : null), null)) {
        this.host.writeCache();
      }
      return true;
    }
  }

  /** The service's like state of one post, or null when it cannot be read. */
  async #readBack(key: string, to: PirnLikeTarget): Promise<PirnLikeState | null> {
    if (!this.host.readsLikes()) return null;
    try {
      return (await this.host.listLikeStates([to])).find((s) => postKey(s) === key) ?? null;
    } catch {
      return null;
    }
  }

  /** Queues the posts' like states for reading, unless fresh or being read. */
  hydrate(posts: readonly FeedPost[], options: { force?: boolean; deferred?: boolean } = {}): void {
    if (!this.host.readsLikes()) return;
    const now = this.now();
    for (const post of posts) {
      const key = postKey(post);
      const confirmed = this.#confirmedAt.get(key);
      if (!options.force && confirmed !== undefined && now - confirmed < LIKE_FRESH_MS) continue;
      if (this.#reading.has(key)) continue;
      this.#queue.set(key, target(post));
    }
    this.#schedule(options.deferred === true);
  }

  #schedule(deferred: boolean): void {
    if (this.#queue.size === 0 || this.#running) return;
    const epoch = this.#epoch.value;
    if (!deferred) {
      if (this.#microtask) return;
      if (this.#timer !== null) clearTimeout(this.#timer);
      this.#timer = null;
      this.#microtask = true;
      queueMicrotask(() => {
        if (!this.#epoch.isCurrent(epoch)) return;
        this.#microtask = false;
        this.#read();
      });
    } else if (!this.#microtask && this.#timer === null) {
      this.#timer = setTimeout(() => {
        this.#timer = null;
        if (this.#epoch.isCurrent(epoch)) this.#read();
      }, LIKE_DEFER_MS);
    }
  }

  #read(): void {
    if (this.#running || this.#queue.size === 0) return;
    const life = this.host.lifecycle;
    const epoch = this.#epoch.value;
    const batch = [...this.#queue.entries()].slice(0, LIKE_BATCH);
    const versions = new Map<string, number>();
    for (const [key] of batch) {
      this.#queue.delete(key);
      this.#reading.add(key);
      versions.set(key, this.#versions.get(key) ?? 0);
    }
    const running = (async () => {
      try {
        const answer = await this.host.listLikeStates(batch.map(([, t]) => t));
        if (life !== this.host.lifecycle || !this.#epoch.isCurrent(epoch)) return;
        const now = this.now();
        for (const [key] of batch) this.#confirmedAt.set(key, now);
        const states = new Map(answer.map((s) => [postKey(s), s] as const));
        const changed = this.host.patch((p) => {
          const key = postKey(p);
          const state = states.get(key);
          if (!state || p.likePending || !versions.has(key) || versions.get(key) !== (this.#versions.get(key) ?? 0)) return null;
          const liked = state.liked === true;
          const likeCount = safeCount(state.likeCount);
          if (p.liked === liked && p.likeCount === likeCount && p.likePending === false) return null;
          return { ...p, liked, likeCount, likePending: false };
        });
        if (changed) this.host.writeCache();
      } catch {
        // A like read that fails changes nothing; a later refresh asks again.
      } finally {
        if (this.#epoch.isCurrent(epoch)) {
          for (const [key] of batch) this.#reading.delete(key);
          this.#running = null;
          this.#schedule(true);
        }
      }
    })();
    this.#running = running;
  }

  /** Leaving: queued reads, wishes and sends go; their late answers find another lifecycle. */
  cancel(): void {
    this.#epoch.invalidate();
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#microtask = false;
    this.#queue.clear();
    this.#reading.clear();
    this.#running = null;
    this.#wishes.clear();
    this.#versions.clear();
    this.#sends.clear();
  }

  reset(): void {
    this.cancel();
    this.#confirmedAt.clear();
  }

  /** A dropped post's like memory goes with it. */
  forget(keyPrefix: string): void {
    for (const map of [this.#confirmedAt, this.#versions, this.#wishes] as Map<string, unknown>[]) {
      for (const key of map.keys()) if (key === keyPrefix || key.startsWith(`${keyPrefix}`)) map.delete(key);
    }
  }
}

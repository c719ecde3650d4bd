// Pirn as the root mounts it: the feed store runs in an area of its own, for a signed-in user and
// only while the section is shown; the page stays mounted and is told whether it is shown.
import type { ComponentProps } from 'svelte';
import { SnapshotCopy, type SectionArea, type SectionParts } from '../shell/sections/sectionArea';
import { AreaController, State, StateKey } from '../shell/state';
import type PirnPage from './screens/PirnPage.svelte';
import type { PirnFeedSnapshot, PirnFeedState } from './state/PirnFeedState';

export const PIRN_KEY = new StateKey<PirnFeedSnapshot>('pirn');

/** What the area drives of the feed store besides its life: whose cache it keeps, and emptying it. */
export interface PirnAreaFeed<S> extends State<S> {
  configureCacheOwner(userId: string | null): void;
  clearCache(): void;
}

/**
 * The feed's area: one manager under its key. It runs only for a signed-in user, so a start
 * before the sign-in's configure does nothing; sign-out empties the feed's cache.
 */
export class PirnArea<S extends object, F extends PirnAreaFeed<S> = PirnAreaFeed<S>> implements SectionArea {
  readonly controller: AreaController<S, F>;
  readonly copy: SnapshotCopy<S>;
  readonly copies: readonly SnapshotCopy<S>[];
  #userId: string | null = null;

  constructor(key: StateKey<S>, readonly feed: F) {
    this.controller = new AreaController(key, feed);
    this.copy = new SnapshotCopy(key.name, this.controller.manager, feed.snapshot);
    this.copies = [this.copy];
  }

  get manager() {
    return this.controller.manager;
  }

  start(): void {
    if (this.#userId !== null) this.controller.start();
  }

  stop(): void {
    this.controller.stop();
  }

  configure(userId: string | null): void {
    this.#userId = userId;
    this.feed.configureCacheOwner(userId);
  }

  forget(): void {
    this.feed.clearCache();
  }

  /** A root destroyed while a user is signed in leaves the feed as a sign-out would. */
  shutdown(): void {
    if (this.#userId !== null) {
      this.stop();
      this.feed.clearCache();
    }
    this.controller.shutdown();
  }
}

export function pirnParts(feed: PirnFeedState): SectionParts<ComponentProps<typeof PirnPage>> & { readonly area: PirnArea<PirnFeedSnapshot, PirnFeedState> } {
  const area = new PirnArea(PIRN_KEY, feed);
  return {
    area,
    screenProps: (view) => ({ active: view.shown, snapshot: area.copy.value, feedState: feed }),
  };
}

// A stand-in for the Pirn feed store, for the root's tests: the store's shape, holding no feed.
import { State } from '../shell/state/State';

/** The snapshot of a feed that holds nothing. */
export interface PlaceholderFeedSnapshot {
  readonly available: false;
}

const EMPTY: PlaceholderFeedSnapshot = Object.freeze({ available: false as const });

/** The Pirn feed store's shape, holding no feed: the Pirn area runs it while Pirn is shown. */
export class PlaceholderFeedState extends State<PlaceholderFeedSnapshot> {
  cacheOwner: string | null = null;
  constructor() {
    super(EMPTY);
  }
  reset(): void {
    this.publish(EMPTY);
  }
  configureCacheOwner(userId: string | null): void {
    this.cacheOwner = userId;
  }
  clearCache(): void {}
  clearNodeContent(_nodeId: string, _space?: 'private' | 'public'): void {}
  refreshNodes(_force: boolean): Promise<void> {
    return Promise.resolve();
  }
}

// Stand-ins for areas whose own controllers are not part of the build yet. Each keeps the
// framework's shape (own director, one manager, one state) and holds no data, so nothing
// pretends to work: the screens show the section's placeholder. A section that lands replaces
// its stand-in in its row of the section table.
import { AreaController } from '../shell/state/AreaController';
import { State } from '../shell/state/State';
import { StateKey } from '../shell/state/StateKey';

export interface PlaceholderSnapshot {
  readonly available: false;
}

const EMPTY: PlaceholderSnapshot = Object.freeze({ available: false });

class PlaceholderState extends State<PlaceholderSnapshot> {
  constructor() {
    super(EMPTY);
  }
  reset(): void {
    this.publish(EMPTY);
  }
  configure(_userId: string | null): void {}
}

export class PlaceholderArea extends AreaController<PlaceholderSnapshot, PlaceholderState> {
  constructor(name: string) {
    super(new StateKey<PlaceholderSnapshot>(name), new PlaceholderState());
  }
}

/** The Pirn feed store's shape, holding no feed: the workspace session runs it while Pirn is shown. */
export class PlaceholderFeedState extends State<unknown> {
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

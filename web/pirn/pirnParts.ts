// Pirn as the root mounts it: the feed store runs in the workspace session, which starts and
// stops it with the section; the page stays mounted and is told whether it is shown.
import type { SectionArea, SectionParts, SnapshotSource } from '../shell/sections/sectionArea';
import type { PirnFeedSnapshot, PirnFeedState } from './state/PirnFeedState';

/** What the root's session offers the feed: its manager and the start and stop of the feed. */
export interface PirnSessionHooks {
  readonly pirnManager: SnapshotSource;
  startPirn(): void;
  stopPirn(): void;
}

export interface PirnRootFeed {
  readonly snapshot: unknown;
  configureCacheOwner(userId: string | null): void;
  clearCache(): void;
}

export function pirnArea(session: PirnSessionHooks, feed: PirnRootFeed): SectionArea {
  return {
    copies: [{ key: 'pirn', source: session.pirnManager, initial: feed.snapshot }],
    start: () => session.startPirn(),
    stop: () => session.stopPirn(),
    configure: (userId) => feed.configureCacheOwner(userId),
    forget: () => feed.clearCache(),
    // The session's shutdown ends the feed's manager.
    shutdown: () => {},
  };
}

export function pirnParts(session: PirnSessionHooks, feed: PirnFeedState): SectionParts {
  return {
    area: pirnArea(session, feed),
    screenProps: (view) => ({
      active: view.shown,
      snapshot: (view.copies.pirn as PirnFeedSnapshot | undefined) ?? feed.snapshot,
      feedState: feed,
    }),
  };
}

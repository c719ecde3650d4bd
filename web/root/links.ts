// The links between sections, in one place. A section is handed the link it calls and never
// reaches into another section's store; the link names what happened, the root decides who hears.
import type { DovnState } from '../dovn/state/DovnState';
import type { PirnFeedState } from '../pirn/state/PirnFeedState';

type Space = 'private' | 'public';

/** From the node page: a node's stored content went away; the feed drops that node's posts. */
export interface NodeStorageLink {
  cleared(nodeId: string, space?: Space): void;
  /** Content moved between nodes: both lose their posts, and the feed asks again which nodes hold posts. */
  moved(sourceNodeId: string, targetNodeId: string): void;
}

/** From the profile page: the user's saved profile makes the feed's cached copy stale. */
export interface ProfileLink {
  saved(username: string): void;
}

/** From a message send or a feed post: data was stored on (or removed from) a node; its usage is read again. */
export interface NodeUsageLink {
  changed(nodeId: string): void;
}

export interface RootLinks {
  readonly nodeStorage: NodeStorageLink;
  readonly profiles: ProfileLink;
  readonly nodeUsage: NodeUsageLink;
}

/** What the links reach: the feed store, and the node state whose usage they refresh. */
export interface LinkedAreas {
  readonly feed: Pick<PirnFeedState, 'clearNodeContent' | 'refreshNodes' | 'clearAuthorProfileCache'>;
  readonly nodes: Pick<DovnState, 'refreshNodeUsage'>;
}

export function createRootLinks(areas: () => LinkedAreas): RootLinks {
  return {
    nodeStorage: {
      cleared: (nodeId, space) => areas().feed.clearNodeContent(nodeId, space),
      moved(sourceNodeId, targetNodeId) {
        const { feed } = areas();
        feed.clearNodeContent(sourceNodeId);
        feed.clearNodeContent(targetNodeId);
        void feed.refreshNodes(true);
      },
    },
    profiles: { saved: (username) => areas().feed.clearAuthorProfileCache(username) },
    nodeUsage: { changed: (nodeId) => void areas().nodes.refreshNodeUsage(nodeId) },
  };
}

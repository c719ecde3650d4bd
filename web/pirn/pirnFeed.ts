// The feed store as the root builds it: over the host post store given to the root, or one made
// here over the Dovn gateway with the likes gateway and the profile directory.
import type { ProfileDirectory } from '../shell/profile/profileDocument';
import { createPirnLikeGateway } from './gateways/PirnLikeGateway';
import { PirnHostClient } from './host/PirnHostClient';
import { PirnFeedState, type FeedHost, type FeedNodeRegistry } from './state/PirnFeedState';
import type { FeedDovnGateway } from './types';

export interface PirnFeedParts {
  /** The root's `pirnGateway` property, when a test or the boot gives one. */
  pirnGateway?: unknown;
  dovnGateway: FeedDovnGateway;
  registry: FeedNodeRegistry;
  profiles?: ProfileDirectory | null;
  desktop: boolean;
  onStorageChanged: (nodeId: string, space: 'private' | 'public') => void;
}

export function createPirnFeed(parts: PirnFeedParts): PirnFeedState {
  const host =
    (parts.pirnGateway as FeedHost | undefined) ??
    new PirnHostClient(parts.dovnGateway, { likes: createPirnLikeGateway(parts.desktop), profiles: parts.profiles ?? null });
  return new PirnFeedState({ host, dovn: parts.dovnGateway, registry: parts.registry, onStorageChanged: parts.onStorageChanged });
}

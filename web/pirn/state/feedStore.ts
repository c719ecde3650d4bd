// What the feed store's parts share: the host post store they call, the snapshot they publish
// into, and the author a feed of one author's posts is for.
import type { NodeSpace } from '../../shell/dataPlane/nodePool';
import type {
  FeedNodeSummary,
  FeedPublicStorage,
  PirnAttachment,
  PirnAttachmentKind,
  PirnAuthorProfile,
  PirnFeedPage,
  PirnLikeState,
  PirnLikeTarget,
  PirnLocalAttachment,
  PirnNodeState,
  PirnQuote,
  PirnStoredPost,
  PirnUploadProgress,
} from '../types';
import type { FeedPost } from './feedPost';

/** What the store uses of the host post store. */
export interface FeedHost {
  readonly readsLikes: boolean;
  readonly loadsProfiles: boolean;
  listFeedPage(nodeIds: readonly string[], cursor: string | null, limit: number): Promise<PirnFeedPage>;
  listAuthorFeedPage(username: string, nodeIds: readonly string[], cursor: string | null, limit: number): Promise<PirnFeedPage>;
  listFeedStates(nodeIds: readonly string[]): Promise<PirnNodeState[]>;
  listLikeStates(posts: readonly PirnLikeTarget[]): Promise<PirnLikeState[]>;
  setLike(post: PirnLikeTarget, liked: boolean): Promise<PirnLikeState>;
  loadAuthorProfiles(usernames: readonly string[]): Promise<PirnAuthorProfile[]>;
  loadMedia(nodeId: string, space: NodeSpace, attachment: Pick<PirnAttachment, 'id'>): Promise<{ streamUrl: string }>;
  publishPost(
    target: string,
    body: string,
    attachments: readonly PirnLocalAttachment[],
    progress?: (progress: PirnUploadProgress) => void,
    quote?: PirnQuote,
  ): Promise<PirnStoredPost>;
  deletePost(nodeId: string, postId: string, space: NodeSpace): Promise<void>;
  resetSession(): void;
}

export interface DraftAttachment {
  blob: Blob;
  id: string;
  kind: PirnAttachmentKind;
  mimeType: string;
  name: string;
  size: number;
  url: string;
  width?: number;
  height?: number;
}

export interface PirnFeedSnapshot {
  posts: FeedPost[];
  hasMore: boolean;
  isLoading: boolean;
  isRefreshing: boolean;
  isLoadingMore: boolean;
  storageError: string | null;
  nodes: FeedNodeSummary[];
  publicStorage: FeedPublicStorage | null;
  selectedNodeId: string;
  draft: string;
  draftAttachments: DraftAttachment[];
  attachmentError: string | null;
  isPublishing: boolean;
  uploadProgress: PirnUploadProgress | null;
}

/** The snapshot the parts read and publish into: the feed store itself. */
export interface FeedStore {
  readonly snapshot: PirnFeedSnapshot;
  publish(next: PirnFeedSnapshot): void;
}

export interface AuthorFeed {
  username: string;
  nodeIds: string[];
  nodes: FeedNodeSummary[];
  report: (snapshot: PirnFeedSnapshot) => void;
}

export interface ObjectUrls {
  create(blob: Blob): string;
  revoke(url: string): void;
}

export function emptySnapshot(selectedNodeId: string): PirnFeedSnapshot {
  return {
    posts: [],
    hasMore: false,
    isLoading: false,
    isRefreshing: false,
    isLoadingMore: false,
    storageError: null,
    nodes: [],
    publicStorage: null,
    selectedNodeId,
    draft: '',
    draftAttachments: [],
    attachmentError: null,
    isPublishing: false,
    uploadProgress: null,
  };
}

export const validDimension = (n: number) => Number.isSafeInteger(n) && n >= 1 && n <= 100_000;

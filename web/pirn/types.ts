// The feed's records as nodes keep them, and what the feed needs of the Dovn gateway. The node
// and pool records are typed here by the members the feed reads; the Dovn gateway hands in its own.
import type { AccessProvider } from '../shell/dataPlane/accessCache';
import type { NodeSpace } from '../shell/dataPlane/nodePool';
import type { ProfileDirectory } from '../shell/profile/profileDocument';

export type PirnSpace = NodeSpace;
export type PirnAttachmentKind = 'audio' | 'gif' | 'image' | 'video';

export interface PirnAttachment {
  id: string;
  kind: PirnAttachmentKind;
  mimeType: string;
  name: string;
  size: number;
  width?: number;
  height?: number;
}

export interface PirnQuote {
  attachments: PirnAttachment[];
  author: string;
  body: string;
  createdAt: number;
  id: string;
  nodeId: string;
  space: PirnSpace;
}

/**
 * A post as a node gives it, tagged with the node and space it was read from. `author` is the
 * node's claim: shown as text and used to filter and look up profiles, never to grant anything.
 */
export interface PirnPost {
  id: string;
  createdAt: number;
  body: string;
  author: string;
  attachments: PirnAttachment[];
  quote?: PirnQuote;
  likeCount?: number;
  nodeId: string;
  space: PirnSpace;
}

export interface PirnSpaceState {
  postCount: number;
  stateHash: string | null;
}

export interface PirnNodeState {
  nodeId: string;
  spaces: { private: PirnSpaceState; public: PirnSpaceState };
}

export interface PirnFeedPage {
  posts: PirnPost[];
  hasMore: boolean;
  cursor: string | null;
}

export interface PirnUploadProgress {
  attachmentIndex: number;
  attachmentName: string;
  attachmentTotal: number;
  totalBytes: number;
  uploadedBytes: number;
}

/** An attachment about to be stored: its local data beside the record. */
export interface PirnLocalAttachment {
  blob: Blob;
  kind: PirnAttachmentKind;
  mimeType: string;
  name: string;
  size: number;
  width?: number;
  height?: number;
  [member: string]: unknown;
}

/** A stored attachment with the local data it was made from. */
export interface PirnStoredAttachment extends PirnAttachment {
  blob?: Blob;
}

export interface PirnStoredPost extends PirnPost {
  attachments: PirnStoredAttachment[];
}

export interface PirnLikeTarget {
  id: string;
  nodeId: string;
  space: PirnSpace;
}

export interface PirnLikeState extends PirnLikeTarget {
  liked: boolean;
  likeCount: number;
}

export interface PirnLikeGateway {
  listLikeStates(posts: readonly PirnLikeTarget[]): Promise<PirnLikeState[]>;
  setLike(post: PirnLikeTarget, liked: boolean): Promise<PirnLikeState>;
}

export type AccentColorName = 'mint' | 'ocean' | 'sunset' | 'violet';

export interface PirnAuthorProfile {
  username: string;
  nickname: string;
  description: string;
  headline: string;
  location: string;
  pronouns: string;
  status: string;
  website: string;
  accentColor: AccentColorName | null;
  avatarUrl: string | null;
  bannerUrl: string | null;
  avatarHash: string | null;
  bannerHash: string | null;
}

export interface FeedNodeSummary {
  id: string;
  online?: boolean;
  lastSeenAt?: number;
  [member: string]: unknown;
}

export interface FeedPublicStorage {
  limitBytes: number;
  usedBytes: number;
  reservedBytes: number;
  nodeCandidates: Array<{ nodeId: string; availableBytes: number; [member: string]: unknown }>;
  [member: string]: unknown;
}

export interface FeedReservation {
  reservationId: string;
  expiresAt?: number;
  [member: string]: unknown;
}

/** What the feed uses of the Dovn gateway. */
export interface FeedDovnGateway extends AccessProvider {
  resetSession(): void;
  listNodes(): Promise<FeedNodeSummary[]>;
  listFeedNodeIds(): Promise<string[]>;
  pirnBootstrap?(): Promise<{ nodes: FeedNodeSummary[]; nodeIds: string[]; publicStorage: FeedPublicStorage }>;
  publicStorage(): Promise<FeedPublicStorage>;
  reservePublicStorage(nodeId: string, bytes: number): Promise<FeedReservation>;
  renewPublicStorage(reservationId: string): Promise<FeedReservation>;
  commitPublicStorage(reservationId: string, postId: string): Promise<void>;
  cancelPublicStorage(reservationId: string): Promise<void>;
  releasePublicPost(nodeId: string, postId: string): Promise<void>;
}

export type { ProfileDirectory };

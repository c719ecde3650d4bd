// The records of direct messages as the web side keeps and exchanges them. Times are
// milliseconds since the Unix epoch; identifiers are UUID text except user ids.

export type MorvMessageStatus = 'failed' | 'sending' | 'queued' | 'delivered' | 'read';
export type MorvSpace = 'private' | 'public';
export type MorvHistoryOwner = 'peer' | 'self';

export interface MorvAttachment {
  id: string;
  name: string;
  mimeType: string;
  size: number;
  /** Empty until the attachment was downloaded. */
  blob: Blob;
}

export interface MorvLocalMessage {
  id: string;
  /** The peer's user id. */
  conversationId: string;
  senderId: string;
  recipientId: string;
  createdAt: number;
  body: string;
  status: MorvMessageStatus;
  attachments: MorvAttachment[];
  /** Set when the sender's envelope could not be read for good: shown as unavailable, no text. */
  unavailable?: true;
}

export interface MorvAttachmentItem extends MorvAttachment {
  createdAt: number;
  messageId: string;
}

/** One attachment as the chat folder names it: what the shell needs to name and check its file, no bytes. */
export interface MorvArchiveEntry {
  dateLabel: string;
  key: string;
  name: string;
  size: number;
  ready: boolean;
}

/** A whole pass of a conversation's chat folder: the file revision it read the files at, and what it sent. */
export interface MorvMirrorRecord {
  revision: string;
  entries: MorvArchiveEntry[];
}

/** The conversation's file revision now, beside the last whole pass recorded for it. */
export interface MorvMirrorState {
  revision: string;
  mirrored: MorvMirrorRecord | null;
}

export interface MorvUser {
  id: string;
  username: string;
  online: boolean;
  [member: string]: unknown;
}

export interface MorvConversation {
  user: MorvUser;
  lastMessage: { id: string; mine: boolean; preview: string; sentAt: number; [member: string]: unknown };
  [member: string]: unknown;
}

export interface MorvStorageWindow {
  selectedNodeId: string;
  stackLimitBytes: number;
  stackUsedBytes: number;
  [member: string]: unknown;
}

export interface MorvBootstrap {
  conversations: MorvConversation[];
  nextCursor: string | null;
  storage: MorvStorageWindow;
  [member: string]: unknown;
}

export interface MorvDelivery {
  id: string;
  nodeId: string;
  storage: MorvSpace;
  sender: { id: string; username: string; [member: string]: unknown };
  recipient: { id: string; username: string; [member: string]: unknown };
  createdAt: number;
  status: MorvMessageStatus;
  [member: string]: unknown;
}

export interface MorvDeletion {
  messageId: string;
  senderId: string;
}

export interface MorvConversationDeletion {
  peerId: string;
  peerUsername: string;
}

export interface MorvInboxPage {
  deliveries: MorvDelivery[];
  deletions: MorvDeletion[];
  conversationDeletions: MorvConversationDeletion[];
  nextCursor: string | null;
}

export interface MorvHistoryPage {
  messages: MorvDelivery[];
  nextCursor: string | null;
}

/** Of `evicted` only `id`, `nodeId` and `storage` are read. */
export type MorvEvicted = Pick<MorvDelivery, 'id' | 'nodeId' | 'storage'>;

export interface MorvStorageChange {
  evicted: MorvEvicted[];
  storage: MorvStorageWindow;
}

export interface MorvLiveTicket {
  url: string;
  [member: string]: unknown;
}

export interface MorvDeliveryInput {
  id: string;
  nodeId: string;
  preview: string;
  recipientUsername: string;
  sizeBytes: number;
  storage: MorvSpace;
}

export interface MorvUploadProgress {
  file: string;
  totalBytes: number;
  uploadedBytes: number;
}

/** The node and pool records Morv reads of the storage-node section. */
export interface MorvNodeSummary {
  id: string;
  deviceName: string;
  online: boolean;
  lastSeenAt: number;
  [member: string]: unknown;
}

export interface MorvPublicStorage {
  limitBytes: number;
  usedBytes: number;
  reservedBytes: number;
  nodeCandidates: { nodeId: string; availableBytes: number; [member: string]: unknown }[];
  [member: string]: unknown;
}

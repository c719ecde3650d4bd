// The snapshot the Morv screens read, and the shapes its parts pass between them.
import type {
  MorvConversation,
  MorvDelivery,
  MorvLocalMessage,
  MorvNodeSummary,
  MorvPublicStorage,
  MorvUploadProgress,
  MorvUser,
} from '../types';

export const MORV_FALLBACK = 'Morv is unavailable.';
export const TOO_MANY_FILES_TEXT = 'A message can contain up to 12 files.';
export const WINDOW_TEXT = 'This message is larger than your Morv cloud window.';
export const TOO_LONG_TEXT = 'A message can hold up to 16,000 characters. Shorten it or send it in parts.';
export const DELETED_PREVIEW = 'Message deleted';

/** One page of local or cloud history. */
export const PAGE = 40;

export interface MorvDraftFile {
  blob: Blob;
  id: string;
  mimeType: string;
  name: string;
  size: number;
  url: string;
}

export interface MorvSnapshot {
  phase: 'idle' | 'loading' | 'ready';
  error: string | null;
  conversations: MorvConversation[];
  conversationCursor: string | null;
  loadingMoreConversations: boolean;
  searchQuery: string;
  searchPhase: 'idle' | 'loading' | 'ready';
  searchResults: MorvUser[];
  activeUser: MorvUser | null;
  messages: MorvLocalMessage[];
  hasOlder: boolean;
  loadingHistory: boolean;
  loadingOlder: boolean;
  draft: string;
  draftFiles: MorvDraftFile[];
  attachmentError: string | null;
  sending: boolean;
  uploadProgress: MorvUploadProgress | null;
  syncing: boolean;
  selectedNodeId: string;
  stackLimitBytes: number;
  stackUsedBytes: number;
  storageSaving: boolean;
  nodes: MorvNodeSummary[];
  publicStorage: MorvPublicStorage | null;
  openingLocalFiles: boolean;
}

export const initialMorvSnapshot = (): MorvSnapshot => ({
  phase: 'idle',
  error: null,
  conversations: [],
  conversationCursor: null,
  loadingMoreConversations: false,
  searchQuery: '',
  searchPhase: 'idle',
  searchResults: [],
  activeUser: null,
  messages: [],
  hasOlder: false,
  loadingHistory: false,
  loadingOlder: false,
  draft: '',
  draftFiles: [],
  attachmentError: null,
  sending: false,
  uploadProgress: null,
  syncing: false,
  selectedNodeId: 'public',
  stackLimitBytes: 104_857_600,
  stackUsedBytes: 0,
  storageSaving: false,
  nodes: [],
  publicStorage: null,
  openingLocalFiles: false,
});

export interface MorvPreparedMessage {
  delivery: MorvDelivery;
  message: MorvLocalMessage;
  pending: MorvLocalMessage | null;
  replacePayload: boolean;
  verified: boolean;
}

export interface MorvScrollMemory {
  atBottom: boolean;
  messageId: string | null;
  offset: number;
  scrollTop: number;
}

export interface MorvObjectUrls {
  create(blob: Blob): string;
  revoke(url: string): void;
}

// What both stores share: copies in and out, the order of a conversation and its page cursor.
import { raiseMessageStatus, retype } from '../transport/messages';
import type {
  MorvArchiveEntry,
  MorvAttachment,
  MorvAttachmentItem,
  MorvLocalMessage,
  MorvMessageStatus,
  MorvMirrorRecord,
  MorvMirrorState,
} from '../types';

export interface MorvMessagePage {
  messages: MorvLocalMessage[];
  nextCursor: string | null;
}

/** The operations every message store offers, each keyed by the owner first. */
export interface MorvLocalStore {
  put(owner: string, message: MorvLocalMessage): Promise<void>;
  get(owner: string, id: string): Promise<MorvLocalMessage | null>;
  updateStatus(owner: string, id: string, status: MorvMessageStatus): Promise<void>;
  delete(owner: string, id: string): Promise<MorvLocalMessage | null>;
  deleteConversation(owner: string, conversationId: string): Promise<MorvLocalMessage[]>;
  page(owner: string, conversationId: string, cursor: string | null, limit: number): Promise<MorvMessagePage>;
  attachments(owner: string, conversationId: string): Promise<MorvAttachmentItem[]>;
  /**
   * The conversation's file revision, which every put or delete of one of its messages replaces in
   * the same write, beside the chat folder's last whole pass (null when none was recorded).
   */
  mirrorState(owner: string, conversationId: string): Promise<MorvMirrorState>;
  /** Keeps a whole pass of the chat folder, replacing the one before. */
  recordMirror(owner: string, conversationId: string, record: MorvMirrorRecord): Promise<void>;
}

/** Where a conversation's file revision and its last mirror are kept in the store's `meta`. */
export const filesRevisionKey = (owner: string, conversationId: string) => `files:${owner}:${conversationId}`;
export const mirrorKey = (owner: string, conversationId: string) => `mirror:${owner}:${conversationId}`;

/**
 * Whether a message written over `before` leaves the conversation's chat folder as it was: the
 * same conversation and time (which name the files) and the same files, each as ready as before.
 */
export function sameFiles(before: MorvLocalMessage | undefined, after: MorvLocalMessage): boolean {
  if (!before) return after.attachments.length === 0;
  if (before.conversationId !== after.conversationId || before.createdAt !== after.createdAt) return false;
  const ready = (a: MorvAttachment) => a.blob instanceof Blob && a.blob.size === a.size;
  const a = before.attachments ?? [];
  const b = after.attachments;
  return a.length === b.length && a.every((x, i) => x.id === b[i].id && x.name === b[i].name && x.size === b[i].size && ready(x) === ready(b[i]));
}

/** A revision no other write has made: the time and a random part. */
export function newFilesRevision(): string {
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 12)}`;
}

function archiveEntryOf(value: unknown): MorvArchiveEntry | null {
  if (typeof value !== 'object' || value === null) return null;
  const e = value as Record<string, unknown>;
  const texts = typeof e.dateLabel === 'string' && typeof e.key === 'string' && typeof e.name === 'string';
  if (!texts || typeof e.ready !== 'boolean' || typeof e.size !== 'number' || !Number.isSafeInteger(e.size) || e.size < 0) return null;
  return { dateLabel: e.dateLabel as string, key: e.key as string, name: e.name as string, size: e.size, ready: e.ready };
}

/**
 * A kept mirror as read back, or null when it is not whole: a record that cannot be read only
 * costs a pass that reads the files again.
 */
export function mirrorRecordOf(value: unknown): MorvMirrorRecord | null {
  if (typeof value !== 'object' || value === null) return null;
  const r = value as Record<string, unknown>;
  if (typeof r.revision !== 'string' || r.revision === '' || !Array.isArray(r.entries)) return null;
  const entries: MorvArchiveEntry[] = [];
  for (const item of r.entries) {
    const entry = archiveEntryOf(item);
    if (!entry) return null;
    entries.push(entry);
  }
  return { revision: r.revision, entries };
}

export function copyMirrorRecord(record: MorvMirrorRecord): MorvMirrorRecord {
  return { revision: record.revision, entries: record.entries.map((e) => ({ ...e })) };
}

export interface StoredMessage extends MorvLocalMessage {
  localKey: string;
  ownerId: string;
}

export const localKey = (owner: string, id: string) => `${owner}:${id}`;

function copyAttachment(a: MorvAttachment): MorvAttachment {
  // A picked `File` becomes a plain blob of the same bytes, typed as the message says. A plain blob
  // already of that type is kept: a slice of it would be a new blob whose length the engine only
  // knows by asking the process that holds the bytes, once for each file, on the page's thread.
  const kept = !(a.blob instanceof File) && a.blob instanceof Blob && a.blob.type === a.mimeType;
  return { id: a.id, name: a.name, mimeType: a.mimeType, size: a.size, blob: kept ? a.blob : retype(a.blob, a.mimeType) };
}

export function toStored(owner: string, message: MorvLocalMessage): StoredMessage {
  return { ...message, attachments: message.attachments.map(copyAttachment), localKey: localKey(owner, message.id), ownerId: owner };
}

export function fromStored(record: StoredMessage): MorvLocalMessage {
  const { localKey: _key, ownerId: _owner, ...message } = record;
  return { ...message, attachments: message.attachments.map(copyAttachment) };
}

export function raisedRecord<T extends MorvLocalMessage>(record: T, status: MorvMessageStatus): T {
  return { ...record, status: raiseMessageStatus(record.status, status) };
}

/** A cursor "{createdAt}:{id}"; anything else is no cursor, which means the newest page. */
export function readCursor(cursor: string | null | undefined): { createdAt: number; id: string } | null {
  const match = typeof cursor === 'string' ? /^(\d+):([\s\S]+)$/.exec(cursor) : null;
  return match ? { createdAt: Number(match[1]), id: match[2] } : null;
}

export const cursorOf = (m: Pick<MorvLocalMessage, 'createdAt' | 'id'>) => `${m.createdAt}:${m.id}`;

/** Newest first: `createdAt`, then `id`, both descending. */
export function newestFirst(a: MorvLocalMessage, b: MorvLocalMessage): number {
  if (a.createdAt !== b.createdAt) return b.createdAt - a.createdAt;
  return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
}

export function attachmentItems(messages: readonly MorvLocalMessage[]): MorvAttachmentItem[] {
  const items = messages.flatMap((m) => m.attachments.map((a) => ({ ...copyAttachment(a), createdAt: m.createdAt, messageId: m.id })));
  const cmp = (x: string, y: string) => (x < y ? -1 : x > y ? 1 : 0);
  return items.sort((x, y) => x.createdAt - y.createdAt || cmp(x.messageId, y.messageId) || cmp(x.id, y.id));
}

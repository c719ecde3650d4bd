import type { MorvAttachmentItem, MorvLocalMessage, MorvMessageStatus, MorvMirrorRecord, MorvMirrorState } from '../types';
import {
  attachmentItems,
  copyMirrorRecord,
  cursorOf,
  filesRevisionKey,
  fromStored,
  localKey,
  mirrorKey,
  mirrorRecordOf,
  newFilesRevision,
  newestFirst,
  raisedRecord,
  readCursor,
  sameFiles,
  toStored,
  type MorvLocalStore,
  type MorvMessagePage,
  type StoredMessage,
} from './records';

/** The store where the web view has no IndexedDB: the same operations and order, never failing. */
export class MorvMemoryStore implements MorvLocalStore {
  readonly #records = new Map<string, StoredMessage>();
  readonly #meta = new Map<string, unknown>();

  #changed(owner: string, conversationId: string): void {
    this.#meta.set(filesRevisionKey(owner, conversationId), newFilesRevision());
  }

  #conversation(owner: string, conversationId: string): StoredMessage[] {
    const prefix = `${owner}:`;
    return [...this.#records.entries()]
      .filter(([key, r]) => key.startsWith(prefix) && r.conversationId === conversationId)
      .map(([, r]) => r);
  }

  async put(owner: string, message: MorvLocalMessage): Promise<void> {
    const key = localKey(owner, message.id);
    const before = this.#records.get(key);
    this.#records.set(key, toStored(owner, message));
    if (!sameFiles(before, message)) {
      this.#changed(owner, message.conversationId);
      if (before && before.conversationId !== message.conversationId) this.#changed(owner, before.conversationId);
    }
  }

  async get(owner: string, id: string): Promise<MorvLocalMessage | null> {
    const record = this.#records.get(localKey(owner, id));
    return record ? fromStored(record) : null;
  }

  async updateStatus(owner: string, id: string, status: MorvMessageStatus): Promise<void> {
    const key = localKey(owner, id);
    const record = this.#records.get(key);
    if (record) this.#records.set(key, raisedRecord(record, status));
  }

  async delete(owner: string, id: string): Promise<MorvLocalMessage | null> {
    const key = localKey(owner, id);
    const record = this.#records.get(key);
    if (!record) return null;
    this.#records.delete(key);
    if (record.attachments.length) this.#changed(owner, record.conversationId);
    return fromStored(record);
  }

  async deleteConversation(owner: string, conversationId: string): Promise<MorvLocalMessage[]> {
    const records = this.#conversation(owner, conversationId);
    for (const r of records) this.#records.delete(r.localKey);
    this.#changed(owner, conversationId);
    return records.map(fromStored);
  }

  async page(owner: string, conversationId: string, cursor: string | null, limit: number): Promise<MorvMessagePage> {
    const after = readCursor(cursor);
    const sorted = this.#conversation(owner, conversationId).sort(newestFirst);
    const older = after ? sorted.filter((m) => m.createdAt < after.createdAt || (m.createdAt === after.createdAt && m.id < after.id)) : sorted;
    const messages = older.slice(0, Math.max(0, limit)).map(fromStored);
    return { messages, nextCursor: limit > 0 && messages.length === limit ? cursorOf(messages[messages.length - 1]) : null };
  }

  async attachments(owner: string, conversationId: string): Promise<MorvAttachmentItem[]> {
    return attachmentItems(this.#conversation(owner, conversationId));
  }

  async mirrorState(owner: string, conversationId: string): Promise<MorvMirrorState> {
    const key = filesRevisionKey(owner, conversationId);
    if (typeof this.#meta.get(key) !== 'string') this.#meta.set(key, newFilesRevision());
    const kept = mirrorRecordOf(this.#meta.get(mirrorKey(owner, conversationId)));
    return { revision: this.#meta.get(key) as string, mirrored: kept && copyMirrorRecord(kept) };
  }

  async recordMirror(owner: string, conversationId: string, record: MorvMirrorRecord): Promise<void> {
    this.#meta.set(mirrorKey(owner, conversationId), copyMirrorRecord(record));
  }
}

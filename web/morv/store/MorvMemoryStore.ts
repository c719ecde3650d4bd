import type { MorvAttachmentItem, MorvLocalMessage, MorvMessageStatus } from '../types';
import {
  attachmentItems,
  cursorOf,
  fromStored,
  localKey,
  newestFirst,
  raisedRecord,
  readCursor,
  toStored,
  type MorvLocalStore,
  type MorvMessagePage,
  type StoredMessage,
} from './records';

/** The store where the web view has no IndexedDB: the same operations and order, never failing. */
export class MorvMemoryStore implements MorvLocalStore {
  readonly #records = new Map<string, StoredMessage>();

  #conversation(owner: string, conversationId: string): StoredMessage[] {
    const prefix = `${owner}:`;
    return [...this.#records.entries()]
      .filter(([key, r]) => key.startsWith(prefix) && r.conversationId === conversationId)
      .map(([, r]) => r);
  }

  async put(owner: string, message: MorvLocalMessage): Promise<void> {
    this.#records.set(localKey(owner, message.id), toStored(owner, message));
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
    return fromStored(record);
  }

  async deleteConversation(owner: string, conversationId: string): Promise<MorvLocalMessage[]> {
    const records = this.#conversation(owner, conversationId);
    for (const r of records) this.#records.delete(r.localKey);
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
}

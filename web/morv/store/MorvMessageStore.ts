// The permanent store of every message the signed-in users of this web view sent or received,
// with the files themselves, in IndexedDB. Pages are read with the conversation index walked
// backwards and stopped after `limit`, so opening a long conversation reads only its newest page.
import { deleteDB, openDB, type DBSchema, type IDBPDatabase, type IDBPTransaction } from 'idb';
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
  raisedRecord,
  readCursor,
  sameFiles,
  toStored,
  type MorvLocalStore,
  type MorvMessagePage,
  type StoredMessage,
} from './records';
import { MorvMemoryStore } from './MorvMemoryStore';

export const MORV_DATABASE = 'trelvo-morv-v1';
export const MORV_DATABASE_VERSION = 2;
/** The former product's database, imported once and then deleted. */
export const LEGACY_DATABASE = 'ostemira-morv-v1';
const LEGACY_MARK = 'legacy-imported';
const MAX_TIME = 9_007_199_254_740_991;
const LAST_TEXT = '\uffff';
/** The most messages one read of a conversation's files hands over. */
export const ATTACHMENT_READ_PIECE = 250;

export const STORE_TEXT = {
  open: 'Local message database is unavailable.',
  put: 'Message could not be saved locally.',
  get: 'Local message could not be read.',
  updateStatus: 'Message status could not be saved.',
  delete: 'Message could not be deleted locally.',
  deleteConversation: 'Conversation could not be deleted locally.',
  page: 'Local messages could not be read.',
  attachments: 'Local chat files could not be read.',
  mirror: 'Local chat folder state could not be saved.',
  legacyOpen: 'Previous local messages could not be opened.',
  legacyRead: 'Previous local messages could not be read.',
  legacyWrite: 'Previous local messages could not be migrated.',
  markRead: 'Local migration state could not be read.',
  markWrite: 'Local migration state could not be saved.',
} as const;

type ConversationKey = [string, string, number, string];

interface MorvSchema extends DBSchema {
  messages: { key: string; value: StoredMessage; indexes: { byConversation: ConversationKey } };
  meta: { key: string; value: unknown };
}

type Database = IDBPDatabase<MorvSchema>;
type Writing = IDBPTransaction<MorvSchema, ['messages', 'meta'], 'readwrite'>;

/** The write of a message's conversation gives the conversation a new file revision, in the same transaction. */
function changed(tx: Writing, owner: string, conversationId: string): void {
  void tx.objectStore('meta').put(newFilesRevision(), filesRevisionKey(owner, conversationId)).catch(() => {});
}

/** The browser's own error when there is one, else the operation's sentence. */
function failure(error: unknown, sentence: string): Error {
  return error instanceof Error ? error : new Error(sentence);
}

async function attempt<T>(sentence: string, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (error) {
    throw failure(error, sentence);
  }
}

/** A step of the import: its own sentence, with the browser's error kept as the cause. */
async function step<T>(sentence: string, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (error) {
    throw new Error(sentence, { cause: error });
  }
}

function conversationRange(owner: string, conversationId: string, before: { createdAt: number; id: string } | null): IDBKeyRange {
  const lower: ConversationKey = [owner, conversationId, 0, ''];
  if (!before) return IDBKeyRange.bound(lower, [owner, conversationId, MAX_TIME, LAST_TEXT]);
  return IDBKeyRange.bound(lower, [owner, conversationId, before.createdAt, before.id], false, true);
}

async function openMorvDatabase(name: string): Promise<Database> {
  return attempt(STORE_TEXT.open, () =>
    openDB<MorvSchema>(name, MORV_DATABASE_VERSION, {
      upgrade(db) {
        if (!db.objectStoreNames.contains('messages')) {
          const messages = db.createObjectStore('messages', { keyPath: 'localKey' });
          messages.createIndex('byConversation', ['ownerId', 'conversationId', 'createdAt', 'id']);
        }
        if (!db.objectStoreNames.contains('meta')) db.createObjectStore('meta');
      },
    }),
  );
}

/** Moves the former database's messages in, once; the mark is written last. */
async function importLegacy(db: Database, legacyName: string): Promise<void> {
  const done = await step(STORE_TEXT.markRead, () => db.get('meta', LEGACY_MARK));
  if (done === true) return;

  let created = false;
  const legacy = await step(STORE_TEXT.legacyOpen, () =>
    openDB(legacyName, undefined, {
      upgrade(_db, oldVersion) {
        if (oldVersion === 0) created = true;
      },
    }),
  );
  if (created || !legacy.objectStoreNames.contains('messages')) {
    legacy.close();
    await deleteDB(legacyName).catch(() => {});
  } else {
    let records: StoredMessage[];
    try {
      records = await step(STORE_TEXT.legacyRead, () => legacy.getAll('messages' as never) as Promise<StoredMessage[]>);
    } finally {
      legacy.close();
    }
    if (records.length > 0) {
      await step(STORE_TEXT.legacyWrite, async () => {
        const tx = db.transaction(['messages', 'meta'], 'readwrite');
        const conversations = new Set<string>();
        for (const record of records) {
          void tx.objectStore('messages').put(record).catch(() => {});
          if (typeof record.ownerId !== 'string' || typeof record.conversationId !== 'string') continue;
          const conversation = filesRevisionKey(record.ownerId, record.conversationId);
          if (conversations.has(conversation)) continue;
          conversations.add(conversation);
          changed(tx, record.ownerId, record.conversationId);
        }
        await tx.done;
      });
    }
    void deleteDB(legacyName).catch(() => {});
  }
  await step(STORE_TEXT.markWrite, () => db.put('meta', true, LEGACY_MARK));
}

export interface MorvMessageStoreOptions {
  name?: string;
  legacyName?: string;
}

export class MorvMessageStore implements MorvLocalStore {
  readonly ready: Promise<Database>;

  constructor(options: MorvMessageStoreOptions = {}) {
    const name = options.name ?? MORV_DATABASE;
    const legacyName = options.legacyName ?? LEGACY_DATABASE;
    this.ready = (async () => {
      const db = await openMorvDatabase(name);
      try {
        await importLegacy(db, legacyName);
      } catch (error) {
        db.close();
        throw error;
      }
      return db;
    })();
    // Each operation reports the failure; the opening alone must not count as unhandled.
    this.ready.catch(() => {});
  }

  async put(owner: string, message: MorvLocalMessage): Promise<void> {
    const db = await this.ready;
    await attempt(STORE_TEXT.put, async () => {
      const tx = db.transaction(['messages', 'meta'], 'readwrite');
      const messages = tx.objectStore('messages');
      const key = localKey(owner, message.id);
      // A text, or a message written again with the same files, leaves the folder's revision alone:
      // only a change of files makes the next pass read the conversation's files again.
      const before = await messages.get(key);
      void messages.put(toStored(owner, message)).catch(() => {});
      if (!sameFiles(before, message)) {
        changed(tx, owner, message.conversationId);
        if (before && before.conversationId !== message.conversationId) changed(tx, owner, before.conversationId);
      }
      await tx.done;
    });
  }

  async get(owner: string, id: string): Promise<MorvLocalMessage | null> {
    const db = await this.ready;
    const record = await attempt(STORE_TEXT.get, () => db.get('messages', localKey(owner, id)));
    return record ? fromStored(record) : null;
  }

  async updateStatus(owner: string, id: string, status: MorvMessageStatus): Promise<void> {
    const db = await this.ready;
    await attempt(STORE_TEXT.updateStatus, async () => {
      const tx = db.transaction('messages', 'readwrite');
      const record = await tx.store.get(localKey(owner, id));
      if (record) void tx.store.put(raisedRecord(record, status)).catch(() => {});
      await tx.done;
    });
  }

  async delete(owner: string, id: string): Promise<MorvLocalMessage | null> {
    const db = await this.ready;
    return attempt(STORE_TEXT.delete, async () => {
      const tx = db.transaction(['messages', 'meta'], 'readwrite');
      const messages = tx.objectStore('messages');
      const record = await messages.get(localKey(owner, id));
      if (record) {
        void messages.delete(record.localKey).catch(() => {});
        if (record.attachments?.length) changed(tx, owner, record.conversationId);
      }
      await tx.done;
      return record ? fromStored(record) : null;
    });
  }

  async deleteConversation(owner: string, conversationId: string): Promise<MorvLocalMessage[]> {
    const db = await this.ready;
    return attempt(STORE_TEXT.deleteConversation, async () => {
      const tx = db.transaction(['messages', 'meta'], 'readwrite');
      const removed: MorvLocalMessage[] = [];
      changed(tx, owner, conversationId);
      let cursor = await tx.objectStore('messages').index('byConversation').openCursor(conversationRange(owner, conversationId, null));
      while (cursor) {
        removed.push(fromStored(cursor.value));
        void cursor.delete().catch(() => {});
        cursor = await cursor.continue();
      }
      await tx.done;
      return removed;
    });
  }

  async page(owner: string, conversationId: string, cursor: string | null, limit: number): Promise<MorvMessagePage> {
    const db = await this.ready;
    return attempt(STORE_TEXT.page, async () => {
      const messages: MorvLocalMessage[] = [];
      if (limit > 0) {
        const tx = db.transaction('messages', 'readonly');
        const range = conversationRange(owner, conversationId, readCursor(cursor));
        let at = await tx.store.index('byConversation').openCursor(range, 'prev');
        while (at) {
          messages.push(fromStored(at.value));
          if (messages.length >= limit) break;
          at = await at.continue();
        }
        await tx.done;
      }
      return { messages, nextCursor: limit > 0 && messages.length === limit ? cursorOf(messages[messages.length - 1]) : null };
    });
  }

  async attachments(owner: string, conversationId: string): Promise<MorvAttachmentItem[]> {
    const db = await this.ready;
    return attempt(STORE_TEXT.attachments, async () => {
      // A long conversation is read a piece at a time, one request after the other in the one
      // transaction: the engine hands a request's records over on the page's thread in one go, and
      // ten thousand of them at once hold the page for a good part of a second. Only the messages
      // with files are kept.
      const kept: StoredMessage[] = [];
      const upper: ConversationKey = [owner, conversationId, MAX_TIME, LAST_TEXT];
      const tx = db.transaction('messages', 'readonly');
      const index = tx.store.index('byConversation');
      let after: ConversationKey | null = null;
      for (;;) {
        const range: IDBKeyRange = IDBKeyRange.bound(after ?? [owner, conversationId, 0, ''], upper, after !== null, false);
        const piece = await index.getAll(range, ATTACHMENT_READ_PIECE);
        for (const record of piece) if (Array.isArray(record.attachments) && record.attachments.length > 0) kept.push(record);
        const last = piece.at(-1);
        if (piece.length < ATTACHMENT_READ_PIECE || !last) break;
        after = [owner, conversationId, last.createdAt, last.id];
      }
      await tx.done;
      return attachmentItems(kept);
    });
  }

  async mirrorState(owner: string, conversationId: string): Promise<MorvMirrorState> {
    const db = await this.ready;
    return attempt(STORE_TEXT.attachments, async () => {
      // One small read: the revision (made here the first time) and the last pass's entries.
      const tx = db.transaction('meta', 'readwrite');
      const key = filesRevisionKey(owner, conversationId);
      let revision = await tx.store.get(key);
      if (typeof revision !== 'string') {
        revision = newFilesRevision();
        void tx.store.put(revision, key).catch(() => {});
      }
      const kept = await tx.store.get(mirrorKey(owner, conversationId));
      await tx.done;
      return { revision: revision as string, mirrored: mirrorRecordOf(kept) };
    });
  }

  async recordMirror(owner: string, conversationId: string, record: MorvMirrorRecord): Promise<void> {
    const db = await this.ready;
    await attempt(STORE_TEXT.mirror, () => db.put('meta', copyMirrorRecord(record), mirrorKey(owner, conversationId)));
  }
}

/** The IndexedDB store where the web view has IndexedDB, else the in-memory one. */
export function createMorvMessageStore(options: MorvMessageStoreOptions = {}): MorvLocalStore {
  return typeof indexedDB === 'undefined' ? new MorvMemoryStore() : new MorvMessageStore(options);
}

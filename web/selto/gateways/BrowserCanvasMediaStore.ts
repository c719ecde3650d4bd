// Canvas media of the plain-browser form, in IndexedDB. Media never fails to save: without a
// database, or when a write fails, the blob stays in memory for the life of the page.

import { wrap, type IDBPDatabase } from 'idb';

export const MEDIA_DATABASE = 'trelvo-canvas-media';
const MEDIA_STORE = 'media';

interface MediaRecord {
  blob: Blob;
  key: string;
}

type Database = IDBPDatabase<unknown>;

// Reading `indexedDB` throws where the page may not use it (opaque origins, some private modes).
function pageIndexedDb(): IDBFactory | null {
  try {
    return globalThis.indexedDB ?? null;
  } catch {
    return null;
  }
}

function mediaKey(workspaceId: string, mediaId: string): string {
  return `${workspaceId}:${mediaId}`;
}

export class BrowserCanvasMediaStore {
  readonly #memory = new Map<string, Blob>();
  readonly #factory: IDBFactory | null;
  #opening: Promise<Database | null> | null = null;

  /** `null` runs without a database, as where the page has no IndexedDB. */
  constructor(factory: IDBFactory | null = pageIndexedDb()) {
    this.#factory = factory;
  }

  // The outcome of the first opening, with or without a database, holds for the page's life.
  #database(): Promise<Database | null> {
    this.#opening ??= this.#open();
    return this.#opening;
  }

  async #open(): Promise<Database | null> {
    if (!this.#factory) return null;
    try {
      const request = this.#factory.open(MEDIA_DATABASE, 1);
      let blocked = false;
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains(MEDIA_STORE)) db.createObjectStore(MEDIA_STORE, { keyPath: 'key' });
      };
      request.onblocked = () => {
        blocked = true;
      };
      const database = (await wrap(request)) as unknown as Database;
      if (blocked) {
        database.close();
        return null;
      }
      return database;
    } catch {
      return null;
    }
  }

  async save(workspaceId: string, mediaId: string, blob: Blob): Promise<void> {
    const key = mediaKey(workspaceId, mediaId);
    const database = await this.#database();
    if (!database) {
      this.#memory.set(key, blob);
      return;
    }
    try {
      const transaction = database.transaction(MEDIA_STORE, 'readwrite');
      await transaction.store.put({ blob, key } satisfies MediaRecord);
      await transaction.done;
      this.#memory.delete(key);
    } catch {
      this.#memory.set(key, blob);
    }
  }

  async load(workspaceId: string, mediaId: string): Promise<Blob | null> {
    const key = mediaKey(workspaceId, mediaId);
    const remembered = this.#memory.get(key);
    if (remembered) return remembered;
    const database = await this.#database();
    if (!database) return null;
    try {
      const record = (await database.get(MEDIA_STORE, key)) as MediaRecord | undefined;
      return record?.blob ?? this.#memory.get(key) ?? null;
    } catch {
      return this.#memory.get(key) ?? null;
    }
  }

  /** The media identifiers stored for a workspace, in the database or (where it failed) in memory. */
  async list(workspaceId: string): Promise<string[]> {
    const prefix = mediaKey(workspaceId, '');
    const keys = new Set([...this.#memory.keys()].filter((key) => key.startsWith(prefix)));
    const database = await this.#database();
    if (database) {
      const range = IDBKeyRange.bound(prefix, `${prefix}\uffff`);
      for (const key of await database.getAllKeys(MEDIA_STORE, range)) if (typeof key === 'string') keys.add(key);
    }
    return [...keys].map((key) => key.slice(prefix.length)).sort();
  }

  async delete(workspaceId: string, mediaId: string): Promise<void> {
    const key = mediaKey(workspaceId, mediaId);
    this.#memory.delete(key);
    const database = await this.#database();
    if (!database) return;
    try {
      const transaction = database.transaction(MEDIA_STORE, 'readwrite');
      await transaction.store.delete(key);
      await transaction.done;
    } catch {
      // Deleting media is best effort.
    }
  }
}

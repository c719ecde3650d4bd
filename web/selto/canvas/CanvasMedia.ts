// Canvas media of the editor: loading through one shared load per blob, the in-memory cache, and
// storing and deleting blobs through the gateway.
import { MediaCache } from './MediaCache';

export interface MediaStorage {
  save(workspaceId: string, mediaId: string, blob: Blob): Promise<void>;
  load(workspaceId: string, mediaId: string): Promise<Blob | null | undefined>;
  remove(workspaceId: string, mediaId: string): Promise<void>;
}

const keyOf = (workspaceId: string, mediaId: string) => `${workspaceId}:${mediaId}`;

export class CanvasMedia {
  readonly cache: MediaCache;
  readonly #loads = new Map<string, Promise<Blob | null>>();

  constructor(
    private readonly storage: MediaStorage,
    cache: MediaCache = new MediaCache(),
  ) {
    this.cache = cache;
  }

  load(workspaceId: string, mediaId: string, mimeType: string): Promise<Blob | null> {
    const key = keyOf(workspaceId, mediaId);
    const cached = this.cache.get(key);
    if (cached) return Promise.resolve(cached);
    const inFlight = this.#loads.get(key);
    if (inFlight) return inFlight;
    const load: Promise<Blob | null> = Promise.resolve()
      .then(() => this.storage.load(workspaceId, mediaId))
      .then((blob) => {
        if (!blob) return null;
        const typed = blob.type === mimeType ? blob : new Blob([blob], { type: mimeType });
        if (this.#loads.get(key) === load) this.cache.put(key, typed);
        return typed;
      })
      .finally(() => {
        if (this.#loads.get(key) === load) this.#loads.delete(key);
      });
    this.#loads.set(key, load);
    return load;
  }

  async store(workspaceId: string, mediaId: string, blob: Blob): Promise<void> {
    await this.storage.save(workspaceId, mediaId, blob);
  }

  remember(workspaceId: string, mediaId: string, blob: Blob): void {
    this.cache.put(keyOf(workspaceId, mediaId), blob);
  }

  forget(workspaceId: string, mediaId: string): void {
    const key = keyOf(workspaceId, mediaId);
    this.cache.delete(key);
    this.#loads.delete(key);
  }

  /** Deletes stored blobs, ignoring failures (an orphaned blob only costs disk space). */
  async deleteStored(workspaceId: string, mediaIds: Iterable<string>): Promise<void> {
    const ids = [...mediaIds];
    for (const id of ids) this.forget(workspaceId, id);
    await Promise.allSettled(ids.map((id) => Promise.resolve().then(() => this.storage.remove(workspaceId, id))));
  }

  forgetWorkspace(workspaceId: string): void {
    const prefix = `${workspaceId}:`;
    this.cache.deleteWhere((key) => key.startsWith(prefix));
    for (const key of [...this.#loads.keys()]) if (key.startsWith(prefix)) this.#loads.delete(key);
  }
}

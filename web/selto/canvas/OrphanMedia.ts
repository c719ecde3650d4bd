// Which stored media blobs may go. A blob whose element left the document waits while an undo
// step may bring it back; blobs an earlier run left behind go at the first load in this run.
import { droppedMediaIdsOf, type CanvasDocument, type WorkspaceRecord } from '../model';
import { mediaIdsOf } from './canvasMigration';

export interface OrphanMediaOptions {
  /** The document on screen. */
  canvasDocumentFor(workspaceId: string): CanvasDocument;
  /** The documents the undo history holds. */
  historyDocuments(workspaceId: string): Iterable<CanvasDocument>;
  /** The documents that are or will be on disk. */
  liveDocuments(workspaceId: string): CanvasDocument[];
  deleteStored(workspaceId: string, mediaIds: Iterable<string>): Promise<void>;
  /** The identifiers of the workspace's stored blobs; without it, blobs of earlier runs are never swept. */
  listStored?: (workspaceId: string) => Promise<string[]>;
}

export class OrphanMedia {
  /** Media whose element left the document; the blob goes once no history step refers to it. */
  readonly #orphans = new Map<string, Set<string>>();
  /** Workspaces whose stored blobs were swept in this run. */
  readonly #swept = new Set<string>();
  /** `workspace:media` keys of blobs this run began to store (lower case). */
  readonly #storedThisRun = new Set<string>();

  constructor(private readonly options: OrphanMediaOptions) {}

  /** Marked before the first byte goes, so a sweep never takes a blob whose upload is under way. */
  markStored(workspaceId: string, mediaId: string): void {
    this.#storedThisRun.add(`${workspaceId}:${mediaId.toLowerCase()}`);
  }

  add(workspaceId: string, mediaIds: Iterable<string>): void {
    let set = this.#orphans.get(workspaceId);
    for (const id of mediaIds) {
      if (!set) this.#orphans.set(workspaceId, (set = new Set()));
      set.add(id);
    }
  }

  /** Deletes orphaned blobs that neither the document nor (unless leaving) any history step uses. */
  collect(workspaceId: string, leaving: boolean): void {
    const orphans = this.#orphans.get(workspaceId);
    if (!orphans || orphans.size === 0) return;
    const referenced = mediaIdsOf(this.options.canvasDocumentFor(workspaceId));
    if (!leaving) for (const document of this.options.historyDocuments(workspaceId)) mediaIdsOf(document, referenced);
    const gone = [...orphans].filter((id) => !referenced.has(id));
    for (const id of orphans) if (referenced.has(id) && leaving) orphans.delete(id);
    for (const id of gone) orphans.delete(id);
    if (orphans.size === 0) this.#orphans.delete(workspaceId);
    if (gone.length > 0) void this.options.deleteStored(workspaceId, gone);
  }

  forget(workspaceId: string): void {
    this.#orphans.delete(workspaceId);
  }

  /**
   * Media deleted in an earlier run waited, for undo, only in that run's memory, so its blob stayed
   * on disk. At the first load of a workspace in this run no history step can bring such media
   * back: every stored blob that no document holds (on screen, queued, stored, loaded or in a
   * history step), that no stored entry names (even one reading dropped, as `stored` tells) and
   * that this run did not store goes. Nothing goes while some panel could not be read, since its
   * content may hold the media.
   */
  async sweepStored(workspace: WorkspaceRecord, loaded: CanvasDocument, stored: CanvasDocument = loaded): Promise<void> {
    const workspaceId = workspace.id;
    const list = this.options.listStored;
    if (!list || this.#swept.has(workspaceId)) return;
    if (workspace.warnings.length > 0 || workspace.objects.some((object) => object.warning !== undefined)) return;
    this.#swept.add(workspaceId);
    let blobs: string[];
    try {
      blobs = await list(workspaceId);
    } catch {
      // Another load tries again; leftover blobs only cost disk space.
      this.#swept.delete(workspaceId);
      return;
    }
    const documents = [loaded, ...this.options.liveDocuments(workspaceId), ...this.options.historyDocuments(workspaceId)];
    const referenced = new Set<string>();
    for (const document of documents) for (const id of mediaIdsOf(document)) referenced.add(id.toLowerCase());
    for (const id of droppedMediaIdsOf(stored)) referenced.add(id.toLowerCase());
    const gone = blobs.filter((id) => {
      const key = id.toLowerCase();
      return !referenced.has(key) && !this.#storedThisRun.has(`${workspaceId}:${key}`);
    });
    if (gone.length > 0) await this.options.deleteStored(workspaceId, gone);
  }
}

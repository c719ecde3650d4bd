// The canvas and panel documents of the editor: each new one is shown at once and written in the
// background through one save queue per target; the stored canvas is loaded at entering, with
// older panel content copied in and content of panels that are gone dropped.
import {
  canvasDocumentsEqual,
  emptyCanvasDocument,
  serializeObjectDocument,
  type CanvasDocument,
  type CanvasElement,
  type ObjectDocument,
  type ObjectRecord,
  type WorkspaceRecord,
} from '../model';
import { Generation } from '../../shell/state/Generation';
import { SaveQueue } from '../state/SaveQueue';
import { CANVAS_LOAD_FAILED, CANVAS_LOCKED, CanvasLockedError, failureText } from './canvasLock';
import { ghostPanelIds, mediaIdsOf, migratedCanvasDocument, placementOf, withoutPanels } from './canvasMigration';
import type { CanvasHistory, HistorySnapshot } from './CanvasHistory';
import type { ControllerStatePort } from './CanvasController';
import type { PlacedPanel } from './types';

const WORKSPACE_CLOSED = 'Workspace was closed before the save completed.';
const PANEL_EDITING_UNAVAILABLE = 'Panel editing is unavailable.';

export interface CanvasDocumentsOptions {
  activeWorkspace: () => WorkspaceRecord | null;
  history: CanvasHistory;
  updateObjectDocument?: (workspaceId: string, objectId: string, document: ObjectDocument) => Promise<ObjectRecord>;
  loadCanvasDocument?: (workspaceId: string) => Promise<CanvasDocument>;
  saveCanvasDocument?: (workspaceId: string, document: CanvasDocument) => Promise<void>;
  deleteObject?: (workspaceId: string, objectId: string) => Promise<boolean>;
  /** Deletes stored media blobs. */
  deleteMedia?: (workspaceId: string, mediaIds: Iterable<string>) => Promise<void>;
  /** After a load, with the loaded document as migrated (before content of gone panels is dropped). */
  onLoaded?: (workspace: WorkspaceRecord, migrated: CanvasDocument, loaded: CanvasDocument) => void;
}

// Panel documents are never changed in place, so each one's serialised text is computed once.
// Canvas documents are compared entry by entry instead: kept for every document the undo history
// holds, their texts cost a few hundred kilobytes a step on a large canvas.
const serialised = new WeakMap<object, string>();

function textOf<T extends object>(document: T, serialise: (value: T) => string): string {
  let text = serialised.get(document);
  if (text === undefined) serialised.set(document, (text = serialise(document)));
  return text;
}

const sameCanvas = canvasDocumentsEqual;

export function sameObjectDocument(a: ObjectDocument, b: ObjectDocument): boolean {
  return a === b || textOf(a, serializeObjectDocument) === textOf(b, serializeObjectDocument);
}

export class CanvasDocuments<P extends PlacedPanel = PlacedPanel> {
  readonly #canvasQueues = new Map<string, SaveQueue<CanvasDocument>>();
  readonly #objectQueues = new Map<string, SaveQueue<ObjectDocument>>();
  readonly #lastSaved = new Map<string, CanvasDocument>();
  readonly #pendingPlacements = new Map<string, P>();
  /** Workspaces whose stored canvas failed to load: their canvas is not saved over. */
  readonly #loadFailed = new Set<string>();
  readonly #loads = new Generation();
  #applyingHistory = false;

  readonly #activeWorkspace: () => WorkspaceRecord | null;
  readonly #history: CanvasHistory;
  readonly #updateObjectDocument: NonNullable<CanvasDocumentsOptions['updateObjectDocument']>;
  readonly #loadCanvasDocument: NonNullable<CanvasDocumentsOptions['loadCanvasDocument']>;
  readonly #saveCanvasDocument: NonNullable<CanvasDocumentsOptions['saveCanvasDocument']>;
  readonly #deleteObject: NonNullable<CanvasDocumentsOptions['deleteObject']>;
  readonly #deleteMedia: NonNullable<CanvasDocumentsOptions['deleteMedia']>;
  readonly #onLoaded: CanvasDocumentsOptions['onLoaded'];

  constructor(
    private readonly state: ControllerStatePort<P>,
    options: CanvasDocumentsOptions,
  ) {
    this.#activeWorkspace = options.activeWorkspace;
    this.#history = options.history;
    this.#updateObjectDocument = options.updateObjectDocument ?? (async () => Promise.reject(new Error(PANEL_EDITING_UNAVAILABLE)));
    this.#loadCanvasDocument = options.loadCanvasDocument ?? (async () => emptyCanvasDocument());
    this.#saveCanvasDocument = options.saveCanvasDocument ?? (async () => {});
    this.#deleteObject = options.deleteObject ?? (async () => false);
    this.#deleteMedia = options.deleteMedia ?? (async () => {});
    this.#onLoaded = options.onLoaded;
  }

  canvasLoadFailed(workspaceId: string = this.#activeWorkspace()?.id ?? ''): boolean {
    return this.#loadFailed.has(workspaceId);
  }

  /**
   * Whether an edit of the workspace's canvas may go on; a canvas that failed to load refuses it
   * and says why. Edits that change the screen before they save ask first.
   */
  mayEditCanvas(workspaceId: string): boolean {
    if (!this.#loadFailed.has(workspaceId)) return true;
    this.state.announce(CANVAS_LOCKED);
    return false;
  }

  /**
   * Asks `mayEditCanvas`, then takes this turn's undo step now, before a state operation changes
   * the document without saving it (moving panels shifts attached arrows in the state first; the
   * save comes after). Gives whether the edit may go on.
   */
  beginCanvasEdit(workspaceId: string): boolean {
    if (!this.mayEditCanvas(workspaceId)) return false;
    this.recordHistory(workspaceId);
    return true;
  }

  /** The documents an undo step of the workspace holds. */
  snapshot(workspaceId: string): HistorySnapshot {
    const workspace = this.#activeWorkspace();
    const objectDocuments = new Map<string, ObjectDocument>();
    if (workspace && workspace.id === workspaceId) for (const object of workspace.objects) objectDocuments.set(object.id, object.document);
    return { canvasDocument: this.state.canvasDocumentFor(workspaceId), objectDocuments };
  }

  recordHistory(workspaceId: string): void {
    // A locked canvas records nothing: a step of its empty stand-in would write it over the stored one.
    if (this.#applyingHistory || this.#loadFailed.has(workspaceId)) return;
    this.#history.record(workspaceId, () => this.snapshot(workspaceId));
  }

  // ── saving ────────────────────────────────────────────────────────────

  #canvasQueue(workspaceId: string): SaveQueue<CanvasDocument> {
    let queue = this.#canvasQueues.get(workspaceId);
    if (queue) return queue;
    const created: SaveQueue<CanvasDocument> = new SaveQueue<CanvasDocument>(
      async (document) => {
        if (this.#loadFailed.has(workspaceId)) throw new CanvasLockedError();
        await this.#saveCanvasDocument(workspaceId, document);
        if (this.#canvasQueues.get(workspaceId) === created) this.#lastSaved.set(workspaceId, document);
      },
      {
        equals: sameCanvas,
        onIdle: () => {
          if (this.#canvasQueues.get(workspaceId) === created) this.#canvasQueues.delete(workspaceId);
        },
      },
    );
    queue = created;
    this.#canvasQueues.set(workspaceId, queue);
    return queue;
  }

  /** Shows the document and queues its write; a failed write with nothing newer puts the stored one back. */
  #showAndQueueCanvas(workspaceId: string, document: CanvasDocument): Promise<void> {
    this.state.setCanvasDocument(workspaceId, document);
    const queue = this.#canvasQueue(workspaceId);
    return queue.enqueue(document, () => {
      if (queue.hasPending) return;
      if (this.state.canvasDocumentFor(workspaceId) !== document) return;
      const stored = this.#lastSaved.get(workspaceId) ?? emptyCanvasDocument();
      this.state.setCanvasDocument(workspaceId, stored);
      // Panels moved or resized by the failed write go back with it, so that the next save of
      // another panel does not write a position the disk never took.
      const workspace = this.#activeWorkspace();
      if (workspace?.id === workspaceId) this.state.restorePlacements(workspace, stored);
    });
  }

  async saveWorkspaceCanvasDocument(workspaceId: string, document: CanvasDocument): Promise<void> {
    if (!this.mayEditCanvas(workspaceId)) throw new CanvasLockedError();
    const lastSaved = this.#lastSaved.get(workspaceId);
    if (!this.#canvasQueues.get(workspaceId)?.hasWork && lastSaved && sameCanvas(document, lastSaved)) {
      // Already stored; only the screen may need it.
      if (!sameCanvas(this.state.canvasDocumentFor(workspaceId), document)) this.state.setCanvasDocument(workspaceId, document);
      return;
    }
    if (!sameCanvas(document, this.state.canvasDocumentFor(workspaceId))) this.recordHistory(workspaceId);
    return this.#showAndQueueCanvas(workspaceId, document);
  }

  /** Saves the element in place of the one with its id; a card's text keeps the card's box. */
  updateCanvasElement(workspaceId: string, element: CanvasElement): Promise<void> {
    const document = this.state.canvasDocumentFor(workspaceId);
    let next = element;
    if (element.type === 'text' && element.parentElementId) {
      const cardId = element.parentElementId;
      const card = document.elements.find((candidate) => candidate.id === cardId && candidate.type === 'rectangle');
      if (card) next = { ...element, x: card.x, y: card.y, width: card.width, height: card.height };
    }
    const index = document.elements.findIndex((candidate) => candidate.id === element.id);
    if (index < 0) return Promise.resolve();
    const elements = document.elements.map((candidate, i) => (i === index ? next : candidate));
    return this.saveWorkspaceCanvasDocument(workspaceId, { ...document, elements });
  }

  #objectQueue(workspaceId: string, objectId: string): SaveQueue<ObjectDocument> {
    const key = `${workspaceId}:${objectId}`;
    let queue = this.#objectQueues.get(key);
    if (queue) return queue;
    const created: SaveQueue<ObjectDocument> = new SaveQueue<ObjectDocument>(
      async (document) => {
        const record = await this.#updateObjectDocument(workspaceId, objectId, document);
        if (this.#objectQueues.get(key) === created) this.state.updateObject(workspaceId, record);
      },
      {
        equals: sameObjectDocument,
        onIdle: () => {
          if (this.#objectQueues.get(key) === created) this.#objectQueues.delete(key);
        },
      },
    );
    queue = created;
    this.#objectQueues.set(key, queue);
    return queue;
  }

  async saveObjectDocument(workspaceId: string, objectId: string, document: ObjectDocument): Promise<void> {
    const workspace = this.#activeWorkspace();
    const object = workspace?.id === workspaceId ? workspace.objects.find((o) => o.id === objectId) : undefined;
    const queue = this.#objectQueues.get(`${workspaceId}:${objectId}`);
    if (object && !queue?.hasWork && sameObjectDocument(document, object.document)) return;
    if (object && !sameObjectDocument(document, object.document)) this.recordHistory(workspaceId);
    return this.#objectQueue(workspaceId, objectId).enqueue(document);
  }

  /** Queues a panel document's write outside the history. */
  writeObjectDocument(workspaceId: string, objectId: string, document: ObjectDocument): Promise<void> {
    return this.#objectQueue(workspaceId, objectId).enqueue(document);
  }

  /** Writes a history step's documents, recording nothing, and shows its panels. */
  writeStep(workspace: WorkspaceRecord, snapshot: HistorySnapshot, canvasDocument: CanvasDocument): Promise<unknown> {
    const writes: Array<Promise<void>> = [];
    this.#applyingHistory = true;
    try {
      for (const object of workspace.objects) {
        const document = snapshot.objectDocuments.get(object.id);
        if (document && !sameObjectDocument(document, object.document)) writes.push(this.writeObjectDocument(workspace.id, object.id, document));
      }
      writes.push(this.#showAndQueueCanvas(workspace.id, canvasDocument));
      this.state.restorePlacements(workspace, canvasDocument);
    } finally {
      this.#applyingHistory = false;
    }
    return Promise.all(writes);
  }

  async settleWorkspaceWrites(workspaceId: string): Promise<void> {
    for (;;) {
      const drains: Array<Promise<unknown>> = [];
      const canvas = this.#canvasQueues.get(workspaceId);
      if (canvas?.hasWork) drains.push(canvas.drain());
      for (const [key, queue] of this.#objectQueues) if (key.startsWith(`${workspaceId}:`) && queue.hasWork) drains.push(queue.drain());
      if (drains.length === 0) return;
      await Promise.allSettled(drains);
    }
  }

  async deleteWorkspaceObject(workspaceId: string, objectId: string): Promise<boolean> {
    const queue = this.#objectQueues.get(`${workspaceId}:${objectId}`);
    if (queue?.hasWork) await queue.drain().catch(() => undefined);
    return this.#deleteObject(workspaceId, objectId);
  }

  persistPlacement(placed: P, failure = 'Panel position could not be saved.'): Promise<void> {
    const workspace = this.#activeWorkspace();
    if (!workspace) return Promise.resolve();
    if (!this.mayEditCanvas(workspace.id)) return Promise.resolve();
    if (!this.state.snapshot.isCanvasDocumentReady) {
      this.#pendingPlacements.set(`${workspace.id}:${placed.id}`, placed);
      return Promise.resolve();
    }
    const document = this.state.canvasDocumentFor(workspace.id);
    const placement = placementOf(placed);
    const index = document.placements.findIndex((p) => p.objectId === placed.id);
    const placements = index >= 0 ? document.placements.map((p, i) => (i === index ? placement : p)) : [...document.placements, placement];
    return this.saveWorkspaceCanvasDocument(workspace.id, { ...document, placements }).catch((error) => {
      this.state.announce(failureText(error, failure));
    });
  }

  /** Whether the document on screen, a canvas document being written or waiting, or the stored one holds the media. */
  canvasReferencesMedia(workspaceId: string, mediaId: string): boolean {
    return this.liveDocuments(workspaceId).some((document) =>
      document.elements.some((element) => element.type === 'media' && element.mediaId === mediaId),
    );
  }

  /** The workspace's canvas documents that are or will be on disk: on screen, queued and last stored. */
  liveDocuments(workspaceId: string): CanvasDocument[] {
    const documents = [this.state.canvasDocumentFor(workspaceId), ...(this.#canvasQueues.get(workspaceId)?.values ?? [])];
    const stored = this.#lastSaved.get(workspaceId);
    if (stored) documents.push(stored);
    return documents;
  }

  /** Cancels the workspace's waiting writes and lets go of what is kept for it. */
  forget(workspaceId: string): void {
    const closed = new Error(WORKSPACE_CLOSED);
    const canvas = this.#canvasQueues.get(workspaceId);
    if (canvas) {
      canvas.cancelPending(closed);
      if (!canvas.hasActive) this.#canvasQueues.delete(workspaceId);
    }
    for (const [key, queue] of [...this.#objectQueues]) {
      if (!key.startsWith(`${workspaceId}:`)) continue;
      queue.cancelPending(closed);
      if (!queue.hasActive) this.#objectQueues.delete(key);
    }
    this.#lastSaved.delete(workspaceId);
    this.#dropPendingPlacements(workspaceId);
    this.#loadFailed.delete(workspaceId);
  }

  // ── loading ───────────────────────────────────────────────────────────

  /** Drops the answer of a load still under way. */
  invalidateLoad(): void {
    this.#loads.invalidate();
  }

  /** Loads the stored canvas again after a failed load; gives whether it is now loaded. */
  retryLoad(): Promise<boolean> {
    const workspace = this.#activeWorkspace();
    if (!workspace || !this.#loadFailed.has(workspace.id)) return Promise.resolve(false);
    return this.load(workspace);
  }

  load(record: WorkspaceRecord): Promise<boolean> {
    const ticket = this.#loads.next();
    const current = () => this.#loads.isCurrent(ticket) && this.#activeWorkspace()?.id === record.id;
    return Promise.resolve()
      .then(() => this.#loadCanvasDocument(record.id))
      .then((loaded) => {
        if (!current()) return false;
        const workspace = this.#activeWorkspace() ?? record;
        const migrated = this.prepareCanvasDocument(workspace, loaded);
        const ghosts = ghostPanelIds(workspace, migrated);
        const prepared = withoutPanels(migrated, ghosts);
        const ghostMedia = mediaIdsOf(migrated);
        for (const id of mediaIdsOf(prepared)) ghostMedia.delete(id);
        this.#loadFailed.delete(record.id);
        this.state.setCanvasLoadFailed(false);
        this.state.setCanvasDocument(record.id, prepared);
        this.state.restorePlacements(workspace, prepared);
        this.#lastSaved.set(record.id, loaded);
        this.state.markCanvasDocumentReady();
        this.#dropPendingPlacements(record.id);
        this.#onLoaded?.(workspace, migrated, loaded);
        if (prepared !== loaded) {
          this.saveWorkspaceCanvasDocument(record.id, prepared).then(
            // Media of content dropped with a panel that is gone goes once the document without it is stored.
            () => this.#deleteMedia(record.id, [...ghostMedia].filter((id) => !this.canvasReferencesMedia(record.id, id))),
            () => this.state.announce('Canvas migration could not be saved.'),
          );
        }
        return true;
      })
      .catch(() => {
        if (!this.#loads.isCurrent(ticket)) return false;
        this.#loadFailed.add(record.id);
        // What is on screen stands for nothing stored: panels of an earlier visit go too.
        const empty = emptyCanvasDocument();
        this.state.setCanvasDocument(record.id, empty);
        this.state.restorePlacements(this.#activeWorkspace() ?? record, empty);
        this.#dropPendingPlacements(record.id);
        this.state.setCanvasLoadFailed(true);
        this.state.markCanvasDocumentReady();
        this.state.announce(CANVAS_LOAD_FAILED);
        return false;
      });
  }

  /** The loaded document with older panel content and the placements made while it loaded. */
  prepareCanvasDocument(record: WorkspaceRecord, loaded: CanvasDocument): CanvasDocument {
    const pending = [...this.#pendingPlacements.entries()].filter(([key]) => key.startsWith(`${record.id}:`)).map(([, value]) => value);
    return migratedCanvasDocument(record, loaded, this.state.placementsFor(record.id), pending);
  }

  #dropPendingPlacements(workspaceId: string): void {
    for (const key of [...this.#pendingPlacements.keys()]) if (key.startsWith(`${workspaceId}:`)) this.#pendingPlacements.delete(key);
  }
}

// The canvas editor's controller. Every change of a canvas or object document made in the editor
// goes through it: the new document is shown at once, saved in the background through one save
// queue per target, and recorded as one undo step per turn.
import { tick } from 'svelte';
import {
  canvasDocumentsEqual,
  emptyCanvasDocument,
  panelElementIds,
  sanitizeCanvasHtml,
  serializeObjectDocument,
  type CanvasDocument,
  type CanvasElement,
  type CanvasPlacement,
  type ObjectDocument,
  type ObjectRecord,
  type WorkspaceRecord,
} from '../model';
import { SaveQueue } from '../state/SaveQueue';
import { CanvasHistory, type HistorySnapshot, type TurnScheduler } from './CanvasHistory';
import { CanvasEditing, type EditingHost, type TextEditorHandle } from './editing';
import { CanvasMedia } from './CanvasMedia';
import { forgetTextBlocks } from './TextAnchors';
import { PanelPlacementDrag, type PlacementStatePort } from './PanelPlacement';
import type { CanvasTool, PlacedPanel, TextArrowSource } from './types';
import type { SelectionItem } from './selection';
import { CanvasViewport, type ViewportOptions, type ViewportStatePort } from './Viewport';

import { CANVAS_LOAD_FAILED, CANVAS_LOCKED, CanvasLockedError, failureText } from './canvasLock';

export { CANVAS_LOAD_FAILED, CANVAS_LOCKED } from './canvasLock';
const WORKSPACE_CLOSED = 'Workspace was closed before the save completed.';
const ELEMENT_MAY_RETURN = 'Element deleted from the canvas, but its panel could not be updated, so it may come back when the workspace is opened again.';
const OBJECT_CLEAN_UP_ATTEMPTS = 3;
const WORKSPACE_NOT_OPEN = 'The workspace is no longer open.';
const PANEL_EDITING_UNAVAILABLE = 'Panel editing is unavailable.';

export type { CanvasTool, TextArrowSource } from './types';

/** The snapshot fields the controller reads. */
export interface ControllerSnapshot {
  activeTool: CanvasTool;
  editingTextId: string | null;
  isCanvasDocumentReady: boolean;
  resizingObjectId?: string | null;
  selectedItems: SelectionItem[];
  selectedCardId: string | null;
  selectedGlobalElementId: string | null;
  shapeFill: string;
  shapeStroke: string;
  textArrowSource?: TextArrowSource | null;
}

/** What the controller needs of the canvas state. */
export interface ControllerStatePort<P extends PlacedPanel = PlacedPanel>
  extends ViewportStatePort,
    PlacementStatePort<P> {
  readonly snapshot: ControllerSnapshot;
  setCanvasDocument(workspaceId: string, document: CanvasDocument): void;
  setCanvasLoadFailed(failed: boolean): void;
  restorePlacements(workspace: WorkspaceRecord, document: CanvasDocument): void;
  updateObject(workspaceId: string, object: ObjectRecord): void;
  updatePlacementStyle(workspaceId: string, objectId: string, style: { fill?: string; stroke?: string }): P | null | undefined;
  resizeObject(workspaceId: string, objectId: string, size: { width: number; height: number }): void;
  removeObject(workspaceId: string, objectId: string): void;
  removeCanvasElement(workspaceId: string, elementId: string): void;
  markCanvasDocumentReady(): void;
  prepareWorkspace(workspace: WorkspaceRecord): void;
  leaveWorkspace(): void;
  forgetWorkspace(workspaceId: string): void;
  setResizingObject(objectId: string | null): void;
  setTool(tool: CanvasTool): void;
  setTextArrowSource(source: TextArrowSource | null): void;
  setShapeFill(colour: string): void;
  setShapeStroke(colour: string): void;
  announce(text: string): void;
  selectGlobalElement(elementId: string | null, options?: { additive?: boolean }): void;
  editText(elementId: string | null): void;
}

export interface CanvasControllerOptions {
  activeWorkspace: () => WorkspaceRecord | null;
  updateObjectDocument?: (workspaceId: string, objectId: string, document: ObjectDocument) => Promise<ObjectRecord>;
  loadCanvasDocument?: (workspaceId: string) => Promise<CanvasDocument>;
  saveCanvasDocument?: (workspaceId: string, document: CanvasDocument) => Promise<void>;
  deleteObject?: (workspaceId: string, objectId: string) => Promise<boolean>;
  saveCanvasMedia?: (workspaceId: string, mediaId: string, blob: Blob) => Promise<void>;
  loadCanvasMedia?: (workspaceId: string, mediaId: string) => Promise<Blob | null | undefined>;
  deleteCanvasMedia?: (workspaceId: string, mediaId: string) => Promise<void>;
  /** The identifiers of the workspace's stored blobs; without it, blobs of earlier runs are never swept. */
  listCanvasMedia?: (workspaceId: string) => Promise<string[]>;
  /** Test seams. */
  nextRender?: () => Promise<void>;
  afterTurn?: TurnScheduler;
  viewport?: ViewportOptions;
}

interface KeyLike {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
  isComposing?: boolean;
  defaultPrevented?: boolean;
  target?: EventTarget | null;
  preventDefault?(): void;
  stopPropagation?(): void;
}

type PointerHandlerEvent = Parameters<CanvasViewport['startPan']>[0];

function isEditableTarget(target: EventTarget | null | undefined): boolean {
  const element = target as (Element & { isContentEditable?: boolean }) | null;
  if (!element || typeof element.tagName !== 'string') return false;
  if (element.isContentEditable) return true;
  const tag = element.tagName.toUpperCase();
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  const editable = typeof element.closest === 'function' ? element.closest('[contenteditable]') : null;
  return Boolean(editable && editable.getAttribute('contenteditable') !== 'false');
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

function sameObjectDocument(a: ObjectDocument, b: ObjectDocument): boolean {
  return a === b || textOf(a, serializeObjectDocument) === textOf(b, serializeObjectDocument);
}

function mediaIdsOf(document: CanvasDocument, into = new Set<string>()): Set<string> {
  for (const element of document.elements) if (element.type === 'media') into.add(element.mediaId);
  return into;
}

/**
 * Panels the document speaks of (content or placement) that the workspace does not hold. While
 * some panel could not be read, nothing counts as gone: the content may be that panel's.
 */
function ghostPanelIds(workspace: WorkspaceRecord, document: CanvasDocument): Set<string> {
  const ghosts = new Set<string>();
  if (workspace.warnings.length > 0 || workspace.objects.some((object) => object.warning !== undefined)) return ghosts;
  const objects = new Set(workspace.objects.map((object) => object.id));
  for (const element of document.elements) if (element.parentObjectId !== undefined && !objects.has(element.parentObjectId)) ghosts.add(element.parentObjectId);
  for (const placement of document.placements) if (!objects.has(placement.objectId)) ghosts.add(placement.objectId);
  return ghosts;
}

/** The document without the content, placements and attachments of the given panels. */
function withoutPanels(document: CanvasDocument, deleted: ReadonlySet<string> | undefined): CanvasDocument {
  if (!deleted || deleted.size === 0) return document;
  const removed = new Set<string>();
  for (const objectId of deleted) for (const id of panelElementIds(document, objectId)) removed.add(id);
  const placements = document.placements.filter((p) => !deleted.has(p.objectId));
  if (removed.size === 0 && placements.length === document.placements.length) return document;
  const stale = (attachment: { elementId?: string; objectId?: string } | undefined) =>
    Boolean(attachment && ((attachment.elementId !== undefined && removed.has(attachment.elementId)) || (attachment.elementId === undefined && attachment.objectId !== undefined && deleted.has(attachment.objectId))));
  const elements = document.elements
    .filter((element) => !removed.has(element.id))
    .map((element) => {
      if (element.type !== 'arrow') return element;
      const dropStart = stale(element.startAttachment);
      const dropEnd = stale(element.endAttachment);
      if (!dropStart && !dropEnd) return element;
      const next = { ...element };
      if (dropStart) delete next.startAttachment;
      if (dropEnd) delete next.endAttachment;
      return next;
    });
  return { elements, placements, version: 1 };
}

export class CanvasController<P extends PlacedPanel = PlacedPanel, S extends ControllerStatePort<P> = ControllerStatePort<P>> {
  readonly viewport: CanvasViewport;
  readonly panelDrag: PanelPlacementDrag<P>;
  readonly history: CanvasHistory;
  readonly media: CanvasMedia;
  readonly editing: CanvasEditing<P>;

  readonly #canvasQueues = new Map<string, SaveQueue<CanvasDocument>>();
  readonly #objectQueues = new Map<string, SaveQueue<ObjectDocument>>();
  readonly #lastSaved = new Map<string, CanvasDocument>();
  readonly #chains = new Map<string, Promise<unknown>>();
  readonly #pendingPlacements = new Map<string, P>();
  /** Workspaces whose stored canvas failed to load: their canvas is not saved over. */
  readonly #loadFailed = new Set<string>();
  /** Panels deleted while the editor ran; history steps must not bring their content back. */
  readonly #deletedObjects = new Map<string, Set<string>>();
  /** Media whose element left the document; the blob goes once no history step refers to it. */
  readonly #orphanMedia = new Map<string, Set<string>>();
  readonly #textEditors = new Map<string, TextEditorHandle>();
  #enterGeneration = 0;
  #applyingHistory = false;

  readonly #activeWorkspace: () => WorkspaceRecord | null;
  readonly #updateObjectDocument: NonNullable<CanvasControllerOptions['updateObjectDocument']>;
  readonly #loadCanvasDocument: NonNullable<CanvasControllerOptions['loadCanvasDocument']>;
  readonly #saveCanvasDocument: NonNullable<CanvasControllerOptions['saveCanvasDocument']>;
  readonly #deleteObject: NonNullable<CanvasControllerOptions['deleteObject']>;
  readonly #deleteCanvasMedia: NonNullable<CanvasControllerOptions['deleteCanvasMedia']>;
  readonly #listCanvasMedia: CanvasControllerOptions['listCanvasMedia'];
  /** Workspaces whose stored blobs were swept in this run. */
  readonly #mediaSwept = new Set<string>();
  /** `workspace:media` keys of blobs this run began to store (lower case). */
  readonly #mediaStoredThisRun = new Set<string>();
  readonly nextRender: () => Promise<void>;

  constructor(
    readonly state: S,
    options: CanvasControllerOptions,
  ) {
    this.#activeWorkspace = options.activeWorkspace;
    this.#updateObjectDocument = options.updateObjectDocument ?? (async () => Promise.reject(new Error(PANEL_EDITING_UNAVAILABLE)));
    this.#loadCanvasDocument = options.loadCanvasDocument ?? (async () => emptyCanvasDocument());
    this.#saveCanvasDocument = options.saveCanvasDocument ?? (async () => {});
    this.#deleteObject = options.deleteObject ?? (async () => false);
    this.#deleteCanvasMedia = options.deleteCanvasMedia ?? (async () => {});
    this.#listCanvasMedia = options.listCanvasMedia;
    this.nextRender = options.nextRender ?? (() => tick());
    this.history = new CanvasHistory(undefined, options.afterTurn, (workspaceId) => this.#collectOrphanMedia(workspaceId, false));
    const openId = () => this.#activeWorkspace()?.id ?? null;
    this.viewport = new CanvasViewport(state, openId, { nextRender: this.nextRender, ...options.viewport });
    this.panelDrag = new PanelPlacementDrag<P>(state, this.#activeWorkspace, this.viewport, (placement) => this.persistPlacement(placement), {
      nextRender: this.nextRender,
      beforeChange: (workspaceId) => this.beginCanvasEdit(workspaceId),
    });
    const saveCanvasMedia = options.saveCanvasMedia ?? (async () => {});
    this.media = new CanvasMedia({
      // Marked before the first byte goes, so a sweep never takes a blob whose upload is under way.
      save: (workspaceId, mediaId, blob) => {
        this.#mediaStoredThisRun.add(`${workspaceId}:${mediaId.toLowerCase()}`);
        return saveCanvasMedia(workspaceId, mediaId, blob);
      },
      load: options.loadCanvasMedia ?? (async () => null),
      remove: this.#deleteCanvasMedia,
    });
    this.editing = new CanvasEditing<P>(this.#editingHost());
  }

  // ── documents and saving ──────────────────────────────────────────────

  openWorkspace(): WorkspaceRecord | null {
    return this.#activeWorkspace();
  }

  currentWorkspaceId(): string {
    return this.#activeWorkspace()?.id ?? '';
  }

  canvasLoadFailed(workspaceId: string = this.currentWorkspaceId()): boolean {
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
    this.#recordHistory(workspaceId);
    return true;
  }

  #snapshot(workspaceId: string): HistorySnapshot {
    const workspace = this.#activeWorkspace();
    const objectDocuments = new Map<string, ObjectDocument>();
    if (workspace && workspace.id === workspaceId) for (const object of workspace.objects) objectDocuments.set(object.id, object.document);
    return { canvasDocument: this.state.canvasDocumentFor(workspaceId), objectDocuments };
  }

  #recordHistory(workspaceId: string): void {
    // A locked canvas records nothing: a step of its empty stand-in would write it over the stored one.
    if (this.#applyingHistory || this.#loadFailed.has(workspaceId)) return;
    this.history.record(workspaceId, () => this.#snapshot(workspaceId));
  }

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
    if (!sameCanvas(document, this.state.canvasDocumentFor(workspaceId))) this.#recordHistory(workspaceId);
    return this.#showAndQueueCanvas(workspaceId, document);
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
    if (object && !sameObjectDocument(document, object.document)) this.#recordHistory(workspaceId);
    return this.#objectQueue(workspaceId, objectId).enqueue(document);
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

  async removeObjectReferences(workspaceId: string, objectId: string): Promise<void> {
    const document = this.state.canvasDocumentFor(workspaceId);
    const removed = panelElementIds(document, objectId);
    const mediaIds = new Set<string>();
    for (const element of document.elements) if (element.type === 'media' && removed.has(element.id)) mediaIds.add(element.mediaId);
    let deleted = this.#deletedObjects.get(workspaceId);
    if (!deleted) this.#deletedObjects.set(workspaceId, (deleted = new Set()));
    deleted.add(objectId);
    this.state.removeObject(workspaceId, objectId);
    await this.saveWorkspaceCanvasDocument(workspaceId, this.state.canvasDocumentFor(workspaceId));
    // History steps no longer bring the panel's elements back, so its media can go now.
    await this.media.deleteStored(workspaceId, mediaIds);
  }

  forgetWorkspace(workspaceId: string): void {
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
    this.#orphanMedia.delete(workspaceId);
    this.history.forget(workspaceId);
    this.#chains.delete(workspaceId);
    for (const key of [...this.#pendingPlacements.keys()]) if (key.startsWith(`${workspaceId}:`)) this.#pendingPlacements.delete(key);
    this.#loadFailed.delete(workspaceId);
    this.#deletedObjects.delete(workspaceId);
    this.media.forgetWorkspace(workspaceId);
    this.state.forgetWorkspace(workspaceId);
  }

  /** Whether the document on screen, a canvas document being written or waiting, or the stored one holds the media. */
  canvasReferencesMedia(workspaceId: string, mediaId: string): boolean {
    return this.#liveDocuments(workspaceId).some((document) =>
      document.elements.some((element) => element.type === 'media' && element.mediaId === mediaId),
    );
  }

  /** The workspace's canvas documents that are or will be on disk: on screen, queued and last stored. */
  #liveDocuments(workspaceId: string): CanvasDocument[] {
    const documents = [this.state.canvasDocumentFor(workspaceId), ...(this.#canvasQueues.get(workspaceId)?.values ?? [])];
    const stored = this.#lastSaved.get(workspaceId);
    if (stored) documents.push(stored);
    return documents;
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

  // ── workspaces ────────────────────────────────────────────────────────

  enterWorkspace(record: WorkspaceRecord): void {
    this.viewport.invalidateCameraRestore();
    this.history.forget(record.id);
    this.state.prepareWorkspace(record);
    this.#loadCanvas(record);
    void this.viewport.restoreCamera(record.id);
  }

  /** Loads the stored canvas again after a failed load; gives whether it is now loaded. */
  retryCanvasLoad(): Promise<boolean> {
    const workspace = this.#activeWorkspace();
    if (!workspace || !this.#loadFailed.has(workspace.id)) return Promise.resolve(false);
    return this.#loadCanvas(workspace);
  }

  #loadCanvas(record: WorkspaceRecord): Promise<boolean> {
    const generation = ++this.#enterGeneration;
    const current = () => generation === this.#enterGeneration && this.#activeWorkspace()?.id === record.id;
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
        for (const key of [...this.#pendingPlacements.keys()]) if (key.startsWith(`${record.id}:`)) this.#pendingPlacements.delete(key);
        void this.#sweepStoredMedia(workspace, migrated);
        if (prepared !== loaded) {
          this.saveWorkspaceCanvasDocument(record.id, prepared).then(
            // Media of content dropped with a panel that is gone goes once the document without it is stored.
            () => this.media.deleteStored(record.id, [...ghostMedia].filter((id) => !this.canvasReferencesMedia(record.id, id))),
            () => this.state.announce('Canvas migration could not be saved.'),
          );
        }
        return true;
      })
      .catch(() => {
        if (generation !== this.#enterGeneration) return false;
        this.#loadFailed.add(record.id);
        // What is on screen stands for nothing stored: panels of an earlier visit go too.
        const empty = emptyCanvasDocument();
        this.state.setCanvasDocument(record.id, empty);
        this.state.restorePlacements(this.#activeWorkspace() ?? record, empty);
        for (const key of [...this.#pendingPlacements.keys()]) if (key.startsWith(`${record.id}:`)) this.#pendingPlacements.delete(key);
        this.state.setCanvasLoadFailed(true);
        this.state.markCanvasDocumentReady();
        this.state.announce(CANVAS_LOAD_FAILED);
        return false;
      });
  }

  leaveWorkspace(workspaceId: string = this.currentWorkspaceId()): void {
    this.#enterGeneration++;
    if (workspaceId) this.viewport.captureCamera(workspaceId);
    this.clearInteractions();
    this.viewport.invalidateCameraRestore();
    this.state.leaveWorkspace();
    forgetTextBlocks();
    if (!workspaceId) return;
    this.#collectOrphanMedia(workspaceId, true);
    // Entering again starts a new history, so a closed workspace's steps (each holding a whole
    // document) would only be held in memory until then.
    this.history.forget(workspaceId);
  }

  prepareCanvasDocument(record: WorkspaceRecord, loaded: CanvasDocument): CanvasDocument {
    const ids = new Set(loaded.elements.map((element) => element.id));
    const added: CanvasElement[] = [];
    for (const object of record.objects) {
      object.document.elements.forEach((element, index) => {
        if (ids.has(element.id)) return;
        if (element.type === 'rectangle') {
          added.push({ ...element, parentObjectId: object.id });
        } else if (element.type === 'rich-text') {
          added.push({
            color: '#25332d',
            fontSize: 16,
            height: 56,
            html: sanitizeCanvasHtml(element.html),
            id: element.id,
            textAlign: 'left',
            type: 'text',
            width: 260,
            x: 18,
            y: 18 + 68 * index,
            parentObjectId: object.id,
          });
        } else {
          return;
        }
        ids.add(element.id);
      });
    }
    const placed = this.state.placementsFor(record.id);
    const pending = [...this.#pendingPlacements.entries()].filter(([key]) => key.startsWith(`${record.id}:`)).map(([, value]) => value);
    if (added.length === 0 && pending.length === 0 && (loaded.placements.length > 0 || placed.length === 0)) return loaded;
    let placements: CanvasPlacement[] = loaded.placements.length > 0 ? [...loaded.placements] : placed.map(placementOf);
    for (const panel of pending) {
      const placement = placementOf(panel);
      const index = placements.findIndex((p) => p.objectId === panel.id);
      placements = index >= 0 ? placements.map((p, i) => (i === index ? placement : p)) : [...placements, placement];
    }
    return { elements: [...loaded.elements, ...added], placements, version: 1 };
  }

  // ── history ───────────────────────────────────────────────────────────

  undo(): Promise<boolean> {
    return this.#chainStep('undo');
  }

  redo(): Promise<boolean> {
    return this.#chainStep('redo');
  }

  #chainStep(direction: 'undo' | 'redo'): Promise<boolean> {
    const workspaceId = this.#activeWorkspace()?.id;
    if (!workspaceId) return Promise.resolve(false);
    if (!this.mayEditCanvas(workspaceId)) return Promise.resolve(false);
    const previous = this.#chains.get(workspaceId) ?? Promise.resolve();
    const next = previous.catch(() => undefined).then(() => this.#step(workspaceId, direction));
    this.#chains.set(workspaceId, next);
    void next.finally(() => {
      if (this.#chains.get(workspaceId) === next) this.#chains.delete(workspaceId);
    });
    return next;
  }

  async #step(workspaceId: string, direction: 'undo' | 'redo'): Promise<boolean> {
    await this.settleWorkspaceWrites(workspaceId);
    const move = this.history.step(workspaceId, direction, () => this.#snapshot(workspaceId));
    if (!move) return false;
    try {
      await this.#applySnapshot(workspaceId, move.target);
      this.state.announce(direction === 'undo' ? 'Undid the last canvas change.' : 'Redid the last canvas change.');
      return true;
    } catch {
      move.revert();
      // A write that failed has put the stored document back; the panels follow it.
      const workspace = this.#activeWorkspace();
      if (workspace?.id === workspaceId) this.state.restorePlacements(workspace, this.state.canvasDocumentFor(workspaceId));
      this.state.announce(direction === 'undo' ? 'The last canvas change could not be undone.' : 'The last canvas change could not be redone.');
      return false;
    }
  }

  /** Drops what a step holds of panels deleted since it was taken. */
  #withoutDeletedPanels(workspaceId: string, document: CanvasDocument): CanvasDocument {
    return withoutPanels(document, this.#deletedObjects.get(workspaceId));
  }

  async #applySnapshot(workspaceId: string, snapshot: HistorySnapshot): Promise<void> {
    const workspace = this.#activeWorkspace();
    if (!workspace || workspace.id !== workspaceId) throw new Error(WORKSPACE_NOT_OPEN);
    if (this.#loadFailed.has(workspaceId)) throw new CanvasLockedError();
    const writes: Array<Promise<void>> = [];
    this.#applyingHistory = true;
    try {
      for (const object of workspace.objects) {
        const document = snapshot.objectDocuments.get(object.id);
        if (document && !sameObjectDocument(document, object.document)) writes.push(this.#objectQueue(workspaceId, object.id).enqueue(document));
      }
      const target = this.#withoutDeletedPanels(workspaceId, snapshot.canvasDocument);
      const leaving = mediaIdsOf(this.state.canvasDocumentFor(workspaceId));
      for (const id of mediaIdsOf(target)) leaving.delete(id);
      this.#addOrphans(workspaceId, leaving);
      writes.push(this.#showAndQueueCanvas(workspaceId, target));
      this.state.restorePlacements(workspace, target);
    } finally {
      this.#applyingHistory = false;
    }
    await Promise.all(writes);
  }

  handleHistoryKeydown(event: KeyLike): boolean {
    if (event.defaultPrevented || event.isComposing) return false;
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return false;
    if (isEditableTarget(event.target)) return false;
    const key = event.key.toLowerCase();
    const direction = key === 'z' ? (event.shiftKey ? 'redo' : 'undo') : key === 'y' ? 'redo' : null;
    if (!direction || !this.#activeWorkspace()) return false;
    event.preventDefault?.();
    event.stopPropagation?.();
    void (direction === 'undo' ? this.undo() : this.redo());
    return true;
  }

  // ── media bookkeeping ─────────────────────────────────────────────────

  /**
   * Media deleted in an earlier run waited, for undo, only in that run's memory, so its blob stayed
   * on disk. At the first load of a workspace in this run no history step can bring such media
   * back: every stored blob that no document holds (on screen, queued, stored, loaded or in a
   * history step) and that this run did not store goes. Nothing goes while some panel could not be
   * read, since its content may hold the media.
   */
  async #sweepStoredMedia(workspace: WorkspaceRecord, loaded: CanvasDocument): Promise<void> {
    const workspaceId = workspace.id;
    if (!this.#listCanvasMedia || this.#mediaSwept.has(workspaceId)) return;
    if (workspace.warnings.length > 0 || workspace.objects.some((object) => object.warning !== undefined)) return;
    this.#mediaSwept.add(workspaceId);
    let stored: string[];
    try {
      stored = await this.#listCanvasMedia(workspaceId);
    } catch {
      // Another load tries again; leftover blobs only cost disk space.
      this.#mediaSwept.delete(workspaceId);
      return;
    }
    const documents = [loaded, ...this.#liveDocuments(workspaceId)];
    for (const snapshot of this.history.snapshots(workspaceId)) documents.push(snapshot.canvasDocument);
    const referenced = new Set<string>();
    for (const document of documents) for (const id of mediaIdsOf(document)) referenced.add(id.toLowerCase());
    const gone = stored.filter((id) => {
      const key = id.toLowerCase();
      return !referenced.has(key) && !this.#mediaStoredThisRun.has(`${workspaceId}:${key}`);
    });
    if (gone.length > 0) await this.media.deleteStored(workspaceId, gone);
  }

  #addOrphans(workspaceId: string, mediaIds: Iterable<string>): void {
    let set = this.#orphanMedia.get(workspaceId);
    for (const id of mediaIds) {
      if (!set) this.#orphanMedia.set(workspaceId, (set = new Set()));
      set.add(id);
    }
  }

  /** Deletes orphaned blobs that neither the document nor (unless leaving) any history step uses. */
  #collectOrphanMedia(workspaceId: string, leaving: boolean): void {
    const orphans = this.#orphanMedia.get(workspaceId);
    if (!orphans || orphans.size === 0) return;
    const referenced = mediaIdsOf(this.state.canvasDocumentFor(workspaceId));
    if (!leaving) for (const snapshot of this.history.snapshots(workspaceId)) mediaIdsOf(snapshot.canvasDocument, referenced);
    const gone = [...orphans].filter((id) => !referenced.has(id));
    for (const id of orphans) if (referenced.has(id) && leaving) orphans.delete(id);
    for (const id of gone) orphans.delete(id);
    if (orphans.size === 0) this.#orphanMedia.delete(workspaceId);
    if (gone.length > 0) void this.media.deleteStored(workspaceId, gone);
  }

  // ── elements ──────────────────────────────────────────────────────────

  selectedCanvasElement(): CanvasElement | null {
    const workspace = this.#activeWorkspace();
    const id = this.state.snapshot.selectedGlobalElementId;
    if (!workspace || !id) return null;
    return this.state.canvasDocumentFor(workspace.id).elements.find((element) => element.id === id) ?? null;
  }

  async deleteCanvasElement(workspaceId: string, elementId: string): Promise<void> {
    const document = this.state.canvasDocumentFor(workspaceId);
    const element = document.elements.find((candidate) => candidate.id === elementId);
    if (!element || !this.mayEditCanvas(workspaceId)) return;
    this.#recordHistory(workspaceId);
    // An element copied from a panel's own document would be copied again at the next opening;
    // taking it out of that document too keeps the deletion. Same turn, so the same undo step.
    const cleanups = this.#removeFromObjectDocuments(workspaceId, elementId);
    this.state.removeCanvasElement(workspaceId, elementId);
    await this.saveWorkspaceCanvasDocument(workspaceId, this.state.canvasDocumentFor(workspaceId));
    const cleaned = await this.#retryObjectCleanUp(workspaceId, elementId, cleanups);
    if (element.type === 'media') {
      this.#addOrphans(workspaceId, [element.mediaId]);
      this.#collectOrphanMedia(workspaceId, false);
    }
    this.state.announce(cleaned ? 'Element deleted.' : ELEMENT_MAY_RETURN);
  }

  /**
   * An element still in a panel's own document is copied back at the next opening, so a failed
   * clean-up is tried again (outside the history: the deletion's step already holds it) before
   * the user is told. Gives whether no panel document holds the element any more.
   */
  async #retryObjectCleanUp(workspaceId: string, elementId: string, first: Array<Promise<void>>): Promise<boolean> {
    let results = await Promise.allSettled(first);
    for (let attempt = 1; attempt < OBJECT_CLEAN_UP_ATTEMPTS && results.some((r) => r.status === 'rejected'); attempt++) {
      const workspace = this.#activeWorkspace();
      if (!workspace || workspace.id !== workspaceId) return false;
      const writes = workspace.objects
        .filter((object) => object.document.elements.some((e) => e.id === elementId))
        .map((object) =>
          this.#objectQueue(workspaceId, object.id).enqueue({ ...object.document, elements: object.document.elements.filter((e) => e.id !== elementId) }),
        );
      results = await Promise.allSettled(writes);
    }
    return results.every((r) => r.status === 'fulfilled');
  }

  #removeFromObjectDocuments(workspaceId: string, elementId: string): Array<Promise<void>> {
    const workspace = this.#activeWorkspace();
    if (!workspace || workspace.id !== workspaceId) return [];
    const writes: Array<Promise<void>> = [];
    for (const object of workspace.objects) {
      if (!object.document.elements.some((element) => element.id === elementId)) continue;
      const document: ObjectDocument = { ...object.document, elements: object.document.elements.filter((element) => element.id !== elementId) };
      writes.push(this.saveObjectDocument(workspaceId, object.id, document));
    }
    return writes;
  }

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

  isObjectPlaced(workspaceId: string, objectId: string): boolean {
    return this.state.placementsFor(workspaceId).some((p) => p.id === objectId);
  }

  // ── what spans the managers ──────────────────────────────────────────

  handleCanvasScroll(): void {
    this.viewport.handleScroll();
    this.panelDrag.handleViewportScroll();
    this.viewport.scheduleCameraCapture();
  }

  /** A pan never starts over a panel being dragged. */
  startCanvasPan(event: PointerHandlerEvent): void {
    this.viewport.startPan(event, this.panelDrag.isActive);
  }

  /** A Contents row of a panel not yet on the canvas, pressed, moved and released. */
  startObjectSourceDrag(event: PointerEvent, panel: ObjectRecord): void {
    this.panelDrag.startSource(event, panel, this.viewport.isPanning || this.editing.isResizing);
  }

  startObjectPointerDrag(event: PointerEvent, panel: ObjectRecord, keepSelection = false): void {
    this.panelDrag.start(event, panel, this.viewport.isPanning || this.editing.isResizing, keepSelection);
  }

  handleObjectSourceClick(object: ObjectRecord, options: { additive?: boolean } = {}): void {
    this.state.selectCard(object.id, options);
    this.panelDrag.handleObjectSourceClick(object);
  }

  focusCanvasElement(workspaceId: string, elementId: string, options: { additive?: boolean } = {}): Promise<void> {
    this.state.selectGlobalElement(elementId, options);
    return this.viewport.focusCanvasElement(workspaceId, elementId);
  }

  clearInteractions(): void {
    this.editing.cancelObjectResize();
    this.panelDrag.clear();
    this.viewport.clearPan();
    this.state.resetInteractions();
  }

  #editingHost(): EditingHost<P> {
    return {
      state: this.state,
      controller: this,
      textEditors: this.#textEditors,
      nextRender: () => this.nextRender(),
    };
  }

  attachTextEditor(elementId: string, handle: TextEditorHandle | null): void {
    if (handle) this.#textEditors.set(elementId, handle);
    else this.#textEditors.delete(elementId);
  }
}

export function placementOf(panel: PlacedPanel): CanvasPlacement {
  const placement: CanvasPlacement = { height: panel.height, objectId: panel.id, width: panel.width, x: panel.x, y: panel.y };
  if (panel.fill) placement.fill = panel.fill;
  if (panel.stroke) placement.stroke = panel.stroke;
  return placement;
}


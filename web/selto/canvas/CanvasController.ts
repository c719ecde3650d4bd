// The canvas editor's controller: what the screens and the workspace session call, over managers
// with one job each. Every change of a canvas or panel document goes through its documents: shown
// at once, saved in the background through one save queue per target, and recorded as one undo
// step per turn.
import { tick } from 'svelte';
import { panelElementIds, type CanvasDocument, type CanvasElement, type ObjectDocument, type ObjectRecord, type WorkspaceRecord } from '../model';
import { CanvasDocuments } from './CanvasDocuments';
import { CanvasHistory, type HistorySnapshot, type TurnScheduler } from './CanvasHistory';
import { mediaIdsOf, withoutPanels } from './canvasMigration';
import { historyDirection, type HistoryKey } from './historyKeys';
import { OrphanMedia } from './OrphanMedia';
import { ArrowEditing } from '../elements/arrow/arrowEditing';
import { CardEditing } from '../elements/card/cardEditing';
import { MediaEditing } from '../elements/media/mediaEditing';
import { TextEditing } from '../text/textEditing';
import { SelectionCentring } from './centring';
import { PanelResize } from './PanelResize';
import { CanvasMedia } from './CanvasMedia';
import { forgetTextBlocks } from './TextAnchors';
import { PanelPlacementDrag, type PlacementStatePort } from './PanelPlacement';
import type { CanvasTool, PlacedPanel, TextArrowSource } from './types';
import type { SelectionItem } from './selection';
import { CanvasViewport, type ViewportOptions, type ViewportStatePort } from './Viewport';

import { CanvasLockedError } from './canvasLock';

export { CANVAS_LOAD_FAILED, CANVAS_LOCKED } from './canvasLock';
export { placementOf } from './canvasMigration';
const ELEMENT_MAY_RETURN = 'Element deleted from the canvas, but its panel could not be updated, so it may come back when the workspace is opened again.';
const OBJECT_CLEAN_UP_ATTEMPTS = 3;
const WORKSPACE_NOT_OPEN = 'The workspace is no longer open.';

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

type PointerHandlerEvent = Parameters<CanvasViewport['startPan']>[0];

export class CanvasController<P extends PlacedPanel = PlacedPanel, S extends ControllerStatePort<P> = ControllerStatePort<P>> {
  readonly documents: CanvasDocuments<P>;
  readonly viewport: CanvasViewport;
  readonly panelDrag: PanelPlacementDrag<P>;
  readonly history: CanvasHistory;
  readonly media: CanvasMedia;
  readonly orphanMedia: OrphanMedia;
  readonly textEditing: TextEditing<P>;
  readonly cardEditing: CardEditing<P>;
  readonly arrowEditing: ArrowEditing<P>;
  readonly mediaEditing: MediaEditing<P>;
  readonly centring: SelectionCentring<P>;
  readonly panelResize: PanelResize<P>;

  readonly #chains = new Map<string, Promise<unknown>>();
  /** Panels deleted while the editor ran; history steps must not bring their content back. */
  readonly #deletedObjects = new Map<string, Set<string>>();
  readonly #activeWorkspace: () => WorkspaceRecord | null;
  readonly nextRender: () => Promise<void>;

  constructor(
    readonly state: S,
    options: CanvasControllerOptions,
  ) {
    this.#activeWorkspace = options.activeWorkspace;
    this.nextRender = options.nextRender ?? (() => tick());
    this.history = new CanvasHistory(undefined, options.afterTurn, (workspaceId) => this.orphanMedia.collect(workspaceId, false));
    this.documents = new CanvasDocuments<P>(state, {
      activeWorkspace: this.#activeWorkspace,
      history: this.history,
      updateObjectDocument: options.updateObjectDocument,
      loadCanvasDocument: options.loadCanvasDocument,
      saveCanvasDocument: options.saveCanvasDocument,
      deleteObject: options.deleteObject,
      deleteMedia: (workspaceId, mediaIds) => this.media.deleteStored(workspaceId, mediaIds),
      onLoaded: (workspace, migrated, loaded) => void this.orphanMedia.sweepStored(workspace, migrated, loaded),
    });
    const openId = () => this.#activeWorkspace()?.id ?? null;
    this.viewport = new CanvasViewport(state, openId, { nextRender: this.nextRender, ...options.viewport });
    this.panelDrag = new PanelPlacementDrag<P>(state, this.#activeWorkspace, this.viewport, (placement) => this.documents.persistPlacement(placement), {
      nextRender: this.nextRender,
      beforeChange: (workspaceId) => this.documents.beginCanvasEdit(workspaceId),
    });
    const saveCanvasMedia = options.saveCanvasMedia ?? (async () => {});
    this.media = new CanvasMedia({
      save: (workspaceId, mediaId, blob) => {
        this.orphanMedia.markStored(workspaceId, mediaId);
        return saveCanvasMedia(workspaceId, mediaId, blob);
      },
      load: options.loadCanvasMedia ?? (async () => null),
      remove: options.deleteCanvasMedia ?? (async () => {}),
    });
    this.orphanMedia = new OrphanMedia({
      canvasDocumentFor: (workspaceId) => this.state.canvasDocumentFor(workspaceId),
      historyDocuments: (workspaceId) => this.history.snapshots(workspaceId).map((snapshot) => snapshot.canvasDocument),
      liveDocuments: (workspaceId) => this.documents.liveDocuments(workspaceId),
      deleteStored: (workspaceId, mediaIds) => this.media.deleteStored(workspaceId, mediaIds),
      listStored: options.listCanvasMedia,
    });
    const host = { state: this.state, controller: this };
    this.textEditing = new TextEditing<P>(host);
    this.cardEditing = new CardEditing<P>(host, this.textEditing);
    this.arrowEditing = new ArrowEditing<P>(host);
    this.mediaEditing = new MediaEditing<P>(host);
    this.centring = new SelectionCentring<P>(host);
    this.panelResize = new PanelResize<P>(host);
  }

  openWorkspace(): WorkspaceRecord | null {
    return this.#activeWorkspace();
  }

  currentWorkspaceId(): string {
    return this.#activeWorkspace()?.id ?? '';
  }

  // ── workspaces ────────────────────────────────────────────────────────

  enterWorkspace(record: WorkspaceRecord): void {
    this.viewport.invalidateCameraRestore();
    this.history.forget(record.id);
    this.state.prepareWorkspace(record);
    void this.documents.load(record);
    void this.viewport.restoreCamera(record.id);
  }

  leaveWorkspace(workspaceId: string = this.currentWorkspaceId()): void {
    this.documents.invalidateLoad();
    if (workspaceId) this.viewport.captureCamera(workspaceId);
    this.clearInteractions();
    this.viewport.invalidateCameraRestore();
    this.state.leaveWorkspace();
    forgetTextBlocks();
    if (!workspaceId) return;
    this.orphanMedia.collect(workspaceId, true);
    // Entering again starts a new history, so a closed workspace's steps (each holding a whole
    // document) would only be held in memory until then.
    this.history.forget(workspaceId);
  }

  forgetWorkspace(workspaceId: string): void {
    this.documents.forget(workspaceId);
    this.orphanMedia.forget(workspaceId);
    this.history.forget(workspaceId);
    this.#chains.delete(workspaceId);
    this.#deletedObjects.delete(workspaceId);
    this.media.forgetWorkspace(workspaceId);
    this.state.forgetWorkspace(workspaceId);
  }

  /** The workspace session waits on this before it closes or deletes a workspace. */
  settleWorkspaceWrites(workspaceId: string): Promise<void> {
    return this.documents.settleWorkspaceWrites(workspaceId);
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
    await this.documents.saveWorkspaceCanvasDocument(workspaceId, this.state.canvasDocumentFor(workspaceId));
    // History steps no longer bring the panel's elements back, so its media can go now.
    await this.media.deleteStored(workspaceId, mediaIds);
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
    if (!this.documents.mayEditCanvas(workspaceId)) return Promise.resolve(false);
    const previous = this.#chains.get(workspaceId) ?? Promise.resolve();
    const next = previous.catch(() => undefined).then(() => this.#step(workspaceId, direction));
    this.#chains.set(workspaceId, next);
    void next.finally(() => {
      if (this.#chains.get(workspaceId) === next) this.#chains.delete(workspaceId);
    });
    return next;
  }

  async #step(workspaceId: string, direction: 'undo' | 'redo'): Promise<boolean> {
    await this.documents.settleWorkspaceWrites(workspaceId);
    const move = this.history.step(workspaceId, direction, () => this.documents.snapshot(workspaceId));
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

  async #applySnapshot(workspaceId: string, snapshot: HistorySnapshot): Promise<void> {
    const workspace = this.#activeWorkspace();
    if (!workspace || workspace.id !== workspaceId) throw new Error(WORKSPACE_NOT_OPEN);
    if (this.documents.canvasLoadFailed(workspaceId)) throw new CanvasLockedError();
    // A step drops what it holds of panels deleted since it was taken.
    const target = withoutPanels(snapshot.canvasDocument, this.#deletedObjects.get(workspaceId));
    const leaving = mediaIdsOf(this.state.canvasDocumentFor(workspaceId));
    for (const id of mediaIdsOf(target)) leaving.delete(id);
    this.orphanMedia.add(workspaceId, leaving);
    await this.documents.writeStep(workspace, snapshot, target);
  }

  handleHistoryKeydown(event: HistoryKey): boolean {
    const direction = historyDirection(event);
    if (!direction || !this.#activeWorkspace()) return false;
    event.preventDefault?.();
    event.stopPropagation?.();
    void (direction === 'undo' ? this.undo() : this.redo());
    return true;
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
    if (!element || !this.documents.mayEditCanvas(workspaceId)) return;
    this.documents.recordHistory(workspaceId);
    // An element copied from a panel's own document would be copied again at the next opening;
    // taking it out of that document too keeps the deletion. Same turn, so the same undo step.
    const cleanups = this.#removeFromObjectDocuments(workspaceId, elementId);
    this.state.removeCanvasElement(workspaceId, elementId);
    await this.documents.saveWorkspaceCanvasDocument(workspaceId, this.state.canvasDocumentFor(workspaceId));
    const cleaned = await this.#retryObjectCleanUp(workspaceId, elementId, cleanups);
    if (element.type === 'media') {
      this.orphanMedia.add(workspaceId, [element.mediaId]);
      this.orphanMedia.collect(workspaceId, false);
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
          this.documents.writeObjectDocument(workspaceId, object.id, { ...object.document, elements: object.document.elements.filter((e) => e.id !== elementId) }),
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
      writes.push(this.documents.saveObjectDocument(workspaceId, object.id, document));
    }
    return writes;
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
    this.panelDrag.startSource(event, panel, this.viewport.isPanning || this.panelResize.isResizing);
  }

  startObjectPointerDrag(event: PointerEvent, panel: ObjectRecord, keepSelection = false): void {
    this.panelDrag.start(event, panel, this.viewport.isPanning || this.panelResize.isResizing, keepSelection);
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
    this.panelResize.cancelObjectResize();
    this.panelDrag.clear();
    this.viewport.clearPan();
    this.state.resetInteractions();
  }
}

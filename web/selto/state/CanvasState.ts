// The canvas editor's state: per visited workspace its document, placed panels, camera and zoom;
// for the workspace on screen the selection, tool, editing and drag fields. It never saves: the
// canvas controller decides what to write. The work is done by the managers beside it, each over
// the same snapshot; this class holds the snapshot, the lifecycle and the methods the editor calls.

import { State } from '../../shell/state';
import type { CanvasPoint, CanvasTool, PlacedPanel, SearchHighlight, SelectOptions, TextArrowSource } from '../canvas/types';
import type { CanvasDocument, ObjectRecord, WorkspaceRecord } from '../model';
import { CanvasGestures } from './CanvasGestures';
import { CanvasRemoval } from './CanvasRemoval';
import { CanvasSelection } from './CanvasSelection';
import {
  initialCanvasSnapshot,
  transientState,
  workspaceViewState,
  type Camera,
  type CanvasSnapshot,
  type CanvasStore,
} from './canvasSnapshot';
import { CanvasTools } from './CanvasTools';
import { EnteringPanels } from './EnteringPanels';
import { PanelPlacements } from './PanelPlacements';
import { VisitedWorkspaces } from './VisitedWorkspaces';

export type { CanvasPoint, CanvasTool, PlacedPanel, SearchHighlight, SelectOptions, TextArrowSource } from '../canvas/types';
export { MAX_ZOOM, MIN_ZOOM } from '../canvas/geometry';
export { initialCanvasSnapshot, type Camera, type CanvasSnapshot, type SelectedItem } from './canvasSnapshot';
export { DEFAULT_PANEL_HEIGHT, DEFAULT_PANEL_WIDTH } from './PanelPlacements';

export class CanvasState extends State<CanvasSnapshot> {
  readonly #entering: EnteringPanels;
  readonly #placements: PanelPlacements;
  readonly #visited: VisitedWorkspaces;
  readonly #selection: CanvasSelection;
  readonly #removal: CanvasRemoval;
  readonly #tools: CanvasTools;
  readonly #gestures: CanvasGestures;

  constructor() {
    super(initialCanvasSnapshot());
    // The managers read the snapshot and write patches through this state itself.
    const store: CanvasStore = this;
    this.#entering = new EnteringPanels(store);
    this.#placements = new PanelPlacements(store, this.#entering);
    this.#visited = new VisitedWorkspaces(store, this.#entering);
    this.#selection = new CanvasSelection(store);
    this.#removal = new CanvasRemoval(store);
    this.#tools = new CanvasTools(store);
    this.#gestures = new CanvasGestures(store);
  }

  /** Publishes the snapshot with these fields changed; the managers write through it. */
  patch(patch: Partial<CanvasSnapshot>): void {
    this.publish({ ...this.snapshot, ...patch });
  }

  // Reading

  placementsFor(workspaceId: string): readonly PlacedPanel[] {
    return this.#placements.placementsFor(workspaceId);
  }

  cameraFor(workspaceId: string): Camera | undefined {
    return this.#visited.cameraFor(workspaceId);
  }

  zoomFor(workspaceId: string): number {
    return this.#visited.zoomFor(workspaceId);
  }

  canvasDocumentFor(workspaceId: string): CanvasDocument {
    return this.#visited.canvasDocumentFor(workspaceId);
  }

  isEntering(workspaceId: string, objectId: string): boolean {
    return this.#entering.isEntering(workspaceId, objectId);
  }

  selectedPanelIds(): string[] {
    return this.#selection.selectedPanelIds();
  }

  selectedElementIds(): string[] {
    return this.#selection.selectedElementIds();
  }

  // Documents and placements

  setCanvasDocument(workspaceId: string, document: CanvasDocument): void {
    this.#visited.setCanvasDocument(workspaceId, document);
  }

  restorePlacements(workspace: WorkspaceRecord, document: CanvasDocument): void {
    this.#placements.restorePlacements(workspace, document);
  }

  reconcile(workspace: WorkspaceRecord): void {
    this.#placements.reconcile(workspace);
  }

  updateObject(workspaceId: string, object: ObjectRecord): void {
    this.#placements.updateObject(workspaceId, object);
  }

  updatePlacementStyle(workspaceId: string, objectId: string, style: { fill?: string; stroke?: string }): PlacedPanel | undefined {
    return this.#placements.updatePlacementStyle(workspaceId, objectId, style);
  }

  place(workspaceId: string, object: ObjectRecord | PlacedPanel, point: CanvasPoint): PlacedPanel {
    return this.#placements.place(workspaceId, object, point);
  }

  movePlacements(workspaceId: string, moves: readonly { panel: ObjectRecord | PlacedPanel; point: CanvasPoint }[]): PlacedPanel[] {
    return this.#placements.movePlacements(workspaceId, moves);
  }

  announceAlreadyPlaced(object: { title: string }): void {
    this.announce(`${object.title} is already on the canvas.`);
  }

  resizeObject(workspaceId: string, objectId: string, size: { width: number; height: number }): void {
    this.#placements.resizeObject(workspaceId, objectId, size);
  }

  removeObject(workspaceId: string, objectId: string): void {
    this.#removal.removeObject(workspaceId, objectId);
  }

  removeCanvasElement(workspaceId: string, elementId: string): void {
    this.#removal.removeCanvasElement(workspaceId, elementId);
  }

  setCanvasLoadFailed(isCanvasLoadFailed: boolean): void {
    if (this.snapshot.isCanvasLoadFailed !== isCanvasLoadFailed) this.patch({ isCanvasLoadFailed });
  }

  markCanvasDocumentReady(): void {
    if (!this.snapshot.isCanvasDocumentReady) this.patch({ isCanvasDocumentReady: true });
  }

  prepareWorkspace(workspace: WorkspaceRecord): void {
    this.reconcile(workspace);
    this.patch(workspaceViewState());
    this.resetInteractions();
  }

  leaveWorkspace(): void {
    this.patch({ ...workspaceViewState(), activeTool: 'select' });
    this.resetInteractions();
  }

  forgetWorkspace(workspaceId: string): void {
    this.#visited.forgetWorkspace(workspaceId);
  }

  /** Drops every workspace's memory (documents, panels, cameras, zooms): the user signed out. */
  forgetAllWorkspaces(): void {
    this.#visited.forgetAll();
  }

  // Cameras and zoom

  setZoom(workspaceId: string, zoom: number): number {
    return this.#visited.setZoom(workspaceId, zoom);
  }

  rememberCamera(workspaceId: string, camera: Camera): void {
    this.#visited.rememberCamera(workspaceId, camera);
  }

  cameraRestored(workspaceId: string, camera: Camera): void {
    this.#visited.cameraRestored(workspaceId, camera);
  }

  markCameraReady(): void {
    if (!this.snapshot.isCameraReady) this.patch({ isCameraReady: true });
  }

  // Interaction

  setDragging(panel: ObjectRecord | PlacedPanel | null, options: { floating?: boolean; overCanvas?: boolean } = {}): void {
    this.#gestures.setDragging(panel, options);
  }

  setPanning(isPanning: boolean): void {
    this.#gestures.setPanning(isPanning);
  }

  setResizingObject(resizingObjectId: string | null): void {
    this.#gestures.setResizingObject(resizingObjectId);
  }

  resetInteractions(): void {
    this.#gestures.resetInteractions();
  }

  clearEntering(workspaceId: string, objectId: string): void {
    this.#entering.clear(workspaceId, objectId);
  }

  setTool(activeTool: CanvasTool): void {
    this.#tools.setTool(activeTool);
  }

  setTextArrowSource(textArrowSource: TextArrowSource | null): void {
    this.#tools.setTextArrowSource(textArrowSource);
  }

  setTextArrowCursor(point: CanvasPoint | null): void {
    this.#tools.setTextArrowCursor(point);
  }

  setShapeFill(shapeFill: string): void {
    this.#tools.setShapeFill(shapeFill);
  }

  setShapeStroke(shapeStroke: string): void {
    this.#tools.setShapeStroke(shapeStroke);
  }

  /** Publishes even for the same text, so that the status region reads it again. */
  announce(announcement: string): void {
    this.patch({ announcement });
  }

  setSearchHighlight(searchHighlight: SearchHighlight | null): void {
    this.patch({ searchHighlight });
  }

  // Selection

  selectCard(objectId: string | null, options?: SelectOptions): void {
    this.#selection.selectCard(objectId, options);
  }

  selectGlobalElement(elementId: string | null, options?: SelectOptions): void {
    this.#selection.selectGlobalElement(elementId, options);
  }

  selectElement(objectId: string | null, elementId: string, options?: SelectOptions): void {
    this.#selection.selectElement(objectId, elementId, options);
  }

  clearSelection(): void {
    this.#selection.clearSelection();
  }

  editText(elementId: string | null): void {
    this.#selection.editText(elementId);
  }

  // Lifecycle

  override exit(): void {
    this.#entering.stop();
    this.patch(transientState());
  }
}

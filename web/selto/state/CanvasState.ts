// The canvas editor's state: per visited workspace its document, placed panels, camera and zoom;
// for the workspace on screen the selection, tool, editing and drag fields. It never saves: the
// canvas controller decides what to write.

import { State } from '../../shell/state';
import { shiftAttachedArrows } from '../canvas/gestures';
import { MAX_ZOOM, MIN_ZOOM } from '../canvas/geometry';
import type { CanvasCamera, CanvasPoint, CanvasTool, PlacedPanel, SearchHighlight, SelectOptions, TextArrowSource } from '../canvas/types';
import {
  emptyCanvasDocument,
  panelElementIds,
  type ArrowAttachment,
  type CanvasDocument,
  type CanvasElement,
  type ObjectRecord,
  type WorkspaceRecord,
} from '../model';

export type { CanvasPoint, CanvasTool, PlacedPanel, SearchHighlight, SelectOptions, TextArrowSource } from '../canvas/types';
export { MAX_ZOOM, MIN_ZOOM } from '../canvas/geometry';
export type Camera = CanvasCamera;

export interface SelectedItem {
  kind: 'panel' | 'element';
  id: string;
}

export interface CanvasSnapshot {
  activeTool: CanvasTool;
  announcement: string;
  cameras: Readonly<Record<string, Camera>>;
  canvasDocuments: Readonly<Record<string, CanvasDocument>>;
  draggingObjectId: string | null;
  editingTextId: string | null;
  enteringObjects: Readonly<Record<string, true>>;
  floatingObject: ObjectRecord | PlacedPanel | null;
  isCameraReady: boolean;
  isCanvasDocumentReady: boolean;
  /** The open workspace's stored canvas could not be loaded; its canvas is locked until a retry. */
  isCanvasLoadFailed: boolean;
  isDropTarget: boolean;
  isPanning: boolean;
  placements: Readonly<Record<string, readonly PlacedPanel[]>>;
  resizingObjectId: string | null;
  searchHighlight: SearchHighlight | null;
  selectedItems: SelectedItem[];
  selectedCardId: string | null;
  selectedElementId: string | null;
  selectedGlobalElementId: string | null;
  shapeFill: string;
  shapeStroke: string;
  textArrowSource: TextArrowSource | null;
  textArrowCursor: CanvasPoint | null;
  zooms: Readonly<Record<string, number>>;
}

export const DEFAULT_PANEL_WIDTH = 360;
export const DEFAULT_PANEL_HEIGHT = 286;
const ENTERING_MS = 320;

// Readiness, selection, editing and highlight of the workspace on screen: cleared when another
// workspace comes or this one goes.
function workspaceViewState() {
  return {
    editingTextId: null,
    isCameraReady: false,
    isCanvasDocumentReady: false,
    isCanvasLoadFailed: false,
    searchHighlight: null,
    selectedItems: [],
    selectedCardId: null,
    selectedElementId: null,
    selectedGlobalElementId: null,
    textArrowSource: null,
    textArrowCursor: null,
  } satisfies Partial<CanvasSnapshot>;
}

// The workspace view with gestures and entering panels: what leaving the section clears, and how a
// new state starts.
function transientState() {
  return {
    ...workspaceViewState(),
    draggingObjectId: null,
    enteringObjects: {},
    floatingObject: null,
    isDropTarget: false,
    isPanning: false,
    resizingObjectId: null,
  } satisfies Partial<CanvasSnapshot>;
}

export function initialCanvasSnapshot(): CanvasSnapshot {
  return {
    ...transientState(),
    activeTool: 'select',
    announcement: '',
    cameras: {},
    canvasDocuments: {},
    placements: {},
    shapeFill: '#dcece5',
    shapeStroke: '#397565',
    zooms: {},
  };
}

const itemKey = (item: SelectedItem) => `${item.kind}:${item.id}`;
const enteringKey = (workspaceId: string, objectId: string) => `${workspaceId}:${objectId}`;

function without<T>(record: Readonly<Record<string, T>>, key: string): Record<string, T> {
  const copy = { ...record };
  delete copy[key];
  return copy;
}

/** The placed panel of an object: the record's fields with the placement's box and colours. */
function placedFrom(object: ObjectRecord, box: { x: number; y: number; width: number; height: number; fill?: string; stroke?: string }): PlacedPanel {
  const placed: PlacedPanel = { ...object, x: box.x, y: box.y, width: box.width, height: box.height };
  delete placed.fill;
  delete placed.stroke;
  if (box.fill !== undefined) placed.fill = box.fill;
  if (box.stroke !== undefined) placed.stroke = box.stroke;
  return placed;
}

/** The object record inside a placed panel. */
function objectOf(panel: ObjectRecord | PlacedPanel): ObjectRecord {
  const { document, id, title, type, warning } = panel;
  const out: ObjectRecord = { document, id, title, type };
  if (warning !== undefined) out.warning = warning;
  return out;
}

function detach(element: CanvasElement, attachedTo: (attachment: ArrowAttachment) => boolean): CanvasElement {
  if (element.type !== 'arrow') return element;
  const start = element.startAttachment && attachedTo(element.startAttachment);
  const end = element.endAttachment && attachedTo(element.endAttachment);
  if (!start && !end) return element;
  const copy = { ...element };
  if (start) delete copy.startAttachment;
  if (end) delete copy.endAttachment;
  return copy;
}

function selectionFields(items: readonly SelectedItem[]) {
  const last = items[items.length - 1];
  if (!last) return { selectedCardId: null, selectedElementId: null, selectedGlobalElementId: null };
  if (last.kind === 'panel') return { selectedCardId: last.id, selectedElementId: null, selectedGlobalElementId: null };
  return { selectedCardId: null, selectedElementId: last.id, selectedGlobalElementId: last.id };
}

export class CanvasState extends State<CanvasSnapshot> {
  readonly #timers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor() {
    super(initialCanvasSnapshot());
  }

  #set(patch: Partial<CanvasSnapshot>): void {
    this.publish({ ...this.snapshot, ...patch });
  }

  // Reading

  placementsFor(workspaceId: string): readonly PlacedPanel[] {
    return this.snapshot.placements[workspaceId] ?? [];
  }

  cameraFor(workspaceId: string): Camera | undefined {
    return this.snapshot.cameras[workspaceId];
  }

  zoomFor(workspaceId: string): number {
    return this.snapshot.zooms[workspaceId] ?? 1;
  }

  canvasDocumentFor(workspaceId: string): CanvasDocument {
    return this.snapshot.canvasDocuments[workspaceId] ?? emptyCanvasDocument();
  }

  isEntering(workspaceId: string, objectId: string): boolean {
    return this.snapshot.enteringObjects[enteringKey(workspaceId, objectId)] === true;
  }

  selectedPanelIds(): string[] {
    return this.snapshot.selectedItems.filter((item) => item.kind === 'panel').map((item) => item.id);
  }

  selectedElementIds(): string[] {
    return this.snapshot.selectedItems.filter((item) => item.kind === 'element').map((item) => item.id);
  }

  // Documents and placements

  setCanvasDocument(workspaceId: string, document: CanvasDocument): void {
    if (this.snapshot.canvasDocuments[workspaceId] === document) return;
    this.#set({ canvasDocuments: { ...this.snapshot.canvasDocuments, [workspaceId]: document } });
  }

  #setPlacements(workspaceId: string, panels: readonly PlacedPanel[], patch: Partial<CanvasSnapshot> = {}): void {
    this.#set({ placements: { ...this.snapshot.placements, [workspaceId]: panels }, ...patch });
  }

  restorePlacements(workspace: WorkspaceRecord, document: CanvasDocument): void {
    const objects = new Map(workspace.objects.map((object) => [object.id, object]));
    const panels: PlacedPanel[] = [];
    for (const placement of document.placements) {
      const object = objects.get(placement.objectId);
      if (object) panels.push(placedFrom(object, placement));
    }
    this.#setPlacements(workspace.id, panels);
  }

  reconcile(workspace: WorkspaceRecord): void {
    const current = this.snapshot.placements[workspace.id];
    if (!current || current.length === 0) return;
    const objects = new Map(workspace.objects.map((object) => [object.id, object]));
    const panels = current.flatMap((panel) => {
      const object = objects.get(panel.id);
      return object ? [placedFrom(object, panel)] : [];
    });
    this.#setPlacements(workspace.id, panels);
  }

  updateObject(workspaceId: string, object: ObjectRecord): void {
    const current = this.placementsFor(workspaceId);
    const index = current.findIndex((panel) => panel.id === object.id);
    if (index < 0) return;
    const panels = [...current];
    panels[index] = placedFrom(object, current[index]);
    this.#setPlacements(workspaceId, panels);
  }

  updatePlacementStyle(workspaceId: string, objectId: string, style: { fill?: string; stroke?: string }): PlacedPanel | undefined {
    const current = this.placementsFor(workspaceId);
    const index = current.findIndex((panel) => panel.id === objectId);
    if (index < 0) return undefined;
    const changed: PlacedPanel = { ...current[index] };
    if (style.fill !== undefined) changed.fill = style.fill;
    if (style.stroke !== undefined) changed.stroke = style.stroke;
    const panels = [...current];
    panels[index] = changed;
    this.#setPlacements(workspaceId, panels);
    return changed;
  }

  #shiftArrows(workspaceId: string, objectIds: string[], dx: number, dy: number): CanvasDocument | undefined {
    const document = this.snapshot.canvasDocuments[workspaceId];
    if (!document || (dx === 0 && dy === 0) || objectIds.length === 0) return undefined;
    const inside = new Set<string>();
    for (const objectId of objectIds) for (const id of panelElementIds(document, objectId)) inside.add(id);
    // Arrows inside a moved panel move with it; only arrows elsewhere follow their attachments.
    const elements = shiftAttachedArrows(document.elements, { objectIds, elementIds: inside, excludeElementIds: inside }, dx, dy);
    if (elements === document.elements) return undefined;
    return { ...document, elements: elements as CanvasElement[] };
  }

  #markEntering(workspaceId: string, objectIds: string[]): Record<string, true> {
    const marks = { ...this.snapshot.enteringObjects };
    for (const objectId of objectIds) {
      const key = enteringKey(workspaceId, objectId);
      marks[key] = true;
      const running = this.#timers.get(key);
      if (running) clearTimeout(running);
      this.#timers.set(
        key,
        setTimeout(() => {
          this.#timers.delete(key);
          if (this.snapshot.enteringObjects[key]) this.#set({ enteringObjects: without(this.snapshot.enteringObjects, key) });
        }, ENTERING_MS),
      );
    }
    return marks;
  }

  place(workspaceId: string, object: ObjectRecord | PlacedPanel, point: CanvasPoint): PlacedPanel {
    const current = this.placementsFor(workspaceId);
    const index = current.findIndex((panel) => panel.id === object.id);
    const existing = index >= 0 ? current[index] : undefined;
    const frame = object.document?.frame;
    const width = existing?.width ?? frame?.width ?? DEFAULT_PANEL_WIDTH;
    const height = existing?.height ?? frame?.height ?? DEFAULT_PANEL_HEIGHT;
    const placed = placedFrom(objectOf(object), { x: point.x, y: point.y, width, height, fill: existing?.fill, stroke: existing?.stroke });
    const panels = [...current];
    const patch: Partial<CanvasSnapshot> = {};
    if (existing) {
      panels[index] = placed;
      const shifted = this.#shiftArrows(workspaceId, [placed.id], point.x - existing.x, point.y - existing.y);
      if (shifted) patch.canvasDocuments = { ...this.snapshot.canvasDocuments, [workspaceId]: shifted };
      patch.announcement = `${placed.title} moved to ${point.x}, ${point.y} on the canvas.`;
    } else {
      panels.push(placed);
      patch.announcement = `${placed.title} added to the canvas at ${point.x}, ${point.y}.`;
      patch.enteringObjects = this.#markEntering(workspaceId, [placed.id]);
    }
    this.#setPlacements(workspaceId, panels, patch);
    return placed;
  }

  movePlacements(workspaceId: string, moves: readonly { panel: ObjectRecord | PlacedPanel; point: CanvasPoint }[]): PlacedPanel[] {
    const last = new Map<string, { panel: ObjectRecord | PlacedPanel; point: CanvasPoint }>();
    for (const move of moves) last.set(move.panel.id, move);
    if (last.size === 0) return [];
    const current = this.placementsFor(workspaceId);
    const byId = new Map(current.map((panel) => [panel.id, panel]));
    const moved: PlacedPanel[] = [];
    const deltas: { id: string; dx: number; dy: number }[] = [];
    const added: string[] = [];
    for (const { panel, point } of last.values()) {
      const existing = byId.get(panel.id);
      const base: PlacedPanel = existing ?? placedFrom(objectOf(panel), {
        x: point.x,
        y: point.y,
        width: 'width' in panel ? panel.width : panel.document?.frame?.width ?? DEFAULT_PANEL_WIDTH,
        height: 'height' in panel ? panel.height : panel.document?.frame?.height ?? DEFAULT_PANEL_HEIGHT,
        fill: 'fill' in panel ? panel.fill : undefined,
        stroke: 'stroke' in panel ? panel.stroke : undefined,
      });
      const next = { ...base, x: point.x, y: point.y };
      moved.push(next);
      deltas.push({ id: next.id, dx: existing ? point.x - existing.x : 0, dy: existing ? point.y - existing.y : 0 });
      if (!existing) added.push(next.id);
    }
    const movedById = new Map(moved.map((panel) => [panel.id, panel]));
    const panels = current.map((panel) => movedById.get(panel.id) ?? panel);
    for (const id of added) panels.push(movedById.get(id)!);

    const document = this.snapshot.canvasDocuments[workspaceId];
    let elements = document?.elements;
    if (document && elements) {
      const movedIds = moved.map((panel) => panel.id);
      const inside = new Set<string>();
      for (const id of movedIds) for (const elementId of panelElementIds(document, id)) inside.add(elementId);
      const first = deltas[0];
      const uniform = deltas.every((delta) => delta.dx === first.dx && delta.dy === first.dy);
      if (uniform) {
        elements = shiftAttachedArrows(elements, { objectIds: movedIds, elementIds: inside, excludeElementIds: inside }, first.dx, first.dy) as CanvasElement[];
      } else {
        for (const delta of deltas) {
          if (delta.dx === 0 && delta.dy === 0) continue;
          const own = panelElementIds(document, delta.id);
          elements = shiftAttachedArrows(elements, { objectId: delta.id, elementIds: own, excludeElementIds: inside }, delta.dx, delta.dy) as CanvasElement[];
        }
      }
    }
    const patch: Partial<CanvasSnapshot> = {
      announcement: moved.length === 1 ? `${moved[0].title} moved to ${moved[0].x}, ${moved[0].y} on the canvas.` : `${moved.length} panels moved on the canvas.`,
    };
    if (document && elements !== document.elements) {
      patch.canvasDocuments = { ...this.snapshot.canvasDocuments, [workspaceId]: { ...document, elements: elements as CanvasElement[] } };
    }
    if (added.length > 0) patch.enteringObjects = this.#markEntering(workspaceId, added);
    this.#setPlacements(workspaceId, panels, patch);
    return moved;
  }

  announceAlreadyPlaced(object: { title: string }): void {
    this.announce(`${object.title} is already on the canvas.`);
  }

  resizeObject(workspaceId: string, objectId: string, size: { width: number; height: number }): void {
    const current = this.placementsFor(workspaceId);
    const index = current.findIndex((panel) => panel.id === objectId);
    if (index < 0) return;
    const panels = [...current];
    panels[index] = { ...current[index], width: size.width, height: size.height };
    this.#setPlacements(workspaceId, panels, {
      announcement: `${current[index].title} resized to ${Math.round(size.width)} by ${Math.round(size.height)}.`,
    });
  }

  removeObject(workspaceId: string, objectId: string): void {
    const snapshot = this.snapshot;
    const document = this.canvasDocumentFor(workspaceId);
    const removed = panelElementIds(document, objectId);
    const attached = (attachment: ArrowAttachment) =>
      attachment.objectId === objectId || (attachment.elementId !== undefined && removed.has(attachment.elementId));
    const arrowsOnPanel = new Set(
      document.elements
        .filter((element) => element.type === 'arrow' && ((element.startAttachment && attached(element.startAttachment)) || (element.endAttachment && attached(element.endAttachment))))
        .map((element) => element.id),
    );
    const nextDocument: CanvasDocument = {
      ...document,
      elements: document.elements.filter((element) => !removed.has(element.id)).map((element) => detach(element, attached)),
      placements: document.placements.filter((placement) => placement.objectId !== objectId),
    };
    const selectedElement = snapshot.selectedGlobalElementId;
    const dropSelected = selectedElement !== null && (removed.has(selectedElement) || arrowsOnPanel.has(selectedElement));
    const items = snapshot.selectedItems.filter(
      (item) =>
        !(item.kind === 'panel' && item.id === objectId) &&
        !(item.kind === 'element' && removed.has(item.id)) &&
        !(dropSelected && item.kind === 'element' && item.id === selectedElement),
    );
    const source = snapshot.textArrowSource;
    const sourceOnPanel = source !== null && source.parentObjectId === objectId;
    const patch: Partial<CanvasSnapshot> = {
      canvasDocuments: { ...snapshot.canvasDocuments, [workspaceId]: nextDocument },
      placements: { ...snapshot.placements, [workspaceId]: this.placementsFor(workspaceId).filter((panel) => panel.id !== objectId) },
      selectedItems: items,
      ...selectionFields(items),
    };
    if (snapshot.editingTextId !== null && removed.has(snapshot.editingTextId)) patch.editingTextId = null;
    if (source && (sourceOnPanel || removed.has(source.elementId))) patch.textArrowSource = null;
    if (sourceOnPanel) patch.textArrowCursor = null;
    this.#set(patch);
  }

  removeCanvasElement(workspaceId: string, elementId: string): void {
    const snapshot = this.snapshot;
    const document = this.canvasDocumentFor(workspaceId);
    const elements = document.elements
      .filter((element) => element.id !== elementId)
      .map((element) => {
        const detached = detach(element, (attachment) => attachment.elementId === elementId);
        if ((detached.type === 'text' || detached.type === 'media') && detached.parentElementId === elementId) {
          const free = { ...detached };
          delete free.parentElementId;
          return free;
        }
        return detached;
      });
    const items = snapshot.selectedItems.filter((item) => !(item.kind === 'element' && item.id === elementId));
    const patch: Partial<CanvasSnapshot> = {
      canvasDocuments: { ...snapshot.canvasDocuments, [workspaceId]: { ...document, elements } },
      selectedItems: items,
      ...selectionFields(items),
    };
    if (snapshot.editingTextId === elementId) patch.editingTextId = null;
    if (snapshot.textArrowSource?.elementId === elementId) {
      patch.textArrowSource = null;
      patch.textArrowCursor = null;
    }
    this.#set(patch);
  }

  setCanvasLoadFailed(isCanvasLoadFailed: boolean): void {
    if (this.snapshot.isCanvasLoadFailed !== isCanvasLoadFailed) this.#set({ isCanvasLoadFailed });
  }

  markCanvasDocumentReady(): void {
    if (!this.snapshot.isCanvasDocumentReady) this.#set({ isCanvasDocumentReady: true });
  }

  prepareWorkspace(workspace: WorkspaceRecord): void {
    this.reconcile(workspace);
    this.#set(workspaceViewState());
    this.resetInteractions();
  }

  leaveWorkspace(): void {
    this.#set({ ...workspaceViewState(), activeTool: 'select' });
    this.resetInteractions();
  }

  forgetWorkspace(workspaceId: string): void {
    const prefix = `${workspaceId}:`;
    const entering = { ...this.snapshot.enteringObjects };
    for (const key of Object.keys(entering)) {
      if (!key.startsWith(prefix)) continue;
      delete entering[key];
    }
    for (const [key, timer] of this.#timers) {
      if (!key.startsWith(prefix)) continue;
      clearTimeout(timer);
      this.#timers.delete(key);
    }
    this.#set({
      cameras: without(this.snapshot.cameras, workspaceId),
      canvasDocuments: without(this.snapshot.canvasDocuments, workspaceId),
      placements: without(this.snapshot.placements, workspaceId),
      zooms: without(this.snapshot.zooms, workspaceId),
      enteringObjects: entering,
    });
  }

  /** Drops every workspace's memory (documents, panels, cameras, zooms): the user signed out. */
  forgetAllWorkspaces(): void {
    this.#stopTimers();
    this.#set({ cameras: {}, canvasDocuments: {}, placements: {}, zooms: {}, enteringObjects: {} });
  }

  // Cameras and zoom

  setZoom(workspaceId: string, zoom: number): number {
    const clamped = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Number.isFinite(zoom) ? zoom : 1));
    if (this.snapshot.zooms[workspaceId] !== clamped) this.#set({ zooms: { ...this.snapshot.zooms, [workspaceId]: clamped } });
    return clamped;
  }

  rememberCamera(workspaceId: string, camera: Camera): void {
    const current = this.snapshot.cameras[workspaceId];
    if (current && current.centerX === camera.centerX && current.centerY === camera.centerY) return;
    this.#set({ cameras: { ...this.snapshot.cameras, [workspaceId]: { centerX: camera.centerX, centerY: camera.centerY } } });
  }

  cameraRestored(workspaceId: string, camera: Camera): void {
    this.#set({
      cameras: { ...this.snapshot.cameras, [workspaceId]: { centerX: camera.centerX, centerY: camera.centerY } },
      isCameraReady: true,
    });
  }

  markCameraReady(): void {
    if (!this.snapshot.isCameraReady) this.#set({ isCameraReady: true });
  }

  // Interaction

  setDragging(panel: ObjectRecord | PlacedPanel | null, options: { floating?: boolean; overCanvas?: boolean } = {}): void {
    const draggingObjectId = panel?.id ?? null;
    const floatingObject = panel && options.floating ? panel : null;
    const isDropTarget = options.overCanvas === true;
    const s = this.snapshot;
    if (s.draggingObjectId === draggingObjectId && s.floatingObject === floatingObject && s.isDropTarget === isDropTarget) return;
    this.#set({ draggingObjectId, floatingObject, isDropTarget });
  }

  setPanning(isPanning: boolean): void {
    if (this.snapshot.isPanning !== isPanning) this.#set({ isPanning });
  }

  setResizingObject(resizingObjectId: string | null): void {
    if (this.snapshot.resizingObjectId !== resizingObjectId) this.#set({ resizingObjectId });
  }

  resetInteractions(): void {
    const s = this.snapshot;
    if (!s.draggingObjectId && !s.floatingObject && !s.isDropTarget && !s.isPanning && !s.resizingObjectId) return;
    this.#set({ draggingObjectId: null, floatingObject: null, isDropTarget: false, isPanning: false, resizingObjectId: null });
  }

  clearEntering(workspaceId: string, objectId: string): void {
    const key = enteringKey(workspaceId, objectId);
    const timer = this.#timers.get(key);
    if (timer) clearTimeout(timer);
    this.#timers.delete(key);
    if (this.snapshot.enteringObjects[key]) this.#set({ enteringObjects: without(this.snapshot.enteringObjects, key) });
  }

  setTool(activeTool: CanvasTool): void {
    if (activeTool === 'arrow') this.#set({ activeTool });
    else this.#set({ activeTool, textArrowSource: null, textArrowCursor: null });
  }

  setTextArrowSource(textArrowSource: TextArrowSource | null): void {
    this.#set({ textArrowSource, textArrowCursor: null });
  }

  setTextArrowCursor(point: CanvasPoint | null): void {
    const current = this.snapshot.textArrowCursor;
    if (current === point || (current && point && current.x === point.x && current.y === point.y)) return;
    this.#set({ textArrowCursor: point ? { x: point.x, y: point.y } : null });
  }

  setShapeFill(shapeFill: string): void {
    this.#set({ shapeFill });
  }

  setShapeStroke(shapeStroke: string): void {
    this.#set({ shapeStroke });
  }

  /** Publishes even for the same text, so that the status region reads it again. */
  announce(announcement: string): void {
    this.#set({ announcement });
  }

  setSearchHighlight(searchHighlight: SearchHighlight | null): void {
    this.#set({ searchHighlight });
  }

  // Selection

  #select(item: SelectedItem | null, options: SelectOptions = {}): void {
    const s = this.snapshot;
    let items: SelectedItem[];
    if (item === null) items = [];
    else if (!options.additive) items = [item];
    else if (s.selectedItems.some((entry) => itemKey(entry) === itemKey(item))) {
      items = s.selectedItems.filter((entry) => itemKey(entry) !== itemKey(item));
    } else items = [...s.selectedItems, item];
    const fields = selectionFields(items);
    const only = items.length === 1 && items[0].kind === 'element' ? items[0].id : null;
    const editingTextId = s.editingTextId !== null && only === s.editingTextId ? s.editingTextId : null;
    const unchanged =
      items.length === s.selectedItems.length &&
      items.every((entry, i) => itemKey(entry) === itemKey(s.selectedItems[i])) &&
      fields.selectedCardId === s.selectedCardId &&
      fields.selectedElementId === s.selectedElementId &&
      fields.selectedGlobalElementId === s.selectedGlobalElementId &&
      editingTextId === s.editingTextId;
    if (unchanged) return;
    this.#set({ selectedItems: items, ...fields, editingTextId });
  }

  selectCard(objectId: string | null, options?: SelectOptions): void {
    this.#select(objectId === null ? null : { kind: 'panel', id: objectId }, options);
  }

  selectGlobalElement(elementId: string | null, options?: SelectOptions): void {
    this.#select(elementId === null ? null : { kind: 'element', id: elementId }, options);
  }

  selectElement(_objectId: string | null, elementId: string, options?: SelectOptions): void {
    this.#select({ kind: 'element', id: elementId }, options);
  }

  clearSelection(): void {
    const s = this.snapshot;
    if (s.selectedItems.length === 0 && !s.selectedCardId && !s.selectedElementId && !s.selectedGlobalElementId && !s.editingTextId) return;
    this.#set({ selectedItems: [], selectedCardId: null, selectedElementId: null, selectedGlobalElementId: null, editingTextId: null });
  }

  editText(elementId: string | null): void {
    if (elementId === null) {
      if (this.snapshot.editingTextId !== null) this.#set({ editingTextId: null });
      return;
    }
    const items: SelectedItem[] = [{ kind: 'element', id: elementId }];
    this.#set({
      selectedItems: items,
      ...selectionFields(items),
      activeTool: 'select',
      editingTextId: elementId,
      textArrowSource: null,
      textArrowCursor: null,
    });
  }

  // Lifecycle

  #stopTimers(): void {
    for (const timer of this.#timers.values()) clearTimeout(timer);
    this.#timers.clear();
  }

  override exit(): void {
    this.#stopTimers();
    this.#set(transientState());
  }
}

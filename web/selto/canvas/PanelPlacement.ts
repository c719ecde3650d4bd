// Putting panels on the canvas and moving them: header drags (every selected panel moves as a
// group), arrow-key nudges, placement from the Contents panel on a spiral around the visible
// centre, and a panel dragged out of the Contents panel onto the canvas (the drag card floats
// under the pointer until the release). During a drag only DOM transforms change; the state learns the placements once, on
// release.
import { tick } from 'svelte';
import { panelElementIds, type CanvasDocument, type ObjectRecord, type WorkspaceRecord } from '../model';
import type { PlacedPanel } from './types';
import {
  CANVAS_HEIGHT,
  CANVAS_WIDTH,
  DEFAULT_PANEL_SIZE,
  nudgePanelPosition,
  readApplicationScale,
  snapPanelPosition,
  spiralPlacement,
  type ClientRect,
  type Point,
  type Size,
} from './geometry';
import { publishLiveDrag } from './gestures';
import { clearSpiralPlacement } from './clearSpot';
import { newestSample, type CanvasViewport, type PointerLike } from './Viewport';

export const DRAG_THRESHOLD_PX = 6;
export const NUDGE_STEP = 24;
export const NUDGE_STEP_LARGE = 48;


export interface PlacementMove<P extends PlacedPanel = PlacedPanel> {
  panel: P | ObjectRecord;
  point: Point;
}

/** What panel placement needs of the canvas state. */
export interface PlacementStatePort<P extends PlacedPanel = PlacedPanel> {
  placementsFor(workspaceId: string): readonly P[];
  canvasDocumentFor(workspaceId: string): CanvasDocument;
  selectedPanelIds(): string[];
  selectCard(panelId: string | null, options?: { additive?: boolean }): void;
  setDragging(panel: ObjectRecord, options: { floating: boolean; overCanvas: boolean }): void;
  resetInteractions(): void;
  clearEntering(workspaceId: string, objectId: string): void;
  place(workspaceId: string, object: ObjectRecord, point: Point): P;
  movePlacements(workspaceId: string, moves: readonly PlacementMove<P>[]): P[];
  announceAlreadyPlaced(object: ObjectRecord): void;
}

type ViewportPort = Pick<CanvasViewport, 'canvasPoint' | 'bounds' | 'metrics' | 'uncoveredMetrics' | 'currentZoom' | 'findCard' | 'findPositioner' | 'focusCard' | 'element'>;

interface DragMember<P> {
  placement: P;
  canvasCard: HTMLElement | null;
  positionElement: HTMLElement | null;
  originCanvasX: number;
  originCanvasY: number;
  liveElementIds: string[];
}

interface PanelDragState<P> {
  workspaceId: string;
  object: ObjectRecord;
  pointerId: number;
  sourceElement: Element | null;
  canvasCard: HTMLElement | null;
  positionElement: HTMLElement | null;
  startClientX: number;
  startClientY: number;
  clientX: number;
  clientY: number;
  grabOffsetX: number;
  grabOffsetY: number;
  originCanvasX: number;
  originCanvasY: number;
  canvasX: number | null;
  canvasY: number | null;
  objectWidth: number;
  objectHeight: number;
  viewportBounds: ClientRect | null;
  applicationScale: number;
  group: Array<DragMember<P>>;
  liveGroupTargets: { elementIds: string[]; objectIds: string[] };
  hasMoved: boolean;
  overCanvas: boolean;
  selectionToggle: boolean;
}

/** A panel not yet on the canvas, dragged out of the Contents panel. */
interface SourceDragState {
  workspaceId: string;
  object: ObjectRecord;
  pointerId: number;
  sourceElement: Element | null;
  startClientX: number;
  startClientY: number;
  clientX: number;
  clientY: number;
  size: Size;
  viewportBounds: ClientRect | null;
  applicationScale: number;
  hasMoved: boolean;
}

interface KeyLike {
  key: string;
  shiftKey?: boolean;
  preventDefault?(): void;
}

export interface PanelPlacementOptions {
  nextRender?: () => Promise<void>;
  /**
   * Called before placements change, so that the undo step holds the state before the move; a
   * false answer refuses the change (the canvas cannot be saved), and nothing moves.
   */
  beforeChange?: (workspaceId: string) => boolean;
}

// A plain 2D move: a 3D one gives each panel a compositing layer of its own, and the element
// surface drawn above the panels then needs one too, a second window-sized layer that the engine
// blends on every pan frame.
function transformAt(x: number, y: number): string {
  return `translate(${x}px, ${y}px)`;
}

function closestElement(target: EventTarget | null | undefined, selector: string): HTMLElement | null {
  const node = target as Element | null;
  return node && typeof node.closest === 'function' ? (node.closest(selector) as HTMLElement | null) : null;
}

export class PanelPlacementDrag<P extends PlacedPanel = PlacedPanel> {
  #drag: PanelDragState<P> | null = null;
  #source: SourceDragState | null = null;
  #pendingEnd: { elementIds: string[]; objectIds: string[] } | null = null;
  #justDragged: string | null = null;
  readonly #nextRender: () => Promise<void>;
  readonly #beforeChange: (workspaceId: string) => boolean;

  constructor(
    private readonly state: PlacementStatePort<P>,
    private readonly openWorkspace: () => WorkspaceRecord | null,
    private readonly viewport: ViewportPort,
    private readonly persist: (placement: P) => unknown,
    options: PanelPlacementOptions = {},
  ) {
    this.#nextRender = options.nextRender ?? (() => tick());
    this.#beforeChange = options.beforeChange ?? (() => true);
  }

  get isActive(): boolean {
    return this.#drag !== null || this.#source !== null;
  }

  /** The panel a drag released in this task; its click must not place or focus it. */
  get justDraggedId(): string | null {
    return this.#justDragged;
  }

  start(event: PointerLike, object: ObjectRecord, blocked: boolean, selectionToggle = false): void {
    if ((event.button ?? 0) !== 0 || this.#drag || this.#source || blocked) return;
    const workspace = this.openWorkspace();
    if (!workspace) return;
    const placements = this.state.placementsFor(workspace.id);
    const placement = placements.find((p) => p.id === object.id);
    if (!placement) return;
    const source = (event.currentTarget ?? event.target ?? null) as Element | null;
    const canvasCard = closestElement(source, '.canvas-card') ?? this.viewport.findCard(object.id);
    const positionElement = closestElement(source, '[data-canvas-positioner-id]') ?? this.viewport.findPositioner(object.id);
    const document = this.state.canvasDocumentFor(workspace.id);
    const memberOf = (p: P): DragMember<P> => ({
      placement: p,
      canvasCard: p.id === object.id ? canvasCard : this.viewport.findCard(p.id),
      positionElement: p.id === object.id ? positionElement : this.viewport.findPositioner(p.id),
      originCanvasX: p.x,
      originCanvasY: p.y,
      liveElementIds: [...panelElementIds(document, p.id)],
    });
    const selected = new Set(this.state.selectedPanelIds());
    const group = placements.filter((p) => selected.has(p.id)).map(memberOf);
    if (!group.some((m) => m.placement.id === object.id)) group.push(memberOf(placement));

    this.state.clearEntering(workspace.id, object.id);
    canvasCard?.classList.remove('canvas-card--entering');
    for (const member of group) {
      if (member.positionElement) {
        member.positionElement.style.willChange = 'transform';
        member.positionElement.classList.add('canvas-canvas-item--dragging');
      }
      member.canvasCard?.classList.add('canvas-card--dragging');
    }
    try {
      (source as Element & { setPointerCapture?(id: number): void })?.setPointerCapture?.(event.pointerId);
    } catch {
      // The pointer may already be gone.
    }
    const rect = positionElement?.getBoundingClientRect();
    const elementIds = new Set<string>();
    for (const member of group) for (const id of member.liveElementIds) elementIds.add(id);
    this.#drag = {
      workspaceId: workspace.id,
      object,
      pointerId: event.pointerId,
      sourceElement: source,
      canvasCard,
      positionElement,
      startClientX: event.clientX,
      startClientY: event.clientY,
      clientX: event.clientX,
      clientY: event.clientY,
      grabOffsetX: rect ? event.clientX - rect.left : 0,
      grabOffsetY: rect ? event.clientY - rect.top : 0,
      originCanvasX: placement.x,
      originCanvasY: placement.y,
      canvasX: placement.x,
      canvasY: placement.y,
      objectWidth: placement.width,
      objectHeight: placement.height,
      viewportBounds: this.viewport.bounds(),
      applicationScale: readApplicationScale(),
      group,
      liveGroupTargets: { elementIds: [...elementIds], objectIds: group.map((m) => m.placement.id) },
      hasMoved: false,
      overCanvas: true,
      selectionToggle,
    };
    this.#applyVisual();
  }

  #dropPoint(drag: PanelDragState<P>, clientX: number, clientY: number): Point | null {
    return this.viewport.canvasPoint(
      clientX,
      clientY,
      drag.grabOffsetX,
      drag.grabOffsetY,
      drag.viewportBounds,
      { width: drag.objectWidth, height: drag.objectHeight },
      drag.applicationScale,
    );
  }

  continue(event: PointerLike): void {
    const drag = this.#drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    const sample = newestSample(event);
    drag.clientX = sample.clientX;
    drag.clientY = sample.clientY;
    const firstMove =
      !drag.hasMoved && Math.hypot(sample.clientX - drag.startClientX, sample.clientY - drag.startClientY) >= DRAG_THRESHOLD_PX;
    if (firstMove) drag.hasMoved = true;
    const drop = this.#dropPoint(drag, sample.clientX, sample.clientY);
    if (drop) {
      drag.canvasX = drop.x;
      drag.canvasY = drop.y;
    }
    if (!drag.hasMoved) return;
    event.preventDefault?.();
    this.#justDragged = drag.object.id;
    const overCanvas = drop !== null;
    const overChanged = overCanvas !== drag.overCanvas;
    drag.overCanvas = overCanvas;
    this.state.setDragging(drag.object, { floating: false, overCanvas });
    this.#applyVisual();
    if (firstMove || overChanged) {
      void this.#nextRender().then(() => {
        if (this.#drag === drag) this.#applyVisual();
      });
    }
  }

  #groupDelta(drag: PanelDragState<P>, x: number | null, y: number | null): { dx: number; dy: number } {
    if (x === null || y === null) return { dx: 0, dy: 0 };
    const limit = (delta: number, axis: 'x' | 'y') => {
      let low = -Infinity;
      let high = Infinity;
      for (const member of drag.group) {
        const origin = axis === 'x' ? member.originCanvasX : member.originCanvasY;
        const size = axis === 'x' ? member.placement.width : member.placement.height;
        const extent = axis === 'x' ? CANVAS_WIDTH : CANVAS_HEIGHT;
        low = Math.max(low, -origin);
        high = Math.min(high, extent - size - origin);
      }
      return Math.min(Math.max(delta, low), Math.max(low, high));
    };
    return { dx: limit(x - drag.originCanvasX, 'x'), dy: limit(y - drag.originCanvasY, 'y') };
  }

  #applyVisual(): void {
    const drag = this.#drag;
    if (!drag) return;
    if (drag.hasMoved && drag.canvasX !== null && drag.canvasY !== null) {
      const { dx, dy } = this.#groupDelta(drag, drag.canvasX, drag.canvasY);
      for (const member of drag.group) {
        if (!member.positionElement) continue;
        member.positionElement.style.transform = transformAt(member.originCanvasX + dx, member.originCanvasY + dy);
        member.positionElement.style.zIndex = '6';
      }
      publishLiveDrag({ deltaX: dx, deltaY: dy, ...this.#subjects(drag), phase: 'move' });
      return;
    }
    this.#restorePositions(drag);
    publishLiveDrag({ deltaX: 0, deltaY: 0, ...this.#subjects(drag), phase: 'end' });
  }

  #subjects(drag: PanelDragState<P>) {
    return { elementIds: [...drag.liveGroupTargets.elementIds], objectIds: [...drag.liveGroupTargets.objectIds] };
  }

  #restorePositions(drag: PanelDragState<P>): void {
    for (const member of drag.group) {
      if (!member.positionElement) continue;
      member.positionElement.style.transform = transformAt(member.originCanvasX, member.originCanvasY);
      member.positionElement.style.zIndex = '';
    }
  }

  #cleanup(drag: PanelDragState<P>, release: boolean): void {
    for (const member of drag.group) {
      if (member.positionElement) {
        member.positionElement.style.willChange = '';
        member.positionElement.style.zIndex = '';
        member.positionElement.classList.remove('canvas-canvas-item--dragging');
      }
      member.canvasCard?.classList.remove('canvas-card--dragging');
    }
    if (release) {
      try {
        (drag.sourceElement as Element & { releasePointerCapture?(id: number): void })?.releasePointerCapture?.(drag.pointerId);
      } catch {
        // Already released.
      }
    }
  }

  /** Ends the drag with every panel back where it was. */
  #reset(drag: PanelDragState<P>, release: boolean): void {
    // However the drag ends, only a click of this same task is swallowed.
    this.#scheduleJustDraggedClear();
    this.#restorePositions(drag);
    publishLiveDrag({ deltaX: 0, deltaY: 0, ...this.#subjects(drag), phase: 'end' });
    this.#cleanup(drag, release);
    this.#drag = null;
    this.state.resetInteractions();
  }

  async finish(event: PointerLike): Promise<void> {
    const drag = this.#drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    if (!drag.hasMoved) {
      if (drag.selectionToggle) this.state.selectCard(drag.object.id, { additive: true });
      this.#reset(drag, true);
      return;
    }
    const workspace = this.openWorkspace();
    const drop = this.#dropPoint(drag, drag.clientX, drag.clientY);
    if (!drop || !workspace || workspace.id !== drag.workspaceId) {
      this.#reset(drag, true);
      return;
    }
    const snapped = snapPanelPosition(drop, { width: drag.objectWidth, height: drag.objectHeight });
    const { dx, dy } = this.#groupDelta(drag, snapped.x, snapped.y);
    this.#scheduleJustDraggedClear();
    if (dx === 0 && dy === 0) {
      // Dragged out and back: nothing moved, so nothing is saved or announced.
      this.#reset(drag, true);
      return;
    }
    if (!this.#beforeChange(workspace.id)) {
      this.#reset(drag, true);
      return;
    }
    for (const member of drag.group) {
      if (member.positionElement) member.positionElement.style.transform = transformAt(member.originCanvasX + dx, member.originCanvasY + dy);
    }
    const moved = this.state.movePlacements(
      workspace.id,
      drag.group.map((member) => ({ panel: member.placement, point: { x: member.originCanvasX + dx, y: member.originCanvasY + dy } })),
    );
    for (const placement of moved) void this.persist(placement);
    this.#cleanup(drag, true);
    this.#drag = null;
    this.state.resetInteractions();
    const pending = this.#subjects(drag);
    this.#pendingEnd = pending;
    await this.#nextRender();
    if (this.#pendingEnd === pending) {
      this.#pendingEnd = null;
      publishLiveDrag({ deltaX: 0, deltaY: 0, ...pending, phase: 'end' });
    }
  }

  #scheduleJustDraggedClear(): void {
    const id = this.#justDragged;
    setTimeout(() => {
      if (this.#justDragged === id) this.#justDragged = null;
    }, 0);
  }

  cancel(event: PointerLike): void {
    const drag = this.#drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    this.#reset(drag, true);
  }

  handleCaptureLost(event: PointerLike): void {
    const drag = this.#drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    this.#reset(drag, false);
  }

  handleViewportScroll(): void {
    const drag = this.#drag;
    if (!drag || !drag.hasMoved) return;
    const drop = this.#dropPoint(drag, drag.clientX, drag.clientY);
    if (drop) {
      drag.canvasX = drop.x;
      drag.canvasY = drop.y;
    }
    this.#applyVisual();
  }

  /**
   * A press on a Contents row of a panel not yet on the canvas. Placed panels move by their header
   * on the canvas; their rows only focus them.
   */
  startSource(event: PointerLike, object: ObjectRecord, blocked: boolean): void {
    if ((event.button ?? 0) !== 0 || this.#drag || this.#source || blocked) return;
    const workspace = this.openWorkspace();
    if (!workspace || this.state.placementsFor(workspace.id).some((p) => p.id === object.id)) return;
    const source = (event.currentTarget ?? event.target ?? null) as Element | null;
    try {
      (source as Element & { setPointerCapture?(id: number): void })?.setPointerCapture?.(event.pointerId);
    } catch {
      // The pointer may already be gone.
    }
    this.#source = {
      workspaceId: workspace.id,
      object,
      pointerId: event.pointerId,
      sourceElement: source,
      startClientX: event.clientX,
      startClientY: event.clientY,
      clientX: event.clientX,
      clientY: event.clientY,
      size: object.document?.frame ?? DEFAULT_PANEL_SIZE,
      viewportBounds: this.viewport.bounds(),
      applicationScale: readApplicationScale(),
      hasMoved: false,
    };
  }

  // The panel's top-left corner goes where the drag card's is: at the pointer. The Contents panel
  // and the other overlays lie inside the viewport's rectangle, so only a pointer over the canvas
  // itself counts.
  #sourceDrop(drag: SourceDragState): Point | null {
    const canvas = this.viewport.element;
    const hit = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(drag.clientX, drag.clientY) : null;
    if (hit && canvas && !canvas.contains(hit)) return null;
    return this.viewport.canvasPoint(drag.clientX, drag.clientY, 0, 0, drag.viewportBounds, drag.size, drag.applicationScale);
  }

  continueSource(event: PointerLike): void {
    const drag = this.#source;
    if (!drag || event.pointerId !== drag.pointerId) return;
    const sample = newestSample(event);
    drag.clientX = sample.clientX;
    drag.clientY = sample.clientY;
    if (!drag.hasMoved && Math.hypot(sample.clientX - drag.startClientX, sample.clientY - drag.startClientY) >= DRAG_THRESHOLD_PX)
      drag.hasMoved = true;
    if (!drag.hasMoved) return;
    event.preventDefault?.();
    this.#justDragged = drag.object.id;
    this.state.setDragging(drag.object, { floating: true, overCanvas: this.#sourceDrop(drag) !== null });
  }

  /** A release over the canvas places the panel there; anywhere else nothing changes. */
  finishSource(event: PointerLike): void {
    const drag = this.#source;
    if (!drag || event.pointerId !== drag.pointerId) return;
    this.#endSource(drag);
    // A press that never moved is a click: the row's click places the panel on the spiral.
    if (!drag.hasMoved) return;
    this.#scheduleJustDraggedClear();
    const workspace = this.openWorkspace();
    const drop = this.#sourceDrop(drag);
    if (!drop || !workspace || workspace.id !== drag.workspaceId) return;
    if (this.state.placementsFor(workspace.id).some((p) => p.id === drag.object.id)) return;
    if (!this.#beforeChange(workspace.id)) return;
    const placed = this.state.place(workspace.id, drag.object, snapPanelPosition(drop, drag.size));
    void this.persist(placed);
    void this.viewport.focusCard(workspace.id, drag.object.id, 'nearest');
  }

  /** A cancelled pointer or a lost capture: the card goes and nothing is placed. */
  cancelSource(event: PointerLike): void {
    const drag = this.#source;
    if (drag && event.pointerId === drag.pointerId) this.#endSource(drag);
  }

  #endSource(drag: SourceDragState): void {
    this.#source = null;
    try {
      (drag.sourceElement as Element & { releasePointerCapture?(id: number): void })?.releasePointerCapture?.(drag.pointerId);
    } catch {
      // Released already.
    }
    if (drag.hasMoved) this.state.resetInteractions();
  }

  clear(): void {
    const source = this.#source;
    if (source) this.#endSource(source);
    const drag = this.#drag;
    if (drag) this.#reset(drag, true);
    const pending = this.#pendingEnd;
    this.#pendingEnd = null;
    if (pending) publishLiveDrag({ deltaX: 0, deltaY: 0, ...pending, phase: 'end' });
  }

  handleCanvasCardKeydown(event: KeyLike, placement: P): void {
    const workspace = this.openWorkspace();
    if (!workspace) return;
    const step = event.shiftKey ? NUDGE_STEP_LARGE : NUDGE_STEP;
    const current = this.state.placementsFor(workspace.id).find((p) => p.id === placement.id) ?? placement;
    const next = nudgePanelPosition(current, event.key, step, current);
    if (!next) return;
    event.preventDefault?.();
    if (next.x === current.x && next.y === current.y) return;
    const selected = new Set(this.state.selectedPanelIds());
    let changed: P[];
    if (selected.has(current.id)) {
      const movers = this.state.placementsFor(workspace.id).filter((p) => selected.has(p.id));
      let dx = next.x - current.x;
      let dy = next.y - current.y;
      for (const p of movers) {
        dx = Math.min(Math.max(dx, -p.x), Math.max(-p.x, CANVAS_WIDTH - p.width - p.x));
        dy = Math.min(Math.max(dy, -p.y), Math.max(-p.y, CANVAS_HEIGHT - p.height - p.y));
      }
      if (dx === 0 && dy === 0) return;
      if (!this.#beforeChange(workspace.id)) return;
      changed = this.state.movePlacements(
        workspace.id,
        movers.map((p) => ({ panel: p, point: { x: p.x + dx, y: p.y + dy } })),
      );
    } else {
      if (!this.#beforeChange(workspace.id)) return;
      changed = [this.state.place(workspace.id, current, next)];
    }
    for (const p of changed) void this.persist(p);
    void this.viewport.focusCard(workspace.id, current.id, 'nearest');
  }

  handleObjectSourceKeydown(event: KeyLike, object: ObjectRecord): void {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault?.();
    this.placeObjectFromKeyboard(object);
  }

  handleObjectSourceClick(object: ObjectRecord): void {
    if (this.#justDragged === object.id) return;
    this.placeObjectFromKeyboard(object);
  }

  placeObjectFromKeyboard(object: ObjectRecord): void {
    const workspace = this.openWorkspace();
    if (!workspace) return;
    const placements = this.state.placementsFor(workspace.id);
    if (placements.some((p) => p.id === object.id)) {
      this.state.announceAlreadyPlaced(object);
      void this.viewport.focusCard(workspace.id, object.id, 'center');
      return;
    }
    this.#placeAt(workspace.id, object, placements.length);
  }

  placeObjectAtVisibleCenter(object: ObjectRecord): void {
    const workspace = this.openWorkspace();
    if (!workspace) return;
    if (this.state.placementsFor(workspace.id).some((p) => p.id === object.id)) {
      void this.viewport.focusCard(workspace.id, object.id, 'center');
      return;
    }
    this.#placeAt(workspace.id, object, null);
  }

  /**
   * At the spiral point of the index, or, without one, at the first spiral point left clear. The
   * spiral goes around the centre of what is visible: the part of the view the side panels and the
   * toolbar leave uncovered.
   */
  #placeAt(workspaceId: string, object: ObjectRecord, index: number | null): void {
    const size: Size = object.document?.frame ?? DEFAULT_PANEL_SIZE;
    const metrics = this.viewport.uncoveredMetrics();
    const point = index === null ? clearSpiralPlacement(metrics, this.state.placementsFor(workspaceId), size) : spiralPlacement(metrics, index, size);
    if (!this.#beforeChange(workspaceId)) return;
    const placed = this.state.place(workspaceId, object, point);
    void this.persist(placed);
    void this.viewport.focusCard(workspaceId, object.id, 'center');
  }
}

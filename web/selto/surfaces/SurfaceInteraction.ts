// The pointer logic shared by the main drawing surface and the nested canvas of a panel: presses
// per tool, drawing and move gestures with their previews and drag visuals, and the release that
// builds the new canvas document. Nothing is stored before the release.
import { failureText } from '../canvas/canvasLock';
import type { ArrowElement, CanvasElement } from '../model';
import { createElementId, elementSelector } from '../model';
import { CANVAS_HEIGHT, CANVAS_WIDTH, PANEL_HEADER_HEIGHT, clamp, readApplicationScale, type Point } from '../canvas/geometry';
import { newestSample } from '../canvas/Viewport';
import {
  beginDraw,
  beginDrawArrow,
  drawnRect,
  isArrowLongEnough,
  isDrawnRectAcceptable,
  publishMoveDrag,
  publishMoveDragEnd,
  updateDraw,
  updateDrawArrow,
  type DrawArrowGesture,
  type DrawGesture,
} from '../canvas/gestures';
import { phraseAttachmentPoint, sideTowards } from '../canvas/ArrowGeometry';
import { isAdditiveSelection, selectionIncludes } from '../canvas/selection';
import { isArrow, type Attachment } from '../canvas/shapes';
import type { CanvasControllerPort, PlacedPanel } from '../stage/ports';
import {
  CARD_CLICK_SIZE,
  isNearPhrase,
  mainSurfaceAnnouncement,
  mergeBuilt,
  moveGroup,
  moveResult,
  nestedSurfaceAnnouncement,
  newArrow,
  newCard,
  phraseGeometry,
  snappedHandlePoint,
  textToolOptions,
  withElements,
  type ArrowHandle,
  type BuildResult,
  type MoveGesture,
  type SurfaceSpace,
} from './surfaceEdits';

export const DOUBLE_PRESS_MS = 450;
export const TOGGLE_TRAVEL = 6;
const DRAG_CLASS = 'canvas-canvas-item--dragging';

export interface CardPreview {
  x: number;
  y: number;
  width: number;
  height: number;
  invalid: boolean;
  fill: string;
  stroke: string;
}

export interface ArrowPreview {
  start: Point;
  end: Point;
  longEnough: boolean;
}

export interface SurfaceHost {
  canvas: CanvasControllerPort;
  workspaceId(): string;
  space(): SurfaceSpace;
  root(): HTMLElement | null;
  /** The elements this surface shows: the free ones, or the panel's. */
  elements(): CanvasElement[];
  drawCardPreview(preview: CardPreview | null): void;
  drawArrowPreview(preview: ArrowPreview | null): void;
  onMovingChange?(moving: boolean): void;
  nextRender?(): Promise<void>;
  now?(): number;
  requestFrame?: ((callback: () => void) => number) | null;
  cancelFrame?(handle: number): void;
}

type Gesture = DrawGesture | DrawArrowGesture | MoveGesture;

interface PointerSample {
  clientX: number;
  clientY: number;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

type PressEvent = Pick<PointerEvent, 'button' | 'clientX' | 'clientY' | 'pointerId' | 'shiftKey' | 'ctrlKey' | 'metaKey' | 'detail' | 'type'> &
  Partial<Pick<PointerEvent, 'preventDefault' | 'stopPropagation'>>;

export class SurfaceInteraction {
  #gesture: Gesture | null = null;
  #sample: PointerSample | null = null;
  #frame: number | null = null;
  #cursorFrame: number | null = null;
  #cursorPoint: Point | null = null;
  #lastCardPress: { id: string; time: number } | null = null;
  #visualNodes: HTMLElement[] = [];
  #moving = false;
  #disposed = false;

  constructor(private readonly host: SurfaceHost) {}

  get gesture(): Gesture | null {
    return this.#gesture;
  }

  get #state() {
    return this.host.canvas.state;
  }

  #now(): number {
    return this.host.now?.() ?? Date.now();
  }

  #schedule(callback: () => void): number | null {
    const request = this.host.requestFrame !== undefined ? this.host.requestFrame : typeof requestAnimationFrame === 'function' ? requestAnimationFrame : null;
    if (!request) {
      callback();
      return null;
    }
    return request(callback);
  }

  #cancel(handle: number | null): void {
    if (handle === null) return;
    if (this.host.cancelFrame) this.host.cancelFrame(handle);
    else if (typeof cancelAnimationFrame === 'function') cancelAnimationFrame(handle);
  }

  #nextRender(): Promise<void> {
    return this.host.nextRender?.() ?? new Promise((resolve) => setTimeout(resolve, 0));
  }

  #placements(): readonly PlacedPanel[] {
    return this.#state.placementsFor(this.host.workspaceId());
  }

  #documentElements(): CanvasElement[] {
    return this.#state.canvasDocumentFor(this.host.workspaceId()).elements;
  }

  #ready(): boolean {
    return this.#state.snapshot.isCanvasDocumentReady;
  }

  /** The pointer in surface units; drawing gestures are kept inside the surface. */
  point(event: { clientX: number; clientY: number }, clampToSurface = true): Point {
    const root = this.host.root();
    const rect = root?.getBoundingClientRect() ?? { left: 0, top: 0 };
    const scale = Math.max(0.0001, readApplicationScale() * this.host.canvas.viewport.currentZoom());
    let x = (event.clientX - rect.left) / scale;
    let y = (event.clientY - rect.top) / scale;
    if (clampToSurface) {
      const space = this.host.space();
      const width = space.kind === 'nested' ? space.placement.width : CANVAS_WIDTH;
      const height = space.kind === 'nested' ? space.placement.height - PANEL_HEADER_HEIGHT : CANVAS_HEIGHT;
      x = clamp(x, 0, width);
      y = clamp(y, 0, height);
    }
    return { x, y };
  }

  #capture(pointerId: number): void {
    try {
      this.host.root()?.setPointerCapture?.(pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the gesture still ends on release.
    }
  }

  #release(pointerId: number): void {
    try {
      const root = this.host.root();
      if (root?.hasPointerCapture?.(pointerId)) root.releasePointerCapture(pointerId);
    } catch {
      // Nothing to release.
    }
  }

  /** A primary press on the empty main surface. */
  pressEmpty(event: PressEvent): void {
    if (this.#disposed || event.button !== 0 || this.#gesture || !this.#ready()) return;
    if (this.host.space().kind !== 'main') return;
    this.#lastCardPress = null;
    const tool = this.#state.snapshot.activeTool;
    if (tool === 'select') return;
    // A drawing press belongs to the surface: it neither pans nor clears the selection below.
    event.stopPropagation?.();
    const p = this.point(event);
    const workspaceId = this.host.workspaceId();
    if (tool === 'text') {
      event.preventDefault?.();
      void Promise.resolve(this.host.canvas.textEditing.createTextElement(workspaceId, textToolOptions(p, this.#placements()))).catch(() => {});
      return;
    }
    if (tool === 'arrow' && this.#state.snapshot.textArrowSource) {
      event.preventDefault?.();
      this.#phrasePress(event, p);
      return;
    }
    if (tool === 'arrow') {
      event.preventDefault?.();
      this.#state.selectGlobalElement(null);
      this.#gesture = beginDrawArrow(p, event.pointerId, null, { precisePoint: event.shiftKey });
      this.host.drawArrowPreview({ start: p, end: p, longEnough: false });
      this.#capture(event.pointerId);
      return;
    }
    if (tool === 'rectangle') {
      event.preventDefault?.();
      this.#state.selectGlobalElement(null);
      this.#gesture = beginDraw(p, event.pointerId);
      this.#drawCard(this.#gesture);
      this.#capture(event.pointerId);
    }
  }

  /** A press on a text block: a text inside a card is handled as a press on the card. */
  pressText(event: PressEvent, text: CanvasElement): void {
    if (text.type === 'text' && text.parentElementId) {
      const card = this.host.elements().find((element) => element.id === text.parentElementId && element.type === 'rectangle');
      const tool = this.#state.snapshot.activeTool;
      if (card && tool !== 'arrow') {
        if (tool === 'text') {
          if (event.button !== 0) return;
          event.stopPropagation?.();
          event.preventDefault?.();
          this.#state.editText(text.id);
          return;
        }
        this.pressElement(event, card);
        return;
      }
    }
    this.pressElement(event, text);
  }

  /** A press on an element, or on one of an arrow's handles. */
  pressElement(event: PressEvent, element: CanvasElement, handle?: ArrowHandle): void {
    if (this.#disposed || this.#gesture) return;
    const fromMove = event.type === 'pointermove';
    if (!(element.type === 'media' && fromMove) && event.button !== 0) return;
    const snapshot = this.#state.snapshot;
    const tool = snapshot.activeTool;
    const workspaceId = this.host.workspaceId();
    const surfacePoint = this.point(event, false);

    if (tool === 'arrow' && snapshot.textArrowSource && this.#ready()) {
      event.stopPropagation?.();
      event.preventDefault?.();
      this.#phrasePress(event, this.#toGlobal(surfacePoint));
      return;
    }

    if (element.type === 'rectangle') {
      const last = this.#lastCardPress;
      const now = this.#now();
      const twice = event.detail >= 2 || (last !== null && last.id === element.id && now - last.time <= DOUBLE_PRESS_MS);
      this.#lastCardPress = { id: element.id, time: now };
      if (twice) {
        this.#lastCardPress = null;
        event.stopPropagation?.();
        // The press must not move the focus away from the text that opens now.
        event.preventDefault?.();
        void Promise.resolve(this.host.canvas.cardEditing.editRectangleText(workspaceId, element)).catch(() => {});
        return;
      }
    } else {
      this.#lastCardPress = null;
    }

    const item = { kind: 'element' as const, id: element.id };
    const wasSelected = selectionIncludes(snapshot.selectedItems, item);
    const additive = isAdditiveSelection(event);
    if (!wasSelected) this.#state.selectGlobalElement(element.id, { additive });
    event.stopPropagation?.();

    if (tool === 'text') {
      event.preventDefault?.();
      if (element.type === 'text') this.#state.editText(element.id);
      else if (element.type === 'rectangle') void Promise.resolve(this.host.canvas.cardEditing.editRectangleText(workspaceId, element)).catch(() => {});
      else {
        const options: { x: number; y: number; width: number; parentObjectId?: string } = {
          x: surfacePoint.x,
          y: surfacePoint.y,
          width: Math.min(260, Math.max(32, element.width)),
        };
        if (element.parentObjectId) options.parentObjectId = element.parentObjectId;
        void Promise.resolve(this.host.canvas.textEditing.createTextElement(workspaceId, options)).catch(() => {});
      }
      return;
    }
    if (tool === 'arrow') {
      if (this.host.space().kind !== 'main') return;
      event.preventDefault?.();
      const p = this.point(event);
      this.#gesture = beginDrawArrow(p, event.pointerId, null, { precisePoint: event.shiftKey });
      this.host.drawArrowPreview({ start: p, end: p, longEnough: false });
      this.#capture(event.pointerId);
      return;
    }
    if (element.type === 'arrow' && handle === undefined) return;
    if (tool !== 'select') return;

    event.preventDefault?.();
    const surfaceElements = this.host.elements();
    const items = this.#state.snapshot.selectedItems;
    const group = moveGroup(element, handle, items, surfaceElements);
    const gesture: MoveGesture = {
      kind: 'move',
      pointerId: event.pointerId,
      element,
      startX: surfacePoint.x,
      startY: surfacePoint.y,
      currentX: surfacePoint.x,
      currentY: surfacePoint.y,
      groupRoots: group.roots,
      elementIds: group.roots.map((root) => root.id),
      groupElementIds: group.ids,
      selectionToggle: wasSelected && additive && handle === undefined,
      preciseArrowPoint: (handle === 'start' || handle === 'end') && event.shiftKey,
      preserveTextAttachment: false,
    };
    if (handle !== undefined) gesture.arrowHandle = handle;
    if (gesture.arrowHandle === 'start' || gesture.arrowHandle === 'end') {
      const attachment = isArrow(element) ? (gesture.arrowHandle === 'start' ? element.startAttachment : element.endAttachment) : undefined;
      gesture.preserveTextAttachment = Boolean(attachment?.textRange && (event.ctrlKey || event.metaKey));
    }
    this.#gesture = gesture;
    this.#collectVisualNodes(gesture);
    this.#applyMoveVisual(gesture);
    this.#capture(event.pointerId);
  }

  #toGlobal(point: Point): Point {
    const space = this.host.space();
    return space.kind === 'nested' ? { x: point.x + space.placement.x, y: point.y + space.placement.y + PANEL_HEADER_HEIGHT } : point;
  }

  #phrasePress(event: PressEvent, p: Point): void {
    const source = this.#state.snapshot.textArrowSource;
    if (!source) return;
    const workspaceId = this.host.workspaceId();
    const elements = this.#documentElements();
    const placements = this.#placements();
    const zoom = this.host.canvas.viewport.currentZoom();
    const geometry = phraseGeometry(source, elements, placements, zoom);
    const attachmentFor = (point: Point): Attachment => {
      const facing = sideTowards(geometry!.box, point);
      const attachment: Attachment = { elementId: source.elementId, side: facing.side, offset: facing.offset, textRange: source.anchor };
      if (source.parentObjectId) attachment.objectId = source.parentObjectId;
      return attachment;
    };
    if (geometry && isNearPhrase(p, geometry.lines)) {
      this.#state.setTextArrowCursor?.(null);
      const attachment = attachmentFor(p);
      const start = phraseAttachmentPoint(geometry.lines, attachment) ?? p;
      this.#gesture = beginDrawArrow(start, event.pointerId, attachment, { precisePoint: event.shiftKey });
      this.host.drawArrowPreview({ start, end: start, longEnough: false });
      this.#capture(event.pointerId);
      return;
    }
    if (!geometry) {
      this.#state.announce('The selected phrase is no longer available.');
      this.#state.setTextArrowSource(null);
      return;
    }
    const attachment = attachmentFor(p);
    const start = phraseAttachmentPoint(geometry.lines, attachment) ?? p;
    const gesture: DrawArrowGesture = {
      ...beginDrawArrow(start, event.pointerId, attachment, { precisePoint: event.shiftKey }),
      currentX: p.x,
      currentY: p.y,
      armedFromSelection: true,
    };
    const arrow = newArrow(gesture, createElementId(), this.#state.snapshot.shapeStroke, elements, placements, zoom, source.parentObjectId);
    const end = arrow.endAttachment;
    if (!end || end.elementId === source.elementId) {
      this.#state.setTextArrowCursor?.(p);
      this.#state.announce('Click a card, text block, panel, or media element to connect the arrow.');
      return;
    }
    void this.#commitNew(workspaceId, arrow, false);
  }

  /** Pointer moves over the surface (captured or not). */
  move(event: PointerEvent): void {
    if (this.#disposed) return;
    const gesture = this.#gesture;
    if (!gesture) {
      const snapshot = this.#state.snapshot;
      if (this.host.space().kind === 'main' && snapshot.activeTool === 'arrow' && snapshot.textArrowSource && this.#ready()) {
        this.#cursorPoint = this.point(event);
        if (this.#cursorFrame === null) {
          this.#cursorFrame = this.#schedule(() => {
            this.#cursorFrame = null;
            if (this.#cursorPoint) this.#state.setTextArrowCursor?.(this.#cursorPoint);
          });
        }
      }
      return;
    }
    if (event.pointerId !== gesture.pointerId) return;
    event.preventDefault();
    const sample = newestSample(event);
    this.#sample = { clientX: sample.clientX, clientY: sample.clientY, shiftKey: event.shiftKey, ctrlKey: event.ctrlKey, metaKey: event.metaKey };
    if (this.#frame === null) {
      this.#frame = this.#schedule(() => {
        this.#frame = null;
        this.#applySample();
      });
    }
  }

  #applySample(): void {
    const gesture = this.#gesture;
    const sample = this.#sample;
    if (!gesture || !sample) return;
    this.#sample = null;
    if (gesture.kind === 'draw') {
      this.#gesture = updateDraw(gesture, this.point(sample));
      this.#drawCard(this.#gesture);
    } else if (gesture.kind === 'draw-arrow') {
      let next = updateDrawArrow(gesture, this.point(sample));
      if (sample.shiftKey) next = { ...next, precisePoint: true };
      this.#gesture = next;
      this.host.drawArrowPreview({ start: { x: next.startX, y: next.startY }, end: { x: next.currentX, y: next.currentY }, longEnough: isArrowLongEnough(next) });
    } else {
      const p = this.point(sample, false);
      const next: MoveGesture = { ...gesture, currentX: p.x, currentY: p.y };
      if (sample.shiftKey && (next.arrowHandle === 'start' || next.arrowHandle === 'end')) next.preciseArrowPoint = true;
      if ((sample.ctrlKey || sample.metaKey) && (next.arrowHandle === 'start' || next.arrowHandle === 'end')) {
        const arrow = next.element as ArrowElement;
        const attachment = next.arrowHandle === 'start' ? arrow.startAttachment : arrow.endAttachment;
        if (attachment?.textRange) next.preserveTextAttachment = true;
      }
      this.#gesture = next;
      this.#applyMoveVisual(next);
    }
  }

  #drawCard(gesture: DrawGesture): void {
    const rect = drawnRect(gesture, CARD_CLICK_SIZE);
    const snapshot = this.#state.snapshot;
    // A press that has not moved yet shows nothing: it may still become a click-size card.
    if (!gesture.dragged) {
      this.host.drawCardPreview(null);
      return;
    }
    this.host.drawCardPreview({ ...rect, invalid: !isDrawnRectAcceptable(gesture), fill: snapshot.shapeFill, stroke: snapshot.shapeStroke });
  }

  #collectVisualNodes(gesture: MoveGesture): void {
    const root = this.host.root();
    this.#visualNodes = [];
    if (!root) return;
    const ids = new Set<string>([gesture.element.id, ...gesture.groupElementIds]);
    for (const element of this.host.elements()) {
      if (!isArrow(element) || ids.has(element.id)) continue;
      const start = element.startAttachment?.elementId;
      const end = element.endAttachment?.elementId;
      if ((start && ids.has(start)) || (end && ids.has(end))) ids.add(element.id);
    }
    for (const id of ids) {
      const node = root.querySelector<HTMLElement>(elementSelector('data-canvas-element-id', id));
      if (!node) continue;
      const shell = node.closest<HTMLElement>('.canvas-rectangle-shell');
      this.#visualNodes.push(shell && root.contains(shell) ? shell : node);
    }
  }

  #isArrowNode(node: HTMLElement): boolean {
    return node.classList.contains('canvas-arrow');
  }

  #applyMoveVisual(gesture: MoveGesture): void {
    let current = { x: gesture.currentX, y: gesture.currentY };
    if (gesture.preserveTextAttachment) current = snappedHandlePoint(gesture, this.#documentElements(), this.#placements(), this.host.canvas.viewport.currentZoom());
    const dx = current.x - gesture.startX;
    const dy = current.y - gesture.startY;
    if (!this.#moving) {
      this.#moving = true;
      this.host.onMovingChange?.(true);
    }
    const pressedId = gesture.element.id;
    for (const node of this.#visualNodes) {
      node.classList.add(DRAG_CLASS);
      if (this.#isArrowNode(node)) continue;
      node.style.transform = `translate3d(${dx}px, ${dy}px, 0)`;
      node.style.willChange = 'transform';
      const id = node.getAttribute('data-canvas-element-id') ?? node.querySelector('[data-canvas-element-id]')?.getAttribute('data-canvas-element-id');
      const isMediaOrText = node.classList.contains('canvas-media') || node.classList.contains('canvas-text-block');
      node.style.zIndex = id === pressedId ? '8' : isMediaOrText ? '10' : '9';
    }
    publishMoveDrag(
      { element: gesture.element, arrowHandle: gesture.arrowHandle, elementIds: gesture.groupElementIds },
      this.host.elements(),
      dx,
      dy,
    );
  }

  #clearVisuals(gesture: Gesture | null): void {
    for (const node of this.#visualNodes) {
      node.classList.remove(DRAG_CLASS);
      node.style.transform = '';
      node.style.willChange = '';
      node.style.zIndex = '';
    }
    this.#visualNodes = [];
    if (gesture?.kind === 'move') {
      publishMoveDragEnd({ element: gesture.element, arrowHandle: gesture.arrowHandle, elementIds: gesture.groupElementIds }, this.host.elements());
    }
    if (this.#moving) {
      this.#moving = false;
      this.host.onMovingChange?.(false);
    }
    this.host.drawCardPreview(null);
    this.host.drawArrowPreview(null);
  }

  /** Release of the gesture's pointer. */
  up(event: PointerEvent): void {
    const gesture = this.#gesture;
    if (!gesture || event.pointerId !== gesture.pointerId) return;
    this.#cancel(this.#frame);
    this.#frame = null;
    if (!this.#sample) this.#sample = { clientX: event.clientX, clientY: event.clientY, shiftKey: event.shiftKey, ctrlKey: event.ctrlKey, metaKey: event.metaKey };
    this.#applySample();
    event.preventDefault();
    this.#release(event.pointerId);
    const finished = this.#gesture!;
    this.#gesture = null;
    void this.#finish(finished);
  }

  /** A cancelled pointer drops the gesture. */
  cancel(event: PointerEvent): void {
    const gesture = this.#gesture;
    if (!gesture || event.pointerId !== gesture.pointerId) return;
    this.#cancel(this.#frame);
    this.#frame = null;
    this.#sample = null;
    this.#gesture = null;
    this.#release(event.pointerId);
    this.#clearVisuals(gesture);
  }

  async #finish(gesture: Gesture): Promise<void> {
    const state = this.#state;
    const workspaceId = this.host.workspaceId();
    if (gesture.kind === 'draw') {
      if (!isDrawnRectAcceptable(gesture)) {
        this.#clearVisuals(gesture);
        state.announce('Card is too small and was not created.');
        return;
      }
      state.setTool('select');
      const card = newCard(gesture, createElementId(), state.snapshot.shapeFill, state.snapshot.shapeStroke, this.#documentElements(), this.#placements());
      await this.#commitNew(workspaceId, card, true, gesture);
      return;
    }
    if (gesture.kind === 'draw-arrow') {
      if (!isArrowLongEnough(gesture)) {
        this.#clearVisuals(gesture);
        state.announce('Arrow is too short and was not created.');
        return;
      }
      const fromPhrase = Boolean(gesture.sourceAttachment) && !gesture.armedFromSelection;
      const source = state.snapshot.textArrowSource;
      if (!fromPhrase) state.setTool('select');
      const arrow = newArrow(
        gesture,
        createElementId(),
        state.snapshot.shapeStroke,
        this.#documentElements(),
        this.#placements(),
        this.host.canvas.viewport.currentZoom(),
        gesture.sourceAttachment ? source?.parentObjectId ?? gesture.sourceAttachment.objectId : undefined,
      );
      await this.#commitNew(workspaceId, arrow, !fromPhrase, gesture);
      return;
    }
    const travel = Math.hypot(gesture.currentX - gesture.startX, gesture.currentY - gesture.startY);
    if (gesture.selectionToggle && travel < TOGGLE_TRAVEL) {
      this.#clearVisuals(gesture);
      state.selectGlobalElement(gesture.element.id, { additive: true });
      return;
    }
    state.setTool('select');
    const space = this.host.space();
    const document = state.canvasDocumentFor(workspaceId);
    const placements = this.#placements();
    let result: BuildResult;
    try {
      result = moveResult(gesture, document.elements, placements, this.host.canvas.viewport.currentZoom(), space);
    } catch {
      this.#clearVisuals(gesture);
      state.announce('Canvas element could not be saved.');
      return;
    }
    const saving = this.host.canvas.documents.saveWorkspaceCanvasDocument(workspaceId, withElements(document, result.elements));
    await this.#nextRender();
    this.#clearVisuals(gesture);
    try {
      await saving;
    } catch (error) {
      state.announce(failureText(error, 'Canvas element could not be saved.'));
      return;
    }
    state.announce(space.kind === 'nested' ? nestedSurfaceAnnouncement(result.primary, placements) : mainSurfaceAnnouncement(result));
  }

  async #commitNew(workspaceId: string, element: CanvasElement, toSelect: boolean, gesture?: Gesture): Promise<void> {
    const state = this.#state;
    if (toSelect || gesture === undefined) state.setTool('select');
    const document = state.canvasDocumentFor(workspaceId);
    const saving = this.host.canvas.documents.saveWorkspaceCanvasDocument(workspaceId, withElements(document, mergeBuilt(document.elements, [element])));
    state.selectGlobalElement(element.id);
    await this.#nextRender();
    this.#clearVisuals(gesture ?? null);
    try {
      await saving;
    } catch (error) {
      state.announce(failureText(error, 'Canvas element could not be saved.'));
      return;
    }
    state.announce(mainSurfaceAnnouncement({ primary: element, existed: false }));
  }

  /** The surface is going away: frames stop and a gesture's visuals are cleared. */
  dispose(): void {
    this.#disposed = true;
    this.#cancel(this.#frame);
    this.#cancel(this.#cursorFrame);
    this.#frame = null;
    this.#cursorFrame = null;
    const gesture = this.#gesture;
    this.#gesture = null;
    if (gesture) this.#clearVisuals(gesture);
  }
}

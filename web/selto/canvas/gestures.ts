// Pointer gestures that draw arrows and cards, the live-drag channel that lets attached arrows
// follow a drag before anything is saved, and the rules for re-parenting dropped elements.
import { CANVAS_HEIGHT, CANVAS_WIDTH, PANEL_HEADER_HEIGHT, clamp, type Point } from './geometry';
import { elementBox } from './ArrowGeometry';
import { isArrow, subtreeIds, type ArrowShape, type Attachment, type ElementShape, type PlacementShape } from './shapes';
import type { PhraseAnchor } from './TextAnchors';

export const LIVE_DRAG_EVENT = 'trelvo-arrow-live-drag';
export const MIN_ARROW_LENGTH = 12;
export const DRAW_DRAG_DISTANCE = 4;
export const MIN_CARD_WIDTH = 32;
export const MIN_CARD_HEIGHT = 28;
export const DEFAULT_SHAPE_FILL = '#dcece5';
export const DEFAULT_SHAPE_STROKE = '#397565';

export interface DrawArrowGesture {
  kind: 'draw-arrow';
  pointerId: number;
  startX: number;
  startY: number;
  currentX: number;
  currentY: number;
  sourceAttachment?: Attachment;
  precisePoint?: boolean;
  armedFromSelection?: boolean;
}

export interface DrawGesture {
  kind: 'draw';
  pointerId: number;
  startX: number;
  startY: number;
  currentX: number;
  currentY: number;
  dragged: boolean;
}

/** What a move gesture of a surface tells the live-drag channel. */
export interface MoveDragSubject {
  element: ElementShape;
  arrowHandle?: 'start' | 'end' | number;
  elementIds?: readonly string[] | ReadonlySet<string>;
}

export interface LiveDragDetail {
  deltaX: number;
  deltaY: number;
  phase: 'move' | 'end';
  arrowId?: string;
  controlPoint?: number;
  endpoint?: 'start' | 'end';
  elementId?: string;
  elementIds?: string[];
  objectId?: string;
  objectIds?: string[];
}

export interface NewArrow extends ArrowShape {
  headMode: 'end';
  lineStyle: 'solid';
  strokeWidth: number;
}

export interface NewCard extends ElementShape {
  type: 'rectangle';
  fill: string;
  stroke: string;
  strokeWidth: number;
  radius: number;
}

export function beginDrawArrow(
  point: Point,
  pointerId: number,
  sourceAttachment?: Attachment | null,
  options: { precisePoint?: boolean } = {},
): DrawArrowGesture {
  const gesture: DrawArrowGesture = {
    kind: 'draw-arrow',
    pointerId,
    startX: point.x,
    startY: point.y,
    currentX: point.x,
    currentY: point.y,
  };
  if (sourceAttachment) gesture.sourceAttachment = sourceAttachment;
  if (options.precisePoint) gesture.precisePoint = true;
  return gesture;
}

export function updateDrawArrow(gesture: DrawArrowGesture, point: Point): DrawArrowGesture {
  return { ...gesture, currentX: point.x, currentY: point.y };
}

export function isArrowLongEnough(gesture: DrawArrowGesture): boolean {
  return Math.hypot(gesture.currentX - gesture.startX, gesture.currentY - gesture.startY) >= MIN_ARROW_LENGTH;
}

export function buildArrow(gesture: DrawArrowGesture, id: string, stroke: string = DEFAULT_SHAPE_STROKE, parentObjectId?: string): NewArrow {
  const { startX, startY, currentX: endX, currentY: endY } = gesture;
  const arrow: NewArrow = {
    id,
    type: 'arrow',
    startX,
    startY,
    endX,
    endY,
    controlPoints: [{ x: (startX + endX) / 2, y: (startY + endY) / 2 }],
    headMode: 'end',
    lineStyle: 'solid',
    stroke,
    strokeWidth: 2.5,
    x: Math.min(startX, endX),
    y: Math.min(startY, endY),
    width: Math.max(1, Math.abs(endX - startX)),
    height: Math.max(1, Math.abs(endY - startY)),
  };
  if (parentObjectId) arrow.parentObjectId = parentObjectId;
  return arrow;
}

/** After reattaching: a phrase arrow whose bend is still straight bends through the real midpoint. */
export function recentreArrowFromPhrase<T extends ArrowShape>(built: T, original: { startX: number; startY: number; endX: number; endY: number }): T {
  if (!built.startAttachment?.textRange || built.controlPoints.length !== 1) return built;
  const [cp] = built.controlPoints;
  const mid = { x: (original.startX + original.endX) / 2, y: (original.startY + original.endY) / 2 };
  if (Math.hypot(cp.x - mid.x, cp.y - mid.y) > 1) return built;
  return { ...built, controlPoints: [{ x: (built.startX + built.endX) / 2, y: (built.startY + built.endY) / 2 }] };
}

export function beginDraw(point: Point, pointerId: number): DrawGesture {
  return { kind: 'draw', pointerId, startX: point.x, startY: point.y, currentX: point.x, currentY: point.y, dragged: false };
}

export function updateDraw(gesture: DrawGesture, point: Point): DrawGesture {
  const moved = Math.hypot(point.x - gesture.startX, point.y - gesture.startY) >= DRAW_DRAG_DISTANCE;
  return { ...gesture, currentX: point.x, currentY: point.y, dragged: gesture.dragged || moved };
}

export interface DrawnRectOptions {
  clickWidth: number;
  clickHeight: number;
  boundsWidth: number;
  boundsHeight: number;
}

export function drawnRect(
  gesture: DrawGesture,
  { clickWidth, clickHeight, boundsWidth, boundsHeight }: DrawnRectOptions = {
    clickWidth: 140,
    clickHeight: 90,
    boundsWidth: CANVAS_WIDTH,
    boundsHeight: CANVAS_HEIGHT,
  },
): { x: number; y: number; width: number; height: number } {
  if (gesture.dragged) {
    return {
      x: Math.min(gesture.startX, gesture.currentX),
      y: Math.min(gesture.startY, gesture.currentY),
      width: Math.abs(gesture.currentX - gesture.startX),
      height: Math.abs(gesture.currentY - gesture.startY),
    };
  }
  return {
    x: clamp(gesture.startX - clickWidth / 2, 0, Math.max(0, boundsWidth - clickWidth)),
    y: clamp(gesture.startY - clickHeight / 2, 0, Math.max(0, boundsHeight - clickHeight)),
    width: clickWidth,
    height: clickHeight,
  };
}

export function isDrawnRectAcceptable(gesture: DrawGesture): boolean {
  if (!gesture.dragged) return true;
  const rect = drawnRect(gesture);
  return rect.width >= MIN_CARD_WIDTH && rect.height >= MIN_CARD_HEIGHT;
}

export function buildCard(
  rect: { x: number; y: number; width: number; height: number },
  id: string,
  fill: string = DEFAULT_SHAPE_FILL,
  stroke: string = DEFAULT_SHAPE_STROKE,
): NewCard {
  return { id, type: 'rectangle', x: rect.x, y: rect.y, width: rect.width, height: rect.height, fill, stroke, strokeWidth: 2, radius: 10 };
}

// Live drag: callbacks registered by arrow, element and panel identifier.
type LiveDragCallback = (detail: LiveDragDetail) => void;
const registries = {
  arrow: new Map<string, Set<LiveDragCallback>>(),
  element: new Map<string, Set<LiveDragCallback>>(),
  object: new Map<string, Set<LiveDragCallback>>(),
};

export function subscribeLiveDrag(
  subjects: { arrowIds?: Iterable<string>; elementIds?: Iterable<string>; objectIds?: Iterable<string> },
  callback: LiveDragCallback,
): () => void {
  const added: Array<[Map<string, Set<LiveDragCallback>>, string]> = [];
  const add = (registry: Map<string, Set<LiveDragCallback>>, ids: Iterable<string> | undefined) => {
    for (const id of ids ?? []) {
      let set = registry.get(id);
      if (!set) registry.set(id, (set = new Set()));
      set.add(callback);
      added.push([registry, id]);
    }
  };
  add(registries.arrow, subjects.arrowIds);
  add(registries.element, subjects.elementIds);
  add(registries.object, subjects.objectIds);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    for (const [registry, id] of added) {
      const set = registry.get(id);
      if (!set) continue;
      set.delete(callback);
      if (set.size === 0) registry.delete(id);
    }
  };
}

export function publishLiveDrag(detail: LiveDragDetail): void {
  const callbacks = new Set<LiveDragCallback>();
  const collect = (registry: Map<string, Set<LiveDragCallback>>, id: string | undefined) => {
    if (id === undefined) return;
    for (const callback of registry.get(id) ?? []) callbacks.add(callback);
  };
  collect(registries.arrow, detail.arrowId);
  collect(registries.element, detail.elementId);
  for (const id of detail.elementIds ?? []) collect(registries.element, id);
  collect(registries.object, detail.objectId);
  for (const id of detail.objectIds ?? []) collect(registries.object, id);
  for (const callback of callbacks) {
    try {
      callback(detail);
    } catch {
      // One broken subscriber must not stop the others from following the drag.
    }
  }
  if (typeof window !== 'undefined' && typeof CustomEvent !== 'undefined') {
    window.dispatchEvent(new CustomEvent(LIVE_DRAG_EVENT, { detail }));
  }
}

function moveSubjects(gesture: MoveDragSubject, elements: readonly ElementShape[]): Omit<LiveDragDetail, 'deltaX' | 'deltaY' | 'phase'> {
  const { element, arrowHandle } = gesture;
  if (typeof arrowHandle === 'number') return { arrowId: element.id, controlPoint: arrowHandle };
  if (arrowHandle === 'start' || arrowHandle === 'end') return { arrowId: element.id, endpoint: arrowHandle };
  const ids = gesture.elementIds ? [...gesture.elementIds] : [...subtreeIds(elements, [element.id])];
  return { elementId: element.id, elementIds: ids };
}

export function publishMoveDrag(gesture: MoveDragSubject, elements: readonly ElementShape[], dx: number, dy: number): LiveDragDetail {
  const detail: LiveDragDetail = { ...moveSubjects(gesture, elements), deltaX: dx, deltaY: dy, phase: 'move' };
  publishLiveDrag(detail);
  return detail;
}

export function publishMoveDragEnd(gesture: MoveDragSubject, elements: readonly ElementShape[]): LiveDragDetail {
  const detail: LiveDragDetail = { ...moveSubjects(gesture, elements), deltaX: 0, deltaY: 0, phase: 'end' };
  publishLiveDrag(detail);
  return detail;
}

export function textOutlineHighlights(elements: readonly ElementShape[]): Map<string, Array<{ anchor: PhraseAnchor; color: string }>> {
  const result = new Map<string, Array<{ anchor: PhraseAnchor; color: string }>>();
  for (const element of elements) {
    if (!isArrow(element) || element.showTextOutline !== true) continue;
    const start = element.startAttachment;
    if (!start?.elementId || !start.textRange) continue;
    const list = result.get(start.elementId) ?? [];
    list.push({ anchor: start.textRange, color: element.stroke });
    result.set(start.elementId, list);
  }
  return result;
}

export interface ShiftTargets {
  objectId?: string;
  objectIds?: Iterable<string>;
  elementIds?: Iterable<string>;
  excludeParentObjectId?: string;
  excludeElementIds?: Iterable<string>;
}

export function shiftAttachedArrows<T extends ElementShape>(elements: readonly T[], targets: ShiftTargets, dx: number, dy: number): readonly T[] {
  if (dx === 0 && dy === 0) return elements;
  const panels = new Set<string>(targets.objectIds ?? []);
  if (targets.objectId) panels.add(targets.objectId);
  const moved = new Set<string>(targets.elementIds ?? []);
  if (panels.size === 0 && moved.size === 0) return elements;
  const excluded = new Set<string>(targets.excludeElementIds ?? []);
  const follows = (attachment: Attachment | undefined) =>
    Boolean(
      attachment &&
        ((attachment.objectId !== undefined && panels.has(attachment.objectId)) ||
          (attachment.elementId !== undefined && moved.has(attachment.elementId))),
    );
  let changed = false;
  const next = elements.map((element) => {
    if (!isArrow(element) || excluded.has(element.id)) return element;
    if (targets.excludeParentObjectId && element.parentObjectId === targets.excludeParentObjectId) return element;
    const start = follows(element.startAttachment);
    const end = follows(element.endAttachment);
    if (!start && !end) return element;
    changed = true;
    return {
      ...element,
      startX: start ? element.startX + dx : element.startX,
      startY: start ? element.startY + dy : element.startY,
      endX: end ? element.endX + dx : element.endX,
      endY: end ? element.endY + dy : element.endY,
      controlPoints: element.controlPoints.map((p) => ({ x: p.x + dx, y: p.y + dy })),
    };
  });
  return changed ? next : elements;
}

function withoutKeys<T extends object>(value: T, keys: string[]): T {
  const copy = { ...value } as Record<string, unknown>;
  for (const key of keys) delete copy[key];
  return copy as T;
}

/** Re-parents an element dropped with its top-left corner at the global point (x, y). */
export function placeDroppedElement<T extends ElementShape>(
  element: T,
  x: number,
  y: number,
  elements: readonly ElementShape[],
  placements: readonly PlacementShape[],
): T {
  const cx = x + element.width / 2;
  const cy = y + element.height / 2;
  const nestable = element.type === 'text' || element.type === 'media';
  if (nestable) {
    for (let i = elements.length - 1; i >= 0; i--) {
      const card = elements[i];
      if (card.type !== 'rectangle' || card.id === element.id) continue;
      const box = elementBox(card, placements);
      if (!box || cx < box.left || cx > box.right || cy < box.top || cy > box.bottom) continue;
      const width = Math.min(element.width, Math.max(32, card.width));
      const offsetX = box.left - card.x;
      const offsetY = box.top - card.y;
      const base = withoutKeys(element, ['parentObjectId']);
      const placed = {
        ...base,
        parentElementId: card.id,
        width,
        x: clamp(x - offsetX, card.x, card.x + card.width - width),
        y: clamp(y - offsetY, card.y, card.y + card.height - element.height),
      } as T;
      if (card.parentObjectId) placed.parentObjectId = card.parentObjectId;
      return placed;
    }
  }
  for (let i = placements.length - 1; i >= 0; i--) {
    const panel = placements[i];
    const inside =
      cx >= panel.x && cx <= panel.x + panel.width && cy >= panel.y + PANEL_HEADER_HEIGHT && cy <= panel.y + panel.height;
    if (!inside) continue;
    const width = element.type === 'text' ? Math.min(element.width, Math.max(100, panel.width - 20)) : element.width;
    const base = withoutKeys(element, nestable ? ['parentElementId'] : []);
    return {
      ...base,
      parentObjectId: panel.id ?? panel.objectId!,
      width,
      x: clamp(x - panel.x, 0, panel.width - width),
      y: clamp(y - panel.y - PANEL_HEADER_HEIGHT, 0, panel.height - PANEL_HEADER_HEIGHT - element.height),
    };
  }
  const free = withoutKeys(element, nestable ? ['parentObjectId', 'parentElementId'] : ['parentObjectId']);
  return {
    ...free,
    x: clamp(x, 0, CANVAS_WIDTH - element.width),
    y: clamp(y, 0, CANVAS_HEIGHT - element.height),
  };
}

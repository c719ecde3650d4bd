// What a released surface gesture turns into: the new card, the new arrow or the moved elements,
// and the document that holds them. Pure: the surface saves the result through the controller.
import type { ArrowElement, CanvasDocument, CanvasElement, TextRangeAnchor } from '../model';
import { CANVAS_HEIGHT, CANVAS_WIDTH, PANEL_HEADER_HEIGHT, clamp, type Point } from '../canvas/geometry';
import {
  elementBox,
  nearestPhraseSide,
  phraseAttachmentPoint,
  phraseLineRects,
  reattachArrow,
  sideTowards,
  unionBox,
} from '../canvas/ArrowGeometry';
import {
  buildArrow,
  buildCard,
  drawnRect,
  placeDroppedElement,
  recentreArrowFromPhrase,
  shiftAttachedArrows,
  type DrawArrowGesture,
  type DrawGesture,
} from '../canvas/gestures';
import { selectionRoots, translateElement, type SelectionItem } from '../canvas/selection';
import { elementById, isArrow, subtreeIds, type Attachment, type Box, type ElementShape } from '../canvas/shapes';
import type { PlacedPanel, TextElementOptions } from '../stage/ports';

export const CARD_CLICK_SIZE = { clickWidth: 140, clickHeight: 90, boundsWidth: CANVAS_WIDTH, boundsHeight: CANVAS_HEIGHT };
export const NEW_TEXT_WIDTH = 260;

export type ArrowHandle = 'start' | 'end' | number;

export interface MoveGesture {
  kind: 'move';
  pointerId: number;
  element: CanvasElement;
  arrowHandle?: ArrowHandle;
  startX: number;
  startY: number;
  currentX: number;
  currentY: number;
  groupRoots: CanvasElement[];
  elementIds: string[];
  groupElementIds: string[];
  selectionToggle: boolean;
  preciseArrowPoint: boolean;
  preserveTextAttachment: boolean;
}

/** Where a surface is: the whole canvas, or the content area of one placed panel. */
export type SurfaceSpace = { kind: 'main' } | { kind: 'nested'; placement: PlacedPanel };

export interface BuildResult {
  elements: CanvasElement[];
  primary: CanvasElement;
  existed: boolean;
}

export function contentAreaPanel(point: Point, placements: readonly PlacedPanel[]): PlacedPanel | null {
  for (let i = placements.length - 1; i >= 0; i--) {
    const p = placements[i];
    if (point.x >= p.x && point.x <= p.x + p.width && point.y >= p.y + PANEL_HEADER_HEIGHT && point.y <= p.y + p.height) return p;
  }
  return null;
}

/** Where the text tool puts a new block for a press at p on the main surface. */
export function textToolOptions(p: Point, placements: readonly PlacedPanel[]): TextElementOptions {
  const panel = contentAreaPanel(p, placements);
  if (panel) {
    return {
      parentObjectId: panel.id,
      width: Math.min(NEW_TEXT_WIDTH, Math.max(100, panel.width - 20)),
      x: clamp(p.x - panel.x - 20, 0, panel.width - NEW_TEXT_WIDTH),
      y: clamp(p.y - panel.y - PANEL_HEADER_HEIGHT - 18, 0, panel.height - PANEL_HEADER_HEIGHT - 48),
    };
  }
  return { x: clamp(p.x - 20, 0, CANVAS_WIDTH - NEW_TEXT_WIDTH), y: clamp(p.y - 18, 0, CANVAS_HEIGHT - 48) };
}

export function withElements(document: CanvasDocument, elements: readonly CanvasElement[]): CanvasDocument {
  return { elements: [...elements], placements: document.placements, version: 1 };
}

/** Built elements replace their namesakes; new ones are appended. */
export function mergeBuilt(elements: readonly CanvasElement[], built: readonly CanvasElement[]): CanvasElement[] {
  const byId = new Map(built.map((element) => [element.id, element]));
  const merged = elements.map((element) => byId.get(element.id) ?? element);
  const present = new Set(elements.map((element) => element.id));
  for (const element of built) if (!present.has(element.id)) merged.push(element);
  return merged;
}

export function newCard(
  gesture: DrawGesture,
  id: string,
  fill: string,
  stroke: string,
  elements: readonly CanvasElement[],
  placements: readonly PlacedPanel[],
): CanvasElement {
  const card = buildCard(drawnRect(gesture, CARD_CLICK_SIZE), id, fill, stroke) as CanvasElement;
  return placeDroppedElement(card, card.x, card.y, elements, placements);
}

function globalPoint(point: Point, panel: PlacedPanel | null | undefined): Point {
  return panel ? { x: point.x + panel.x, y: point.y + panel.y + PANEL_HEADER_HEIGHT } : point;
}

function localPoint(point: Point, panel: PlacedPanel | null | undefined): Point {
  return panel ? { x: point.x - panel.x, y: point.y - panel.y - PANEL_HEADER_HEIGHT } : point;
}

/** The new arrow of a released arrow gesture (gesture points in global coordinates). */
export function newArrow(
  gesture: DrawArrowGesture,
  id: string,
  stroke: string,
  elements: readonly CanvasElement[],
  placements: readonly PlacedPanel[],
  zoom: number,
  sourcePanelId?: string,
): ArrowElement {
  const start = { x: gesture.startX, y: gesture.startY };
  const end = { x: gesture.currentX, y: gesture.currentY };
  let panel: PlacedPanel | null = null;
  if (gesture.sourceAttachment) {
    if (sourcePanelId) {
      const hit = contentAreaPanel(end, placements);
      panel = hit && hit.id === sourcePanelId ? hit : null;
    }
  } else {
    panel = contentAreaPanel({ x: (start.x + end.x) / 2, y: (start.y + end.y) / 2 }, placements);
  }
  const s = localPoint(start, panel);
  const e = localPoint(end, panel);
  const local: DrawArrowGesture = { ...gesture, startX: s.x, startY: s.y, currentX: e.x, currentY: e.y };
  let arrow = buildArrow(local, id, stroke, panel?.id) as unknown as ArrowElement;
  const straight = { startX: arrow.startX, startY: arrow.startY, endX: arrow.endX, endY: arrow.endY };
  const source = gesture.sourceAttachment;
  if (source?.elementId && source.textRange) {
    const text = elementById(elements, source.elementId);
    const lines = text ? phraseLineRects(text, source.textRange, panel?.id, placements, zoom) : null;
    const box = lines ? unionBox(lines) : null;
    if (box && lines) {
      const facing = sideTowards(box, e);
      const attachment: Attachment = { ...source, side: facing.side, offset: facing.offset };
      const point = phraseAttachmentPoint(lines, attachment) ?? s;
      arrow = { ...arrow, startAttachment: attachment, startX: point.x, startY: point.y };
    } else {
      arrow = { ...arrow, startAttachment: source };
    }
  }
  const precise = Boolean(gesture.precisePoint);
  let reattached = reattachArrow(arrow, elements, placements, zoom, { preserveStartPoint: precise, preserveEndPoint: precise });
  if (source) reattached = recentreArrowFromPhrase(reattached, straight);
  return reattached;
}

/** The phrase's line boxes and their union in global coordinates, or null when the block is gone. */
export function phraseGeometry(
  source: { elementId: string; anchor: TextRangeAnchor },
  elements: readonly CanvasElement[],
  placements: readonly PlacedPanel[],
  zoom: number,
): { lines: Box[]; box: Box } | null {
  const text = elementById(elements, source.elementId);
  if (!text || text.type !== 'text') return null;
  if (!elementBox(text, placements)) return null;
  const lines = phraseLineRects(text, source.anchor, undefined, placements, zoom);
  const box = lines ? unionBox(lines) : null;
  return lines && box ? { lines, box } : null;
}

export const PHRASE_NEAR_DISTANCE = 30;

export function isNearPhrase(point: Point, lines: readonly Box[]): boolean {
  const d = PHRASE_NEAR_DISTANCE;
  return lines.some((l) => point.x >= l.left - d && point.x <= l.right + d && point.y >= l.top - d && point.y <= l.bottom + d);
}

function globalCorner(element: ElementShape, placements: readonly PlacedPanel[]): Point {
  const box = elementBox(element, placements);
  return box ? { x: box.left, y: box.top } : { x: element.x, y: element.y };
}

function moveArrowHandle(
  gesture: MoveGesture,
  arrow: ArrowElement,
  elements: readonly CanvasElement[],
  placements: readonly PlacedPanel[],
  zoom: number,
): ArrowElement {
  const point = { x: gesture.currentX, y: gesture.currentY };
  const handle = gesture.arrowHandle!;
  if (typeof handle === 'number') {
    const controlPoints = arrow.controlPoints.map((p, i) => (i === handle ? point : p));
    return reattachArrow({ ...arrow, controlPoints }, elements, placements, zoom);
  }
  const key = handle === 'start' ? 'startAttachment' : 'endAttachment';
  const xKey = handle === 'start' ? 'startX' : 'endX';
  const yKey = handle === 'start' ? 'startY' : 'endY';
  let next: ArrowElement = { ...arrow, [xKey]: point.x, [yKey]: point.y };
  const attachment = arrow[key];
  let kept = false;
  if (gesture.preserveTextAttachment && attachment?.textRange && attachment.elementId) {
    const text = elementById(elements, attachment.elementId);
    const lines = text ? phraseLineRects(text, attachment.textRange, arrow.parentObjectId, placements, zoom) : null;
    if (!text || !lines || lines.length === 0) {
      kept = true;
    } else {
      const snapped = nearestPhraseSide(lines, point, attachment);
      const at = phraseAttachmentPoint(lines, snapped) ?? point;
      next = { ...next, [key]: snapped, [xKey]: at.x, [yKey]: at.y };
      kept = true;
    }
  }
  if (!kept) {
    next = { ...next };
    delete next[key];
  }
  const precise = gesture.preciseArrowPoint;
  return reattachArrow(next, elements, placements, zoom, handle === 'start' ? { preserveStartPoint: precise } : { preserveEndPoint: precise });
}

/** The handle point a preserved phrase end snaps to during the drag, in surface coordinates. */
export function snappedHandlePoint(
  gesture: MoveGesture,
  elements: readonly CanvasElement[],
  placements: readonly PlacedPanel[],
  zoom: number,
): Point {
  const point = { x: gesture.currentX, y: gesture.currentY };
  const arrow = gesture.element;
  if (!gesture.preserveTextAttachment || !isArrow(arrow) || typeof gesture.arrowHandle !== 'string') return point;
  const attachment = gesture.arrowHandle === 'start' ? arrow.startAttachment : arrow.endAttachment;
  if (!attachment?.textRange || !attachment.elementId) return point;
  const text = elementById(elements, attachment.elementId);
  const lines = text ? phraseLineRects(text, attachment.textRange, arrow.parentObjectId, placements, zoom) : null;
  if (!lines || lines.length === 0) return point;
  return phraseAttachmentPoint(lines, nearestPhraseSide(lines, point, attachment)) ?? point;
}

/** The document elements after a move gesture, with the primary result for the announcement. */
export function moveResult(
  gesture: MoveGesture,
  elements: readonly CanvasElement[],
  placements: readonly PlacedPanel[],
  zoom: number,
  space: SurfaceSpace,
): BuildResult {
  const dx = gesture.currentX - gesture.startX;
  const dy = gesture.currentY - gesture.startY;
  const current = (element: CanvasElement) => elementById(elements, element.id) ?? element;
  const roots = gesture.groupRoots.map(current);
  const panel = space.kind === 'nested' ? space.placement : null;
  const built: CanvasElement[] = [];
  let offset: Point | null = null;

  if (roots.length <= 1) {
    const root = roots[0] ?? current(gesture.element);
    if (root.type === 'arrow') {
      if (gesture.arrowHandle !== undefined) built.push(moveArrowHandle(gesture, root, elements, placements, zoom));
      else built.push(root);
    } else {
      let x = root.x + dx;
      let y = root.y + dy;
      if (space.kind === 'main') {
        x = clamp(x, 0, CANVAS_WIDTH - root.width);
        y = clamp(y, 0, CANVAS_HEIGHT - root.height);
      }
      const before = globalCorner(root, placements);
      const global = globalPoint({ x, y }, panel);
      const placed = placeDroppedElement({ ...root, x, y } as CanvasElement, global.x, global.y, elements, placements);
      built.push(placed);
      const after = elementBox(placed, placements);
      offset = after ? { x: after.left - before.x, y: after.top - before.y } : { x: placed.x - root.x, y: placed.y - root.y };
    }
  } else {
    let minX = -Infinity;
    let maxX = Infinity;
    let minY = -Infinity;
    let maxY = Infinity;
    const spaceWidth = panel ? panel.width : CANVAS_WIDTH;
    const spaceHeight = panel ? panel.height - PANEL_HEADER_HEIGHT : CANVAS_HEIGHT;
    for (const root of roots) {
      minX = Math.max(minX, -root.x);
      maxX = Math.min(maxX, spaceWidth - root.width - root.x);
      minY = Math.max(minY, -root.y);
      maxY = Math.min(maxY, spaceHeight - root.height - root.y);
    }
    const ox = clamp(dx, minX, maxX);
    const oy = clamp(dy, minY, maxY);
    offset = { x: ox, y: oy };
    for (const root of roots) {
      const moved = translateElement(root, ox, oy);
      if (moved.type === 'arrow') {
        built.push(moved);
        continue;
      }
      const global = globalPoint({ x: moved.x, y: moved.y }, panel);
      built.push(placeDroppedElement(moved, global.x, global.y, elements, placements));
    }
  }

  let next = mergeBuilt(elements, built);
  if (offset && (offset.x !== 0 || offset.y !== 0)) {
    const builtById = new Map(built.map((element) => [element.id, element]));
    const group = new Set(gesture.groupElementIds);
    next = next.map((element) => {
      if (!group.has(element.id) || builtById.has(element.id)) return element;
      const card = element.type === 'text' || element.type === 'media' ? builtById.get(element.parentElementId ?? '') : undefined;
      if (card) {
        const corner = globalCorner(element, placements);
        const target = { x: corner.x + offset!.x, y: corner.y + offset!.y };
        const cardPanel = placementOf(card, placements);
        const local = localPoint(target, cardPanel);
        const copy = { ...element, x: local.x, y: local.y } as CanvasElement & { parentObjectId?: string };
        if (card.parentObjectId) copy.parentObjectId = card.parentObjectId;
        else delete copy.parentObjectId;
        return copy;
      }
      return translateElement(element, offset!.x, offset!.y);
    });
    next = [...shiftAttachedArrows(next, { elementIds: group, excludeElementIds: group }, offset.x, offset.y)];
  }
  const primaryId = roots.some((root) => root.id === gesture.element.id) ? gesture.element.id : (roots[0] ?? gesture.element).id;
  const primary = next.find((element) => element.id === primaryId) ?? gesture.element;
  return { elements: next, primary, existed: true };
}

function placementOf(element: { parentObjectId?: string }, placements: readonly PlacedPanel[]): PlacedPanel | null {
  if (!element.parentObjectId) return null;
  return placements.find((p) => p.id === element.parentObjectId) ?? null;
}

/** The pressed element's group for a move: roots and all their descendants. */
export function moveGroup(
  pressed: CanvasElement,
  handle: ArrowHandle | undefined,
  items: readonly SelectionItem[],
  surfaceElements: readonly CanvasElement[],
): { roots: CanvasElement[]; ids: string[] } {
  const roots = pressed.type === 'arrow' || handle !== undefined ? [pressed] : selectionRoots(items, surfaceElements, pressed);
  const ids = [...subtreeIds(surfaceElements, roots.map((root) => root.id))];
  return { roots, ids };
}

const KIND_WORD: Record<CanvasElement['type'], string> = { text: 'Text', media: 'Media', arrow: 'Arrow', rectangle: 'Card' };

function whereOnMain(element: CanvasElement): string {
  if ((element.type === 'text' || element.type === 'media') && element.parentElementId) return 'attached to card';
  if (element.parentObjectId) return 'attached to panel';
  return 'on canvas';
}

export function mainSurfaceAnnouncement(result: Pick<BuildResult, 'primary' | 'existed'>): string {
  const kind = KIND_WORD[result.primary.type];
  return `${kind} ${result.existed ? 'moved' : 'added'} ${whereOnMain(result.primary)}.`;
}

export function nestedSurfaceAnnouncement(primary: CanvasElement, placements: readonly PlacedPanel[]): string {
  const kind = KIND_WORD[primary.type];
  let where: string;
  if ((primary.type === 'text' || primary.type === 'media') && primary.parentElementId) where = 'attached to card';
  else if (primary.parentObjectId) where = `attached to ${placements.find((p) => p.id === primary.parentObjectId)?.title || 'panel'}`;
  else where = 'detached from panel';
  return `${kind} ${where}.`;
}

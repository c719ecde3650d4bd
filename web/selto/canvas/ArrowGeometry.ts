// Where arrow ends lie for attachments to elements, panels and phrases; which target a free end
// snaps to; the path through the control points and its bounds.
import { PANEL_HEADER_HEIGHT, readApplicationScale, type Point } from './geometry';
import { anchorLineRects, textBlockSize, type PhraseAnchor } from './TextAnchors';
import {
  elementById,
  isArrow,
  placementById,
  placementId,
  type ArrowShape,
  type Attachment,
  type Box,
  type ElementShape,
  type PlacementShape,
  type Side,
} from './shapes';

export const ATTACH_DISTANCE = 28;
export const ARROW_BOUNDS_PADDING = 14;

const clamp01 = (value: number) => Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0));

function panelOffset(parentObjectId: string | undefined, placements: readonly PlacementShape[]): Point | null {
  if (!parentObjectId) return { x: 0, y: 0 };
  const placement = placementById(placements, parentObjectId);
  return placement ? { x: placement.x, y: placement.y + PANEL_HEADER_HEIGHT } : null;
}

export function elementBox(element: ElementShape, placements: readonly PlacementShape[]): Box | null {
  if (isArrow(element)) return null;
  const offset = panelOffset(element.parentObjectId, placements);
  if (!offset) return null;
  const left = element.x + offset.x;
  const top = element.y + offset.y;
  return { left, top, right: left + element.width, bottom: top + element.height };
}

export function placementBox(placement: PlacementShape): Box {
  return { left: placement.x, top: placement.y, right: placement.x + placement.width, bottom: placement.y + placement.height };
}

export function toArrowSpace(box: Box, parentObjectId: string | undefined, placements: readonly PlacementShape[]): Box {
  const offset = parentObjectId ? panelOffset(parentObjectId, placements) : null;
  if (!offset) return box;
  return { left: box.left - offset.x, top: box.top - offset.y, right: box.right - offset.x, bottom: box.bottom - offset.y };
}

export function attachmentPoint(box: Box, attachment: Pick<Attachment, 'side' | 'offset' | 'point' | 'textRange'>): Point {
  const width = box.right - box.left;
  const height = box.bottom - box.top;
  if (attachment.point && !attachment.textRange) {
    return { x: box.left + width * clamp01(attachment.point.x), y: box.top + height * clamp01(attachment.point.y) };
  }
  const o = clamp01(attachment.offset);
  switch (attachment.side) {
    case 'left':
      return { x: box.left, y: box.top + height * o };
    case 'right':
      return { x: box.right, y: box.top + height * o };
    case 'top':
      return { x: box.left + width * o, y: box.top };
    default:
      return { x: box.left + width * o, y: box.bottom };
  }
}

export interface SideHit {
  side: Side;
  offset: number;
  distance: number;
}

export function nearestSide(point: Point, box: Box): SideHit {
  const width = Math.max(1, box.right - box.left);
  const height = Math.max(1, box.bottom - box.top);
  const along = (value: number, start: number, length: number) => clamp01((value - start) / length);
  const oy = along(point.y, box.top, height);
  const ox = along(point.x, box.left, width);
  const candidates: Array<{ side: Side; offset: number; at: Point }> = [
    { side: 'left', offset: oy, at: { x: box.left, y: Math.min(Math.max(point.y, box.top), box.bottom) } },
    { side: 'right', offset: oy, at: { x: box.right, y: Math.min(Math.max(point.y, box.top), box.bottom) } },
    { side: 'top', offset: ox, at: { x: Math.min(Math.max(point.x, box.left), box.right), y: box.top } },
    { side: 'bottom', offset: ox, at: { x: Math.min(Math.max(point.x, box.left), box.right), y: box.bottom } },
  ];
  let best: SideHit | null = null;
  for (const candidate of candidates) {
    const distance = Math.hypot(point.x - candidate.at.x, point.y - candidate.at.y);
    if (!best || distance < best.distance) best = { side: candidate.side, offset: candidate.offset, distance };
  }
  return best!;
}

export function sideTowards(box: Box, point: Point): { side: Side; offset: number } {
  const width = Math.max(1, box.right - box.left);
  const height = Math.max(1, box.bottom - box.top);
  const dx = point.x - (box.left + box.right) / 2;
  const dy = point.y - (box.top + box.bottom) / 2;
  if (Math.abs(dx) >= Math.abs(dy)) {
    return { side: dx >= 0 ? 'right' : 'left', offset: clamp01((point.y - box.top) / height) };
  }
  return { side: dy >= 0 ? 'bottom' : 'top', offset: clamp01((point.x - box.left) / width) };
}

function phraseScale(zoom: number): number {
  const scale = readApplicationScale() * (Number.isFinite(zoom) && zoom > 0 ? zoom : 1);
  return Math.max(scale, 0.0001);
}

function placeRect(box: Box, rect: { x: number; y: number; width: number; height: number }, capped: boolean): Box {
  const boxWidth = box.right - box.left;
  const boxHeight = box.bottom - box.top;
  const left = box.left + Math.min(Math.max(rect.x, 0), Math.max(0, boxWidth));
  const top = box.top + Math.min(Math.max(rect.y, 0), Math.max(0, boxHeight));
  if (capped) {
    return {
      left,
      top,
      right: Math.max(left + 1, Math.min(left + rect.width, box.right)),
      bottom: Math.max(top + 1, Math.min(top + rect.height, box.bottom)),
    };
  }
  const width = Math.min(Math.max(1, rect.width), Math.max(1, box.right - left));
  const height = Math.min(Math.max(1, rect.height), Math.max(1, box.bottom - top));
  return { left, top, right: left + width, bottom: top + height };
}

/** The phrase's line boxes in the arrow's space; the stored rectangle when it cannot be measured. */
export function phraseLineRects(
  textElement: ElementShape,
  anchor: PhraseAnchor,
  arrowParentId: string | undefined,
  placements: readonly PlacementShape[],
  zoom: number,
): Box[] | null {
  const global = elementBox(textElement, placements);
  if (!global) return null;
  const box = toArrowSpace(global, arrowParentId, placements);
  const scale = phraseScale(zoom);
  const lines = anchorLineRects(textElement.id, anchor, scale);
  if (lines && lines.length > 0) {
    const rendered = textBlockSize(textElement.id, scale);
    const measuredBox = rendered ? { ...box, right: box.left + rendered.width, bottom: box.top + rendered.height } : box;
    return lines.map((line) => placeRect(measuredBox, line, false));
  }
  return [placeRect(box, anchor, true)];
}

export function unionBox(boxes: readonly Box[]): Box | null {
  if (boxes.length === 0) return null;
  return {
    left: Math.min(...boxes.map((b) => b.left)),
    top: Math.min(...boxes.map((b) => b.top)),
    right: Math.max(...boxes.map((b) => b.right)),
    bottom: Math.max(...boxes.map((b) => b.bottom)),
  };
}

export function phraseRect(
  textElement: ElementShape,
  anchor: PhraseAnchor,
  arrowParentId: string | undefined,
  placements: readonly PlacementShape[],
  zoom: number,
): Box | null {
  const lines = phraseLineRects(textElement, anchor, arrowParentId, placements, zoom);
  return lines ? unionBox(lines) : null;
}

export function phraseAttachmentPoint(lines: readonly Box[], attachment: Pick<Attachment, 'side' | 'offset'>): Point | null {
  if (lines.length === 0) return null;
  if (lines.length === 1) return attachmentPoint(lines[0], { side: attachment.side, offset: attachment.offset });
  const union = unionBox(lines)!;
  const o = clamp01(attachment.offset);
  const vertical = attachment.side === 'left' || attachment.side === 'right';
  const target = vertical ? union.top + (union.bottom - union.top) * o : union.left + (union.right - union.left) * o;
  let best = lines[0];
  let bestDistance = Infinity;
  for (const line of lines) {
    const centre = vertical ? (line.top + line.bottom) / 2 : (line.left + line.right) / 2;
    const distance = Math.abs(centre - target);
    if (distance < bestDistance) {
      best = line;
      bestDistance = distance;
    }
  }
  const span = vertical ? Math.max(1, best.bottom - best.top) : Math.max(1, best.right - best.left);
  const offset = clamp01((target - (vertical ? best.top : best.left)) / span);
  return attachmentPoint(best, { side: attachment.side, offset });
}

export function nearestPhraseSide(lines: readonly Box[], point: Point, attachment: Attachment): Attachment {
  let best: SideHit | null = null;
  for (const line of lines) {
    const hit = nearestSide(point, line);
    if (!best || hit.distance < best.distance) best = hit;
  }
  const { point: _dropped, ...rest } = attachment;
  return best ? { ...rest, side: best.side, offset: best.offset } : rest;
}

function targetBox(arrow: ArrowShape, attachment: Attachment, elements: readonly ElementShape[], placements: readonly PlacementShape[]) {
  const element = elementById(elements, attachment.elementId);
  if (element) {
    const box = elementBox(element, placements);
    return box ? { element, box: toArrowSpace(box, arrow.parentObjectId, placements) } : null;
  }
  const placement = placementById(placements, attachment.objectId);
  if (placement) return { element: undefined, box: toArrowSpace(placementBox(placement), arrow.parentObjectId, placements) };
  return null;
}

export function resolveAttachment(
  arrow: ArrowShape,
  attachment: Attachment | undefined,
  fallback: Point,
  elements: readonly ElementShape[],
  placements: readonly PlacementShape[],
  zoom: number,
): Point {
  if (!attachment) return fallback;
  const target = targetBox(arrow, attachment, elements, placements);
  if (!target) return fallback;
  if (target.element && target.element.type === 'text' && attachment.textRange) {
    const lines = phraseLineRects(target.element, attachment.textRange, arrow.parentObjectId, placements, zoom);
    const point = lines ? phraseAttachmentPoint(lines, attachment) : null;
    if (point) return point;
  }
  return attachmentPoint(target.box, attachment);
}

export function arrowEndpoints(
  arrow: ArrowShape,
  elements: readonly ElementShape[],
  placements: readonly PlacementShape[],
  zoom: number,
): { start: Point; end: Point } {
  return {
    start: resolveAttachment(arrow, arrow.startAttachment, { x: arrow.startX, y: arrow.startY }, elements, placements, zoom),
    end: resolveAttachment(arrow, arrow.endAttachment, { x: arrow.endX, y: arrow.endY }, elements, placements, zoom),
  };
}

export type AttachMode = 'edge' | 'point';

export function findAttachTarget(
  point: Point,
  arrow: Pick<ArrowShape, 'id' | 'parentObjectId'>,
  elements: readonly ElementShape[],
  placements: readonly PlacementShape[],
  mode: AttachMode,
): Attachment | null {
  interface Candidate {
    elementId?: string;
    objectId?: string;
    box: Box;
  }
  const candidates: Candidate[] = [];
  for (const element of elements) {
    if (element.id === arrow.id || isArrow(element)) continue;
    if (arrow.parentObjectId && element.parentObjectId !== arrow.parentObjectId) continue;
    const box = elementBox(element, placements);
    if (box) candidates.push({ elementId: element.id, box: toArrowSpace(box, arrow.parentObjectId, placements) });
  }
  if (!arrow.parentObjectId) {
    for (const placement of placements) candidates.push({ objectId: placementId(placement), box: placementBox(placement) });
  }
  let best: { candidate: Candidate; hit: SideHit; distance: number; area: number } | null = null;
  for (const candidate of candidates) {
    const { box } = candidate;
    const hit = nearestSide(point, box);
    const inside = point.x >= box.left && point.x <= box.right && point.y >= box.top && point.y <= box.bottom;
    let distance: number;
    if (mode === 'edge') {
      if (!inside && hit.distance > ATTACH_DISTANCE) continue;
      distance = inside ? 0 : hit.distance;
    } else {
      if (!inside) continue;
      distance = 0;
    }
    const area = Math.max(1, box.right - box.left) * Math.max(1, box.bottom - box.top);
    const better =
      !best || distance < best.distance || (mode === 'point' && distance === best.distance && area < best.area);
    if (better) best = { candidate, hit, distance, area };
  }
  if (!best) return null;
  const { candidate, hit } = best;
  const attachment: Attachment = candidate.elementId !== undefined
    ? { elementId: candidate.elementId, side: hit.side, offset: hit.offset }
    : { objectId: candidate.objectId!, side: hit.side, offset: hit.offset };
  if (mode === 'point') {
    const { box } = candidate;
    attachment.point = {
      x: clamp01((point.x - box.left) / Math.max(1, box.right - box.left)),
      y: clamp01((point.y - box.top) / Math.max(1, box.bottom - box.top)),
    };
  }
  return attachment;
}

function targetExists(attachment: Attachment, elements: readonly ElementShape[], placements: readonly PlacementShape[]): boolean {
  if (attachment.elementId !== undefined) return elementById(elements, attachment.elementId) !== undefined;
  return placementById(placements, attachment.objectId) !== undefined;
}

export function reattachArrow<T extends ArrowShape>(
  arrow: T,
  elements: readonly ElementShape[],
  placements: readonly PlacementShape[],
  zoom: number,
  options: { preserveStartPoint?: boolean; preserveEndPoint?: boolean } = {},
): T {
  const next: T = { ...arrow };
  const ends = [
    { key: 'startAttachment', x: 'startX', y: 'startY', precise: options.preserveStartPoint },
    { key: 'endAttachment', x: 'endX', y: 'endY', precise: options.preserveEndPoint },
  ] as const;
  for (const end of ends) {
    const stored = { x: next[end.x], y: next[end.y] };
    let attachment = next[end.key];
    if (!attachment || !targetExists(attachment, elements, placements)) {
      attachment = findAttachTarget(stored, next, elements, placements, end.precise ? 'point' : 'edge') ?? undefined;
    }
    if (attachment) {
      next[end.key] = attachment;
      const point = resolveAttachment(next, attachment, stored, elements, placements, zoom);
      next[end.x] = point.x;
      next[end.y] = point.y;
    } else {
      delete next[end.key];
    }
  }
  return next;
}

function relative(point: Point, origin: { left: number; top: number }): string {
  return `${point.x - origin.left} ${point.y - origin.top}`;
}

function splineSegments(points: readonly Point[]): Array<{ c1: Point; c2: Point; to: Point }> {
  const segments: Array<{ c1: Point; c2: Point; to: Point }> = [];
  for (let i = 0; i < points.length - 1; i++) {
    const p0 = points[i - 1] ?? points[i];
    const p1 = points[i];
    const p2 = points[i + 1];
    const p3 = points[i + 2] ?? points[i + 1];
    segments.push({
      c1: { x: p1.x + (p2.x - p0.x) / 6, y: p1.y + (p2.y - p0.y) / 6 },
      c2: { x: p2.x - (p3.x - p1.x) / 6, y: p2.y - (p3.y - p1.y) / 6 },
      to: p2,
    });
  }
  return segments;
}

export function arrowPath(start: Point, end: Point, origin: { left: number; top: number }, controlPoints: readonly Point[] = []): string {
  if (controlPoints.length === 0) return `M ${relative(start, origin)} L ${relative(end, origin)}`;
  const points = [start, ...controlPoints, end];
  let path = `M ${relative(start, origin)}`;
  for (const segment of splineSegments(points)) {
    path += ` C ${relative(segment.c1, origin)} ${relative(segment.c2, origin)} ${relative(segment.to, origin)}`;
  }
  return path;
}

export function arrowBounds(
  path: { start: Point; controlPoints?: readonly Point[]; end: Point },
  padding = ARROW_BOUNDS_PADDING,
): Box {
  const points = [path.start, ...(path.controlPoints ?? []), path.end];
  const all: Point[] = [...points];
  if (points.length > 2) for (const segment of splineSegments(points)) all.push(segment.c1, segment.c2);
  return {
    left: Math.min(...all.map((p) => p.x)) - padding,
    top: Math.min(...all.map((p) => p.y)) - padding,
    right: Math.max(...all.map((p) => p.x)) + padding,
    bottom: Math.max(...all.map((p) => p.y)) + padding,
  };
}

// The deltas an arrow draws with while something it is attached to is dragged. Notices are
// coalesced per key (the newest wins) and applied together once per animation frame.
import type { ArrowElement, CanvasElement } from '../../model';
import type { LiveDragDetail } from '../../canvas/gestures';
import type { Point } from '../../canvas/geometry';

export interface ArrowDeltas {
  start: Point;
  end: Point;
  control: Map<number, Point>;
}

const ZERO: Point = Object.freeze({ x: 0, y: 0 }) as Point;

export function zeroDeltas(): ArrowDeltas {
  return { start: ZERO, end: ZERO, control: new Map() };
}

export function noticeKey(detail: LiveDragDetail): string {
  if (detail.arrowId !== undefined && detail.endpoint) return `arrow:${detail.arrowId}:endpoint:${detail.endpoint}`;
  if (detail.arrowId !== undefined && detail.controlPoint !== undefined) return `arrow:${detail.arrowId}:control:${detail.controlPoint}`;
  if (detail.arrowId !== undefined) return `arrow:${detail.arrowId}`;
  if (detail.elementId !== undefined) return `element:${detail.elementId}`;
  if (detail.objectId !== undefined) return `object:${detail.objectId}`;
  return detail.phase;
}

/** The panels that hold an element through its chain of parent elements. */
function panelsHolding(elementId: string, elements: readonly CanvasElement[]): Set<string> {
  const byId = new Map(elements.map((element) => [element.id, element]));
  const panels = new Set<string>();
  const seen = new Set<string>();
  let current = byId.get(elementId);
  while (current && !seen.has(current.id)) {
    seen.add(current.id);
    if (current.parentObjectId) panels.add(current.parentObjectId);
    const parent = (current as { parentElementId?: string }).parentElementId;
    current = parent ? byId.get(parent) : undefined;
  }
  return panels;
}

export function attachmentAffected(
  arrow: ArrowElement,
  attachment: ArrowElement['startAttachment'],
  detail: LiveDragDetail,
  elements: readonly CanvasElement[],
): boolean {
  if (!attachment) return false;
  const movedPanels = new Set<string>(detail.objectIds ?? []);
  if (detail.objectId) movedPanels.add(detail.objectId);
  if (arrow.parentObjectId) movedPanels.delete(arrow.parentObjectId);
  const movedElements = new Set<string>(detail.elementIds ?? []);
  if (detail.elementId) movedElements.add(detail.elementId);
  if (attachment.objectId && movedPanels.has(attachment.objectId)) return true;
  if (attachment.elementId) {
    if (movedElements.has(attachment.elementId)) return true;
    for (const panel of panelsHolding(attachment.elementId, elements)) if (movedPanels.has(panel)) return true;
  }
  return false;
}

function concernsArrow(arrow: ArrowElement, detail: LiveDragDetail, elements: readonly CanvasElement[]): boolean {
  if (detail.arrowId === arrow.id) return true;
  if (detail.elementIds?.includes(arrow.id) || detail.elementId === arrow.id) return true;
  return attachmentAffected(arrow, arrow.startAttachment, detail, elements) || attachmentAffected(arrow, arrow.endAttachment, detail, elements);
}

/** One phrase end and a single control point: the bend follows the ends instead of the drag. */
export function followsPhraseEnds(arrow: ArrowElement): boolean {
  return arrow.controlPoints.length === 1 && Boolean(arrow.startAttachment?.textRange || arrow.endAttachment?.textRange);
}

export function applyNotice(current: ArrowDeltas, detail: LiveDragDetail, arrow: ArrowElement, elements: readonly CanvasElement[]): ArrowDeltas {
  const delta = { x: detail.deltaX, y: detail.deltaY };
  if (detail.phase === 'end') {
    if (detail.arrowId === arrow.id && detail.controlPoint !== undefined) {
      const control = new Map(current.control);
      control.delete(detail.controlPoint);
      return { ...current, control };
    }
    return concernsArrow(arrow, detail, elements) ? zeroDeltas() : current;
  }
  if (detail.arrowId === arrow.id && detail.controlPoint !== undefined) {
    const control = new Map(current.control);
    control.set(detail.controlPoint, delta);
    return { ...current, control };
  }
  if (detail.arrowId === arrow.id && detail.endpoint) {
    return detail.endpoint === 'start' ? { ...current, start: delta } : { ...current, end: delta };
  }
  // The arrow itself moves as a member of a dragged group: everything travels.
  if (detail.elementIds?.includes(arrow.id) || detail.elementId === arrow.id) {
    const control = new Map<number, Point>();
    arrow.controlPoints.forEach((_, i) => control.set(i, delta));
    return { start: delta, end: delta, control };
  }
  const startHit = attachmentAffected(arrow, arrow.startAttachment, detail, elements);
  const endHit = attachmentAffected(arrow, arrow.endAttachment, detail, elements);
  const control = new Map<number, Point>();
  if ((startHit || endHit) && !followsPhraseEnds(arrow)) arrow.controlPoints.forEach((_, i) => control.set(i, delta));
  return { start: startHit ? delta : ZERO, end: endHit ? delta : ZERO, control };
}

/** Coalesces notices until the next frame. */
export class LiveNoticeQueue {
  #pending = new Map<string, LiveDragDetail>();

  push(detail: LiveDragDetail): void {
    const key = noticeKey(detail);
    this.#pending.delete(key);
    this.#pending.set(key, detail);
  }

  drain(): LiveDragDetail[] {
    const notices = [...this.#pending.values()];
    this.#pending.clear();
    return notices;
  }

  get size(): number {
    return this.#pending.size;
  }
}

/** Drawn points of an arrow: resolved ends plus deltas, control points per the phrase rule. */
export function drawnArrowPoints(
  arrow: ArrowElement,
  resolved: { start: Point; end: Point },
  deltas: ArrowDeltas,
): { start: Point; end: Point; controlPoints: Point[] } {
  const start = { x: resolved.start.x + deltas.start.x, y: resolved.start.y + deltas.start.y };
  const end = { x: resolved.end.x + deltas.end.x, y: resolved.end.y + deltas.end.y };
  let controlPoints = arrow.controlPoints.map((p, i) => {
    const d = deltas.control.get(i) ?? ZERO;
    return { x: p.x + d.x, y: p.y + d.y };
  });
  if (followsPhraseEnds(arrow)) {
    const stored = arrow.controlPoints[0];
    const mid = { x: (arrow.startX + arrow.endX) / 2, y: (arrow.startY + arrow.endY) / 2 };
    const own = deltas.control.get(0);
    if (own) {
      controlPoints = [{ x: stored.x + own.x, y: stored.y + own.y }];
    } else if (Math.hypot(stored.x - mid.x, stored.y - mid.y) <= 1) {
      controlPoints = [{ x: (start.x + end.x) / 2, y: (start.y + end.y) / 2 }];
    } else {
      const sx = start.x - arrow.startX;
      const sy = start.y - arrow.startY;
      const ex = end.x - arrow.endX;
      const ey = end.y - arrow.endY;
      controlPoints = [{ x: stored.x + (sx + ex) / 2, y: stored.y + (sy + ey) / 2 }];
    }
  }
  return { start, end, controlPoints };
}

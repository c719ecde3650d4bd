// Where an arrow's line stops so that its head ends on the arrow's end point. The head is drawn
// with its middle on the line's end, so the line is cut back by the head's reach: the tip then
// lies on the end point (on a card's border for an attached end) instead of a stroke width inside
// the card, and the line's round cap stays hidden under the head instead of showing past its tip.
import type { Point } from '../../canvas/geometry';

/** From the middle of the head (where the line ends) to its tip, in stroke widths. */
export const HEAD_REACH = 3;

export type HeadMode = 'end' | 'both' | 'none';

function cutBack(end: Point, from: Point, by: number): Point {
  const dx = end.x - from.x;
  const dy = end.y - from.y;
  const length = Math.hypot(dx, dy);
  if (!(length > 0)) return end;
  // A last segment shorter than the reach keeps half of itself rather than turning back on itself;
  // its head then reaches past the end by what is missing.
  const cut = length > by ? by : length / 2;
  return { x: end.x - (dx / length) * cut, y: end.y - (dy / length) * cut };
}

/**
 * The ends of the drawn line: cut back at each end that carries a head, along the direction the
 * spline arrives in (towards the neighbouring control point, or the other end without one).
 */
export function lineEnds(start: Point, controlPoints: readonly Point[], end: Point, headMode: HeadMode | string | undefined, strokeWidth: number): { start: Point; end: Point } {
  const reach = HEAD_REACH * (Number.isFinite(strokeWidth) && strokeWidth > 0 ? strokeWidth : 1);
  const beforeEnd = controlPoints.at(-1) ?? start;
  const afterStart = controlPoints[0] ?? end;
  return {
    start: headMode === 'both' ? cutBack(start, afterStart, reach) : start,
    end: headMode === 'end' || headMode === 'both' ? cutBack(end, beforeEnd, reach) : end,
  };
}

/** Where the tip of a head drawn at the line's end lands (what the marker draws). */
export function headTip(lineEnd: Point, arrivingFrom: Point, strokeWidth: number): Point {
  const dx = lineEnd.x - arrivingFrom.x;
  const dy = lineEnd.y - arrivingFrom.y;
  const length = Math.hypot(dx, dy);
  if (!(length > 0)) return lineEnd;
  const reach = HEAD_REACH * strokeWidth;
  return { x: lineEnd.x + (dx / length) * reach, y: lineEnd.y + (dy / length) * reach };
}

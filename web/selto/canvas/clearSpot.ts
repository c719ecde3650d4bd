// Where a newly created panel goes: the first point of the placement spiral around the visible
// centre whose panel would not overlap any panel already placed. The spiral alone puts the first
// point at the centre for every new panel, so each one landed on the one before whenever the view
// had not moved; and its nearer points still cover most of a panel of the usual size.
import { spiralPlacement, type Point, type Size, type ViewportMetrics } from './geometry';

/** Space kept free around a new panel, so that two never touch. */
export const PANEL_GAP = 24;
/** Spiral points tried; the last lies about 2,400 units from the centre. */
export const SPIRAL_TRIES = 2_048;

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

function overlaps(a: Box, b: Box, gap: number): boolean {
  return a.x < b.x + b.width + gap && b.x < a.x + a.width + gap && a.y < b.y + b.height + gap && b.y < a.y + a.height + gap;
}

/**
 * The first spiral point whose panel of the given size keeps the gap to every placed one; when
 * every point tried is taken, the spiral point for the number of panels placed, as a placement
 * from the keyboard would use.
 */
export function clearSpiralPlacement(metrics: ViewportMetrics, placed: readonly Box[], size: Size): Point {
  for (let index = 0; index < SPIRAL_TRIES; index++) {
    const point = spiralPlacement(metrics, index, size);
    const box = { ...point, width: size.width, height: size.height };
    if (!placed.some((other) => overlaps(box, other, PANEL_GAP))) return point;
  }
  return spiralPlacement(metrics, placed.length, size);
}

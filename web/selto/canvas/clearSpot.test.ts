import { describe, expect, it } from 'vitest';
import { clearSpiralPlacement, PANEL_GAP, type Box } from './clearSpot';
import { spiralPlacement, type ViewportMetrics } from './geometry';

const metrics: ViewportMetrics = { width: 1200, height: 700, scrollLeft: 23_400, scrollTop: 15_650 };
const size = { width: 360, height: 286 };
const centred = spiralPlacement(metrics, 0, size);
const panel = (x: number, y: number, width = 360, height = 286): Box => ({ x, y, width, height });
const apart = (a: Box, b: Box) => a.x >= b.x + b.width + PANEL_GAP || b.x >= a.x + a.width + PANEL_GAP || a.y >= b.y + b.height + PANEL_GAP || b.y >= a.y + a.height + PANEL_GAP;

describe('the place of a new panel', () => {
  it.each([
    { name: 'an empty canvas', placed: [] as Box[], expected: centred },
    { name: 'panels far away only', placed: [panel(100, 100), panel(40_000, 20_000)], expected: centred },
  ])('on $name is the centre of the view', ({ placed, expected }) => {
    expect(clearSpiralPlacement(metrics, placed, size)).toEqual(expected);
  });

  it.each([
    { name: 'a panel at the centre', placed: [panel(centred.x, centred.y)] },
    { name: 'a panel just off the centre', placed: [panel(centred.x + 30, centred.y - 40)] },
    { name: 'a large panel over the centre', placed: [panel(centred.x - 300, centred.y - 200, 900, 700)] },
    { name: 'three panels around the centre', placed: [panel(centred.x, centred.y), panel(centred.x + 400, centred.y), panel(centred.x - 400, centred.y + 320)] },
  ])('beside $name, it keeps the gap to every placed panel and lies on the spiral', ({ placed }) => {
    const point = clearSpiralPlacement(metrics, placed, size);
    for (const other of placed) expect(apart({ ...point, ...size }, other)).toBe(true);
    const onSpiral = Array.from({ length: 2048 }, (_, k) => spiralPlacement(metrics, k, size)).some((p) => p.x === point.x && p.y === point.y);
    expect(onSpiral).toBe(true);
  });

  it('places ten new panels one after another, the view unmoved, with none covering another', () => {
    const placed: Box[] = [];
    for (let i = 0; i < 10; i++) placed.push({ ...clearSpiralPlacement(metrics, placed, size), ...size });
    for (const [i, a] of placed.entries()) for (const b of placed.slice(i + 1)) expect(apart(a, b)).toBe(true);
    // Still near the view: within four panel widths of its centre.
    for (const p of placed) expect(Math.hypot(p.x - centred.x, p.y - centred.y)).toBeLessThan(4 * 360);
  });

  it('falls back to the spiral point of the number placed when no point tried is clear', () => {
    const everything = [panel(0, 0, 48_000, 32_000)];
    expect(clearSpiralPlacement(metrics, everything, size)).toEqual(spiralPlacement(metrics, 1, size));
  });
});

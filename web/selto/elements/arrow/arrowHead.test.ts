import { describe, expect, it } from 'vitest';
import { attachmentPoint } from '../../canvas/ArrowGeometry';
import { HEAD_REACH, headTip, lineEnds } from './arrowHead';

describe('where an arrow line stops for its head', () => {
  // A card at (100, 100), 200 × 120; the arrow ends on its border.
  const card = { left: 100, top: 100, right: 300, bottom: 220 };
  const inside = (p: { x: number; y: number }) => p.x > card.left + 1e-9 && p.x < card.right - 1e-9 && p.y > card.top + 1e-9 && p.y < card.bottom - 1e-9;

  it.each([
    { name: 'from the left, straight', start: { x: 0, y: 160 }, controls: [], side: 'left', offset: 0.5, width: 2.5 },
    { name: 'from above, through a control point', start: { x: 150, y: -100 }, controls: [{ x: 260, y: 20 }], side: 'top', offset: 0.3, width: 2.5 },
    { name: 'from below at an angle, thick', start: { x: 420, y: 420 }, controls: [{ x: 360, y: 330 }], side: 'bottom', offset: 0.8, width: 12 },
    { name: 'from the right, thin', start: { x: 600, y: 120 }, controls: [{ x: 450, y: 200 }, { x: 380, y: 150 }], side: 'right', offset: 0.4, width: 1 },
  ] as const)('$name: the head ends on the border, not inside the card', ({ start, controls, side, offset, width }) => {
    const end = attachmentPoint(card, { side, offset });
    const line = lineEnds(start, controls, end, 'end', width);
    const from = controls.at(-1) ?? start;
    const tip = headTip(line.end, from, width);
    expect(tip.x).toBeCloseTo(end.x, 9);
    expect(tip.y).toBeCloseTo(end.y, 9);
    expect(inside(tip)).toBe(false);
    // The line itself stops the head's reach short of the border, outside the card.
    expect(Math.hypot(end.x - line.end.x, end.y - line.end.y)).toBeCloseTo(HEAD_REACH * width, 9);
    expect(inside(line.end)).toBe(false);
    expect(line.start).toEqual(start);
  });

  it.each([
    { mode: 'none', startCut: 0, endCut: 0 },
    { mode: 'end', startCut: 0, endCut: 7.5 },
    { mode: 'both', startCut: 7.5, endCut: 7.5 },
  ])('cuts back the ends that carry a head ($mode)', ({ mode, startCut, endCut }) => {
    const line = lineEnds({ x: 0, y: 0 }, [{ x: 50, y: 0 }], { x: 100, y: 0 }, mode, 2.5);
    expect(line.start.x).toBeCloseTo(startCut, 9);
    expect(line.end.x).toBeCloseTo(100 - endCut, 9);
  });

  it.each([
    { name: 'just longer than the reach is cut by the whole reach', control: 90, lineEnd: 92.5, tip: 100 },
    { name: 'shorter than the reach keeps half of itself', control: 96, lineEnd: 98, tip: 105.5 },
  ])('a last segment $name', ({ control, lineEnd, tip }) => {
    const line = lineEnds({ x: 0, y: 0 }, [{ x: control, y: 0 }], { x: 100, y: 0 }, 'end', 2.5);
    expect(line.end.x).toBeCloseTo(lineEnd, 9);
    expect(headTip(line.end, { x: control, y: 0 }, 2.5).x).toBeCloseTo(tip, 9);
  });

  it('leaves an arrow of no length as it is', () => {
    const point = { x: 10, y: 10 };
    expect(lineEnds(point, [], point, 'both', 2.5)).toEqual({ start: point, end: point });
  });
});

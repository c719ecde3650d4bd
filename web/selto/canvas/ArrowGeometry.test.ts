import { describe, expect, it } from 'vitest';
import {
  arrowBounds,
  arrowEndpoints,
  arrowPath,
  attachmentPoint,
  elementBox,
  findAttachTarget,
  nearestPhraseSide,
  nearestSide,
  phraseAttachmentPoint,
  reattachArrow,
  resolveAttachment,
  sideTowards,
  toArrowSpace,
} from './ArrowGeometry';
import type { ArrowShape, ElementShape, PlacementShape } from './shapes';

const placements: PlacementShape[] = [{ id: 'P', x: 1000, y: 500, width: 400, height: 300, title: 'Panel' }];
const card = { id: 'card', type: 'rectangle', x: 100, y: 100, width: 200, height: 100 };
const inner = { id: 'inner', type: 'rectangle', x: 20, y: 20, width: 100, height: 60, parentObjectId: 'P' };
const big = { id: 'big', type: 'rectangle', x: 0, y: 0, width: 1000, height: 1000 };
const arrow = (extra: Partial<ArrowShape> = {}): ArrowShape => ({
  id: 'arrow',
  type: 'arrow',
  x: 0,
  y: 0,
  width: 1,
  height: 1,
  startX: 0,
  startY: 0,
  endX: 0,
  endY: 0,
  controlPoints: [],
  stroke: '#111111',
  ...extra,
});

describe('boxes', () => {
  it('makes panel elements global and back', () => {
    expect(elementBox(inner, placements)).toEqual({ left: 1020, top: 568, right: 1120, bottom: 628 });
    expect(elementBox({ ...inner, parentObjectId: 'gone' }, placements)).toBeNull();
    expect(elementBox(arrow(), placements)).toBeNull();
    expect(toArrowSpace({ left: 1020, top: 568, right: 1120, bottom: 628 }, 'P', placements)).toEqual({ left: 20, top: 20, right: 120, bottom: 80 });
  });
});

describe('attachment points', () => {
  const b = { left: 0, top: 0, right: 200, bottom: 100 };
  it.each([
    [{ side: 'left', offset: 0.5 }, { x: 0, y: 50 }],
    [{ side: 'right', offset: 2 }, { x: 200, y: 100 }],
    [{ side: 'top', offset: 0.25 }, { x: 50, y: 0 }],
    [{ side: 'bottom', offset: 0.5 }, { x: 100, y: 100 }],
    [{ side: 'left', offset: 0, point: { x: 0.5, y: 0.2 } }, { x: 100, y: 20 }],
  ] as const)('%o', (attachment, expected) => expect(attachmentPoint(b, attachment)).toEqual(expected));

  it.each([
    [{ x: -10, y: 50 }, 'left', 0.5, 10],
    [{ x: 150, y: 10 }, 'top', 0.75, 10],
    [{ x: 100, y: 50 }, 'top', 0.5, 50],
    [{ x: 250, y: 120 }, 'right', 1, Math.hypot(50, 20)],
  ] as const)('nearest side of %o', (point, side, offset, distance) => {
    const hit = nearestSide(point, b);
    expect(hit.side).toBe(side);
    expect(hit.offset).toBeCloseTo(offset);
    expect(hit.distance).toBeCloseTo(distance);
  });

  it.each([
    [{ x: 500, y: 60 }, 'right', 0.6],
    [{ x: -500, y: 60 }, 'left', 0.6],
    [{ x: 50, y: 900 }, 'bottom', 0.25],
    [{ x: 50, y: -900 }, 'top', 0.25],
  ] as const)('side towards %o', (point, side, offset) => {
    expect(sideTowards(b, point)).toEqual({ side, offset });
  });
});

describe('findAttachTarget', () => {
  it.each([
    ['28 units from the edge attaches', { x: 100 - 28, y: 150 }, 'edge', 'card'],
    ['28.1 units stays free', { x: 100 - 28.1, y: 150 }, 'edge', null],
    ['edge mode prefers the card inside a panel over the panel', { x: 1050, y: 590 }, 'edge', 'inner'],
  ] as const)('%s', (_name, point, mode, expected) => {
    const found = findAttachTarget(point, arrow(), [card, inner], placements, mode);
    expect(found?.elementId ?? null).toBe(expected);
  });

  it('point mode takes the smallest box under the point with its relative point', () => {
    const found = findAttachTarget({ x: 150, y: 125 }, arrow(), [big, card], placements, 'point');
    expect(found).toEqual({ elementId: 'card', side: 'top', offset: 0.25, point: { x: 0.25, y: 0.25 } });
  });

  it('with Shift inside a card inside a panel attaches at the exact point', () => {
    const found = findAttachTarget({ x: 1045, y: 583 }, arrow(), [inner], placements, 'point');
    expect(found).toMatchObject({ elementId: 'inner', point: { x: 0.25, y: 0.25 } });
  });

  it('an arrow inside a panel only sees its panel’s elements and no panels', () => {
    expect(findAttachTarget({ x: 60, y: 50 }, arrow({ parentObjectId: 'P' }), [card, inner], placements, 'edge')).toMatchObject({
      elementId: 'inner',
    });
    expect(findAttachTarget({ x: 1200, y: 700 }, arrow(), [], placements, 'edge')).toMatchObject({ objectId: 'P' });
  });
});

describe('resolution and reattachment', () => {
  it('falls back to the stored point for a deleted target', () => {
    const a = arrow({ startX: 5, startY: 6, startAttachment: { side: 'left', offset: 0.5, elementId: 'gone' } });
    expect(resolveAttachment(a, a.startAttachment, { x: 5, y: 6 }, [card], placements, 1)).toEqual({ x: 5, y: 6 });
  });

  it('resolves a panel attachment in a panel arrow’s space', () => {
    const a = arrow({ parentObjectId: 'P', endAttachment: { side: 'top', offset: 0.5, elementId: 'inner' } });
    expect(arrowEndpoints(a, [inner], placements, 1).end).toEqual({ x: 70, y: 20 });
  });

  it('keeps live attachments, drops stale ones and finds new ones', () => {
    const a = arrow({
      startX: 90,
      startY: 150,
      endX: 5000,
      endY: 5000,
      startAttachment: { side: 'right', offset: 0.5, elementId: 'card' },
      endAttachment: { side: 'left', offset: 0.5, elementId: 'gone' },
    });
    const next = reattachArrow(a, [card], placements, 1);
    expect(next.startAttachment).toEqual({ side: 'right', offset: 0.5, elementId: 'card' });
    expect([next.startX, next.startY]).toEqual([300, 150]);
    expect(next.endAttachment).toBeUndefined();
    const found = reattachArrow({ ...a, startAttachment: undefined }, [card], placements, 1);
    expect(found.startAttachment).toMatchObject({ elementId: 'card', side: 'left', offset: 0.5 });
    expect([found.startX, found.startY]).toEqual([100, 150]);
  });

  it('places a phrase end on the stored rectangle when nothing is rendered', () => {
    const text = { id: 'text', type: 'text', x: 100, y: 100, width: 200, height: 100 };
    const textRange = { quote: 'hi', startOffset: 0, endOffset: 2, x: 10, y: 20, width: 30, height: 10 };
    const a = arrow({ startAttachment: { side: 'left', offset: 0.5, elementId: 'text', textRange } });
    expect(arrowEndpoints(a, [text], placements, 1).start).toEqual({ x: 110, y: 125 });
  });
});

describe('phrase lines', () => {
  const lines = [
    { left: 0, top: 0, right: 100, bottom: 20 },
    { left: 0, top: 20, right: 80, bottom: 40 },
    { left: 0, top: 40, right: 40, bottom: 60 },
  ];

  it('starts at the left edge of the middle line of three', () => {
    expect(phraseAttachmentPoint(lines, { side: 'left', offset: 0.5 })).toEqual({ x: 0, y: 30 });
    expect(phraseAttachmentPoint(lines.slice(0, 1), { side: 'bottom', offset: 0.5 })).toEqual({ x: 50, y: 20 });
    expect(phraseAttachmentPoint([], { side: 'left', offset: 0 })).toBeNull();
  });

  it('nearest phrase side drops the point', () => {
    const next = nearestPhraseSide(lines, { x: 20, y: 70 }, { side: 'top', offset: 0, elementId: 't', point: { x: 1, y: 1 } });
    expect(next).toEqual({ side: 'bottom', offset: 0.5, elementId: 't' });
  });
});

describe('paths', () => {
  it.each([
    [[], 'M 0 0 L 100 0'],
    [[{ x: 50, y: 30 }], 'M 0 0 C 8.333333333333334 5 33.33333333333333 30 50 30 C 66.66666666666667 30 91.66666666666667 5 100 0'],
  ])('through %o', (controlPoints, expected) => {
    expect(arrowPath({ x: 0, y: 0 }, { x: 100, y: 0 }, { left: 0, top: 0 }, controlPoints)).toBe(expected);
    expect(arrowPath({ x: 10, y: 20 }, { x: 110, y: 20 }, { left: 10, top: 20 })).toBe('M 0 0 L 100 0');
  });

  it('bounds include the control handles and the padding', () => {
    expect(arrowBounds({ start: { x: 0, y: 0 }, end: { x: 100, y: 0 } })).toEqual({ left: -14, top: -14, right: 114, bottom: 14 });
    expect(arrowBounds({ start: { x: 0, y: 0 }, controlPoints: [{ x: 50, y: 30 }], end: { x: 100, y: 0 } }, 0)).toEqual({
      left: 0,
      top: 0,
      right: 100,
      bottom: 30,
    });
  });
});

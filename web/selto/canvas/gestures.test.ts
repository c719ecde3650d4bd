import { describe, expect, it, vi } from 'vitest';
import {
  LIVE_DRAG_EVENT,
  beginDraw,
  beginDrawArrow,
  buildArrow,
  drawnRect,
  isArrowLongEnough,
  isDrawnRectAcceptable,
  placeDroppedElement,
  publishLiveDrag,
  publishMoveDrag,
  publishMoveDragEnd,
  shiftAttachedArrows,
  subscribeLiveDrag,
  textOutlineHighlights,
  updateDraw,
  updateDrawArrow,
} from './gestures';
import type { ArrowShape, ElementShape, PlacementShape } from './shapes';

const arrow = (id: string, extra: Partial<ArrowShape> = {}): ArrowShape => ({
  id,
  type: 'arrow',
  x: 0,
  y: 0,
  width: 1,
  height: 1,
  startX: 0,
  startY: 0,
  endX: 100,
  endY: 0,
  controlPoints: [{ x: 50, y: 0 }],
  stroke: '#123456',
  ...extra,
});

describe('drawing arrows', () => {
  it.each([
    [{ x: 11.9, y: 0 }, false],
    [{ x: 12, y: 0 }, true],
    [{ x: 9, y: 9 }, true],
  ])('to %o long enough: %s', (point, expected) => {
    expect(isArrowLongEnough(updateDrawArrow(beginDrawArrow({ x: 0, y: 0 }, 1), point))).toBe(expected);
  });

  it('builds an arrow with the documented defaults', () => {
    const gesture = updateDrawArrow(beginDrawArrow({ x: 100, y: 50 }, 1, null, { precisePoint: true }), { x: 40, y: 50 });
    expect(gesture.precisePoint).toBe(true);
    expect(buildArrow(gesture, 'id', '#397565', 'P')).toEqual({
      id: 'id',
      type: 'arrow',
      startX: 100,
      startY: 50,
      endX: 40,
      endY: 50,
      controlPoints: [{ x: 70, y: 50 }],
      headMode: 'end',
      lineStyle: 'solid',
      stroke: '#397565',
      strokeWidth: 2.5,
      x: 40,
      y: 50,
      width: 60,
      height: 1,
      parentObjectId: 'P',
    });
  });
});

describe('drawing cards', () => {
  const opts = { clickWidth: 140, clickHeight: 90, boundsWidth: 48_000, boundsHeight: 32_000 };
  it.each([
    ['a click centres the click size', { x: 500, y: 500 }, { x: 500, y: 500 }, { x: 430, y: 455, width: 140, height: 90 }, true],
    ['a click at the corner is clamped', { x: 10, y: 10 }, { x: 11, y: 11 }, { x: 0, y: 0, width: 140, height: 90 }, true],
    ['a drag spans both points', { x: 100, y: 100 }, { x: 40, y: 160 }, { x: 40, y: 100, width: 60, height: 60 }, true],
    ['a small drag is refused', { x: 100, y: 100 }, { x: 131, y: 140 }, { x: 100, y: 100, width: 31, height: 40 }, false],
    ['a low drag is refused', { x: 100, y: 100 }, { x: 140, y: 127 }, { x: 100, y: 100, width: 40, height: 27 }, false],
  ])('%s', (_name, start, end, rect, acceptable) => {
    const gesture = updateDraw(beginDraw(start, 1), end);
    expect(drawnRect(gesture, opts)).toEqual(rect);
    expect(isDrawnRectAcceptable(gesture)).toBe(acceptable);
  });

  it('counts as dragged from 4 units and stays dragged', () => {
    const moved = updateDraw(beginDraw({ x: 0, y: 0 }, 1), { x: 4, y: 0 });
    expect(moved.dragged).toBe(true);
    expect(updateDraw(moved, { x: 0, y: 0 }).dragged).toBe(true);
    expect(updateDraw(beginDraw({ x: 0, y: 0 }, 1), { x: 3.9, y: 0 }).dragged).toBe(false);
  });
});

describe('live drag', () => {
  it('calls each subscriber once and dispatches the window event', () => {
    const a = vi.fn();
    const b = vi.fn();
    const seen: unknown[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener(LIVE_DRAG_EVENT, listener);
    const stopA = subscribeLiveDrag({ arrowIds: ['x'], elementIds: ['e1', 'e2'] }, a);
    const stopB = subscribeLiveDrag({ objectIds: ['P'] }, b);
    publishLiveDrag({ deltaX: 1, deltaY: 2, phase: 'move', elementIds: ['e1', 'e2'], objectIds: ['P'] });
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(1);
    stopA();
    stopA();
    publishLiveDrag({ deltaX: 0, deltaY: 0, phase: 'end', elementId: 'e1' });
    expect(a).toHaveBeenCalledTimes(1);
    stopB();
    window.removeEventListener(LIVE_DRAG_EVENT, listener);
    expect(seen).toHaveLength(2);
  });

  it.each([
    [{ arrowHandle: 2 }, { arrowId: 'a', controlPoint: 2 }],
    [{ arrowHandle: 'end' }, { arrowId: 'a', endpoint: 'end' }],
    [{ elementIds: ['a', 'b'] }, { elementId: 'a', elementIds: ['a', 'b'] }],
  ] as const)('move detail for %o', (extra, subjects) => {
    const gesture = { element: arrow('a'), ...extra };
    expect(publishMoveDrag(gesture, [], 3, 4)).toEqual({ ...subjects, deltaX: 3, deltaY: 4, phase: 'move' });
    expect(publishMoveDragEnd(gesture, [])).toEqual({ ...subjects, deltaX: 0, deltaY: 0, phase: 'end' });
  });
});

describe('shiftAttachedArrows', () => {
  const attached = arrow('a', { startAttachment: { side: 'right', offset: 0.5, elementId: 'card' } });
  const inside = arrow('in', { parentObjectId: 'P', endAttachment: { side: 'top', offset: 0, objectId: 'P' } });
  const elements: ElementShape[] = [attached, inside];

  it('moves the attached end and every control point, not the other end', () => {
    const next = shiftAttachedArrows(elements, { elementIds: ['card'] }, 10, 0) as ArrowShape[];
    expect([next[0].startX, next[0].endX, next[0].controlPoints[0].x]).toEqual([10, 100, 60]);
    expect(next[1]).toBe(inside);
  });

  it('keeps the list identity when nothing moved', () => {
    expect(shiftAttachedArrows(elements, { elementIds: ['card'] }, 0, 0)).toBe(elements);
    expect(shiftAttachedArrows(elements, {}, 5, 5)).toBe(elements);
    expect(shiftAttachedArrows(elements, { objectId: 'P', excludeParentObjectId: 'P' }, 5, 5)).toBe(elements);
    expect(shiftAttachedArrows(elements, { elementIds: ['card'], excludeElementIds: ['a'] }, 5, 5)).toBe(elements);
  });
});

describe('textOutlineHighlights', () => {
  it('collects outlined phrases by text element in document order', () => {
    const textRange = { quote: 'q', startOffset: 0, endOffset: 1, x: 0, y: 0, width: 1, height: 1 };
    const map = textOutlineHighlights([
      arrow('a', { showTextOutline: true, startAttachment: { side: 'left', offset: 0, elementId: 't', textRange } }),
      arrow('b', { startAttachment: { side: 'left', offset: 0, elementId: 't', textRange } }),
      arrow('c', { showTextOutline: true, stroke: '#ffffff', startAttachment: { side: 'left', offset: 0, elementId: 't', textRange } }),
    ]);
    expect(map.get('t')?.map((h) => h.color)).toEqual(['#123456', '#ffffff']);
  });
});

describe('placeDroppedElement', () => {
  const placements: PlacementShape[] = [{ id: 'P', x: 1000, y: 1000, width: 300, height: 400 }];
  const cardA = { id: 'A', type: 'rectangle', x: 0, y: 0, width: 300, height: 300 };
  const cardB = { id: 'B', type: 'rectangle', x: 100, y: 100, width: 150, height: 300 };
  const panelCard = { id: 'C', type: 'rectangle', x: 10, y: 10, width: 200, height: 200, parentObjectId: 'P' };
  const elements = [cardA, cardB, panelCard];
  const text = (width: number) => ({ id: 't', type: 'text', x: 0, y: 0, width, height: 40, parentElementId: 'old' });

  it.each([
    ['the later of two overlapping cards', text(100), 120, 120, { parentElementId: 'B', x: 120, y: 120, width: 100 }],
    ['a card narrower than the text', text(400), 0, 150, { parentElementId: 'B', x: 100, y: 150, width: 150 }],
    ['a card inside a panel', text(100), 1050, 1100, { parentElementId: 'C', parentObjectId: 'P', x: 50, y: 52, width: 100 }],
    ['a panel narrower than the text', text(400), 950, 1300, { parentObjectId: 'P', x: 0, y: 252, width: 280 }],
    ['the free canvas', text(100), 47_990, -5, { x: 47_900, y: 0, width: 100 }],
  ])('into %s', (_name, element, x, y, expected) => {
    const placed = placeDroppedElement(element, x, y, elements, placements) as ElementShape;
    expect(placed).toMatchObject(expected);
    if (!('parentElementId' in expected)) expect(placed.parentElementId).toBeUndefined();
    if (!('parentObjectId' in expected)) expect(placed.parentObjectId).toBeUndefined();
  });

  it('never puts a card into a card', () => {
    const card = { id: 'n', type: 'rectangle', x: 0, y: 0, width: 20, height: 20 };
    expect(placeDroppedElement(card, 120, 120, elements, placements)).toEqual({ ...card, x: 120, y: 120 });
  });
});

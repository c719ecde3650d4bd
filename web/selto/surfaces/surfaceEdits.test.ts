import { describe, expect, it } from 'vitest';
import type { ArrowElement, CanvasElement, RectangleElement, TextElement } from '../model';
import { beginDraw, beginDrawArrow, updateDraw, updateDrawArrow } from '../canvas/gestures';
import type { PlacedPanel } from '../stage/ports';
import {
  mainSurfaceAnnouncement,
  moveGroup,
  moveResult,
  nestedSurfaceAnnouncement,
  newArrow,
  newCard,
  textToolOptions,
  type MoveGesture,
} from './surfaceEdits';

const panel = (over: Partial<PlacedPanel> = {}): PlacedPanel => ({
  id: 'p1',
  title: 'Research',
  type: 'panel',
  document: { elements: [], version: 1 },
  x: 1000,
  y: 1000,
  width: 360,
  height: 286,
  ...over,
});

const card = (over: Partial<RectangleElement> = {}): RectangleElement => ({
  id: 'c1',
  type: 'rectangle',
  x: 100,
  y: 100,
  width: 140,
  height: 90,
  fill: '#dcece5',
  stroke: '#397565',
  strokeWidth: 2,
  radius: 10,
  ...over,
});

const text = (over: Partial<TextElement> = {}): TextElement => ({
  id: 't1',
  type: 'text',
  x: 110,
  y: 110,
  width: 100,
  height: 48,
  html: 'Hi',
  color: '#25332d',
  fontSize: 16,
  textAlign: 'left',
  ...over,
});

function move(element: CanvasElement, dx: number, dy: number, roots: CanvasElement[] = [element], ids = roots.map((r) => r.id)): MoveGesture {
  return {
    kind: 'move',
    pointerId: 1,
    element,
    startX: 0,
    startY: 0,
    currentX: dx,
    currentY: dy,
    groupRoots: roots,
    elementIds: roots.map((r) => r.id),
    groupElementIds: ids,
    selectionToggle: false,
    preciseArrowPoint: false,
    preserveTextAttachment: false,
  };
}

describe('text tool placement', () => {
  it.each([
    ['free canvas', { x: 500, y: 500 }, [], { x: 480, y: 482 }],
    ['a 360-wide panel', { x: 1100, y: 1100 }, [panel()], { parentObjectId: 'p1', width: 260, x: 80, y: 34 }],
    ['a 200-wide panel', { x: 1100, y: 1100 }, [panel({ width: 200 })], { parentObjectId: 'p1', width: 180, x: 0, y: 34 }],
    ['a panel header', { x: 1100, y: 1020 }, [panel()], { x: 1080, y: 1002 }],
  ])('on %s', (_name, point, placements, expected) => {
    expect(textToolOptions(point, placements as PlacedPanel[])).toEqual(expected);
  });
});

describe('new cards', () => {
  it('a click at (1000, 1000) gives 140 × 90 with its corner at (930, 955)', () => {
    const made = newCard(beginDraw({ x: 1000, y: 1000 }, 1), 'n', '#fff', '#000', [], []);
    expect(made).toMatchObject({ x: 930, y: 955, width: 140, height: 90, fill: '#fff', stroke: '#000', strokeWidth: 2, radius: 10 });
  });

  it('a card drawn with its centre in a panel content area joins the panel', () => {
    const gesture = updateDraw(beginDraw({ x: 1100, y: 1100 }, 1), { x: 1200, y: 1160 });
    expect(newCard(gesture, 'n', '#fff', '#000', [], [panel()])).toMatchObject({ parentObjectId: 'p1', x: 100, y: 52 });
  });

  it('a card centred on the header stays free', () => {
    const gesture = updateDraw(beginDraw({ x: 1100, y: 1000 }, 1), { x: 1200, y: 1040 });
    expect(newCard(gesture, 'n', '#fff', '#000', [], [panel()]).parentObjectId).toBeUndefined();
  });
});

describe('new arrows', () => {
  it('belongs to the panel holding its midpoint and attaches only to that panel', () => {
    const inside = card({ id: 'in', parentObjectId: 'p1', x: 10, y: 10, width: 80, height: 60 });
    const outside = card({ id: 'out', x: 900, y: 1100, width: 60, height: 60 });
    const gesture = updateDrawArrow(beginDrawArrow({ x: 1050, y: 1090 }, 1), { x: 1250, y: 1150 });
    const arrow = newArrow(gesture, 'a', '#397565', [inside, outside], [panel()], 1);
    expect(arrow.parentObjectId).toBe('p1');
    expect(arrow.startAttachment?.elementId).toBe('in');
    expect(arrow.startX).toBeLessThanOrEqual(90);
    expect(arrow.endAttachment).toBeUndefined();
  });
});

describe('moves', () => {
  it('drops a free card into a panel in panel-local coordinates with its text', () => {
    const c = card();
    const t = text({ parentElementId: 'c1' });
    const result = moveResult(move(c, 950, 950, [c], ['c1', 't1']), [c, t], [panel()], 1, { kind: 'main' });
    const [movedCard, movedText] = result.elements as [RectangleElement, TextElement];
    expect(movedCard).toMatchObject({ parentObjectId: 'p1', x: 50, y: 2 });
    expect(movedText).toMatchObject({ parentObjectId: 'p1', parentElementId: 'c1', x: 60, y: 12 });
    expect(mainSurfaceAnnouncement(result)).toBe('Card moved attached to panel.');
  });

  it('shifts the attached ends of arrows outside the group by the offset', () => {
    const c = card();
    const arrow: ArrowElement = {
      id: 'a1',
      type: 'arrow',
      startX: 240,
      startY: 145,
      endX: 400,
      endY: 145,
      controlPoints: [{ x: 320, y: 145 }],
      startAttachment: { elementId: 'c1', side: 'right', offset: 0.5 },
      headMode: 'end',
      lineStyle: 'solid',
      stroke: '#000',
      strokeWidth: 2,
      x: 240,
      y: 145,
      width: 160,
      height: 1,
    };
    const result = moveResult(move(c, 10, 0), [c, arrow], [], 1, { kind: 'main' });
    const shifted = result.elements[1] as ArrowElement;
    expect([shifted.startX, shifted.endX, shifted.controlPoints[0].x]).toEqual([250, 400, 330]);
  });

  it('a click without movement changes nothing and still names the card', () => {
    const c = card();
    const result = moveResult(move(c, 0, 0), [c], [], 1, { kind: 'main' });
    expect(result.elements[0]).toEqual(c);
    expect(mainSurfaceAnnouncement(result)).toBe('Card moved on canvas.');
  });

  it('keeps a moved group inside the panel and lets a single element leave it', () => {
    const a = card({ id: 'a', parentObjectId: 'p1', x: 10, y: 10, width: 50, height: 40 });
    const b = card({ id: 'b', parentObjectId: 'p1', x: 200, y: 10, width: 50, height: 40 });
    const nested = { kind: 'nested' as const, placement: panel() };
    const group = moveResult(move(a, 500, 0, [a, b]), [a, b], [panel()], 1, nested);
    expect(group.elements.map((e) => e.x)).toEqual([120, 310]);
    const alone = moveResult(move(a, -500, 0), [a, b], [panel()], 1, nested);
    expect(alone.elements[0].parentObjectId).toBeUndefined();
    expect(nestedSurfaceAnnouncement(alone.primary, [panel()])).toBe('Card detached from panel.');
  });

  it('moves the selection roots with their descendants, or the pressed element alone', () => {
    const c = card();
    const t = text({ parentElementId: 'c1' });
    expect(moveGroup(c, undefined, [{ kind: 'element', id: 'c1' }, { kind: 'element', id: 't1' }], [c, t])).toEqual({ roots: [c], ids: ['c1', 't1'] });
    expect(moveGroup(t, undefined, [], [c, t]).ids).toEqual(['t1']);
  });
});

describe('announcements', () => {
  it.each([
    [text({ parentElementId: 'c1' }), true, 'Text moved attached to card.'],
    [card({ parentObjectId: 'p1' }), false, 'Card added attached to panel.'],
    [card(), false, 'Card added on canvas.'],
  ])('%#', (primary, existed, expected) => {
    expect(mainSurfaceAnnouncement({ primary, existed })).toBe(expected);
  });

  it('names the panel a nested element lands in', () => {
    expect(nestedSurfaceAnnouncement(card({ parentObjectId: 'p1' }), [panel()])).toBe('Card attached to Research.');
    expect(nestedSurfaceAnnouncement(card({ parentObjectId: 'zz' }), [panel()])).toBe('Card attached to panel.');
  });
});

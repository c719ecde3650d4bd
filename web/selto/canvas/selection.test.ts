import { describe, expect, it } from 'vitest';
import {
  isAdditiveSelection,
  movingElementIds,
  selectionIncludes,
  selectionKey,
  selectionRoots,
  selectionView,
  translateElement,
} from './selection';
import type { ArrowShape, ElementShape } from './shapes';

const box = (id: string, type: string, extra: Partial<ElementShape> = {}): ElementShape => ({ id, type, x: 0, y: 0, width: 10, height: 10, ...extra });
const arrow = (id: string, extra: Partial<ArrowShape> = {}): ArrowShape => ({
  ...box(id, 'arrow'),
  type: 'arrow',
  startX: 0,
  startY: 0,
  endX: 10,
  endY: 10,
  controlPoints: [{ x: 5, y: 5 }],
  stroke: '#000000',
  ...extra,
});
const el = (id: string) => ({ kind: 'element' as const, id });
const panel = (id: string) => ({ kind: 'panel' as const, id });

const card = box('card', 'rectangle', { parentObjectId: 'P' });
const text = box('text', 'text', { parentObjectId: 'P', parentElementId: 'card' });
const other = box('other', 'text');
const fromText = arrow('a1', { startAttachment: { side: 'left', offset: 0.5, elementId: 'text' } });
const toCard = arrow('a2', { endAttachment: { side: 'left', offset: 0.5, elementId: 'card' } });
const fromPanel = arrow('a3', { startAttachment: { side: 'top', offset: 0, objectId: 'P' } });
const loopA = box('loopA', 'text', { parentElementId: 'loopB' });
const loopB = box('loopB', 'text', { parentElementId: 'loopA' });
const elements = [card, text, other, fromText, toCard, fromPanel, loopA, loopB];

describe('selection items', () => {
  it('keys and membership', () => {
    expect(selectionKey(panel('x'))).toBe('panel:x');
    expect(selectionIncludes([el('x')], el('x'))).toBe(true);
    expect(selectionIncludes([el('x')], panel('x'))).toBe(false);
  });

  it.each([
    [{ ctrlKey: true }, true],
    [{ metaKey: true }, true],
    [{ shiftKey: true }, true],
    [{ altKey: true } as { ctrlKey?: boolean }, false],
  ])('additive for %o', (event, expected) => expect(isAdditiveSelection(event)).toBe(expected));
});

describe('roots and movers', () => {
  it('a card and its text make the card the only root; both move once', () => {
    const items = [el('text'), el('card')];
    expect(selectionRoots(items, elements).map((e) => e.id)).toEqual(['card']);
    expect([...movingElementIds(items, elements)].sort()).toEqual(['card', 'text']);
  });

  it('falls back to the pressed element and survives parent loops', () => {
    expect(selectionRoots([panel('P')], elements, other).map((e) => e.id)).toEqual(['other']);
    expect(selectionRoots([], elements)).toEqual([]);
    expect(selectionRoots([el('loopA'), el('loopB')], elements)).toEqual([]);
  });
});

describe('highlight', () => {
  it.each([
    ['card selected', [el('card')], { text: true, a1: true, a2: false, a3: false, other: false }],
    ['panel selected', [panel('P')], { card: true, text: true, a1: true, a2: false, a3: true, other: false }],
    ['nothing selected', [], { card: false, text: false, a1: false }],
  ])('%s', (_name, items, expected) => {
    const view = selectionView(items, elements);
    for (const [id, highlighted] of Object.entries(expected)) {
      expect(view.isHighlighted(elements.find((e) => e.id === id)!), id).toBe(highlighted);
    }
  });
});

describe('translateElement', () => {
  it('moves an arrow by its points and a box by x and y', () => {
    const moved = translateElement(arrow('m'), 3, 4);
    expect([moved.startX, moved.startY, moved.endX, moved.endY, moved.controlPoints]).toEqual([3, 4, 13, 14, [{ x: 8, y: 9 }]]);
    expect(translateElement(other, 3, 4)).toMatchObject({ x: 3, y: 4 });
  });
});

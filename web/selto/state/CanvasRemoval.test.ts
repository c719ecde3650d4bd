import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CanvasRemoval } from './CanvasRemoval';
import { CanvasSelection } from './CanvasSelection';
import { CanvasTools } from './CanvasTools';
import { EnteringPanels } from './EnteringPanels';
import { PanelPlacements } from './PanelPlacements';
import { arrow, box, canvasStore, card, doc, object, source, text, WS } from './testCanvas';
import { VisitedWorkspaces } from './VisitedWorkspaces';

let store: ReturnType<typeof canvasStore>;
let placements: PanelPlacements;
let visited: VisitedWorkspaces;
let selection: CanvasSelection;
let tools: CanvasTools;
let state: CanvasRemoval;
beforeEach(() => {
  vi.useFakeTimers();
  store = canvasStore();
  const entering = new EnteringPanels(store);
  placements = new PanelPlacements(store, entering);
  visited = new VisitedWorkspaces(store, entering);
  selection = new CanvasSelection(store);
  tools = new CanvasTools(store);
  state = new CanvasRemoval(store);
});
afterEach(() => vi.useRealTimers());

describe('CanvasRemoval', () => {
  it('removing a panel removes its cards and the texts inside them, and detaches arrows', () => {
    placements.place(WS, object('p'), { x: 0, y: 0 });
    visited.setCanvasDocument(
      WS,
      doc(
        [
          card('c', { parentObjectId: 'p' }),
          text('t', { parentElementId: 'c' }),
          arrow('a', { endAttachment: { offset: 0, side: 'top', elementId: 'c' }, startAttachment: { offset: 0, side: 'top', elementId: 'x' } }),
        ],
        [{ objectId: 'p', ...box }],
      ),
    );
    selection.selectGlobalElement('a');
    selection.editText('t');
    tools.setTextArrowSource({ anchor: { endOffset: 1, height: 1, quote: 'q', startOffset: 0, width: 1, x: 0, y: 0 }, elementId: 't' });
    selection.selectCard('p', { additive: true });
    state.removeObject(WS, 'p');
    const result = visited.canvasDocumentFor(WS);
    expect(result.elements.map((element) => element.id)).toEqual(['a']);
    expect(result.elements[0]).not.toHaveProperty('endAttachment');
    expect(result.elements[0]).toHaveProperty('startAttachment');
    expect(result.placements).toEqual([]);
    expect(placements.placementsFor(WS)).toEqual([]);
    expect(store.snapshot).toMatchObject({ selectedItems: [], editingTextId: null, textArrowSource: null });
  });

  it('removing a card keeps its text and media where they are, free of the card', () => {
    visited.setCanvasDocument(WS, doc([card('c'), text('t', { parentElementId: 'c', x: 3 }), arrow('a', { startAttachment: { offset: 0, side: 'top', elementId: 'c' } })]));
    selection.selectGlobalElement('c');
    state.removeCanvasElement(WS, 'c');
    const [t, a] = visited.canvasDocumentFor(WS).elements;
    expect(t).toMatchObject({ id: 't', x: 3 });
    expect(t).not.toHaveProperty('parentElementId');
    expect(a).not.toHaveProperty('startAttachment');
    expect(store.snapshot.selectedItems).toEqual([]);
  });

  it('drops a selected arrow attached to a removed panel and an armed phrase on it, and keeps the rest', () => {
    placements.place(WS, object('p'), { x: 0, y: 0 });
    placements.place(WS, object('q'), { x: 0, y: 0 });
    visited.setCanvasDocument(WS, doc([arrow('a', { endAttachment: { offset: 0, side: 'top', objectId: 'p' } }), text('t')]));
    selection.selectCard('q');
    selection.selectGlobalElement('a', { additive: true });
    tools.setTextArrowSource({ ...source, parentObjectId: 'p' });
    tools.setTextArrowCursor({ x: 1, y: 1 });
    state.removeObject(WS, 'p');
    expect(store.snapshot).toMatchObject({
      selectedItems: [{ kind: 'panel', id: 'q' }],
      selectedCardId: 'q',
      textArrowSource: null,
      textArrowCursor: null,
    });
    expect(placements.placementsFor(WS).map((panel) => panel.id)).toEqual(['q']);
    expect(visited.canvasDocumentFor(WS).elements.map((element) => element.id)).toEqual(['a', 't']);
  });

  it('removing the edited text that an arrow starts from ends the edit and the arrow', () => {
    visited.setCanvasDocument(WS, doc([text('t'), text('u')]));
    selection.editText('t');
    tools.setTextArrowSource(source);
    tools.setTextArrowCursor({ x: 1, y: 1 });
    state.removeCanvasElement(WS, 't');
    expect(store.snapshot).toMatchObject({ editingTextId: null, textArrowSource: null, textArrowCursor: null, selectedItems: [] });
    expect(visited.canvasDocumentFor(WS).elements.map((element) => element.id)).toEqual(['u']);
  });
});

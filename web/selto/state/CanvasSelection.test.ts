import { beforeEach, describe, expect, it } from 'vitest';
import { CanvasSelection } from './CanvasSelection';
import { canvasStore } from './testCanvas';

let store: ReturnType<typeof canvasStore>;
let state: CanvasSelection;
beforeEach(() => {
  store = canvasStore();
  state = new CanvasSelection(store);
});

describe('CanvasSelection', () => {
  it('adds additively, toggles, and lets the last item decide the selected ids', () => {
    state.selectCard('P');
    state.selectGlobalElement('E', { additive: true });
    expect(store.snapshot.selectedItems).toEqual([{ kind: 'panel', id: 'P' }, { kind: 'element', id: 'E' }]);
    expect(store.snapshot).toMatchObject({ selectedElementId: 'E', selectedGlobalElementId: 'E', selectedCardId: null });
    state.selectGlobalElement('E', { additive: true });
    expect(store.snapshot.selectedItems).toEqual([{ kind: 'panel', id: 'P' }]);
    expect(store.snapshot).toMatchObject({ selectedCardId: 'P', selectedElementId: null });
  });

  it('keeps the edited text only while it is the one selected element', () => {
    state.editText('T');
    state.selectGlobalElement('T');
    expect(store.snapshot.editingTextId).toBe('T');
    state.selectGlobalElement('X', { additive: true });
    expect(store.snapshot.editingTextId).toBeNull();
    state.editText('T');
    state.selectElement('P', 'Other');
    expect(store.snapshot.editingTextId).toBeNull();
  });

  it('publishes nothing when the selection does not change', () => {
    state.selectCard('P');
    const before = store.snapshot;
    state.selectCard('P');
    state.clearSelection();
    state.clearSelection();
    expect(store.snapshot).not.toBe(before);
    const cleared = store.snapshot;
    state.clearSelection();
    expect(store.snapshot).toBe(cleared);
  });

  it('editing a text selects it alone, takes the select tool and drops an armed phrase', () => {
    store.patch({ activeTool: 'arrow', textArrowCursor: { x: 1, y: 1 } });
    state.selectCard('P');
    state.selectGlobalElement('E', { additive: true });
    state.editText('T');
    expect(store.snapshot).toMatchObject({
      activeTool: 'select',
      editingTextId: 'T',
      selectedItems: [{ kind: 'element', id: 'T' }],
      selectedCardId: null,
      selectedGlobalElementId: 'T',
      textArrowSource: null,
      textArrowCursor: null,
    });
    expect([state.selectedPanelIds(), state.selectedElementIds()]).toEqual([[], ['T']]);
    state.editText(null);
    expect(store.snapshot).toMatchObject({ editingTextId: null, selectedGlobalElementId: 'T' });
  });

  it.each([
    ['a panel', () => state.selectCard('P'), ['P'], []],
    ['an element', () => state.selectGlobalElement('E'), [], ['E']],
    ['both', () => (state.selectCard('P'), state.selectElement('P', 'E', { additive: true })), ['P'], ['E']],
    ['nothing', () => (state.selectCard('P'), state.selectCard(null)), [], []],
  ])('lists the selected ids by kind after selecting %s', (_name, act, panels, elements) => {
    act();
    expect(state.selectedPanelIds()).toEqual(panels);
    expect(state.selectedElementIds()).toEqual(elements);
  });
});

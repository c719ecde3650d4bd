import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EnteringPanels } from './EnteringPanels';
import { PanelPlacements } from './PanelPlacements';
import { arrow, box, canvasStore, card, doc, object, workspace, WS } from './testCanvas';
import { VisitedWorkspaces } from './VisitedWorkspaces';

let store: ReturnType<typeof canvasStore>;
let entering: EnteringPanels;
let visited: VisitedWorkspaces;
let state: PanelPlacements;
beforeEach(() => {
  vi.useFakeTimers();
  store = canvasStore();
  entering = new EnteringPanels(store);
  visited = new VisitedWorkspaces(store, entering);
  state = new PanelPlacements(store, entering);
});
afterEach(() => vi.useRealTimers());

describe('PanelPlacements', () => {
  it('places at the frame size, keeps placed size and colours when moved, and announces both', () => {
    const panel = object('p', 'Plan', { width: 500, height: 300 });
    const placed = state.place(WS, panel, { x: 10, y: 20 });
    expect(placed).toMatchObject({ id: 'p', x: 10, y: 20, width: 500, height: 300 });
    expect(store.snapshot.announcement).toBe('Plan added to the canvas at 10, 20.');
    expect(entering.isEntering(WS, 'p')).toBe(true);
    vi.advanceTimersByTime(320);
    expect(entering.isEntering(WS, 'p')).toBe(false);
    state.updatePlacementStyle(WS, 'p', { fill: '#111111' });
    const moved = state.place(WS, object('p', 'Plan', { width: 1, height: 1 }), { x: 30, y: 40 });
    expect(moved).toMatchObject({ x: 30, y: 40, width: 500, height: 300, fill: '#111111' });
    expect(store.snapshot.announcement).toBe('Plan moved to 30, 40 on the canvas.');
    expect(state.placementsFor(WS)).toHaveLength(1);
  });

  it('uses 360 × 286 without a frame', () => {
    expect(state.place(WS, object('p'), { x: 0, y: 0 })).toMatchObject({ width: 360, height: 286 });
  });

  it('moves arrows attached to a moved panel or its elements, but not arrows inside it', () => {
    state.place(WS, object('p'), { x: 0, y: 0 });
    const document = doc([
      card('c', { parentObjectId: 'p' }),
      arrow('toPanel', { endAttachment: { offset: 0.5, side: 'left', objectId: 'p' } }),
      arrow('toCard', { startAttachment: { offset: 0.5, side: 'left', elementId: 'c' } }),
      arrow('inside', { parentObjectId: 'p', endAttachment: { offset: 0, side: 'top', elementId: 'c' } }),
      arrow('free'),
    ]);
    visited.setCanvasDocument(WS, document);
    state.place(WS, object('p'), { x: 5, y: 7 });
    const byId = Object.fromEntries(visited.canvasDocumentFor(WS).elements.map((element) => [element.id, element]));
    expect(byId.toPanel).toMatchObject({ startX: 0, endX: 105, endY: 7, controlPoints: [{ x: 55, y: 7 }] });
    expect(byId.toCard).toMatchObject({ startX: 5, startY: 7, endX: 100 });
    expect(byId.inside).toMatchObject({ endX: 100, endY: 0 });
    expect(byId.free).toBe(document.elements[4]);
  });

  it('moves several panels with one announcement and marks new ones entering', () => {
    state.place(WS, object('a'), { x: 0, y: 0 });
    const moved = state.movePlacements(WS, [
      { panel: object('a'), point: { x: 1, y: 1 } },
      { panel: object('b'), point: { x: 9, y: 9 } },
      { panel: object('a'), point: { x: 2, y: 2 } },
    ]);
    expect(moved.map((panel) => [panel.id, panel.x])).toEqual([['a', 2], ['b', 9]]);
    expect(store.snapshot.announcement).toBe('2 panels moved on the canvas.');
    expect(entering.isEntering(WS, 'b')).toBe(true);
  });

  it('rebuilds placed panels from a document and reconciles them with the record', () => {
    const ws = workspace([object('a'), object('b')]);
    state.restorePlacements(ws, doc([], [{ objectId: 'a', ...box, fill: '#222222' }, { objectId: 'gone', ...box }, { objectId: 'b', ...box }]));
    expect(state.placementsFor(WS).map((panel) => panel.id)).toEqual(['a', 'b']);
    state.reconcile(workspace([{ ...object('a'), title: 'Renamed' }]));
    expect(state.placementsFor(WS)).toEqual([expect.objectContaining({ id: 'a', title: 'Renamed', fill: '#222222' })]);
  });

  it('announces a resize with whole numbers', () => {
    state.place(WS, object('p', 'Plan'), { x: 0, y: 0 });
    state.resizeObject(WS, 'p', { width: 400.6, height: 299.2 });
    expect(store.snapshot.announcement).toBe('Plan resized to 401 by 299.');
  });

  it('moves panels by different amounts with each one’s own arrows, and one panel with its own announcement', () => {
    state.place(WS, object('a', 'A'), { x: 0, y: 0 });
    state.place(WS, object('b', 'B'), { x: 0, y: 0 });
    visited.setCanvasDocument(WS, doc([
      arrow('toA', { endAttachment: { offset: 0, side: 'left', objectId: 'a' } }),
      arrow('toB', { startAttachment: { offset: 0, side: 'left', objectId: 'b' } }),
      arrow('between', { startAttachment: { offset: 0, side: 'left', objectId: 'a' }, endAttachment: { offset: 0, side: 'left', objectId: 'b' } }),
    ]));
    state.movePlacements(WS, [
      { panel: object('a'), point: { x: 10, y: 0 } },
      { panel: object('b'), point: { x: 0, y: 20 } },
    ]);
    const byId = Object.fromEntries(visited.canvasDocumentFor(WS).elements.map((element) => [element.id, element]));
    expect(byId.toA).toMatchObject({ startX: 0, startY: 0, endX: 110, endY: 0 });
    expect(byId.toB).toMatchObject({ startX: 0, startY: 20, endX: 100, endY: 0 });
    expect(byId.between).toMatchObject({ startX: 10, startY: 0, endX: 100, endY: 20 });
    state.movePlacements(WS, [{ panel: object('a'), point: { x: 3, y: 4 } }]);
    expect(store.snapshot.announcement).toBe('A moved to 3, 4 on the canvas.');
    expect(state.movePlacements(WS, [])).toEqual([]);
  });

  it('publishes nothing for a panel that is not placed, and reconciling drops panels whose object is gone', () => {
    state.place(WS, object('p', 'Plan'), { x: 0, y: 0 });
    const before = store.snapshot;
    state.updateObject(WS, object('gone'));
    state.resizeObject(WS, 'gone', { width: 1, height: 1 });
    expect(state.updatePlacementStyle(WS, 'gone', { fill: '#000000' })).toBeUndefined();
    state.reconcile({ ...workspace([]), id: 'other' });
    expect(store.snapshot).toBe(before);
    state.reconcile(workspace([]));
    expect(state.placementsFor(WS)).toEqual([]);
  });
});

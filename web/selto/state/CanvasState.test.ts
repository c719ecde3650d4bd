import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeCanvasDocument, type CanvasDocument, type ObjectRecord, type WorkspaceRecord } from '../model';
import { CanvasState } from './CanvasState';

const WS = 'w';
const object = (id: string, title = id.toUpperCase(), frame?: { width: number; height: number }): ObjectRecord => ({
  document: frame ? { elements: [], version: 1, frame: { height: frame.height, width: frame.width } } : { elements: [], version: 1 },
  id,
  title,
  type: 'Knowledge object',
});
const workspace = (objects: ObjectRecord[]): WorkspaceRecord => ({ id: WS, name: 'W', objects, path: 'p', warnings: [] });
const box = { x: 0, y: 0, width: 10, height: 10 };
const card = (id: string, extra: object = {}) => ({ ...box, type: 'rectangle', id, fill: '#fff', stroke: '#000', radius: 0, strokeWidth: 1, ...extra });
const text = (id: string, extra: object = {}) => ({ ...box, type: 'text', id, html: 't', color: '#000', fontSize: 12, textAlign: 'left', ...extra });
const arrow = (id: string, extra: object = {}) => ({
  ...box, type: 'arrow', id, startX: 0, startY: 0, endX: 100, endY: 0, stroke: '#000', strokeWidth: 1, controlPoints: [{ x: 50, y: 0 }], ...extra,
});
const doc = (elements: unknown[], placements: unknown[] = []): CanvasDocument => normalizeCanvasDocument({ version: 1, elements, placements });

let state: CanvasState;
beforeEach(() => {
  vi.useFakeTimers();
  state = new CanvasState();
});
afterEach(() => vi.useRealTimers());

describe('CanvasState selection', () => {
  it('adds additively, toggles, and lets the last item decide the selected ids', () => {
    state.selectCard('P');
    state.selectGlobalElement('E', { additive: true });
    expect(state.snapshot.selectedItems).toEqual([{ kind: 'panel', id: 'P' }, { kind: 'element', id: 'E' }]);
    expect(state.snapshot).toMatchObject({ selectedElementId: 'E', selectedGlobalElementId: 'E', selectedCardId: null });
    state.selectGlobalElement('E', { additive: true });
    expect(state.snapshot.selectedItems).toEqual([{ kind: 'panel', id: 'P' }]);
    expect(state.snapshot).toMatchObject({ selectedCardId: 'P', selectedElementId: null });
  });

  it('keeps the edited text only while it is the one selected element', () => {
    state.editText('T');
    state.selectGlobalElement('T');
    expect(state.snapshot.editingTextId).toBe('T');
    state.selectGlobalElement('X', { additive: true });
    expect(state.snapshot.editingTextId).toBeNull();
    state.editText('T');
    state.selectElement('P', 'Other');
    expect(state.snapshot.editingTextId).toBeNull();
  });

  it('publishes nothing when the selection does not change', () => {
    state.selectCard('P');
    const before = state.snapshot;
    state.selectCard('P');
    state.clearSelection();
    state.clearSelection();
    expect(state.snapshot).not.toBe(before);
    const cleared = state.snapshot;
    state.clearSelection();
    expect(state.snapshot).toBe(cleared);
  });
});

describe('CanvasState placing panels', () => {
  it('places at the frame size, keeps placed size and colours when moved, and announces both', () => {
    const panel = object('p', 'Plan', { width: 500, height: 300 });
    const placed = state.place(WS, panel, { x: 10, y: 20 });
    expect(placed).toMatchObject({ id: 'p', x: 10, y: 20, width: 500, height: 300 });
    expect(state.snapshot.announcement).toBe('Plan added to the canvas at 10, 20.');
    expect(state.isEntering(WS, 'p')).toBe(true);
    vi.advanceTimersByTime(320);
    expect(state.isEntering(WS, 'p')).toBe(false);
    state.updatePlacementStyle(WS, 'p', { fill: '#111111' });
    const moved = state.place(WS, object('p', 'Plan', { width: 1, height: 1 }), { x: 30, y: 40 });
    expect(moved).toMatchObject({ x: 30, y: 40, width: 500, height: 300, fill: '#111111' });
    expect(state.snapshot.announcement).toBe('Plan moved to 30, 40 on the canvas.');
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
    state.setCanvasDocument(WS, document);
    state.place(WS, object('p'), { x: 5, y: 7 });
    const byId = Object.fromEntries(state.canvasDocumentFor(WS).elements.map((element) => [element.id, element]));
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
    expect(state.snapshot.announcement).toBe('2 panels moved on the canvas.');
    expect(state.isEntering(WS, 'b')).toBe(true);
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
    expect(state.snapshot.announcement).toBe('Plan resized to 401 by 299.');
  });
});

describe('CanvasState removing', () => {
  it('removing a panel removes its cards and the texts inside them, and detaches arrows', () => {
    state.place(WS, object('p'), { x: 0, y: 0 });
    state.setCanvasDocument(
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
    state.selectGlobalElement('a');
    state.editText('t');
    state.setTextArrowSource({ anchor: { endOffset: 1, height: 1, quote: 'q', startOffset: 0, width: 1, x: 0, y: 0 }, elementId: 't' });
    state.selectCard('p', { additive: true });
    state.removeObject(WS, 'p');
    const result = state.canvasDocumentFor(WS);
    expect(result.elements.map((element) => element.id)).toEqual(['a']);
    expect(result.elements[0]).not.toHaveProperty('endAttachment');
    expect(result.elements[0]).toHaveProperty('startAttachment');
    expect(result.placements).toEqual([]);
    expect(state.placementsFor(WS)).toEqual([]);
    expect(state.snapshot).toMatchObject({ selectedItems: [], editingTextId: null, textArrowSource: null });
  });

  it('removing a card keeps its text and media where they are, free of the card', () => {
    state.setCanvasDocument(WS, doc([card('c'), text('t', { parentElementId: 'c', x: 3 }), arrow('a', { startAttachment: { offset: 0, side: 'top', elementId: 'c' } })]));
    state.selectGlobalElement('c');
    state.removeCanvasElement(WS, 'c');
    const [t, a] = state.canvasDocumentFor(WS).elements;
    expect(t).toMatchObject({ id: 't', x: 3 });
    expect(t).not.toHaveProperty('parentElementId');
    expect(a).not.toHaveProperty('startAttachment');
    expect(state.snapshot.selectedItems).toEqual([]);
  });
});

describe('CanvasState tools, zoom and lifecycle', () => {
  const source = { anchor: { endOffset: 1, height: 1, quote: 'q', startOffset: 0, width: 1, x: 0, y: 0 }, elementId: 't' };

  it('keeps an armed phrase for the arrow tool only', () => {
    state.setTextArrowSource(source);
    state.setTool('arrow');
    expect(state.snapshot.textArrowSource).toBe(source);
    state.setTool('text');
    expect(state.snapshot.textArrowSource).toBeNull();
  });

  it('clamps zoom to 0.25..3', () => {
    expect(state.setZoom(WS, 5)).toBe(3);
    expect(state.zoomFor(WS)).toBe(3);
    expect(state.setZoom(WS, 0.01)).toBe(0.25);
    expect(state.zoomFor('other')).toBe(1);
  });

  it('publishes an announcement even when the text repeats', () => {
    state.announce('Saved.');
    const first = state.snapshot;
    state.announce('Saved.');
    expect(state.snapshot).not.toBe(first);
  });

  it('forgets one workspace, or all at sign-out, with their entering timers', () => {
    state.place(WS, object('p'), { x: 0, y: 0 });
    state.place('other', object('q'), { x: 0, y: 0 });
    state.rememberCamera(WS, { centerX: 1, centerY: 2 });
    state.setZoom(WS, 2);
    state.forgetWorkspace(WS);
    expect(state.placementsFor(WS)).toEqual([]);
    expect(state.cameraFor(WS)).toBeUndefined();
    expect(state.zoomFor(WS)).toBe(1);
    expect(state.isEntering(WS, 'p')).toBe(false);
    expect(state.isEntering('other', 'q')).toBe(true);
    state.forgetAllWorkspaces();
    expect(state.snapshot.placements).toEqual({});
    expect(vi.getTimerCount()).toBe(0);
  });

  it('exit resets the interaction fields but keeps documents, tool and colours', () => {
    state.setCanvasDocument(WS, doc([card('c')]));
    state.setTool('rectangle');
    state.setShapeFill('#000000');
    state.selectCard('p');
    state.setPanning(true);
    state.markCanvasDocumentReady();
    state.exit();
    expect(state.snapshot).toMatchObject({ activeTool: 'rectangle', shapeFill: '#000000', isPanning: false, selectedItems: [], isCanvasDocumentReady: false });
    expect(state.canvasDocumentFor(WS).elements).toHaveLength(1);
  });
});

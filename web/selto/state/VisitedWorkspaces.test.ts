import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EnteringPanels } from './EnteringPanels';
import { PanelPlacements } from './PanelPlacements';
import { canvasStore, card, doc, object, WS } from './testCanvas';
import { VisitedWorkspaces } from './VisitedWorkspaces';

let store: ReturnType<typeof canvasStore>;
let entering: EnteringPanels;
let placements: PanelPlacements;
let state: VisitedWorkspaces;
beforeEach(() => {
  vi.useFakeTimers();
  store = canvasStore();
  entering = new EnteringPanels(store);
  placements = new PanelPlacements(store, entering);
  state = new VisitedWorkspaces(store, entering);
});
afterEach(() => vi.useRealTimers());

describe('VisitedWorkspaces', () => {
  it('clamps zoom to 0.25..3', () => {
    expect(state.setZoom(WS, 5)).toBe(3);
    expect(state.zoomFor(WS)).toBe(3);
    expect(state.setZoom(WS, 0.01)).toBe(0.25);
    expect(state.zoomFor('other')).toBe(1);
  });

  it('forgets one workspace, or all at sign-out, with their entering timers', () => {
    placements.place(WS, object('p'), { x: 0, y: 0 });
    placements.place('other', object('q'), { x: 0, y: 0 });
    state.rememberCamera(WS, { centerX: 1, centerY: 2 });
    state.setZoom(WS, 2);
    state.forgetWorkspace(WS);
    expect(placements.placementsFor(WS)).toEqual([]);
    expect(state.cameraFor(WS)).toBeUndefined();
    expect(state.zoomFor(WS)).toBe(1);
    expect(entering.isEntering(WS, 'p')).toBe(false);
    expect(entering.isEntering('other', 'q')).toBe(true);
    state.forgetAll();
    expect(store.snapshot.placements).toEqual({});
    expect(vi.getTimerCount()).toBe(0);
  });

  it('publishes only a changed document, zoom or camera; a restored camera makes the view ready', () => {
    const document = doc([card('c')]);
    state.setCanvasDocument(WS, document);
    state.setZoom(WS, Number.NaN);
    state.rememberCamera(WS, { centerX: 1, centerY: 2 });
    const before = store.snapshot;
    state.setCanvasDocument(WS, document);
    state.setZoom(WS, 1);
    state.rememberCamera(WS, { centerX: 1, centerY: 2 });
    expect(store.snapshot).toBe(before);
    expect(state.canvasDocumentFor(WS)).toBe(document);
    expect(state.canvasDocumentFor('other').elements).toEqual([]);
    state.cameraRestored(WS, { centerX: 5, centerY: 6 });
    expect(store.snapshot).toMatchObject({ isCameraReady: true, cameras: { [WS]: { centerX: 5, centerY: 6 } } });
  });
});

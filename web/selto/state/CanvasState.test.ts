import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CanvasState } from './CanvasState';
import { card, doc, object, source, workspace, WS } from './testCanvas';

let state: CanvasState;
beforeEach(() => {
  vi.useFakeTimers();
  state = new CanvasState();
});
afterEach(() => vi.useRealTimers());

describe('CanvasState tools, zoom and lifecycle', () => {
  it('publishes an announcement even when the text repeats', () => {
    state.announce('Saved.');
    const first = state.snapshot;
    state.announce('Saved.');
    expect(state.snapshot).not.toBe(first);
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

  it('exit clears the entering panels and their timers, and keeps the placed panels', () => {
    state.place(WS, object('p'), { x: 0, y: 0 });
    state.exit();
    expect(state.isEntering(WS, 'p')).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    expect(state.placementsFor(WS)).toHaveLength(1);
  });

  it('a workspace coming clears the view and gestures and reconciles its panels; leaving also puts the select tool back', () => {
    state.place(WS, object('p'), { x: 0, y: 0 });
    state.setTool('arrow');
    state.setTextArrowSource(source);
    state.selectCard('p');
    state.setResizingObject('p');
    state.setCanvasLoadFailed(true);
    state.markCameraReady();
    state.prepareWorkspace(workspace([{ ...object('p'), title: 'Renamed' }]));
    expect(state.snapshot).toMatchObject({
      activeTool: 'arrow',
      isCameraReady: false,
      isCanvasLoadFailed: false,
      resizingObjectId: null,
      selectedItems: [],
      textArrowSource: null,
    });
    expect(state.placementsFor(WS)[0].title).toBe('Renamed');
    state.leaveWorkspace();
    expect(state.snapshot.activeTool).toBe('select');
    expect(state.placementsFor(WS)).toHaveLength(1);
  });
});

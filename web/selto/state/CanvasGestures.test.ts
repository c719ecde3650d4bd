import { beforeEach, describe, expect, it } from 'vitest';
import { CanvasGestures } from './CanvasGestures';
import { canvasStore, object } from './testCanvas';

let store: ReturnType<typeof canvasStore>;
let state: CanvasGestures;
beforeEach(() => {
  store = canvasStore();
  state = new CanvasGestures(store);
});

describe('CanvasGestures', () => {
  it.each([
    [{}, { draggingObjectId: 'p', floatingObject: null, isDropTarget: false }],
    [{ floating: true }, { draggingObjectId: 'p', floatingObject: 'panel', isDropTarget: false }],
    [{ floating: true, overCanvas: true }, { draggingObjectId: 'p', floatingObject: 'panel', isDropTarget: true }],
  ])('drags a panel with %o', (options, expected) => {
    const panel = object('p');
    state.setDragging(panel, options);
    expect(store.snapshot).toMatchObject({ ...expected, floatingObject: expected.floatingObject === 'panel' ? panel : null });
    const before = store.snapshot;
    state.setDragging(panel, options);
    expect(store.snapshot).toBe(before);
  });

  it('ends every gesture at once, and publishes nothing when none is under way', () => {
    state.setDragging(object('p'), { floating: true, overCanvas: true });
    state.setPanning(true);
    state.setResizingObject('p');
    state.resetInteractions();
    expect(store.snapshot).toMatchObject({ draggingObjectId: null, floatingObject: null, isDropTarget: false, isPanning: false, resizingObjectId: null });
    const idle = store.snapshot;
    state.resetInteractions();
    state.setPanning(false);
    state.setResizingObject(null);
    state.setDragging(null);
    expect(store.snapshot).toBe(idle);
  });
});

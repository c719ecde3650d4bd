import { beforeEach, describe, expect, it } from 'vitest';
import { CanvasTools } from './CanvasTools';
import { canvasStore, source } from './testCanvas';

let store: ReturnType<typeof canvasStore>;
let state: CanvasTools;
beforeEach(() => {
  store = canvasStore();
  state = new CanvasTools(store);
});

describe('CanvasTools', () => {
  it('keeps an armed phrase for the arrow tool only', () => {
    state.setTextArrowSource(source);
    state.setTool('arrow');
    expect(store.snapshot.textArrowSource).toBe(source);
    state.setTool('text');
    expect(store.snapshot.textArrowSource).toBeNull();
  });

  it('follows the pointer with a copy of the point, publishing only when it moves; a new phrase starts without it', () => {
    const point = { x: 1, y: 2 };
    state.setTextArrowCursor(point);
    expect(store.snapshot.textArrowCursor).toEqual(point);
    expect(store.snapshot.textArrowCursor).not.toBe(point);
    const before = store.snapshot;
    state.setTextArrowCursor({ x: 1, y: 2 });
    expect(store.snapshot).toBe(before);
    state.setTextArrowSource(source);
    expect(store.snapshot.textArrowCursor).toBeNull();
  });
});

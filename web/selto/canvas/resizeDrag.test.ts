import { afterEach, describe, expect, it, vi } from 'vitest';
import { ResizeDrag, type DragSize } from './resizeDrag';

function pointer(pointerId: number, clientX: number, clientY: number, button = 0) {
  const handle = document.createElement('button');
  handle.setPointerCapture = vi.fn();
  return { button, pointerId, clientX, clientY, currentTarget: handle, preventDefault: vi.fn(), stopPropagation: vi.fn() };
}

const grow = (start: DragSize, dx: number, dy: number): DragSize => ({ width: start.width + dx, height: start.height + dy });

describe('ResizeDrag', () => {
  afterEach(() => document.documentElement.style.removeProperty('--app-scale'));

  it.each([
    ['zoom 1, scale 1', 1, '1', { width: 300, height: 140 }],
    ['zoom 2 halves the travel', 2, '1', { width: 200, height: 120 }],
    ['interface scale 2 halves the travel', 1, '2', { width: 200, height: 120 }],
  ])('%s', (_name, zoom, appScale, expected) => {
    document.documentElement.style.setProperty('--app-scale', appScale);
    const drag = new ResizeDrag({ zoom: () => zoom, size: grow });
    expect(drag.start(pointer(1, 100, 100), { width: 100, height: 100 })).toBe(true);
    expect(drag.move(pointer(1, 300, 140))).toEqual(expected);
  });

  it('takes only a primary press, one at a time, and answers only its own pointer', () => {
    const drag = new ResizeDrag({ zoom: () => 1, size: grow });
    expect(drag.start(pointer(1, 0, 0, 2), { width: 10, height: 10 })).toBe(false);
    const press = pointer(1, 0, 0);
    expect(drag.start(press, { width: 10, height: 10 })).toBe(true);
    expect(press.currentTarget.setPointerCapture).toHaveBeenCalledWith(1);
    expect(drag.start(pointer(2, 0, 0), { width: 50, height: 50 })).toBe(false);
    expect(drag.move(pointer(2, 5, 5))).toBeNull();
    expect(drag.end(pointer(2, 5, 5))).toBe(false);
    expect(drag.active).toBe(true);
    expect(drag.end(pointer(1, 5, 5))).toBe(true);
    expect(drag.active).toBe(false);
    expect(drag.move(pointer(1, 9, 9))).toBeNull();
  });

  it('a dropped drag answers nothing more and a new press starts afresh', () => {
    const drag = new ResizeDrag({ zoom: () => 1, size: grow });
    drag.start(pointer(1, 0, 0), { width: 10, height: 10 });
    drag.drop();
    expect(drag.move(pointer(1, 5, 5))).toBeNull();
    expect(drag.start(pointer(3, 0, 0), { width: 20, height: 20 })).toBe(true);
    expect(drag.move(pointer(3, 1, 2))).toEqual({ width: 21, height: 22 });
  });
});

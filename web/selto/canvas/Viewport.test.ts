import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CanvasViewport } from './Viewport';
import { FakeState, buildViewport, wheel } from './viewportTestKit';

// The viewport as the canvas uses it: a wheel becomes a zoom about the pointer, committed once
// after the gesture, and a pan's end takes the camera. Each part is tested alone beside its class.
describe('CanvasViewport', () => {
  let state: FakeState;
  let open: string | null;
  let viewport: CanvasViewport;
  let element: HTMLElement;
  let now: number;

  beforeEach(() => {
    vi.useFakeTimers();
    state = new FakeState();
    open = 'W';
    now = 1_000;
    viewport = new CanvasViewport(state, () => open, { requestFrame: null, nextRender: () => Promise.resolve(), now: () => now });
    element = buildViewport();
    viewport.attach(element);
    element.scrollLeft = 23_500;
    element.scrollTop = 15_600;
  });

  afterEach(() => {
    viewport.attach(null);
    element.remove();
    document.documentElement.style.removeProperty('--app-scale');
    vi.useRealTimers();
  });

  it.each([
    ['mouse wheel 100 px', { deltaY: 100 }, Math.exp(-100 * 0.0012)],
    ['mouse wheel 3 lines = 48 px', { deltaY: 3, deltaMode: 1 }, Math.exp(-48 * 0.0012)],
    ['pinch (Ctrl) 100 px', { deltaY: 100, ctrlKey: true, deltaX: 3 }, Math.exp(-100 * 0.008)],
    ['page mode uses the client height', { deltaY: 0.1, deltaMode: 2 }, Math.exp(-80 * 0.0012)],
  ])('%s zooms, then commits 160 ms after the last frame', (_name, init, expected) => {
    expect(viewport.zoomFromWheel(wheel(init))).toBe(true);
    expect(viewport.currentZoom()).toBeCloseTo(expected, 6);
    expect(state.zoomFor('W')).toBe(1);
    expect(element.classList.contains('canvas-viewport--zooming')).toBe(true);
    vi.advanceTimersByTime(159);
    expect(state.setZoomCalls).toBe(0);
    vi.advanceTimersByTime(1);
    expect(state.setZoomCalls).toBe(1);
    expect(state.zoomFor('W')).toBeCloseTo(expected, 6);
    expect(element.classList.contains('canvas-viewport--zooming')).toBe(false);
  });

  it('keeps the canvas point under the pointer through the commit, at an interface scale of 1.25', () => {
    document.documentElement.style.setProperty('--app-scale', '1.25');
    const anchor = { x: (600 - 100) / 1.25, y: (450 - 50) / 1.25 };
    const before = { x: element.scrollLeft + anchor.x, y: element.scrollTop + anchor.y };
    viewport.zoomFromWheel(wheel({ deltaY: 100 }));
    viewport.zoomFromWheel(wheel({ deltaY: 100 }));
    vi.advanceTimersByTime(160);
    const z = state.zoomFor('W');
    expect(z).toBeCloseTo(Math.exp(-200 * 0.0012), 6);
    expect(before.x * z - element.scrollLeft).toBeCloseTo(anchor.x, 3);
    expect(before.y * z - element.scrollTop).toBeCloseTo(anchor.y, 3);
    const surface = element.querySelector<HTMLElement>('.canvas-surface')!;
    expect(surface.style.transform).toBe(`scale(${z})`);
    expect(parseFloat(element.querySelector<HTMLElement>('.canvas-zoom-space')!.style.width)).toBeCloseTo(48_000 * z, 3);
  });

  it('refuses horizontal wheels and lets trackpad scrolls pan', () => {
    expect(viewport.zoomFromWheel(wheel({ deltaY: 0, deltaX: 30 }))).toBe(false);
    const scroll = wheel({ deltaY: 8, deltaX: 2 });
    expect(viewport.zoomFromWheel(scroll)).toBe(false);
    expect(scroll.preventDefault).not.toHaveBeenCalled();
    // Inside the 140 ms window a large delta still counts as the trackpad.
    now += 100;
    expect(viewport.zoomFromWheel(wheel({ deltaY: 80 }))).toBe(false);
    now += 141;
    expect(viewport.zoomFromWheel(wheel({ deltaY: 80 }))).toBe(true);
  });

  it('lays the canvas out once after a gesture whose frames come slower than the pause', () => {
    const frames: Array<() => void> = [];
    viewport.attach(null);
    viewport = new CanvasViewport(state, () => open, { requestFrame: (run) => frames.push(run), cancelFrame: () => {}, nextRender: () => Promise.resolve(), now: () => now });
    viewport.attach(element);
    viewport.zoomFromWheel(wheel({ deltaY: 60 }));
    frames.shift()!();
    for (let step = 0; step < 4; step += 1) {
      // The next wheel step waits 300 ms for its frame: the pause runs out meanwhile.
      vi.advanceTimersByTime(100);
      viewport.zoomFromWheel(wheel({ deltaY: 60 }));
      vi.advanceTimersByTime(200);
      expect(state.setZoomCalls).toBe(0);
      frames.shift()!();
    }
    expect(element.classList.contains('canvas-viewport--zooming')).toBe(true);
    vi.advanceTimersByTime(160);
    expect(state.setZoomCalls).toBe(1);
    expect(state.zoomFor('W')).toBeCloseTo(Math.exp(-300 * 0.0012), 6);
  });

  it('pans by the pointer travel divided by the interface scale', () => {
    document.documentElement.style.setProperty('--app-scale', '2');
    const down = { pointerId: 7, button: 0, clientX: 500, clientY: 500, target: element, preventDefault: vi.fn() };
    expect(viewport.startPan(down, false)).toBe(true);
    expect(state.panning).toBe(true);
    viewport.continuePan({ pointerId: 8, clientX: 0, clientY: 0 });
    viewport.finishPan({ pointerId: 7, clientX: 400, clientY: 300 });
    expect([element.scrollLeft, element.scrollTop]).toEqual([23_550, 15_700]);
    expect(state.panning).toBe(false);
    expect(state.cameras.get('W')).toEqual({ centerX: 23_550 + 500, centerY: 15_700 + 400 });
  });
});

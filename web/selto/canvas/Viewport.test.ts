import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CanvasViewport, classifyWheel, type ViewportStatePort } from './Viewport';
import { TEXT_LAYOUT_CHANGED } from './TextAnchors';
import type { CanvasCamera } from './geometry';

class FakeState implements ViewportStatePort {
  cameras = new Map<string, CanvasCamera>();
  zooms = new Map<string, number>();
  ready = false;
  panning = false;
  setZoomCalls = 0;
  cameraFor(id: string) {
    return this.cameras.get(id);
  }
  zoomFor(id: string) {
    return this.zooms.get(id) ?? 1;
  }
  setZoom(id: string, zoom: number) {
    this.setZoomCalls++;
    const z = Math.min(3, Math.max(0.25, zoom));
    this.zooms.set(id, z);
    return z;
  }
  rememberCamera(id: string, camera: CanvasCamera) {
    this.cameras.set(id, camera);
  }
  cameraRestored(id: string, camera: CanvasCamera) {
    this.cameras.set(id, camera);
    this.ready = true;
  }
  markCameraReady() {
    this.ready = true;
  }
  setPanning(flag: boolean) {
    this.panning = flag;
  }
}

function buildViewport(width = 1000, height = 800) {
  const element = document.createElement('div');
  element.className = 'canvas-viewport';
  element.innerHTML = '<div class="canvas-zoom-space"><div class="canvas-surface"></div></div>';
  Object.defineProperty(element, 'clientWidth', { configurable: true, get: () => width });
  Object.defineProperty(element, 'clientHeight', { configurable: true, get: () => height });
  element.getBoundingClientRect = () => ({ left: 100, top: 50, right: 100 + width, bottom: 50 + height, width, height, x: 100, y: 50, toJSON() {} }) as DOMRect;
  document.body.append(element);
  return element;
}

const wheel = (init: Partial<WheelEvent & { wheelDeltaY: number }>) => ({
  deltaX: 0,
  deltaY: 0,
  deltaMode: 0,
  ctrlKey: false,
  clientX: 600,
  clientY: 450,
  cancelable: true,
  preventDefault: vi.fn(),
  ...init,
});

describe('wheel classification', () => {
  it.each([
    [{ deltaMode: 1, deltaX: 0, deltaY: 3 }, 'mouse'],
    [{ deltaMode: 0, deltaX: 0, deltaY: 4, wheelDeltaY: -240 }, 'mouse'],
    [{ deltaMode: 0, deltaX: 0, deltaY: 4, wheelDeltaY: -100 }, 'trackpad'],
    [{ deltaMode: 0, deltaX: 0.5, deltaY: 50 }, 'mouse'],
    [{ deltaMode: 0, deltaX: 2, deltaY: 50 }, 'trackpad'],
    [{ deltaMode: 0, deltaX: 0, deltaY: 12 }, 'trackpad'],
  ])('%o is a %s', (event, expected) => expect(classifyWheel(event)).toBe(expected));
});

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

  it('stops at the limits and ignores a request for the current zoom', () => {
    for (let i = 0; i < 30; i++) viewport.zoomBy(1.2);
    expect(viewport.currentZoom()).toBe(3);
    vi.advanceTimersByTime(160);
    expect(state.zoomFor('W')).toBe(3);
    viewport.resetZoom();
    vi.advanceTimersByTime(160);
    for (let i = 0; i < 30; i++) viewport.zoomBy(1 / 1.2);
    vi.advanceTimersByTime(160);
    expect(state.zoomFor('W')).toBe(0.25);
    expect(element.classList.contains('canvas-viewport--overview')).toBe(true);
    const calls = state.setZoomCalls;
    viewport.requestZoom('W', 0.25, { x: 0, y: 0 });
    vi.advanceTimersByTime(500);
    expect(state.setZoomCalls).toBe(calls);
  });

  it('changes the overview look only when a zoom is committed, not in the middle of the gesture', () => {
    for (let i = 0; i < 12; i++) viewport.zoomBy(1 / 1.2);
    expect(viewport.currentZoom()).toBeLessThan(0.6);
    expect(element.classList.contains('canvas-viewport--overview')).toBe(false);
    vi.advanceTimersByTime(160);
    expect(element.classList.contains('canvas-viewport--overview')).toBe(true);
    for (let i = 0; i < 12; i++) viewport.zoomBy(1.2);
    expect(element.classList.contains('canvas-viewport--overview')).toBe(true);
    vi.advanceTimersByTime(160);
    expect(element.classList.contains('canvas-viewport--overview')).toBe(false);
  });

  it('holds what the cull window adds while a zoom is shown by transform, and lets it mount at the commit', () => {
    const windows: unknown[] = [];
    viewport.cull.subscribe((next) => windows.push(next));
    const before = windows.length;
    expect(viewport.cull.held).toBe(false);
    for (let i = 0; i < 8; i++) viewport.zoomBy(1 / 1.2);
    expect(viewport.cull.held).toBe(true);
    expect(windows.length).toBe(before);
    vi.advanceTimersByTime(160);
    expect(viewport.cull.held).toBe(false);
    expect(windows.length).toBe(before + 1);
    viewport.zoomBy(1.2);
    expect(viewport.cull.held).toBe(true);
    viewport.cancelZoomAnimation(false);
    expect(viewport.cull.held).toBe(false);
  });

  it('announces the text layout change once per commit', () => {
    const seen: string[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail.elementId);
    window.addEventListener(TEXT_LAYOUT_CHANGED, listener);
    viewport.zoomBy(1.2);
    viewport.zoomBy(1.2);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(160);
    window.removeEventListener(TEXT_LAYOUT_CHANGED, listener);
    expect(seen).toEqual(['*']);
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

  it('does not pan from a panel card, during a panel drag or with another button', () => {
    const card = document.createElement('div');
    card.className = 'canvas-card';
    element.append(card);
    expect(viewport.startPan({ pointerId: 1, button: 0, clientX: 0, clientY: 0, target: card }, false)).toBe(false);
    expect(viewport.startPan({ pointerId: 1, button: 0, clientX: 0, clientY: 0, target: element }, true)).toBe(false);
    expect(viewport.startPan({ pointerId: 1, button: 2, clientX: 0, clientY: 0, target: element }, false)).toBe(false);
  });

  it.each([
    ['no camera centres the canvas', undefined, { x: 23_500, y: 15_600 }],
    ['a camera near the edge is clamped', { centerX: 100, centerY: 31_990 }, { x: 0, y: 31_200 }],
  ])('restore: %s', async (_name, camera, origin) => {
    if (camera) state.cameras.set('W', camera);
    element.scrollLeft = 0;
    element.scrollTop = 0;
    await viewport.restoreCamera('W');
    expect([element.scrollLeft, element.scrollTop]).toEqual([origin.x, origin.y]);
    expect(state.ready).toBe(true);
  });

  it('restores at the stored zoom', async () => {
    state.zooms.set('W', 2);
    state.cameras.set('W', { centerX: 10_000, centerY: 8_000 });
    viewport.attach(null);
    viewport.attach(element);
    await viewport.restoreCamera('W');
    expect([element.scrollLeft, element.scrollTop]).toEqual([(10_000 - 250) * 2, (8_000 - 200) * 2]);
  });

  it('leaves the scroll position to the newer restore', async () => {
    state.cameras.set('A', { centerX: 1_000, centerY: 1_000 });
    state.cameras.set('B', { centerX: 5_000, centerY: 5_000 });
    open = 'A';
    const first = viewport.restoreCamera('A');
    open = 'B';
    const second = viewport.restoreCamera('B');
    await Promise.all([first, second]);
    expect([element.scrollLeft, element.scrollTop]).toEqual([4_500, 4_600]);
  });

  it('captures the camera 140 ms after the last scroll, or after the zoom commit', () => {
    viewport.handleScroll();
    viewport.scheduleCameraCapture();
    vi.advanceTimersByTime(139);
    expect(state.cameras.has('W')).toBe(false);
    vi.advanceTimersByTime(1);
    expect(state.cameras.get('W')).toEqual({ centerX: 24_000, centerY: 16_000 });
    expect(element.classList.contains('canvas-viewport--scrolling')).toBe(false);
  });
});

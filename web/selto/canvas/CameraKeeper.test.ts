import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CameraKeeper } from './CameraKeeper';
import { FakeState, buildViewport, hostOver } from './viewportTestKit';

describe('CameraKeeper', () => {
  let state: FakeState;
  let open: string | null;
  let element: HTMLElement;
  let zoom: { pending: boolean; cancel: ReturnType<typeof vi.fn<(commit: boolean) => void>> };
  let culls: number;
  let camera: CameraKeeper;
  const metrics = () => {
    const z = state.zoomFor(open ?? '');
    return { width: 1000 / z, height: 800 / z, scrollLeft: element.scrollLeft / z, scrollTop: element.scrollTop / z };
  };

  beforeEach(() => {
    vi.useFakeTimers();
    state = new FakeState();
    open = 'W';
    element = buildViewport();
    element.scrollLeft = 23_500;
    element.scrollTop = 15_600;
    zoom = { pending: false, cancel: vi.fn<(commit: boolean) => void>() };
    culls = 0;
    camera = new CameraKeeper(hostOver(element, () => open), state, zoom, { metrics, refreshCull: () => culls++ });
  });

  afterEach(() => {
    element.remove();
    vi.useRealTimers();
  });

  it.each([
    ['no camera centres the canvas', undefined, { x: 23_500, y: 15_600 }],
    ['a camera near the edge is clamped', { centerX: 100, centerY: 31_990 }, { x: 0, y: 31_200 }],
  ])('restore: %s', async (_name, stored, origin) => {
    if (stored) state.cameras.set('W', stored);
    element.scrollLeft = 0;
    element.scrollTop = 0;
    await camera.restore('W');
    expect([element.scrollLeft, element.scrollTop]).toEqual([origin.x, origin.y]);
    expect(state.ready).toBe(true);
    expect(zoom.cancel).toHaveBeenCalledWith(true);
    expect(culls).toBe(1);
  });

  it('restores at the stored zoom', async () => {
    state.zooms.set('W', 2);
    state.cameras.set('W', { centerX: 10_000, centerY: 8_000 });
    await camera.restore('W');
    expect([element.scrollLeft, element.scrollTop]).toEqual([(10_000 - 250) * 2, (8_000 - 200) * 2]);
  });

  it('leaves the scroll position to the newer restore', async () => {
    state.cameras.set('A', { centerX: 1_000, centerY: 1_000 });
    state.cameras.set('B', { centerX: 5_000, centerY: 5_000 });
    open = 'A';
    const first = camera.restore('A');
    open = 'B';
    const second = camera.restore('B');
    await Promise.all([first, second]);
    expect([element.scrollLeft, element.scrollTop]).toEqual([4_500, 4_600]);
  });

  it('captures the camera 140 ms after the last scroll, or after the zoom commit', () => {
    element.classList.add('canvas-viewport--scrolling');
    camera.scheduleCapture();
    vi.advanceTimersByTime(139);
    expect(state.cameras.has('W')).toBe(false);
    vi.advanceTimersByTime(1);
    expect(state.cameras.get('W')).toEqual({ centerX: 24_000, centerY: 16_000 });
    expect(element.classList.contains('canvas-viewport--scrolling')).toBe(false);

    state.cameras.clear();
    zoom.pending = true;
    camera.scheduleCapture();
    vi.advanceTimersByTime(140);
    expect(state.cameras.has('W')).toBe(false);
    zoom.pending = false;
    camera.zoomCommitted('W');
    expect(state.cameras.get('W')).toEqual({ centerX: 24_000, centerY: 16_000 });
    camera.zoomCommitted('W');
    expect(state.cameras.size).toBe(1);
  });
});

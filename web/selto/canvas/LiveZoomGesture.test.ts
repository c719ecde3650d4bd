import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CullWindow, MOUNT_SETTLE_MS } from './CullWindow';
import { LiveZoomGesture } from './LiveZoomGesture';
import { TEXT_LAYOUT_CHANGED } from './TextAnchors';
import { FakeState, buildViewport, hostOver } from './viewportTestKit';

describe('LiveZoomGesture', () => {
  let state: FakeState;
  let element: HTMLElement;
  let cull: CullWindow;
  let committed: string[];
  let zoom: LiveZoomGesture;
  const centre = { x: 500, y: 400 };
  const zoomBy = (factor: number) => zoom.request('W', zoom.base('W') * factor, centre);
  // The visible area at the committed zoom, as the viewport reports it to the drawn window.
  const refreshCull = () => {
    if (zoom.live) return;
    const z = state.zoomFor('W');
    const left = element.scrollLeft / z;
    const top = element.scrollTop / z;
    cull.show({ left, top, right: left + 1000 / z, bottom: top + 800 / z });
  };

  beforeEach(() => {
    vi.useFakeTimers();
    state = new FakeState();
    element = buildViewport();
    cull = new CullWindow();
    committed = [];
    zoom = new LiveZoomGesture(hostOver(element, () => 'W'), state, cull, { refreshCull, committed: (id) => committed.push(id) });
    refreshCull();
    element.scrollLeft = 23_500;
    element.scrollTop = 15_600;
  });

  afterEach(() => {
    zoom.cancel(true);
    element.remove();
    vi.useRealTimers();
  });

  it('stops at the limits and ignores a request for the current zoom', () => {
    for (let i = 0; i < 30; i++) zoomBy(1.2);
    expect(zoom.current('W')).toBe(3);
    vi.advanceTimersByTime(160);
    expect(state.zoomFor('W')).toBe(3);
    zoom.request('W', 1, centre);
    vi.advanceTimersByTime(160);
    for (let i = 0; i < 30; i++) zoomBy(1 / 1.2);
    vi.advanceTimersByTime(160);
    expect(state.zoomFor('W')).toBe(0.25);
    expect(element.classList.contains('canvas-viewport--overview')).toBe(true);
    const calls = state.setZoomCalls;
    zoom.request('W', 0.25, { x: 0, y: 0 });
    vi.advanceTimersByTime(500);
    expect(state.setZoomCalls).toBe(calls);
    expect(committed).toEqual(['W', 'W', 'W']);
  });

  it('changes the overview look only when a zoom is committed, not in the middle of the gesture', () => {
    for (let i = 0; i < 12; i++) zoomBy(1 / 1.2);
    expect(zoom.current('W')).toBeLessThan(0.6);
    expect(element.classList.contains('canvas-viewport--overview')).toBe(false);
    vi.advanceTimersByTime(160);
    expect(element.classList.contains('canvas-viewport--overview')).toBe(true);
    for (let i = 0; i < 12; i++) zoomBy(1.2);
    expect(element.classList.contains('canvas-viewport--overview')).toBe(true);
    vi.advanceTimersByTime(160);
    expect(element.classList.contains('canvas-viewport--overview')).toBe(false);
  });

  it('holds the drawn set from the first zoom frame until the gesture has rested past its commit', () => {
    const windows: unknown[] = [];
    cull.subscribe((next) => windows.push(next));
    const before = windows.length;
    expect(cull.held).toBe(false);
    for (let i = 0; i < 8; i++) zoomBy(1 / 1.2);
    expect(cull.held).toBe(true);
    expect(windows.length).toBe(before);
    vi.advanceTimersByTime(160);
    // Committed: the window is cut for the new zoom, and drawn once no step follows.
    expect(windows.length).toBe(before + 1);
    expect(cull.held).toBe(true);
    vi.advanceTimersByTime(MOUNT_SETTLE_MS - 1);
    expect(cull.held).toBe(true);
    vi.advanceTimersByTime(1);
    expect(cull.held).toBe(false);
    zoomBy(1.2);
    expect(cull.held).toBe(true);
    zoom.cancel(false);
    vi.advanceTimersByTime(MOUNT_SETTLE_MS);
    expect(cull.held).toBe(false);
  });

  it('keeps the hold through pauses longer than the commit while the steps go on', () => {
    for (let step = 0; step < 5; step++) {
      zoomBy(1 / 1.2);
      vi.advanceTimersByTime(300);
      expect(state.zoomFor('W')).toBeCloseTo(Math.pow(1 / 1.2, step + 1), 6);
      expect(cull.held).toBe(true);
    }
    vi.advanceTimersByTime(MOUNT_SETTLE_MS);
    expect(cull.held).toBe(false);
  });

  it('announces the text layout change once per commit', () => {
    const seen: string[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail.elementId);
    window.addEventListener(TEXT_LAYOUT_CHANGED, listener);
    zoomBy(1.2);
    zoomBy(1.2);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(160);
    window.removeEventListener(TEXT_LAYOUT_CHANGED, listener);
    expect(seen).toEqual(['*']);
  });

  it('shows a step by the surface transform alone and lays the zoom space out at the commit', () => {
    const surface = element.querySelector<HTMLElement>('.canvas-surface')!;
    const space = element.querySelector<HTMLElement>('.canvas-zoom-space')!;
    zoomBy(0.5);
    expect(surface.style.transform).toBe(`translate3d(${23_500 + 500 - 24_000 * 0.5}px, ${15_600 + 400 - 16_000 * 0.5}px, 0) scale(0.5)`);
    expect(space.style.width).toBe('');
    expect(zoom.pending).toBe(true);
    vi.advanceTimersByTime(160);
    expect([surface.style.transform, space.style.width, space.style.getPropertyValue('--canvas-zoom')]).toEqual(['scale(0.5)', '24000px', '0.5']);
    expect([element.scrollLeft, element.scrollTop]).toEqual([24_000 * 0.5 - 500, 16_000 * 0.5 - 400]);
    expect(zoom.pending).toBe(false);
  });
});

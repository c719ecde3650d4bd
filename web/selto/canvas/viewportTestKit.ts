// What the viewport's tests share: a canvas state that records what it is told, a viewport
// element of a given client size with its zoom space and surface, a wheel event, and a host over
// that element for testing one part of the viewport alone.
import { vi } from 'vitest';
import type { CanvasCamera } from './geometry';
import type { ViewportHost, ViewportStatePort } from './viewportHost';

export class FakeState implements ViewportStatePort {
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

export function buildViewport(width = 1000, height = 800) {
  const element = document.createElement('div');
  element.className = 'canvas-viewport';
  element.innerHTML = '<div class="canvas-zoom-space"><div class="canvas-surface"></div></div>';
  Object.defineProperty(element, 'clientWidth', { configurable: true, get: () => width });
  Object.defineProperty(element, 'clientHeight', { configurable: true, get: () => height });
  element.getBoundingClientRect = () => ({ left: 100, top: 50, right: 100 + width, bottom: 50 + height, width, height, x: 100, y: 50, toJSON() {} }) as DOMRect;
  document.body.append(element);
  return element;
}

export const wheel = (init: Partial<WheelEvent & { wheelDeltaY: number }>) => ({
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

/** A host over the element; frames run at once unless a scheduler is given. */
export function hostOver(
  element: HTMLElement | null,
  openWorkspaceId: () => string | null,
  requestFrame: ((callback: () => void) => number) | null = null,
): ViewportHost {
  return {
    element,
    zoomSpace: element?.querySelector<HTMLElement>('.canvas-zoom-space') ?? null,
    surface: element?.querySelector<HTMLElement>('.canvas-surface') ?? null,
    openWorkspaceId,
    clientSize: () => ({ width: element?.clientWidth ?? 0, height: element?.clientHeight ?? 0 }),
    requestFrame,
    cancelFrame: () => {},
    nextRender: () => Promise.resolve(),
  };
}

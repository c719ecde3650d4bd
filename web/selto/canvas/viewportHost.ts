// What the viewport's parts (zoom, pan, camera, focus) share: the viewport's elements as they are
// attached, the open workspace, the frame scheduler, and the canvas state they write to.
import type { CanvasCamera } from './geometry';

/** What the viewport needs of the canvas state. */
export interface ViewportStatePort {
  cameraFor(workspaceId: string): CanvasCamera | null | undefined;
  zoomFor(workspaceId: string): number;
  setZoom(workspaceId: string, zoom: number): number;
  rememberCamera(workspaceId: string, camera: CanvasCamera): void;
  cameraRestored(workspaceId: string, camera: CanvasCamera): void;
  markCameraReady(): void;
  setPanning(flag: boolean): void;
}

export interface ViewportHost {
  /** The scroll container, while one is attached. */
  readonly element: HTMLElement | null;
  readonly zoomSpace: HTMLElement | null;
  readonly surface: HTMLElement | null;
  openWorkspaceId(): string | null;
  /** The viewport's client size in layout pixels. */
  clientSize(): { width: number; height: number };
  /** null: no animation frames, writes happen at once. */
  readonly requestFrame: ((callback: () => void) => number) | null;
  cancelFrame(handle: number): void;
  /** Waits until the page shows the latest state. */
  nextRender(): Promise<void>;
}

export const VIEWPORT_CLASSES = {
  scrolling: 'canvas-viewport--scrolling',
  zooming: 'canvas-viewport--zooming',
  overview: 'canvas-viewport--overview',
} as const;

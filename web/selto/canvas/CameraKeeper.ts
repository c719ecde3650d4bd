// The camera of each workspace: taken 140 ms after the last scroll (or once a zoom is committed),
// at the end of a pan, and restored when a workspace is shown again. A restore that a newer one
// overtook writes nothing.
import { cameraFromOrigin, cameraScrollOrigin, type ViewportMetrics } from './geometry';
import { VIEWPORT_CLASSES, type ViewportHost, type ViewportStatePort } from './viewportHost';

export const CAMERA_CAPTURE_DELAY_MS = 140;

/** What the camera needs of the zoom: whether one is under way, and committing it. */
export interface CameraZoomPort {
  readonly pending: boolean;
  cancel(commit: boolean): void;
}

export interface CameraHooks {
  metrics(): ViewportMetrics;
  refreshCull(): void;
}

export class CameraKeeper {
  #captureTimer: ReturnType<typeof setTimeout> | null = null;
  #captureAfterZoom = false;
  #restoreGeneration = 0;
  #restoring = false;

  constructor(
    private readonly host: ViewportHost,
    private readonly state: ViewportStatePort,
    private readonly zoom: CameraZoomPort,
    private readonly hooks: CameraHooks,
  ) {}

  get isRestoring(): boolean {
    return this.#restoring;
  }

  scheduleCapture(workspaceId: string | null = this.host.openWorkspaceId()): void {
    if (!workspaceId || !this.host.element || this.#restoring) return;
    this.clearTimer();
    this.#captureTimer = setTimeout(() => {
      this.#captureTimer = null;
      if (this.zoom.pending) {
        this.#captureAfterZoom = true;
        return;
      }
      this.#take(workspaceId);
      this.host.element?.classList.remove(VIEWPORT_CLASSES.scrolling);
    }, CAMERA_CAPTURE_DELAY_MS);
  }

  capture(workspaceId: string | null = this.host.openWorkspaceId()): void {
    this.clearTimer();
    this.zoom.cancel(true);
    this.host.element?.classList.remove(VIEWPORT_CLASSES.scrolling, VIEWPORT_CLASSES.zooming);
    if (workspaceId) this.#take(workspaceId);
  }

  /** The zoom of the workspace was committed: a capture that waited for it is made now. */
  zoomCommitted(workspaceId: string): void {
    if (!this.#captureAfterZoom) return;
    this.#captureAfterZoom = false;
    this.#take(workspaceId);
  }

  #take(workspaceId: string): void {
    if (this.#restoring || !this.host.element || this.host.openWorkspaceId() !== workspaceId) return;
    const metrics = this.hooks.metrics();
    this.state.rememberCamera(workspaceId, cameraFromOrigin({ x: metrics.scrollLeft, y: metrics.scrollTop }, metrics));
  }

  async restore(workspaceId: string): Promise<void> {
    this.zoom.cancel(true);
    this.clearTimer();
    const generation = ++this.#restoreGeneration;
    this.#restoring = true;
    await this.host.nextRender();
    if (generation !== this.#restoreGeneration) return;
    if (this.host.openWorkspaceId() !== workspaceId) {
      this.#restoring = false;
      return;
    }
    const element = this.host.element;
    if (!element) {
      this.#restoring = false;
      this.state.markCameraReady();
      return;
    }
    const metrics = this.hooks.metrics();
    const origin = cameraScrollOrigin(this.state.cameraFor(workspaceId), metrics);
    const zoom = this.state.zoomFor(workspaceId);
    const behaviour = element.style.scrollBehavior;
    element.style.scrollBehavior = 'auto';
    element.scrollLeft = origin.x * zoom;
    element.scrollTop = origin.y * zoom;
    element.style.scrollBehavior = behaviour;
    this.#restoring = false;
    element.classList.remove(VIEWPORT_CLASSES.scrolling, VIEWPORT_CLASSES.zooming);
    this.hooks.refreshCull();
    this.state.cameraRestored(workspaceId, cameraFromOrigin(origin, metrics));
  }

  invalidateRestore(): void {
    this.#restoreGeneration++;
    this.#restoring = false;
    this.clearTimer();
    this.zoom.cancel(true);
  }

  clearTimer(): void {
    if (this.#captureTimer !== null) clearTimeout(this.#captureTimer);
    this.#captureTimer = null;
  }
}

// The zoom of the viewport: a gesture (wheel, pinch, buttons) is shown by transforming the surface
// each frame; the layout (zoom space size, scroll offset, stored zoom) changes once, 160 ms after
// the last frame. Meanwhile the drawn window is held, so nothing mounts or is laid out until then.
import { CANVAS_HEIGHT, CANVAS_WIDTH, OVERVIEW_ZOOM, clamp, clampZoom, type Point } from './geometry';
import type { CullWindow } from './CullWindow';
import { resumeCanvasObservers, suspendCanvasObservers } from './OffscreenObserver';
import { notifyAllTextLayoutChanged, setCanvasRenderZoom } from './TextAnchors';
import { VIEWPORT_CLASSES, type ViewportHost, type ViewportStatePort } from './viewportHost';

export const ZOOM_COMMIT_DELAY_MS = 160;
const ZOOM_EPSILON = 0.0001;

export interface LiveZoom {
  workspaceId: string;
  zoom: number;
  offsetX: number;
  offsetY: number;
}

export interface ZoomRequest {
  workspaceId: string;
  zoom: number;
  anchor: Point;
}

export interface LiveZoomHooks {
  /** Cuts the drawn window for what is visible at the committed zoom. */
  refreshCull(): void;
  /** The zoom of the workspace was committed (a camera capture may have waited for it). */
  committed(workspaceId: string): void;
}

export class LiveZoomGesture {
  #live: LiveZoom | null = null;
  #request: ZoomRequest | null = null;
  #zoomFrame: number | null = null;
  #commitTimer: ReturnType<typeof setTimeout> | null = null;
  #textLayoutFrame: number | null = null;

  constructor(
    private readonly host: ViewportHost,
    private readonly state: ViewportStatePort,
    private readonly cull: CullWindow,
    private readonly hooks: LiveZoomHooks,
  ) {}

  get live(): LiveZoom | null {
    return this.#live;
  }

  /** A zoom is shown by transform, waits for its frame, or is requested. */
  get pending(): boolean {
    return this.#live !== null || this.#request !== null || this.#zoomFrame !== null;
  }

  current(workspaceId: string | null): number {
    if (!workspaceId) return 1;
    if (this.#live && this.#live.workspaceId === workspaceId) return this.#live.zoom;
    return this.state.zoomFor(workspaceId);
  }

  /** What the next step multiplies: the zoom requested and not drawn yet, else the current one. */
  base(workspaceId: string): number {
    return this.#request && this.#request.workspaceId === workspaceId ? this.#request.zoom : this.current(workspaceId);
  }

  request(workspaceId: string, zoom: number, anchor: Point): void {
    const target = clampZoom(zoom);
    const pending = this.#request !== null || this.#live !== null;
    if (Math.abs(target - this.current(workspaceId)) < ZOOM_EPSILON && !pending) return;
    this.#request = { workspaceId, zoom: target, anchor };
    if (this.#commitTimer !== null && this.#live) this.#scheduleCommit(this.#live.workspaceId);
    if (this.#zoomFrame !== null) return;
    const requestFrame = this.host.requestFrame;
    if (!requestFrame) {
      this.#applyFrame();
      return;
    }
    this.#zoomFrame = requestFrame(() => {
      this.#zoomFrame = null;
      this.#applyFrame();
    });
  }

  #applyFrame(): void {
    const request = this.#request;
    this.#request = null;
    const element = this.host.element;
    if (!request || !element) return;
    if (this.#live && this.#live.workspaceId !== request.workspaceId) this.commit(this.#live.workspaceId);
    const live = this.#live;
    const z0 = live ? live.zoom : this.state.zoomFor(request.workspaceId);
    const ox = live?.offsetX ?? 0;
    const oy = live?.offsetY ?? 0;
    const z = request.zoom;
    const px = (element.scrollLeft + request.anchor.x - ox) / z0;
    const py = (element.scrollTop + request.anchor.y - oy) / z0;
    const offsetX = element.scrollLeft + request.anchor.x - px * z;
    const offsetY = element.scrollTop + request.anchor.y - py * z;
    this.#live = { workspaceId: request.workspaceId, zoom: z, offsetX, offsetY };
    element.classList.add(VIEWPORT_CLASSES.zooming);
    this.cull.hold(true);
    suspendCanvasObservers(element);
    setCanvasRenderZoom(z);
    const surface = this.host.surface;
    if (surface) {
      const scale = Math.abs(z - 1) < ZOOM_EPSILON ? '' : ` scale(${z})`;
      surface.style.transform = `translate3d(${offsetX}px, ${offsetY}px, 0)${scale}`;
    }
    // The overview look comes with the commit: while zooming the grid is left out and the
    // shadows are off anyway, and a class change on the viewport would restyle every element
    // drawn in the middle of the gesture.
    this.#scheduleCommit(request.workspaceId);
  }

  // The layout changes once the gesture has ended, 160 ms after its last step. Every wheel step
  // restarts the pause as well as every frame: when a frame takes longer than the pause, the timer
  // would otherwise run while the next step waits to be drawn, and lay the whole canvas out again
  // in the middle of the gesture.
  #scheduleCommit(workspaceId: string): void {
    if (this.#commitTimer !== null) clearTimeout(this.#commitTimer);
    this.#commitTimer = setTimeout(() => {
      this.#commitTimer = null;
      if (this.#request || this.#zoomFrame !== null) this.#scheduleCommit(workspaceId);
      else this.commit(workspaceId);
    }, ZOOM_COMMIT_DELAY_MS);
  }

  commit(workspaceId?: string): void {
    const live = this.#live;
    if (!live || (workspaceId !== undefined && live.workspaceId !== workspaceId)) return;
    this.#live = null;
    if (this.#commitTimer !== null) clearTimeout(this.#commitTimer);
    this.#commitTimer = null;
    const element = this.host.element;
    const z = live.zoom;
    if (element) {
      const size = this.host.clientSize();
      const left = element.scrollLeft - live.offsetX;
      const top = element.scrollTop - live.offsetY;
      this.applyCommitted(z);
      element.scrollLeft = clamp(left, 0, Math.max(0, CANVAS_WIDTH * z - size.width));
      element.scrollTop = clamp(top, 0, Math.max(0, CANVAS_HEIGHT * z - size.height));
    }
    if (Math.abs(this.state.zoomFor(live.workspaceId) - z) >= ZOOM_EPSILON) {
      this.state.setZoom(live.workspaceId, z);
      this.#scheduleTextLayoutRefresh();
    }
    if (element) {
      element.classList.remove(VIEWPORT_CLASSES.scrolling, VIEWPORT_CLASSES.zooming);
      resumeCanvasObservers(element);
    }
    this.cull.hold(false);
    this.hooks.refreshCull();
    this.hooks.committed(live.workspaceId);
  }

  /** Drops a zoom not yet drawn; with commit, a pending request is drawn and committed at once. */
  cancel(commit = true): void {
    if (this.#zoomFrame !== null) this.host.cancelFrame(this.#zoomFrame);
    this.#zoomFrame = null;
    if (commit) {
      if (this.#request) this.#applyFrame();
      this.commit();
      return;
    }
    this.#request = null;
    const live = this.#live;
    if (live) {
      this.#live = null;
      if (this.#commitTimer !== null) clearTimeout(this.#commitTimer);
      this.#commitTimer = null;
      this.applyCommitted(this.state.zoomFor(live.workspaceId));
      this.cull.hold(false);
      const element = this.host.element;
      if (element) {
        element.classList.remove(VIEWPORT_CLASSES.zooming);
        resumeCanvasObservers(element);
      }
    }
  }

  /** Drops the text layout refresh still waiting for its frame (the viewport went away). */
  detach(): void {
    if (this.#textLayoutFrame !== null) this.host.cancelFrame(this.#textLayoutFrame);
    this.#textLayoutFrame = null;
  }

  #scheduleTextLayoutRefresh(): void {
    const requestFrame = this.host.requestFrame;
    if (!requestFrame) {
      notifyAllTextLayoutChanged();
      return;
    }
    if (this.#textLayoutFrame !== null) return;
    this.#textLayoutFrame = requestFrame(() => {
      this.#textLayoutFrame = null;
      notifyAllTextLayoutChanged();
    });
  }

  /** Lays the canvas out at the zoom: zoom space size, `--canvas-zoom`, the surface's scale, the overview look. */
  applyCommitted(z: number): void {
    const element = this.host.element;
    if (!element) return;
    const zoomSpace = this.host.zoomSpace;
    if (zoomSpace) {
      zoomSpace.style.setProperty('--canvas-zoom', String(z));
      zoomSpace.style.width = `${CANVAS_WIDTH * z}px`;
      zoomSpace.style.height = `${CANVAS_HEIGHT * z}px`;
    }
    setCanvasRenderZoom(Math.abs(z - 1) < ZOOM_EPSILON ? 1 : z);
    const surface = this.host.surface;
    if (surface) surface.style.transform = Math.abs(z - 1) < ZOOM_EPSILON ? '' : `scale(${z})`;
    element.classList.toggle(VIEWPORT_CLASSES.overview, z <= OVERVIEW_ZOOM);
  }
}

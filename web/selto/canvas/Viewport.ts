// The scrolling viewport of the canvas: pan by drag or scroll, zoom by wheel, pinch and buttons,
// and the camera of each workspace. It holds the attached elements and the drawn window, and
// hands each gesture to its own part: the live zoom, the pan, the camera and the focus.
import { tick } from 'svelte';
import {
  ZERO_METRICS,
  clamp,
  clientToCanvasPoint,
  readApplicationScale,
  type ClientRect,
  type Point,
  type Size,
  type ViewportMetrics,
  type VisualScroll,
} from './geometry';
import { CameraKeeper } from './CameraKeeper';
import { CanvasFocus } from './CanvasFocus';
import { CullWindow } from './CullWindow';
import { LiveZoomGesture, type LiveZoom } from './LiveZoomGesture';
import { PanGesture, type PointerLike } from './PanGesture';
import { WheelInput, type WheelLike } from './WheelInput';
import { VIEWPORT_CLASSES, type ViewportHost, type ViewportStatePort } from './viewportHost';
import { edgeCover, uncoveredMetrics } from './uncoveredArea';

export { CAMERA_CAPTURE_DELAY_MS } from './CameraKeeper';
export { ZOOM_COMMIT_DELAY_MS, type LiveZoom, type ZoomRequest } from './LiveZoomGesture';
export { newestSample, type PanState, type PointerLike } from './PanGesture';
export { WHEEL_CLASSIFY_WINDOW_MS, WHEEL_RECT_REUSE_MS, classifyWheel } from './WheelInput';
export { VIEWPORT_CLASSES, type ViewportStatePort } from './viewportHost';

/** The toolbar's zoom buttons step by this factor. */
const ZOOM_STEP = 1.2;

export interface ViewportOptions {
  /** Waits until the page shows the latest state. */
  nextRender?: () => Promise<void>;
  now?: () => number;
  /** null: no animation frames, writes happen at once. */
  requestFrame?: ((callback: () => void) => number) | null;
  cancelFrame?: (handle: number) => void;
}

export class CanvasViewport {
  /** The part of the main surface that is drawn; follows the visible area, not the live zoom. */
  readonly cull = new CullWindow();
  #element: HTMLElement | null = null;
  #zoomSpace: HTMLElement | null = null;
  #surface: HTMLElement | null = null;
  readonly #host: ViewportHost;
  readonly #wheel: WheelInput;
  readonly #zoom: LiveZoomGesture;
  readonly #pan: PanGesture;
  readonly #camera: CameraKeeper;
  readonly #focus: CanvasFocus;

  constructor(
    private readonly state: ViewportStatePort,
    private readonly openWorkspaceId: () => string | null,
    options: ViewportOptions = {},
  ) {
    const nextRender = options.nextRender ?? (() => tick());
    const now = options.now ?? (() => (typeof performance !== 'undefined' ? performance.now() : Date.now()));
    let requestFrame: ((callback: () => void) => number) | null;
    if (options.requestFrame !== undefined) requestFrame = options.requestFrame;
    else if (typeof requestAnimationFrame === 'function') requestFrame = (callback) => requestAnimationFrame(callback);
    else requestFrame = null;
    const cancelFrame = options.cancelFrame ?? ((handle: number) => (typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(handle) : undefined));
    const viewport = this;
    this.#host = {
      get element() {
        return viewport.#element;
      },
      get zoomSpace() {
        return viewport.#zoomSpace;
      },
      get surface() {
        return viewport.#surface;
      },
      openWorkspaceId,
      clientSize: () => this.#clientSize(),
      requestFrame,
      cancelFrame,
      nextRender,
    };
    this.#wheel = new WheelInput(now);
    this.#zoom = new LiveZoomGesture(this.#host, state, this.cull, {
      refreshCull: () => this.refreshCull(),
      committed: (workspaceId) => this.#camera.zoomCommitted(workspaceId),
    });
    this.#camera = new CameraKeeper(this.#host, state, this.#zoom, { metrics: () => this.metrics(), refreshCull: () => this.refreshCull() });
    this.#pan = new PanGesture(this.#host, {
      setPanning: (flag) => state.setPanning(flag),
      starting: () => this.#zoom.cancel(true),
      ended: () => this.#camera.capture(),
    });
    this.#focus = new CanvasFocus(this.#host);
  }

  get element(): HTMLElement | null {
    return this.#element;
  }

  get liveZoom(): LiveZoom | null {
    return this.#zoom.live;
  }

  get isPanning(): boolean {
    return this.#pan.active;
  }

  get isRestoring(): boolean {
    return this.#camera.isRestoring;
  }

  attach(element: HTMLElement | null): void {
    if (element === this.#element) return;
    if (this.#element) {
      this.#zoom.cancel(true);
      this.#element.classList.remove(VIEWPORT_CLASSES.scrolling, VIEWPORT_CLASSES.zooming);
    }
    if (!element) {
      this.#camera.clearTimer();
      this.#pan.cancelFrame();
      this.#zoom.cancel(true);
      this.#zoom.detach();
      this.#element = this.#zoomSpace = this.#surface = null;
      this.#wheel.forgetMeasure();
      this.cull.reset();
      return;
    }
    this.#element = element;
    this.#wheel.forgetMeasure();
    this.#zoomSpace = element.querySelector<HTMLElement>('.canvas-zoom-space');
    this.#surface = element.querySelector<HTMLElement>('.canvas-surface');
    const workspaceId = this.openWorkspaceId();
    this.#zoom.applyCommitted(workspaceId ? this.state.zoomFor(workspaceId) : 1);
    this.refreshCull();
  }

  /** Moves the drawn window after the visible area changed; not while a zoom is shown by transform. */
  refreshCull(): void {
    if (!this.#element || this.#zoom.live) return;
    const m = this.metrics();
    this.cull.show({ left: m.scrollLeft, top: m.scrollTop, right: m.scrollLeft + m.width, bottom: m.scrollTop + m.height });
  }

  currentZoom(workspaceId: string | null = this.openWorkspaceId()): number {
    return this.#zoom.current(workspaceId);
  }

  bounds(): ClientRect | null {
    if (!this.#element) return null;
    const rect = this.#element.getBoundingClientRect();
    return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
  }

  visualScroll(): VisualScroll {
    const element = this.#element;
    if (!element) return { scrollLeft: 0, scrollTop: 0 };
    const live = this.#zoom.live;
    return { scrollLeft: element.scrollLeft - (live?.offsetX ?? 0), scrollTop: element.scrollTop - (live?.offsetY ?? 0) };
  }

  canvasPoint(
    clientX: number,
    clientY: number,
    grabX: number,
    grabY: number,
    bounds: ClientRect | null,
    size: Size,
    applicationScale: number = readApplicationScale(),
  ): Point | null {
    if (!this.#element || !bounds) return null;
    return clientToCanvasPoint(
      { x: clientX, y: clientY },
      bounds,
      this.visualScroll(),
      { x: grabX, y: grabY },
      size,
      this.currentZoom(),
      applicationScale,
    );
  }

  #clientSize(): { width: number; height: number } {
    const element = this.#element!;
    if (element.clientWidth > 0 && element.clientHeight > 0) return { width: element.clientWidth, height: element.clientHeight };
    const rect = element.getBoundingClientRect();
    const scale = readApplicationScale();
    return { width: rect.width / scale, height: rect.height / scale };
  }

  metrics(): ViewportMetrics {
    const element = this.#element;
    const workspaceId = this.openWorkspaceId();
    if (!element) return { ...ZERO_METRICS };
    const zoom = workspaceId ? this.state.zoomFor(workspaceId) : 1;
    const size = this.#clientSize();
    return {
      width: size.width / zoom,
      height: size.height / zoom,
      scrollLeft: element.scrollLeft / zoom,
      scrollTop: element.scrollTop / zoom,
    };
  }

  /** The metrics of the part of the view the side panels and the toolbar's rows leave uncovered. */
  uncoveredMetrics(): ViewportMetrics {
    const metrics = this.metrics();
    const workspaceId = this.openWorkspaceId();
    if (!this.#element) return metrics;
    return uncoveredMetrics(metrics, edgeCover(this.#element), workspaceId ? this.state.zoomFor(workspaceId) : 1);
  }

  handleScroll(): void {
    this.#element?.classList.add(VIEWPORT_CLASSES.scrolling);
    this.refreshCull();
  }

  // ── zoom ──────────────────────────────────────────────────────────────

  zoomFromWheel(event: WheelLike, preventDefault = true): boolean {
    const workspaceId = this.openWorkspaceId();
    const element = this.#element;
    if (!workspaceId || !element || event.deltaY === 0) return false;
    if (!event.ctrlKey && this.#wheel.deviceOf(event) === 'trackpad') {
      if (this.#zoom.pending) this.#zoom.cancel(true);
      return false;
    }
    if (preventDefault && event.cancelable !== false) event.preventDefault();
    const measured = this.#wheel.measure(() => ({ rect: this.bounds()!, ...this.#clientSize() }));
    const factor = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? measured.height : 1;
    const delta = event.deltaY * factor;
    const base = this.#zoom.base(workspaceId);
    const k = event.ctrlKey ? 0.008 : 0.0012;
    const scale = readApplicationScale();
    const anchor = {
      x: clamp((event.clientX - measured.rect.left) / scale, 0, measured.width),
      y: clamp((event.clientY - measured.rect.top) / scale, 0, measured.height),
    };
    this.requestZoom(workspaceId, base * Math.exp(-delta * k), anchor);
    return true;
  }

  requestZoom(workspaceId: string, zoom: number, anchor: Point): void {
    this.#zoom.request(workspaceId, zoom, anchor);
  }

  zoomBy(factor: number): void {
    const workspaceId = this.openWorkspaceId();
    if (!workspaceId || !this.#element) return;
    this.requestZoom(workspaceId, this.#zoom.base(workspaceId) * factor, this.#centreAnchor());
  }

  zoomIn(): void {
    this.zoomBy(ZOOM_STEP);
  }

  zoomOut(): void {
    this.zoomBy(1 / ZOOM_STEP);
  }

  resetZoom(): void {
    const workspaceId = this.openWorkspaceId();
    if (!workspaceId || !this.#element) return;
    this.requestZoom(workspaceId, 1, this.#centreAnchor());
  }

  #centreAnchor(): Point {
    const size = this.#clientSize();
    return { x: size.width / 2, y: size.height / 2 };
  }

  commitLiveZoom(workspaceId?: string): void {
    this.#zoom.commit(workspaceId);
  }

  /** Drops a zoom not yet drawn; with commit, a pending request is drawn and committed at once. */
  cancelZoomAnimation(commit = true): void {
    this.#zoom.cancel(commit);
  }

  // ── pan ───────────────────────────────────────────────────────────────

  startPan(event: PointerLike, panelDragActive: boolean): boolean {
    return this.#pan.start(event, panelDragActive);
  }

  continuePan(event: PointerLike): void {
    this.#pan.continue(event);
  }

  finishPan(event: PointerLike): void {
    this.#pan.finish(event);
  }

  handlePanCaptureLost(event: PointerLike): void {
    this.#pan.captureLost(event);
  }

  clearPan(): void {
    this.#pan.clear();
  }

  // ── camera ────────────────────────────────────────────────────────────

  scheduleCameraCapture(workspaceId: string | null = this.openWorkspaceId()): void {
    this.#camera.scheduleCapture(workspaceId);
  }

  captureCamera(workspaceId: string | null = this.openWorkspaceId()): void {
    this.#camera.capture(workspaceId);
  }

  restoreCamera(workspaceId: string): Promise<void> {
    return this.#camera.restore(workspaceId);
  }

  invalidateCameraRestore(): void {
    this.#camera.invalidateRestore();
  }

  // ── focus ─────────────────────────────────────────────────────────────

  findCard(objectId: string): HTMLElement | null {
    return this.#focus.findCard(objectId);
  }

  findPositioner(objectId: string): HTMLElement | null {
    return this.#focus.findPositioner(objectId);
  }

  focusCard(workspaceId: string, objectId: string, block: ScrollLogicalPosition = 'center'): Promise<void> {
    return this.#focus.focusCard(workspaceId, objectId, block);
  }

  focusCanvasElement(workspaceId: string, elementId: string): Promise<void> {
    return this.#focus.focusCanvasElement(workspaceId, elementId);
  }

  /** Scrolls an element of the open canvas clear of the side panels and the toolbar's rows. */
  keepInView(elementId: string): Promise<void> {
    const workspaceId = this.openWorkspaceId();
    return workspaceId ? this.#focus.keepInView(workspaceId, elementId) : Promise.resolve();
  }
}

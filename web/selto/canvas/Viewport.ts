// The scrolling viewport of the canvas: pan by drag or scroll, zoom by wheel, pinch and buttons,
// and the camera of each workspace. A zoom gesture only transforms the surface each frame; the
// layout (zoom space size, scroll offset, stored zoom) changes once, 160 ms after the last frame.
import { tick } from 'svelte';
import {
  CANVAS_HEIGHT,
  CANVAS_WIDTH,
  OVERVIEW_ZOOM,
  ZERO_METRICS,
  cameraFromOrigin,
  cameraScrollOrigin,
  clamp,
  clampZoom,
  clientToCanvasPoint,
  readApplicationScale,
  type CanvasCamera,
  type ClientRect,
  type Point,
  type Size,
  type ViewportMetrics,
  type VisualScroll,
} from './geometry';
import { CullWindow } from './CullWindow';
import { resumeCanvasObservers, revealCanvasItem, suspendCanvasObservers } from './OffscreenObserver';
import { notifyAllTextLayoutChanged, setCanvasRenderZoom } from './TextAnchors';

export const ZOOM_COMMIT_DELAY_MS = 160;
export const CAMERA_CAPTURE_DELAY_MS = 140;
export const WHEEL_CLASSIFY_WINDOW_MS = 140;
export const WHEEL_RECT_REUSE_MS = 500;
const ZOOM_EPSILON = 0.0001;
/** The toolbar's zoom buttons step by this factor. */
const ZOOM_STEP = 1.2;

export const VIEWPORT_CLASSES = {
  scrolling: 'canvas-viewport--scrolling',
  zooming: 'canvas-viewport--zooming',
  overview: 'canvas-viewport--overview',
} as const;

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

export interface PanState {
  pointerId: number;
  clientX: number;
  clientY: number;
  scrollLeft: number;
  scrollTop: number;
}

export interface ViewportOptions {
  /** Waits until the page shows the latest state. */
  nextRender?: () => Promise<void>;
  now?: () => number;
  /** null: no animation frames, writes happen at once. */
  requestFrame?: ((callback: () => void) => number) | null;
  cancelFrame?: (handle: number) => void;
}

type WheelClass = 'mouse' | 'trackpad';

interface WheelLike {
  deltaY: number;
  deltaX: number;
  deltaMode: number;
  ctrlKey: boolean;
  clientX: number;
  clientY: number;
  cancelable?: boolean;
  preventDefault(): void;
  wheelDeltaY?: number;
}

/** The fields of a pointer event the canvas gestures read; tests pass plain objects. */
export interface PointerLike {
  pointerId: number;
  button?: number;
  clientX: number;
  clientY: number;
  target?: EventTarget | null;
  currentTarget?: EventTarget | null;
  preventDefault?(): void;
  getCoalescedEvents?(): Array<{ clientX: number; clientY: number }>;
}

function cssEscape(value: string): string {
  return typeof CSS !== 'undefined' && typeof CSS.escape === 'function' ? CSS.escape(value) : value.replace(/["\\]/g, '\\$&');
}

export function newestSample<T extends { clientX: number; clientY: number }>(event: T & { getCoalescedEvents?(): Array<{ clientX: number; clientY: number }> }) {
  try {
    const samples = event.getCoalescedEvents?.();
    if (samples && samples.length > 0) return samples[samples.length - 1];
  } catch {
    // Some platforms throw for untrusted events.
  }
  return event;
}

export function classifyWheel(event: Pick<WheelLike, 'deltaMode' | 'deltaX' | 'deltaY' | 'wheelDeltaY'>): WheelClass {
  if (event.deltaMode !== 0) return 'mouse';
  const legacy = Math.abs(event.wheelDeltaY ?? 0);
  if (legacy >= 120 && legacy % 120 === 0) return 'mouse';
  if (Math.abs(event.deltaX) < 1 && Math.abs(event.deltaY) >= 50) return 'mouse';
  return 'trackpad';
}

export class CanvasViewport {
  /** The part of the main surface that is drawn; follows the visible area, not the live zoom. */
  readonly cull = new CullWindow();
  #element: HTMLElement | null = null;
  #zoomSpace: HTMLElement | null = null;
  #surface: HTMLElement | null = null;
  #live: LiveZoom | null = null;
  #request: ZoomRequest | null = null;
  #zoomFrame: number | null = null;
  #commitTimer: ReturnType<typeof setTimeout> | null = null;
  #textLayoutFrame: number | null = null;
  #wheelAt: number | null = null;
  #wheelClass: WheelClass = 'mouse';
  #wheelRect: { rect: ClientRect; width: number; height: number; at: number } | null = null;
  #pan: PanState | null = null;
  #pendingScroll: { left: number; top: number } | null = null;
  #panFrame: number | null = null;
  #captureTimer: ReturnType<typeof setTimeout> | null = null;
  #captureAfterZoom = false;
  #restoreGeneration = 0;
  #restoring = false;
  readonly #nextRender: () => Promise<void>;
  readonly #now: () => number;
  readonly #requestFrame: ((callback: () => void) => number) | null;
  readonly #cancelFrame: (handle: number) => void;

  constructor(
    private readonly state: ViewportStatePort,
    private readonly openWorkspaceId: () => string | null,
    options: ViewportOptions = {},
  ) {
    this.#nextRender = options.nextRender ?? (() => tick());
    this.#now = options.now ?? (() => (typeof performance !== 'undefined' ? performance.now() : Date.now()));
    if (options.requestFrame !== undefined) {
      this.#requestFrame = options.requestFrame;
    } else if (typeof requestAnimationFrame === 'function') {
      this.#requestFrame = (callback) => requestAnimationFrame(callback);
    } else {
      this.#requestFrame = null;
    }
    this.#cancelFrame = options.cancelFrame ?? ((handle) => (typeof cancelAnimationFrame === 'function' ? cancelAnimationFrame(handle) : undefined));
  }

  get element(): HTMLElement | null {
    return this.#element;
  }

  get liveZoom(): LiveZoom | null {
    return this.#live;
  }

  get isPanning(): boolean {
    return this.#pan !== null;
  }

  get isRestoring(): boolean {
    return this.#restoring;
  }

  attach(element: HTMLElement | null): void {
    if (element === this.#element) return;
    if (this.#element) {
      this.cancelZoomAnimation(true);
      this.#element.classList.remove(VIEWPORT_CLASSES.scrolling, VIEWPORT_CLASSES.zooming);
    }
    if (!element) {
      this.#clearCaptureTimer();
      this.#cancelPanFrame();
      this.cancelZoomAnimation(true);
      if (this.#textLayoutFrame !== null) this.#cancelFrame(this.#textLayoutFrame);
      this.#textLayoutFrame = null;
      this.#element = this.#zoomSpace = this.#surface = null;
      this.#wheelRect = null;
      this.cull.reset();
      return;
    }
    this.#element = element;
    this.#wheelRect = null;
    this.#zoomSpace = element.querySelector<HTMLElement>('.canvas-zoom-space');
    this.#surface = element.querySelector<HTMLElement>('.canvas-surface');
    const workspaceId = this.openWorkspaceId();
    this.#applyCommittedZoom(workspaceId ? this.state.zoomFor(workspaceId) : 1);
    this.refreshCull();
  }

  /** Moves the drawn window after the visible area changed; not while a zoom is shown by transform. */
  refreshCull(): void {
    if (!this.#element || this.#live) return;
    const m = this.metrics();
    this.cull.show({ left: m.scrollLeft, top: m.scrollTop, right: m.scrollLeft + m.width, bottom: m.scrollTop + m.height });
  }

  currentZoom(workspaceId: string | null = this.openWorkspaceId()): number {
    if (!workspaceId) return 1;
    if (this.#live && this.#live.workspaceId === workspaceId) return this.#live.zoom;
    return this.state.zoomFor(workspaceId);
  }

  bounds(): ClientRect | null {
    if (!this.#element) return null;
    const rect = this.#element.getBoundingClientRect();
    return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
  }

  visualScroll(): VisualScroll {
    const element = this.#element;
    if (!element) return { scrollLeft: 0, scrollTop: 0 };
    const live = this.#live;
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

  handleScroll(): void {
    this.#element?.classList.add(VIEWPORT_CLASSES.scrolling);
    this.refreshCull();
  }

  // ── zoom ──────────────────────────────────────────────────────────────

  zoomFromWheel(event: WheelLike, preventDefault = true): boolean {
    const workspaceId = this.openWorkspaceId();
    const element = this.#element;
    if (!workspaceId || !element || event.deltaY === 0) return false;
    if (!event.ctrlKey) {
      const now = this.#now();
      if (this.#wheelAt === null || now - this.#wheelAt > WHEEL_CLASSIFY_WINDOW_MS) this.#wheelClass = classifyWheel(event);
      this.#wheelAt = now;
      if (this.#wheelClass === 'trackpad') {
        if (this.#zoomFrame !== null || this.#request || this.#live) this.cancelZoomAnimation(true);
        return false;
      }
    }
    if (preventDefault && event.cancelable !== false) event.preventDefault();
    const measured = this.#wheelMeasure();
    const factor = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? measured.height : 1;
    const delta = event.deltaY * factor;
    const base = this.#request && this.#request.workspaceId === workspaceId ? this.#request.zoom : this.currentZoom(workspaceId);
    const k = event.ctrlKey ? 0.008 : 0.0012;
    const scale = readApplicationScale();
    const anchor = {
      x: clamp((event.clientX - measured.rect.left) / scale, 0, measured.width),
      y: clamp((event.clientY - measured.rect.top) / scale, 0, measured.height),
    };
    this.requestZoom(workspaceId, base * Math.exp(-delta * k), anchor);
    return true;
  }

  #wheelMeasure() {
    const now = this.#now();
    if (!this.#wheelRect || now - this.#wheelRect.at > WHEEL_RECT_REUSE_MS) {
      const size = this.#clientSize();
      this.#wheelRect = { rect: this.bounds()!, width: size.width, height: size.height, at: now };
    }
    return this.#wheelRect;
  }

  requestZoom(workspaceId: string, zoom: number, anchor: Point): void {
    const target = clampZoom(zoom);
    const pending = this.#request !== null || this.#live !== null;
    if (Math.abs(target - this.currentZoom(workspaceId)) < ZOOM_EPSILON && !pending) return;
    this.#request = { workspaceId, zoom: target, anchor };
    if (this.#commitTimer !== null && this.#live) this.#scheduleCommit(this.#live.workspaceId);
    if (this.#zoomFrame !== null) return;
    if (!this.#requestFrame) {
      this.#applyZoomFrame();
      return;
    }
    this.#zoomFrame = this.#requestFrame(() => {
      this.#zoomFrame = null;
      this.#applyZoomFrame();
    });
  }

  zoomBy(factor: number): void {
    const workspaceId = this.openWorkspaceId();
    if (!workspaceId || !this.#element) return;
    const base = this.#request && this.#request.workspaceId === workspaceId ? this.#request.zoom : this.currentZoom(workspaceId);
    this.requestZoom(workspaceId, base * factor, this.#centreAnchor());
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

  #applyZoomFrame(): void {
    const request = this.#request;
    this.#request = null;
    const element = this.#element;
    if (!request || !element) return;
    if (this.#live && this.#live.workspaceId !== request.workspaceId) this.commitLiveZoom(this.#live.workspaceId);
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
    if (this.#surface) {
      const scale = Math.abs(z - 1) < ZOOM_EPSILON ? '' : ` scale(${z})`;
      this.#surface.style.transform = `translate3d(${offsetX}px, ${offsetY}px, 0)${scale}`;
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
      else this.commitLiveZoom(workspaceId);
    }, ZOOM_COMMIT_DELAY_MS);
  }

  commitLiveZoom(workspaceId?: string): void {
    const live = this.#live;
    if (!live || (workspaceId !== undefined && live.workspaceId !== workspaceId)) return;
    this.#live = null;
    if (this.#commitTimer !== null) clearTimeout(this.#commitTimer);
    this.#commitTimer = null;
    const element = this.#element;
    const z = live.zoom;
    if (element) {
      const size = this.#clientSize();
      const left = element.scrollLeft - live.offsetX;
      const top = element.scrollTop - live.offsetY;
      this.#applyCommittedZoom(z);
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
    this.refreshCull();
    if (this.#captureAfterZoom) {
      this.#captureAfterZoom = false;
      this.#takeCamera(live.workspaceId);
    }
  }

  /** Drops a zoom not yet drawn; with commit, a pending request is drawn and committed at once. */
  cancelZoomAnimation(commit = true): void {
    if (this.#zoomFrame !== null) this.#cancelFrame(this.#zoomFrame);
    this.#zoomFrame = null;
    if (commit) {
      if (this.#request) this.#applyZoomFrame();
      this.commitLiveZoom();
      return;
    }
    this.#request = null;
    const live = this.#live;
    if (live) {
      this.#live = null;
      if (this.#commitTimer !== null) clearTimeout(this.#commitTimer);
      this.#commitTimer = null;
      this.#applyCommittedZoom(this.state.zoomFor(live.workspaceId));
      this.cull.hold(false);
      if (this.#element) {
        this.#element.classList.remove(VIEWPORT_CLASSES.zooming);
        resumeCanvasObservers(this.#element);
      }
    }
  }

  #scheduleTextLayoutRefresh(): void {
    if (!this.#requestFrame) {
      notifyAllTextLayoutChanged();
      return;
    }
    if (this.#textLayoutFrame !== null) return;
    this.#textLayoutFrame = this.#requestFrame(() => {
      this.#textLayoutFrame = null;
      notifyAllTextLayoutChanged();
    });
  }

  #applyCommittedZoom(z: number): void {
    const element = this.#element;
    if (!element) return;
    if (this.#zoomSpace) {
      this.#zoomSpace.style.setProperty('--canvas-zoom', String(z));
      this.#zoomSpace.style.width = `${CANVAS_WIDTH * z}px`;
      this.#zoomSpace.style.height = `${CANVAS_HEIGHT * z}px`;
    }
    setCanvasRenderZoom(Math.abs(z - 1) < ZOOM_EPSILON ? 1 : z);
    if (this.#surface) this.#surface.style.transform = Math.abs(z - 1) < ZOOM_EPSILON ? '' : `scale(${z})`;
    this.#updateOverview(z);
  }

  #updateOverview(z: number): void {
    this.#element?.classList.toggle(VIEWPORT_CLASSES.overview, z <= OVERVIEW_ZOOM);
  }

  // ── pan ───────────────────────────────────────────────────────────────

  startPan(event: PointerLike, panelDragActive: boolean): boolean {
    const element = this.#element;
    if ((event.button ?? 0) !== 0 || this.#pan || panelDragActive || !element) return false;
    const target = event.target as Element | null;
    if (target && typeof target.closest === 'function' && target.closest('.canvas-card')) return false;
    this.cancelZoomAnimation(true);
    this.#cancelPanFrame();
    event.preventDefault?.();
    this.#pan = {
      pointerId: event.pointerId,
      clientX: event.clientX,
      clientY: event.clientY,
      scrollLeft: element.scrollLeft,
      scrollTop: element.scrollTop,
    };
    this.state.setPanning(true);
    try {
      element.setPointerCapture?.(event.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the pan still ends on release.
    }
    return true;
  }

  continuePan(event: PointerLike): void {
    const pan = this.#pan;
    if (!pan || event.pointerId !== pan.pointerId || !this.#element) return;
    const sample = newestSample(event);
    const scale = readApplicationScale();
    this.#pendingScroll = {
      left: pan.scrollLeft - (sample.clientX - pan.clientX) / scale,
      top: pan.scrollTop - (sample.clientY - pan.clientY) / scale,
    };
    if (!this.#requestFrame) {
      this.#writePendingScroll();
      return;
    }
    if (this.#panFrame !== null) return;
    this.#panFrame = this.#requestFrame(() => {
      this.#panFrame = null;
      this.#writePendingScroll();
    });
  }

  finishPan(event: PointerLike): void {
    if (!this.#pan || event.pointerId !== this.#pan.pointerId) return;
    this.continuePan(event);
    this.#endPan(true);
  }

  handlePanCaptureLost(event: PointerLike): void {
    if (!this.#pan || event.pointerId !== this.#pan.pointerId) return;
    this.#endPan(false);
  }

  clearPan(): void {
    if (this.#pan) this.#endPan(true);
    else this.#cancelPanFrame();
  }

  #endPan(release: boolean): void {
    const pan = this.#pan!;
    this.#cancelPanFrame();
    this.#writePendingScroll();
    this.#pan = null;
    this.state.setPanning(false);
    if (release) {
      try {
        this.#element?.releasePointerCapture?.(pan.pointerId);
      } catch {
        // Already released.
      }
    }
    this.captureCamera();
  }

  #writePendingScroll(): void {
    const pending = this.#pendingScroll;
    this.#pendingScroll = null;
    if (!pending || !this.#element) return;
    this.#element.scrollLeft = pending.left;
    this.#element.scrollTop = pending.top;
  }

  #cancelPanFrame(): void {
    if (this.#panFrame !== null) this.#cancelFrame(this.#panFrame);
    this.#panFrame = null;
  }

  // ── camera ────────────────────────────────────────────────────────────

  scheduleCameraCapture(workspaceId: string | null = this.openWorkspaceId()): void {
    if (!workspaceId || !this.#element || this.#restoring) return;
    this.#clearCaptureTimer();
    this.#captureTimer = setTimeout(() => {
      this.#captureTimer = null;
      if (this.#live || this.#request || this.#zoomFrame !== null) {
        this.#captureAfterZoom = true;
        return;
      }
      this.#takeCamera(workspaceId);
      this.#element?.classList.remove(VIEWPORT_CLASSES.scrolling);
    }, CAMERA_CAPTURE_DELAY_MS);
  }

  captureCamera(workspaceId: string | null = this.openWorkspaceId()): void {
    this.#clearCaptureTimer();
    this.cancelZoomAnimation(true);
    this.#element?.classList.remove(VIEWPORT_CLASSES.scrolling, VIEWPORT_CLASSES.zooming);
    if (workspaceId) this.#takeCamera(workspaceId);
  }

  #takeCamera(workspaceId: string): void {
    if (this.#restoring || !this.#element || this.openWorkspaceId() !== workspaceId) return;
    const metrics = this.metrics();
    this.state.rememberCamera(workspaceId, cameraFromOrigin({ x: metrics.scrollLeft, y: metrics.scrollTop }, metrics));
  }

  async restoreCamera(workspaceId: string): Promise<void> {
    this.cancelZoomAnimation(true);
    this.#clearCaptureTimer();
    const generation = ++this.#restoreGeneration;
    this.#restoring = true;
    await this.#nextRender();
    if (generation !== this.#restoreGeneration) return;
    if (this.openWorkspaceId() !== workspaceId) {
      this.#restoring = false;
      return;
    }
    const element = this.#element;
    if (!element) {
      this.#restoring = false;
      this.state.markCameraReady();
      return;
    }
    const metrics = this.metrics();
    const origin = cameraScrollOrigin(this.state.cameraFor(workspaceId), metrics);
    const zoom = this.state.zoomFor(workspaceId);
    const behaviour = element.style.scrollBehavior;
    element.style.scrollBehavior = 'auto';
    element.scrollLeft = origin.x * zoom;
    element.scrollTop = origin.y * zoom;
    element.style.scrollBehavior = behaviour;
    this.#restoring = false;
    element.classList.remove(VIEWPORT_CLASSES.scrolling, VIEWPORT_CLASSES.zooming);
    this.refreshCull();
    this.state.cameraRestored(workspaceId, cameraFromOrigin(origin, metrics));
  }

  invalidateCameraRestore(): void {
    this.#restoreGeneration++;
    this.#restoring = false;
    this.#clearCaptureTimer();
    this.cancelZoomAnimation(true);
  }

  #clearCaptureTimer(): void {
    if (this.#captureTimer !== null) clearTimeout(this.#captureTimer);
    this.#captureTimer = null;
  }

  // ── focus ─────────────────────────────────────────────────────────────

  findCard(objectId: string): HTMLElement | null {
    return this.#element?.querySelector<HTMLElement>(`[data-canvas-object-id="${cssEscape(objectId)}"]`) ?? null;
  }

  findPositioner(objectId: string): HTMLElement | null {
    return this.#element?.querySelector<HTMLElement>(`[data-canvas-positioner-id="${cssEscape(objectId)}"]`) ?? null;
  }

  async focusCard(workspaceId: string, objectId: string, block: ScrollLogicalPosition = 'center'): Promise<void> {
    await this.#nextRender();
    if (this.openWorkspaceId() !== workspaceId) return;
    const card = this.findCard(objectId);
    if (!card) return;
    this.#reveal(card, block);
    const handle = card.firstElementChild?.classList.contains('canvas-card-drag-handle') ? (card.firstElementChild as HTMLElement) : card;
    handle.focus?.({ preventScroll: true });
  }

  async focusCanvasElement(workspaceId: string, elementId: string): Promise<void> {
    await this.#nextRender();
    if (this.openWorkspaceId() !== workspaceId) return;
    const target = this.#element?.querySelector<HTMLElement>(`[data-canvas-element-id="${cssEscape(elementId)}"]`);
    if (!target) return;
    this.#reveal(target, 'center');
    target.focus?.({ preventScroll: true });
  }

  #reveal(target: HTMLElement, block: ScrollLogicalPosition): void {
    revealCanvasItem(target);
    const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
    target.scrollIntoView?.({ block, inline: block, behavior: reduced ? 'auto' : 'smooth' });
  }
}

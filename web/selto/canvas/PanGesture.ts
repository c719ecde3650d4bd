// The pan of the viewport by dragging the empty canvas: the scroll offset follows the pointer's
// travel divided by the interface scale, written once a frame, under one captured pointer.
import { readApplicationScale } from './geometry';
import type { ViewportHost } from './viewportHost';

export interface PanState {
  pointerId: number;
  clientX: number;
  clientY: number;
  scrollLeft: number;
  scrollTop: number;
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

export function newestSample<T extends { clientX: number; clientY: number }>(event: T & { getCoalescedEvents?(): Array<{ clientX: number; clientY: number }> }) {
  try {
    const samples = event.getCoalescedEvents?.();
    if (samples && samples.length > 0) return samples[samples.length - 1];
  } catch {
    // Some platforms throw for untrusted events.
  }
  return event;
}

export interface PanHooks {
  setPanning(flag: boolean): void;
  /** A pan begins: a zoom still shown by transform is committed first. */
  starting(): void;
  /** A pan ended: the camera is taken where it stopped. */
  ended(): void;
}

export class PanGesture {
  #pan: PanState | null = null;
  #pendingScroll: { left: number; top: number } | null = null;
  #panFrame: number | null = null;

  constructor(
    private readonly host: ViewportHost,
    private readonly hooks: PanHooks,
  ) {}

  get active(): boolean {
    return this.#pan !== null;
  }

  start(event: PointerLike, panelDragActive: boolean): boolean {
    const element = this.host.element;
    if ((event.button ?? 0) !== 0 || this.#pan || panelDragActive || !element) return false;
    const target = event.target as Element | null;
    if (target && typeof target.closest === 'function' && target.closest('.canvas-card')) return false;
    this.hooks.starting();
    this.cancelFrame();
    event.preventDefault?.();
    this.#pan = {
      pointerId: event.pointerId,
      clientX: event.clientX,
      clientY: event.clientY,
      scrollLeft: element.scrollLeft,
      scrollTop: element.scrollTop,
    };
    this.hooks.setPanning(true);
    try {
      element.setPointerCapture?.(event.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the pan still ends on release.
    }
    return true;
  }

  continue(event: PointerLike): void {
    const pan = this.#pan;
    if (!pan || event.pointerId !== pan.pointerId || !this.host.element) return;
    const sample = newestSample(event);
    const scale = readApplicationScale();
    this.#pendingScroll = {
      left: pan.scrollLeft - (sample.clientX - pan.clientX) / scale,
      top: pan.scrollTop - (sample.clientY - pan.clientY) / scale,
    };
    const requestFrame = this.host.requestFrame;
    if (!requestFrame) {
      this.#writePendingScroll();
      return;
    }
    if (this.#panFrame !== null) return;
    this.#panFrame = requestFrame(() => {
      this.#panFrame = null;
      this.#writePendingScroll();
    });
  }

  finish(event: PointerLike): void {
    if (!this.#pan || event.pointerId !== this.#pan.pointerId) return;
    this.continue(event);
    this.#end(true);
  }

  captureLost(event: PointerLike): void {
    if (!this.#pan || event.pointerId !== this.#pan.pointerId) return;
    this.#end(false);
  }

  clear(): void {
    if (this.#pan) this.#end(true);
    else this.cancelFrame();
  }

  /** Drops a scroll write still waiting for its frame. */
  cancelFrame(): void {
    if (this.#panFrame !== null) this.host.cancelFrame(this.#panFrame);
    this.#panFrame = null;
  }

  #end(release: boolean): void {
    const pan = this.#pan!;
    this.cancelFrame();
    this.#writePendingScroll();
    this.#pan = null;
    this.hooks.setPanning(false);
    if (release) {
      try {
        this.host.element?.releasePointerCapture?.(pan.pointerId);
      } catch {
        // Already released.
      }
    }
    this.hooks.ended();
  }

  #writePendingScroll(): void {
    const pending = this.#pendingScroll;
    this.#pendingScroll = null;
    const element = this.host.element;
    if (!pending || !element) return;
    element.scrollLeft = pending.left;
    element.scrollTop = pending.top;
  }
}

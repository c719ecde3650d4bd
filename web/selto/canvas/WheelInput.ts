// How the viewport reads a wheel: which device it comes from (a mouse wheel zooms, a trackpad's
// two-finger scroll pans) and where the viewport is on the page for the zoom's anchor. Both are
// kept for a short while, so that the events of one gesture neither change device halfway nor
// read the layout once each.
import type { ClientRect } from './geometry';

export const WHEEL_CLASSIFY_WINDOW_MS = 140;
export const WHEEL_RECT_REUSE_MS = 500;

export type WheelClass = 'mouse' | 'trackpad';

export interface WheelLike {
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

/** The viewport's place on the page and its client size, as a wheel gesture reads them. */
export interface WheelMeasure {
  rect: ClientRect;
  width: number;
  height: number;
}

export function classifyWheel(event: Pick<WheelLike, 'deltaMode' | 'deltaX' | 'deltaY' | 'wheelDeltaY'>): WheelClass {
  if (event.deltaMode !== 0) return 'mouse';
  const legacy = Math.abs(event.wheelDeltaY ?? 0);
  if (legacy >= 120 && legacy % 120 === 0) return 'mouse';
  if (Math.abs(event.deltaX) < 1 && Math.abs(event.deltaY) >= 50) return 'mouse';
  return 'trackpad';
}

export class WheelInput {
  #at: number | null = null;
  #class: WheelClass = 'mouse';
  #measured: (WheelMeasure & { at: number }) | null = null;

  constructor(private readonly now: () => number) {}

  /** The device of this event: classified again once 140 ms passed without a wheel event. */
  deviceOf(event: Pick<WheelLike, 'deltaMode' | 'deltaX' | 'deltaY' | 'wheelDeltaY'>): WheelClass {
    const now = this.now();
    if (this.#at === null || now - this.#at > WHEEL_CLASSIFY_WINDOW_MS) this.#class = classifyWheel(event);
    this.#at = now;
    return this.#class;
  }

  /** The viewport's rectangle and size, measured again when the last reading is 500 ms old. */
  measure(read: () => WheelMeasure): WheelMeasure {
    const now = this.now();
    if (!this.#measured || now - this.#measured.at > WHEEL_RECT_REUSE_MS) this.#measured = { ...read(), at: now };
    return this.#measured;
  }

  /** Forgets the measured rectangle (another viewport element, or none). */
  forgetMeasure(): void {
    this.#measured = null;
  }
}

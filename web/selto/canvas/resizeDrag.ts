// The pointer side of an element's resize handle: the press takes the pointer, each move gives
// the size for the travel so far in canvas units (the element's own rules make it), the release
// or a cancel ends it.
import { readApplicationScale } from './geometry';

export interface DragSize {
  width: number;
  height: number;
}

export interface ResizeDragOptions {
  /** The canvas zoom the handle is drawn at. */
  zoom(): number;
  /** The size for a travel of dx, dy canvas units from the size at the press. */
  size(start: DragSize, dx: number, dy: number): DragSize;
}

interface Drag {
  pointerId: number;
  x: number;
  y: number;
  start: DragSize;
}

type HandleEvent = Pick<PointerEvent, 'button' | 'pointerId' | 'clientX' | 'clientY' | 'currentTarget' | 'preventDefault' | 'stopPropagation'>;

export class ResizeDrag {
  #drag: Drag | null = null;

  constructor(private readonly options: ResizeDragOptions) {}

  get active(): boolean {
    return this.#drag !== null;
  }

  /** A primary press on the handle starts the drag from the given size; gives whether it did. */
  start(event: HandleEvent, start: DragSize): boolean {
    if (event.button !== 0 || this.#drag) return false;
    event.stopPropagation();
    event.preventDefault();
    (event.currentTarget as Element | null)?.setPointerCapture?.(event.pointerId);
    this.#drag = { pointerId: event.pointerId, x: event.clientX, y: event.clientY, start };
    return true;
  }

  /** The size for the pointer's travel so far, or null when the event is not this drag's. */
  move(event: HandleEvent): DragSize | null {
    const drag = this.#drag;
    if (!drag || event.pointerId !== drag.pointerId) return null;
    event.stopPropagation();
    // Pointer travel is in screen pixels: the interface scale and the zoom stand between.
    const scale = Math.max(0.0001, readApplicationScale() * this.options.zoom());
    return this.options.size(drag.start, (event.clientX - drag.x) / scale, (event.clientY - drag.y) / scale);
  }

  /** Ends the drag at its pointer's release or cancel; gives whether the event was this drag's. */
  end(event: HandleEvent): boolean {
    const drag = this.#drag;
    if (!drag || event.pointerId !== drag.pointerId) return false;
    event.stopPropagation();
    const handle = event.currentTarget as Element | null;
    if (handle?.hasPointerCapture?.(event.pointerId)) handle.releasePointerCapture(event.pointerId);
    this.#drag = null;
    return true;
  }

  /** Forgets the drag without an answer, as when the pointer capture is lost. */
  drop(): void {
    this.#drag = null;
  }
}

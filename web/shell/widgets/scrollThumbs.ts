// Scroll indicators the page draws: a thin thumb along the right and the bottom edge of a scrolled
// element, shown while it scrolls and for a moment after, and draggable as a scroll bar's thumb is.
// The engine's own overlay scroll bars look the same, but they fade in on every scroll and out
// again about 3 s later, and without a GPU every frame of either fade made the compositor blend the
// whole scrolled area again (8 to 14 s of CPU after a scroll of the canvas, a second and more after
// one of a side list); such an element hides them (`scrollbar-width: none`) and shows these
// instead, which come and go in a frame each and only damage their own few pixels.
import './scrollThumbs.css';

/** Where a thumb lies along its edge, in CSS pixels from the start of the view's edge. */
export interface ThumbPlace {
  start: number;
  length: number;
}

/** Shortest thumb drawn, however large the canvas. */
export const THUMB_MIN_LENGTH = 28;
/** Room left clear at the start and the end of each edge, as the engine's overlay scroll bars keep it. */
export const THUMB_EDGE_START = 7;
export const THUMB_EDGE_END = 8;
/** What the drawn thumb falls short of the share of the content in view. */
const THUMB_LENGTH_TRIM = 11;
/** How long the thumbs stay after the last scroll, as the engine's overlay scroll bars do. */
export const THUMB_HOLD_MS = 2_000;

/**
 * The thumb of one axis: `client` is the view's length, `content` the scrolled content's,
 * `offset` the scroll offset along the axis. Null when nothing scrolls along it or the edge has
 * no room for a thumb. The thumb runs along the edge between its clear ends; its length is the
 * share of the content in view less the trim, never under the minimum nor over the run; its start
 * moves from the start of the run to its end as the offset goes from 0 to its largest value.
 */
export function thumbPlace(client: number, content: number, offset: number, minLength = THUMB_MIN_LENGTH): ThumbPlace | null {
  const range = content - client;
  const run = client - THUMB_EDGE_START - THUMB_EDGE_END;
  if (!(run > 0) || !(range >= 1)) return null;
  const length = Math.min(run, Math.max(minLength, (client * client) / content - THUMB_LENGTH_TRIM));
  const share = Math.min(1, Math.max(0, offset / range));
  return { start: THUMB_EDGE_START + share * (run - length), length };
}

/**
 * The scroll offset a thumb drag asks for: the offset when the drag began moved by the pointer's
 * travel along the edge (`travel`, CSS pixels), scaled from the thumb's run to the content's.
 */
export function draggedOffset(client: number, content: number, startOffset: number, travel: number, minLength = THUMB_MIN_LENGTH): number {
  const place = thumbPlace(client, content, startOffset, minLength);
  if (!place) return startOffset;
  const run = client - THUMB_EDGE_START - THUMB_EDGE_END - place.length;
  const range = content - client;
  const offset = run > 0 ? startOffset + (travel * range) / run : startOffset;
  return Math.min(range, Math.max(0, offset));
}

/** The class the thumbs of `scrollThumbs` carry; their states add `--shown` and `--dragging` to it. */
export const SCROLL_THUMB_CLASS = 'scroll-thumb';

export interface ScrollThumbsOptions {
  /** Timers for the hold, for a test to drive. */
  timers?: { set: (run: () => void, ms: number) => unknown; clear: (timer: unknown) => void };
}

const SHOWN_CLASS = `${SCROLL_THUMB_CLASS}--shown`;
const DRAGGING_CLASS = `${SCROLL_THUMB_CLASS}--dragging`;

const browserTimers = {
  set: (run: () => void, ms: number) => setTimeout(run, ms),
  clear: (timer: unknown) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

interface Drag {
  pointerId: number;
  vertical: boolean;
  from: number;
  startOffset: number;
  scale: number;
}

/**
 * Keeps the two thumbs of a viewport in place: `update` after each scroll of the viewport shows
 * them where its offset puts them until THUMB_HOLD_MS after the last one; a drag of a thumb
 * scrolls the viewport. The thumbs are positioned in the viewport's offset parent, so they sit
 * beside the viewport in the same positioned container. A list that only scrolls one way may
 * leave out the other axis's thumb.
 */
export class ScrollThumbs {
  readonly #viewport: HTMLElement;
  readonly #horizontal: HTMLElement | null;
  readonly #vertical: HTMLElement | null;
  readonly #setTimer: (run: () => void, ms: number) => unknown;
  readonly #clearTimer: (timer: unknown) => void;
  #hideTimer: unknown = null;
  #resized: ResizeObserver | null = null;
  #drag: Drag | null = null;
  readonly #listeners: [HTMLElement, string, (event: PointerEvent) => void][] = [];

  constructor(
    viewport: HTMLElement,
    horizontal: HTMLElement | null,
    vertical: HTMLElement | null,
    { timers = browserTimers }: ScrollThumbsOptions = {},
  ) {
    this.#viewport = viewport;
    this.#horizontal = horizontal;
    this.#vertical = vertical;
    this.#setTimer = timers.set;
    this.#clearTimer = timers.clear;
    for (const [thumb, isVertical] of [[horizontal, false], [vertical, true]] as const) {
      if (!thumb) continue;
      this.#listen(thumb, 'pointerdown', (event) => this.#begin(event, isVertical));
      this.#listen(thumb, 'pointermove', (event) => this.#move(event));
      this.#listen(thumb, 'pointerup', (event) => this.#end(event));
      this.#listen(thumb, 'pointercancel', (event) => this.#end(event));
      this.#listen(thumb, 'lostpointercapture', (event) => this.#end(event));
    }
    if (typeof ResizeObserver === 'function') {
      this.#resized = new ResizeObserver(() => this.place());
      this.#resized.observe(viewport);
    }
    this.place();
  }

  /** Whether the thumbs are shown now. */
  get shown(): boolean {
    return this.#thumbs().some((thumb) => thumb.classList.contains(SHOWN_CLASS));
  }

  /** Places the thumbs where the viewport's offset and size put them and shows them for a while. */
  update(): void {
    this.place();
    this.#holdShown();
  }

  /**
   * Places the thumbs without showing them: a hidden thumb still answers the pointer where it
   * lies, as an overlay scroll bar does, so it follows the view's size as well as its offset.
   */
  place(): void {
    const view = this.#viewport;
    const horizontal = thumbPlace(view.clientWidth, view.scrollWidth, view.scrollLeft);
    const vertical = thumbPlace(view.clientHeight, view.scrollHeight, view.scrollTop);
    // Inside the view's border, where the engine draws its own.
    const left = view.offsetLeft + view.clientLeft;
    const top = view.offsetTop + view.clientTop;
    this.#place(this.#horizontal, horizontal, left + (horizontal?.start ?? 0), top + view.clientHeight, false);
    this.#place(this.#vertical, vertical, left + view.clientWidth, top + (vertical?.start ?? 0), true);
  }

  /** Hides the thumbs and lets go of the viewport. */
  destroy(): void {
    this.#cancelHide();
    this.#resized?.disconnect();
    this.#resized = null;
    this.#drag = null;
    for (const [target, type, listener] of this.#listeners) target.removeEventListener(type, listener as EventListener);
    this.#listeners.length = 0;
    for (const thumb of this.#thumbs()) thumb.classList.remove(SHOWN_CLASS, DRAGGING_CLASS);
  }

  #thumbs(): HTMLElement[] {
    return [this.#horizontal, this.#vertical].filter((thumb): thumb is HTMLElement => thumb !== null);
  }

  #listen(target: HTMLElement, type: string, listener: (event: PointerEvent) => void): void {
    target.addEventListener(type, listener as EventListener);
    this.#listeners.push([target, type, listener]);
  }

  // The thumb's box lies inside the view along the far edge; the style's own margin keeps it off
  // the edge itself. A thumb whose axis does not scroll is not shown.
  #place(thumb: HTMLElement | null, place: ThumbPlace | null, x: number, y: number, vertical: boolean): void {
    if (!thumb) return;
    if (thumb.hidden !== (place === null)) thumb.hidden = place === null;
    if (!place) return;
    // Written only when changed: a pan moves the thumb every frame, its length changes with the
    // zoom alone.
    const transform = `translate(${x}px, ${y}px)`;
    if (thumb.style.transform !== transform) thumb.style.transform = transform;
    const length = `${place.length}px`;
    const style = thumb.style;
    if ((vertical ? style.height : style.width) !== length) {
      if (vertical) style.height = length;
      else style.width = length;
    }
  }

  #holdShown(): void {
    for (const thumb of this.#thumbs()) thumb.classList.add(SHOWN_CLASS);
    this.#cancelHide();
    this.#hideTimer = this.#setTimer(() => {
      this.#hideTimer = null;
      // A thumb held by the pointer stays until it is let go.
      if (this.#drag) return;
      for (const thumb of this.#thumbs()) thumb.classList.remove(SHOWN_CLASS);
    }, THUMB_HOLD_MS);
  }

  #cancelHide(): void {
    if (this.#hideTimer !== null) this.#clearTimer(this.#hideTimer);
    this.#hideTimer = null;
  }

  #begin(event: PointerEvent, vertical: boolean): void {
    if (event.button !== 0 || this.#drag) return;
    event.preventDefault();
    event.stopPropagation();
    const thumb = (vertical ? this.#vertical : this.#horizontal)!;
    // Pointer travel is in client pixels; the thumbs are laid out in CSS pixels of a page that
    // may be scaled as a whole.
    const rect = this.#viewport.getBoundingClientRect();
    const size = vertical ? this.#viewport.offsetHeight : this.#viewport.offsetWidth;
    const scale = size > 0 ? (vertical ? rect.height : rect.width) / size : 1;
    this.#drag = {
      pointerId: event.pointerId,
      vertical,
      from: vertical ? event.clientY : event.clientX,
      startOffset: vertical ? this.#viewport.scrollTop : this.#viewport.scrollLeft,
      scale: scale > 0 ? scale : 1,
    };
    thumb.classList.add(DRAGGING_CLASS);
    try {
      thumb.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that is already gone ends the drag at its next event.
    }
    this.#holdShown();
  }

  #move(event: PointerEvent): void {
    const drag = this.#drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    event.preventDefault();
    const view = this.#viewport;
    const travel = ((drag.vertical ? event.clientY : event.clientX) - drag.from) / drag.scale;
    if (drag.vertical) view.scrollTop = draggedOffset(view.clientHeight, view.scrollHeight, drag.startOffset, travel);
    else view.scrollLeft = draggedOffset(view.clientWidth, view.scrollWidth, drag.startOffset, travel);
  }

  #end(event: PointerEvent): void {
    const drag = this.#drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    this.#drag = null;
    (drag.vertical ? this.#vertical : this.#horizontal)?.classList.remove(DRAGGING_CLASS);
    this.#holdShown();
  }
}

/**
 * Draws the page's thumbs over a list that scrolls under `scrollbar-width: none`: `use:scrollThumbs`
 * on the scrolled element adds a thumb for each axis beside it, in its parent, which is to be its
 * positioned container, and shows them with each scroll. A wheel turned over a thumb scrolls the
 * list, as it would over the engine's scroll bar.
 */
export function scrollThumbs(list: HTMLElement, options: ScrollThumbsOptions = {}): { destroy(): void } {
  const made = (['horizontal', 'vertical'] as const).map((axis) => {
    const thumb = list.ownerDocument.createElement('div');
    thumb.className = `${SCROLL_THUMB_CLASS} ${SCROLL_THUMB_CLASS}--${axis}`;
    thumb.setAttribute('aria-hidden', 'true');
    thumb.hidden = true;
    list.parentElement?.append(thumb);
    return thumb;
  });
  const thumbs = new ScrollThumbs(list, made[0], made[1], options);
  const onScroll = () => thumbs.update();
  const onWheel = (event: WheelEvent) => {
    event.preventDefault();
    const unit = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? 40 : event.deltaMode === WheelEvent.DOM_DELTA_PAGE ? list.clientHeight : 1;
    list.scrollBy({ left: event.deltaX * unit, top: event.deltaY * unit });
  };
  list.addEventListener('scroll', onScroll, { passive: true });
  for (const thumb of made) thumb.addEventListener('wheel', onWheel, { passive: false });
  return {
    destroy() {
      list.removeEventListener('scroll', onScroll);
      thumbs.destroy();
      for (const thumb of made) thumb.remove();
    },
  };
}

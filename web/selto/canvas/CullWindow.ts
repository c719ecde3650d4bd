// Which part of the main surface is drawn: the visible area grown by a margin on every side, in
// canvas units. Elements wholly outside it are not mounted, so the engine neither lays them out
// nor paints them. The window moves only when the visible area comes within half a margin of its
// edge or the zoom changes it much, so a pan re-renders the element list now and then, not on
// every scroll step.

import type { CanvasElement } from '../model';

export interface CanvasBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The margin grown on every side, as a share of the visible area's longer side. */
export const CULL_MARGIN = 0.6;
/** A text block may grow past its stored height as it wraps; its box reaches this much lower. */
const TEXT_OVERFLOW = 400;

type Listener = (window: CanvasBox | null) => void;

/**
 * How long the drawn set stays as it is after a zoom is committed. A pause of more than the
 * commit's 160 ms does not end a gesture for the hand on the wheel (nor for a busy machine, whose
 * wheel events come farther apart): mounting in it would lay out a batch of elements in the frames
 * between two steps, and a zoom out would cut a window of thousands of them.
 */
export const MOUNT_SETTLE_MS = 400;

export class CullWindow {
  #window: CanvasBox | null = null;
  #listeners = new Set<Listener>();
  #held = false;
  #settle: ReturnType<typeof setTimeout> | null = null;

  /**
   * True while a zoom gesture runs: from its first frame until it has rested MOUNT_SETTLE_MS
   * after its commit. Meanwhile the drawn set stays fixed (nothing mounts, nothing is removed);
   * the window cut at a commit is drawn once the gesture has settled.
   */
  get held(): boolean {
    return this.#held;
  }

  /** true: a zoom step is shown; false: the zoom was committed or dropped, and settles now. */
  hold(flag: boolean): void {
    this.#clearSettle();
    if (flag) {
      this.#held = true;
      return;
    }
    if (!this.#held) return;
    this.#settle = setTimeout(() => {
      this.#settle = null;
      this.#held = false;
    }, MOUNT_SETTLE_MS);
  }

  #clearSettle(): void {
    if (this.#settle !== null) clearTimeout(this.#settle);
    this.#settle = null;
  }

  /** The drawn part, or null while no viewport has told what it shows. */
  get current(): CanvasBox | null {
    return this.#window;
  }

  /** Takes the visible area; answers whether the drawn part moved. */
  show(visible: CanvasBox): boolean {
    const width = visible.right - visible.left;
    const height = visible.bottom - visible.top;
    if (!(width > 0 && height > 0)) return false;
    const margin = Math.max(width, height) * CULL_MARGIN;
    const now = this.#window;
    if (now) {
      const inside =
        visible.left - now.left >= margin / 2 &&
        visible.top - now.top >= margin / 2 &&
        now.right - visible.right >= margin / 2 &&
        now.bottom - visible.bottom >= margin / 2;
      // Zoomed in far from the window it was cut for: a smaller one draws much less.
      const oversized = (now.right - now.left) * (now.bottom - now.top) > 4 * (width + 2 * margin) * (height + 2 * margin);
      if (inside && !oversized) return false;
    }
    this.#window = { left: visible.left - margin, top: visible.top - margin, right: visible.right + margin, bottom: visible.bottom + margin };
    for (const listener of this.#listeners) listener(this.#window);
    return true;
  }

  /** Forgets the window (the viewport went away): nothing is known to be visible. */
  reset(): void {
    this.#clearSettle();
    this.#held = false;
    if (!this.#window) return;
    this.#window = null;
    for (const listener of this.#listeners) listener(null);
  }

  subscribe(listener: Listener): () => void {
    this.#listeners.add(listener);
    listener(this.#window);
    return () => this.#listeners.delete(listener);
  }
}

function overlaps(a: CanvasBox, b: CanvasBox): boolean {
  return a.left <= b.right && a.right >= b.left && a.top <= b.bottom && a.bottom >= b.top;
}

/** The box an element may paint in, on the main surface. */
export function elementBox(element: CanvasElement): CanvasBox {
  if (element.type === 'arrow') {
    let left = Math.min(element.x, element.startX, element.endX);
    let top = Math.min(element.y, element.startY, element.endY);
    let right = Math.max(element.x + element.width, element.startX, element.endX);
    let bottom = Math.max(element.y + element.height, element.startY, element.endY);
    for (const point of element.controlPoints ?? []) {
      left = Math.min(left, point.x);
      top = Math.min(top, point.y);
      right = Math.max(right, point.x);
      bottom = Math.max(bottom, point.y);
    }
    return { left, top, right, bottom };
  }
  const grow = element.type === 'text' ? TEXT_OVERFLOW : 0;
  return { left: element.x, top: element.y, right: element.x + element.width, bottom: element.y + element.height + grow };
}

/**
 * The elements of the main surface to mount: those whose box meets the window, those that must
 * stay (selected, edited, searched), the cards that hold a mounted element, and every element an
 * arrow that is drawn ends on, so that the arrow can measure its phrase or side. An arrow is drawn
 * when its own box or one of its ends meets the window. Document order is kept.
 */
export function elementsInWindow(
  elements: readonly CanvasElement[],
  window: CanvasBox | null,
  keep: ReadonlySet<string>,
): CanvasElement[] {
  if (!window) return elements.filter((element) => keep.has(element.id));
  const byId = new Map(elements.map((element) => [element.id, element]));
  const shown = new Set<string>();
  const near = (element: CanvasElement) => overlaps(elementBox(element), window);
  for (const element of elements) if (keep.has(element.id) || near(element)) shown.add(element.id);
  for (const element of elements) {
    if (element.type !== 'arrow') continue;
    const ends = [element.startAttachment?.elementId, element.endAttachment?.elementId]
      .map((id) => (id ? byId.get(id) : undefined))
      .filter((end): end is CanvasElement => end !== undefined);
    if (!shown.has(element.id) && !ends.some(near)) continue;
    shown.add(element.id);
    for (const end of ends) shown.add(end.id);
  }
  for (const element of elements) {
    const parent = 'parentElementId' in element ? element.parentElementId : undefined;
    if (parent && shown.has(element.id)) shown.add(parent);
  }
  // A card's own text and media go with it.
  for (const element of elements) {
    const parent = 'parentElementId' in element ? element.parentElementId : undefined;
    if (parent && shown.has(parent)) shown.add(element.id);
  }
  return shown.size === elements.length ? (elements as CanvasElement[]) : elements.filter((element) => shown.has(element.id));
}

/** How many newly drawn elements mount in one frame. */
export const MOUNT_BATCH = 120;

interface Target {
  target: readonly CanvasElement[];
  window: CanvasBox | null;
  kept: ReadonlySet<string>;
}

/**
 * Which of the elements to draw are mounted yet. Those already mounted stay and kept ones mount at
 * once; the others come a batch a frame, nearest the window's centre first and arrows after the
 * elements they end on, so that opening a workspace or cutting a large window after a zoom never
 * lays out thousands of elements in one frame. While a gesture holds the drawn set, a new target
 * waits whole (only kept ones mount) and is taken at the first step after the hold.
 */
export class MountQueue {
  #mounted = new Set<string>();
  #pending: string[] = [];
  #waitingTarget: Target | null = null;
  #version = 0;

  constructor(private readonly batch = MOUNT_BATCH) {}

  get mounted(): ReadonlySet<string> {
    return this.#mounted;
  }

  /** Grows by one with every change to the mounted set. */
  get version(): number {
    return this.#version;
  }

  get waiting(): boolean {
    return this.#pending.length > 0 || this.#waitingTarget !== null;
  }

  /**
   * Takes what is to be drawn now and mounts the first batch of what is new; while held, keeps
   * the mounted set as it is but for kept elements, and leaves the target to the next step.
   */
  retarget(target: readonly CanvasElement[], window: CanvasBox | null, kept: ReadonlySet<string>, held = false): void {
    if (held) {
      this.#waitingTarget = { target, window, kept };
      let grew = false;
      for (const element of target)
        if (kept.has(element.id) && !this.#mounted.has(element.id)) {
          this.#mounted.add(element.id);
          grew = true;
        }
      if (grew) this.#version += 1;
      return;
    }
    this.#waitingTarget = null;
    const wanted = new Set(target.map((element) => element.id));
    for (const id of this.#mounted) if (!wanted.has(id)) this.#mounted.delete(id);
    const fresh = target.filter((element) => !this.#mounted.has(element.id));
    for (const element of fresh) if (kept.has(element.id)) this.#mounted.add(element.id);
    const cx = window ? (window.left + window.right) / 2 : 0;
    const cy = window ? (window.top + window.bottom) / 2 : 0;
    const distance = (element: CanvasElement) => {
      const box = elementBox(element);
      return Math.hypot((box.left + box.right) / 2 - cx, (box.top + box.bottom) / 2 - cy);
    };
    this.#pending = fresh
      .filter((element) => !kept.has(element.id))
      .map((element) => ({ id: element.id, arrow: element.type === 'arrow' ? 1 : 0, d: distance(element) }))
      .sort((a, b) => a.arrow - b.arrow || a.d - b.d)
      .map((entry) => entry.id);
    this.#version += 1;
    this.step();
  }

  /** Mounts the next batch (or takes the target a hold kept back); answers whether more wait. */
  step(): boolean {
    const waiting = this.#waitingTarget;
    if (waiting) {
      this.retarget(waiting.target, waiting.window, waiting.kept);
      return this.waiting;
    }
    if (this.#pending.length > 0) {
      for (const id of this.#pending.splice(0, this.batch)) this.#mounted.add(id);
      this.#version += 1;
    }
    return this.#pending.length > 0;
  }
}

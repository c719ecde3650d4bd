// Finding a panel or element of the canvas by its id, and bringing it into view with the focus.
import { revealCanvasItem } from './OffscreenObserver';
import { edgeCover, insetRect, revealShift, uncoveredRect } from './uncoveredArea';
import type { ViewportHost } from './viewportHost';

/** The room kept between an element being edited and whatever covers the view's edges. */
const KEEP_CLEAR_MARGIN = 12;

function cssEscape(value: string): string {
  return typeof CSS !== 'undefined' && typeof CSS.escape === 'function' ? CSS.escape(value) : value.replace(/["\\]/g, '\\$&');
}

export class CanvasFocus {
  constructor(private readonly host: ViewportHost) {}

  findCard(objectId: string): HTMLElement | null {
    return this.host.element?.querySelector<HTMLElement>(`[data-canvas-object-id="${cssEscape(objectId)}"]`) ?? null;
  }

  findPositioner(objectId: string): HTMLElement | null {
    return this.host.element?.querySelector<HTMLElement>(`[data-canvas-positioner-id="${cssEscape(objectId)}"]`) ?? null;
  }

  async focusCard(workspaceId: string, objectId: string, block: ScrollLogicalPosition = 'center'): Promise<void> {
    await this.host.nextRender();
    if (this.host.openWorkspaceId() !== workspaceId) return;
    const card = this.findCard(objectId);
    if (!card) return;
    this.#reveal(card, block);
    const handle = card.firstElementChild?.classList.contains('canvas-card-drag-handle') ? (card.firstElementChild as HTMLElement) : card;
    handle.focus?.({ preventScroll: true });
  }

  async focusCanvasElement(workspaceId: string, elementId: string): Promise<void> {
    await this.host.nextRender();
    if (this.host.openWorkspaceId() !== workspaceId) return;
    const target = this.host.element?.querySelector<HTMLElement>(`[data-canvas-element-id="${cssEscape(elementId)}"]`);
    if (!target) return;
    this.#reveal(target, 'center');
    target.focus?.({ preventScroll: true });
  }

  /** Scrolls the view, without moving the focus, so that the element lies clear of every cover. */
  async keepInView(workspaceId: string, elementId: string): Promise<void> {
    await this.host.nextRender();
    if (this.host.openWorkspaceId() !== workspaceId) return;
    const target = this.host.element?.querySelector<HTMLElement>(`[data-canvas-element-id="${cssEscape(elementId)}"]`);
    if (target) this.#reveal(target, 'nearest', KEEP_CLEAR_MARGIN);
  }

  // Into the part of the view the side panels and the toolbar leave uncovered, which the engine's
  // own scrolling into view does not know of.
  #reveal(target: HTMLElement, block: ScrollLogicalPosition, margin = 0): void {
    revealCanvasItem(target);
    const view = this.host.element;
    if (!view) return;
    const box = view.getBoundingClientRect();
    // Client pixels per layout pixel: the interface scale, however the engine applies it.
    const scale = view.offsetWidth > 0 && box.width > 0 ? box.width / view.offsetWidth : 1;
    const left = box.left + view.clientLeft * scale;
    const top = box.top + view.clientTop * scale;
    const port = { left, top, right: left + view.clientWidth * scale, bottom: top + view.clientHeight * scale };
    const item = target.getBoundingClientRect();
    const area = uncoveredRect(port, edgeCover(view), scale);
    const shift = revealShift(item, margin > 0 ? insetRect(area, margin * scale) : area, block);
    if (Math.abs(shift.x) < 0.5 && Math.abs(shift.y) < 0.5) return;
    const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
    view.scrollBy?.({ left: shift.x / scale, top: shift.y / scale, behavior: reduced ? 'auto' : 'smooth' });
  }
}

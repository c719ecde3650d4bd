// Finding a panel or element of the canvas by its id, and bringing it into view with the focus.
import { revealCanvasItem } from './OffscreenObserver';
import type { ViewportHost } from './viewportHost';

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

  #reveal(target: HTMLElement, block: ScrollLogicalPosition): void {
    revealCanvasItem(target);
    const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
    target.scrollIntoView?.({ block, inline: block, behavior: reduced ? 'auto' : 'smooth' });
  }
}

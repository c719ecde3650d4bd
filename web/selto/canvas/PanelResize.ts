// A panel's size, changed by its corner handle (pointer) or by the arrow keys on it: shown on the
// positioner while dragged, then saved in the placement and in the panel's frame.
import { failureText } from './canvasLock';
import type { EditingHost } from './elementEditing';
import { CANVAS_HEIGHT, CANVAS_WIDTH, clamp, readApplicationScale } from './geometry';
import type { PlacedPanel } from './types';
import { newestSample, type PointerLike } from './Viewport';

export const MIN_PANEL_WIDTH = 160;
export const MIN_PANEL_HEIGHT = 120;
const PANEL_EDGE = 40;

interface ResizeDrag<P> {
  handle: Element | null;
  panel: P;
  pointerId: number;
  startX: number;
  startY: number;
  startWidth: number;
  startHeight: number;
  positioned: HTMLElement;
}

export class PanelResize<P extends PlacedPanel = PlacedPanel> {
  #resize: ResizeDrag<P> | null = null;

  constructor(private readonly host: EditingHost<P>) {}

  get isResizing(): boolean {
    return this.#resize !== null;
  }

  get #documents() {
    return this.host.controller.documents;
  }

  startObjectResize(event: PointerLike, panel: P): void {
    if ((event.button ?? 0) !== 0 || this.#resize) return;
    const workspaceId = this.host.controller.currentWorkspaceId();
    const handle = (event.currentTarget ?? event.target ?? null) as Element | null;
    const positioned = handle && typeof handle.closest === 'function' ? (handle.closest('.canvas-card-positioner') as HTMLElement | null) : null;
    if (!positioned || !workspaceId || !this.#documents.mayEditCanvas(workspaceId)) return;
    if (workspaceId) this.host.state.clearEntering(workspaceId, panel.id);
    positioned.style.willChange = 'width, height';
    try {
      (handle as Element & { setPointerCapture?(id: number): void }).setPointerCapture?.(event.pointerId);
    } catch {
      // The pointer may already be gone.
    }
    event.preventDefault?.();
    this.#resize = {
      handle,
      panel,
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      startWidth: panel.width,
      startHeight: panel.height,
      positioned,
    };
    this.host.state.setResizingObject(panel.id);
  }

  #clampSize(panel: P, width: number, height: number): { width: number; height: number } {
    return {
      width: clamp(width, MIN_PANEL_WIDTH, CANVAS_WIDTH - panel.x - PANEL_EDGE),
      height: clamp(height, MIN_PANEL_HEIGHT, CANVAS_HEIGHT - panel.y - PANEL_EDGE),
    };
  }

  #pointerSize(resize: ResizeDrag<P>, event: PointerLike): { width: number; height: number } {
    const sample = newestSample(event);
    const divisor = readApplicationScale() * this.host.controller.viewport.currentZoom();
    return this.#clampSize(
      resize.panel,
      resize.startWidth + (sample.clientX - resize.startX) / divisor,
      resize.startHeight + (sample.clientY - resize.startY) / divisor,
    );
  }

  continueObjectResize(event: PointerLike): void {
    const resize = this.#resize;
    if (!resize || event.pointerId !== resize.pointerId) return;
    const size = this.#pointerSize(resize, event);
    resize.positioned.style.width = `${size.width}px`;
    resize.positioned.style.height = `${size.height}px`;
  }

  async finishObjectResize(event: PointerLike): Promise<void> {
    const resize = this.#resize;
    if (!resize || event.pointerId !== resize.pointerId) return;
    const size = this.#pointerSize(resize, event);
    const final = { width: Math.round(size.width), height: Math.round(size.height) };
    this.#endResize(resize, true, false);
    if (final.width === resize.startWidth && final.height === resize.startHeight) {
      this.#restoreSize(resize);
      return;
    }
    await this.#commitSize(resize.panel, final);
  }

  cancelObjectResize(event?: PointerLike): void {
    const resize = this.#resize;
    if (!resize || (event && event.pointerId !== resize.pointerId)) return;
    this.#endResize(resize, true, true);
  }

  handleObjectResizeCaptureLost(event: PointerLike): void {
    const resize = this.#resize;
    if (!resize || event.pointerId !== resize.pointerId) return;
    this.#endResize(resize, false, true);
  }

  #restoreSize(resize: ResizeDrag<P>): void {
    resize.positioned.style.width = `${resize.startWidth}px`;
    resize.positioned.style.height = `${resize.startHeight}px`;
  }

  #endResize(resize: ResizeDrag<P>, release: boolean, restore: boolean): void {
    if (restore) this.#restoreSize(resize);
    resize.positioned.style.willChange = '';
    if (release) {
      try {
        (resize.handle as Element & { releasePointerCapture?(id: number): void })?.releasePointerCapture?.(resize.pointerId);
      } catch {
        // Already released.
      }
    }
    this.#resize = null;
    this.host.state.setResizingObject(null);
  }

  handleObjectResizeKeydown(event: { key: string; shiftKey?: boolean; preventDefault?(): void }, panel: P): void {
    const step = event.shiftKey ? 80 : 16;
    const change: Record<string, [number, number]> = {
      ArrowLeft: [-step, 0],
      ArrowRight: [step, 0],
      ArrowUp: [0, -step],
      ArrowDown: [0, step],
    };
    const delta = Object.hasOwn(change, event.key) ? change[event.key] : undefined;
    if (!delta) return;
    event.preventDefault?.();
    if (!this.#documents.mayEditCanvas(this.host.controller.currentWorkspaceId())) return;
    const size = this.#clampSize(panel, panel.width + delta[0], panel.height + delta[1]);
    if (size.width === panel.width && size.height === panel.height) return;
    void this.#commitSize(panel, size);
  }

  async #commitSize(panel: P, size: { width: number; height: number }): Promise<void> {
    const workspace = this.host.controller.openWorkspace();
    if (!workspace || !this.#documents.beginCanvasEdit(workspace.id)) return;
    this.host.state.resizeObject(workspace.id, panel.id, size);
    const placed = this.host.state.placementsFor(workspace.id).find((p) => p.id === panel.id);
    const object = workspace.objects.find((o) => o.id === panel.id) ?? panel;
    const writes: Array<Promise<void>> = [];
    if (placed) writes.push(this.#documents.persistPlacement(placed, 'Panel size could not be saved.'));
    writes.push(
      this.host.controller.documents
        .saveObjectDocument(workspace.id, panel.id, { ...object.document, frame: { height: size.height, width: size.width } })
        .catch((error) => this.host.state.announce(failureText(error, 'Panel size could not be saved.'))),
    );
    await Promise.all(writes);
  }
}

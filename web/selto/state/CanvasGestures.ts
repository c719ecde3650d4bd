// The pointer gesture under way on the canvas: a panel dragged (floating above the page, or over
// the canvas as a drop target), a pan, or a panel resized.

import type { PlacedPanel } from '../canvas/types';
import type { ObjectRecord } from '../model';
import type { CanvasStore } from './canvasSnapshot';

export class CanvasGestures {
  readonly #store: CanvasStore;

  constructor(store: CanvasStore) {
    this.#store = store;
  }

  setDragging(panel: ObjectRecord | PlacedPanel | null, options: { floating?: boolean; overCanvas?: boolean } = {}): void {
    const draggingObjectId = panel?.id ?? null;
    const floatingObject = panel && options.floating ? panel : null;
    const isDropTarget = options.overCanvas === true;
    const s = this.#store.snapshot;
    if (s.draggingObjectId === draggingObjectId && s.floatingObject === floatingObject && s.isDropTarget === isDropTarget) return;
    this.#store.patch({ draggingObjectId, floatingObject, isDropTarget });
  }

  setPanning(isPanning: boolean): void {
    if (this.#store.snapshot.isPanning !== isPanning) this.#store.patch({ isPanning });
  }

  setResizingObject(resizingObjectId: string | null): void {
    if (this.#store.snapshot.resizingObjectId !== resizingObjectId) this.#store.patch({ resizingObjectId });
  }

  resetInteractions(): void {
    const s = this.#store.snapshot;
    if (!s.draggingObjectId && !s.floatingObject && !s.isDropTarget && !s.isPanning && !s.resizingObjectId) return;
    this.#store.patch({ draggingObjectId: null, floatingObject: null, isDropTarget: false, isPanning: false, resizingObjectId: null });
  }
}

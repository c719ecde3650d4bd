// The drawing tool in hand and its options: the shape colours, and the phrase an arrow being drawn
// starts from with the pointer it follows.

import type { CanvasPoint, CanvasTool, TextArrowSource } from '../canvas/types';
import type { CanvasStore } from './canvasSnapshot';

export class CanvasTools {
  readonly #store: CanvasStore;

  constructor(store: CanvasStore) {
    this.#store = store;
  }

  /** An armed phrase is kept for the arrow tool only. */
  setTool(activeTool: CanvasTool): void {
    if (activeTool === 'arrow') this.#store.patch({ activeTool });
    else this.#store.patch({ activeTool, textArrowSource: null, textArrowCursor: null });
  }

  setTextArrowSource(textArrowSource: TextArrowSource | null): void {
    this.#store.patch({ textArrowSource, textArrowCursor: null });
  }

  setTextArrowCursor(point: CanvasPoint | null): void {
    const current = this.#store.snapshot.textArrowCursor;
    if (current === point || (current && point && current.x === point.x && current.y === point.y)) return;
    this.#store.patch({ textArrowCursor: point ? { x: point.x, y: point.y } : null });
  }

  setShapeFill(shapeFill: string): void {
    this.#store.patch({ shapeFill });
  }

  setShapeStroke(shapeStroke: string): void {
    this.#store.patch({ shapeStroke });
  }
}

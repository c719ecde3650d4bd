// The canvas managers' tests: a store over a plain snapshot, and small records and documents.
import { normalizeCanvasDocument, type CanvasDocument, type ObjectRecord, type WorkspaceRecord } from '../model';
import { initialCanvasSnapshot, type CanvasSnapshot, type CanvasStore } from './canvasSnapshot';

/** A store whose every patch publishes a new snapshot, as the canvas state does. */
export function canvasStore(initial: CanvasSnapshot = initialCanvasSnapshot()): CanvasStore & { snapshot: CanvasSnapshot } {
  const store = {
    snapshot: initial,
    patch(patch: Partial<CanvasSnapshot>) {
      store.snapshot = { ...store.snapshot, ...patch };
    },
  };
  return store;
}

export const WS = 'w';
export const object = (id: string, title = id.toUpperCase(), frame?: { width: number; height: number }): ObjectRecord => ({
  document: frame ? { elements: [], version: 1, frame: { height: frame.height, width: frame.width } } : { elements: [], version: 1 },
  id,
  title,
  type: 'Knowledge object',
});
export const workspace = (objects: ObjectRecord[]): WorkspaceRecord => ({ id: WS, name: 'W', objects, path: 'p', warnings: [] });
export const box = { x: 0, y: 0, width: 10, height: 10 };
export const card = (id: string, extra: object = {}) => ({ ...box, type: 'rectangle', id, fill: '#fff', stroke: '#000', radius: 0, strokeWidth: 1, ...extra });
export const text = (id: string, extra: object = {}) => ({ ...box, type: 'text', id, html: 't', color: '#000', fontSize: 12, textAlign: 'left', ...extra });
export const arrow = (id: string, extra: object = {}) => ({
  ...box, type: 'arrow', id, startX: 0, startY: 0, endX: 100, endY: 0, stroke: '#000', strokeWidth: 1, controlPoints: [{ x: 50, y: 0 }], ...extra,
});
export const doc = (elements: unknown[], placements: unknown[] = []): CanvasDocument => normalizeCanvasDocument({ version: 1, elements, placements });
/** An armed phrase on text `t`. */
export const source = { anchor: { endOffset: 1, height: 1, quote: 'q', startOffset: 0, width: 1, x: 0, y: 0 }, elementId: 't' };

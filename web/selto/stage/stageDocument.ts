// What the stage reads out of the canvas snapshot for the open workspace.
import { emptyCanvasDocument, type CanvasDocument, type CanvasElement } from '../model';
import { entryOf, type CanvasSnapshot, type PlacedPanel } from './ports';

export interface GroupedElements {
  freeElements: CanvasElement[];
  panelElements: Map<string, CanvasElement[]>;
  elementCount: number;
}

const EMPTY = emptyCanvasDocument();

const NO_PANELS: readonly PlacedPanel[] = Object.freeze([]);

export function stagePanels(snapshot: CanvasSnapshot, workspaceId: string): readonly PlacedPanel[] {
  return entryOf(snapshot.placements, workspaceId) ?? NO_PANELS;
}

export function stageDocument(snapshot: CanvasSnapshot, workspaceId: string): CanvasDocument {
  return entryOf(snapshot.canvasDocuments, workspaceId) ?? EMPTY;
}

/** The document's elements by the panel they lie in, in document order. */
export function groupElements(document: CanvasDocument): GroupedElements {
  const freeElements: CanvasElement[] = [];
  const panelElements = new Map<string, CanvasElement[]>();
  for (const element of document.elements) {
    if (!element.parentObjectId) {
      freeElements.push(element);
      continue;
    }
    let list = panelElements.get(element.parentObjectId);
    if (!list) panelElements.set(element.parentObjectId, (list = []));
    list.push(element);
  }
  return { freeElements, panelElements, elementCount: document.elements.length };
}

const NO_ELEMENTS: CanvasElement[] = [];

export function panelElementsOf(grouped: GroupedElements, panelId: string): CanvasElement[] {
  return grouped.panelElements.get(panelId) ?? NO_ELEMENTS;
}

export function enteringKey(workspaceId: string, objectId: string): string {
  return `${workspaceId}:${objectId}`;
}

export function isPanelEntering(snapshot: CanvasSnapshot, workspaceId: string, objectId: string): boolean {
  return entryOf(snapshot.enteringObjects, enteringKey(workspaceId, objectId)) === true;
}

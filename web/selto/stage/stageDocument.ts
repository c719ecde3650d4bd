// What the stage reads out of the canvas snapshot for the open workspace.
import { emptyCanvasDocument, type CanvasDocument, type CanvasElement } from '../model';
import { entryOf, type CanvasSnapshot, type PlacedPanel } from './ports';

export interface StageView {
  panels: readonly PlacedPanel[];
  document: CanvasDocument;
  freeElements: CanvasElement[];
  panelElements: Map<string, CanvasElement[]>;
  elementCount: number;
}

const EMPTY = emptyCanvasDocument();

export function stageView(snapshot: CanvasSnapshot, workspaceId: string): StageView {
  const panels = entryOf(snapshot.placements, workspaceId) ?? [];
  const document = entryOf(snapshot.canvasDocuments, workspaceId) ?? EMPTY;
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
  return { panels, document, freeElements, panelElements, elementCount: document.elements.length };
}

export function enteringKey(workspaceId: string, objectId: string): string {
  return `${workspaceId}:${objectId}`;
}

export function isPanelEntering(snapshot: CanvasSnapshot, workspaceId: string, objectId: string): boolean {
  return entryOf(snapshot.enteringObjects, enteringKey(workspaceId, objectId)) === true;
}

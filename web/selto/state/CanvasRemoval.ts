// Taking a panel or an element off a canvas: what goes with it, the arrows it frees, and the
// selection, edited text and armed phrase that pointed at it.

import type { ArrowAttachment, CanvasDocument, CanvasElement } from '../model';
import { emptyCanvasDocument, panelElementIds } from '../model';
import type { CanvasSnapshot, CanvasStore } from './canvasSnapshot';
import { selectionFields } from './CanvasSelection';

function detach(element: CanvasElement, attachedTo: (attachment: ArrowAttachment) => boolean): CanvasElement {
  if (element.type !== 'arrow') return element;
  const start = element.startAttachment && attachedTo(element.startAttachment);
  const end = element.endAttachment && attachedTo(element.endAttachment);
  if (!start && !end) return element;
  const copy = { ...element };
  if (start) delete copy.startAttachment;
  if (end) delete copy.endAttachment;
  return copy;
}

export class CanvasRemoval {
  readonly #store: CanvasStore;

  constructor(store: CanvasStore) {
    this.#store = store;
  }

  #documentFor(workspaceId: string): CanvasDocument {
    return this.#store.snapshot.canvasDocuments[workspaceId] ?? emptyCanvasDocument();
  }

  /** The panel goes with its cards and the texts inside them; arrows attached to them stay, detached. */
  removeObject(workspaceId: string, objectId: string): void {
    const snapshot = this.#store.snapshot;
    const document = this.#documentFor(workspaceId);
    const removed = panelElementIds(document, objectId);
    const attached = (attachment: ArrowAttachment) =>
      attachment.objectId === objectId || (attachment.elementId !== undefined && removed.has(attachment.elementId));
    const arrowsOnPanel = new Set(
      document.elements
        .filter((element) => element.type === 'arrow' && ((element.startAttachment && attached(element.startAttachment)) || (element.endAttachment && attached(element.endAttachment))))
        .map((element) => element.id),
    );
    const nextDocument: CanvasDocument = {
      ...document,
      elements: document.elements.filter((element) => !removed.has(element.id)).map((element) => detach(element, attached)),
      placements: document.placements.filter((placement) => placement.objectId !== objectId),
    };
    const selectedElement = snapshot.selectedGlobalElementId;
    const dropSelected = selectedElement !== null && (removed.has(selectedElement) || arrowsOnPanel.has(selectedElement));
    const items = snapshot.selectedItems.filter(
      (item) =>
        !(item.kind === 'panel' && item.id === objectId) &&
        !(item.kind === 'element' && removed.has(item.id)) &&
        !(dropSelected && item.kind === 'element' && item.id === selectedElement),
    );
    const source = snapshot.textArrowSource;
    const sourceOnPanel = source !== null && source.parentObjectId === objectId;
    const placements = snapshot.placements[workspaceId] ?? [];
    const patch: Partial<CanvasSnapshot> = {
      canvasDocuments: { ...snapshot.canvasDocuments, [workspaceId]: nextDocument },
      placements: { ...snapshot.placements, [workspaceId]: placements.filter((panel) => panel.id !== objectId) },
      selectedItems: items,
      ...selectionFields(items),
    };
    if (snapshot.editingTextId !== null && removed.has(snapshot.editingTextId)) patch.editingTextId = null;
    if (source && (sourceOnPanel || removed.has(source.elementId))) patch.textArrowSource = null;
    if (sourceOnPanel) patch.textArrowCursor = null;
    this.#store.patch(patch);
  }

  /** The element goes alone: arrows attached to it are detached, texts and media in it set free. */
  removeCanvasElement(workspaceId: string, elementId: string): void {
    const snapshot = this.#store.snapshot;
    const document = this.#documentFor(workspaceId);
    const elements = document.elements
      .filter((element) => element.id !== elementId)
      .map((element) => {
        const detached = detach(element, (attachment) => attachment.elementId === elementId);
        if ((detached.type === 'text' || detached.type === 'media') && detached.parentElementId === elementId) {
          const free = { ...detached };
          delete free.parentElementId;
          return free;
        }
        return detached;
      });
    const items = snapshot.selectedItems.filter((item) => !(item.kind === 'element' && item.id === elementId));
    const patch: Partial<CanvasSnapshot> = {
      canvasDocuments: { ...snapshot.canvasDocuments, [workspaceId]: { ...document, elements } },
      selectedItems: items,
      ...selectionFields(items),
    };
    if (snapshot.editingTextId === elementId) patch.editingTextId = null;
    if (snapshot.textArrowSource?.elementId === elementId) {
      patch.textArrowSource = null;
      patch.textArrowCursor = null;
    }
    this.#store.patch(patch);
  }
}

// The selection on the canvas on screen and the text being edited: the selected items in order,
// with the ids the last one decides.

import type { SelectOptions } from '../canvas/types';
import type { CanvasStore, SelectedItem } from './canvasSnapshot';

const itemKey = (item: SelectedItem) => `${item.kind}:${item.id}`;

/** The selected ids the last item decides. */
export function selectionFields(items: readonly SelectedItem[]) {
  const last = items[items.length - 1];
  if (!last) return { selectedCardId: null, selectedElementId: null, selectedGlobalElementId: null };
  if (last.kind === 'panel') return { selectedCardId: last.id, selectedElementId: null, selectedGlobalElementId: null };
  return { selectedCardId: null, selectedElementId: last.id, selectedGlobalElementId: last.id };
}

export class CanvasSelection {
  readonly #store: CanvasStore;

  constructor(store: CanvasStore) {
    this.#store = store;
  }

  selectedPanelIds(): string[] {
    return this.#store.snapshot.selectedItems.filter((item) => item.kind === 'panel').map((item) => item.id);
  }

  selectedElementIds(): string[] {
    return this.#store.snapshot.selectedItems.filter((item) => item.kind === 'element').map((item) => item.id);
  }

  #select(item: SelectedItem | null, options: SelectOptions = {}): void {
    const s = this.#store.snapshot;
    let items: SelectedItem[];
    if (item === null) items = [];
    else if (!options.additive) items = [item];
    else if (s.selectedItems.some((entry) => itemKey(entry) === itemKey(item))) {
      items = s.selectedItems.filter((entry) => itemKey(entry) !== itemKey(item));
    } else items = [...s.selectedItems, item];
    const fields = selectionFields(items);
    const only = items.length === 1 && items[0].kind === 'element' ? items[0].id : null;
    const editingTextId = s.editingTextId !== null && only === s.editingTextId ? s.editingTextId : null;
    const unchanged =
      items.length === s.selectedItems.length &&
      items.every((entry, i) => itemKey(entry) === itemKey(s.selectedItems[i])) &&
      fields.selectedCardId === s.selectedCardId &&
      fields.selectedElementId === s.selectedElementId &&
      fields.selectedGlobalElementId === s.selectedGlobalElementId &&
      editingTextId === s.editingTextId;
    if (unchanged) return;
    this.#store.patch({ selectedItems: items, ...fields, editingTextId });
  }

  selectCard(objectId: string | null, options?: SelectOptions): void {
    this.#select(objectId === null ? null : { kind: 'panel', id: objectId }, options);
  }

  selectGlobalElement(elementId: string | null, options?: SelectOptions): void {
    this.#select(elementId === null ? null : { kind: 'element', id: elementId }, options);
  }

  selectElement(_objectId: string | null, elementId: string, options?: SelectOptions): void {
    this.#select({ kind: 'element', id: elementId }, options);
  }

  clearSelection(): void {
    const s = this.#store.snapshot;
    if (s.selectedItems.length === 0 && !s.selectedCardId && !s.selectedElementId && !s.selectedGlobalElementId && !s.editingTextId) return;
    this.#store.patch({ selectedItems: [], selectedCardId: null, selectedElementId: null, selectedGlobalElementId: null, editingTextId: null });
  }

  /** Editing a text selects it alone and puts the select tool back, dropping an armed phrase. */
  editText(elementId: string | null): void {
    if (elementId === null) {
      if (this.#store.snapshot.editingTextId !== null) this.#store.patch({ editingTextId: null });
      return;
    }
    const items: SelectedItem[] = [{ kind: 'element', id: elementId }];
    this.#store.patch({
      selectedItems: items,
      ...selectionFields(items),
      activeTool: 'select',
      editingTextId: elementId,
      textArrowSource: null,
      textArrowCursor: null,
    });
  }
}

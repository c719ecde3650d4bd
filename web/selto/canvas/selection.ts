// Multi-selection of panels and elements: which selected elements are roots, what moves with
// them, and what shows as selected because something it belongs to is selected.
import { elementById, isArrow, subtreeIds, type Attachment, type ElementShape } from './shapes';

export interface SelectionItem {
  kind: 'panel' | 'element';
  id: string;
}

export function selectionKey(item: SelectionItem): string {
  return `${item.kind}:${item.id}`;
}

export function selectionIncludes(items: readonly SelectionItem[], item: SelectionItem): boolean {
  const key = selectionKey(item);
  return items.some((candidate) => selectionKey(candidate) === key);
}

export function isAdditiveSelection(event: { ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean }): boolean {
  return Boolean(event.ctrlKey || event.metaKey || event.shiftKey);
}

export function isPanelSelected(panelId: string, items: readonly SelectionItem[]): boolean {
  return items.some((item) => item.kind === 'panel' && item.id === panelId);
}

function selectedElementIdSet(items: readonly SelectionItem[]): Set<string> {
  return new Set(items.filter((item) => item.kind === 'element').map((item) => item.id));
}

function hasSelectedAncestor<T extends ElementShape>(element: T, elements: readonly T[], selected: Set<string>): boolean {
  const seen = new Set<string>([element.id]);
  let parentId = element.parentElementId;
  while (parentId && !seen.has(parentId)) {
    if (selected.has(parentId)) return true;
    seen.add(parentId);
    parentId = elementById(elements, parentId)?.parentElementId;
  }
  return false;
}

export function selectionRoots<T extends ElementShape>(items: readonly SelectionItem[], elements: readonly T[], fallback?: T | null): T[] {
  const selected = selectedElementIdSet(items);
  const roots: T[] = [];
  for (const item of items) {
    if (item.kind !== 'element') continue;
    const element = elementById(elements, item.id);
    if (!element || roots.includes(element)) continue;
    if (!hasSelectedAncestor(element, elements, selected)) roots.push(element);
  }
  if (roots.length === 0 && fallback) return [fallback];
  return roots;
}

export function movingElementIds(items: readonly SelectionItem[], elements: readonly ElementShape[], fallback?: ElementShape | null): Set<string> {
  return subtreeIds(
    elements,
    selectionRoots(items, elements, fallback).map((root) => root.id),
  );
}

export interface SelectionView<T extends ElementShape> {
  roots: T[];
  ids: Set<string>;
  isHighlighted(element: T): boolean;
}

export function selectionView<T extends ElementShape>(items: readonly SelectionItem[], elements: readonly T[]): SelectionView<T> {
  const roots = selectionRoots(items, elements);
  const ids = subtreeIds(
    elements,
    roots.map((root) => root.id),
  );
  const selectedElements = selectedElementIdSet(items);
  const selectedPanels = new Set(items.filter((item) => item.kind === 'panel').map((item) => item.id));
  const isHighlighted = (element: T): boolean => {
    const visited = new Set<string>();
    let current: ElementShape | undefined = element;
    while (current && !visited.has(current.id)) {
      visited.add(current.id);
      if (selectedElements.has(current.id)) return true;
      let next: ElementShape | undefined;
      if (isArrow(current)) {
        // An arrow belongs to what it starts from; its end does not count.
        const start: Attachment | undefined = current.startAttachment;
        if (start?.objectId && selectedPanels.has(start.objectId)) return true;
        if (start?.elementId) {
          if (selectedElements.has(start.elementId)) return true;
          next = elementById(elements, start.elementId);
        }
      }
      if (current.parentObjectId && selectedPanels.has(current.parentObjectId)) return true;
      current = next ?? (current.parentElementId ? elementById(elements, current.parentElementId) : undefined);
    }
    return false;
  };
  return { roots, ids, isHighlighted };
}

export function translateElement<T extends ElementShape>(element: T, dx: number, dy: number): T {
  if (isArrow(element)) {
    return {
      ...element,
      startX: element.startX + dx,
      startY: element.startY + dy,
      endX: element.endX + dx,
      endY: element.endY + dy,
      controlPoints: element.controlPoints.map((p) => ({ x: p.x + dx, y: p.y + dy })),
    };
  }
  return { ...element, x: element.x + dx, y: element.y + dy };
}

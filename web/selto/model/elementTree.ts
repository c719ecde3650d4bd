// Cards hold texts and media through `parentElementId`; panels hold elements through
// `parentObjectId`. Links may form loops in damaged documents, so every walk visits an id once.

import type { CanvasDocument, CanvasElement } from './types';

type Linked = Pick<CanvasElement, 'id'> & { parentElementId?: string; parentObjectId?: string };

export function childrenByParent(elements: readonly Linked[]): Map<string, string[]> {
  const map = new Map<string, string[]>();
  for (const element of elements) {
    const parent = element.parentElementId;
    if (typeof parent !== 'string' || parent.length === 0) continue;
    const list = map.get(parent);
    if (list) list.push(element.id);
    else map.set(parent, [element.id]);
  }
  return map;
}

function collect(start: readonly string[], children: Map<string, string[]>, into: Set<string>): Set<string> {
  const stack = [...start];
  while (stack.length > 0) {
    const id = stack.pop() as string;
    if (into.has(id)) continue;
    into.add(id);
    for (const child of children.get(id) ?? []) if (!into.has(child)) stack.push(child);
  }
  return into;
}

export function elementSubtree(elements: readonly Linked[], elementId: string): Set<string> {
  return collect([elementId], childrenByParent(elements), new Set());
}

export function panelElementIds(document: CanvasDocument, objectId: string): Set<string> {
  const roots = document.elements.filter((element) => element.parentObjectId === objectId).map((element) => element.id);
  return collect(roots, childrenByParent(document.elements), new Set());
}

/**
 * The content of panels that do not exist (an element whose `parentObjectId` names no object) and
 * everything inside it: like a deleted panel's content, it is neither shown nor searched.
 */
export function ghostElementIds(elements: readonly Linked[], objectIds: ReadonlySet<string>): Set<string> {
  const roots = elements
    .filter((element) => typeof element.parentObjectId === 'string' && !objectIds.has(element.parentObjectId))
    .map((element) => element.id);
  return roots.length === 0 ? new Set() : collect(roots, childrenByParent(elements), new Set());
}

/** The elements without the content of panels that do not exist. */
export function withoutGhostContent<T extends Linked>(elements: readonly T[], objects: readonly { id: string }[]): readonly T[] {
  const ghosts = ghostElementIds(elements, new Set(objects.map((object) => object.id)));
  return ghosts.size === 0 ? elements : elements.filter((element) => !ghosts.has(element.id));
}

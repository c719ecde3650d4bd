// The fields of canvas elements and placements that the interaction logic reads. The document
// model's records carry more; these are the structural subset, so the geometry works on any of
// them without copying.
import { childrenByParent, type ArrowAttachment, type AttachmentSide } from '../model';
import type { Point } from './geometry';

export type Side = AttachmentSide;
export type Attachment = ArrowAttachment;

export interface ElementShape {
  id: string;
  type: string;
  x: number;
  y: number;
  width: number;
  height: number;
  parentObjectId?: string;
  parentElementId?: string;
}

export interface ArrowShape extends ElementShape {
  type: 'arrow';
  startX: number;
  startY: number;
  endX: number;
  endY: number;
  controlPoints: Point[];
  startAttachment?: Attachment;
  endAttachment?: Attachment;
  stroke: string;
  showTextOutline?: true;
}

/** A placed panel (`id`) or a stored placement (`objectId`). */
export interface PlacementShape {
  id?: string;
  objectId?: string;
  x: number;
  y: number;
  width: number;
  height: number;
  title?: string;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export function isArrow(element: ElementShape): element is ArrowShape {
  return element.type === 'arrow';
}

export function placementId(placement: PlacementShape): string {
  return placement.id ?? placement.objectId ?? '';
}

// Lists are replaced on every change, so a map cached per list object always matches it.
const elementMaps = new WeakMap<readonly ElementShape[], Map<string, ElementShape>>();
const placementMaps = new WeakMap<readonly PlacementShape[], Map<string, PlacementShape>>();

export function elementById<T extends ElementShape>(elements: readonly T[], id: string | undefined): T | undefined {
  if (id === undefined) return undefined;
  let map = elementMaps.get(elements);
  if (!map) {
    map = new Map();
    for (const element of elements) if (!map.has(element.id)) map.set(element.id, element);
    elementMaps.set(elements, map);
  }
  return map.get(id) as T | undefined;
}

export function placementById<T extends PlacementShape>(placements: readonly T[], id: string | undefined): T | undefined {
  if (id === undefined) return undefined;
  let map = placementMaps.get(placements);
  if (!map) {
    map = new Map();
    for (const placement of placements) {
      const key = placementId(placement);
      if (!map.has(key)) map.set(key, placement);
    }
    placementMaps.set(placements, map);
  }
  return map.get(id) as T | undefined;
}

/** The ids and every descendant along `parentElementId`; each id once, loops end. */
export function subtreeIds(elements: readonly ElementShape[], rootIds: Iterable<string>): Set<string> {
  const children = childrenByParent(elements);
  const result = new Set<string>();
  const stack = [...rootIds];
  while (stack.length > 0) {
    const id = stack.pop()!;
    if (result.has(id)) continue;
    result.add(id);
    for (const child of children.get(id) ?? []) stack.push(child);
  }
  return result;
}

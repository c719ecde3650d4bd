// The panels placed on each workspace's canvas: placing, moving, restyling and resizing them, and
// moving the arrows attached to a panel that moves.

import { shiftAttachedArrows } from '../canvas/gestures';
import type { CanvasPoint, PlacedPanel } from '../canvas/types';
import { panelElementIds, type CanvasDocument, type CanvasElement, type ObjectRecord, type WorkspaceRecord } from '../model';
import type { CanvasSnapshot, CanvasStore } from './canvasSnapshot';
import type { EnteringPanels } from './EnteringPanels';

export const DEFAULT_PANEL_WIDTH = 360;
export const DEFAULT_PANEL_HEIGHT = 286;

type Box = { x: number; y: number; width: number; height: number; fill?: string; stroke?: string };

/** The placed panel of an object: the record's fields with the placement's box and colours. */
function placedFrom(object: ObjectRecord, box: Box): PlacedPanel {
  const placed: PlacedPanel = { ...object, x: box.x, y: box.y, width: box.width, height: box.height };
  delete placed.fill;
  delete placed.stroke;
  if (box.fill !== undefined) placed.fill = box.fill;
  if (box.stroke !== undefined) placed.stroke = box.stroke;
  return placed;
}

/** The object record inside a placed panel. */
function objectOf(panel: ObjectRecord | PlacedPanel): ObjectRecord {
  const { document, id, title, type, warning } = panel;
  const out: ObjectRecord = { document, id, title, type };
  if (warning !== undefined) out.warning = warning;
  return out;
}

export class PanelPlacements {
  readonly #store: CanvasStore;
  readonly #entering: EnteringPanels;

  constructor(store: CanvasStore, entering: EnteringPanels) {
    this.#store = store;
    this.#entering = entering;
  }

  placementsFor(workspaceId: string): readonly PlacedPanel[] {
    return this.#store.snapshot.placements[workspaceId] ?? [];
  }

  #setPlacements(workspaceId: string, panels: readonly PlacedPanel[], patch: Partial<CanvasSnapshot> = {}): void {
    this.#store.patch({ placements: { ...this.#store.snapshot.placements, [workspaceId]: panels }, ...patch });
  }

  restorePlacements(workspace: WorkspaceRecord, document: CanvasDocument): void {
    const objects = new Map(workspace.objects.map((object) => [object.id, object]));
    const panels: PlacedPanel[] = [];
    for (const placement of document.placements) {
      const object = objects.get(placement.objectId);
      if (object) panels.push(placedFrom(object, placement));
    }
    this.#setPlacements(workspace.id, panels);
  }

  reconcile(workspace: WorkspaceRecord): void {
    const current = this.#store.snapshot.placements[workspace.id];
    if (!current || current.length === 0) return;
    const objects = new Map(workspace.objects.map((object) => [object.id, object]));
    const panels = current.flatMap((panel) => {
      const object = objects.get(panel.id);
      return object ? [placedFrom(object, panel)] : [];
    });
    this.#setPlacements(workspace.id, panels);
  }

  updateObject(workspaceId: string, object: ObjectRecord): void {
    const current = this.placementsFor(workspaceId);
    const index = current.findIndex((panel) => panel.id === object.id);
    if (index < 0) return;
    const panels = [...current];
    panels[index] = placedFrom(object, current[index]);
    this.#setPlacements(workspaceId, panels);
  }

  updatePlacementStyle(workspaceId: string, objectId: string, style: { fill?: string; stroke?: string }): PlacedPanel | undefined {
    const current = this.placementsFor(workspaceId);
    const index = current.findIndex((panel) => panel.id === objectId);
    if (index < 0) return undefined;
    const changed: PlacedPanel = { ...current[index] };
    if (style.fill !== undefined) changed.fill = style.fill;
    if (style.stroke !== undefined) changed.stroke = style.stroke;
    const panels = [...current];
    panels[index] = changed;
    this.#setPlacements(workspaceId, panels);
    return changed;
  }

  #shiftArrows(workspaceId: string, objectIds: string[], dx: number, dy: number): CanvasDocument | undefined {
    const document = this.#store.snapshot.canvasDocuments[workspaceId];
    if (!document || (dx === 0 && dy === 0) || objectIds.length === 0) return undefined;
    const inside = new Set<string>();
    for (const objectId of objectIds) for (const id of panelElementIds(document, objectId)) inside.add(id);
    // Arrows inside a moved panel move with it; only arrows elsewhere follow their attachments.
    const elements = shiftAttachedArrows(document.elements, { objectIds, elementIds: inside, excludeElementIds: inside }, dx, dy);
    if (elements === document.elements) return undefined;
    return { ...document, elements: elements as CanvasElement[] };
  }

  place(workspaceId: string, object: ObjectRecord | PlacedPanel, point: CanvasPoint): PlacedPanel {
    const current = this.placementsFor(workspaceId);
    const index = current.findIndex((panel) => panel.id === object.id);
    const existing = index >= 0 ? current[index] : undefined;
    const frame = object.document?.frame;
    const width = existing?.width ?? frame?.width ?? DEFAULT_PANEL_WIDTH;
    const height = existing?.height ?? frame?.height ?? DEFAULT_PANEL_HEIGHT;
    const placed = placedFrom(objectOf(object), { x: point.x, y: point.y, width, height, fill: existing?.fill, stroke: existing?.stroke });
    const panels = [...current];
    const patch: Partial<CanvasSnapshot> = {};
    if (existing) {
      panels[index] = placed;
      const shifted = this.#shiftArrows(workspaceId, [placed.id], point.x - existing.x, point.y - existing.y);
      if (shifted) patch.canvasDocuments = { ...this.#store.snapshot.canvasDocuments, [workspaceId]: shifted };
      patch.announcement = `${placed.title} moved to ${point.x}, ${point.y} on the canvas.`;
    } else {
      panels.push(placed);
      patch.announcement = `${placed.title} added to the canvas at ${point.x}, ${point.y}.`;
      patch.enteringObjects = this.#entering.mark(workspaceId, [placed.id]);
    }
    this.#setPlacements(workspaceId, panels, patch);
    return placed;
  }

  movePlacements(workspaceId: string, moves: readonly { panel: ObjectRecord | PlacedPanel; point: CanvasPoint }[]): PlacedPanel[] {
    const last = new Map<string, { panel: ObjectRecord | PlacedPanel; point: CanvasPoint }>();
    for (const move of moves) last.set(move.panel.id, move);
    if (last.size === 0) return [];
    const current = this.placementsFor(workspaceId);
    const byId = new Map(current.map((panel) => [panel.id, panel]));
    const moved: PlacedPanel[] = [];
    const deltas: { id: string; dx: number; dy: number }[] = [];
    const added: string[] = [];
    for (const { panel, point } of last.values()) {
      const existing = byId.get(panel.id);
      const base: PlacedPanel = existing ?? placedFrom(objectOf(panel), {
        x: point.x,
        y: point.y,
        width: 'width' in panel ? panel.width : panel.document?.frame?.width ?? DEFAULT_PANEL_WIDTH,
        height: 'height' in panel ? panel.height : panel.document?.frame?.height ?? DEFAULT_PANEL_HEIGHT,
        fill: 'fill' in panel ? panel.fill : undefined,
        stroke: 'stroke' in panel ? panel.stroke : undefined,
      });
      const next = { ...base, x: point.x, y: point.y };
      moved.push(next);
      deltas.push({ id: next.id, dx: existing ? point.x - existing.x : 0, dy: existing ? point.y - existing.y : 0 });
      if (!existing) added.push(next.id);
    }
    const movedById = new Map(moved.map((panel) => [panel.id, panel]));
    const panels = current.map((panel) => movedById.get(panel.id) ?? panel);
    for (const id of added) panels.push(movedById.get(id)!);

    const document = this.#store.snapshot.canvasDocuments[workspaceId];
    let elements = document?.elements;
    if (document && elements) {
      const movedIds = moved.map((panel) => panel.id);
      const inside = new Set<string>();
      for (const id of movedIds) for (const elementId of panelElementIds(document, id)) inside.add(elementId);
      const first = deltas[0];
      const uniform = deltas.every((delta) => delta.dx === first.dx && delta.dy === first.dy);
      if (uniform) {
        elements = shiftAttachedArrows(elements, { objectIds: movedIds, elementIds: inside, excludeElementIds: inside }, first.dx, first.dy) as CanvasElement[];
      } else {
        for (const delta of deltas) {
          if (delta.dx === 0 && delta.dy === 0) continue;
          const own = panelElementIds(document, delta.id);
          elements = shiftAttachedArrows(elements, { objectId: delta.id, elementIds: own, excludeElementIds: inside }, delta.dx, delta.dy) as CanvasElement[];
        }
      }
    }
    const patch: Partial<CanvasSnapshot> = {
      announcement: moved.length === 1 ? `${moved[0].title} moved to ${moved[0].x}, ${moved[0].y} on the canvas.` : `${moved.length} panels moved on the canvas.`,
    };
    if (document && elements !== document.elements) {
      patch.canvasDocuments = { ...this.#store.snapshot.canvasDocuments, [workspaceId]: { ...document, elements: elements as CanvasElement[] } };
    }
    if (added.length > 0) patch.enteringObjects = this.#entering.mark(workspaceId, added);
    this.#setPlacements(workspaceId, panels, patch);
    return moved;
  }

  resizeObject(workspaceId: string, objectId: string, size: { width: number; height: number }): void {
    const current = this.placementsFor(workspaceId);
    const index = current.findIndex((panel) => panel.id === objectId);
    if (index < 0) return;
    const panels = [...current];
    panels[index] = { ...current[index], width: size.width, height: size.height };
    this.#setPlacements(workspaceId, panels, {
      announcement: `${current[index].title} resized to ${Math.round(size.width)} by ${Math.round(size.height)}.`,
    });
  }
}

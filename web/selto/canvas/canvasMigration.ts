// What a loaded canvas document becomes before it is shown: older panel content copied in, and
// the content of panels the workspace no longer holds dropped.
import {
  panelElementIds,
  sanitizeCanvasHtml,
  type CanvasDocument,
  type CanvasElement,
  type CanvasPlacement,
  type WorkspaceRecord,
} from '../model';
import type { PlacedPanel } from './types';

export function placementOf(panel: PlacedPanel): CanvasPlacement {
  const placement: CanvasPlacement = { height: panel.height, objectId: panel.id, width: panel.width, x: panel.x, y: panel.y };
  if (panel.fill) placement.fill = panel.fill;
  if (panel.stroke) placement.stroke = panel.stroke;
  return placement;
}

export function mediaIdsOf(document: CanvasDocument, into = new Set<string>()): Set<string> {
  for (const element of document.elements) if (element.type === 'media') into.add(element.mediaId);
  return into;
}

/**
 * Panels the document speaks of (content or placement) that the workspace does not hold. While
 * some panel could not be read, nothing counts as gone: the content may be that panel's.
 */
export function ghostPanelIds(workspace: WorkspaceRecord, document: CanvasDocument): Set<string> {
  const ghosts = new Set<string>();
  if (workspace.warnings.length > 0 || workspace.objects.some((object) => object.warning !== undefined)) return ghosts;
  const objects = new Set(workspace.objects.map((object) => object.id));
  for (const element of document.elements) if (element.parentObjectId !== undefined && !objects.has(element.parentObjectId)) ghosts.add(element.parentObjectId);
  for (const placement of document.placements) if (!objects.has(placement.objectId)) ghosts.add(placement.objectId);
  return ghosts;
}

/** The document without the content, placements and attachments of the given panels. */
export function withoutPanels(document: CanvasDocument, deleted: ReadonlySet<string> | undefined): CanvasDocument {
  if (!deleted || deleted.size === 0) return document;
  const removed = new Set<string>();
  for (const objectId of deleted) for (const id of panelElementIds(document, objectId)) removed.add(id);
  const placements = document.placements.filter((p) => !deleted.has(p.objectId));
  if (removed.size === 0 && placements.length === document.placements.length) return document;
  const stale = (attachment: { elementId?: string; objectId?: string } | undefined) =>
    Boolean(attachment && ((attachment.elementId !== undefined && removed.has(attachment.elementId)) || (attachment.elementId === undefined && attachment.objectId !== undefined && deleted.has(attachment.objectId))));
  const elements = document.elements
    .filter((element) => !removed.has(element.id))
    .map((element) => {
      if (element.type !== 'arrow') return element;
      const dropStart = stale(element.startAttachment);
      const dropEnd = stale(element.endAttachment);
      if (!dropStart && !dropEnd) return element;
      const next = { ...element };
      if (dropStart) delete next.startAttachment;
      if (dropEnd) delete next.endAttachment;
      return next;
    });
  return { elements, placements, version: 1 };
}

/**
 * The loaded document with the panels' own elements it does not hold yet, and with the panels
 * on screen (when it has no placements) and those placed while it loaded.
 */
export function migratedCanvasDocument(
  record: WorkspaceRecord,
  loaded: CanvasDocument,
  placed: readonly PlacedPanel[],
  pending: readonly PlacedPanel[],
): CanvasDocument {
  const ids = new Set(loaded.elements.map((element) => element.id));
  const added: CanvasElement[] = [];
  for (const object of record.objects) {
    object.document.elements.forEach((element, index) => {
      if (ids.has(element.id)) return;
      if (element.type === 'rectangle') {
        added.push({ ...element, parentObjectId: object.id });
      } else if (element.type === 'rich-text') {
        added.push({
          color: '#25332d',
          fontSize: 16,
          height: 56,
          html: sanitizeCanvasHtml(element.html),
          id: element.id,
          textAlign: 'left',
          type: 'text',
          width: 260,
          x: 18,
          y: 18 + 68 * index,
          parentObjectId: object.id,
        });
      } else {
        return;
      }
      ids.add(element.id);
    });
  }
  if (added.length === 0 && pending.length === 0 && (loaded.placements.length > 0 || placed.length === 0)) return loaded;
  let placements: CanvasPlacement[] = loaded.placements.length > 0 ? [...loaded.placements] : placed.map(placementOf);
  for (const panel of pending) {
    const placement = placementOf(panel);
    const index = placements.findIndex((p) => p.objectId === panel.id);
    placements = index >= 0 ? placements.map((p, i) => (i === index ? placement : p)) : [...placements, placement];
  }
  return { elements: [...loaded.elements, ...added], placements, version: 1 };
}

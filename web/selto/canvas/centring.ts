// Moving the selection to the canvas centre: panels with their placements, elements with what
// they hold and the arrows attached to them.
import type { ArrowElement, CanvasElement } from '../model';
import { arrowBounds, arrowEndpoints, elementBox, unionBox } from './ArrowGeometry';
import type { EditingHost } from './elementEditing';
import { CANVAS_CENTER, CANVAS_HEIGHT, CANVAS_WIDTH, PANEL_HEADER_HEIGHT, clamp, type Point } from './geometry';
import { placeDroppedElement, shiftAttachedArrows } from './gestures';
import { selectionRoots, type SelectionItem } from './selection';
import type { Box } from './shapes';
import type { PlacedPanel } from './types';

/** The offset that puts the box's centre on the canvas centre while keeping it on the canvas. */
function centringOffset(box: Box): Point {
  const dx = CANVAS_CENTER.x - (box.left + box.right) / 2;
  const dy = CANVAS_CENTER.y - (box.top + box.bottom) / 2;
  return {
    x: clamp(dx, -box.left, CANVAS_WIDTH - box.right),
    y: clamp(dy, -box.top, CANVAS_HEIGHT - box.bottom),
  };
}

export class SelectionCentring<P extends PlacedPanel = PlacedPanel> {
  constructor(private readonly host: EditingHost<P>) {}

  get #documents() {
    return this.host.controller.documents;
  }

  async centerSelection(item?: SelectionItem): Promise<void> {
    const workspace = this.host.controller.openWorkspace();
    if (!workspace || !this.#documents.mayEditCanvas(workspace.id)) return;
    const selected = this.host.state.snapshot.selectedItems;
    let items: readonly SelectionItem[] = selected;
    if (item && !selected.some((s) => s.kind === item.kind && s.id === item.id)) {
      if (item.kind === 'panel') this.host.state.selectCard(item.id);
      else this.host.state.selectGlobalElement(item.id);
      items = [item];
    }
    const panelIds = new Set(items.filter((i) => i.kind === 'panel').map((i) => i.id));
    if (panelIds.size > 0) {
      const placed = this.host.state.placementsFor(workspace.id).filter((p) => panelIds.has(p.id));
      if (placed.length === 0) {
        this.host.state.announce('Place the panel on the canvas before centering it.');
        return;
      }
      const box = unionBox(placed.map((p) => ({ left: p.x, top: p.y, right: p.x + p.width, bottom: p.y + p.height })))!;
      const offset = centringOffset(box);
      if (offset.x === 0 && offset.y === 0) {
        void this.host.controller.viewport.focusCard(workspace.id, placed[0].id, 'center');
        return;
      }
      if (!this.#documents.beginCanvasEdit(workspace.id)) return;
      const moved = this.host.state.movePlacements(
        workspace.id,
        placed.map((p) => ({ panel: p, point: { x: p.x + offset.x, y: p.y + offset.y } })),
      );
      await Promise.all(moved.map((p) => this.#documents.persistPlacement(p)));
      this.host.state.announce(moved.length === 1 ? `${moved[0].title} moved to the canvas center.` : `${moved.length} panels moved to the canvas center.`);
      void this.host.controller.viewport.focusCard(workspace.id, placed[0].id, 'center');
      return;
    }
    await this.#centerElements(workspace.id, items);
  }

  async #centerElements(workspaceId: string, items: readonly SelectionItem[]): Promise<void> {
    const document = this.host.state.canvasDocumentFor(workspaceId);
    const placements = this.host.state.placementsFor(workspaceId);
    const zoom = this.host.controller.viewport.currentZoom();
    const roots = selectionRoots(items, document.elements);
    const byId = new Map(document.elements.map((element) => [element.id, element]));
    const moving = new Set<string>();
    const stack = roots.map((root) => root.id);
    while (stack.length > 0) {
      const id = stack.pop()!;
      if (moving.has(id)) continue;
      moving.add(id);
      for (const element of document.elements) if (parentCardOf(element) === id) stack.push(element.id);
    }
    const boxes: Box[] = [];
    for (const id of moving) {
      const element = byId.get(id);
      if (!element) continue;
      if (element.type === 'arrow') {
        const ends = arrowEndpoints(element, document.elements, placements, zoom);
        const bounds = arrowBounds({ start: ends.start, controlPoints: element.controlPoints, end: ends.end }, 14);
        const panel = element.parentObjectId ? placements.find((p) => p.id === element.parentObjectId) : undefined;
        if (element.parentObjectId && !panel) continue;
        const ox = panel ? panel.x : 0;
        const oy = panel ? panel.y + PANEL_HEADER_HEIGHT : 0;
        boxes.push({ left: bounds.left + ox, top: bounds.top + oy, right: bounds.right + ox, bottom: bounds.bottom + oy });
      } else {
        const box = elementBox(element, placements);
        if (box) boxes.push(box);
      }
    }
    const box = unionBox(boxes);
    if (!box) {
      this.host.state.announce('Select a panel or canvas element before centering it.');
      return;
    }
    const offset = centringOffset(box);
    const movedRoots = new Map<string, CanvasElement>();
    for (const root of roots) {
      if (root.type === 'arrow') {
        movedRoots.set(root.id, translateArrow(root, offset));
        continue;
      }
      const global = elementBox(root, placements);
      if (!global) continue;
      movedRoots.set(root.id, placeDroppedElement(root, global.left + offset.x, global.top + offset.y, document.elements, placements));
    }
    const panelOf = (id: string | undefined) => (id ? placements.find((p) => p.id === id) : undefined);
    let elements = document.elements.map((element) => {
      const root = movedRoots.get(element.id);
      if (root) return root;
      if (!moving.has(element.id)) return element;
      if (element.type === 'arrow') return translateArrow(element, offset);
      const global = elementBox(element, placements);
      if (!global) return element;
      const cardId = parentCardOf(element);
      const card = cardId ? movedRoots.get(cardId) : undefined;
      const target = card ?? element;
      const panel = panelOf(target.parentObjectId);
      const next: CanvasElement = {
        ...element,
        x: global.left + offset.x - (panel ? panel.x : 0),
        y: global.top + offset.y - (panel ? panel.y + PANEL_HEADER_HEIGHT : 0),
      };
      if (panel) next.parentObjectId = panel.id;
      else delete next.parentObjectId;
      return next;
    });
    const arrowIds = [...moving].filter((id) => byId.get(id)?.type === 'arrow');
    elements = shiftAttachedArrows(elements, { elementIds: moving, excludeElementIds: arrowIds }, offset.x, offset.y) as CanvasElement[];
    await this.#documents.saveWorkspaceCanvasDocument(workspaceId, { ...document, elements });
    this.host.state.announce('Selected elements moved to the canvas center.');
    if (roots[0]) void this.host.controller.viewport.focusCanvasElement(workspaceId, roots[0].id);
  }
}

function parentCardOf(element: CanvasElement): string | undefined {
  return element.type === 'text' || element.type === 'media' ? element.parentElementId : undefined;
}

function translateArrow<T extends ArrowElement>(arrow: T, offset: Point): T {
  return {
    ...arrow,
    startX: arrow.startX + offset.x,
    startY: arrow.startY + offset.y,
    endX: arrow.endX + offset.x,
    endY: arrow.endY + offset.y,
    controlPoints: arrow.controlPoints.map((p) => ({ x: p.x + offset.x, y: p.y + offset.y })),
  };
}

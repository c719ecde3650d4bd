// The editing commands of the canvas controller: text blocks, cards, arrows, centring, panel size
// and adding media. Each changes documents only through the controller's save operations, so it is
// shown at once, saved in the background and recorded as one undo step.
import {
  createElementId,
  type ArrowElement,
  type CanvasDocument,
  type CanvasElement,
  type MediaElement,
  type TextElement,
  type TextRangeAnchor,
} from '../model';
import { arrowBounds, arrowEndpoints, elementBox, unionBox } from './ArrowGeometry';
import type { CanvasController, ControllerStatePort } from './CanvasController';
import { CanvasLockedError, failureText } from './canvasLock';
import {
  CANVAS_CENTER,
  CANVAS_HEIGHT,
  CANVAS_WIDTH,
  PANEL_HEADER_HEIGHT,
  clamp,
  readApplicationScale,
  type Point,
} from './geometry';
import { placeDroppedElement, shiftAttachedArrows } from './gestures';
import { initialMediaSize, mediaKindOf, mediaMimeTypeOf, type MediaDimensions } from './media';
import type { PlacedPanel } from './types';
import { selectionRoots, type SelectionItem } from './selection';
import type { Box } from './shapes';
import { newestSample, type PointerLike } from './Viewport';

export const TEXT_COLOR = '#25332d';
export const TEXT_FONT_SIZE = 16;
export const MAX_CONTROL_POINTS = 32;
export const MIN_PANEL_WIDTH = 160;
export const MIN_PANEL_HEIGHT = 120;
const PANEL_EDGE = 40;
const MEDIA_INSET = 14;

export interface TextEditorHandle {
  commit(): Promise<void>;
  format(command: string, value?: string): void | Promise<void>;
  getTextAnchor(): TextRangeAnchor | null;
}

export interface TextElementOptions {
  x: number;
  y: number;
  width?: number;
  height?: number;
  parentObjectId?: string;
  parentElementId?: string;
}

export interface EditingHost<P extends PlacedPanel> {
  state: ControllerStatePort<P>;
  controller: CanvasController<P, ControllerStatePort<P>>;
  textEditors: Map<string, TextEditorHandle>;
  nextRender(): Promise<void>;
}

interface PanelResize<P> {
  handle: Element | null;
  panel: P;
  pointerId: number;
  startX: number;
  startY: number;
  startWidth: number;
  startHeight: number;
  positioned: HTMLElement;
}

interface MediaSlot {
  x: number;
  y: number;
  parentElementId?: string;
  parentObjectId?: string;
}

/** The offset that puts the box's centre on the canvas centre while keeping it on the canvas. */
function centringOffset(box: Box): Point {
  const dx = CANVAS_CENTER.x - (box.left + box.right) / 2;
  const dy = CANVAS_CENTER.y - (box.top + box.bottom) / 2;
  return {
    x: clamp(dx, -box.left, CANVAS_WIDTH - box.right),
    y: clamp(dy, -box.top, CANVAS_HEIGHT - box.bottom),
  };
}

export class CanvasEditing<P extends PlacedPanel = PlacedPanel> {
  #resize: PanelResize<P> | null = null;

  constructor(private readonly host: EditingHost<P>) {}

  get isResizing(): boolean {
    return this.#resize !== null;
  }

  get #state() {
    return this.host.state;
  }

  get #canvas() {
    return this.host.controller;
  }

  #document(workspaceId: string): CanvasDocument {
    return this.#state.canvasDocumentFor(workspaceId);
  }

  #selected<T extends CanvasElement['type']>(type: T): Extract<CanvasElement, { type: T }> | null {
    const element = this.#canvas.selectedCanvasElement();
    return element && element.type === type ? (element as Extract<CanvasElement, { type: T }>) : null;
  }

  // ── text blocks ───────────────────────────────────────────────────────

  createTextElement(workspaceId: string, options: TextElementOptions): TextElement | null {
    if (!this.#canvas.documents.mayEditCanvas(workspaceId)) return null;
    const element: TextElement = {
      color: TEXT_COLOR,
      fontSize: TEXT_FONT_SIZE,
      height: options.height ?? 48,
      html: '',
      id: createElementId(),
      textAlign: 'left',
      type: 'text',
      width: options.width ?? 260,
      x: options.x,
      y: options.y,
    };
    if (options.parentObjectId) element.parentObjectId = options.parentObjectId;
    if (options.parentElementId) element.parentElementId = options.parentElementId;
    const document = this.#document(workspaceId);
    this.#canvas.documents
      .saveWorkspaceCanvasDocument(workspaceId, { ...document, elements: [...document.elements, element] })
      .catch((error) => this.#state.announce(failureText(error, 'Text could not be created.')));
    this.#state.editText(element.id);
    this.#state.announce('Text added. Start typing.');
    return element;
  }

  async editRectangleText(workspaceId: string, card: CanvasElement): Promise<void> {
    if (!this.#canvas.documents.mayEditCanvas(workspaceId)) return;
    const text = this.#document(workspaceId).elements.find(
      (element): element is TextElement => element.type === 'text' && element.parentElementId === card.id,
    );
    if (!text) {
      this.createTextElement(workspaceId, {
        x: card.x,
        y: card.y,
        width: card.width,
        height: card.height,
        parentElementId: card.id,
        parentObjectId: card.parentObjectId,
      });
      return;
    }
    if (text.x !== card.x || text.y !== card.y || text.width !== card.width || text.height !== card.height) {
      this.#canvas.documents
        .updateCanvasElement(workspaceId, { ...text, x: card.x, y: card.y, width: card.width, height: card.height })
        .catch((error) => this.#state.announce(failureText(error, 'Text could not be matched to the card.')));
    }
    this.#state.editText(text.id);
    this.#state.announce('Text editor opened.');
  }

  async formatSelectedText(command: string, value?: string): Promise<void> {
    const text = this.#selected('text');
    if (!text) return;
    if (this.#state.snapshot.editingTextId !== text.id) {
      this.#state.editText(text.id);
      await this.host.nextRender();
    }
    await this.host.textEditors.get(text.id)?.format(command, value);
  }

  async startArrowFromTextSelection(): Promise<boolean> {
    const text = this.#selected('text');
    if (!text || this.#state.snapshot.editingTextId !== text.id) {
      this.#state.announce('Open a text block and select a word or phrase first.');
      return false;
    }
    const handle = this.host.textEditors.get(text.id);
    const anchor = handle?.getTextAnchor() ?? null;
    if (!handle || !anchor) {
      this.#state.announce('Select a word or phrase first.');
      return false;
    }
    const committing = handle.commit();
    this.#state.setTextArrowSource({
      anchor,
      elementId: text.id,
      ...(text.parentObjectId ? { parentObjectId: text.parentObjectId } : {}),
    });
    this.#state.editText(null);
    this.#state.setTool('arrow');
    this.#state.announce(`Drag from the highlighted phrase or click an explanation target for “${anchor.quote}”.`);
    await committing.catch(() => undefined);
    return true;
  }

  #updateSelected<T extends CanvasElement['type']>(type: T, change: (element: Extract<CanvasElement, { type: T }>) => CanvasElement | null): Promise<void> {
    const workspaceId = this.#canvas.currentWorkspaceId();
    const element = this.#selected(type);
    if (!workspaceId || !element || !this.#canvas.documents.mayEditCanvas(workspaceId)) return Promise.resolve();
    const next = change(element);
    if (!next) return Promise.resolve();
    return this.#canvas.documents.updateCanvasElement(workspaceId, next);
  }

  setTextFontSize(size: number): Promise<void> {
    return this.#updateSelected('text', (text) => ({ ...text, fontSize: size }));
  }

  setTextAlignment(alignment: TextElement['textAlign']): Promise<void> {
    return this.#updateSelected('text', (text) => ({ ...text, textAlign: alignment }));
  }

  setTextLeftBars(count: 1 | 2 | null): Promise<void> {
    return this.#updateSelected('text', (text) => {
      const next = { ...text };
      if (count === null) delete next.leftBars;
      else next.leftBars = count;
      return next;
    });
  }

  // ── cards ─────────────────────────────────────────────────────────────

  resizeCanvasCard(workspaceId: string, card: CanvasElement, change: Partial<Pick<CanvasElement, 'x' | 'y' | 'width' | 'height'>>): Promise<void> {
    if (!this.#canvas.documents.mayEditCanvas(workspaceId)) return Promise.reject(new CanvasLockedError());
    const document = this.#document(workspaceId);
    const current = document.elements.find((element) => element.id === card.id && element.type === 'rectangle');
    if (!current) return Promise.resolve();
    const next = { ...current, ...change } as CanvasElement;
    const elements = document.elements.map((element) => {
      if (element.id === next.id) return next;
      if (element.type === 'text' && element.parentElementId === next.id) {
        return { ...element, x: next.x, y: next.y, width: next.width, height: next.height };
      }
      if (element.type === 'media' && element.parentElementId === next.id) {
        const width = Math.min(element.width, Math.max(32, next.width));
        return {
          ...element,
          width,
          x: clamp(element.x, next.x, next.x + next.width - width),
          y: clamp(element.y, next.y, next.y + next.height - element.height),
        };
      }
      return element;
    });
    return this.#canvas.documents.saveWorkspaceCanvasDocument(workspaceId, { ...document, elements });
  }

  setRectangleFill(colour: string): Promise<void> {
    this.#state.setShapeFill(colour);
    return this.#styleSelection({ fill: colour });
  }

  setRectangleStroke(colour: string): Promise<void> {
    this.#state.setShapeStroke(colour);
    return this.#styleSelection({ stroke: colour });
  }

  #styleSelection(style: { fill?: string; stroke?: string }): Promise<void> {
    const workspaceId = this.#canvas.currentWorkspaceId();
    if (!workspaceId) return Promise.resolve();
    const snapshot = this.#state.snapshot;
    if (!snapshot.selectedGlobalElementId && snapshot.selectedCardId) {
      if (!this.#canvas.documents.beginCanvasEdit(workspaceId)) return Promise.resolve();
      const placed = this.#state.updatePlacementStyle(workspaceId, snapshot.selectedCardId, style);
      return placed ? this.#canvas.documents.persistPlacement(placed) : Promise.resolve();
    }
    const element = this.#canvas.selectedCanvasElement();
    if (!element) return Promise.resolve();
    if (element.type === 'rectangle') return this.#canvas.documents.updateCanvasElement(workspaceId, { ...element, ...style });
    if (element.type === 'arrow' && style.stroke) return this.#canvas.documents.updateCanvasElement(workspaceId, { ...element, stroke: style.stroke });
    return Promise.resolve();
  }

  // ── arrows ────────────────────────────────────────────────────────────

  setArrowStroke(colour: string): Promise<void> {
    return this.#updateSelected('arrow', (arrow) => ({ ...arrow, stroke: colour }));
  }

  setArrowWidth(width: number): Promise<void> {
    const value = Number.isFinite(width) ? Math.min(12, Math.max(1, width)) : 1;
    return this.#updateSelected('arrow', (arrow) => ({ ...arrow, strokeWidth: value }));
  }

  setArrowHeadMode(mode: ArrowElement['headMode']): Promise<void> {
    return this.#updateSelected('arrow', (arrow) => ({ ...arrow, headMode: mode }));
  }

  setArrowLineStyle(style: ArrowElement['lineStyle']): Promise<void> {
    return this.#updateSelected('arrow', (arrow) => ({ ...arrow, lineStyle: style }));
  }

  setArrowTextOutline(flag: boolean): Promise<void> {
    return this.#updateSelected('arrow', (arrow) => {
      if (!arrow.startAttachment?.textRange && !arrow.endAttachment?.textRange) return null;
      const next = { ...arrow };
      if (flag) next.showTextOutline = true;
      else delete next.showTextOutline;
      return next;
    });
  }

  addArrowControlPoint(): Promise<void> {
    const workspaceId = this.#canvas.currentWorkspaceId();
    return this.#updateSelected('arrow', (arrow) => {
      if (arrow.controlPoints.length >= MAX_CONTROL_POINTS) return null;
      const document = this.#document(workspaceId);
      const { start, end } = arrowEndpoints(arrow, document.elements, this.#state.placementsFor(workspaceId), this.#canvas.viewport.currentZoom());
      const points = [start, ...arrow.controlPoints, end];
      let longest = 0;
      let length = -1;
      for (let i = 0; i < points.length - 1; i++) {
        const segment = Math.hypot(points[i + 1].x - points[i].x, points[i + 1].y - points[i].y);
        if (segment > length) {
          length = segment;
          longest = i;
        }
      }
      const midpoint = { x: (points[longest].x + points[longest + 1].x) / 2, y: (points[longest].y + points[longest + 1].y) / 2 };
      const controlPoints = [...arrow.controlPoints];
      controlPoints.splice(longest, 0, midpoint);
      return { ...arrow, controlPoints };
    });
  }

  removeArrowControlPoint(): Promise<void> {
    return this.#updateSelected('arrow', (arrow) =>
      arrow.controlPoints.length > 1 ? { ...arrow, controlPoints: arrow.controlPoints.slice(0, -1) } : null,
    );
  }

  // ── centring ──────────────────────────────────────────────────────────

  async centerSelection(item?: SelectionItem): Promise<void> {
    const workspace = this.#canvas.openWorkspace();
    if (!workspace || !this.#canvas.documents.mayEditCanvas(workspace.id)) return;
    const selected = this.#state.snapshot.selectedItems;
    let items: readonly SelectionItem[] = selected;
    if (item && !selected.some((s) => s.kind === item.kind && s.id === item.id)) {
      if (item.kind === 'panel') this.#state.selectCard(item.id);
      else this.#state.selectGlobalElement(item.id);
      items = [item];
    }
    const panelIds = new Set(items.filter((i) => i.kind === 'panel').map((i) => i.id));
    if (panelIds.size > 0) {
      const placed = this.#state.placementsFor(workspace.id).filter((p) => panelIds.has(p.id));
      if (placed.length === 0) {
        this.#state.announce('Place the panel on the canvas before centering it.');
        return;
      }
      const box = unionBox(placed.map((p) => ({ left: p.x, top: p.y, right: p.x + p.width, bottom: p.y + p.height })))!;
      const offset = centringOffset(box);
      if (offset.x === 0 && offset.y === 0) {
        void this.#canvas.viewport.focusCard(workspace.id, placed[0].id, 'center');
        return;
      }
      if (!this.#canvas.documents.beginCanvasEdit(workspace.id)) return;
      const moved = this.#state.movePlacements(
        workspace.id,
        placed.map((p) => ({ panel: p, point: { x: p.x + offset.x, y: p.y + offset.y } })),
      );
      await Promise.all(moved.map((p) => this.#canvas.documents.persistPlacement(p)));
      this.#state.announce(moved.length === 1 ? `${moved[0].title} moved to the canvas center.` : `${moved.length} panels moved to the canvas center.`);
      void this.#canvas.viewport.focusCard(workspace.id, placed[0].id, 'center');
      return;
    }
    await this.#centerElements(workspace.id, items);
  }

  async #centerElements(workspaceId: string, items: readonly SelectionItem[]): Promise<void> {
    const document = this.#document(workspaceId);
    const placements = this.#state.placementsFor(workspaceId);
    const zoom = this.#canvas.viewport.currentZoom();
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
      this.#state.announce('Select a panel or canvas element before centering it.');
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
    await this.#canvas.documents.saveWorkspaceCanvasDocument(workspaceId, { ...document, elements });
    this.#state.announce('Selected elements moved to the canvas center.');
    if (roots[0]) void this.#canvas.viewport.focusCanvasElement(workspaceId, roots[0].id);
  }

  // ── panel size ────────────────────────────────────────────────────────

  startObjectResize(event: PointerLike, panel: P): void {
    if ((event.button ?? 0) !== 0 || this.#resize) return;
    const workspaceId = this.#canvas.currentWorkspaceId();
    const handle = (event.currentTarget ?? event.target ?? null) as Element | null;
    const positioned = handle && typeof handle.closest === 'function' ? (handle.closest('.canvas-card-positioner') as HTMLElement | null) : null;
    if (!positioned || !workspaceId || !this.#canvas.documents.mayEditCanvas(workspaceId)) return;
    if (workspaceId) this.#state.clearEntering(workspaceId, panel.id);
    positioned.style.willChange = 'width, height';
    try {
      (handle as Element & { setPointerCapture?(id: number): void }).setPointerCapture?.(event.pointerId);
    } catch {
      // The pointer may already be gone.
    }
    event.preventDefault?.();
    this.#resize = {
      handle,
      panel,
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      startWidth: panel.width,
      startHeight: panel.height,
      positioned,
    };
    this.#state.setResizingObject(panel.id);
  }

  #clampSize(panel: P, width: number, height: number): { width: number; height: number } {
    return {
      width: clamp(width, MIN_PANEL_WIDTH, CANVAS_WIDTH - panel.x - PANEL_EDGE),
      height: clamp(height, MIN_PANEL_HEIGHT, CANVAS_HEIGHT - panel.y - PANEL_EDGE),
    };
  }

  #pointerSize(resize: PanelResize<P>, event: PointerLike): { width: number; height: number } {
    const sample = newestSample(event);
    const divisor = readApplicationScale() * this.#canvas.viewport.currentZoom();
    return this.#clampSize(
      resize.panel,
      resize.startWidth + (sample.clientX - resize.startX) / divisor,
      resize.startHeight + (sample.clientY - resize.startY) / divisor,
    );
  }

  continueObjectResize(event: PointerLike): void {
    const resize = this.#resize;
    if (!resize || event.pointerId !== resize.pointerId) return;
    const size = this.#pointerSize(resize, event);
    resize.positioned.style.width = `${size.width}px`;
    resize.positioned.style.height = `${size.height}px`;
  }

  async finishObjectResize(event: PointerLike): Promise<void> {
    const resize = this.#resize;
    if (!resize || event.pointerId !== resize.pointerId) return;
    const size = this.#pointerSize(resize, event);
    const final = { width: Math.round(size.width), height: Math.round(size.height) };
    this.#endResize(resize, true, false);
    if (final.width === resize.startWidth && final.height === resize.startHeight) {
      this.#restoreSize(resize);
      return;
    }
    await this.#commitSize(resize.panel, final);
  }

  cancelObjectResize(event?: PointerLike): void {
    const resize = this.#resize;
    if (!resize || (event && event.pointerId !== resize.pointerId)) return;
    this.#endResize(resize, true, true);
  }

  handleObjectResizeCaptureLost(event: PointerLike): void {
    const resize = this.#resize;
    if (!resize || event.pointerId !== resize.pointerId) return;
    this.#endResize(resize, false, true);
  }

  #restoreSize(resize: PanelResize<P>): void {
    resize.positioned.style.width = `${resize.startWidth}px`;
    resize.positioned.style.height = `${resize.startHeight}px`;
  }

  #endResize(resize: PanelResize<P>, release: boolean, restore: boolean): void {
    if (restore) this.#restoreSize(resize);
    resize.positioned.style.willChange = '';
    if (release) {
      try {
        (resize.handle as Element & { releasePointerCapture?(id: number): void })?.releasePointerCapture?.(resize.pointerId);
      } catch {
        // Already released.
      }
    }
    this.#resize = null;
    this.#state.setResizingObject(null);
  }

  handleObjectResizeKeydown(event: { key: string; shiftKey?: boolean; preventDefault?(): void }, panel: P): void {
    const step = event.shiftKey ? 80 : 16;
    const change: Record<string, [number, number]> = {
      ArrowLeft: [-step, 0],
      ArrowRight: [step, 0],
      ArrowUp: [0, -step],
      ArrowDown: [0, step],
    };
    const delta = Object.hasOwn(change, event.key) ? change[event.key] : undefined;
    if (!delta) return;
    event.preventDefault?.();
    if (!this.#canvas.documents.mayEditCanvas(this.#canvas.currentWorkspaceId())) return;
    const size = this.#clampSize(panel, panel.width + delta[0], panel.height + delta[1]);
    if (size.width === panel.width && size.height === panel.height) return;
    void this.#commitSize(panel, size);
  }

  async #commitSize(panel: P, size: { width: number; height: number }): Promise<void> {
    const workspace = this.#canvas.openWorkspace();
    if (!workspace || !this.#canvas.documents.beginCanvasEdit(workspace.id)) return;
    this.#state.resizeObject(workspace.id, panel.id, size);
    const placed = this.#state.placementsFor(workspace.id).find((p) => p.id === panel.id);
    const object = workspace.objects.find((o) => o.id === panel.id) ?? panel;
    const writes: Array<Promise<void>> = [];
    if (placed) writes.push(this.#canvas.documents.persistPlacement(placed, 'Panel size could not be saved.'));
    writes.push(
      this.#canvas.documents
        .saveObjectDocument(workspace.id, panel.id, { ...object.document, frame: { height: size.height, width: size.width } })
        .catch((error) => this.#state.announce(failureText(error, 'Panel size could not be saved.'))),
    );
    await Promise.all(writes);
  }

  // ── media ─────────────────────────────────────────────────────────────

  #mediaSlot(document: CanvasDocument, workspaceId: string, width: number, height: number): MediaSlot & { box: Box } {
    const whole = { left: 0, top: 0, right: CANVAS_WIDTH, bottom: CANVAS_HEIGHT };
    const snapshot = this.#state.snapshot;
    const selected = snapshot.selectedGlobalElementId ? document.elements.find((e) => e.id === snapshot.selectedGlobalElementId) : undefined;
    const cardBox = (card: CanvasElement): Box => ({
      left: card.x + MEDIA_INSET,
      top: card.y + MEDIA_INSET,
      right: card.x + MEDIA_INSET + card.width,
      bottom: card.y + MEDIA_INSET + card.height,
    });
    const withParents = (slot: MediaSlot, parentElementId?: string, parentObjectId?: string) => ({
      ...slot,
      ...(parentElementId ? { parentElementId } : {}),
      ...(parentObjectId ? { parentObjectId } : {}),
    });
    if (selected?.type === 'rectangle') {
      return { ...withParents({ x: selected.x + MEDIA_INSET, y: selected.y + MEDIA_INSET }, selected.id, selected.parentObjectId), box: cardBox(selected) };
    }
    if (selected && (selected.type === 'text' || selected.type === 'media')) {
      const card = selected.parentElementId ? document.elements.find((e) => e.id === selected.parentElementId && e.type === 'rectangle') : undefined;
      if (card) {
        return {
          ...withParents({ x: selected.x + MEDIA_INSET, y: selected.y + selected.height + MEDIA_INSET }, card.id, selected.parentObjectId),
          box: cardBox(card),
        };
      }
      return { ...withParents({ x: selected.x + 18, y: selected.y + selected.height + MEDIA_INSET }, undefined, selected.parentObjectId), box: whole };
    }
    if (!selected && snapshot.selectedCardId) {
      const panel = this.#state.placementsFor(workspaceId).find((p) => p.id === snapshot.selectedCardId);
      if (panel) {
        return {
          x: Math.max(MEDIA_INSET, (panel.width - width) / 2),
          y: Math.max(MEDIA_INSET, (panel.height - PANEL_HEADER_HEIGHT - height) / 2),
          parentObjectId: panel.id,
          box: { left: MEDIA_INSET, top: MEDIA_INSET, right: MEDIA_INSET + panel.width, bottom: MEDIA_INSET + panel.height - PANEL_HEADER_HEIGHT },
        };
      }
      return { x: 0, y: 0, parentObjectId: snapshot.selectedCardId, box: whole };
    }
    const metrics = this.#canvas.viewport.metrics();
    return {
      x: Math.max(metrics.scrollLeft, metrics.scrollLeft + metrics.width / 2 - width / 2),
      y: Math.max(metrics.scrollTop, metrics.scrollTop + metrics.height / 2 - height / 2),
      box: whole,
    };
  }

  #mediaPosition(document: CanvasDocument, workspaceId: string, width: number, height: number): MediaSlot {
    const slot = this.#mediaSlot(document, workspaceId, width, height);
    const siblings = document.elements.filter(
      (e) => (e.type === 'text' || e.type === 'media') && e.parentElementId === slot.parentElementId && e.parentObjectId === slot.parentObjectId,
    ).length;
    const cascade = 18 * siblings;
    const { box } = slot;
    const boxWidth = box.right - box.left;
    const boxHeight = box.bottom - box.top;
    const position: MediaSlot = {
      x: clamp(slot.x + cascade, box.left, Math.max(box.left, box.left + boxWidth - width - 28)),
      y: clamp(slot.y + cascade, box.top, Math.max(box.top, box.top + boxHeight - height - 28)),
    };
    if (slot.parentElementId) position.parentElementId = slot.parentElementId;
    if (slot.parentObjectId) position.parentObjectId = slot.parentObjectId;
    return position;
  }

  async addCanvasMediaFiles(workspaceId: string, files: readonly File[], dimensions: ReadonlyArray<MediaDimensions | null | undefined> = []): Promise<number> {
    // Refused before any blob is stored: nothing would reference it.
    if (!this.#canvas.documents.mayEditCanvas(workspaceId)) return 0;
    const media = this.#canvas.media;
    let working = this.#document(workspaceId);
    const added: Array<{ element: MediaElement; file: File }> = [];
    files.forEach((file, index) => {
      const kind = mediaKindOf(file);
      if (!kind) return;
      const probed = dimensions[index];
      const size = initialMediaSize(kind, probed?.width, probed?.height);
      const position = this.#mediaPosition(working, workspaceId, size.width, size.height);
      const id = createElementId();
      const element: MediaElement = {
        height: size.height,
        id,
        kind,
        mediaId: id,
        mimeType: mediaMimeTypeOf(file, kind),
        name: file.name.slice(0, 240) || 'Untitled media',
        size: file.size,
        type: 'media',
        width: size.width,
        x: position.x,
        y: position.y,
        ...(position.parentObjectId ? { parentObjectId: position.parentObjectId } : {}),
        ...(position.parentElementId ? { parentElementId: position.parentElementId } : {}),
      };
      added.push({ element, file });
      working = { ...working, elements: [...working.elements, element] };
    });
    this.#state.setTool('select');
    if (added.length === 0) {
      if (files.length > 0) this.#state.announce('The selected media format is not supported.');
      return 0;
    }
    const ids = added.map(({ element }) => element.mediaId);
    const stored = await Promise.allSettled(added.map(({ element, file }) => media.store(workspaceId, element.mediaId, file)));
    const failure = stored.find((result): result is PromiseRejectedResult => result.status === 'rejected');
    if (failure) {
      await media.deleteStored(workspaceId, ids);
      throw failure.reason;
    }
    for (const { element, file } of added) {
      media.remember(workspaceId, element.mediaId, file.type === element.mimeType ? file : new Blob([file], { type: element.mimeType }));
    }
    const current = this.#document(workspaceId);
    try {
      await this.#canvas.documents.saveWorkspaceCanvasDocument(workspaceId, { ...current, elements: [...current.elements, ...added.map(({ element }) => element)] });
    } catch (error) {
      // A newer save that went on with these elements may still store them.
      await media.deleteStored(workspaceId, ids.filter((id) => !this.#canvas.documents.canvasReferencesMedia(workspaceId, id)));
      throw error;
    }
    const last = added[added.length - 1].element;
    this.#state.selectGlobalElement(last.id);
    this.#state.announce(added.length === 1 ? `${last.name} added to the canvas.` : `${added.length} media items added to the canvas.`);
    return added.length;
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

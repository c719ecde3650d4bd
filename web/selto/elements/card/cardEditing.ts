// The editing commands of cards: their text, their size (their text and media follow) and their
// colours. The colour commands also style a selected panel, and an arrow's stroke.
import type { CanvasElement, TextElement } from '../../model';
import { CanvasLockedError, failureText } from '../../canvas/canvasLock';
import type { EditingHost } from '../../canvas/elementEditing';
import { clamp } from '../../canvas/geometry';
import type { PlacedPanel } from '../../canvas/types';
import type { TextEditing } from '../../text/textEditing';

export class CardEditing<P extends PlacedPanel = PlacedPanel> {
  constructor(
    private readonly host: EditingHost<P>,
    private readonly text: TextEditing<P>,
  ) {}

  /** Opens the card's text, made to the card's box, or creates it. */
  async editRectangleText(workspaceId: string, card: CanvasElement): Promise<void> {
    const { state, controller } = this.host;
    if (!controller.documents.mayEditCanvas(workspaceId)) return;
    const text = state.canvasDocumentFor(workspaceId).elements.find(
      (element): element is TextElement => element.type === 'text' && element.parentElementId === card.id,
    );
    if (!text) {
      this.text.createTextElement(workspaceId, {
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
      controller.documents
        .updateCanvasElement(workspaceId, { ...text, x: card.x, y: card.y, width: card.width, height: card.height })
        .catch((error) => state.announce(failureText(error, 'Text could not be matched to the card.')));
    }
    state.editText(text.id);
    state.announce('Text editor opened.');
  }

  resizeCanvasCard(workspaceId: string, card: CanvasElement, change: Partial<Pick<CanvasElement, 'x' | 'y' | 'width' | 'height'>>): Promise<void> {
    const { state, controller } = this.host;
    if (!controller.documents.mayEditCanvas(workspaceId)) return Promise.reject(new CanvasLockedError());
    const document = state.canvasDocumentFor(workspaceId);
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
    return controller.documents.saveWorkspaceCanvasDocument(workspaceId, { ...document, elements });
  }

  setRectangleFill(colour: string): Promise<void> {
    this.host.state.setShapeFill(colour);
    return this.#styleSelection({ fill: colour });
  }

  setRectangleStroke(colour: string): Promise<void> {
    this.host.state.setShapeStroke(colour);
    return this.#styleSelection({ stroke: colour });
  }

  #styleSelection(style: { fill?: string; stroke?: string }): Promise<void> {
    const { state, controller } = this.host;
    const workspaceId = controller.currentWorkspaceId();
    if (!workspaceId) return Promise.resolve();
    const snapshot = state.snapshot;
    if (!snapshot.selectedGlobalElementId && snapshot.selectedCardId) {
      if (!controller.documents.beginCanvasEdit(workspaceId)) return Promise.resolve();
      const placed = state.updatePlacementStyle(workspaceId, snapshot.selectedCardId, style);
      return placed ? controller.documents.persistPlacement(placed) : Promise.resolve();
    }
    const element = controller.selectedCanvasElement();
    if (!element) return Promise.resolve();
    if (element.type === 'rectangle') return controller.documents.updateCanvasElement(workspaceId, { ...element, ...style });
    if (element.type === 'arrow' && style.stroke) return controller.documents.updateCanvasElement(workspaceId, { ...element, stroke: style.stroke });
    return Promise.resolve();
  }
}

// Adding media files to the canvas: each goes into the selected card or panel, or the middle of
// the view, its blob stored before the document that refers to it is saved.
import { createElementId, type CanvasDocument, type CanvasElement, type MediaElement } from '../../model';
import type { EditingHost } from '../../canvas/elementEditing';
import { CANVAS_HEIGHT, CANVAS_WIDTH, PANEL_HEADER_HEIGHT, clamp } from '../../canvas/geometry';
import { initialMediaSize, mediaKindOf, mediaMimeTypeOf, type MediaDimensions } from '../../canvas/media';
import type { Box } from '../../canvas/shapes';
import type { PlacedPanel } from '../../canvas/types';

const MEDIA_INSET = 14;

interface MediaSlot {
  x: number;
  y: number;
  parentElementId?: string;
  parentObjectId?: string;
}

export class MediaEditing<P extends PlacedPanel = PlacedPanel> {
  constructor(private readonly host: EditingHost<P>) {}

  get #documents() {
    return this.host.controller.documents;
  }

  #mediaSlot(document: CanvasDocument, workspaceId: string, width: number, height: number): MediaSlot & { box: Box } {
    const whole = { left: 0, top: 0, right: CANVAS_WIDTH, bottom: CANVAS_HEIGHT };
    const snapshot = this.host.state.snapshot;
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
      const panel = this.host.state.placementsFor(workspaceId).find((p) => p.id === snapshot.selectedCardId);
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
    const metrics = this.host.controller.viewport.metrics();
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
    if (!this.#documents.mayEditCanvas(workspaceId)) return 0;
    const media = this.host.controller.media;
    let working = this.host.state.canvasDocumentFor(workspaceId);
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
    this.host.state.setTool('select');
    if (added.length === 0) {
      if (files.length > 0) this.host.state.announce('The selected media format is not supported.');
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
    const current = this.host.state.canvasDocumentFor(workspaceId);
    try {
      await this.#documents.saveWorkspaceCanvasDocument(workspaceId, { ...current, elements: [...current.elements, ...added.map(({ element }) => element)] });
    } catch (error) {
      // A newer save that went on with these elements may still store them.
      await media.deleteStored(workspaceId, ids.filter((id) => !this.#documents.canvasReferencesMedia(workspaceId, id)));
      throw error;
    }
    const last = added[added.length - 1].element;
    this.host.state.selectGlobalElement(last.id);
    this.host.state.announce(added.length === 1 ? `${last.name} added to the canvas.` : `${added.length} media items added to the canvas.`);
    return added.length;
  }
}

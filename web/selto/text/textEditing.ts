// The editing commands of text blocks: creating one, formatting the selected one through its open
// editor, and starting an explanation arrow from a phrase of it.
import { createElementId, type TextElement, type TextRangeAnchor } from '../model';
import { failureText } from '../canvas/canvasLock';
import { selectedOfKind, updateSelected, type EditingHost } from '../canvas/elementEditing';
import type { PlacedPanel } from '../canvas/types';

export const TEXT_COLOR = '#25332d';
export const TEXT_FONT_SIZE = 16;

/** Registered by a text block while it is edited. */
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

export class TextEditing<P extends PlacedPanel = PlacedPanel> {
  readonly #editors = new Map<string, TextEditorHandle>();

  constructor(private readonly host: EditingHost<P>) {}

  attachTextEditor(elementId: string, handle: TextEditorHandle | null): void {
    if (handle) this.#editors.set(elementId, handle);
    else this.#editors.delete(elementId);
  }

  /**
   * Commits the text of every block being edited, as ending the editing would, without ending it:
   * text typed within the commit delay is in the save queue before a close settles it.
   */
  async commitOpenEditors(): Promise<void> {
    await Promise.all([...this.#editors.values()].map((handle) => handle.commit().catch(() => undefined)));
  }

  createTextElement(workspaceId: string, options: TextElementOptions): TextElement | null {
    const { state, controller } = this.host;
    if (!controller.documents.mayEditCanvas(workspaceId)) return null;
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
    const document = state.canvasDocumentFor(workspaceId);
    controller.documents
      .saveWorkspaceCanvasDocument(workspaceId, { ...document, elements: [...document.elements, element] })
      .catch((error) => state.announce(failureText(error, 'Text could not be created.')));
    state.editText(element.id);
    state.announce('Text added. Start typing.');
    return element;
  }

  async formatSelectedText(command: string, value?: string): Promise<void> {
    const text = selectedOfKind(this.host, 'text');
    if (!text) return;
    if (this.host.state.snapshot.editingTextId !== text.id) {
      this.host.state.editText(text.id);
      await this.host.controller.nextRender();
    }
    await this.#editors.get(text.id)?.format(command, value);
  }

  async startArrowFromTextSelection(): Promise<boolean> {
    const { state } = this.host;
    const text = selectedOfKind(this.host, 'text');
    if (!text || state.snapshot.editingTextId !== text.id) {
      state.announce('Open a text block and select a word or phrase first.');
      return false;
    }
    const handle = this.#editors.get(text.id);
    const anchor = handle?.getTextAnchor() ?? null;
    if (!handle || !anchor) {
      state.announce('Select a word or phrase first.');
      return false;
    }
    const committing = handle.commit();
    state.setTextArrowSource({
      anchor,
      elementId: text.id,
      ...(text.parentObjectId ? { parentObjectId: text.parentObjectId } : {}),
    });
    state.editText(null);
    state.setTool('arrow');
    state.announce(`Drag from the highlighted phrase or click an explanation target for “${anchor.quote}”.`);
    await committing.catch(() => undefined);
    return true;
  }

  setTextFontSize(size: number): Promise<void> {
    return updateSelected(this.host, 'text', (text) => ({ ...text, fontSize: size }));
  }

  setTextAlignment(alignment: TextElement['textAlign']): Promise<void> {
    return updateSelected(this.host, 'text', (text) => ({ ...text, textAlign: alignment }));
  }

  setTextLeftBars(count: 1 | 2 | null): Promise<void> {
    return updateSelected(this.host, 'text', (text) => {
      const next = { ...text };
      if (count === null) delete next.leftBars;
      else next.leftBars = count;
      return next;
    });
  }
}

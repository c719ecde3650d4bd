// What the editor header, the canvas search and the Contents tree call on the canvas controller.
// The real `CanvasController` satisfies this structurally; tests pass smaller stand-ins.
import type { ObjectRecord } from '../model';
import type { SelectionItem } from '../canvas/selection';
import type { CanvasTool, SearchHighlight } from '../stage/ports';
import type { ToolbarControllerPort } from '../toolbar/toolbarPort';

export interface PanelsStatePort {
  setSearchHighlight(highlight: SearchHighlight | null): void;
  setTool(tool: CanvasTool): void;
  editText(elementId: string | null): void;
}

/** The drag of a Contents row onto the canvas. */
export interface SourceDragPort {
  handleObjectSourceKeydown(event: KeyboardEvent, object: ObjectRecord): void;
  continueSource(event: PointerEvent): void;
  finishSource(event: PointerEvent): void;
  cancelSource(event: PointerEvent): void;
  /** A panel created from the editor goes where the user is looking. */
  placeObjectAtVisibleCenter(object: ObjectRecord): void;
}

export interface PanelsControllerPort {
  readonly state: PanelsStatePort;
  readonly panelDrag: SourceDragPort;
  readonly centring: { centerSelection(item?: SelectionItem): Promise<void> | void };
  readonly documents: { deleteWorkspaceObject(workspaceId: string, objectId: string): Promise<boolean> | boolean };
  handleObjectSourceClick(object: ObjectRecord, options?: { additive?: boolean }): void;
  startObjectSourceDrag(event: PointerEvent, object: ObjectRecord): void;
  isObjectPlaced(workspaceId: string, objectId: string): boolean;
  focusCanvasElement(workspaceId: string, elementId: string, options?: { additive?: boolean }): Promise<void>;
  deleteCanvasElement(workspaceId: string, elementId: string): Promise<void>;
}

/** What the editor column needs: the canvas stage's controller plus the header's and Contents' calls. */
export type EditorCanvasPort = ToolbarControllerPort & PanelsControllerPort;

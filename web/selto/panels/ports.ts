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

export interface PanelsControllerPort {
  readonly state: PanelsStatePort;
  handleObjectSourceClick(object: ObjectRecord, options?: { additive?: boolean }): void;
  handleObjectSourceKeydown(event: KeyboardEvent, object: ObjectRecord): void;
  startObjectSourceDrag(event: PointerEvent, object: ObjectRecord): void;
  continueObjectSourceDrag(event: PointerEvent): void;
  finishObjectSourceDrag(event: PointerEvent): void;
  cancelObjectSourceDrag(event: PointerEvent): void;
  isObjectPlaced(workspaceId: string, objectId: string): boolean;
  focusCanvasElement(workspaceId: string, elementId: string, options?: { additive?: boolean }): Promise<void>;
  deleteWorkspaceObject(workspaceId: string, objectId: string): Promise<boolean> | boolean;
  deleteCanvasElement(workspaceId: string, elementId: string): Promise<void>;
  centerSelection(item?: SelectionItem): Promise<void> | void;
}

/** What the editor column needs: the canvas stage's controller plus the header's and Contents' calls. */
export type EditorCanvasPort = ToolbarControllerPort & PanelsControllerPort;

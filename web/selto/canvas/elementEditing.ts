// What the editing commands of each element kind share: the controller they save through and the
// change of the selected element of one kind.
import type { CanvasElement } from '../model';
import type { CanvasController, ControllerStatePort } from './CanvasController';
import type { PlacedPanel } from './types';

export type ElementOf<T extends CanvasElement['type']> = Extract<CanvasElement, { type: T }>;

export interface EditingHost<P extends PlacedPanel = PlacedPanel> {
  readonly state: ControllerStatePort<P>;
  readonly controller: CanvasController<P, ControllerStatePort<P>>;
}

/** The selected canvas element when it is of the kind. */
export function selectedOfKind<T extends CanvasElement['type'], P extends PlacedPanel>(host: EditingHost<P>, type: T): ElementOf<T> | null {
  const element = host.controller.selectedCanvasElement();
  return element && element.type === type ? (element as ElementOf<T>) : null;
}

/** Saves the change of the selected element of the kind; a change giving null leaves it. */
export function updateSelected<T extends CanvasElement['type'], P extends PlacedPanel>(
  host: EditingHost<P>,
  type: T,
  change: (element: ElementOf<T>) => CanvasElement | null,
): Promise<void> {
  const { controller } = host;
  const workspaceId = controller.currentWorkspaceId();
  const element = selectedOfKind(host, type);
  if (!workspaceId || !element || !controller.documents.mayEditCanvas(workspaceId)) return Promise.resolve();
  const next = change(element);
  if (!next) return Promise.resolve();
  return controller.documents.updateCanvasElement(workspaceId, next);
}

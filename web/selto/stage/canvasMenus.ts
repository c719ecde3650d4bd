// The canvas's context menus: what each entry is called and which command it runs.
import type { ContextMenuItem } from '../../shell/widgets/contextMenu';
import type { CanvasControllerPort, PlacedPanel } from './ports';

export function canvasMenuItems(canvas: CanvasControllerPort): ContextMenuItem[] {
  const state = canvas.state;
  return [
    { id: 'select-tool', label: 'Select Tool', icon: 'select', action: () => state.setTool('select') },
    { id: 'rectangle-tool', label: 'Card Tool', icon: 'rectangle', action: () => state.setTool('rectangle') },
    { id: 'arrow-tool', label: 'Arrow Tool', icon: 'arrow', action: () => state.setTool('arrow') },
    { id: 'text-tool', label: 'Text Tool', icon: 'text', action: () => state.setTool('text') },
  ];
}

export function panelMenuItems(
  canvas: CanvasControllerPort,
  workspaceId: string,
  placement: PlacedPanel,
  onRenamePanel: (placement: PlacedPanel) => void,
): ContextMenuItem[] {
  const state = canvas.state;
  return [
    { id: 'focus-object', label: 'Focus Panel', icon: 'focus', action: () => canvas.handleObjectSourceClick(placement) },
    { id: 'center-object', label: 'Back to center', icon: 'focus', action: () => canvas.centring.centerSelection({ kind: 'panel', id: placement.id }) },
    { id: 'rectangle-tool', label: 'Card Tool', icon: 'rectangle', action: () => state.setTool('rectangle') },
    { id: 'arrow-tool', label: 'Arrow Tool', icon: 'arrow', action: () => state.setTool('arrow') },
    { id: 'text-tool', label: 'Text Tool', icon: 'text', action: () => state.setTool('text') },
    { id: 'rename-object', label: 'Rename Panel', icon: 'edit', action: () => onRenamePanel(placement) },
    {
      id: 'delete-object',
      label: 'Delete Panel',
      icon: 'delete',
      danger: true,
      confirmation: `Delete ${placement.title}?`,
      action: () => Promise.resolve(canvas.documents.deleteWorkspaceObject(workspaceId, placement.id)),
    },
  ];
}

export function cardMenuItems(canvas: CanvasControllerPort, workspaceId: string, cardId: string): ContextMenuItem[] {
  const state = canvas.state;
  return [
    { id: 'select-card', label: 'Select Card', icon: 'select', action: () => state.selectGlobalElement(cardId) },
    { id: 'center-card', label: 'Back to center', icon: 'focus', action: () => canvas.centring.centerSelection({ kind: 'element', id: cardId }) },
    { id: 'text-tool', label: 'Text Tool', icon: 'text', action: () => state.setTool('text') },
    {
      id: 'delete-card',
      label: 'Delete Card',
      icon: 'delete',
      danger: true,
      confirmation: 'Delete this card?',
      action: () => canvas.deleteCanvasElement(workspaceId, cardId),
    },
  ];
}

export function arrowMenuItems(canvas: CanvasControllerPort, workspaceId: string, arrowId: string): ContextMenuItem[] {
  const state = canvas.state;
  return [
    { id: 'select-arrow', label: 'Select Arrow', icon: 'select', action: () => state.selectGlobalElement(arrowId) },
    { id: 'center-arrow', label: 'Back to center', icon: 'focus', action: () => canvas.centring.centerSelection({ kind: 'element', id: arrowId }) },
    {
      id: 'delete-arrow',
      label: 'Delete Arrow',
      icon: 'delete',
      danger: true,
      confirmation: 'Delete this arrow?',
      action: () => canvas.deleteCanvasElement(workspaceId, arrowId),
    },
  ];
}

export function mediaMenuItems(
  canvas: CanvasControllerPort,
  workspaceId: string,
  mediaId: string,
  openViewer?: (() => void) | null,
): ContextMenuItem[] {
  const state = canvas.state;
  const items: ContextMenuItem[] = [];
  if (openViewer) items.push({ id: 'view-media', label: 'View', icon: 'view', action: openViewer });
  items.push(
    { id: 'select-media', label: 'Select Media', icon: 'select', action: () => state.selectGlobalElement(mediaId) },
    { id: 'center-media', label: 'Back to center', icon: 'focus', action: () => canvas.centring.centerSelection({ kind: 'element', id: mediaId }) },
    {
      id: 'delete-media',
      label: 'Delete Media',
      icon: 'delete',
      danger: true,
      confirmation: 'Delete this media?',
      action: () => canvas.deleteCanvasElement(workspaceId, mediaId),
    },
  );
  return items;
}

export function textMenuItems(
  canvas: CanvasControllerPort,
  workspaceId: string,
  textId: string,
): ContextMenuItem[] {
  const state = canvas.state;
  return [
    {
      id: 'select-text',
      label: 'Select Text',
      icon: 'select',
      action: () => {
        state.editText(null);
        state.selectGlobalElement(textId);
      },
    },
    { id: 'edit-text', label: 'Edit Text', icon: 'edit', action: () => state.editText(textId) },
    { id: 'center-text', label: 'Back to center', icon: 'focus', action: () => canvas.centring.centerSelection({ kind: 'element', id: textId }) },
    {
      id: 'delete-text',
      label: 'Delete Text',
      icon: 'delete',
      danger: true,
      confirmation: 'Delete this text?',
      action: () => canvas.deleteCanvasElement(workspaceId, textId),
    },
  ];
}

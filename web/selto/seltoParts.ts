// Selto as the root mounts it: the workspace session as the section's area, the properties of the
// workspace shell (`SeltoSection`, kept mounted and hidden while another section is shown) and its
// three dialogs above the content.
import type { ComponentProps } from 'svelte';
import { SnapshotCopy, screenPart, type SectionArea, type SectionParts } from '../shell/sections/sectionArea';
import SeltoDialogs from './SeltoDialogs.svelte';
import type SeltoSection from './SeltoSection.svelte';
import { SeltoFlows, type SeltoFocus } from './SeltoFlows';
import type { EditorCanvasPort } from './panels/ports';
import type { SessionCanvas, WorkspaceSession } from './state/WorkspaceSession';

export interface SeltoPartsOptions {
  platform: 'desktop' | 'web';
  storageLocation: string;
  /** Something the screen draws from changed. */
  onChange: () => void;
  /** Resolves once the screen shows the latest state. */
  afterRender: () => Promise<void>;
  /** True while a user is signed in and Selto is shown. */
  shown: () => boolean;
  /** Shows Selto. */
  show: () => void;
}

/** What the workspace shell and the root call on the session's canvas editor. */
export type SeltoScreenCanvas = SessionCanvas &
  EditorCanvasPort & {
    handleHistoryKeydown(event: KeyboardEvent): boolean;
    /** Before a settle: queues the text of the blocks being edited. */
    readonly textEditing: { commitOpenEditors?(): Promise<void> };
  };

export function seltoParts(
  session: WorkspaceSession<SeltoScreenCanvas>,
  options: SeltoPartsOptions,
): SectionParts<ComponentProps<typeof SeltoSection>> & { readonly flows: SeltoFlows } {
  let focus: SeltoFocus = {};
  const flows = new SeltoFlows(session, {
    onChange: options.onChange,
    afterRender: options.afterRender,
    focus: () => focus,
    seltoShown: options.shown,
    showSelto: options.show,
  });
  const canvas = session.canvas;
  const { platform, storageLocation } = options;

  const workspace = new SnapshotCopy('workspace', session.workspaceManager, session.workspaceState.snapshot);
  const canvasCopy = new SnapshotCopy('canvas', session.canvasManager, session.canvasState.snapshot);
  const area: SectionArea = {
    copies: [workspace, canvasCopy],
    start: () => session.start(),
    stop: () => session.stop(),
    forget: () => flows.closeDialogs(),
    shutdown: () => session.shutdown(),
    clearInteractions: () => canvas.clearInteractions(),
    leave: () => flows.closeDialogs(),
    // Undo and redo reach the canvas only while none of the dialogs is open; a hidden canvas must
    // never change under the user, which the root ensures by asking only the shown section.
    handleKeydown: (event) => !flows.dialogOpen && canvas.handleHistoryKeydown(event),
    async settle() {
      const id = session.workspaceState.snapshot.active?.id;
      if (typeof id !== 'string') return;
      try {
        // Text typed within the commit delay is not queued yet.
        await canvas.textEditing.commitOpenEditors?.();
      } catch {
        // The text that could be queued is; what is already queued is still settled below.
      }
      try {
        await canvas.settleWorkspaceWrites(id);
      } catch {
        // A failed write reports itself in the canvas; sign-out goes on.
      }
    },
  };

  return {
    flows,
    area,
    screenProps: (view) => ({
      canvas,
      canvasSnapshot: canvasCopy.value,
      workspaceSnapshot: workspace.value,
      flows,
      flowsView: flows.view,
      shown: view.shown,
      platform,
      storageLocation,
      registerFocus: (next: SeltoFocus) => (focus = next),
    }),
    overlay: screenPart(SeltoDialogs, () => ({
      flows,
      flowsView: flows.view,
      workspaceSnapshot: workspace.value,
      shown: { createWorkspace: flows.createWorkspaceShown, createPanel: flows.createPanelShown, rename: flows.renameShown },
      platform,
      storageLocation,
    })),
    modalOpen: () => flows.createWorkspaceShown || flows.createPanelShown || flows.renameShown,
  };
}

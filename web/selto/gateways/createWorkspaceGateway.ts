import { isDesktopShell, pickGateway } from '../../shell/gateways';
import { WorkspaceBrowserGateway } from './WorkspaceBrowserGateway';
import { WorkspaceDesktopGateway } from './WorkspaceDesktopGateway';
import type { WorkspaceGateway } from './WorkspaceGateway';

/** The desktop form inside the shell, else the browser-storage form. */
export function createWorkspaceGateway(insideDesktopShell: boolean = isDesktopShell()): WorkspaceGateway {
  return pickGateway<WorkspaceGateway, WorkspaceGateway>(
    insideDesktopShell,
    () => new WorkspaceDesktopGateway(),
    () => new WorkspaceBrowserGateway(),
  );
}

import { afterEach, describe, expect, it } from 'vitest';
import { createWorkspaceGateway } from './createWorkspaceGateway';
import { WorkspaceBrowserGateway } from './WorkspaceBrowserGateway';
import { WorkspaceDesktopGateway } from './WorkspaceDesktopGateway';

describe('createWorkspaceGateway', () => {
  afterEach(() => {
    delete window.__TRELVO_SHELL__;
  });

  it('gives the desktop form inside the shell and the browser form elsewhere', () => {
    expect(createWorkspaceGateway(true)).toBeInstanceOf(WorkspaceDesktopGateway);
    expect(createWorkspaceGateway(false)).toBeInstanceOf(WorkspaceBrowserGateway);
    expect(createWorkspaceGateway().platform).toBe('web');
    window.__TRELVO_SHELL__ = { desktop: true };
    expect(createWorkspaceGateway().platform).toBe('desktop');
  });
});

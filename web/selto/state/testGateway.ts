// A workspace gateway for tests whose every call waits until the test answers it.
import type { WorkspaceGateway } from '../gateways';

export interface PendingCall {
  method: keyof WorkspaceGateway;
  args: unknown[];
  resolve: (value?: unknown) => void;
  reject: (error: unknown) => void;
}

export function deferredGateway() {
  const calls: PendingCall[] = [];
  const method =
    (name: keyof WorkspaceGateway) =>
    (...args: unknown[]) =>
      new Promise((resolve, reject) => calls.push({ method: name, args, resolve, reject }));
  const gateway = {
    platform: 'web',
    listWorkspaces: method('listWorkspaces'),
    createWorkspace: method('createWorkspace'),
    deleteWorkspace: method('deleteWorkspace'),
    openWorkspace: method('openWorkspace'),
    createObject: method('createObject'),
    deleteObject: method('deleteObject'),
    updateObjectDocument: method('updateObjectDocument'),
    renameObject: method('renameObject'),
    loadCanvasDocument: method('loadCanvasDocument'),
    saveCanvasDocument: method('saveCanvasDocument'),
    loadCanvasMedia: method('loadCanvasMedia'),
    saveCanvasMedia: method('saveCanvasMedia'),
    deleteCanvasMedia: method('deleteCanvasMedia'),
  } as unknown as WorkspaceGateway;
  /** The oldest unanswered call of that method. */
  const take = (name: keyof WorkspaceGateway): PendingCall => {
    const index = calls.findIndex((call) => call.method === name);
    if (index < 0) throw new Error(`no pending ${String(name)} call`);
    return calls.splice(index, 1)[0];
  };
  return { gateway, calls, take };
}

export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

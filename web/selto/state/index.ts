export { SaveQueue, type SaveErrorHandler, type SaveQueueOptions } from './SaveQueue';
export * from './CanvasState';
export { WorkspaceState, type WorkspaceSnapshot, type WorkspaceStateOptions, type LibraryPhase, type OpenPhase } from './WorkspaceState';
export {
  WorkspaceSession,
  type SessionCanvas,
  type CanvasDependencies,
  type WorkspaceSessionOptions,
} from './WorkspaceSession';
export { WORKSPACE_KEY, CANVAS_KEY } from './keys';

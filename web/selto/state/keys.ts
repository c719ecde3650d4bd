import { StateKey } from '../../shell/state';
import type { CanvasSnapshot } from './CanvasState';
import type { WorkspaceSnapshot } from './WorkspaceState';

export const WORKSPACE_KEY = new StateKey<WorkspaceSnapshot>('workspace');
export const CANVAS_KEY = new StateKey<CanvasSnapshot>('canvas');

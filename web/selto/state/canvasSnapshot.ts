// The canvas state's snapshot, its starting values, and the store through which the canvas
// managers read it and publish patches onto it.

import type { CanvasCamera, CanvasPoint, CanvasTool, PlacedPanel, SearchHighlight, TextArrowSource } from '../canvas/types';
import type { CanvasDocument, ObjectRecord } from '../model';

export type Camera = CanvasCamera;

export interface SelectedItem {
  kind: 'panel' | 'element';
  id: string;
}

export interface CanvasSnapshot {
  activeTool: CanvasTool;
  announcement: string;
  cameras: Readonly<Record<string, Camera>>;
  canvasDocuments: Readonly<Record<string, CanvasDocument>>;
  draggingObjectId: string | null;
  editingTextId: string | null;
  enteringObjects: Readonly<Record<string, true>>;
  floatingObject: ObjectRecord | PlacedPanel | null;
  isCameraReady: boolean;
  isCanvasDocumentReady: boolean;
  /** The open workspace's stored canvas could not be loaded; its canvas is locked until a retry. */
  isCanvasLoadFailed: boolean;
  isDropTarget: boolean;
  isPanning: boolean;
  placements: Readonly<Record<string, readonly PlacedPanel[]>>;
  resizingObjectId: string | null;
  searchHighlight: SearchHighlight | null;
  selectedItems: SelectedItem[];
  selectedCardId: string | null;
  selectedElementId: string | null;
  selectedGlobalElementId: string | null;
  shapeFill: string;
  shapeStroke: string;
  textArrowSource: TextArrowSource | null;
  textArrowCursor: CanvasPoint | null;
  zooms: Readonly<Record<string, number>>;
}

/** What a canvas manager works on: the current snapshot, and a patch published onto it. */
export interface CanvasStore {
  readonly snapshot: CanvasSnapshot;
  patch(patch: Partial<CanvasSnapshot>): void;
}

// Readiness, selection, editing and highlight of the workspace on screen: cleared when another
// workspace comes or this one goes.
export function workspaceViewState() {
  return {
    editingTextId: null,
    isCameraReady: false,
    isCanvasDocumentReady: false,
    isCanvasLoadFailed: false,
    searchHighlight: null,
    selectedItems: [],
    selectedCardId: null,
    selectedElementId: null,
    selectedGlobalElementId: null,
    textArrowSource: null,
    textArrowCursor: null,
  } satisfies Partial<CanvasSnapshot>;
}

// The workspace view with gestures and entering panels: what leaving the section clears, and how a
// new state starts.
export function transientState() {
  return {
    ...workspaceViewState(),
    draggingObjectId: null,
    enteringObjects: {},
    floatingObject: null,
    isDropTarget: false,
    isPanning: false,
    resizingObjectId: null,
  } satisfies Partial<CanvasSnapshot>;
}

export function initialCanvasSnapshot(): CanvasSnapshot {
  return {
    ...transientState(),
    activeTool: 'select',
    announcement: '',
    cameras: {},
    canvasDocuments: {},
    placements: {},
    shapeFill: '#dcece5',
    shapeStroke: '#397565',
    zooms: {},
  };
}

export function without<T>(record: Readonly<Record<string, T>>, key: string): Record<string, T> {
  const copy = { ...record };
  delete copy[key];
  return copy;
}

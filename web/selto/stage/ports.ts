// What the canvas components need of the canvas state and the canvas controller. The real
// `CanvasState` and `CanvasController` satisfy these structurally; tests and fixtures pass smaller
// stand-ins. Only names the components call are listed.
import type { CanvasDocument, CanvasElement, ObjectRecord, WorkspaceRecord } from '../model';
import type { TextEditorHandle, TextElementOptions } from '../text/textEditing';
import type { CanvasCamera, Point } from '../canvas/geometry';
import type { MediaDimensions } from '../canvas/media';
import type { SelectionItem } from '../canvas/selection';
import type { CanvasSnapshot as StateSnapshot } from '../state/CanvasState';
import type { CanvasTool, PlacedPanel, SelectOptions, TextArrowSource } from '../canvas/types';
import type { CullWindow } from '../canvas/CullWindow';

export type { CanvasTool, PlacedPanel, SearchHighlight, SelectOptions, TextArrowSource } from '../canvas/types';


type Keyed<T> = Readonly<Record<string, T>> | ReadonlyMap<string, T>;

/** The canvas state's snapshot as the components read it; stand-ins may key it by maps. */
export type CanvasSnapshot = Omit<StateSnapshot, 'cameras' | 'canvasDocuments' | 'enteringObjects' | 'placements' | 'selectedItems' | 'zooms'> & {
  cameras: Keyed<CanvasCamera>;
  canvasDocuments: Keyed<CanvasDocument>;
  enteringObjects: Keyed<true>;
  placements: Keyed<readonly PlacedPanel[]>;
  selectedItems: readonly SelectionItem[];
  zooms: Keyed<number>;
};


/** The fields read from the live state during a gesture (the rendered snapshot may lag a frame). */
export interface LiveSnapshot {
  activeTool: CanvasTool;
  editingTextId: string | null;
  isCanvasDocumentReady: boolean;
  selectedItems: readonly SelectionItem[];
  shapeFill: string;
  shapeStroke: string;
  textArrowSource?: TextArrowSource | null;
}

export interface CanvasStatePort {
  readonly snapshot: LiveSnapshot;
  placementsFor(workspaceId: string): readonly PlacedPanel[];
  canvasDocumentFor(workspaceId: string): CanvasDocument;
  selectCard(panelId: string | null, options?: SelectOptions): void;
  selectGlobalElement(elementId: string | null, options?: SelectOptions): void;
  editText(elementId: string | null): void;
  setTool(tool: CanvasTool): void;
  setTextArrowSource(source: TextArrowSource | null): void;
  /** Optional in the controller's declared state type; the canvas state always has it. */
  setTextArrowCursor?(point: Point | null): void;
  clearEntering(workspaceId: string, objectId: string): void;
  announce(text: string): void;
}

/** Registered by a text block while it is edited; the controller's own types. */
export type { TextEditorHandle, TextElementOptions } from '../text/textEditing';

type PointerHandler = (event: PointerEvent) => void;

/** The viewport calls of the canvas components. */
export interface ViewportPort {
  currentZoom(): number;
  /** The drawn part of the main surface; without it every element is drawn. */
  readonly cull?: CullWindow;
  attach(element: HTMLElement | null): void;
  zoomFromWheel(event: WheelEvent, preventDefault: boolean): boolean;
  continuePan: PointerHandler;
  finishPan: PointerHandler;
  handlePanCaptureLost: PointerHandler;
  /** Scrolls an element of the open canvas clear of the side panels and the toolbar's rows. */
  keepInView(elementId: string): Promise<void>;
}

/** The panel drag calls of a panel on the canvas. */
export interface PanelDragPort {
  continue: PointerHandler;
  finish(event: PointerEvent): void | Promise<void>;
  cancel: PointerHandler;
  handleCaptureLost: PointerHandler;
  handleCanvasCardKeydown(event: KeyboardEvent, panel: PlacedPanel): void;
}

/** A panel's size by its corner handle and the arrow keys. */
export interface PanelResizePort {
  startObjectResize(event: PointerEvent, panel: PlacedPanel): void;
  continueObjectResize: PointerHandler;
  finishObjectResize(event: PointerEvent): void | Promise<void>;
  cancelObjectResize: PointerHandler;
  handleObjectResizeCaptureLost: PointerHandler;
  handleObjectResizeKeydown(event: KeyboardEvent, panel: PlacedPanel): void;
}

export interface TextEditingPort {
  createTextElement(workspaceId: string, options: TextElementOptions): Promise<CanvasElement | null | undefined> | CanvasElement | null | undefined;
  attachTextEditor(elementId: string, handle: TextEditorHandle | null): void;
}

export interface CardEditingPort {
  editRectangleText(workspaceId: string, card: CanvasElement): Promise<void> | void;
  resizeCanvasCard(workspaceId: string, card: CanvasElement, change: Partial<Pick<CanvasElement, 'x' | 'y' | 'width' | 'height'>>): Promise<void>;
}

export interface CentringPort {
  centerSelection(item?: SelectionItem): Promise<void> | void;
}

export interface MediaEditingPort {
  addCanvasMediaFiles(workspaceId: string, files: File[], dimensions: Array<MediaDimensions | null>): Promise<number>;
}

export interface CanvasMediaPort {
  load(workspaceId: string, mediaId: string, mimeType: string): Promise<Blob | null | undefined>;
}

/** Showing and saving documents. */
export interface DocumentsPort {
  /** Loads the open workspace's canvas again after a failed load. */
  retryLoad(): Promise<boolean>;
  deleteWorkspaceObject(workspaceId: string, objectId: string): Promise<boolean> | boolean;
  saveWorkspaceCanvasDocument(workspaceId: string, document: CanvasDocument): Promise<void>;
  updateCanvasElement(workspaceId: string, element: CanvasElement): Promise<void>;
}

export interface CanvasControllerPort {
  readonly state: CanvasStatePort;
  readonly documents: DocumentsPort;
  readonly viewport: ViewportPort;
  readonly panelDrag: PanelDragPort;
  readonly panelResize: PanelResizePort;
  readonly textEditing: TextEditingPort;
  readonly cardEditing: CardEditingPort;
  readonly centring: CentringPort;
  readonly mediaEditing: MediaEditingPort;
  readonly media: CanvasMediaPort;
  currentWorkspaceId(): string;
  handleCanvasScroll(): void;
  startCanvasPan: PointerHandler;
  // Panels.
  startObjectPointerDrag(event: PointerEvent, panel: PlacedPanel, keepSelection: boolean): void;
  handleObjectSourceClick(object: ObjectRecord, options?: SelectOptions): void;
  // Elements.
  deleteCanvasElement(workspaceId: string, elementId: string): Promise<void>;
}

export type OpenWorkspace = Pick<WorkspaceRecord, 'id' | 'warning' | 'warnings'>;

/** Reads a map-like snapshot field whether the state keeps it as a Map or a plain record. */
export function entryOf<T>(map: Readonly<Record<string, T>> | ReadonlyMap<string, T> | undefined, key: string): T | undefined {
  if (!map) return undefined;
  if (map instanceof Map) return map.get(key);
  const record = map as Readonly<Record<string, T>>;
  return Object.prototype.hasOwnProperty.call(record, key) ? record[key] : undefined;
}

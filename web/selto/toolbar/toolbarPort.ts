// The controller operations the toolbar calls besides those of the canvas components.
import type { ArrowHeadMode, ArrowLineStyle, CanvasElement, TextAlign } from '../model';
import type { CanvasControllerPort, EditingPort, ViewportPort } from '../stage/ports';

export interface ToolbarEditingPort extends EditingPort {
  formatSelectedText(command: string, value?: string): unknown;
  startArrowFromTextSelection(): unknown;
  setTextFontSize(size: number): unknown;
  setTextAlignment(alignment: TextAlign): unknown;
  setTextLeftBars(count: 1 | 2 | null): unknown;
  setArrowStroke(colour: string): unknown;
  setArrowWidth(width: number): unknown;
  addArrowControlPoint(): unknown;
  removeArrowControlPoint(): unknown;
  setArrowHeadMode(mode: ArrowHeadMode): unknown;
  setArrowLineStyle(style: ArrowLineStyle): unknown;
  setArrowTextOutline(flag: boolean): unknown;
  setRectangleFill(colour: string): unknown;
  setRectangleStroke(colour: string): unknown;
}

export interface ToolbarViewportPort extends ViewportPort {
  zoomIn(): void;
  zoomOut(): void;
  resetZoom(): void;
}

export interface ToolbarControllerPort extends CanvasControllerPort {
  readonly editing: ToolbarEditingPort;
  readonly viewport: ToolbarViewportPort;
  selectedCanvasElement(): CanvasElement | null | undefined;
}

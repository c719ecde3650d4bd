// The controller operations the toolbar calls besides those of the canvas components.
import type { ArrowHeadMode, ArrowLineStyle, CanvasElement, TextAlign } from '../model';
import type { CanvasControllerPort, CardEditingPort, TextEditingPort, ViewportPort } from '../stage/ports';

export interface ToolbarTextPort extends TextEditingPort {
  formatSelectedText(command: string, value?: string): unknown;
  startArrowFromTextSelection(): unknown;
  setTextFontSize(size: number): unknown;
  setTextAlignment(alignment: TextAlign): unknown;
  setTextLeftBars(count: 1 | 2 | null): unknown;
}

export interface ToolbarArrowPort {
  setArrowStroke(colour: string): unknown;
  setArrowWidth(width: number): unknown;
  addArrowControlPoint(): unknown;
  removeArrowControlPoint(): unknown;
  setArrowHeadMode(mode: ArrowHeadMode): unknown;
  setArrowLineStyle(style: ArrowLineStyle): unknown;
  setArrowTextOutline(flag: boolean): unknown;
}

export interface ToolbarCardPort extends CardEditingPort {
  setRectangleFill(colour: string): unknown;
  setRectangleStroke(colour: string): unknown;
}

export interface ToolbarViewportPort extends ViewportPort {
  zoomIn(): void;
  zoomOut(): void;
  resetZoom(): void;
}

export interface ToolbarControllerPort extends CanvasControllerPort {
  readonly textEditing: ToolbarTextPort;
  readonly arrowEditing: ToolbarArrowPort;
  readonly cardEditing: ToolbarCardPort;
  readonly viewport: ToolbarViewportPort;
  selectedCanvasElement(): CanvasElement | null | undefined;
}

// The controller operations the toolbar calls besides those of the canvas components.
import type { ArrowHeadMode, ArrowLineStyle, CanvasElement, TextAlign } from '../model';
import type { CanvasControllerPort } from '../stage/ports';

export interface ToolbarControllerPort extends CanvasControllerPort {
  selectedCanvasElement(): CanvasElement | null | undefined;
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
  zoomIn(): void;
  zoomOut(): void;
  resetZoom(): void;
}

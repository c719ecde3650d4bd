// The canvas editor's shared vocabulary, declared once: the state, the controller, the stage and
// the panels all speak in these types. The zoom limits live with the plane's arithmetic in
// ./geometry.ts and are named here too.
import type { ObjectRecord, TextRangeAnchor } from '../model';

export type { CanvasPoint } from '../model';
export { MAX_ZOOM, MIN_ZOOM, type CanvasCamera } from './geometry';

export type CanvasTool = 'select' | 'rectangle' | 'arrow' | 'text';

/** A panel on the canvas: its object record with the placement's box and colours. */
export interface PlacedPanel extends ObjectRecord {
  x: number;
  y: number;
  width: number;
  height: number;
  fill?: string;
  stroke?: string;
}

/** The text range an arrow being drawn starts from. */
export interface TextArrowSource {
  anchor: TextRangeAnchor;
  elementId: string;
  parentObjectId?: string;
}

export interface SearchHighlight {
  id: string;
  kind: 'panel' | 'element';
  query: string;
  token: number;
}

export interface SelectOptions {
  additive?: boolean;
}

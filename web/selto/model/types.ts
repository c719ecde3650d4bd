// The two documents of a workspace and the records the gateways answer. Key order in these types
// is the order the serialisers write.

export interface CanvasPoint {
  x: number;
  y: number;
}

export interface TextRangeWord {
  endOffset: number;
  id: string;
  startOffset: number;
  text: string;
}

export interface TextRangeAnchor {
  endOffset: number;
  height: number;
  quote: string;
  startOffset: number;
  words?: TextRangeWord[];
  width: number;
  x: number;
  y: number;
}

export type AttachmentSide = 'top' | 'right' | 'bottom' | 'left';

export interface ArrowAttachment {
  offset: number;
  side: AttachmentSide;
  elementId?: string;
  objectId?: string;
  point?: CanvasPoint;
  textRange?: TextRangeAnchor;
}

export interface RectangleElement {
  fill: string;
  height: number;
  id: string;
  radius: number;
  stroke: string;
  strokeWidth: number;
  type: 'rectangle';
  width: number;
  x: number;
  y: number;
  parentObjectId?: string;
}

export type TextAlign = 'left' | 'center' | 'right';

export interface TextElement {
  color: string;
  fontSize: number;
  height: number;
  html: string;
  id: string;
  textAlign: TextAlign;
  type: 'text';
  width: number;
  x: number;
  y: number;
  parentObjectId?: string;
  parentElementId?: string;
  leftBars?: 1 | 2;
}

export type ArrowHeadMode = 'both' | 'end' | 'none';
export type ArrowLineStyle = 'dashed' | 'dotted' | 'solid';

export interface ArrowElement {
  controlPoints: CanvasPoint[];
  endX: number;
  endY: number;
  headMode: ArrowHeadMode;
  height: number;
  id: string;
  startX: number;
  startY: number;
  stroke: string;
  strokeWidth: number;
  type: 'arrow';
  lineStyle: ArrowLineStyle;
  width: number;
  x: number;
  y: number;
  parentObjectId?: string;
  showTextOutline?: true;
  startAttachment?: ArrowAttachment;
  endAttachment?: ArrowAttachment;
}

export type MediaKind = 'audio' | 'gif' | 'image' | 'video';

export interface MediaElement {
  height: number;
  id: string;
  kind: MediaKind;
  mediaId: string;
  mimeType: string;
  name: string;
  size: number;
  type: 'media';
  width: number;
  x: number;
  y: number;
  parentObjectId?: string;
  parentElementId?: string;
}

export type CanvasElement = RectangleElement | TextElement | ArrowElement | MediaElement;

export interface CanvasPlacement {
  height: number;
  objectId: string;
  width: number;
  x: number;
  y: number;
  fill?: string;
  stroke?: string;
}

export interface CanvasDocument {
  elements: CanvasElement[];
  placements: CanvasPlacement[];
  version: 1;
}

export interface RichTextElement {
  html: string;
  id: string;
  type: 'rich-text';
}

export type ObjectElement = RichTextElement | RectangleElement;

export interface ObjectFrame {
  height: number;
  width: number;
}

export interface ObjectDocument {
  elements: ObjectElement[];
  version: 1;
  frame?: ObjectFrame;
}

export interface WorkspaceFile {
  id: string;
  name: string;
  path: string;
  warning?: string;
}

export interface LibraryListing {
  files: WorkspaceFile[];
  warnings: string[];
}

export interface ObjectRecord {
  document: ObjectDocument;
  id: string;
  title: string;
  type: string;
  warning?: string;
}

export interface WorkspaceRecord {
  id: string;
  name: string;
  objects: ObjectRecord[];
  path: string;
  warnings: string[];
  warning?: string;
}

export type CanvasSearchResult =
  | {
      key: string;
      kind: 'panel';
      id: string;
      label: string;
      subtitle: string;
      searchText: string;
      object: ObjectRecord;
    }
  | {
      key: string;
      kind: 'element';
      id: string;
      label: string;
      subtitle: string;
      searchText: string;
      element: CanvasElement;
    };

export * from './types';
export {
  canvasDocumentsEqual,
  cloneCanvasDocument,
  defaultControlPoint,
  emptyCanvasDocument,
  isCanvasDocumentValue,
  isColour,
  droppedMediaIdsOf,
  normalizeCanvasDocument,
  normalizeCanvasElement,
  normalizeCanvasPlacement,
  parseCanvasDocument,
  readStoredCanvasDocument,
  serializeCanvasDocument,
  UNREADABLE_CANVAS,
} from './canvasDocument';
export {
  cloneObjectDocument,
  emptyObjectDocument,
  normalizeObjectDocument,
  objectDocumentsEqual,
  parseObjectDocument,
  serializeObjectDocument,
} from './objectDocument';
export { canvasTextLabel, htmlToPlainText, sanitizeCanvasHtml } from './sanitize';
export { childrenByParent, elementSubtree, ghostElementIds, panelElementIds, withoutGhostContent } from './elementTree';
export { CANVAS_SEARCH_LIMIT, searchCanvas } from './canvasSearch';
export {
  normalizeLibraryListing,
  normalizeObjectRecord,
  normalizeWorkspaceFile,
  normalizeWorkspaceRecord,
  workspaceFileOf,
} from './records';
export { createElementId, uuidV4, uuidV7, UUID_PATTERN } from './ids';
export { applyStyleProperty, cssColour, elementSelector, nextMarkerId, styleProperties, type StyleValues } from './domStyle';

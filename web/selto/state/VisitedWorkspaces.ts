// What the canvas keeps per visited workspace — its document, panels, camera and zoom — and the
// forgetting of it when the workspace goes or the user signs out.

import { MAX_ZOOM, MIN_ZOOM } from '../canvas/geometry';
import { emptyCanvasDocument, type CanvasDocument } from '../model';
import { without, type Camera, type CanvasStore } from './canvasSnapshot';
import type { EnteringPanels } from './EnteringPanels';

export class VisitedWorkspaces {
  readonly #store: CanvasStore;
  readonly #entering: EnteringPanels;

  constructor(store: CanvasStore, entering: EnteringPanels) {
    this.#store = store;
    this.#entering = entering;
  }

  cameraFor(workspaceId: string): Camera | undefined {
    return this.#store.snapshot.cameras[workspaceId];
  }

  zoomFor(workspaceId: string): number {
    return this.#store.snapshot.zooms[workspaceId] ?? 1;
  }

  canvasDocumentFor(workspaceId: string): CanvasDocument {
    return this.#store.snapshot.canvasDocuments[workspaceId] ?? emptyCanvasDocument();
  }

  setCanvasDocument(workspaceId: string, document: CanvasDocument): void {
    const documents = this.#store.snapshot.canvasDocuments;
    if (documents[workspaceId] === document) return;
    this.#store.patch({ canvasDocuments: { ...documents, [workspaceId]: document } });
  }

  /** The zoom kept, clamped to the zoom limits; a number that is not finite counts as 1. */
  setZoom(workspaceId: string, zoom: number): number {
    const clamped = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Number.isFinite(zoom) ? zoom : 1));
    const zooms = this.#store.snapshot.zooms;
    if (zooms[workspaceId] !== clamped) this.#store.patch({ zooms: { ...zooms, [workspaceId]: clamped } });
    return clamped;
  }

  rememberCamera(workspaceId: string, camera: Camera): void {
    const cameras = this.#store.snapshot.cameras;
    const current = cameras[workspaceId];
    if (current && current.centerX === camera.centerX && current.centerY === camera.centerY) return;
    this.#store.patch({ cameras: { ...cameras, [workspaceId]: { centerX: camera.centerX, centerY: camera.centerY } } });
  }

  /** The camera put back on screen: remembered, and the view is ready to show. */
  cameraRestored(workspaceId: string, camera: Camera): void {
    this.#store.patch({
      cameras: { ...this.#store.snapshot.cameras, [workspaceId]: { centerX: camera.centerX, centerY: camera.centerY } },
      isCameraReady: true,
    });
  }

  forgetWorkspace(workspaceId: string): void {
    const s = this.#store.snapshot;
    const entering = this.#entering.withoutWorkspace(workspaceId);
    this.#store.patch({
      cameras: without(s.cameras, workspaceId),
      canvasDocuments: without(s.canvasDocuments, workspaceId),
      placements: without(s.placements, workspaceId),
      zooms: without(s.zooms, workspaceId),
      enteringObjects: entering,
    });
  }

  forgetAll(): void {
    this.#entering.stop();
    this.#store.patch({ cameras: {}, canvasDocuments: {}, placements: {}, zooms: {}, enteringObjects: {} });
  }
}

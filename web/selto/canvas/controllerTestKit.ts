// The controller's test set-up shared by its test files: a gateway whose writes can be held or
// failed, a controller built over it, and small document builders.
import { emptyCanvasDocument, serializeCanvasDocument, type CanvasDocument, type CanvasElement, type ObjectDocument, type ObjectRecord, type WorkspaceRecord } from '../model';
import { CanvasController } from './CanvasController';
import { CanvasState } from '../state/CanvasState';

export const card = (id: string, extra: Record<string, unknown> = {}): CanvasElement =>
  ({ fill: '#dcece5', height: 90, id, radius: 10, stroke: '#397565', strokeWidth: 2, type: 'rectangle', width: 140, x: 100, y: 100, ...extra }) as CanvasElement;
export const text = (id: string, extra: Record<string, unknown> = {}): CanvasElement =>
  ({ color: '#25332d', fontSize: 16, height: 48, html: 'hi', id, textAlign: 'left', type: 'text', width: 260, x: 0, y: 0, ...extra }) as CanvasElement;
export const media = (id: string): CanvasElement =>
  ({ height: 100, id, kind: 'image', mediaId: id, mimeType: 'image/png', name: 'a.png', size: 3, type: 'media', width: 100, x: 10, y: 10 }) as CanvasElement;
export const doc = (elements: CanvasElement[], placements: CanvasDocument['placements'] = []): CanvasDocument => ({ elements, placements, version: 1 });

export interface Deferred {
  resolve: () => void;
  reject: (error: Error) => void;
}

/** A gateway whose writes can be held or failed. */
export class FakeGateway {
  stored = new Map<string, CanvasDocument>();
  canvasWrites: string[] = [];
  objectWrites: Array<{ objectId: string; document: ObjectDocument }> = [];
  media = new Map<string, Blob>();
  deletedMedia: string[] = [];
  hold = false;
  held: Deferred[] = [];
  failNext = 0;
  failObjectWrites = 0;
  failLoad = false;
  loads = 0;
  workspace: WorkspaceRecord;

  constructor(objects: ObjectRecord[] = []) {
    this.workspace = { id: 'W', name: 'Work', objects, path: '/w', warnings: [] };
  }

  loadCanvasDocument = async (workspaceId: string) => {
    this.loads++;
    if (this.failLoad) throw new Error('The canvas document could not be read.');
    return this.stored.get(workspaceId) ?? emptyCanvasDocument();
  };

  saveCanvasDocument = async (workspaceId: string, document: CanvasDocument) => {
    if (this.hold) await new Promise<void>((resolve, reject) => this.held.push({ resolve, reject }));
    if (this.failNext > 0) {
      this.failNext--;
      throw new Error('The canvas document could not be saved.');
    }
    this.canvasWrites.push(serializeCanvasDocument(document));
    this.stored.set(workspaceId, document);
  };

  updateObjectDocument = async (_workspaceId: string, objectId: string, document: ObjectDocument) => {
    if (this.failObjectWrites > 0) {
      this.failObjectWrites--;
      throw new Error('The object could not be written.');
    }
    this.objectWrites.push({ objectId, document });
    const object = this.workspace.objects.find((o) => o.id === objectId)!;
    const next = { ...object, document };
    this.workspace = { ...this.workspace, objects: this.workspace.objects.map((o) => (o.id === objectId ? next : o)) };
    return next;
  };

  saveCanvasMedia = async (workspaceId: string, mediaId: string, blob: Blob) => {
    this.media.set(`${workspaceId}:${mediaId}`, blob);
  };
  loadCanvasMedia = async (workspaceId: string, mediaId: string) => this.media.get(`${workspaceId}:${mediaId}`) ?? null;
  deleteCanvasMedia = async (workspaceId: string, mediaId: string) => {
    this.deletedMedia.push(mediaId);
    this.media.delete(`${workspaceId}:${mediaId}`);
  };
  /** Off unless a test asks, so that the other tests' blobs are never swept. */
  listsMedia = false;
  listings = 0;
  failListing = 0;
  listCanvasMedia = async (workspaceId: string) => {
    if (!this.listsMedia) return [];
    this.listings++;
    if (this.failListing > 0) {
      this.failListing--;
      throw new Error('The canvas media could not be listed.');
    }
    return [...this.media.keys()].filter((key) => key.startsWith(`${workspaceId}:`)).map((key) => key.slice(workspaceId.length + 1));
  };

  release() {
    const held = this.held;
    this.held = [];
    for (const entry of held) entry.resolve();
  }
}

export const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

/** A controller over a FakeGateway whose turns end only when a test ends them. */
export class ControllerRig {
  readonly gateway: FakeGateway;
  readonly state = new CanvasState();
  readonly canvas: CanvasController;
  /** The workspace the controller sees as active; none until a test enters it. */
  open: WorkspaceRecord | null = null;
  turnCallbacks: Array<() => void> = [];

  constructor(objects: ObjectRecord[] = []) {
    const gateway = (this.gateway = new FakeGateway(objects));
    this.canvas = new CanvasController(this.state, {
      activeWorkspace: () => (this.open ? gateway.workspace : null),
      updateObjectDocument: gateway.updateObjectDocument,
      loadCanvasDocument: gateway.loadCanvasDocument,
      saveCanvasDocument: gateway.saveCanvasDocument,
      deleteObject: async () => true,
      saveCanvasMedia: gateway.saveCanvasMedia,
      loadCanvasMedia: gateway.loadCanvasMedia,
      deleteCanvasMedia: gateway.deleteCanvasMedia,
      listCanvasMedia: gateway.listCanvasMedia,
      nextRender: () => Promise.resolve(),
      afterTurn: (callback) => this.turnCallbacks.push(callback),
      viewport: { requestFrame: null },
    });
  }

  endTurn = () => {
    const callbacks = this.turnCallbacks;
    this.turnCallbacks = [];
    for (const callback of callbacks) callback();
  };

  async enter() {
    this.open = this.gateway.workspace;
    this.canvas.enterWorkspace(this.gateway.workspace);
    await flush();
    await this.canvas.settleWorkspaceWrites('W');
  }

  async edit(elements: CanvasElement[]) {
    await this.canvas.documents.saveWorkspaceCanvasDocument('W', { ...this.state.canvasDocumentFor('W'), elements });
    this.endTurn();
  }
}

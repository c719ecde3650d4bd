// The editing commands' test set-up shared by each element kind's tests: a controller over a
// canvas state whose stored documents and media the tests read.
import { CanvasController } from './CanvasController';
import { CanvasState, type PlacedPanel } from '../state/CanvasState';
import { emptyCanvasDocument, type CanvasDocument, type CanvasElement, type ObjectDocument, type ObjectRecord, type WorkspaceRecord } from '../model';

export const card = (id: string, extra: Record<string, unknown> = {}): CanvasElement =>
  ({ fill: '#dcece5', height: 200, id, radius: 10, stroke: '#397565', strokeWidth: 2, type: 'rectangle', width: 300, x: 1000, y: 1000, ...extra }) as CanvasElement;
export const arrow = (points: number): CanvasElement =>
  ({
    controlPoints: Array.from({ length: points }, (_, i) => ({ x: 10 * (i + 1), y: 0 })),
    endX: 100,
    endY: 0,
    headMode: 'end',
    height: 1,
    id: 'a',
    lineStyle: 'solid',
    startX: 0,
    startY: 0,
    stroke: '#000000',
    strokeWidth: 2,
    type: 'arrow',
    width: 100,
    x: 0,
    y: 0,
  }) as CanvasElement;
export const file = (name: string, type: string) => new File([new Uint8Array(4)], name, { type });
export const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

export const panel: ObjectRecord = { id: 'P', title: 'Notes', type: 'Knowledge object', document: { elements: [], version: 1 } };

export class EditingFixture {
  state!: CanvasState;
  canvas!: CanvasController<PlacedPanel, CanvasState>;
  workspace!: WorkspaceRecord;
  stored!: CanvasDocument;
  objectWrites!: Array<{ id: string; document: ObjectDocument }>;
  media!: Map<string, Blob>;
  deleted!: string[];
  failMedia!: boolean;

  async setUp(): Promise<void> {
    this.workspace = { id: 'W', name: 'w', objects: [panel], path: '', warnings: [] };
    this.stored = emptyCanvasDocument();
    this.objectWrites = [];
    this.media = new Map();
    this.deleted = [];
    this.failMedia = false;
    this.state = new CanvasState();
    this.canvas = new CanvasController(this.state, {
      activeWorkspace: () => this.workspace,
      loadCanvasDocument: async () => this.stored,
      saveCanvasDocument: async (_w, d) => {
        this.stored = d;
      },
      updateObjectDocument: async (_w, id, document) => {
        this.objectWrites.push({ id, document });
        return { ...panel, document };
      },
      saveCanvasMedia: async (_w, id, blob) => {
        if (this.failMedia && this.media.size > 0) throw new Error('The media could not be stored.');
        this.media.set(id, blob);
      },
      loadCanvasMedia: async (_w, id) => this.media.get(id) ?? null,
      deleteCanvasMedia: async (_w, id) => {
        this.deleted.push(id);
      },
      nextRender: () => Promise.resolve(),
      afterTurn: () => {},
      viewport: { requestFrame: null },
    });
    this.canvas.enterWorkspace(this.workspace);
    await flush();
  }

  /** Places the panel at (500, 500) and stores its placement. */
  async placePanel(): Promise<void> {
    const placed = this.state.place('W', panel, { x: 500, y: 500 });
    await this.canvas.documents.persistPlacement(placed);
  }

  elements(): CanvasElement[] {
    return this.state.canvasDocumentFor('W').elements;
  }

  async setElements(list: CanvasElement[]): Promise<void> {
    await this.canvas.documents.saveWorkspaceCanvasDocument('W', { ...this.state.canvasDocumentFor('W'), elements: list });
  }
}

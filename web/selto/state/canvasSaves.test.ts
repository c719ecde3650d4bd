// The canvas state, the save queue and the canvas controller together: what the user sees while
// documents are written in the background.
import { describe, expect, it } from 'vitest';
import { CanvasController } from '../canvas/CanvasController';
import { normalizeCanvasDocument, serializeCanvasDocument, type CanvasDocument, type WorkspaceRecord } from '../model';
import { CanvasState, type PlacedPanel } from './CanvasState';
import { settle } from './testGateway';

const WS: WorkspaceRecord = { id: 'w', name: 'W', objects: [], path: 'p', warnings: [] };
const card = (id: string) => ({ type: 'rectangle', id, x: 0, y: 0, width: 10, height: 10, fill: '#fff', stroke: '#000', radius: 0, strokeWidth: 1 });
const docWith = (...ids: string[]): CanvasDocument => normalizeCanvasDocument({ version: 1, elements: ids.map(card), placements: [] });
const text = (document: CanvasDocument) => serializeCanvasDocument(document);

function setup() {
  const writes: { document: CanvasDocument; resolve: () => void; reject: (error: unknown) => void }[] = [];
  const state = new CanvasState();
  const controller = new CanvasController<PlacedPanel>(state, {
    activeWorkspace: () => WS,
    loadCanvasDocument: async () => docWith('stored'),
    saveCanvasDocument: (_id, document) => new Promise<void>((resolve, reject) => writes.push({ document, resolve, reject })),
    nextRender: async () => {},
  });
  const shown = () => text(state.canvasDocumentFor(WS.id));
  return { state, controller, writes, shown };
}

describe('canvas saves', () => {
  it('shows A, B and C at once and writes A, then C', async () => {
    const { controller, writes, shown } = setup();
    controller.enterWorkspace(WS);
    await settle();
    const saves = ['A', 'B', 'C'].map((id) => {
      const saving = controller.documents.saveWorkspaceCanvasDocument(WS.id, docWith(id));
      expect(shown()).toBe(text(docWith(id)));
      return saving;
    });
    await settle();
    expect(writes.map((write) => text(write.document))).toEqual([text(docWith('A'))]);
    writes[0].resolve();
    await settle();
    expect(writes.map((write) => text(write.document))).toEqual([text(docWith('A')), text(docWith('C'))]);
    writes[1].resolve();
    await Promise.all(saves);
    expect(writes).toHaveLength(2);
  });

  it('puts the last saved document back when a write fails with nothing newer pending', async () => {
    const { controller, writes, shown } = setup();
    controller.enterWorkspace(WS);
    await settle();
    const saving = controller.documents.saveWorkspaceCanvasDocument(WS.id, docWith('A'));
    await settle();
    writes[0].reject('The canvas saving task failed: disk full');
    await expect(saving).rejects.toBe('The canvas saving task failed: disk full');
    expect(shown()).toBe(text(docWith('stored')));
  });

  it('keeps the newer document on screen when a write fails while a newer one waits', async () => {
    const { controller, writes, shown } = setup();
    controller.enterWorkspace(WS);
    await settle();
    const first = controller.documents.saveWorkspaceCanvasDocument(WS.id, docWith('A'));
    await settle();
    const second = controller.documents.saveWorkspaceCanvasDocument(WS.id, docWith('B'));
    writes[0].reject('The canvas saving task failed: disk full');
    await expect(first).rejects.toBe('The canvas saving task failed: disk full');
    expect(shown()).toBe(text(docWith('B')));
    await settle();
    writes[1].resolve();
    await second;
    expect(shown()).toBe(text(docWith('B')));
  });
});

// Showing and saving the canvas and panel documents, loading and migrating the stored canvas.
import { beforeEach, describe, expect, it } from 'vitest';
import { CANVAS_LOCKED } from './CanvasController';
import { emptyCanvasDocument, serializeCanvasDocument, type CanvasDocument, type CanvasElement, type ObjectRecord } from '../model';
import { CanvasController } from './CanvasController';
import { CanvasState } from '../state/CanvasState';
import { card, ControllerRig, doc, FakeGateway, flush, media, text } from './controllerTestKit';

describe('CanvasDocuments', () => {
  let rig: ControllerRig;
  let gateway: FakeGateway;
  let state: CanvasState;
  let canvas: CanvasController;
  const endTurn = () => rig.endTurn();

  function build(objects: ObjectRecord[] = []) {
    rig = new ControllerRig(objects);
    ({ gateway, state, canvas } = rig);
  }

  const enter = () => rig.enter();
  const edit = (elements: CanvasElement[]) => rig.edit(elements);

  beforeEach(() => build());

  describe('saving', () => {
    it('shows every edit at once and writes the first and the newest', async () => {
      await enter();
      gateway.hold = true;
      const documents = ['A', 'B', 'C'].map((id) => doc([card(id)]));
      const saves = documents.map((d) => {
        const promise = canvas.documents.saveWorkspaceCanvasDocument('W', d);
        expect(state.canvasDocumentFor('W')).toBe(d);
        return promise;
      });
      await flush();
      gateway.release();
      await flush();
      gateway.release();
      await Promise.all(saves);
      expect(gateway.canvasWrites).toEqual([serializeCanvasDocument(documents[0]), serializeCanvasDocument(documents[2])]);
    });

    it.each([
      ['nothing newer pending: the stored document comes back', false],
      ['a newer document pending: it stays on screen', true],
    ])('a failed write with %s', async (_name, newer) => {
      await enter();
      await edit([card('stored')]);
      gateway.hold = true;
      gateway.failNext = 1;
      const failing = canvas.documents.saveWorkspaceCanvasDocument('W', doc([card('lost')]));
      await flush();
      const newest = doc([card('newest')]);
      const next = newer ? canvas.documents.saveWorkspaceCanvasDocument('W', newest) : null;
      gateway.release();
      await expect(failing).rejects.toThrow('could not be saved');
      gateway.release();
      await next;
      expect(state.canvasDocumentFor('W').elements.map((e) => e.id)).toEqual([newer ? 'newest' : 'stored']);
    });
  });

  describe('entering and migration', () => {
    const legacy = (): ObjectRecord => ({
      id: 'P',
      title: 'Panel',
      type: 'Knowledge object',
      document: {
        elements: [card('r0') as never, { html: '<b>old</b><script>x</script>', id: 't1', type: 'rich-text' }],
        version: 1,
      },
    });

    it('copies older panel content into the canvas once and saves once', async () => {
      build([legacy()]);
      gateway.stored.set('W', doc([], [{ height: 286, objectId: 'P', width: 360, x: 500, y: 500 }]));
      await enter();
      const elements = state.canvasDocumentFor('W').elements;
      expect(elements.map((e) => [e.id, e.type, e.x, e.y, e.parentObjectId])).toEqual([
        ['r0', 'rectangle', 100, 100, 'P'],
        ['t1', 'text', 18, 86, 'P'],
      ]);
      expect((elements[1] as { html: string }).html).toBe('<b>old</b>x');
      expect(gateway.canvasWrites).toHaveLength(1);
      expect(canvas.history.depthOf('W').past).toBe(0);
      canvas.leaveWorkspace();
      await enter();
      expect(gateway.canvasWrites).toHaveLength(1);
    });

    it('a migrated element the user deletes does not come back', async () => {
      build([legacy()]);
      await enter();
      await canvas.deleteCanvasElement('W', 't1');
      endTurn();
      expect(gateway.workspace.objects[0].document.elements.map((e) => e.id)).toEqual(['r0']);
      canvas.leaveWorkspace();
      await enter();
      expect(state.canvasDocumentFor('W').elements.map((e) => e.id)).toEqual(['r0']);
      // Undo of the deletion brings it back in both documents.
      expect(await canvas.undo()).toBe(false);
    });

    it.each([
      ['once is tried again and succeeds', 1, 'Element deleted.', ['r0']],
      [
        'every time is reported',
        99,
        'Element deleted from the canvas, but its panel could not be updated, so it may come back when the workspace is opened again.',
        ['r0', 't1'],
      ],
    ])('a panel document clean-up that fails %s', async (_name, failures, announcement, left) => {
      build([legacy()]);
      await enter();
      gateway.failObjectWrites = failures;
      await canvas.deleteCanvasElement('W', 't1');
      endTurn();
      expect(state.snapshot.announcement).toBe(announcement);
      expect(gateway.workspace.objects[0].document.elements.map((e) => e.id)).toEqual(left);
      expect(canvas.history.depthOf('W').past).toBe(1);
    });

    it('undoing the deletion of a migrated element restores it in the panel document too', async () => {
      build([legacy()]);
      await enter();
      await canvas.deleteCanvasElement('W', 't1');
      endTurn();
      expect(await canvas.undo()).toBe(true);
      expect(state.canvasDocumentFor('W').elements.map((e) => e.id)).toEqual(['r0', 't1']);
      expect(gateway.workspace.objects[0].document.elements.map((e) => e.id)).toEqual(['r0', 't1']);
    });

    it('a panel placed while the document loads is in the document saved after loading', async () => {
      build([{ id: 'P', title: 'Panel', type: 'Knowledge object', document: { elements: [], version: 1 } }]);
      let finish!: (d: CanvasDocument) => void;
      gateway.loadCanvasDocument = () => new Promise((resolve) => (finish = resolve));
      canvas = new CanvasController(state, {
        activeWorkspace: () => (rig.open ? gateway.workspace : null),
        loadCanvasDocument: (id) => gateway.loadCanvasDocument(id),
        saveCanvasDocument: gateway.saveCanvasDocument,
        nextRender: () => Promise.resolve(),
        afterTurn: (callback) => rig.turnCallbacks.push(callback),
        viewport: { requestFrame: null },
      });
      rig.open = gateway.workspace;
      canvas.enterWorkspace(gateway.workspace);
      await flush();
      const placed = state.place('W', gateway.workspace.objects[0], { x: 800, y: 900 });
      await canvas.documents.persistPlacement(placed);
      expect(gateway.canvasWrites).toHaveLength(0);
      finish(emptyCanvasDocument());
      await flush();
      await canvas.settleWorkspaceWrites('W');
      expect(gateway.stored.get('W')!.placements).toEqual([{ height: 286, objectId: 'P', width: 360, x: 800, y: 900 }]);
    });

    it('after a failed load, refuses to save over the stored canvas until a retry succeeds', async () => {
      gateway.stored.set('W', doc([card('precious')]));
      gateway.failLoad = true;
      await enter();
      expect(state.snapshot.announcement).toBe('Canvas elements could not be loaded.');
      expect(state.canvasDocumentFor('W').elements).toEqual([]);
      expect(canvas.documents.canvasLoadFailed()).toBe(true);
      await expect(canvas.documents.saveWorkspaceCanvasDocument('W', doc([card('new')]))).rejects.toThrow(CANVAS_LOCKED);
      expect(gateway.canvasWrites).toEqual([]);
      gateway.failLoad = false;
      expect(await canvas.documents.retryLoad()).toBe(true);
      expect(state.canvasDocumentFor('W').elements.map((e) => e.id)).toEqual(['precious']);
      await canvas.documents.saveWorkspaceCanvasDocument('W', doc([card('precious'), card('new')]));
      expect(gateway.canvasWrites).toHaveLength(1);
    });
  });

  describe('content of panels that are gone', () => {
    const panel: ObjectRecord = { id: 'P', title: 'Panel', type: 'Knowledge object', document: { elements: [], version: 1 } };
    const ghostDocument = () =>
      doc(
        [
          card('ghost-card', { parentObjectId: 'gone' }),
          text('ghost-text', { parentObjectId: 'gone', parentElementId: 'ghost-card' }),
          { ...media('ghost-media'), parentObjectId: 'gone' } as CanvasElement,
          card('kept', { parentObjectId: 'P' }),
          card('free'),
          {
            controlPoints: [],
            endX: 1,
            endY: 1,
            endAttachment: { elementId: 'free', offset: 0.5, side: 'left' },
            headMode: 'end',
            height: 1,
            id: 'arrow',
            lineStyle: 'solid',
            startAttachment: { elementId: 'ghost-card', offset: 0.5, side: 'left' },
            startX: 0,
            startY: 0,
            stroke: '#000000',
            strokeWidth: 2,
            type: 'arrow',
            width: 1,
            x: 0,
            y: 0,
          } as CanvasElement,
        ],
        [
          { height: 286, objectId: 'gone', width: 360, x: 0, y: 0 },
          { height: 286, objectId: 'P', width: 360, x: 500, y: 500 },
        ],
      );

    it('is dropped at the first save after loading, with its placement, attachments and media', async () => {
      build([panel]);
      gateway.stored.set('W', ghostDocument());
      await gateway.saveCanvasMedia('W', 'ghost-media', new Blob(['x']));
      await enter();
      await flush();
      const stored = gateway.stored.get('W')!;
      expect(stored.elements.map((e) => e.id)).toEqual(['kept', 'free', 'arrow']);
      expect(stored.placements.map((p) => p.objectId)).toEqual(['P']);
      const arrow = stored.elements[2] as { startAttachment?: unknown; endAttachment?: unknown };
      expect(arrow.startAttachment).toBeUndefined();
      expect(arrow.endAttachment).toBeDefined();
      expect(gateway.deletedMedia).toEqual(['ghost-media']);
      expect(canvas.history.depthOf('W').past).toBe(0);
    });

    it('is kept while some panel of the workspace could not be read', async () => {
      build([panel]);
      gateway.workspace = { ...gateway.workspace, warnings: ['Broken.qxo: the object could not be read.'] };
      gateway.stored.set('W', ghostDocument());
      await enter();
      expect(gateway.canvasWrites).toEqual([]);
      expect(state.canvasDocumentFor('W').elements).toHaveLength(6);
    });
  });

  describe('a canvas that failed to load', () => {
    const panel: ObjectRecord = { id: 'P', title: 'Panel', type: 'Knowledge object', document: { elements: [], version: 1 } };
    const key = (k: string, extra: Record<string, unknown> = {}) => ({ key: k, preventDefault: () => {}, ...extra }) as unknown as KeyboardEvent;
    const placeOnScreen = () => state.place('W', panel, { x: 500, y: 500 });

    async function enterLocked() {
      build([panel]);
      gateway.stored.set('W', doc([card('precious')], [{ height: 286, objectId: 'P', width: 360, x: 100, y: 100 }]));
      gateway.failLoad = true;
      await enter();
    }

    it('shows the failure and no panel of an earlier visit', async () => {
      await enterLocked();
      expect(state.snapshot.isCanvasLoadFailed).toBe(true);
      expect(state.snapshot.announcement).toBe('Canvas elements could not be loaded.');
      expect(state.placementsFor('W')).toEqual([]);
    });

    it.each([
      ['saving a document', () => canvas.documents.saveWorkspaceCanvasDocument('W', doc([card('new')])).catch(() => undefined)],
      ['placing a panel', () => canvas.panelDrag.placeObjectFromKeyboard(panel)],
      ['nudging a panel', () => canvas.panelDrag.handleCanvasCardKeydown(key('ArrowDown'), placeOnScreen())],
      ['styling the selected panel', () => (placeOnScreen(), state.selectCard('P'), canvas.cardEditing.setRectangleFill('#ff0000'))],
      ['centring a panel', () => (placeOnScreen(), canvas.centring.centerSelection({ kind: 'panel', id: 'P' }))],
      ['resizing a panel', () => canvas.panelResize.handleObjectResizeKeydown(key('ArrowRight'), placeOnScreen())],
      ['creating a text block', () => canvas.textEditing.createTextElement('W', { x: 0, y: 0 })],
      ['adding media', () => canvas.mediaEditing.addCanvasMediaFiles('W', [new File(['png'], 'a.png', { type: 'image/png' })])],
      ['undoing', () => canvas.undo()],
      ['redoing', () => canvas.redo()],
    ])('%s is refused with the reason, records no step and writes nothing', async (_name, act) => {
      await enterLocked();
      await act();
      await flush();
      endTurn();
      expect(state.snapshot.announcement).toBe(CANVAS_LOCKED);
      expect(canvas.history.depthOf('W')).toEqual({ past: 0, future: 0 });
      expect(await canvas.undo()).toBe(false);
      await canvas.settleWorkspaceWrites('W');
      expect(gateway.canvasWrites).toEqual([]);
      expect(gateway.objectWrites).toEqual([]);
      expect(gateway.media.size).toBe(0);
      expect(gateway.stored.get('W')!.elements.map((e) => e.id)).toEqual(['precious']);
    });

    it('a retry that loads lifts the lock and shows the stored canvas', async () => {
      await enterLocked();
      gateway.failLoad = false;
      expect(await canvas.documents.retryLoad()).toBe(true);
      expect(state.snapshot.isCanvasLoadFailed).toBe(false);
      expect(state.placementsFor('W').map((p) => p.id)).toEqual(['P']);
      canvas.panelDrag.placeObjectFromKeyboard(panel);
      canvas.panelDrag.handleCanvasCardKeydown(key('ArrowDown'), state.placementsFor('W')[0]);
      await canvas.settleWorkspaceWrites('W');
      expect(gateway.stored.get('W')!.placements).toEqual([{ height: 286, objectId: 'P', width: 360, x: 100, y: 124 }]);
      expect(gateway.stored.get('W')!.elements.map((e) => e.id)).toEqual(['precious']);
    });
  });

  describe('failed writes', () => {
    const object = (id: string): ObjectRecord => ({ id, title: id, type: 'Knowledge object', document: { elements: [], version: 1 } });
    const key = (k: string) => ({ key: k, preventDefault: () => {} }) as unknown as KeyboardEvent;
    const placed = (id: string) => state.placementsFor('W').find((p) => p.id === id)!;

    it('a failed panel move puts the panel back on screen, says so, and later saves keep the stored position', async () => {
      build([object('P'), object('Q')]);
      await enter();
      canvas.panelDrag.placeObjectFromKeyboard(gateway.workspace.objects[0]);
      canvas.panelDrag.placeObjectFromKeyboard(gateway.workspace.objects[1]);
      await canvas.settleWorkspaceWrites('W');
      endTurn();
      const before = { x: placed('P').x, y: placed('P').y };
      gateway.failNext = 1;
      canvas.panelDrag.handleCanvasCardKeydown(key('ArrowDown'), placed('P'));
      await canvas.settleWorkspaceWrites('W');
      await flush();
      expect(state.snapshot.announcement).toBe('Panel position could not be saved.');
      expect(placed('P')).toMatchObject(before);
      endTurn();
      canvas.panelDrag.handleCanvasCardKeydown(key('ArrowRight'), placed('Q'));
      await canvas.settleWorkspaceWrites('W');
      expect(gateway.stored.get('W')!.placements.find((p) => p.objectId === 'P')).toMatchObject(before);
      expect(placed('P')).toMatchObject(before);
    });

    it.each([
      ['with nothing newer, its media are deleted again', false, true],
      ['a newer save that holds its media keeps them', true, false],
    ])('a failed media addition: %s', async (_name, editAfter, deleted) => {
      await enter();
      gateway.hold = true;
      const adding = canvas.mediaEditing.addCanvasMediaFiles('W', [new File(['png'], 'a.png', { type: 'image/png' })]);
      await flush();
      endTurn();
      const shown = state.canvasDocumentFor('W');
      const mediaId = (shown.elements.find((e) => e.type === 'media') as { mediaId: string }).mediaId;
      const later = editAfter ? canvas.documents.saveWorkspaceCanvasDocument('W', { ...shown, elements: [...shown.elements, card('b')] }) : null;
      gateway.failNext = 1;
      gateway.hold = false;
      gateway.release();
      await expect(adding).rejects.toThrow('The canvas document could not be saved.');
      await later;
      await canvas.settleWorkspaceWrites('W');
      expect(gateway.deletedMedia).toEqual(deleted ? [mediaId] : []);
      expect(gateway.media.has(`W:${mediaId}`)).toBe(!deleted);
      const storedIds = (gateway.stored.get('W')?.elements ?? []).map((e) => e.id);
      expect(storedIds.includes(mediaId)).toBe(!deleted);
    });
  });
});

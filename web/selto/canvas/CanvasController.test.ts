// The controller over its managers: history, its keyboard, deleting elements and media loads.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { heldTextBlocks, textBlockSize } from './TextAnchors';
import { serializeCanvasDocument, type CanvasElement, type ObjectRecord } from '../model';
import { CanvasController } from './CanvasController';
import { CanvasState } from '../state/CanvasState';
import { card, ControllerRig, doc, FakeGateway, flush, media, text } from './controllerTestKit';

describe('CanvasController', () => {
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

  describe('history', () => {
    it('records one step per turn and keeps the newest 100', async () => {
      await enter();
      await canvas.documents.saveWorkspaceCanvasDocument('W', doc([card('a')]));
      await canvas.documents.saveWorkspaceCanvasDocument('W', doc([card('a'), card('b')]));
      endTurn();
      expect(canvas.history.depthOf('W').past).toBe(1);
      for (let i = 0; i < 101; i++) await edit([card(`c${i}`)]);
      expect(canvas.history.depthOf('W').past).toBe(100);
    });

    it('undo with nothing recorded gives false and announces nothing', async () => {
      await enter();
      state.announce('');
      expect(await canvas.undo()).toBe(false);
      expect(state.snapshot.announcement).toBe('');
    });

    it('undo and redo step through the documents and write each', async () => {
      await enter();
      await edit([card('a')]);
      await edit([card('a'), card('b')]);
      expect(await canvas.undo()).toBe(true);
      expect(state.snapshot.announcement).toBe('Undid the last canvas change.');
      expect(state.canvasDocumentFor('W').elements.map((e) => e.id)).toEqual(['a']);
      expect(gateway.stored.get('W')!.elements.map((e) => e.id)).toEqual(['a']);
      expect(await canvas.redo()).toBe(true);
      expect(state.canvasDocumentFor('W').elements.map((e) => e.id)).toEqual(['a', 'b']);
      expect(state.snapshot.announcement).toBe('Redid the last canvas change.');
    });

    it('a failed undo leaves the history as it was', async () => {
      await enter();
      await edit([card('a')]);
      gateway.failNext = 1;
      expect(await canvas.undo()).toBe(false);
      expect(state.snapshot.announcement).toBe('The last canvas change could not be undone.');
      expect(canvas.history.depthOf('W')).toEqual({ past: 1, future: 0 });
      expect(await canvas.undo()).toBe(true);
    });

    it('leaving and entering again leaves nothing to undo', async () => {
      await enter();
      await edit([card('a')]);
      canvas.leaveWorkspace();
      await enter();
      expect(await canvas.undo()).toBe(false);
    });

    it('leaving lets go of the steps at once, not only at the next entering', async () => {
      await enter();
      for (let i = 0; i < 3; i++) await edit([card(`a${i}`)]);
      expect(canvas.history.snapshots('W')).toHaveLength(3);
      canvas.leaveWorkspace('W');
      expect(canvas.history.snapshots('W')).toEqual([]);
      expect(canvas.history.depthOf('W')).toEqual({ past: 0, future: 0 });
    });

    it('leaving lets go of the text surfaces the canvas looked up', async () => {
      await enter();
      const host = document.createElement('div');
      host.setAttribute('data-canvas-element-id', 'note');
      host.innerHTML = '<div class="canvas-text-surface">words</div>';
      document.body.append(host);
      textBlockSize('note', 1);
      expect(heldTextBlocks().surfaces).toBeGreaterThan(0);
      host.remove();
      canvas.leaveWorkspace('W');
      expect(heldTextBlocks()).toEqual({ surfaces: 0, phrases: 0, blocks: 0 });
    });

    it('edits made while an undo is written are written after it, so the disk matches the screen', async () => {
      await enter();
      await edit([card('a')]);
      await edit([card('a'), card('b')]);
      gateway.hold = true;
      const undo = canvas.undo();
      await flush();
      const later = doc([card('a'), card('z')]);
      const edited = canvas.documents.saveWorkspaceCanvasDocument('W', later);
      gateway.release();
      await flush();
      gateway.release();
      await Promise.all([undo, edited]);
      expect(serializeCanvasDocument(gateway.stored.get('W')!)).toBe(serializeCanvasDocument(state.canvasDocumentFor('W')));
      expect(state.canvasDocumentFor('W').elements.map((e) => e.id)).toEqual(['a', 'z']);
    });

    it('snapshots share the unchanged elements of a large canvas', async () => {
      await enter();
      const elements = Array.from({ length: 300 }, (_, i) => card(`e${i}`));
      await edit(elements);
      for (let step = 0; step < 100; step++) {
        const current = state.canvasDocumentFor('W').elements;
        await edit(current.map((e, i) => (i === step ? { ...e, x: e.x + 1 } : e)));
      }
      const snapshots = canvas.history.snapshots('W');
      expect(snapshots).toHaveLength(100);
      const shared = snapshots.every((s) => s.canvasDocument.elements[299] === snapshots[0].canvasDocument.elements[299]);
      expect(shared).toBe(true);
    });
  });

  describe('keyboard', () => {
    const key = (init: Record<string, unknown>) => ({ key: 'z', preventDefault: vi.fn(), stopPropagation: vi.fn(), target: document.body, ...init });
    it.each([
      ['Ctrl+Z undoes', { ctrlKey: true }, 'undo'],
      ['⌘+Z undoes', { metaKey: true }, 'undo'],
      ['Ctrl+Shift+Z redoes', { ctrlKey: true, shiftKey: true, key: 'Z' }, 'redo'],
      ['Ctrl+Y redoes', { ctrlKey: true, key: 'y' }, 'redo'],
      ['Ctrl+Alt+Z does nothing', { ctrlKey: true, altKey: true }, null],
      ['Z alone does nothing', {}, null],
      ['Ctrl+X does nothing', { ctrlKey: true, key: 'x' }, null],
      ['composing does nothing', { ctrlKey: true, isComposing: true }, null],
      ['an event already handled does nothing', { ctrlKey: true, defaultPrevented: true }, null],
      ['inside a text input does nothing', { ctrlKey: true, target: document.createElement('input') }, null],
    ])('%s', async (_name, init, expected) => {
      await enter();
      const undo = vi.spyOn(canvas, 'undo');
      const redo = vi.spyOn(canvas, 'redo');
      const event = key(init);
      expect(canvas.handleHistoryKeydown(event)).toBe(expected !== null);
      expect(undo).toHaveBeenCalledTimes(expected === 'undo' ? 1 : 0);
      expect(redo).toHaveBeenCalledTimes(expected === 'redo' ? 1 : 0);
      expect(event.preventDefault).toHaveBeenCalledTimes(expected ? 1 : 0);
    });

    it('ignores an editable text block', async () => {
      await enter();
      const block = document.createElement('div');
      block.setAttribute('contenteditable', 'true');
      const inner = document.createElement('span');
      block.append(inner);
      expect(canvas.handleHistoryKeydown(key({ ctrlKey: true, target: inner }))).toBe(false);
    });
  });

  describe('deleting', () => {
    it('deleting a card keeps its texts; undo restores the card and the link', async () => {
      await enter();
      await edit([card('c'), text('t', { parentElementId: 'c' })]);
      await canvas.deleteCanvasElement('W', 'c');
      endTurn();
      expect(state.snapshot.announcement).toBe('Element deleted.');
      expect(state.canvasDocumentFor('W').elements).toEqual([expect.not.objectContaining({ parentElementId: 'c' })]);
      await canvas.undo();
      expect(state.canvasDocumentFor('W').elements.map((e) => [e.id, (e as { parentElementId?: string }).parentElementId])).toEqual([
        ['c', undefined],
        ['t', 'c'],
      ]);
    });

    it('undoing the deletion of a media element brings its media back', async () => {
      await enter();
      await gateway.saveCanvasMedia('W', 'm', new Blob(['abc'], { type: 'image/png' }));
      await edit([media('m')]);
      await canvas.deleteCanvasElement('W', 'm');
      endTurn();
      expect(gateway.deletedMedia).toEqual([]);
      await canvas.undo();
      expect(state.canvasDocumentFor('W').elements.map((e) => e.id)).toEqual(['m']);
      expect(await canvas.media.load('W', 'm', 'image/png')).not.toBeNull();
      canvas.leaveWorkspace();
      expect(gateway.deletedMedia).toEqual([]);
    });

    it.each([
      ['when the workspace is left', async (c: CanvasController) => c.leaveWorkspace()],
      [
        'when no history step refers to it any more',
        async (c: CanvasController, run: (e: CanvasElement[]) => Promise<void>) => {
          for (let i = 0; i < 100; i++) await run([card(`x${i}`)]);
          void c;
        },
      ],
    ])('a deleted media blob goes %s', async (_name, then) => {
      await enter();
      await gateway.saveCanvasMedia('W', 'm', new Blob(['abc']));
      await edit([media('m')]);
      await canvas.deleteCanvasElement('W', 'm');
      endTurn();
      await then(canvas, edit);
      await flush();
      expect(gateway.deletedMedia).toEqual(['m']);
    });

    it('a history step taken before a panel was deleted does not write its elements back', async () => {
      build([{ id: 'P', title: 'Panel', type: 'Knowledge object', document: { elements: [], version: 1 } }]);
      await enter();
      const placement = { height: 286, objectId: 'P', width: 360, x: 500, y: 500 };
      const arrow = {
        controlPoints: [],
        endX: 1,
        endY: 1,
        headMode: 'end',
        height: 1,
        id: 'arrow',
        lineStyle: 'solid',
        startAttachment: { offset: 0.5, side: 'left', objectId: 'P' },
        startX: 0,
        startY: 0,
        stroke: '#000000',
        strokeWidth: 2,
        type: 'arrow',
        width: 1,
        x: 0,
        y: 0,
      } as CanvasElement;
      await canvas.documents.saveWorkspaceCanvasDocument('W', doc([card('inside', { parentObjectId: 'P' }), arrow], [placement]));
      endTurn();
      await edit([...state.canvasDocumentFor('W').elements, card('free')]);
      await canvas.removeObjectReferences('W', 'P');
      gateway.workspace = { ...gateway.workspace, objects: [] };
      rig.open = gateway.workspace;
      expect(await canvas.undo()).toBe(true);
      const written = gateway.stored.get('W')!;
      expect(written.placements).toEqual([]);
      expect(written.elements.map((e) => e.id)).toEqual(['arrow']);
      expect((written.elements[0] as { startAttachment?: unknown }).startAttachment).toBeUndefined();
    });
  });

  describe('media', () => {
    it('shares one load between two requests and re-labels the type', async () => {
      await enter();
      await gateway.saveCanvasMedia('W', 'm', new Blob(['abc']));
      const [a, b] = await Promise.all([
        canvas.media.load('W', 'm', 'image/png'),
        canvas.media.load('W', 'm', 'image/png'),
      ]);
      expect(a).toBe(b);
      expect(a?.type).toBe('image/png');
      expect(await canvas.media.load('W', 'gone', 'image/png')).toBeNull();
    });
  });
});

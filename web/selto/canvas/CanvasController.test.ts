import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CanvasController, CANVAS_LOCKED } from './CanvasController';
import { CanvasState } from '../state/CanvasState';
import { heldTextBlocks, textBlockSize } from './TextAnchors';
import {
  emptyCanvasDocument,
  serializeCanvasDocument,
  type CanvasDocument,
  type CanvasElement,
  type ObjectDocument,
  type ObjectRecord,
  type WorkspaceRecord,
} from '../model';

const card = (id: string, extra: Record<string, unknown> = {}): CanvasElement =>
  ({ fill: '#dcece5', height: 90, id, radius: 10, stroke: '#397565', strokeWidth: 2, type: 'rectangle', width: 140, x: 100, y: 100, ...extra }) as CanvasElement;
const text = (id: string, extra: Record<string, unknown> = {}): CanvasElement =>
  ({ color: '#25332d', fontSize: 16, height: 48, html: 'hi', id, textAlign: 'left', type: 'text', width: 260, x: 0, y: 0, ...extra }) as CanvasElement;
const media = (id: string): CanvasElement =>
  ({ height: 100, id, kind: 'image', mediaId: id, mimeType: 'image/png', name: 'a.png', size: 3, type: 'media', width: 100, x: 10, y: 10 }) as CanvasElement;
const doc = (elements: CanvasElement[], placements: CanvasDocument['placements'] = []): CanvasDocument => ({ elements, placements, version: 1 });

interface Deferred {
  resolve: () => void;
  reject: (error: Error) => void;
}

/** A gateway whose writes can be held or failed. */
class FakeGateway {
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

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('CanvasController', () => {
  let gateway: FakeGateway;
  let state: CanvasState;
  let canvas: CanvasController;
  let open: WorkspaceRecord | null;
  let turnCallbacks: Array<() => void>;
  const endTurn = () => {
    const callbacks = turnCallbacks;
    turnCallbacks = [];
    for (const callback of callbacks) callback();
  };

  function build(objects: ObjectRecord[] = []) {
    gateway = new FakeGateway(objects);
    state = new CanvasState();
    turnCallbacks = [];
    open = null;
    canvas = new CanvasController(state, {
      activeWorkspace: () => (open ? gateway.workspace : null),
      updateObjectDocument: gateway.updateObjectDocument,
      loadCanvasDocument: gateway.loadCanvasDocument,
      saveCanvasDocument: gateway.saveCanvasDocument,
      deleteObject: async () => true,
      saveCanvasMedia: gateway.saveCanvasMedia,
      loadCanvasMedia: gateway.loadCanvasMedia,
      deleteCanvasMedia: gateway.deleteCanvasMedia,
      listCanvasMedia: gateway.listCanvasMedia,
      nextRender: () => Promise.resolve(),
      afterTurn: (callback) => turnCallbacks.push(callback),
      viewport: { requestFrame: null },
    });
  }

  async function enter() {
    open = gateway.workspace;
    canvas.enterWorkspace(gateway.workspace);
    await flush();
    await canvas.settleWorkspaceWrites('W');
  }

  async function edit(elements: CanvasElement[]) {
    await canvas.saveWorkspaceCanvasDocument('W', { ...state.canvasDocumentFor('W'), elements });
    endTurn();
  }

  beforeEach(() => build());

  describe('saving', () => {
    it('shows every edit at once and writes the first and the newest', async () => {
      await enter();
      gateway.hold = true;
      const documents = ['A', 'B', 'C'].map((id) => doc([card(id)]));
      const saves = documents.map((d) => {
        const promise = canvas.saveWorkspaceCanvasDocument('W', d);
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
      const failing = canvas.saveWorkspaceCanvasDocument('W', doc([card('lost')]));
      await flush();
      const newest = doc([card('newest')]);
      const next = newer ? canvas.saveWorkspaceCanvasDocument('W', newest) : null;
      gateway.release();
      await expect(failing).rejects.toThrow('could not be saved');
      gateway.release();
      await next;
      expect(state.canvasDocumentFor('W').elements.map((e) => e.id)).toEqual([newer ? 'newest' : 'stored']);
    });
  });

  describe('history', () => {
    it('records one step per turn and keeps the newest 100', async () => {
      await enter();
      await canvas.saveWorkspaceCanvasDocument('W', doc([card('a')]));
      await canvas.saveWorkspaceCanvasDocument('W', doc([card('a'), card('b')]));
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
      const edited = canvas.saveWorkspaceCanvasDocument('W', later);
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
        activeWorkspace: () => (open ? gateway.workspace : null),
        loadCanvasDocument: (id) => gateway.loadCanvasDocument(id),
        saveCanvasDocument: gateway.saveCanvasDocument,
        nextRender: () => Promise.resolve(),
        afterTurn: (callback) => turnCallbacks.push(callback),
        viewport: { requestFrame: null },
      });
      open = gateway.workspace;
      canvas.enterWorkspace(gateway.workspace);
      await flush();
      const placed = state.place('W', gateway.workspace.objects[0], { x: 800, y: 900 });
      await canvas.persistPlacement(placed);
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
      expect(canvas.canvasLoadFailed()).toBe(true);
      await expect(canvas.saveWorkspaceCanvasDocument('W', doc([card('new')]))).rejects.toThrow(CANVAS_LOCKED);
      expect(gateway.canvasWrites).toEqual([]);
      gateway.failLoad = false;
      expect(await canvas.retryCanvasLoad()).toBe(true);
      expect(state.canvasDocumentFor('W').elements.map((e) => e.id)).toEqual(['precious']);
      await canvas.saveWorkspaceCanvasDocument('W', doc([card('precious'), card('new')]));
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
      ['saving a document', () => canvas.saveWorkspaceCanvasDocument('W', doc([card('new')])).catch(() => undefined)],
      ['placing a panel', () => canvas.panelDrag.placeObjectFromKeyboard(panel)],
      ['nudging a panel', () => canvas.panelDrag.handleCanvasCardKeydown(key('ArrowDown'), placeOnScreen())],
      ['styling the selected panel', () => (placeOnScreen(), state.selectCard('P'), canvas.editing.setRectangleFill('#ff0000'))],
      ['centring a panel', () => (placeOnScreen(), canvas.editing.centerSelection({ kind: 'panel', id: 'P' }))],
      ['resizing a panel', () => canvas.editing.handleObjectResizeKeydown(key('ArrowRight'), placeOnScreen())],
      ['creating a text block', () => canvas.editing.createTextElement('W', { x: 0, y: 0 })],
      ['adding media', () => canvas.editing.addCanvasMediaFiles('W', [new File(['png'], 'a.png', { type: 'image/png' })])],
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
      expect(await canvas.retryCanvasLoad()).toBe(true);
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
      const adding = canvas.editing.addCanvasMediaFiles('W', [new File(['png'], 'a.png', { type: 'image/png' })]);
      await flush();
      endTurn();
      const shown = state.canvasDocumentFor('W');
      const mediaId = (shown.elements.find((e) => e.type === 'media') as { mediaId: string }).mediaId;
      const later = editAfter ? canvas.saveWorkspaceCanvasDocument('W', { ...shown, elements: [...shown.elements, card('b')] }) : null;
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
      await canvas.saveWorkspaceCanvasDocument('W', doc([card('inside', { parentObjectId: 'P' }), arrow], [placement]));
      endTurn();
      await edit([...state.canvasDocumentFor('W').elements, card('free')]);
      await canvas.removeObjectReferences('W', 'P');
      gateway.workspace = { ...gateway.workspace, objects: [] };
      open = gateway.workspace;
      expect(await canvas.undo()).toBe(true);
      const written = gateway.stored.get('W')!;
      expect(written.placements).toEqual([]);
      expect(written.elements.map((e) => e.id)).toEqual(['arrow']);
      expect((written.elements[0] as { startAttachment?: unknown }).startAttachment).toBeUndefined();
    });
  });

  describe('media', () => {
    it('sweeps blobs an earlier run left behind at the first load, and only those', async () => {
      const kept = 'aaaaaaaa-0000-4000-8000-000000000001';
      const left = 'bbbbbbbb-0000-4000-8000-000000000002';
      gateway.listsMedia = true;
      gateway.failListing = 1;
      for (const id of [kept, left]) gateway.media.set(`W:${id}`, new Blob(['x']));
      // The document may spell an identifier in capitals; the store names it in lower case.
      gateway.stored.set('W', { ...emptyCanvasDocument(), elements: [media(kept.toUpperCase())] });
      await enter();
      expect(gateway.deletedMedia).toEqual([]);
      // A failed listing is tried again at the next load.
      canvas.leaveWorkspace('W');
      await enter();
      expect(gateway.deletedMedia).toEqual([left]);
      // Media added in this run is never swept, even before the document holds it.
      await canvas.media.store('W', 'cccccccc-0000-4000-8000-000000000003', new Blob(['y']));
      canvas.leaveWorkspace('W');
      await enter();
      expect(gateway.listings).toBe(2);
      expect([...gateway.media.keys()].sort()).toEqual([`W:${kept}`, 'W:cccccccc-0000-4000-8000-000000000003']);
    });

    it('sweeps nothing while some panel of the workspace could not be read', async () => {
      build([{ id: 'p', title: 'p', type: 'Knowledge object', document: { elements: [], version: 1 }, warning: 'The object could not be read.' } as ObjectRecord]);
      gateway.listsMedia = true;
      gateway.media.set('W:dddddddd-0000-4000-8000-000000000004', new Blob(['x']));
      await enter();
      expect(gateway.listings).toBe(0);
      expect(gateway.deletedMedia).toEqual([]);
    });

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

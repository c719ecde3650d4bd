import { beforeEach, describe, expect, it, vi } from 'vitest';
import { CanvasController } from './CanvasController';
import { CanvasState, type PlacedPanel } from '../state/CanvasState';
import { emptyCanvasDocument, type CanvasDocument, type CanvasElement, type ObjectDocument, type ObjectRecord, type WorkspaceRecord } from '../model';

const card = (id: string, extra: Record<string, unknown> = {}): CanvasElement =>
  ({ fill: '#dcece5', height: 200, id, radius: 10, stroke: '#397565', strokeWidth: 2, type: 'rectangle', width: 300, x: 1000, y: 1000, ...extra }) as CanvasElement;
const arrow = (points: number): CanvasElement =>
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
const file = (name: string, type: string) => new File([new Uint8Array(4)], name, { type });
const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('editing commands', () => {
  let state: CanvasState;
  let canvas: CanvasController<PlacedPanel, CanvasState>;
  let workspace: WorkspaceRecord;
  let stored: CanvasDocument;
  let objectWrites: Array<{ id: string; document: ObjectDocument }>;
  let media: Map<string, Blob>;
  let deleted: string[];
  let failMedia: boolean;

  const panel: ObjectRecord = { id: 'P', title: 'Notes', type: 'Knowledge object', document: { elements: [], version: 1 } };

  beforeEach(async () => {
    workspace = { id: 'W', name: 'w', objects: [panel], path: '', warnings: [] };
    stored = emptyCanvasDocument();
    objectWrites = [];
    media = new Map();
    deleted = [];
    failMedia = false;
    state = new CanvasState();
    canvas = new CanvasController(state, {
      activeWorkspace: () => workspace,
      loadCanvasDocument: async () => stored,
      saveCanvasDocument: async (_w, d) => {
        stored = d;
      },
      updateObjectDocument: async (_w, id, document) => {
        objectWrites.push({ id, document });
        return { ...panel, document };
      },
      saveCanvasMedia: async (_w, id, blob) => {
        if (failMedia && media.size > 0) throw new Error('The media could not be stored.');
        media.set(id, blob);
      },
      loadCanvasMedia: async (_w, id) => media.get(id) ?? null,
      deleteCanvasMedia: async (_w, id) => {
        deleted.push(id);
      },
      nextRender: () => Promise.resolve(),
      afterTurn: () => {},
      viewport: { requestFrame: null },
    });
    canvas.enterWorkspace(workspace);
    await flush();
  });

  const elements = () => state.canvasDocumentFor('W').elements;
  const setElements = async (list: CanvasElement[]) => {
    await canvas.documents.saveWorkspaceCanvasDocument('W', { ...state.canvasDocumentFor('W'), elements: list });
  };

  describe('media', () => {
    it('adds the supported files and announces the count', async () => {
      const added = await canvas.editing.addCanvasMediaFiles('W', [file('a.png', 'image/png'), file('b.txt', 'text/plain'), file('c.mp3', '')], [{ width: 4000, height: 3000 }, null, null]);
      expect(added).toBe(2);
      expect(state.snapshot.announcement).toBe('2 media items added to the canvas.');
      const list = elements();
      expect(list.map((e) => [e.type, e.width, e.height, (e as { mimeType: string }).mimeType])).toEqual([
        ['media', 720, 540, 'image/png'],
        ['media', 360, 76, 'audio/mpeg'],
      ]);
      expect(list.every((e) => e.id === (e as { mediaId: string }).mediaId)).toBe(true);
      expect(state.snapshot.selectedGlobalElementId).toBe(list[1].id);
      expect(media.size).toBe(2);
    });

    it('announces an unsupported selection and adds nothing', async () => {
      expect(await canvas.editing.addCanvasMediaFiles('W', [file('a.txt', 'text/plain')], [])).toBe(0);
      expect(state.snapshot.announcement).toBe('The selected media format is not supported.');
    });

    it('deletes every stored media of the call when one store fails', async () => {
      failMedia = true;
      await expect(canvas.editing.addCanvasMediaFiles('W', [file('a.png', 'image/png'), file('b.png', 'image/png')], [])).rejects.toThrow(
        'could not be stored',
      );
      expect(deleted).toHaveLength(2);
      expect(elements()).toEqual([]);
    });

    it.each([
      ['the first goes 14 in from the card corner', 0, { x: 1014, y: 1014 }],
      ['each text or media already in the card adds 18', 2, { x: 1050, y: 1050 }],
      ['never closer than 14 to the card edge', 40, { x: 1000 + 300 - 120 - 14, y: 1000 + 200 - 72 - 14 }],
    ])('inside a selected card: %s', async (_name, siblings, expected) => {
      const children = Array.from({ length: siblings }, (_, i) =>
        ({ ...card(`t${i}`), type: 'text', color: '#000000', fontSize: 16, html: '', textAlign: 'left', parentElementId: 'C', width: 10, height: 10 }) as unknown as CanvasElement,
      );
      await setElements([card('C'), ...children]);
      state.selectGlobalElement('C');
      await canvas.editing.addCanvasMediaFiles('W', [file('a.png', 'image/png')], [{ width: 100, height: 50 }]);
      const added = elements().at(-1)!;
      expect(added).toMatchObject({ ...expected, parentElementId: 'C', width: 120, height: 72 });
    });

    it('re-labels a stored blob with the element type and shares loads', async () => {
      media.set('m', new Blob(['x']));
      const [a, b] = await Promise.all([
        canvas.media.load('W', 'm', 'image/png'),
        canvas.media.load('W', 'm', 'image/png'),
      ]);
      expect(a).toBe(b);
      expect(a?.type).toBe('image/png');
    });
  });

  describe('arrows', () => {
    it.each([
      [20, 12],
      [0, 1],
      [4.5, 4.5],
    ])('setArrowWidth(%d) stores %d', async (width, expected) => {
      await setElements([arrow(1)]);
      state.selectGlobalElement('a');
      await canvas.editing.setArrowWidth(width);
      expect(elements()[0]).toMatchObject({ strokeWidth: expected });
    });

    it.each([
      ['inserts the midpoint of the longest segment', 1, [{ x: 10, y: 0 }, { x: 55, y: 0 }]],
      ['does nothing at 32 points', 32, null],
    ])('addArrowControlPoint %s', async (_name, count, expected) => {
      await setElements([arrow(count)]);
      state.selectGlobalElement('a');
      const before = (elements()[0] as { controlPoints: unknown[] }).controlPoints;
      await canvas.editing.addArrowControlPoint();
      const after = (elements()[0] as { controlPoints: unknown[] }).controlPoints;
      expect(after).toEqual(expected ?? before);
    });

    it('removeArrowControlPoint keeps the last one', async () => {
      await setElements([arrow(1)]);
      state.selectGlobalElement('a');
      await canvas.editing.removeArrowControlPoint();
      expect((elements()[0] as { controlPoints: unknown[] }).controlPoints).toHaveLength(1);
    });
  });

  describe('panels', () => {
    beforeEach(async () => {
      const placed = state.place('W', panel, { x: 500, y: 500 });
      await canvas.documents.persistPlacement(placed);
    });

    it.each([
      ['Shift+ArrowRight widens by 80', 'ArrowRight', true, { width: 440, height: 286 }],
      ['ArrowUp lowers by 16', 'ArrowUp', false, { width: 360, height: 270 }],
    ])('resize by keyboard: %s, in the placement and the frame', async (_name, key, shiftKey, size) => {
      canvas.editing.handleObjectResizeKeydown({ key, shiftKey, preventDefault: vi.fn() } as unknown as KeyboardEvent, state.placementsFor('W')[0]);
      await flush();
      expect(state.placementsFor('W')[0]).toMatchObject(size);
      expect(stored.placements[0]).toMatchObject(size);
      expect(objectWrites.at(-1)?.document.frame).toEqual(size);
    });

    it('never becomes narrower than 160 or lower than 120', async () => {
      for (let i = 0; i < 20; i++) {
        canvas.editing.handleObjectResizeKeydown({ key: 'ArrowLeft', shiftKey: true, preventDefault: vi.fn() } as unknown as KeyboardEvent, state.placementsFor('W')[0]);
        await flush();
      }
      expect(state.placementsFor('W')[0].width).toBe(160);
    });

    it('resizing by pointer divides the travel by the interface scale and the zoom', async () => {
      document.documentElement.style.setProperty('--app-scale', '2');
      try {
        const positioner = document.createElement('div');
        positioner.className = 'canvas-card-positioner';
        const handle = document.createElement('button');
        positioner.append(handle);
        const at = (clientX: number, clientY: number) => ({ pointerId: 3, button: 0, clientX, clientY, target: handle, currentTarget: handle }) as unknown as PointerEvent;
        canvas.editing.startObjectResize(at(100, 100), state.placementsFor('W')[0]);
        canvas.editing.continueObjectResize(at(300, 140));
        expect(positioner.style.width).toBe('460px');
        expect(state.placementsFor('W')[0].width).toBe(360);
        await canvas.editing.finishObjectResize(at(300, 141));
        expect(state.placementsFor('W')[0]).toMatchObject({ width: 460, height: 307 });
      } finally {
        document.documentElement.style.removeProperty('--app-scale');
      }
    });

    it('centring a panel that is not placed announces it and moves nothing', async () => {
      workspace = { ...workspace, objects: [...workspace.objects, { ...panel, id: 'Q', title: 'Other' }] };
      await canvas.editing.centerSelection({ kind: 'panel', id: 'Q' });
      expect(state.snapshot.announcement).toBe('Place the panel on the canvas before centering it.');
    });

    it('centring a placed panel puts its centre on the canvas centre', async () => {
      await canvas.editing.centerSelection({ kind: 'panel', id: 'P' });
      expect(state.placementsFor('W')[0]).toMatchObject({ x: 24_000 - 180, y: 16_000 - 143 });
      expect(state.snapshot.announcement).toBe('Notes moved to the canvas center.');
      expect(stored.placements[0]).toMatchObject({ x: 24_000 - 180, y: 16_000 - 143 });
    });
  });

  describe('text', () => {
    it('creates an empty text block and opens it for editing', async () => {
      const element = canvas.editing.createTextElement('W', { x: 10, y: 20 });
      await flush();
      expect(element).toMatchObject({ color: '#25332d', fontSize: 16, height: 48, width: 260, html: '', x: 10, y: 20 });
      expect(state.snapshot.editingTextId).toBe(element!.id);
      expect(state.snapshot.announcement).toBe('Text added. Start typing.');
      expect(stored.elements).toHaveLength(1);
    });

    it('explains what to do before an explanation arrow can start', async () => {
      expect(await canvas.editing.startArrowFromTextSelection()).toBe(false);
      expect(state.snapshot.announcement).toBe('Open a text block and select a word or phrase first.');
    });
  });
});
